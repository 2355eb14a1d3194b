// What a table manager needs of the database that owns it. The database
// manager answers it; tests and small tools answer it with a minimal owner.
#pragma once

#include <string>

namespace larder {

class TLarderSessionManager;
class TLarderTableLockManager;

class TLarderTableOwner {
public:
    virtual ~TLarderTableOwner() = default;

    // The database directory, ending with a path separator.
    virtual std::string GetDirectory() const = 0;
    virtual std::string GetProperDatabaseName() const { return std::string(); }
    virtual TLarderSessionManager& GetSessionManager() = 0;
    // The database keeps its tables in memory files.
    virtual bool GetInMemory() const { return false; }
    // Closing the last user of a shared table leaves its files open.
    virtual bool GetKeepTablesOpen() const { return false; }
    // The lock manager of a shared, writable table: the database's lock
    // manager registers the table name and hands it out. Null while the
    // database has no lock manager; the table then takes no locks.
    virtual TLarderTableLockManager* RegisterTable(const std::string& /*TableName*/) { return nullptr; }
};

} // namespace larder
