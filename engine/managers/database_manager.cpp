// The database manager: opening and closing tables, the database
// transactions, resetting and freeing a database directory of one session.
#include "engine/managers/database_manager.h"

#include <exception>

#include "engine/library/names.h"
#include "engine/locks/database_lock_manager.h"
#include "engine/locks/engine_lock_file.h"
#include "engine/locks/table_lock_manager.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_manager.h"
#include "engine/os/file_system.h"

namespace larder {

namespace {

constexpr char PathSeparator = '/';

// The extension of a file name (with its dot), or empty; a dot in a directory
// part does not count.
std::string ExtensionOf(const std::string& Name) {
    const size_t Dot = Name.rfind('.');
    const size_t Slash = Name.rfind(PathSeparator);
    // In "a.b/orders" the last dot is at 1 and the slash at 3, so there is no extension. In
    // "a.b/orders.x" the dot at 10 lies behind the slash and the result is ".x".
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash))
        return std::string();
    return Name.substr(Dot);
}

} // namespace

TLarderDatabaseManager::TLarderDatabaseManager(TLarderSessionManager& Owner, const std::string& NewName,
                                               const std::string& NewDirectory)
    : FSessionManager(Owner),
      FName(NewName.substr(0, MaxDatabaseNameLength)),
      FDirectory(NewDirectory) {
    TLarderEngineManager& Engine = EngineManager();
    // GetInMemory and GetProperDatabaseName read FName and FDirectory, so both must be set in the
    // initializer list before this point. The in-memory test sees the name after it was cut to
    // MaxDatabaseNameLength.
    const bool InMemory = GetInMemory();
    FLockManager = std::make_unique<TLarderDatabaseLockManager>(
        TLarderDatabaseLockSettings::FromEngine(Engine, FDirectory, GetProperDatabaseName(), InMemory),
        std::make_unique<TLarderEngineLockFileSystem>(Engine, InMemory));
    FLockManager->Open();
    // Asked only after Open. The copy makes the start, commit and rollback of a transaction return
    // at once, and OpenTable hands it to each table manager it creates.
    FReadOnly = FLockManager->ReadOnly();
}

// The order of release matters: the transaction ends first, then the statements and cursors go,
// then the tables, and the lock manager last. A failure in one of the guarded steps does not stop
// the following ones, since a destructor must not throw.
TLarderDatabaseManager::~TLarderDatabaseManager() {
    try {
        Reset(false);
    } catch (const std::exception&) {
        // Nothing may stop the release; the tables are closed below.
    }
    // Set before the lists are cleared: a client that asks to be removed while it is being
    // destroyed then gets nullptr, and the list is not changed in the middle of its own Clear.
    FFreeing = true;
    FStatementManagerList.Clear();
    FCursorList.Clear();
    FTransactionTableManagers.Clear();
    // Every table closes with all its uses, so that it gives back its locks
    // in files that other sessions of the process keep open.
    try {
        ResetTableManagers();
    } catch (const std::exception&) {
        // A table that fails to close still goes.
    }
    // The tables' lock managers belong to this object and the tables use them while closing, so it
    // may go only after the last table.
    FLockManager.reset();
}

TLarderEngineManager& TLarderDatabaseManager::EngineManager() const { return FSessionManager.FEngineManager; }

bool TLarderDatabaseManager::IsMemoryName(const std::string& DatabaseName) {
    return SameName(DatabaseName, MemoryDatabaseName);
}

bool TLarderDatabaseManager::GetInMemory() const { return IsMemoryName(FName); }

// The directory serves as the database's name in errors and for the lock manager: "/data/shop/"
// becomes "/data/shop", while "/" stays as it is.
std::string TLarderDatabaseManager::GetProperDatabaseName() const {
    std::string Name(TrimName(FDirectory));
    // The root directory keeps its one separator.
    if (Name.size() > 1 && Name.back() == PathSeparator)
        Name.pop_back();
    return Name;
}

// The result stays owned by the database lock manager. With nullptr a table takes no table locks
// and detects no changes.
TLarderTableLockManager* TLarderDatabaseManager::RegisterTable(const std::string& TableName) {
    if (FLockManager == nullptr)
        return nullptr;
    return FLockManager->AddTable(TableName);
}

// --- Reset ---

void TLarderDatabaseManager::Reset(bool AResetCursors) {
    // The flag is up for the whole reset and comes down on both ways out. The rollback runs before
    // any statement or cursor is reset, and the cursors are reset before the tables, because
    // ResetTableManagers closes tables whatever their use count. The first step that throws ends
    // the reset, so the later ones are not tried.
    FResetting = true;
    try {
        FCallbackDatabaseObject.reset();
        RollbackTransaction();
        ResetStatementManagers();
        if (AResetCursors) {
            ResetCursors();
            ResetTableManagers();
        }
    } catch (...) {
        FResetting = false;
        throw;
    }
    FResetting = false;
}

void TLarderDatabaseManager::ResetCursors() {
    for (TLarderDatabaseClient* Cursor : FCursorList) Cursor->Reset();
}

void TLarderDatabaseManager::ResetStatementManagers() {
    for (TLarderDatabaseClient* Statement : FStatementManagerList) Statement->Reset();
}

void TLarderDatabaseManager::ResetTableManagers() {
    // The cursors have let go of their tables: close every table, whatever
    // its use count, and free its manager. A table that fails to close is
    // freed all the same (its files close with it); the first error is
    // reported once every table is gone.
    std::exception_ptr First;
    // This list only points at managers that FTableManagers owns, so it is emptied before they are
    // freed.
    FTransactionTableManagers.Clear();
    while (!FTableManagers.Empty()) {
        TLarderTableManager* Table = FTableManagers.Last();
        // The count is read again after every ordinary close, so a table with three uses gets one
        // close for each before the final system close. An error skips the remaining closes of
        // this table but not the deletion below.
        try {
            while (Table->UseCount() > 0) Table->CloseTable(true, false);
            Table->CloseTable(true, true);
        } catch (...) {
            if (!First)
                First = std::current_exception();
        }
        try {
            FTableManagers.Delete(FTableManagers.Count() - 1);
        } catch (...) {
            if (!First)
                First = std::current_exception();
        }
    }
    if (First)
        std::rethrow_exception(First);
}

// --- Tables ---

std::string TLarderDatabaseManager::TableKey(const std::string& TableName, bool IsTemporary) const {
    // The key identifies a table in the list whether or not the caller wrote the extension. If the
    // data extension is ".x", "Orders.x" gives "Orders", while "Orders.old" keeps its ending.
    // Temporary tables are stripped of the temporary extension instead, so the flag must match the
    // kind of table.
    const TLarderEngineManager& Engine = EngineManager();
    const std::string& DataExtension = IsTemporary ? Engine.FDataTempExtension : Engine.FDataExtension;
    std::string Key(TrimName(TableName));
    const std::string Extension = ExtensionOf(Key);
    if (!Extension.empty() && SameName(Extension, DataExtension))
        Key.erase(Key.size() - Extension.size());
    // Cut after the extension is gone, so the extension does not use up any of the permitted
    // length.
    return Key.substr(0, MaxTableNameLength);
}

// Key must come from TableKey, because each listed table's key is built the same way, with its own
// temporary flag, before the two are compared. On a miss, Index is the place where OpenTable
// inserts the new manager.
bool TLarderDatabaseManager::FindTableManager(const std::string& Key, int32_t& Index) const {
    return FTableManagers.Find(
        Key,
        [this](const TLarderTableManager* Table, const std::string& K) {
            // Two names the file system tells apart only by letter case meet.
            return CompareNames(TableKey(Table->TableName(), Table->Temporary()), K);
        },
        Index);
}

TLarderTableManager* TLarderDatabaseManager::FindTableManager(const std::string& TableName) const {
    int32_t Index = 0;
    if (!FindTableManager(TableKey(TableName), Index))
        return nullptr;
    return FTableManagers[Index];
}

void TLarderDatabaseManager::ListTableNames(std::vector<std::string>& TableNameList, bool PartialDirectory) {
    const std::string& DataExtension = EngineManager().FDataExtension;
    std::string Mask;
    if (PartialDirectory) {
        std::string Directory = FDirectory;
        if (!Directory.empty() && Directory.back() == PathSeparator)
            Directory.pop_back();
        Mask = Directory + "*" + PathSeparator + "*" + DataExtension;
    } else {
        Mask = FDirectory + "*" + DataExtension;
    }
    EngineManager().FileRegistry().GetFileNames(GetInMemory(), Mask, TableNameList, false, false);
}

// An unrestricted transaction covers every table, so one opened while it runs has to join. A
// restricted transaction keeps the tables chosen at its start, and result sets stay outside.
void TLarderDatabaseManager::JoinTransaction(TLarderTableManager& TableManager, bool IsResultSet) {
    if (FInTransaction && !FRestrictedTransaction && !IsResultSet)
        TableManager.StartTransaction(false);
}

// A listed table is reused and an unknown one gets a new manager. The returned pointer stays owned
// by this object and is valid until CloseTable, CloseIdleTables or a reset deletes the manager.
TLarderTableManager* TLarderDatabaseManager::OpenTable(const std::string& ExistingTableName,
                                                       const std::string& ExistingErrorTableName, bool DoHeaderChecks,
                                                       bool IsSystemOpen, bool IsSourceTable, bool IsResultSet,
                                                       bool IsExclusive, bool IsTemporary) {
    int32_t Index = 0;
    if (FindTableManager(TableKey(ExistingTableName, IsTemporary), Index)) {
        TLarderTableManager* Table = FTableManagers[Index];
        // A system open of a listed table adds no use and opens nothing; the caller just gets the
        // manager in its present state.
        if (IsSystemOpen)
            return Table;
        const bool InUse = Table->UseCount() > 0;
        if (InUse || Table->InTransaction() || FKeepTablesOpen) {
            // Exclusive and shared use do not mix. With two shared uses an exclusive request is
            // refused, and so is one for an idle table that is merely kept open. A table with no
            // uses that is still in a transaction passes, and its exclusive flag stays unchanged.
            if ((Table->Exclusive() || IsExclusive) && (InUse || !Table->InTransaction()))
                RaiseError(errAccessDenied, {.TableName = ExistingTableName, .DatabaseName = GetProperDatabaseName()});
            Table->OpenTable(false, DoHeaderChecks);
            // Client uses are counted when the two flags are equal, which includes the plain open
            // with both false. CloseTable makes the same test, so a caller must close with the
            // flags it opened with.
            if (IsSourceTable == IsResultSet)
                Table->IncClientUseCount();
            return Table;
        }
        // Nobody uses this table now, so it can change between shared and exclusive. The flags
        // must be set before OpenTable acts on them.
        Table->SetExclusive(IsExclusive);
        Table->SetTemporary(IsTemporary);
        Table->OpenTable(false, DoHeaderChecks);
        try {
            JoinTransaction(*Table, IsResultSet);
        } catch (...) {
            // The table does not stay open outside the transaction it failed
            // to join.
            try {
                Table->CloseTable(true, false);
            } catch (const std::exception&) {
                // The first error is the one to report.
            }
            throw;
        }
        if (IsSourceTable == IsResultSet)
            Table->IncClientUseCount();
        return Table;
    }

    // Until the open has fully succeeded the manager belongs to this local pointer. An exception
    // therefore frees it, and the list never holds a table that failed to open.
    auto Table = std::make_unique<TLarderTableManager>(*this, EngineManager());
    Table->SetTableName(std::string(TrimName(ExistingTableName)));
    Table->SetErrorTableName(ExistingErrorTableName);
    Table->SetExclusive(IsExclusive);
    Table->SetTemporary(IsTemporary);
    Table->SetReadOnly(FReadOnly);
    Table->OpenTable(IsSystemOpen, DoHeaderChecks);
    try {
        if (!IsSystemOpen && IsSourceTable == IsResultSet)
            Table->IncClientUseCount();
        JoinTransaction(*Table, IsResultSet);
    } catch (...) {
        try {
            // The close is of the same kind, system or ordinary, as the open it takes back.
            Table->CloseTable(true, IsSystemOpen);
        } catch (const std::exception&) {
            // The first error is the one to report.
        }
        throw;
    }
    TLarderTableManager* Result = Table.get();
    // Index comes from the failed lookup at the top, which keeps the list in the order that
    // FindTableManager searches.
    FTableManagers.Insert(Index, std::move(Table));
    return Result;
}

// The manager may be deleted in here, so the caller must not use its pointer afterwards unless it
// knows that other uses remain.
void TLarderDatabaseManager::CloseTable(TLarderTableManager* ExistingTableManager, bool FreeIfTemporary,
                                        bool IsSystemOpen, bool IsSourceTable, bool IsResultSet) {
    const int32_t Index = FTableManagers.IndexOf(ExistingTableManager);
    if (Index < 0)
        RaiseError(errFileNotFound,
                   {.TableName = ExistingTableManager != nullptr ? ExistingTableManager->GetProperTableName() : "",
                    .DatabaseName = GetProperDatabaseName()});
    TLarderTableManager* Table = ExistingTableManager;
    if (IsSystemOpen) {
        Table->CloseTable(FreeIfTemporary, true);
        // A table in a transaction keeps its manager even without uses, because the commit or
        // rollback still has to reach it; CloseIdleTables removes it afterwards. FKeepTablesOpen
        // is not asked here, so a system close drops kept tables too.
        if (Table->UseCount() == 0 && !Table->InTransaction())
            FTableManagers.Delete(Index);
        return;
    }
    if (Table->UseCount() > 0)
        Table->CloseTable(FreeIfTemporary, false);
    // With FKeepTablesOpen a shared table stays listed at use count 0, ready for the next open,
    // but an exclusive one goes, since it would keep others out. The client count is touched only
    // while the manager still exists.
    if (Table->UseCount() == 0 && !Table->InTransaction() && (!FKeepTablesOpen || Table->Exclusive()))
        FTableManagers.Delete(Index);
    else if (IsSourceTable == IsResultSet)
        Table->DecClientUseCount();
}

bool TLarderDatabaseManager::TableExists(const std::string& SearchTableName, bool OpenOnly, bool IsTemporary) {
    int32_t Index = 0;
    const std::string Key = TableKey(SearchTableName, IsTemporary);
    // A listed table counts as existing even with no uses. OpenOnly stops after this test, so the
    // answer then needs no file access.
    if (FindTableManager(Key, Index))
        return true;
    if (OpenOnly)
        return false;
    const TLarderEngineManager& Engine = EngineManager();
    // The same file name an open would use, so a name that holds a path is
    // refused here as well.
    const TLarderTableFileNames Names = IsTemporary
                                            ? MakeTableFileNames(FDirectory, SearchTableName, Engine.FDataTempExtension,
                                                                 Engine.FIndexTempExtension, Engine.FBlobTempExtension)
                                            : MakeTableFileNames(FDirectory, SearchTableName, Engine.FDataExtension,
                                                                 Engine.FIndexExtension, Engine.FBlobExtension);
    return EngineManager().FileRegistry().FileExists(Names.Data, GetInMemory(), false);
}

// Builds names from at most five digits of the thread number and a counter: thread 1234567 tries
// "123450", then "123451", each with the data extension. A name is only found free, not reserved,
// so it counts as taken once its table exists.
std::string TLarderDatabaseManager::GetTempTableName() {
    const std::string Thread = std::to_string(os::CurrentThreadNumber()).substr(0, 5);
    const std::string& DataExtension = EngineManager().FDataExtension;
    // The counter is wider than 16 bits on purpose: a uint16_t would wrap from 65535 to 0 and the
    // loop would never end.
    for (uint32_t Counter = 0; Counter <= UINT16_MAX; ++Counter) {
        std::string Name = Thread + std::to_string(Counter) + DataExtension;
        if (!TableExists(Name, false, true))
            return Name;
    }
    // Every name of this thread is taken: better an error than a table that
    // another one's files would overwrite.
    RaiseError(errAccessDenied, {.TableName = Thread + std::to_string(UINT16_MAX) + DataExtension,
                                 .DatabaseName = GetProperDatabaseName()});
}

void TLarderDatabaseManager::CheckNotReadOnly(const std::string& TableName) const {
    if (FReadOnly)
        RaiseError(errAccessDenied, {.TableName = TableName, .DatabaseName = GetProperDatabaseName()});
}

void TLarderDatabaseManager::CloseIdleTables() {
    // Runs from the end because CloseTable can delete the entry at I. The count is checked again
    // in case a close removed more than one entry.
    for (int32_t I = FTableManagers.Count() - 1; I >= 0; --I) {
        if (I >= FTableManagers.Count())
            continue;
        TLarderTableManager* Table = FTableManagers[I];
        if (Table->UseCount() == 0)
            CloseTable(Table, false, true);
    }
}

// --- Cursors and statement managers ---

void TLarderDatabaseManager::AddCursor(std::unique_ptr<TLarderDatabaseClient> Cursor) {
    FCursorList.Add(std::move(Cursor));
}

// While the destructor clears the list the cursor is already being released, so nullptr tells the
// caller that there is nothing to take out.
TLarderDatabaseClient* TLarderDatabaseManager::RemoveCursor(TLarderDatabaseClient* Cursor) {
    if (FFreeing)
        return nullptr;
    return FCursorList.Extract(Cursor);
}

void TLarderDatabaseManager::AddStatementManager(std::unique_ptr<TLarderDatabaseClient> Statement) {
    FStatementManagerList.Add(std::move(Statement));
}

TLarderDatabaseClient* TLarderDatabaseManager::RemoveStatementManager(TLarderDatabaseClient* Statement) {
    if (FFreeing)
        return nullptr;
    return FStatementManagerList.Extract(Statement);
}

// --- Transactions ---

std::vector<std::string> TLarderDatabaseManager::TransactionTableNames() const {
    std::vector<std::string> Names;
    // For a restricted transaction the names come from its own list, so the trigger must be called
    // before that list is cleared. Otherwise they are those of every table listed at the moment of
    // the call.
    const TLarderObjectList<TLarderTableManager>& Tables =
        FRestrictedTransaction ? FTransactionTableManagers : FTableManagers;
    for (const TLarderTableManager* Table : Tables) Names.push_back(Table->TableName());
    return Names;
}

void TLarderDatabaseManager::CallTransactionTrigger(uint8_t TriggerType) {
    if (FSuppressTriggers)
        return;
    EngineManager().TransactionTrigger(TriggerType, &FSessionManager, this, TransactionTableNames());
}

void TLarderDatabaseManager::RollbackTables(const TLarderObjectList<TLarderTableManager>& Tables) {
    std::exception_ptr First;
    // Goes in the reverse of the order in which the tables were started, and tries every table
    // before the first error is raised.
    for (int32_t I = Tables.Count() - 1; I >= 0; --I) {
        try {
            Tables[I]->RollbackTransaction();
        } catch (...) {
            if (!First)
                First = std::current_exception();
        }
    }
    if (First)
        std::rethrow_exception(First);
}

void TLarderDatabaseManager::StartTransaction(bool /*NoRemoteCall*/, const std::vector<std::string>& TablesList) {
    // Transactions do not nest: a second start is ignored, and the first commit that releases the
    // locks, or a rollback, ends the transaction for everyone.
    if (FReadOnly || FInTransaction)
        return;
    if (!TablesList.empty()) {
        FRestrictedTransaction = true;
        try {
            // Tables not listed yet are opened as system opens, which count no client use, so
            // CloseIdleTables can drop them when the transaction ends.
            for (const std::string& Name : TablesList)
                if (!TableExists(Name, true, false))
                    OpenTable(Name, Name, true, true);
            FTransactionTableManagers.Clear();
            std::vector<std::string> Keys;
            for (const std::string& Name : TablesList) Keys.push_back(TableKey(Name));
            // Walking the open tables and not the given names adds each table once, even if it was
            // named twice or with and without its extension.
            for (TLarderTableManager* Table : FTableManagers) {
                const std::string Key = TableKey(Table->TableName(), Table->Temporary());
                for (const std::string& Listed : Keys)
                    if (SameName(Key, Listed)) {
                        FTransactionTableManagers.Add(Table);
                        break;
                    }
            }
            // One order for everybody, so that two sessions never wait on
            // each other in a cycle; tables that take no locks go first.
            FTransactionTableManagers.Sort([](const TLarderTableManager* A, const TLarderTableManager* B) {
                // A table without a lock manager counts as 0, so IDs 7, none and 3 are started as
                // none, 3, 7. Comparing instead of subtracting cannot overflow.
                const int32_t IDA = A->TableLockManager() != nullptr ? A->TableLockManager()->TableID() : 0;
                const int32_t IDB = B->TableLockManager() != nullptr ? B->TableLockManager()->TableID() : 0;
                return IDA < IDB ? -1 : (IDA > IDB ? 1 : 0);
            });
            for (TLarderTableManager* Table : FTransactionTableManagers) Table->StartTransaction(true);
            // Set before the trigger, so that its handler sees a running transaction. If the
            // trigger raises, the start is undone like any other failure.
            FInTransaction = true;
            CallTransactionTrigger(ttStartTransaction);
        } catch (...) {
            try {
                RollbackTables(FTransactionTableManagers);
            } catch (const std::exception&) {
                // The first error is the one to report.
            }
            FInTransaction = false;
            // Emptied before the idle tables are closed, since closing can free managers this list
            // points at.
            FTransactionTableManagers.Clear();
            try {
                // Tables opened only for this transaction do not stay open.
                CloseIdleTables();
            } catch (const std::exception&) {}
            throw;
        }
        return;
    }

    FRestrictedTransaction = false;
    // Taken before the tables, which merely note this lock and then look for changes. It stands
    // outside the try because nothing needs undoing when it fails.
    FLockManager->TransLockDatabase();
    try {
        for (TLarderTableManager* Table : FTableManagers) Table->StartTransaction(false);
        FInTransaction = true;
        CallTransactionTrigger(ttStartTransaction);
    } catch (...) {
        try {
            RollbackTables(FTableManagers);
        } catch (const std::exception&) {}
        try {
            FLockManager->TransUnlockDatabase();
        } catch (const std::exception&) {}
        FInTransaction = false;
        throw;
    }
}

void TLarderDatabaseManager::CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool /*NoRemoteCall*/) {
    if (FReadOnly || !FInTransaction)
        return;
    if (FRestrictedTransaction) {
        // Each restricted table writes under its own write lock, so no database lock is involved
        // on this path.
        for (int32_t I = FTransactionTableManagers.Count() - 1; I >= 0; --I)
            FTransactionTableManagers[I]->CommitTransaction(ForceFlush, ReleaseLocks);
    } else {
        FLockManager->TransWriteLockDatabase();
        try {
            // All tables are written before any of them gives up its way back. Ending each one
            // right after its write would make it impossible to undo the earlier tables when a
            // later write fails.
            WriteTransactionTables(ForceFlush);
            for (int32_t I = FTableManagers.Count() - 1; I >= 0; --I)
                FTableManagers[I]->EndTransactionCommit(ReleaseLocks);
        } catch (...) {
            // Readers must never stay shut out; the transaction itself stays
            // open, so its owner can still roll it back.
            try {
                FLockManager->TransWriteUnlockDatabase();
            } catch (const std::exception&) {}
            throw;
        }
        // The commit lock goes after every commit, so readers get in again, but the transaction
        // lock stays when the transaction is to continue.
        FLockManager->TransWriteUnlockDatabase();
        if (ReleaseLocks)
            FLockManager->TransUnlockDatabase();
    }
    // Without ReleaseLocks the changes are written and the transaction goes on: no trigger is
    // called, the table list stays, and a later commit or rollback must end it.
    if (ReleaseLocks) {
        FInTransaction = false;
        CallTransactionTrigger(ttCommitTransaction);
        FTransactionTableManagers.Clear();
        CloseIdleTables();
    }
}

void TLarderDatabaseManager::WriteTransactionTables(bool ForceFlush) {
    // Declared outside the try so that the handler knows which table failed. With five tables
    // written from 4 down and a failure at 2, tables 3 and 4 are undone, in that order.
    int32_t I = FTableManagers.Count() - 1;
    try {
        for (; I >= 0; --I) FTableManagers[I]->WriteTransactionChanges(ForceFlush);
    } catch (...) {
        // The commit lock has kept every reader out, so no one has seen the
        // tables written before the failure: they go back too, last written
        // first, and the whole transaction waits to be committed again or
        // rolled back. The failing table has undone itself.
        for (int32_t J = I + 1; J < FTableManagers.Count(); ++J) {
            try {
                FTableManagers[J]->UndoTransactionChanges();
            } catch (const std::exception&) {
                // The write's error is the one to report.
            }
        }
        throw;
    }
}

void TLarderDatabaseManager::RollbackTransaction(bool /*NoRemoteCall*/) {
    if (FReadOnly || !FInTransaction)
        return;
    // Every step is tried and only the first error is raised at the end, so the transaction is
    // over even when this method throws.
    std::exception_ptr First;
    try {
        if (FRestrictedTransaction) {
            RollbackTables(FTransactionTableManagers);
        } else {
            RollbackTables(FTableManagers);
        }
    } catch (...) {
        First = std::current_exception();
    }
    // Only an unrestricted transaction holds the database lock; it is released after the tables
    // have dropped their changes. Restricted tables gave back their own transaction bytes in their
    // rollbacks.
    if (!FRestrictedTransaction) {
        try {
            FLockManager->TransUnlockDatabase();
        } catch (...) {
            if (!First)
                First = std::current_exception();
        }
    }
    // Cleared before the trigger, so its handler no longer sees a transaction, while the table
    // list is still filled for the names it receives.
    FInTransaction = false;
    try {
        CallTransactionTrigger(ttRollbackTransaction);
    } catch (...) {
        if (!First)
            First = std::current_exception();
    }
    FTransactionTableManagers.Clear();
    try {
        CloseIdleTables();
    } catch (...) {
        if (!First)
            First = std::current_exception();
    }
    if (First)
        std::rethrow_exception(First);
}

// Commits a running transaction with a forced flush and released locks, and does nothing
// otherwise. When a write fails the error reaches the caller and the transaction is still open.
void TLarderDatabaseManager::CheckTransaction() {
    if (FInTransaction)
        CommitTransaction(true, true);
}

} // namespace larder
