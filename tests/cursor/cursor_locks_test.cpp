// The cursor's record locks between sessions: what locking a record, closing
// a cursor in the middle of an edit and a failed refresh leave behind.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/errors/error_codes.h"
#include "engine/index/page.h"
#include "engine/locks/table_lock_manager.h"
#include "engine/types/index_format.h"
#include "tests/fixtures/cursor_fixture.h"
#include "tests/helpers/error_of.h"

namespace larder::test {
namespace {

constexpr const char* TableName = "Items";

// Two sessions on one database directory. Lock waits are single attempts
// (timeouts of 0 seconds, no record-lock retries), so a refused lock shows
// at once instead of after the default waits.
class CursorLocksTest : public testing::Test {
protected:
    CursorLocksTest() {
        EnsureEngine();
        FSaved = {Engine().FReadLockTimeout, Engine().FWriteLockTimeout, Engine().FTransLockTimeout};
        Engine().FReadLockTimeout = 0;
        Engine().FWriteLockTimeout = 0;
        Engine().FTransLockTimeout = 0;
        First = std::make_unique<TCursorDatabase>();
        Second = std::make_unique<TCursorDatabase>(First->Path());
        First->Session().SetLockRetries(0);
        Second->Session().SetLockRetries(0);
        First->Create(TableName, SmallTableDesign());
    }
    ~CursorLocksTest() override {
        Second.reset();
        First.reset();
        Engine().FReadLockTimeout = FSaved[0];
        Engine().FWriteLockTimeout = FSaved[1];
        Engine().FTransLockTimeout = FSaved[2];
    }

    void Append(TLarderCursor& Cursor, const std::string& Name) {
        TRecordImage Record(Cursor);
        Record.Set("Name", Name).SetValue<int32_t>("Qty", 1);
        Cursor.AppendRecord(Record.Data());
    }
    // Stands on the N-th record (after the other session's changes) and
    // returns its record number.
    static int32_t GoTo(TLarderCursor& Cursor, int32_t N) {
        Cursor.Refresh();
        EXPECT_TRUE(Cursor.SetToRecordNumber(N));
        return Cursor.GetPhysicalRecordNumber();
    }

    std::unique_ptr<TCursorDatabase> First;
    std::unique_ptr<TCursorDatabase> Second;

private:
    std::array<uint16_t, 3> FSaved{};
};

TEST_F(CursorLocksTest, LockingARecordGivesTheTableReadLockBack) {
    TLarderCursor& Locker = First->Open(TableName);
    TLarderCursor& Writer = Second->Open(TableName);
    Append(Writer, "apple");
    const int32_t Record = GoTo(Locker, 1);
    Locker.LockRecord(0);
    EXPECT_TRUE(Locker.RecordIsLocked());
    // The read lock that locking the record took ended with the call ...
    const TLarderTableLockManager* Table = Locker.TableManager().Locks().TableLockManager();
    ASSERT_NE(Table, nullptr);
    EXPECT_FALSE(Table->IsLocked(lsReadLocked));
    // ... so a writer of another session gets its write lock at once.
    EXPECT_EQ(ErrorOf([&] { Append(Writer, "banana"); }), 0);
    Locker.UnlockRecord(Record);
    EXPECT_EQ(Writer.GetTotalRecordCount(), 2);
}

TEST_F(CursorLocksTest, StrictLockingOfARecordReadsUnderTheTableReadLock) {
    First->Session().SetStrictChangeDetection(true);
    TLarderCursor& Locker = First->Open(TableName);
    TLarderCursor& Writer = Second->Open(TableName);
    Append(Writer, "apple");
    const int32_t Record = GoTo(Locker, 1);
    // While another session writes, the lock waits for the read lock (here:
    // one attempt) instead of refreshing from files that are being written.
    Writer.WriteLockTable();
    EXPECT_EQ(ErrorOf([&] { Locker.LockRecord(0); }), errReadLockTable);
    Writer.WriteUnlockTable();
    EXPECT_FALSE(Locker.TableManager().CheckForRecordLock(Record));
    EXPECT_EQ(ErrorOf([&] { Locker.LockRecord(0); }), 0);
    EXPECT_TRUE(Locker.RecordIsLocked());
    Locker.UnlockRecord(0);
}

TEST_F(CursorLocksTest, ARefreshThatFailsAfterTheRecordIsLockedGivesTheLockBack) {
    TLarderCursor& Locker = First->Open(TableName);
    TLarderCursor& Writer = Second->Open(TableName);
    for (const char* Name : {"apple", "banana", "cherry"}) Append(Writer, Name);
    const int32_t Record = GoTo(Locker, 2);
    // The other session writes, and leaves the root page of the primary
    // index with the type of an inner page: the refresh that locking the
    // record triggers cannot descend any more.
    Append(Writer, "damson");
    {
        TLarderTableManager& Table = Writer.TableManager();
        TLarderBufferGuard Guard(Table.IndexFile());
        ASSERT_TRUE(Guard.Get(nullptr, 0, uint32_t(Table.GetRootPageNumber(0))));
        Guard.As<TLarderPage>()->SetPageType(ptLeaf);
        Guard->MarkDirty();
        Guard.Release();
        Table.FlushBuffers(true, true, true, true);
    }
    EXPECT_EQ(ErrorOf([&] { Locker.LockRecord(0); }), errIndexPageCorrupt);
    EXPECT_FALSE(Locker.TableManager().CheckForRecordLock(Record));
    // Nobody holds the record: the other session locks it at once (through
    // its table manager; its cursor would refresh from the damaged tree).
    TLarderTableManager& Other = Writer.TableManager();
    EXPECT_EQ(ErrorOf([&] { Other.LockRecord(Record); }), 0);
    Other.UnlockRecord(Record);
}

// A pessimistic edit: the record is locked from here to the post or cancel.
void StartEdit(TLarderCursor& Cursor, int32_t N) {
    Cursor.Refresh();
    ASSERT_TRUE(Cursor.SetToRecordNumber(N));
    std::vector<uint8_t> Buffer(Cursor.GetRecordSize());
    ASSERT_EQ(Cursor.GetCurrentRecord(Buffer.data(), false), CursorResultOK);
    ASSERT_EQ(Cursor.GetCurrentRecord(Buffer.data(), true), CursorResultOK);
    ASSERT_TRUE(Cursor.RecordIsLocked());
}

TEST_F(CursorLocksTest, ClosingACursorInTheMiddleOfAnEditUnlocksTheRecord) {
    TLarderCursor& Editor = First->Open(TableName);
    TLarderCursor& Neighbour = First->Open(TableName);
    TLarderCursor& Other = Second->Open(TableName);
    Append(Other, "apple");
    Append(Other, "banana");
    StartEdit(Editor, 1);
    const int32_t Record = Editor.GetPhysicalRecordNumber();
    Editor.CloseCursor();
    // The table stays open for the neighbour; the record is free for it and
    // for the other session.
    EXPECT_EQ(ErrorOf([&] { Neighbour.LockRecord(Record); }), 0);
    Neighbour.UnlockRecord(Record);
    EXPECT_EQ(ErrorOf([&] { Other.LockRecord(Record); }), 0);
    Other.UnlockRecord(Record);
}

TEST_F(CursorLocksTest, AReopenedCursorEditsAfterItWasClosedInTheMiddleOfAnEdit) {
    TLarderCursor& Editor = First->Open(TableName);
    Append(Editor, "apple");
    Append(Editor, "banana");
    StartEdit(Editor, 1);
    Editor.CloseCursor();
    Editor.OpenCursor();
    // The edit of the closed cursor is gone with it: nothing is left to end.
    StartEdit(Editor, 2);
    Editor.CancelRecord();
    EXPECT_FALSE(Editor.RecordIsLocked());
}

} // namespace
} // namespace larder::test
