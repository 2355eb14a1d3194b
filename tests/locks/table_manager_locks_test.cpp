// The table manager's locking members: table locks with change detection,
// record locks with counted retries, the user table lock, semaphores, and
// unlocks deferred to the end of a transaction.
#include "engine/locks/table_manager_locks.h"

#include <gtest/gtest.h>

#include "engine/locks/database_lock_manager.h"
#include "engine/locks/table_lock_manager.h"
#include "tests/locks/lock_test_fakes.h"
#include "tests/locks/lock_test_support.h"

namespace larder::test {
namespace {

// The lock managers hand out offsets as int64_t while the lock table's IsHeld and the expected hex
// values are unsigned. The offsets checked here stay below 2^63, so the cast keeps their value.
constexpr uint64_t U(int64_t Value) { return static_cast<uint64_t>(Value); }

// One session's open table: its database lock manager, its table manager's
// locks and the stand-in table behind them. Sessions of one test share the
// lock file and the data file's lock table.
struct TSession {
    // Member order matters here: destruction runs backwards, so Locks goes first, then the host it
    // was constructed on, and last the database that owns the table lock manager handed to Locks.
    // Moving a TSession moves only the pointers, so the objects stay where they are.
    std::unique_ptr<TLarderDatabaseLockManager> Database;
    std::unique_ptr<TFakeTableHost> Host;
    std::unique_ptr<TLarderTableManagerLocks> Locks;
};

class TableManagerLocksTest : public ::testing::Test {
protected:
    // Every session's file system gets this same pointer, so a lock taken by one session is seen
    // by the others. RefuseCreate and Tables must be set before Open.
    std::shared_ptr<TFakeDirectory> Directory = std::make_shared<TFakeDirectory>();
    // Lock table of the data file, passed to each session's host. Being a fixture member it
    // outlives the sessions, which are locals of the tests.
    TFakeRanges Data;
    // One log for both files, so that a test can check the order of calls between the lock file
    // and the data file.
    std::vector<std::string> Log;

    TableManagerLocksTest() {
        Directory->Tables = {"Codes", "Shades"};
        Data.Name = "dat:";
    }

    // With Shared false the locks never get a table lock manager, as for a table opened
    // exclusively. Table locks then do nothing, while record locks still reach Data.
    TSession Open(bool Shared = true) {
        TSession S;
        TLarderDatabaseLockSettings Settings;
        Settings.Directory = FakeDirectoryName;
        Settings.ProperDatabaseName = "/db";
        // Zero time-outs apply to the lock file only. Retries on the data file's bytes are counted
        // by the host's FRetries.
        Settings.ReadLockTimeout = Settings.WriteLockTimeout = Settings.TransLockTimeout = 0;
        S.Database = std::make_unique<TLarderDatabaseLockManager>(std::move(Settings),
                                                                  std::make_unique<TFakeFileSystem>(Directory));
        S.Database->Open();
        S.Host = std::make_unique<TFakeTableHost>(Data);
        S.Locks = std::make_unique<TLarderTableManagerLocks>(*S.Host);
        if (Shared)
            S.Locks->SetTableLockManager(S.Database->AddTable("Shades"));
        return S;
    }
    // Needs a session that could create the lock file. With RefuseCreate set, Files stays empty
    // and at() throws.
    TFakeRanges& LockFile() { return Directory->Files.at(FakeLockFileName)->Ranges; }
    // Logs the lock file's calls as "lck:" and the data file's as "dat:".
    void StartLog() {
        Log.clear();
        LockFile().Name = "lck:";
        LockFile().Log = &Log;
        Data.Log = &Log;
    }
};

// ReadLockTable and WriteLockTable return whether a change was found, not whether the lock was
// obtained; a refused lock raises an error instead.
TEST_F(TableManagerLocksTest, ChangeDetectionRunsOnlyWhenATableLockIsNewlyTaken) {
    TSession S = Open();
    S.Host->FileStamp = 2; // another process wrote
    EXPECT_TRUE(S.Locks->ReadLockTable());
    EXPECT_EQ(S.Host->Events, (std::vector<std::string>{"header", "data", "index", "blob"}));
    S.Host->Events.clear();
    S.Host->FileStamp = 3;
    // Stamp 3 differs from the held stamp, yet goes unnoticed because the check runs only when the
    // lock passes from free to held.
    EXPECT_FALSE(S.Locks->ReadLockTable()); // already held: nothing read
    EXPECT_TRUE(S.Host->Events.empty());
    S.Locks->ReadUnlockTable();
    S.Host->Events.clear();
    // Takes back the pending change to 3. Otherwise the next newly taken lock would find it and
    // drop the caches.
    S.Host->FileStamp = S.Host->HeldStamp;
    EXPECT_FALSE(S.Locks->ReadLockTable()); // newly taken, unchanged: one header read only
    EXPECT_EQ(S.Host->Events, (std::vector<std::string>{"header"}));
    S.Locks->ReadUnlockTable();
    S.Host->Events.clear();
    S.Host->FileStamp = 9;
    EXPECT_TRUE(S.Locks->WriteLockTable());
    EXPECT_EQ(S.Host->Events, (std::vector<std::string>{"header", "data", "index", "blob"}));
    S.Locks->WriteUnlockTable();
    EXPECT_TRUE(LockFile().Held.empty());
}

TEST_F(TableManagerLocksTest, WriteLockInsideATransactionNeverDropsTheTransactionsCaches) {
    TSession S = Open();
    S.Host->FInTransaction = true;
    EXPECT_FALSE(S.Locks->StartTransactionLocks(true));
    S.Host->Events.clear();
    // Our own cached changes moved the stamp in memory; the file's differs.
    S.Host->HeldStamp = 50;
    // The transaction byte has been held since StartTransactionLocks, so this lock adds no new
    // protection and reads no header. A check here would compare 50 with the file's stamp, see a
    // difference and drop blocks that hold uncommitted changes.
    EXPECT_FALSE(S.Locks->WriteLockTable());
    EXPECT_TRUE(S.Host->Events.empty());
    S.Locks->WriteUnlockTable();
    EXPECT_TRUE(S.Locks->TableLockManager()->IsLocked(lsTransLocked));
    S.Host->FInTransaction = false;
    S.Locks->EndTransactionLocks(true);
    EXPECT_TRUE(LockFile().Held.empty());
}

// A restricted start takes this table's own transaction byte. In the unrestricted case the
// database lock has already taken the bytes of all tables, so it must come before
// StartTransactionLocks, and the table still has to check for changes although it takes no byte
// itself.
TEST_F(TableManagerLocksTest, TransactionStartDetectsChangesWhenItsProtectionIsNew) {
    for (const bool Restricted : {true, false}) {
        SCOPED_TRACE(Restricted ? "restricted" : "unrestricted");
        TSession S = Open();
        if (!Restricted)
            S.Database->TransLockDatabase();
        S.Host->FileStamp = S.Host->HeldStamp + 1;
        EXPECT_TRUE(S.Locks->StartTransactionLocks(Restricted));
        EXPECT_TRUE(S.Locks->TableLockManager()->IsLocked(lsTransLocked));
        // The table ends its part first; in the unrestricted case the byte itself goes back with
        // TransUnlockDatabase.
        S.Locks->EndTransactionLocks(Restricted);
        if (!Restricted)
            S.Database->TransUnlockDatabase();
        EXPECT_TRUE(LockFile().Held.empty());
    }
}

TEST_F(TableManagerLocksTest, WithoutATableLockManagerNothingIsLockedOrDetected) {
    TSession S = Open(false);
    // Counted after Open, so that calls made while opening do not disturb the comparison below.
    const int LockFileCalls = LockFile().Calls();
    S.Host->FileStamp = 5;
    EXPECT_FALSE(S.Locks->ReadLockTable());
    EXPECT_FALSE(S.Locks->WriteLockTable());
    EXPECT_FALSE(S.Locks->PerformChangeDetection());
    S.Locks->ReadUnlockTable();
    S.Locks->WriteUnlockTable();
    EXPECT_EQ(S.Host->HeaderReads, 0);
    EXPECT_EQ(LockFile().Calls(), LockFileCalls);
    // Record locks still guard against other users of an exclusive table's process.
    EXPECT_FALSE(S.Locks->LockRecord(3));
    EXPECT_TRUE(Data.IsHeld(U(S.Locks->RecordLockOffset(3)), 1));
    S.Locks->UnlockRecord(3);
    EXPECT_TRUE(Data.Held.empty());
}

// Record N is locked at 2^63 - 1 - N, so higher records lie lower in the file. Record 1000000000
// (0x3B9ACA00) gives 0x7FFFFFFFC46535FF, which is also where the table lock starts: its 1000000000
// bytes run up to the byte of record 1. Semaphore N lies N bytes below that start, so 1024 (0x400)
// gives 0x7FFFFFFFC46531FF, and no semaphore overlaps a record.
TEST_F(TableManagerLocksTest, RecordLockOffsetsAndTheUserTableAndSemaphoreRanges) {
    TSession S = Open();
    EXPECT_EQ(U(S.Locks->RecordLockOffset(1)), 0x7FFFFFFFFFFFFFFEULL);
    EXPECT_EQ(U(S.Locks->RecordLockOffset(1000000000)), 0x7FFFFFFFC46535FFULL + 0);
    EXPECT_EQ(U(S.Locks->TableLockOffset()), 0x7FFFFFFFC46535FFULL);
    EXPECT_EQ(U(S.Locks->SemaphoreOffset(1)), 0x7FFFFFFFC46535FEULL);
    EXPECT_EQ(U(S.Locks->SemaphoreOffset(1024)), 0x7FFFFFFFC46531FFULL);
}

TEST_F(TableManagerLocksTest, TheSameRecordThroughTheSameTableManagerFailsAtOnce) {
    TSession S = Open();
    EXPECT_FALSE(S.Locks->LockRecord(7));
    EXPECT_TRUE(S.Locks->RecordIsLocked(7));
    EXPECT_TRUE(Data.IsHeld(U(S.Locks->RecordLockOffset(7)), 1));
    // LockRecord left its read lock in place. It is dropped so that the count below would show a
    // read lock taken by a rejected call.
    S.Locks->ReadUnlockTable();
    const int CallsBefore = Data.Calls() + LockFile().Calls();
    // Record 7 is already held; the others fall just outside 1 to 1000000000 or below zero. All
    // four must be refused before either file is called.
    for (const int32_t Record : {7, 0, -1, 1000000001}) {
        const ELarderEngineError E = CatchEngineError([&] { S.Locks->LockRecord(Record); });
        EXPECT_EQ(E.ErrorCode, errLockRecord) << Record;
        EXPECT_EQ(E.ErrorTableName, "Shades");
    }
    EXPECT_EQ(Data.Calls() + LockFile().Calls(), CallsBefore);
    EXPECT_FALSE(S.Locks->RecordIsLocked(0));
}

// FRetries counts the attempts after the first, so 0, 3 and 15 retries make 1, 4 and 16 attempts.
// At three log lines each that is 3, 12 and 48 lines. Holding the read lock through a pause would
// keep writers out for the whole wait.
TEST_F(TableManagerLocksTest, AnotherHoldersRecordIsRetriedWithTheReadLockReleasedBeforeEveryPause) {
    for (const uint8_t Retries : {uint8_t{0}, uint8_t{3}, uint8_t{15}}) {
        SCOPED_TRACE(static_cast<int>(Retries));
        TSession Holder = Open();
        TSession S = Open();
        S.Host->FRetries = Retries;
        EXPECT_FALSE(Holder.Locks->LockRecord(12));
        Holder.Locks->ReadUnlockTable();
        StartLog();
        const ELarderEngineError E = CatchEngineError([&] { S.Locks->LockRecord(12); });
        EXPECT_EQ(E.ErrorCode, errLockRecord);
        EXPECT_EQ(E.ErrorTableName, "Shades");
        // Each attempt runs under a fresh read lock that is released before the pause.
        ASSERT_EQ(Log.size(), (Retries + 1u) * 3);
        for (size_t I = 0; I < Log.size(); I += 3) {
            // rfind with position 0 matches only at the start of the string. The rest of the line
            // is not compared because it depends on the read slot in use.
            EXPECT_EQ(Log[I].rfind("lck:L ", 0), 0u) << Log[I];
            EXPECT_EQ(Log[I + 1], "dat:L! " + std::to_string(U(S.Locks->RecordLockOffset(12))) + " 1");
            EXPECT_EQ(Log[I + 2].rfind("lck:U ", 0), 0u) << Log[I + 2];
        }
        EXPECT_EQ(S.Locks->TableLockManager()->LockStates(), 0);
        EXPECT_FALSE(S.Locks->RecordIsLocked(12));
        Data.Log = nullptr;
        LockFile().Log = nullptr;
        // Data is shared by all rounds, so record 12 must be free before the next round's holder
        // locks it.
        Holder.Locks->UnlockRecord(12);
        EXPECT_TRUE(Data.Held.empty());
    }
}

TEST_F(TableManagerLocksTest, ARecordFreedDuringTheRetriesIsTakenAndAChangeSeenOnTheWayIsReported) {
    TSession S = Open();
    Data.RefuseNext = 2;
    EXPECT_FALSE(S.Locks->LockRecord(4)); // refused twice, then taken; nothing changed
    EXPECT_EQ(Data.LockCalls, 3);
    // Without this the next LockRecord would find the read lock held and skip its first header
    // read.
    S.Locks->ReadUnlockTable();
    S.Locks->UnlockRecord(4);
    // Another process writes while we pause: the read lock taken again sees it.
    Data.RefuseNext = 1;
    // Runs when the lock is refused, so the stamp moves after the first attempt's header read. The
    // second attempt reads 77, drops the caches and gets the record, and LockRecord returns true
    // for the change.
    Data.OnRefuse = [&] { S.Host->FileStamp = 77; };
    EXPECT_TRUE(S.Locks->LockRecord(4));
    // Three header reads for the first record, then two: the second found the change.
    EXPECT_EQ(S.Host->Events,
              (std::vector<std::string>{"header", "header", "header", "header", "header", "data", "index", "blob"}));
    // The read lock taken for the record stays with the caller's operation.
    EXPECT_TRUE(S.Locks->TableLockManager()->IsLocked(lsReadLocked));
    S.Locks->ReadUnlockTable();
    S.Locks->UnlockRecord(4);
}

TEST_F(TableManagerLocksTest, StrictChangeDetectionTakesNoReadLockForARecord) {
    TSession S = Open();
    S.Host->FStrict = true;
    StartLog();
    // No read lock was taken, so there is none to release afterwards, unlike in the other record
    // lock tests.
    EXPECT_FALSE(S.Locks->LockRecord(2));
    EXPECT_EQ(Log, (std::vector<std::string>{"dat:L " + std::to_string(U(S.Locks->RecordLockOffset(2))) + " 1"}));
    S.Locks->UnlockRecord(2);
}

TEST_F(TableManagerLocksTest, UnlocksInsideATransactionWaitForItsEnd) {
    TSession S = Open();
    S.Host->FInTransaction = true;
    // Locked and unlocked out of order, so the ascending release at the end cannot come from the
    // order of the calls. The read lock is not counted, so one ReadUnlockTable covers all three.
    for (const int32_t Record : {9, 3, 5}) S.Locks->LockRecord(Record);
    S.Locks->ReadUnlockTable();
    S.Locks->UnlockRecord(9);
    S.Locks->UnlockRecord(3);
    EXPECT_FALSE(S.Locks->RecordIsLocked(9));
    EXPECT_TRUE(S.Locks->CheckForTransactionRecordLock(9));
    EXPECT_TRUE(Data.IsHeld(U(S.Locks->RecordLockOffset(9)), 1));
    // Locking it again before the end needs no file call.
    StartLog();
    // Moves the record from the deferred set back to the held one; its byte was never released.
    // The unlock below defers it again.
    EXPECT_FALSE(S.Locks->LockRecord(9));
    EXPECT_TRUE(Log.empty());
    EXPECT_FALSE(S.Locks->CheckForTransactionRecordLock(9));
    S.Locks->UnlockRecord(9);
    // Not held at all: errUnlockTable.
    EXPECT_EQ(CatchEngineError([&] { S.Locks->UnlockRecord(8); }).ErrorCode, errUnlockTable);
    EXPECT_EQ(CatchEngineError([&] { S.Locks->UnlockRecord(0); }).ErrorCode, errUnlockTable);
    // The end releases the deferred ones in ascending order.
    S.Host->FInTransaction = false;
    Log.clear();
    // True releases only the deferred locks, here 3 and 9. Record 5 was never unlocked and stays
    // until UnlockAll(false).
    S.Locks->UnlockAll(true);
    EXPECT_EQ(Log, (std::vector<std::string>{"dat:U " + std::to_string(U(S.Locks->RecordLockOffset(3))) + " 1",
                                             "dat:U " + std::to_string(U(S.Locks->RecordLockOffset(9))) + " 1"}));
    EXPECT_TRUE(S.Locks->RecordIsLocked(5));
    S.Locks->UnlockAll(false);
    EXPECT_TRUE(Data.Held.empty());
    EXPECT_TRUE(S.Locks->RecordLocks().empty());
}

TEST_F(TableManagerLocksTest, UserTableLockAgainstRecordLocks) {
    TSession S = Open();
    TSession Other = Open();
    // Refused while this table manager holds a record, held or deferred.
    S.Locks->LockRecord(1);
    S.Locks->ReadUnlockTable();
    EXPECT_EQ(CatchEngineError([&] { S.Locks->LockTable(); }).ErrorCode, errLockTable);
    S.Host->FInTransaction = true;
    S.Locks->UnlockRecord(1);
    EXPECT_EQ(CatchEngineError([&] { S.Locks->LockTable(); }).ErrorCode, errLockTable);
    S.Host->FInTransaction = false;
    S.Locks->UnlockAll(true);

    // Another holder's record lock makes the retries run out.
    Other.Host->FRetries = 2;
    S.Locks->LockRecord(1);
    S.Locks->ReadUnlockTable();
    const int Before = Data.LockCalls;
    const ELarderEngineError E = CatchEngineError([&] { Other.Locks->LockTable(); });
    EXPECT_EQ(E.ErrorCode, errLockTable);
    EXPECT_EQ(E.ErrorTableName, "Shades");
    // Two retries after the first attempt make three lock calls.
    EXPECT_EQ(Data.LockCalls - Before, 3);
    S.Locks->UnlockRecord(1);

    // Held: it covers every record byte, so others' record locks fail, and the
    // holder's own record and table locks are skipped.
    S.Host->FileStamp = 40;
    EXPECT_TRUE(S.Locks->LockTable()); // change detection ran: no table lock state was set
    EXPECT_TRUE(S.Locks->TableIsLocked());
    EXPECT_TRUE(Data.IsHeld(U(S.Locks->TableLockOffset()), 1000000000));
    EXPECT_EQ(CatchEngineError([&] { S.Locks->LockTable(); }).ErrorCode, errLockTable);
    Other.Host->FRetries = 0;
    EXPECT_EQ(CatchEngineError([&] { Other.Locks->LockRecord(500); }).ErrorCode, errLockRecord);
    StartLog();
    EXPECT_FALSE(S.Locks->LockRecord(500));
    EXPECT_FALSE(S.Locks->ReadLockTable());
    EXPECT_FALSE(S.Locks->WriteLockTable());
    // The byte belongs to the table range, so this unlock makes no file call either, as the empty
    // log shows.
    S.Locks->UnlockRecord(500);
    EXPECT_TRUE(Log.empty());
    S.Locks->UnlockTable();
    EXPECT_FALSE(S.Locks->TableIsLocked());
    EXPECT_EQ(CatchEngineError([&] { S.Locks->UnlockTable(); }).ErrorCode, errUnlockTable);
    EXPECT_TRUE(Data.Held.empty());
}

TEST_F(TableManagerLocksTest, AUserTableLockReleasedInATransactionIsHeldUntilItsEnd) {
    TSession S = Open();
    S.Host->FInTransaction = true;
    S.Locks->LockTable();
    S.Locks->UnlockTable();
    EXPECT_FALSE(S.Locks->TableIsLocked());
    EXPECT_TRUE(S.Locks->TransactionTableLock());
    EXPECT_TRUE(Data.IsHeld(U(S.Locks->TableLockOffset()), 1000000000));
    // Taken again before the end: no file call, and the end no longer frees it.
    StartLog();
    S.Locks->LockTable();
    EXPECT_TRUE(Log.empty());
    S.Host->FInTransaction = false;
    // Locking the table again cleared the deferred state, so this call finds nothing to release.
    S.Locks->UnlockAll(true);
    EXPECT_TRUE(S.Locks->TableIsLocked());
    EXPECT_TRUE(Data.IsHeld(U(S.Locks->TableLockOffset()), 1000000000));
    S.Locks->UnlockAll(false);
    EXPECT_FALSE(S.Locks->TableIsLocked());
    EXPECT_TRUE(Data.Held.empty());
}

// Semaphore calls return success or failure, unlike record and table locks, whose result reports a
// change and whose failure raises an error. Valid numbers run from 1 to 1024; others return false
// without a file call.
TEST_F(TableManagerLocksTest, Semaphores) {
    TSession S = Open();
    TSession Other = Open();
    Other.Host->FRetries = 1;
    struct Case {
        int32_t Number;
        bool Locks;
    };
    for (const Case& K : {Case{0, false}, Case{1025, false}, Case{-3, false}, Case{1, true}, Case{1024, true}}) {
        SCOPED_TRACE(K.Number);
        const int Before = Data.LockCalls;
        EXPECT_EQ(S.Locks->LockSemaphore(K.Number), K.Locks);
        if (!K.Locks) {
            EXPECT_EQ(Data.LockCalls, Before);
            continue;
        }
        EXPECT_TRUE(Data.IsHeld(U(S.Locks->SemaphoreOffset(K.Number)), 1));
        EXPECT_FALSE(S.Locks->LockSemaphore(K.Number)); // not re-entrant
        // Another holder tries twice and gets false, not an error.
        const int OtherBefore = Data.LockCalls;
        EXPECT_FALSE(Other.Locks->LockSemaphore(K.Number));
        EXPECT_EQ(Data.LockCalls - OtherBefore, 2);
        EXPECT_FALSE(Other.Locks->UnlockSemaphore(K.Number));
    }
    EXPECT_TRUE(Data.IsHeld(0x7FFFFFFFC46531FFULL, 1));
    EXPECT_TRUE(S.Locks->UnlockSemaphore(1024));
    EXPECT_FALSE(S.Locks->UnlockSemaphore(1024));
    EXPECT_TRUE(Other.Locks->LockSemaphore(1024));
    // S still holds semaphore 1 from the loop, while 1024 now belongs to Other.
    S.Locks->UnlockAllSemaphores();
    Other.Locks->UnlockAllSemaphores();
    EXPECT_TRUE(S.Locks->SemaphoreLocks().empty());
    EXPECT_TRUE(Data.Held.empty());
}

TEST_F(TableManagerLocksTest, AReadOnlyDatabaseLocksNothingAndEveryLockSucceeds) {
    // Must precede Open: the lock file cannot be created, which makes the database read-only.
    Directory->RefuseCreate = true;
    TSession S = Open();
    TSession Other = Open();
    ASSERT_TRUE(S.Database->ReadOnly());
    S.Host->FileStamp = 3;
    EXPECT_TRUE(S.Locks->ReadLockTable()); // change detection still runs
    S.Locks->ReadUnlockTable();
    EXPECT_FALSE(S.Locks->LockRecord(1));
    // Both sessions lock record 1 without an error. False here means that no change was found.
    EXPECT_FALSE(Other.Locks->LockRecord(1));
    S.Locks->UnlockRecord(1);
    Other.Locks->UnlockRecord(1);
    EXPECT_TRUE(S.Locks->LockSemaphore(5));
    EXPECT_TRUE(Other.Locks->LockSemaphore(5));
    Other.Locks->LockTable();
    Other.Locks->UnlockTable();
    EXPECT_EQ(Data.Calls(), 0);
    EXPECT_TRUE(Directory->Files.empty());
}

TEST(ChangeDetection, OneHeaderReadWhenUnchangedAndEveryCacheDroppedWhenChanged) {
    TFakeRanges Data;
    struct Case {
        const char* Name;
        bool Changed;
        bool Blob;
        std::vector<std::string> Events;
    };
    for (const Case& K :
         {Case{"unchanged", false, true, {"header"}}, Case{"changed", true, true, {"header", "data", "index", "blob"}},
          Case{"changed, no BLOB file", true, false, {"header", "data", "index"}}}) {
        SCOPED_TRACE(K.Name);
        TFakeTableHost Host(Data);
        Host.HasBlob = K.Blob;
        // A new host holds stamp 1, so 1 in the file means unchanged and 2 means changed.
        Host.FileStamp = K.Changed ? 2 : 1;
        EXPECT_EQ(PerformChangeDetection(Host), K.Changed);
        EXPECT_EQ(Host.Events, K.Events);
    }
}

} // namespace
} // namespace larder::test
