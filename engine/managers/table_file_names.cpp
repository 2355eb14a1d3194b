// The names of a table's three files.
#include "engine/managers/table_manager.h"

#include <cctype>

namespace larder {

namespace {

bool SameExtension(const std::string& A, const std::string& B) {
    if (A.size() != B.size())
        return false;
    for (std::size_t I = 0; I < A.size(); ++I)
        if (std::tolower(static_cast<unsigned char>(A[I])) != std::tolower(static_cast<unsigned char>(B[I])))
            return false;
    return true;
}

} // namespace

TLarderTableFileNames MakeTableFileNames(const std::string& Directory, const std::string& TableName,
                                         const std::string& DataExtension, const std::string& IndexExtension,
                                         const std::string& BlobExtension) {
    std::string Base = Directory;
    if (!Base.empty() && Base.back() != '/')
        Base += '/';
    std::size_t First = TableName.find_first_not_of(' ');
    std::size_t Last = TableName.find_last_not_of(' ');
    std::string Name = First == std::string::npos ? std::string() : TableName.substr(First, Last - First + 1);
    // Only a name's own extension counts, not a dot in a directory part.
    const std::size_t Dot = Name.rfind('.');
    const std::size_t Slash = Name.rfind('/');
    if (Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash) &&
        SameExtension(Name.substr(Dot), DataExtension))
        Name.erase(Dot);
    Base += Name;
    return {Base + DataExtension, Base + IndexExtension, Base + BlobExtension};
}

} // namespace larder
