// The names of a table's three files.
#include "engine/managers/table_manager.h"

#include "engine/library/names.h"

namespace larder {

TLarderTableFileNames MakeTableFileNames(const std::string& Directory, const std::string& TableName,
                                         const std::string& DataExtension, const std::string& IndexExtension,
                                         const std::string& BlobExtension) {
    std::string Base = Directory;
    if (!Base.empty() && Base.back() != '/')
        Base += '/';
    std::string Name(TrimName(TableName));
    // Only a name's own extension counts, not a dot in a directory part.
    const std::size_t Dot = Name.rfind('.');
    const std::size_t Slash = Name.rfind('/');
    if (Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash) &&
        SameName(std::string_view(Name).substr(Dot), DataExtension))
        Name.erase(Dot);
    Base += Name;
    return {Base + DataExtension, Base + IndexExtension, Base + BlobExtension};
}

} // namespace larder
