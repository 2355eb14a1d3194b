// Engine files: short transfers become errReadError and errWriteError, length-prefixed
// strings, truncation, sizes, and memory files with their chunks and locks.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "engine/files/engine_file.h"
#include "engine/files/memory_file.h"
#include "engine/managers/engine_manager.h"
#include "tests/helpers/error_of.h"
#include "tests/helpers/temp_dir.h"

namespace larder {
namespace {

// A file that names itself after its table in messages.
class TNamedFile : public TLarderEngineFile {
public:
    // The fixed name lets a test tell that error messages use this override rather than the path.
    std::string GetProperFileName() const override { return "Shades"; }
};

// The parameter picks the storage: true for a memory file, false for one on disk. Both have to
// behave the same, so the tests do not ask which one they have.
class EngineFileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_FALSE(Dir.Path().empty());
        // The kind of storage and the name are both set before CreateFile, which needs them to
        // know what to create and where.
        File.SetInMemory(GetParam());
        File.SetFileName(GetParam() ? "Memory/EngineFileTest.dat" : Dir / "t.dat");
        File.CreateFile();
    }
    void TearDown() override {
        File.CloseFile();
        // Closing a memory file does not remove it from the engine's registry. Without this, the
        // next test would meet the same name with old contents.
        if (GetParam())
            Engine().FileRegistry().DeleteFile(File.FileName(), true);
    }

    test::TTempDir Dir;
    TNamedFile File;
};

TEST_P(EngineFileTest, ShortReadRaises9217UnlessIgnored) {
    File.Write("abcd", 4);
    File.Seek(1);
    char Buffer[8] = {};
    // Only three bytes follow position 1, so asking for eight is a short read.
    EXPECT_EQ(test::ErrorOf([&] { File.Read(Buffer, 8); }), errReadError);
    EXPECT_EQ(Engine().LastError().FLastErrorTableName, "Shades");
    // Seeks again rather than count on where the failed read left the position.
    File.Seek(1);
    EXPECT_EQ(File.Read(Buffer, 8, true), 3u);
    EXPECT_EQ(std::string(Buffer, 3), "bcd");
    File.Seek(100);
    EXPECT_EQ(File.Read(Buffer, 1, true), 0u);
}

TEST_P(EngineFileTest, ClosedFileRaisesOnEveryTransfer) {
    File.CloseFile();
    char Byte = 0;
    // The last argument forgives a short read, but not a file that is closed.
    EXPECT_EQ(test::ErrorOf([&] { File.Read(&Byte, 1, true); }), errReadError);
    EXPECT_EQ(test::ErrorOf([&] { File.Write(&Byte, 1); }), errWriteError);
    // Opened again so that TearDown finds the file as it does after the other tests.
    File.OpenFile();
}

TEST_P(EngineFileTest, StringsCarryOneLengthByte) {
    struct TCase {
        std::string Value;
        std::string Stored;
    };
    const TCase Cases[] = {
        {"", ""},
        {"Shades", "Shades"},
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(300, 'b'), std::string(255, 'b')},
    };
    for (const TCase& C : Cases) {
        File.Seek(0);
        // Cuts the file at position 0, so the size checked below comes from this string alone and
        // not from a longer one before it.
        File.Write(nullptr, 0);
        File.WriteString(C.Value);
        EXPECT_EQ(File.GetSize(), C.Stored.size() + 1);
        File.Seek(0);
        // Starts with text in it, so the empty string case shows that ReadString replaces the old
        // value.
        std::string Back = "junk";
        File.ReadString(Back);
        EXPECT_EQ(Back, C.Stored);
    }
}

TEST_P(EngineFileTest, WriteOfNothingCutsAtThePositionAndSizeKeepsIt) {
    std::string Data(200000, 'x'); // more than three 64 KiB chunks
    File.Write(Data.data(), static_cast<uint32_t>(Data.size()));
    File.Seek(70000);
    // The cut falls inside the second chunk, which covers 65536 to 131071, so that chunk is kept
    // with stale bytes after the new end.
    File.Write(nullptr, 0);
    File.Seek(5);
    EXPECT_EQ(File.GetSize(), 70000u);
    EXPECT_EQ(File.GetPos(), 5u);
    // Growing again past a gap reads zeros where the old bytes were.
    File.Seek(140000);
    File.Write("y", 1);
    // Filled with ones, so any zeros found later must have come from the file.
    std::string Back(140001, '\1');
    File.Seek(0);
    File.Read(Back.data(), static_cast<uint32_t>(Back.size()));
    EXPECT_EQ(Back.substr(0, 70000), std::string(70000, 'x'));
    // Part of this range lies in the chunk that was kept, where x stood before the cut. It has to
    // be cleared, or the old bytes would come back.
    EXPECT_EQ(Back.substr(70000, 70000), std::string(70000, '\0'));
    EXPECT_EQ(Back.back(), 'y');
}

// Bool() runs each test for both kinds of storage, and the lambda puts the kind in the test's
// name.
INSTANTIATE_TEST_SUITE_P(DiskAndMemory, EngineFileTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Memory" : "Disk"; });

TEST(MemoryFileTest, ChunksAreAllocatedInWholeUnits) {
    TLarderMemoryFile File(Engine(), "m");
    const int32_t Handle = File.CreateNew();
    ASSERT_GT(Handle, 0);
    EXPECT_EQ(File.FileBufferSize(), 0u);
    std::string Data(65537, 'z');
    EXPECT_EQ(File.Write(Handle, Data.data(), static_cast<uint32_t>(Data.size())), 65537);
    // 65537 bytes are one more than a chunk holds, so a second whole chunk is added.
    EXPECT_EQ(File.FileBufferSize(), 2u * 65536);
    File.Seek(Handle, 0, soFromBeginning);
    EXPECT_EQ(File.Write(Handle, nullptr, 0), 0);
    EXPECT_EQ(File.GetFileSize(), 0u);
    // Cutting at position 0 frees the chunks too, not just the recorded size.
    EXPECT_EQ(File.FileBufferSize(), 0u);
    // An unknown origin gives 0, while a negative target or a handle that is not open gives -1.
    EXPECT_EQ(File.Seek(Handle, 0, 5), 0);
    EXPECT_EQ(File.Seek(Handle, -1, soFromBeginning), -1);
    EXPECT_EQ(File.Seek(Handle + 1, 0, soFromBeginning), -1);
}

TEST(MemoryFileTest, LocksRefuseOverlapsAndUnlockByStartOffset) {
    TLarderMemoryFile File(Engine(), "locks");
    EXPECT_FALSE(File.Lock(0, 1)) << "a file that is not open";
    const int32_t Handle = File.CreateNew();
    struct TStep {
        bool Lock;
        uint64_t Offset;
        uint64_t Length;
        bool Expected;
    };
    // The steps run in order on one file, and each relies on the locks left by those before it.
    // Unlocking 100 with length 3 removes all of 100..109, so the last step can take 101..108
    // between the locks that remain.
    const TStep Steps[] = {
        {true, 100, 10, true}, // 100..109
        {true, 100, 1, false}, // same start
        {true, 109, 5, false}, // starts on the last byte
        {true, 95, 5, true},   // 95..99 touches without overlap
        {true, 90, 6, false},  // ends on the next entry's first byte
        {true, 110, 1, true},  // 110
        {true, 0x7FFFFFFFFFFFFFFEULL, 1, true},
        {false, 101, 9, false},  // not a start offset
        {false, 100, 3, true},   // the start offset names the lock
        {false, 100, 10, false}, // already gone
        {true, 101, 8, true},
    };
    for (const TStep& S : Steps) {
        SCOPED_TRACE(testing::Message() << (S.Lock ? "lock " : "unlock ") << S.Offset << "+" << S.Length);
        EXPECT_EQ(S.Lock ? File.Lock(S.Offset, S.Length) : File.Unlock(S.Offset, S.Length), S.Expected);
    }
    // The last handle takes its locks with it.
    File.Close(Handle);
    const int32_t Again = File.Open();
    // This range covers 101..108, locked by the last step, so it can only succeed if closing the
    // handle dropped that lock.
    EXPECT_TRUE(File.Lock(100, 10));
    File.Close(Again);
}

} // namespace
} // namespace larder
