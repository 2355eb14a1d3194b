// The session manager: opening a database directory, shared by every
// component of the session that names the same directory.
#include <memory>
#include <string>

#include "engine/managers/database_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/library/handle_objects_error.h"
#include "engine/os/locale_services.h"
#include "engine/os/process_directories.h"

namespace larder {

namespace {

std::string Trimmed(const std::string& Value) {
    size_t First = 0, Last = Value.size();
    while (First < Last && static_cast<uint8_t>(Value[First]) <= ' ')
        ++First;
    while (Last > First && static_cast<uint8_t>(Value[Last - 1]) <= ' ')
        --Last;
    return Value.substr(First, Last - First);
}

// A directory as a database manager keeps it: without surrounding blanks,
// with a trailing separator. Empty text stays empty.
std::string DirectoryForm(const std::string& Path) {
    std::string Directory = Trimmed(Path);
    if (!Directory.empty() && Directory.back() != '/')
        Directory += '/';
    return Directory;
}

std::string UpperCased(std::string Value) {
    os::CharUpper(Value);
    return Value;
}

} // namespace

TLarderDatabaseManager* TLarderSessionManager::OpenDatabase(const std::string& DatabaseName,
                                                            const std::string& DatabasePath,
                                                            bool KeepSharedTablesOpen, bool /*NoRemoteCall*/,
                                                            bool CompareNames) {
    std::string Directory;
    if (!DatabasePath.empty())
        Directory = DirectoryForm(DatabasePath);
    else if (!TLarderDatabaseManager::IsMemoryName(DatabaseName))
        // Without a current directory (it was removed) the path stays
        // relative rather than becoming the file-system root.
        Directory = DirectoryForm(os::CurrentDirectoryPath());

    const std::string WantedDirectory = UpperCased(Trimmed(Directory));
    const std::string WantedName = UpperCased(Trimmed(DatabaseName));
    for (int32_t Handle = 0; TLarderDatabaseManager* Database = FDatabaseManagers.Next(Handle);) {
        if (UpperCased(Trimmed(Database->Directory())) != WantedDirectory)
            continue;
        if (CompareNames && UpperCased(Trimmed(Database->Name())) != WantedName)
            continue;
        Database->IncUseCount();
        return Database;
    }

    // A full table is refused before the database manager exists, so the
    // directory sees nothing of the attempt (no lock file is made).
    if (FDatabaseManagers.Count() >= FDatabaseManagers.Capacity())
        throw ELarderHandleObjectsError(FDatabaseManagers.Capacity());
    auto Database = std::make_unique<TLarderDatabaseManager>(*this, DatabaseName, Directory);
    TLarderDatabaseManager* Result = Database.get();
    FDatabaseManagers.Add(std::move(Database));
    Result->IncUseCount();
    Result->SetKeepTablesOpen(KeepSharedTablesOpen);
    return Result;
}

} // namespace larder
