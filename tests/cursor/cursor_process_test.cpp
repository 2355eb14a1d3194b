// A reader cursor and a writer in another process: the reader sees the
// change at its next operation (strict change detection), or at its next
// read from the file (lazy read lock), and gives its read lock back after
// every operation so the writer is never kept out.
#include <gtest/gtest.h>

#include "engine/managers/table_manager.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/cursor_driver.h"
#include "tests/helpers/temp_dir.h"

namespace larder::test {
namespace {

class CursorProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FLocal.Execute("open " + FDir.Path() + " create"), "ok");
        ASSERT_EQ(FLocal.Execute("append apple 1"), "ok");
        ASSERT_TRUE(FWriter.Started());
        ASSERT_EQ(FWriter.Ask("open " + FDir.Path()), "ok");
    }
    void TearDown() override { EXPECT_EQ(FWriter.Ask("quit"), "ok"); }

    std::vector<std::string> Names() {
        TLarderCursor& C = FLocal.Cursor();
        std::vector<std::string> Result;
        std::vector<uint8_t> Buffer(C.GetRecordSize());
        C.SetToBegin();
        while (C.GetNextRecord(Buffer.data()) == CursorResultOK) {
            char Name[64] = {};
            C.GetField(C.GetFieldDefinitionByName("Name")->FieldNum, Buffer.data(), Name);
            Result.emplace_back(Name);
        }
        return Result;
    }

    TTempDir FDir;
    TCursorDriver FLocal;
    TChildProcess FWriter{{"cursor_driver"}};
};

TEST_F(CursorProcessTest, StrictReaderSeesAnotherProcessesAppendAtItsNextOperation) {
    ASSERT_EQ(FLocal.Execute("strict"), "ok");
    TLarderCursor& C = FLocal.Cursor();
    EXPECT_EQ(Names(), std::vector<std::string>{"apple"});
    ASSERT_EQ(C.GetRecordCount(), 1);
    ASSERT_EQ(FWriter.Ask("append banana 2"), "ok");
    EXPECT_EQ(C.GetRecordCount(), 2);
    EXPECT_EQ(Names(), (std::vector<std::string>{"apple", "banana"}));
    // The reader let go of its read lock: the writer gets in again, and its
    // delete is seen too.
    ASSERT_EQ(FWriter.Ask("first"), "ok apple 1");
    ASSERT_EQ(FWriter.Ask("delete"), "ok");
    EXPECT_EQ(Names(), std::vector<std::string>{"banana"});
    EXPECT_EQ(C.GetRecordCount(), 1);
}

TEST_F(CursorProcessTest, LazyReaderSeesTheChangeAtItsFirstReadFromTheFile) {
    TLarderCursor& C = FLocal.Cursor();
    EXPECT_EQ(Names(), std::vector<std::string>{"apple"});
    ASSERT_EQ(FWriter.Ask("append banana 2"), "ok");
    ASSERT_EQ(FWriter.Ask("append cherry 3"), "ok");
    // Nothing cached any more: the next page read takes the table read lock,
    // which finds the new stamp, drops the caches and restarts the walk.
    C.TableManager().FreeBuffers();
    EXPECT_EQ(Names(), (std::vector<std::string>{"apple", "banana", "cherry"}));
    EXPECT_EQ(C.GetRecordCount(), 3);
    EXPECT_EQ(C.LastDataUpdateStamp(), C.TableManager().GetLastDataUpdateStamp());
    // The lazily taken read lock was given back when the read ended.
    ASSERT_EQ(FWriter.Ask("first"), "ok apple 1");
    ASSERT_EQ(FWriter.Ask("post 7"), "ok");
    C.Refresh();
    EXPECT_EQ(Names(), (std::vector<std::string>{"apple", "banana", "cherry"}));
    int32_t Qty = 0;
    C.SetToBegin();
    ASSERT_EQ(C.GetNextRecord(nullptr), CursorResultOK);
    C.GetField(C.GetFieldDefinitionByName("Qty")->FieldNum, C.CurrentRecordBytes(), &Qty);
    EXPECT_EQ(Qty, 7);
}

TEST_F(CursorProcessTest, ARecordLockedThroughTheCursorKeepsNoWriterOut) {
    ASSERT_EQ(FLocal.Execute("first"), "ok apple 1");
    ASSERT_EQ(FLocal.Execute("lock"), "ok");
    // A writer that tries its write lock once: it finds no reader left.
    TChildProcess Writer{{"cursor_driver"}};
    ASSERT_TRUE(Writer.Started());
    ASSERT_EQ(Writer.Ask("timeouts 0 0"), "ok");
    ASSERT_EQ(Writer.Ask("open " + FDir.Path()), "ok");
    EXPECT_EQ(Writer.Ask("append banana 2"), "ok");
    EXPECT_EQ(Writer.Ask("quit"), "ok");
    EXPECT_EQ(FLocal.Execute("unlock"), "ok");
}

} // namespace
} // namespace larder::test
