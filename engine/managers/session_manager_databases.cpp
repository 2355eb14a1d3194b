// The session manager: opening a database directory, shared by every
// component of the session that names the same directory.
#include <memory>
#include <string>

#include "engine/library/handle_objects_error.h"
#include "engine/library/names.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/os/process_directories.h"

namespace larder {

namespace {

// A directory as a database manager keeps it: without surrounding blanks,
// with a trailing separator. Empty text stays empty.
std::string DirectoryForm(const std::string& Path) {
    std::string Directory(TrimName(Path));
    if (!Directory.empty() && Directory.back() != '/')
        Directory += '/';
    return Directory;
}

} // namespace

TLarderDatabaseManager* TLarderSessionManager::OpenDatabase(const std::string& DatabaseName,
                                                            const std::string& DatabasePath, bool KeepSharedTablesOpen,
                                                            bool /*NoRemoteCall*/, bool CompareNames) {
    std::string Directory;
    if (!DatabasePath.empty())
        Directory = DirectoryForm(DatabasePath);
    else if (!TLarderDatabaseManager::IsMemoryName(DatabaseName))
        // Without a current directory (it was removed) the path stays
        // relative rather than becoming the file-system root.
        Directory = DirectoryForm(os::CurrentDirectoryPath());

    const std::string_view WantedDirectory = TrimName(Directory);
    const std::string_view WantedName = TrimName(DatabaseName);
    for (int32_t Handle = 0; TLarderDatabaseManager* Database = FDatabaseManagers.Next(Handle);) {
        if (!SameName(TrimName(Database->Directory()), WantedDirectory))
            continue;
        if (CompareNames && !SameName(TrimName(Database->Name()), WantedName))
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
