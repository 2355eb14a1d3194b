// One database directory as one session uses it: the directory's lock file,
// the table managers of the tables the session has open there, the cursors
// opened on them and the database transactions. The session manager creates
// one per directory and shares it among the session's database components.
//
// The database named "Memory" (any letter case) is the in-memory database:
// its tables and its lock file are memory files of the engine, and everything
// else works the same.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/library/handle_object.h"
#include "engine/library/object_list.h"
#include "engine/managers/table_manager.h"
#include "engine/managers/table_owner.h"

namespace larder {

class TLarderDatabaseLockManager;
class TLarderEngineManager;
class TLarderSessionManager;

// A database is known by at most this many characters of its name, and a
// table by at most this many characters of its name.
inline constexpr size_t MaxDatabaseNameLength = 60;
inline constexpr size_t MaxTableNameLength = 60;

// The name of the in-memory database.
inline constexpr const char* MemoryDatabaseName = "Memory";

// Something opened through a database manager that its Reset must reach: the
// cursors (and statement managers) register themselves as such.
class TLarderDatabaseClient : public TLarderBaseObject {
public:
    // Lets go of everything the client holds of the database's tables.
    virtual void Reset() = 0;
};

// Support object of the application's transaction and trigger callbacks.
class TLarderCallbackDatabaseObject {
public:
    virtual ~TLarderCallbackDatabaseObject() = default;
};

// Transaction trigger types.
inline constexpr uint8_t ttStartTransaction = 0;
inline constexpr uint8_t ttCommitTransaction = 1;
inline constexpr uint8_t ttRollbackTransaction = 2;

class TLarderDatabaseManager : public TLarderHandleObject, public TLarderTableOwner {
public:
    // Creates the lock manager and opens the directory's lock file at once:
    // a directory where it can neither be created nor opened, or where it may
    // only be read, gives a read-only database.
    TLarderDatabaseManager(TLarderSessionManager& Owner, const std::string& NewName, const std::string& NewDirectory);
    // Resets the database (rolling back a transaction still open), then frees
    // the statement managers, the cursors, the table managers (closing their
    // files) and the lock manager.
    ~TLarderDatabaseManager() override;
    TLarderDatabaseManager(const TLarderDatabaseManager&) = delete;
    TLarderDatabaseManager& operator=(const TLarderDatabaseManager&) = delete;

    // Rolls back an open transaction; with AResetCursors also resets every
    // cursor and closes every table.
    // The session resets its databases through this.
    virtual void Reset(bool AResetCursors);

    void IncUseCount() { ++FUseCount; }
    void DecUseCount() {
        if (FUseCount > 0)
            --FUseCount;
    }

    // --- Tables ---
    // The table names of the directory (memory files for the in-memory
    // database), without the data extension, in directory listing order.
    void ListTableNames(std::vector<std::string>& TableNameList, bool PartialDirectory = false);
    // Opens a table for a cursor (or, as a system open, for a restricted
    // transaction) and returns its table manager, shared by every user of the
    // same table name in this database. Error errAccessDenied for an exclusive open of
    // a table in use, or a shared open of a table held exclusively; errors of
    // opening the files pass on, leaving nothing behind.
    TLarderTableManager* OpenTable(const std::string& ExistingTableName, const std::string& ExistingErrorTableName,
                                   bool DoHeaderChecks = true, bool IsSystemOpen = false, bool IsSourceTable = false,
                                   bool IsResultSet = false, bool IsExclusive = false, bool IsTemporary = false);
    // Gives back one use (or a system open); the last user outside a
    // transaction frees the table manager, unless the database keeps its
    // shared tables open. Error errFileNotFound for a table manager not held here.
    void CloseTable(TLarderTableManager* ExistingTableManager, bool FreeIfTemporary = false, bool IsSystemOpen = false,
                    bool IsSourceTable = false, bool IsResultSet = false);
    // Open in this database, or (unless OpenOnly) a data file of that name in
    // the directory.
    bool TableExists(const std::string& SearchTableName, bool OpenOnly = false, bool IsTemporary = false);
    // A table name that neither is open nor has a data file in the directory.
    std::string GetTempTableName();
    // Error errAccessDenied with TableName when the database is read-only.
    void CheckNotReadOnly(const std::string& TableName) const;
    // The table manager open under that name, or none.
    TLarderTableManager* FindTableManager(const std::string& TableName) const;

    // --- Transactions ---
    // Unrestricted (TablesList empty): every open table, and every table opened
    // while it runs, under the database transaction lock (errTransLock). Restricted:
    // the listed tables (opened when needed), each taking its own transaction
    // byte in ascending TableID order. Nothing in a read-only database or
    // while a transaction runs. A failed start leaves no transaction behind.
    void StartTransaction(bool NoRemoteCall = false, const std::vector<std::string>& TablesList = {});
    // Writes every table's cached changes (under the database commit lock for
    // an unrestricted transaction). With ReleaseLocks the transaction ends;
    // without it the transaction stays active with its changes written.
    // When a write fails, the files are put back and the transaction stays
    // active with its changes waiting, to be committed again or rolled back:
    // in an unrestricted transaction every table goes back (none of it is
    // committed); a restricted one commits table by table, each under its
    // own locks, so the tables committed before the failing one stay so.
    void CommitTransaction(bool ForceFlush = false, bool ReleaseLocks = true, bool NoRemoteCall = false);
    // Forgets every change cached in the transaction and ends it.
    void RollbackTransaction(bool NoRemoteCall = false);
    // Ends an open transaction by committing it (before maintenance).
    void CheckTransaction();

    // --- Cursors and statement managers: the lists own them ---
    void AddCursor(std::unique_ptr<TLarderDatabaseClient> Cursor);
    // Takes a cursor out without freeing it (the caller owns it again).
    // Nothing while the database manager frees its lists.
    TLarderDatabaseClient* RemoveCursor(TLarderDatabaseClient* Cursor);
    void AddStatementManager(std::unique_ptr<TLarderDatabaseClient> Statement);
    TLarderDatabaseClient* RemoveStatementManager(TLarderDatabaseClient* Statement);

    // --- TLarderTableOwner ---
    std::string GetDirectory() const override { return FDirectory; }
    std::string GetProperDatabaseName() const override;
    TLarderSessionManager& GetSessionManager() override { return FSessionManager; }
    bool GetInMemory() const override;
    bool GetKeepTablesOpen() const override { return FKeepTablesOpen; }
    TLarderTableLockManager* RegisterTable(const std::string& TableName) override;

    // --- Properties ---
    TLarderSessionManager& SessionManager() const { return FSessionManager; }
    TLarderEngineManager& EngineManager() const;
    const std::string& Name() const { return FName; }
    const std::string& Directory() const { return FDirectory; }
    bool IsRemote() const { return false; }
    bool Connected() const { return true; }
    bool ReadOnly() const { return FReadOnly; }
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool Value) { FKeepTablesOpen = Value; }
    uint16_t UseCount() const { return FUseCount; }
    bool Resetting() const { return FResetting; }
    bool InTransaction() const { return FInTransaction; }
    bool RestrictedTransaction() const { return FRestrictedTransaction; }
    bool SuppressTriggers() const { return FSuppressTriggers; }
    void SetSuppressTriggers(bool Value) { FSuppressTriggers = Value; }
    bool HasOpenTables() const { return !FTableManagers.Empty(); }
    TLarderDatabaseLockManager* LockManager() const { return FLockManager.get(); }
    const TLarderObjectList<TLarderTableManager>& TableManagers() const { return FTableManagers; }
    const TLarderObjectList<TLarderTableManager>& TransactionTableManagers() const { return FTransactionTableManagers; }
    const TLarderObjectList<TLarderDatabaseClient>& Cursors() const { return FCursorList; }
    TLarderCallbackDatabaseObject* CallbackDatabaseObject() const { return FCallbackDatabaseObject.get(); }
    void SetCallbackDatabaseObject(std::unique_ptr<TLarderCallbackDatabaseObject> Value) {
        FCallbackDatabaseObject = std::move(Value);
    }

    // The key by which a table is known: the name without surrounding blanks
    // and without the data extension (or DataExtension given), cut to 60
    // characters.
    std::string TableKey(const std::string& TableName, bool IsTemporary = false) const;
    // Whether the name names the in-memory database.
    static bool IsMemoryName(const std::string& DatabaseName);

private:
    // Binary search of FTableManagers by key; Index is the match or the
    // insertion point.
    bool FindTableManager(const std::string& Key, int32_t& Index) const;
    // Starts the part of an unrestricted transaction of a table that joins it.
    void JoinTransaction(TLarderTableManager& TableManager, bool IsResultSet);
    // System close of every table manager without users, from the last to the
    // first (after a transaction ends).
    void CloseIdleTables();
    void ResetCursors();
    void ResetStatementManagers();
    // Closes and frees every table manager, from the last to the first.
    void ResetTableManagers();
    // Rolls back every table of the transaction, from the last to the first,
    // going on after a failure; the first failure is raised at the end.
    void RollbackTables(const TLarderObjectList<TLarderTableManager>& Tables);
    // Writes every open table's changes, from the last to the first; when
    // one fails, the tables written before it are undone too.
    void WriteTransactionTables(bool ForceFlush);
    void CallTransactionTrigger(uint8_t TriggerType);
    std::vector<std::string> TransactionTableNames() const;

    TLarderSessionManager& FSessionManager;
    std::string FName;
    std::string FDirectory;
    bool FReadOnly = false;
    bool FKeepTablesOpen = false;
    std::unique_ptr<TLarderDatabaseLockManager> FLockManager;
    bool FFreeing = false;
    // The open table managers, sorted by TableKey (letter case ignored).
    TLarderObjectList<TLarderTableManager> FTableManagers{true};
    // The tables of a restricted transaction, in the order they started.
    TLarderObjectList<TLarderTableManager> FTransactionTableManagers{false};
    TLarderObjectList<TLarderDatabaseClient> FCursorList{true};
    TLarderObjectList<TLarderDatabaseClient> FStatementManagerList{true};
    uint16_t FUseCount = 0;
    bool FResetting = false;
    bool FInTransaction = false;
    bool FRestrictedTransaction = false;
    bool FSuppressTriggers = false;
    std::unique_ptr<TLarderCallbackDatabaseObject> FCallbackDatabaseObject;
};

} // namespace larder
