// Share modes and byte-range locks between real processes, and the
// in-process rules that stand in for the kernel within one process.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/files/engine_file.h"
#include "engine/managers/engine_manager.h"
#include "tests/helpers/run_helper.h"
#include "tests/helpers/temp_dir.h"

namespace larder {
namespace {

// Holds a file in this process while a helper process tries to open, create or lock it, and
// compares the helper's result with Done or Refused. Open sets the share mode and then opens;
// Child runs one named scenario and returns its result while the parent's opens and locks are
// still in place. The last tests also check two engine files within this process, where a lock
// request is answered with true or false.
constexpr int Done = 0;
constexpr int Refused = 13;

class ShareModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Dir.Path().empty());
        Path = Dir / "table.dat";
        std::ofstream(Path) << "content";
    }
    void Open(TLarderEngineFile& File, bool Exclusive) {
        File.SetFileName(Path);
        File.SetExclusive(Exclusive);
        File.OpenFile();
    }
    // The scenario name becomes the helper's first argument. Args is taken by value, so the
    // insertion leaves the caller's list alone.
    int Child(const std::string& Scenario, std::vector<std::string> Args) {
        Args.insert(Args.begin(), Scenario);
        return test::RunHelper(Args);
    }

    test::TTempDir Dir;
    std::string Path;
};

TEST_F(ShareModeTest, OtherProcessSeesSharedAndExclusiveOpens) {
    struct TCase {
        bool ParentExclusive;
        const char* ChildMode;
        int Expected;
    };
    const TCase Cases[] = {
        {false, "shared", Done},
        {false, "exclusive", Refused},
        {true, "shared", Refused},
        {true, "exclusive", Refused},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::string(C.ParentExclusive ? "exclusive" : "shared") + " vs " + C.ChildMode);
        TLarderEngineFile File;
        Open(File, C.ParentExclusive);
        EXPECT_EQ(Child("open_file", {Path, C.ChildMode}), C.Expected);
        // Creation needs the file to itself, so it is refused even where a shared open passes.
        EXPECT_EQ(Child("create_file", {Path}), Refused);
        File.CloseFile();
        // An exclusive open succeeds only if the parent's close gave up its share mode.
        EXPECT_EQ(Child("open_file", {Path, "exclusive"}), Done);
    }
}

TEST_F(ShareModeTest, CreatedFileIsExclusiveAndKeepsContentOfOtherOpens) {
    TLarderEngineFile Holder;
    Open(Holder, false);
    // Creating over a file another process holds must fail before emptying it.
    EXPECT_EQ(Child("create_file", {Path}), Refused);
    // "content" has seven bytes; a creation that emptied the file before checking would leave 0.
    EXPECT_EQ(Holder.GetSize(), 7u);
    Holder.CloseFile();

    TLarderEngineFile Created;
    Created.SetFileName(Path);
    // No exclusive mode was requested, yet the helper's shared open below is refused: creation
    // takes exclusive use by itself.
    Created.CreateFile();
    EXPECT_EQ(Created.GetSize(), 0u);
    EXPECT_EQ(Child("open_file", {Path, "shared"}), Refused);
}

TEST_F(ShareModeTest, ByteRangeLocksConflictBetweenProcesses) {
    TLarderEngineFile File;
    Open(File, false);
    const std::string Top = "0x7FFFFFFFFFFFFFFE";
    ASSERT_TRUE(File.LockRegion(0x7FFFFFFFFFFFFFFEULL, 1, true));
    EXPECT_EQ(Child("lock_range", {Path, Top, "1"}), Refused);
    // 0xFE bytes from offset ...FF00 end at ...FFFD, one short of the held byte at ...FFFE. The
    // longer range of 0xFF0 bytes runs across it.
    EXPECT_EQ(Child("lock_range", {Path, "0x7FFFFFFFFFFFFF00", "0xFE"}), Done) << "the range just below";
    EXPECT_EQ(Child("lock_range", {Path, "0x7FFFFFFFFFFFFF00", "0xFF0"}), Refused)
        << "a range that reaches into the held byte";
    ASSERT_TRUE(File.LockRegion(0x7FFFFFFFFFFFFFFEULL, 1, false));
    EXPECT_EQ(Child("lock_range", {Path, Top, "1"}), Done);
}

TEST_F(ShareModeTest, LocksOfOneProcessExcludeEachOtherAcrossEngineFiles) {
    TLarderEngineFile First;
    TLarderEngineFile Second;
    Open(First, false);
    Open(Second, false);
    ASSERT_EQ(First.BaseFile(), Second.BaseFile());
    // Holds bytes 1000 to 1099.
    ASSERT_TRUE(First.LockRegion(1000, 100, true));
    // The kernel would grant these on the same description; the process refuses.
    EXPECT_FALSE(Second.LockRegion(1000, 100, true));
    // Byte 1099 is the last one held, and 101 bytes from 900 end at 1000, the first one held. A
    // single common byte is enough to refuse.
    EXPECT_FALSE(Second.LockRegion(1099, 1, true));
    EXPECT_FALSE(Second.LockRegion(900, 101, true));
    // The direct neighbours are free: 1100 follows the held range, and 101 bytes from 899 end at
    // 999.
    EXPECT_TRUE(Second.LockRegion(1100, 1, true));
    EXPECT_TRUE(Second.LockRegion(899, 101, true));
    // Unlocks name a held lock exactly.
    EXPECT_FALSE(First.LockRegion(1001, 99, false));
    // Giving back only the first half is refused too; a held range is never split.
    EXPECT_FALSE(First.LockRegion(1000, 50, false));
    EXPECT_TRUE(First.LockRegion(1000, 100, false));
    EXPECT_FALSE(First.LockRegion(1000, 100, false));
    EXPECT_TRUE(Second.LockRegion(1000, 100, true));
    // The share-mode byte is never available to the engine's locks.
    EXPECT_FALSE(First.LockRegion(0x7FFFFFFFFFFFFFFFULL, 1, true));
    // A range of zero bytes cannot be locked.
    EXPECT_FALSE(First.LockRegion(0, 0, true));
}

TEST_F(ShareModeTest, LocksFailOnClosedFileAndVanishWithTheLastHandle) {
    TLarderEngineFile File;
    File.SetFileName(Path);
    // Without an open file the request returns false and raises nothing.
    EXPECT_FALSE(File.LockRegion(10, 1, true));
    File.OpenFile();
    ASSERT_TRUE(File.LockRegion(10, 1, true));
    EXPECT_EQ(Child("lock_range", {Path, "10", "1"}), Refused);
    // The lock was not released by hand, so closing the file's only handle has to drop it.
    File.CloseFile();
    EXPECT_EQ(Child("lock_range", {Path, "10", "1"}), Done);
}

} // namespace
} // namespace larder
