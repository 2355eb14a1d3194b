// The names of a table's three files.
#include "engine/managers/table_manager.h"

#include <algorithm>

#include "engine/errors/error_record.h"
#include "engine/library/names.h"
#include "engine/os/file_system.h"

namespace larder {

namespace {

// The table name without surrounding blanks and without the data extension.
std::string BaseTableName(const std::string& TableName, const std::string& DataExtension) {
    std::string Name(TrimName(TableName));
    const std::size_t Dot = Name.rfind('.');
    if (Dot != std::string::npos && SameName(std::string_view(Name).substr(Dot), DataExtension))
        Name.erase(Dot);
    return Name;
}

} // namespace

std::string TableNameProblem(const std::string& TableName, const std::string& DataExtension,
                             const std::string& IndexExtension, const std::string& BlobExtension) {
    const std::string Name = BaseTableName(TableName, DataExtension);
    if (Name.empty())
        return "the table name is empty";
    // A path in the name would reach files outside the directory, or the same
    // files under a second name whose locks live in another lock file.
    if (Name.find('/') != std::string::npos || Name.find('\\') != std::string::npos)
        return "a table name cannot hold a path separator";
    if (Name.find("..") != std::string::npos)
        return "a table name cannot hold '..'";
    if (Name.find('\0') != std::string::npos)
        return "a table name cannot hold a NUL byte";
    const std::size_t Longest = std::max({DataExtension.size(), IndexExtension.size(), BlobExtension.size()});
    if (Name.size() + Longest > os::MaxFileNameLength())
        return "the table name is too long for a file name (at most " +
               std::to_string(os::MaxFileNameLength() - Longest) + " bytes)";
    return {};
}

TLarderTableFileNames MakeTableFileNames(const std::string& Directory, const std::string& TableName,
                                         const std::string& DataExtension, const std::string& IndexExtension,
                                         const std::string& BlobExtension) {
    std::string Base = Directory;
    if (!Base.empty() && Base.back() != '/')
        Base += '/';
    if (!TableNameProblem(TableName, DataExtension, IndexExtension, BlobExtension).empty())
        RaiseError(errInvalidTableFile, {.TableName = TableName});
    const std::string Name = BaseTableName(TableName, DataExtension);
    Base += Name;
    return {Base + DataExtension, Base + IndexExtension, Base + BlobExtension};
}

} // namespace larder
