// Table read and write locks, transaction bytes, and the database transaction
// and commit locks, between lock managers that share one lock file as the
// sessions of one process do.
#include "engine/locks/table_lock_manager.h"

#include <gtest/gtest.h>

#include "engine/locks/database_lock_manager.h"
#include "tests/locks/lock_test_fakes.h"
#include "tests/locks/lock_test_support.h"

namespace larder::test {
namespace {

constexpr uint64_t U(int64_t Value) { return static_cast<uint64_t>(Value); }

class TableLockTest : public ::testing::Test {
protected:
    std::shared_ptr<TFakeDirectory> Directory = std::make_shared<TFakeDirectory>();

    TableLockTest() { Directory->Tables = {"Shades", "Codes", "ShadesLoc"}; }

    // One session's database lock manager; time-outs of 0 make a refused
    // lock fail at its first attempt.
    std::unique_ptr<TLarderDatabaseLockManager> Session(uint16_t Timeout = 0) {
        TLarderDatabaseLockSettings S;
        S.Directory = FakeDirectoryName;
        S.ProperDatabaseName = "/db";
        S.ReadLockTimeout = S.WriteLockTimeout = S.TransLockTimeout = Timeout;
        auto M =
            std::make_unique<TLarderDatabaseLockManager>(std::move(S), std::make_unique<TFakeFileSystem>(Directory));
        M->Open();
        return M;
    }
    TFakeRanges& Ranges() { return Directory->Files.at(FakeLockFileName)->Ranges; }
};

TEST_F(TableLockTest, LockRangesOfTheFirstAndLastTableAndOfTheDatabase) {
    auto M = Session();
    const TLarderLockConstants& C = M->Constants();
    TLarderTableLockManager First(*M, 1, "A");
    TLarderTableLockManager Last(*M, 4096, "B");
    EXPECT_EQ(U(First.WriteRangeOffset()), 0x7FFFFFFFFFFDF001ULL);
    EXPECT_EQ(U(First.WriteRangeOffset() + C.WriteLockRange - 1), 0x7FFFFFFFFFFEEFFFULL);
    EXPECT_EQ(U(Last.WriteRangeOffset()), 0x7FFFFFFFEFFF0000ULL);
    EXPECT_EQ(U(Last.WriteRangeOffset() + C.WriteLockRange - 1), 0x7FFFFFFFEFFFFFFEULL);
    EXPECT_EQ(U(First.TransByteOffset()), 0x7FFFFFFFFFFEFFFFULL);
    EXPECT_EQ(U(Last.TransByteOffset()), 0x7FFFFFFFFFFEF000ULL);
    // The commit lock covers exactly the read/write ranges of all tables.
    EXPECT_EQ(U(C.WriteLockByte - C.TransWriteLockRange), 0x7FFFFFFFEFFF0000ULL);
    EXPECT_EQ(C.TransWriteLockRange, 268431360);
    // The database transaction lock covers exactly the transaction bytes.
    EXPECT_EQ(U(C.TransLockByte - C.TransLockRange), U(Last.TransByteOffset()));
    EXPECT_EQ(U(C.TransLockByte - 1), U(First.TransByteOffset()));
    // Every read slot of a table lies inside its write range.
    EXPECT_EQ(First.ReadSlotBase(), First.WriteRangeOffset());
}

TEST_F(TableLockTest, ReadLockTakesOneSlotOnceAndIsNotCounted) {
    auto M = Session();
    TLarderTableLockManager* T = M->TableLockManagers()[1].get();
    const int CallsBefore = Ranges().Calls();
    EXPECT_TRUE(T->ReadLock());
    EXPECT_TRUE(T->IsLocked(lsReadLocked));
    EXPECT_TRUE(Ranges().IsHeld(U(T->ReadSlotBase() + T->ReadLockSlot() - 1), 1));
    EXPECT_FALSE(T->ReadLock()); // already protected: nothing happens
    T->ReadUnlock();
    EXPECT_EQ(T->LockStates(), 0);
    T->ReadUnlock(); // not held: nothing happens
    EXPECT_EQ(Ranges().Calls() - CallsBefore, 2);
}

TEST_F(TableLockTest, ReadersDoNotBlockReadersButKeepWritersOut) {
    auto A = Session();
    auto B = Session();
    auto W = Session();
    TLarderTableLockManager* RA = A->AddTable("Codes");
    TLarderTableLockManager* RB = B->AddTable("Codes");
    TLarderTableLockManager* WT = W->AddTable("Codes");
    EXPECT_TRUE(RA->ReadLock());
    EXPECT_TRUE(RB->ReadLock());
    const ELarderEngineError E = CatchEngineError([&] { WT->WriteLock(true); });
    EXPECT_EQ(E.ErrorCode, errWriteLockTable);
    EXPECT_EQ(E.ErrorTableName, "Codes");
    EXPECT_EQ(E.ErrorDatabaseName, "/db");
    // The failed writer gave its transaction byte back.
    EXPECT_EQ(WT->LockStates(), 0);
    EXPECT_FALSE(Ranges().IsHeld(U(WT->TransByteOffset()), 1));
    RA->ReadUnlock();
    EXPECT_EQ(CatchEngineError([&] { WT->WriteLock(true); }).ErrorCode, errWriteLockTable);
    RB->ReadUnlock();
    EXPECT_TRUE(WT->WriteLock(true));
    // While the writer holds the table, readers fail.
    EXPECT_EQ(CatchEngineError([&] { RA->ReadLock(); }).ErrorCode, errReadLockTable);
    EXPECT_EQ(RA->LockStates(), 0);
    WT->WriteUnlock(true);
    EXPECT_TRUE(RA->ReadLock());
    RA->ReadUnlock();
}

TEST_F(TableLockTest, WriteLockTakesTheTransactionByteFirstAndReleasesBoth) {
    auto M = Session();
    TLarderTableLockManager* T = M->TableLockManagers()[0].get();
    std::vector<std::string> Log;
    Ranges().Log = &Log;
    EXPECT_TRUE(T->WriteLock(true)); // took the transaction byte
    EXPECT_TRUE(T->IsLocked(lsWriteLocked));
    EXPECT_TRUE(T->IsLocked(lsTransLocked));
    EXPECT_FALSE(T->WriteLock(true)); // held already
    EXPECT_FALSE(T->ReadLock());      // a writer reads anyway
    T->WriteUnlock(true);
    EXPECT_EQ(T->LockStates(), 0);
    const std::vector<std::string> Expected = {
        "L " + std::to_string(U(T->TransByteOffset())) + " 1",
        "L " + std::to_string(U(T->WriteRangeOffset())) + " 65535",
        "U " + std::to_string(U(T->WriteRangeOffset())) + " 65535",
        "U " + std::to_string(U(T->TransByteOffset())) + " 1",
    };
    EXPECT_EQ(Log, Expected);
}

TEST_F(TableLockTest, WriteLockInsideATransactionKeepsTheTransactionByte) {
    auto M = Session();
    TLarderTableLockManager* T = M->TableLockManagers()[0].get();
    EXPECT_TRUE(T->TransLock());
    EXPECT_FALSE(T->TransLock());
    EXPECT_FALSE(T->WriteLock(false)); // write range only
    EXPECT_TRUE(T->IsLocked(lsWriteLocked));
    T->WriteUnlock(false);
    EXPECT_TRUE(T->IsLocked(lsTransLocked));
    EXPECT_TRUE(Ranges().IsHeld(U(T->TransByteOffset()), 1));
    T->TransUnlock();
    EXPECT_EQ(T->LockStates(), 0);
    EXPECT_TRUE(Ranges().Held.empty());
}

TEST_F(TableLockTest, AnotherSessionsTransactionByteStopsWritersNotReaders) {
    auto A = Session();
    auto B = Session();
    TLarderTableLockManager* TA = A->AddTable("Shades");
    TLarderTableLockManager* TB = B->AddTable("Shades");
    EXPECT_TRUE(TA->TransLock());
    EXPECT_EQ(CatchEngineError([&] { TB->TransLock(); }).ErrorCode, errTransLock);
    const int CallsBefore = Ranges().LockCalls;
    EXPECT_EQ(CatchEngineError([&] { TB->WriteLock(true); }).ErrorCode, errWriteLockTable);
    EXPECT_EQ(Ranges().LockCalls - CallsBefore, 1); // never reached the write range
    EXPECT_TRUE(TB->ReadLock());
    TB->ReadUnlock();
    TA->TransUnlock();
    EXPECT_TRUE(TB->WriteLock(true));
    TB->WriteUnlock(true);
}

TEST_F(TableLockTest, UnlockingWhatTheFileDoesNotHoldIsAnError) {
    struct Case {
        const char* Name;
        TLarderLockState State;
        uint16_t Code;
    };
    for (const Case& K :
         {Case{"read", lsReadLocked, errReadUnlockTable}, Case{"write", lsWriteLocked, errWriteUnlockTable},
          Case{"transaction", lsTransLocked, errTransUnlock}}) {
        SCOPED_TRACE(K.Name);
        auto M = Session();
        TLarderTableLockManager* T = M->TableLockManagers()[0].get();
        T->Include(K.State); // the state claims a lock the file does not hold
        const ELarderEngineError E = CatchEngineError([&] {
            if (K.State == lsReadLocked)
                T->ReadUnlock();
            else if (K.State == lsWriteLocked)
                T->WriteUnlock(true);
            else
                T->TransUnlock();
        });
        EXPECT_EQ(E.ErrorCode, K.Code);
    }
}

TEST_F(TableLockTest, UnrestrictedTransactionLetsOthersReadButNotWriteAndItsCommitStopsReaders) {
    auto Owner = Session();
    auto Other = Session();
    TLarderTableLockManager* Mine = Owner->AddTable("Codes");
    TLarderTableLockManager* Theirs = Other->AddTable("Codes");

    Owner->TransLockDatabase();
    for (const auto& T : Owner->TableLockManagers()) EXPECT_TRUE(T->IsLocked(lsTransLocked));
    // The owner's own locks find the transaction and do nothing.
    EXPECT_FALSE(Mine->ReadLock());
    EXPECT_TRUE(Theirs->ReadLock());
    EXPECT_EQ(CatchEngineError([&] { Theirs->WriteLock(true); }).ErrorCode, errWriteLockTable);
    // The commit waits for every reader of the database.
    EXPECT_EQ(CatchEngineError([&] { Owner->TransWriteLockDatabase(); }).ErrorCode, errTransLock);
    for (const auto& T : Owner->TableLockManagers()) EXPECT_FALSE(T->IsLocked(lsWriteLocked));
    Theirs->ReadUnlock();
    Owner->TransWriteLockDatabase();
    for (const auto& T : Owner->TableLockManagers()) EXPECT_TRUE(T->IsLocked(lsWriteLocked));
    // During the commit, reads wait too.
    EXPECT_EQ(CatchEngineError([&] { Theirs->ReadLock(); }).ErrorCode, errReadLockTable);
    Owner->TransWriteUnlockDatabase();
    EXPECT_TRUE(Theirs->ReadLock());
    Theirs->ReadUnlock();
    Owner->TransUnlockDatabase();
    for (const auto& T : Owner->TableLockManagers()) EXPECT_EQ(T->LockStates(), 0);
    EXPECT_TRUE(Theirs->WriteLock(true));
    // A second database transaction waits for the writer's transaction byte.
    EXPECT_EQ(CatchEngineError([&] { Owner->TransLockDatabase(); }).ErrorCode, errTransLock);
    Theirs->WriteUnlock(true);
    EXPECT_TRUE(Ranges().Held.empty());
}

// The speed promise: a read lock and unlock cost two lock calls, a write
// lock and unlock four.
TEST_F(TableLockTest, LockCallsPerPair) {
    auto M = Session();
    TLarderTableLockManager* T = M->TableLockManagers()[2].get();
    int Before = Ranges().Calls();
    T->ReadLock();
    T->ReadUnlock();
    EXPECT_EQ(Ranges().Calls() - Before, 2);
    Before = Ranges().Calls();
    T->WriteLock(true);
    T->WriteUnlock(true);
    EXPECT_EQ(Ranges().Calls() - Before, 4);
}

} // namespace
} // namespace larder::test
