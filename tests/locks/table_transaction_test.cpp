// A table's part of a transaction against stand-in files: the changes stay in
// the cache until the commit, the rollback drops them, the locks of both
// kinds of transaction are taken and given back in their order, and a failed
// commit or start leaves nothing behind that could not be undone.
#include "engine/locks/table_transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "engine/locks/database_lock_manager.h"
#include "engine/locks/table_lock_manager.h"
#include "engine/locks/table_manager_locks.h"
#include "tests/locks/lock_test_fakes.h"
#include "tests/locks/lock_test_support.h"

namespace larder::test {
namespace {

constexpr uint64_t U(int64_t Value) { return static_cast<uint64_t>(Value); }

// A table whose whole content is one text: what its file holds and what its
// cache holds. Flushes, discards and lock calls go into one log.
class TFakeTransactionTable : public TFakeTableHost, public TLarderTableTransactionHost {
public:
    TFakeTransactionTable(TFakeRanges& DataRanges, std::vector<std::string>& Log)
        : TFakeTableHost(DataRanges),
          FLog(Log) {}

    bool InTransaction() const override { return Transaction.InTransaction(); }
    bool TransactionReadOnly() const override { return ReadOnly; }
    bool TransactionExclusive() const override { return Exclusive; }
    void WriteTableBuffers(bool AdjustBuffers, bool ForceOSFlush) override {
        // As the table flush: nothing reaches the file inside a transaction.
        if (InTransaction())
            return;
        if (FailWrites) {
            // Part of it reached the file.
            File = "half of " + Cache;
            throw std::runtime_error("disk full");
        }
        File = Cache;
        FLog.push_back(std::string("flush") + (AdjustBuffers ? " adjust" : "") + (ForceOSFlush ? " os" : ""));
    }
    void DiscardTableBuffers() override {
        Cache = File;
        FLog.push_back("discard");
    }
    void TrimTableBuffers() override { FLog.push_back("trim"); }
    void BeginCommitUndo() override { FFileBefore = File; }
    void UndoCommit() override {
        File = FFileBefore;
        FLog.push_back("undo");
    }
    void EndCommitUndo() override {}
    // Nothing reaches this file inside a transaction: nothing to put back.
    void BeginTransactionUndo() override {}
    void UndoTransaction() override {}
    void EndTransactionUndo() override {}
    TLarderTableManagerLocks& TableLocks() override { return *Locks; }

    // A change as a cursor makes it: into the cache, then the table flush.
    void Change(const std::string& Value) {
        Cache = Value;
        WriteTableBuffers(true, false);
    }

    TLarderTableTransaction Transaction{*this};
    std::unique_ptr<TLarderTableManagerLocks> Locks;
    std::string File = "before";
    std::string Cache = "before";
    bool ReadOnly = false;
    bool Exclusive = false;
    bool FailWrites = false;

private:
    std::vector<std::string>& FLog;
    std::string FFileBefore;
};

struct TSession {
    std::unique_ptr<TLarderDatabaseLockManager> Database;
    std::unique_ptr<TFakeTransactionTable> Table;
};

class TableTransactionTest : public ::testing::Test {
protected:
    std::shared_ptr<TFakeDirectory> Directory = std::make_shared<TFakeDirectory>();
    TFakeRanges Data;
    std::vector<std::string> Log;

    TableTransactionTest() {
        Directory->Tables = {"Codes", "Shades"};
        Data.Name = "dat:";
    }

    TSession Open(bool Shared = true) {
        TSession S;
        TLarderDatabaseLockSettings Settings;
        Settings.Directory = FakeDirectoryName;
        Settings.ProperDatabaseName = "/db";
        Settings.ReadLockTimeout = Settings.WriteLockTimeout = Settings.TransLockTimeout = 0;
        S.Database = std::make_unique<TLarderDatabaseLockManager>(std::move(Settings),
                                                                  std::make_unique<TFakeFileSystem>(Directory));
        S.Database->Open();
        S.Table = std::make_unique<TFakeTransactionTable>(Data, Log);
        S.Table->Locks = std::make_unique<TLarderTableManagerLocks>(*S.Table);
        if (Shared)
            S.Table->Locks->SetTableLockManager(S.Database->AddTable("Shades"));
        return S;
    }
    TFakeRanges& LockFile() { return Directory->Files.at(FakeLockFileName)->Ranges; }
    void StartLog() {
        Log.clear();
        LockFile().Name = "lck:";
        LockFile().Log = &Log;
        Data.Log = &Log;
    }
    static std::string Range(const char* Kind, int64_t Offset, int64_t Length) {
        return std::string(Kind) + " " + std::to_string(Offset) + " " + std::to_string(Length);
    }
};

TEST_F(TableTransactionTest, RollbackDropsTheCachedChangesAndTheDeferredLocks) {
    for (const bool Restricted : {false, true}) {
        SCOPED_TRACE(Restricted ? "restricted" : "unrestricted");
        TSession S = Open();
        TFakeTransactionTable& T = *S.Table;
        if (!Restricted)
            S.Database->TransLockDatabase();
        T.Transaction.Start(Restricted);
        ASSERT_TRUE(T.Transaction.InTransaction());
        T.Change("changed");
        EXPECT_EQ(T.File, "before") << "nothing is written inside the transaction";

        // An unlock inside the transaction keeps the record's byte.
        const int64_t Record = T.Locks->RecordLockOffset(5);
        T.Locks->LockRecord(5);
        T.Locks->UnlockRecord(5);
        EXPECT_TRUE(Data.IsHeld(U(Record), 1));

        T.Transaction.Rollback();
        if (!Restricted)
            S.Database->TransUnlockDatabase();
        EXPECT_FALSE(T.Transaction.InTransaction());
        EXPECT_EQ(T.Cache, "before");
        EXPECT_EQ(T.File, "before");
        EXPECT_FALSE(Data.IsHeld(U(Record), 1));
        EXPECT_TRUE(LockFile().Held.empty());
        EXPECT_TRUE(Data.Held.empty());
    }
}

TEST_F(TableTransactionTest, RestrictedTransactionHoldsTheTableTransactionByte) {
    TSession S = Open();
    TSession Other = Open();
    TLarderTableLockManager& Locks = *S.Table->Locks->TableLockManager();
    StartLog();
    S.Table->Transaction.Start(true);
    EXPECT_EQ(Log, (std::vector<std::string>{Range("lck:L", Locks.TransByteOffset(), 1)}));
    EXPECT_TRUE(Locks.IsLocked(lsTransLocked));

    // Another session can neither start on the table nor write it.
    EXPECT_EQ(CatchEngineError([&] { Other.Table->Transaction.Start(true); }).ErrorCode, errTransLock);
    EXPECT_FALSE(Other.Table->Transaction.InTransaction());
    EXPECT_EQ(CatchEngineError([&] { Other.Table->Locks->WriteLockTable(); }).ErrorCode, errWriteLockTable);
    // Reading goes on.
    EXPECT_NO_THROW(Other.Table->Locks->ReadLockTable());
    Other.Table->Locks->ReadUnlockTable();

    S.Table->Transaction.Rollback();
    EXPECT_FALSE(Locks.IsLocked(lsTransLocked));
    EXPECT_TRUE(LockFile().Held.empty());
}

TEST_F(TableTransactionTest, RestrictedCommitWritesUnderTheTableWriteLock) {
    TSession S = Open();
    TFakeTransactionTable& T = *S.Table;
    TLarderTableLockManager& Locks = *T.Locks->TableLockManager();
    T.Transaction.Start(true);
    T.Change("committed");
    StartLog();
    T.Transaction.Commit(true, true);
    EXPECT_EQ(Log, (std::vector<std::string>{Range("lck:L", Locks.WriteRangeOffset(), 65535), "flush adjust os",
                                             Range("lck:U", Locks.WriteRangeOffset(), 65535),
                                             Range("lck:U", Locks.TransByteOffset(), 1)}));
    EXPECT_EQ(T.File, "committed");
    EXPECT_FALSE(T.Transaction.InTransaction());
    EXPECT_EQ(Locks.LockStates(), 0);
}

TEST_F(TableTransactionTest, CommitWithoutReleasingLocksWritesAndGoesOn) {
    TSession S = Open();
    TFakeTransactionTable& T = *S.Table;
    T.Transaction.Start(true);
    T.Locks->LockRecord(3);
    T.Locks->UnlockRecord(3);
    T.Change("first");
    StartLog();
    T.Transaction.Commit(false, false);
    EXPECT_EQ(T.File, "first");
    EXPECT_TRUE(T.Transaction.InTransaction());
    EXPECT_TRUE(T.Locks->TableLockManager()->IsLocked(lsTransLocked));
    // The caches are not trimmed while the transaction goes on, and the
    // deferred unlock waits for its end.
    EXPECT_NE(std::find(Log.begin(), Log.end(), "flush"), Log.end());
    EXPECT_TRUE(Data.IsHeld(U(T.Locks->RecordLockOffset(3)), 1));

    // What follows is still the transaction's to drop.
    T.Change("second");
    T.Transaction.Rollback();
    EXPECT_EQ(T.File, "first");
    EXPECT_EQ(T.Cache, "first");
    EXPECT_TRUE(Data.Held.empty());
}

TEST_F(TableTransactionTest, FailedCommitIsUndoneAndStaysInTheTransaction) {
    for (const bool Restricted : {false, true}) {
        for (const bool Retry : {false, true}) {
            SCOPED_TRACE(std::string(Restricted ? "restricted" : "unrestricted") +
                         (Retry ? ", retried" : ", rolled back"));
            TSession S = Open();
            TFakeTransactionTable& T = *S.Table;
            if (!Restricted)
                S.Database->TransLockDatabase();
            T.Transaction.Start(Restricted);
            T.Change("changed");
            T.FailWrites = true;
            StartLog();
            EXPECT_THROW(T.Transaction.Commit(false, true), std::runtime_error);
            EXPECT_TRUE(T.Transaction.InTransaction());
            EXPECT_EQ(T.File, "before");
            // Undone before the write lock taken for the commit is given back.
            EXPECT_FALSE(T.Locks->TableLockManager()->IsLocked(lsWriteLocked));
            if (Restricted) {
                EXPECT_EQ(Log, (std::vector<std::string>{
                                   Range("lck:L", T.Locks->TableLockManager()->WriteRangeOffset(), 65535), "undo",
                                   Range("lck:U", T.Locks->TableLockManager()->WriteRangeOffset(), 65535)}));
            }

            T.FailWrites = false;
            if (Retry) {
                T.Transaction.Commit(false, true);
                EXPECT_EQ(T.File, "changed");
            } else {
                T.Transaction.Rollback();
                EXPECT_EQ(T.Cache, "before");
                // A later flush writes nothing of the dropped change.
                T.WriteTableBuffers(true, false);
                EXPECT_EQ(T.File, "before");
            }
            EXPECT_FALSE(T.Transaction.InTransaction());
            if (!Restricted)
                S.Database->TransUnlockDatabase();
            EXPECT_TRUE(LockFile().Held.empty());
        }
    }
}

TEST_F(TableTransactionTest, WrittenChangesGoBackUntilTheCommitEnds) {
    TSession S = Open();
    TFakeTransactionTable& T = *S.Table;
    S.Database->TransLockDatabase();
    T.Transaction.Start(false);
    T.Change("changed");
    T.Transaction.WriteChanges(false, false);
    EXPECT_EQ(T.File, "changed");
    T.Transaction.UndoWrittenChanges();
    EXPECT_EQ(T.File, "before");
    EXPECT_TRUE(T.Transaction.InTransaction());
    // Once ended, nothing is left to undo.
    T.Transaction.WriteChanges(false, false);
    StartLog();
    T.Transaction.EndCommit(true, true);
    EXPECT_EQ(Log, (std::vector<std::string>{"trim"}));
    T.Transaction.UndoWrittenChanges();
    EXPECT_EQ(T.File, "changed");
    EXPECT_FALSE(T.Transaction.InTransaction());
    S.Database->TransUnlockDatabase();
}

TEST_F(TableTransactionTest, StartDetectsChangesOnlyWhenTheProtectionIsNew) {
    TSession S = Open();
    TFakeTransactionTable& T = *S.Table;
    T.FileStamp = 2; // another process wrote meanwhile
    T.Transaction.Start(true);
    EXPECT_EQ(T.Events, (std::vector<std::string>{"header", "data", "index", "blob"}));
    T.Transaction.Rollback();

    // A read-only table takes no part and no lock.
    T.Events.clear();
    T.ReadOnly = true;
    StartLog();
    T.Transaction.Start(true);
    EXPECT_FALSE(T.Transaction.InTransaction());
    EXPECT_TRUE(Log.empty());
    EXPECT_TRUE(T.Events.empty());
}

TEST_F(TableTransactionTest, ExclusiveTableStartsFromAWrittenCache) {
    TSession S = Open(false);
    TFakeTransactionTable& T = *S.Table;
    T.Exclusive = true;
    T.Cache = "pending"; // written by an exclusive table only when its cache fills or it closes
    StartLog();
    T.Transaction.Start(false);
    EXPECT_EQ(T.File, "pending");
    EXPECT_EQ(Log, (std::vector<std::string>{"flush"}));
    T.Change("in transaction");
    T.Transaction.Rollback();
    EXPECT_EQ(T.Cache, "pending");
}

TEST_F(TableTransactionTest, FailedChangeDetectionGivesTheTransactionByteBack) {
    TSession S = Open();
    TFakeTransactionTable& T = *S.Table;
    // The header read of the change detection fails.
    struct TFailingTable : TFakeTransactionTable {
        using TFakeTransactionTable::TFakeTransactionTable;
        bool DataHeaderChanged() override { throw std::runtime_error("read error"); }
    };
    TFailingTable Failing(Data, Log);
    Failing.Locks = std::make_unique<TLarderTableManagerLocks>(Failing);
    Failing.Locks->SetTableLockManager(T.Locks->TableLockManager());
    EXPECT_THROW(Failing.Transaction.Start(true), std::runtime_error);
    EXPECT_FALSE(Failing.Transaction.InTransaction());
    EXPECT_FALSE(T.Locks->TableLockManager()->IsLocked(lsTransLocked));
    EXPECT_TRUE(LockFile().Held.empty());
}

} // namespace
} // namespace larder::test
