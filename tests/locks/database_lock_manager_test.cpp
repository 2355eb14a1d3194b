// The lock file: creation, the table list, AddTable, the table limit, damaged
// files, read-only operation, and the timed waits of the lock file's locks.
#include "engine/locks/database_lock_manager.h"

#include <gtest/gtest.h>

#include <deque>

#include "engine/types/lock_file_header.h"
#include "tests/locks/lock_test_fakes.h"
#include "tests/locks/lock_test_support.h"

namespace larder::test {
namespace {

constexpr TLarderLockConstants C = TLarderLockConstants::Compute(DefaultMaximumNumRecords);

// Gives each test an empty directory of its own. The managers a test opens share that directory
// through the shared pointer, so they see the same lock file bytes and the same held ranges, as
// several sessions on one database would.
class LockFileTest : public ::testing::Test {
protected:
    std::shared_ptr<TFakeDirectory> Directory = std::make_shared<TFakeDirectory>();

    // The manager comes back unopened, so a test can catch what Open raises. Directory and
    // database name are overwritten whatever the caller passed; other settings, such as
    // RandomSlot, are kept. The name "/db" is what the error tests expect to find in
    // ErrorDatabaseName.
    std::unique_ptr<TLarderDatabaseLockManager> NewManager(TLarderDatabaseLockSettings Settings = {}) {
        Settings.Directory = FakeDirectoryName;
        Settings.ProperDatabaseName = "/db";
        return std::make_unique<TLarderDatabaseLockManager>(std::move(Settings),
                                                            std::make_unique<TFakeFileSystem>(Directory));
    }
    std::unique_ptr<TLarderDatabaseLockManager> Opened() {
        auto M = NewManager();
        M->Open();
        return M;
    }
    // Looks the file up anew at each call, so it follows a replaced Directory or a new image. The
    // lookup throws when there is no lock file yet, so call it after Open or WriteImage.
    TFakeFile& File() { return *Directory->Files.at(FakeLockFileName); }

    static std::vector<std::string> Names(const TLarderDatabaseLockManager& M) {
        std::vector<std::string> Result;
        for (const auto& T : M.TableLockManagers()) Result.push_back(T->TableName());
        return Result;
    }
    // A lock file image from an update count, a block length and raw entries.
    void WriteImage(uint32_t Count, uint32_t Length, const std::string& Entries) {
        // A new file object replaces the old one, so its counters and held ranges start empty. A
        // store opened before this keeps working on the old object.
        auto F = std::make_shared<TFakeFile>();
        F->SetWord(0, Count);
        F->SetWord(4, Length);
        // The two words have grown the file to 8 bytes by now, so the entries start at offset 8,
        // right behind the block length.
        size_t Header = F->Bytes.size();
        F->Bytes.resize(Header + Entries.size());
        std::copy(Entries.begin(), Entries.end(), F->Bytes.begin() + static_cast<std::ptrdiff_t>(Header));
        Directory->Files[FakeLockFileName] = F;
    }
};

TEST_F(LockFileTest, FreshFileListsTheDirectoryTablesInOrderWithUpdateCountOne) {
    // The names are deliberately not in alphabetical order: table numbers follow the order of the
    // listing, counted from 1.
    Directory->Tables = {"Shades", "Codes", "ShadesLoc"};
    auto M = Opened();
    EXPECT_FALSE(M->ReadOnly());
    EXPECT_EQ(Directory->Creates, 1);
    EXPECT_EQ(Names(*M), (std::vector<std::string>{"Shades", "Codes", "ShadesLoc"}));
    for (size_t I = 0; I < M->TableLockManagers().size(); ++I)
        EXPECT_EQ(M->TableLockManagers()[I]->TableID(), static_cast<int32_t>(I + 1));
    // The block length counts its own four bytes and one length byte per name: 4 + 7 + 6 + 10 = 27
    // = 0x1B. The explicit size of 4 keeps the zero bytes, at which a plain literal would end.
    // "\x05" stands apart from "Codes" because C is a hex digit and would be read as part of the
    // escape.
    const std::string Expected = std::string("\x01\0\0\0", 4) + std::string("\x1B\0\0\0", 4) + "\x06Shades" +
                                 "\x05"
                                 "Codes" +
                                 "\x09ShadesLoc";
    EXPECT_EQ(std::string(File().Bytes.begin(), File().Bytes.end()), Expected);
    EXPECT_EQ(M->UpdateCount(), 1u);
    EXPECT_EQ(File().Flushes, 1);
    // Nothing stays locked between operations.
    EXPECT_TRUE(File().Ranges.Held.empty());
}

TEST_F(LockFileTest, LaterOpenReadsTheListWithoutRewritingIt) {
    Directory->Tables = {"Shades", "Codes"};
    auto First = Opened();
    Directory->Tables = {"Codes", "Shades", "Extra"}; // the listing no longer matters
    auto Second = Opened();
    EXPECT_EQ(Directory->Creates, 1);
    EXPECT_EQ(Names(*Second), (std::vector<std::string>{"Shades", "Codes"}));
    // The one write is the first manager's, which put down count, block length and entries
    // together. The second open adds none.
    EXPECT_EQ(File().Writes, 1);
    EXPECT_EQ(Second->UpdateCount(), 1u);
}

TEST_F(LockFileTest, OpenFillsAnEmptyFileLeftByACreatorThatDied) {
    // The file exists but has no bytes, so creating it reports that it is already there. Open must
    // judge by the content, not by who created the file, or the list would stay missing.
    Directory->Files[FakeLockFileName] = std::make_shared<TFakeFile>();
    Directory->Tables = {"Codes"};
    auto M = Opened();
    EXPECT_EQ(Names(*M), (std::vector<std::string>{"Codes"}));
    EXPECT_EQ(File().Word(0), 1u);
    // Filled under the lock-file write lock, and released again.
    EXPECT_GE(File().Ranges.LockCalls, 2);
    EXPECT_TRUE(File().Ranges.Held.empty());
}

TEST_F(LockFileTest, AddTableAppendsNewNamesAndFindsKnownOnesIgnoringCase) {
    Directory->Tables = {"Shades"};
    auto M = Opened();
    // Shades has number 1 from the listing, so the next new name gets 2, and the rewrite moves the
    // update count from 1 to 2.
    TLarderTableLockManager* Codes = M->AddTable("Codes");
    EXPECT_EQ(Codes->TableID(), 2);
    EXPECT_EQ(File().Word(0), 2u);
    const int WritesBefore = File().Writes;
    // Compares pointers, not just numbers: a known name in another case must lead to the very same
    // table manager, or one session would track the locks of a table in two places.
    EXPECT_EQ(M->AddTable("SHADES"), M->TableLockManagers()[0].get());
    EXPECT_EQ(M->AddTable("codes"), Codes);
    EXPECT_EQ(File().Writes, WritesBefore);
    EXPECT_EQ(File().Word(0), 2u);
    // FindTable gives a position counted from 0, while TableID counts from 1, so table number 1 is
    // found at 0. A missing name gives -1.
    EXPECT_EQ(M->FindTable("ShAdEs"), 0);
    EXPECT_EQ(M->FindTable("Missing"), -1);
    EXPECT_TRUE(File().Ranges.Held.empty());
}

TEST_F(LockFileTest, TwoManagersAgreeOnNumbers) {
    auto A = Opened();
    auto B = Opened();
    EXPECT_EQ(A->AddTable("Shades")->TableID(), 1);
    EXPECT_EQ(B->AddTable("Codes")->TableID(), 2); // B re-reads A's rewrite first
    EXPECT_EQ(B->AddTable("shades")->TableID(), 1);
    // A has not seen Codes yet. Numbering from its old list of one table would also give 2, so
    // this check alone does not show that A read the list again. The update count does: a second
    // entry for Codes would have made it 4.
    EXPECT_EQ(A->AddTable("Codes")->TableID(), 2);
    EXPECT_EQ(File().Word(0), 3u); // empty list, Shades, Codes
    EXPECT_EQ(Names(*A), Names(*B));
}

TEST_F(LockFileTest, TheListIsReadOnlyWhenItsUpdateCountChanged) {
    Directory->Tables = {"Shades"};
    auto A = Opened();
    auto B = Opened();
    // Opening has read the file too, so the counter is cleared to leave just the reads of the next
    // call.
    File().Reads = 0;
    B->ReadTableList();
    EXPECT_EQ(File().Reads, 1); // the update count alone
    A->AddTable("Codes");
    File().Reads = 0;
    B->ReadTableList();
    EXPECT_EQ(File().Reads, 3); // count, block length, entries
    EXPECT_EQ(Names(*B), (std::vector<std::string>{"Shades", "Codes"}));
    EXPECT_EQ(B->UpdateCount(), 2u);
}

TEST_F(LockFileTest, UpdateCountWrapsToOneAndNeverBecomesZero) {
    struct Case {
        uint32_t Count;
        uint32_t Next;
    };
    // The count runs from 1 to 2147483647 and then starts over at 1. A count of 0 or 0xFFFFFFFF
    // found in a file also leads back to 1.
    for (const Case& K :
         {Case{0, 1}, Case{1, 2}, Case{2147483646, 2147483647}, Case{2147483647, 1}, Case{0xFFFFFFFF, 1}})
        EXPECT_EQ(TLarderDatabaseLockManager::NextUpdateCount(K.Count), K.Next) << K.Count;

    // An empty list has block length 4, the size of the length word itself. The count stands at
    // its highest value, so the rewrite for Shades must store 1 and not 2147483648.
    WriteImage(2147483647, 4, "");
    auto M = Opened();
    M->AddTable("Shades");
    EXPECT_EQ(File().Word(0), 1u);
    EXPECT_EQ(M->UpdateCount(), 1u);
}

TEST_F(LockFileTest, TheLastTableNumberIs4096AndTheNextNameFailsWith9480) {
    // The listing fills numbers 1 to 4095, which leaves exactly one free number for AddTable.
    for (int I = 1; I <= 4095; ++I) Directory->Tables.push_back("T" + std::to_string(I));
    auto M = Opened();
    EXPECT_EQ(M->AddTable("Last")->TableID(), 4096);
    // Comparing the whole file, not just its count, shows that the refused name left neither an
    // entry nor a changed length behind.
    const std::vector<uint8_t> Before = File().Bytes;
    const ELarderEngineError E = CatchEngineError([&] { M->AddTable("OneTooMany"); });
    EXPECT_EQ(E.ErrorCode, errDatabaseFull);
    EXPECT_EQ(E.ErrorDatabaseName, "/db");
    EXPECT_EQ(File().Bytes, Before);
    EXPECT_EQ(M->TableLockManagers().size(), 4096u);
    EXPECT_TRUE(File().Ranges.Held.empty());
    // Known names still resolve.
    EXPECT_EQ(M->AddTable("t17")->TableID(), 17);
}

TEST_F(LockFileTest, AFailedRewriteGivesNoNumberAway) {
    auto M = Opened();
    // The fake raises the error before it changes a byte, so the file keeps its empty list with
    // update count 1.
    File().FailWrites = true;
    EXPECT_EQ(CatchEngineError([&] { M->AddTable("Shades"); }).ErrorCode, errWriteError);
    // The name may enter the manager's list only once the file holds it. Kept after a failed
    // write, it would be found by the next AddTable and used with a number that other managers
    // could give to another table.
    EXPECT_EQ(M->FindTable("Shades"), -1);
    EXPECT_TRUE(File().Ranges.Held.empty());
    File().FailWrites = false;
    EXPECT_EQ(M->AddTable("Shades")->TableID(), 1);
    // One successful rewrite after creation makes 2; the failed one has not used up a count.
    EXPECT_EQ(File().Word(0), 2u);
}

// A damaged lock file is an engine error naming the database, never a crash
// or an allocation of whatever length the file claims.
TEST_F(LockFileTest, DamagedListsAreHeaderCorruptErrors) {
    // The loop runs from 0 to 4096 and so builds 4097 entries of two bytes each, one more than the
    // limit.
    std::string TooMany;
    for (int I = 0; I <= 4096; ++I) TooMany += std::string("\x01") + "x";
    struct Case {
        const char* Name;
        uint32_t Length;
        std::string Entries;
    };
    // Each image breaks one rule. A length of 14 claims more than the 8 bytes from the length word
    // to the end of the file. A length of 4 + 6 covers six of seven entry bytes, and the second
    // name claims 9 characters. A length of 4 + 3 ends after "ab", though the third character is
    // still in the file. The last image has a matching block length, so length checks alone let it
    // pass.
    const std::vector<Case> Cases = {
        {"block length below its own size", 3, ""},
        {"block length past the end", 4 + 10,
         "\x03"
         "abc"},
        {"block length of nearly 4 GiB", 0xFFFFFFF0,
         "\x03"
         "abc"},
        {"name past the end of the block", 4 + 6,
         "\x03"
         "abc"
         "\x09"
         "ab"},
        {"name length past the block but inside the file", 4 + 3,
         "\x03"
         "abc"},
        {"more than 4096 entries", static_cast<uint32_t>(4 + TooMany.size()), TooMany},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Name);
        WriteImage(5, K.Length, K.Entries);
        auto M = NewManager();
        const ELarderEngineError OpenError = CatchEngineError([&] { M->Open(); });
        EXPECT_EQ(OpenError.ErrorCode, errHeaderCorrupt);
        EXPECT_EQ(OpenError.ErrorDatabaseName, "/db");
        // The error is raised while the lock file is locked for reading or filling, so the lock
        // must be given back on the way out too.
        EXPECT_TRUE(File().Ranges.Held.empty());
        // AddTable meets the same file the same way.
        EXPECT_EQ(CatchEngineError([&] { M->AddTable("Shades"); }).ErrorCode, errHeaderCorrupt);
        EXPECT_TRUE(File().Ranges.Held.empty());
        EXPECT_TRUE(M->TableLockManagers().empty());
    }
}

TEST_F(LockFileTest, WithoutALockFileTheDatabaseIsReadOnlyAndLocksDoNothing) {
    struct Case {
        const char* Name;
        bool RefuseCreate;
        bool RefuseOpen;
        bool Marked;
    };
    for (const Case& K :
         {Case{"directory refuses new files", true, false, false}, Case{"file cannot be opened", false, true, false},
          Case{"file carries the read-only attribute", false, false, true}}) {
        SCOPED_TRACE(K.Name);
        // A new directory per case keeps the file and counters of the previous case out;
        // NewManager and File both go through this pointer.
        Directory = std::make_shared<TFakeDirectory>();
        Directory->Tables = {"Shades"};
        Directory->RefuseCreate = K.RefuseCreate;
        Directory->RefuseOpen = K.RefuseOpen;
        // The first case must start without a lock file, so that creating one is tried and
        // refused. The other two need an existing file, here with count 7 and one entry of 7
        // bytes.
        if (K.Marked || K.RefuseOpen) {
            WriteImage(7, 4 + 7, "\x06Shades");
            File().MarkedReadOnly = K.Marked;
        }
        auto M = Opened();
        EXPECT_TRUE(M->ReadOnly());
        // Codes is not in the stored list and cannot be written to it, yet the caller still gets a
        // usable table manager.
        TLarderTableLockManager* T = M->AddTable("Codes");
        ASSERT_NE(T, nullptr);
        EXPECT_TRUE(T->ReadLock());
        T->ReadUnlock();
        EXPECT_TRUE(T->WriteLock(true));
        T->WriteUnlock(true);
        M->TransLockDatabase();
        M->TransWriteLockDatabase();
        M->TransWriteUnlockDatabase();
        M->TransUnlockDatabase();
        if (Directory->Files.contains(FakeLockFileName)) {
            // Counts refused calls as well, and covers the opening: without a writable lock file
            // not even an attempt to lock is made.
            EXPECT_EQ(File().Ranges.Calls(), 0);
            EXPECT_EQ(File().Writes, 0);
            EXPECT_EQ(File().Word(0), 7u);
        }
    }
}

// --- Timed waits ---

class TimedWaitTest : public LockFileTest {
protected:
    // Slots to hand out, front first. Once they are used up, slot 1000 is drawn, so tests that do
    // not care need no script.
    std::deque<uint16_t> Slots;
    std::unique_ptr<TLarderDatabaseLockManager> ScriptedManager() {
        TLarderDatabaseLockSettings S;
        // The function reads Slots when it is called, so a test can set the slots after the
        // manager has been opened.
        S.RandomSlot = [this] {
            const uint16_t Slot = Slots.empty() ? 1000 : Slots.front();
            if (!Slots.empty())
                Slots.pop_front();
            return Slot;
        };
        auto M = NewManager(std::move(S));
        M->Open();
        return M;
    }
};

TEST_F(TimedWaitTest, ATimeOutOfZeroStillMakesOneAttempt) {
    auto M = Opened();
    // Put in directly, as if another session held bytes 1000 to 1009, without counting as a lock
    // call.
    File().Ranges.Held.push_back({1000, 10});
    File().Ranges.LockCalls = 0;
    // The arguments are time-out, length and offset. Bytes 1002 to 1006 lie inside the held range;
    // 1010 to 1014 below just touch its end and are free.
    EXPECT_FALSE(M->LockRange(0, 5, 1002));
    EXPECT_EQ(File().Ranges.LockCalls, 1);
    EXPECT_TRUE(M->LockRange(0, 5, 1010));
    EXPECT_TRUE(M->UnlockRange(5, 1010));
    // The range is gone after the first unlock, and a second one is reported as false rather than
    // raised.
    EXPECT_FALSE(M->UnlockRange(5, 1010));
}

TEST_F(TimedWaitTest, RefusedAttemptsAreRepeatedWithoutPauseUntilTheLockIsTaken) {
    auto M = Opened();
    File().Ranges.LockCalls = 0;
    File().Ranges.RefuseNext = 5;
    EXPECT_TRUE(M->LockRange(90, 3, 500));
    // Five refusals and the attempt that succeeds make six calls.
    EXPECT_EQ(File().Ranges.LockCalls, 6);
    EXPECT_TRUE(File().Ranges.IsHeld(500, 3));
}

TEST_F(TimedWaitTest, EveryAttemptOnARandomSlotDrawsAFreshSlot) {
    auto M = ScriptedManager();
    const int64_t Base = 10000;
    // Slot N is the byte at Base + N - 1, so slot 5 is 10004 and slot 7 is 10006.
    File().Ranges.Held.push_back({Base + 4, 1}); // slot 5 is taken by someone else
    std::vector<std::string> Log;
    File().Ranges.Log = &Log;
    // Set after opening, as the manager may draw slots of its own while it opens. The repeated 5
    // shows that a draw may hit the same taken slot again, and the loop just goes on.
    Slots = {5, 5, 7};
    uint16_t Slot = 0;
    EXPECT_TRUE(M->LockRandomSlot(Slot, 90, Base));
    EXPECT_EQ(Slot, 7);
    EXPECT_EQ(Log, (std::vector<std::string>{"L! 10004 1", "L! 10004 1", "L 10006 1"}));
    EXPECT_TRUE(M->UnlockSlot(Slot, Base));
    EXPECT_FALSE(File().Ranges.IsHeld(Base + 6, 1));
}

// Slot 0 would fall one byte before the range. The highest slot, 65534, is byte 65533 of it and so
// inside the 65535 bytes a writer locks.
TEST(RandomLockSlot, SlotsStayWithinOneTo65534) {
    for (int I = 0; I < 20000; ++I) {
        const uint16_t Slot = Engine().RandomLockSlot();
        ASSERT_GE(Slot, 1);
        ASSERT_LE(Slot, 65534);
    }
}

TEST_F(TimedWaitTest, LockFileLocksUseTheirFixedRanges) {
    auto M = ScriptedManager();
    std::vector<std::string> Log;
    File().Ranges.Log = &Log;
    // The lowest and highest slots mark both ends: the first reader takes the byte at offset 0 of
    // the range, the second the byte at offset 65533, which ends in FFFD.
    Slots = {1, 65534};
    M->ReadLockLockFile();
    M->ReadUnlockLockFile();
    M->ReadLockLockFile();
    // A reader's byte keeps the writer out: with both it would overlap.
    EXPECT_TRUE(File().Ranges.Overlaps(0x7FFFFFFFFFFF0000ULL, 65535));
    M->ReadUnlockLockFile();
    M->WriteLockLockFile();
    M->WriteUnlockLockFile();
    const std::vector<std::string> Expected = {
        "L " + std::to_string(0x7FFFFFFFFFFF0000ULL) + " 1",
        "U " + std::to_string(0x7FFFFFFFFFFF0000ULL) + " 1",
        "L " + std::to_string(0x7FFFFFFFFFFFFFFDULL) + " 1",
        "U " + std::to_string(0x7FFFFFFFFFFFFFFDULL) + " 1",
        "L " + std::to_string(0x7FFFFFFFFFFF0000ULL) + " 65535",
        "U " + std::to_string(0x7FFFFFFFFFFF0000ULL) + " 65535",
    };
    EXPECT_EQ(Log, Expected);
    // Nothing is held any more. Unlike UnlockRange, these two raise an error, with a code of its
    // own for the read and the write side.
    EXPECT_EQ(CatchEngineError([&] { M->ReadUnlockLockFile(); }).ErrorCode, errLockFileReadUnlock);
    EXPECT_EQ(CatchEngineError([&] { M->WriteUnlockLockFile(); }).ErrorCode, errLockFileWriteUnlock);
}

} // namespace
} // namespace larder::test
