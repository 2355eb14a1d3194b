// Injected faults of the platform layer: which operation faults, how, and
// that a crash loses every later write while reporting success.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/os/io_fault.h"
#include "engine/os/os_error.h"
#include "engine/os/os_file.h"
#include "tests/helpers/temp_dir.h"

namespace larder::os {
namespace {

// The fault is set through free functions, not on a file object, so it would outlast a test that
// stops early at a failed ASSERT. This destructor clears it in that case too.
struct TFaultOff {
    ~TFaultOff() { ClearIOFault(); }
};

class IOFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        FName = FDir.Path() + "/file.bin";
        ASSERT_TRUE(FFile.Create(FName));
        ASSERT_EQ(FFile.WriteAt("abcdefgh", 8, 0), 8);
    }
    // Reads through the same file object, so an active fault would apply here as well; clear it
    // first. A failed read gives an empty string.
    std::string Contents() {
        std::string Text(64, '\0');
        const int64_t N = FFile.ReadAt(Text.data(), Text.size(), 0);
        Text.resize(N < 0 ? 0 : size_t(N));
        return Text;
    }

    test::TTempDir FDir;
    std::string FName;
    TOSFile FFile;
    // Declared last and so destroyed first: the fault is off before the file closes and the
    // directory is removed.
    TFaultOff FOff;
};

TEST_F(IOFaultTest, FaultsTheCountedOperationOnceOrFromThereOn) {
    struct TCase {
        const char* Name;
        uint32_t Operations;
        // Counts from 1, and only operations selected by the mask. With reads and writes from the
        // third on, round one uses up counts 1 and 2, so the first 'x' is the write of round two,
        // at position 4 of the string.
        uint64_t FailAt;
        bool Persistent;
        int ErrorNumber;
        const char* Expected; // per try of write, read, lock, size: '.' works, 'x' fails
    };
    const TCase Cases[] = {
        {"second write once", ioWrite, 2, false, ENOSPC, "....x..........."},
        {"writes from the second on", ioWrite, 2, true, EIO, "....x...x...x..."},
        {"first read", ioRead, 1, false, EIO, ".x.............."},
        {"every lock", ioLock, 1, true, EACCES, "..x...x...x...x."},
        {"third size change", ioSize, 3, false, ENOSPC, "...........x...."},
        {"reads and writes from the third", ioRead | ioWrite, 3, true, EIO, "....xx..xx..xx.."},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        SetIOFault({.Operations = Case.Operations,
                    .FailAt = Case.FailAt,
                    .Persistent = Case.Persistent,
                    .ErrorNumber = Case.ErrorNumber,
                    .PathPart = FName});
        std::string Seen;
        char Byte = 'z';
        for (int Round = 0; Round < 4; ++Round) {
            // Offset 8 lies just behind the initial text and SetSize(9) keeps that length, so the
            // rounds repeat the same work and differ only by the injected fault.
            Seen += FFile.WriteAt(&Byte, 1, 8) == 1 ? '.' : 'x';
            Seen += FFile.ReadAt(&Byte, 1, 0) == 1 ? '.' : 'x';
            const bool Locked = FFile.LockRange(100, 1);
            Seen += Locked ? '.' : 'x';
            // Released at once so that the next round can take the same range again; a refused
            // lock leaves nothing to release.
            if (Locked)
                FFile.UnlockRange(100, 1);
            Seen += FFile.SetSize(9) ? '.' : 'x';
        }
        ClearIOFault();
        EXPECT_EQ(Seen, Case.Expected);
        if (Seen.find('x') != std::string::npos) {
            // Later successes don't reset the error: in the first case eleven operations succeed
            // after the failed write, and ENOSPC is still reported.
            EXPECT_EQ(LastOSError(), Case.ErrorNumber);
        }
    }
}

TEST_F(IOFaultTest, ShortTransfersMoveHalfTheBytes) {
    SetIOFault({.Operations = ioWrite | ioRead, .Mode = TIOFaultMode::Short, .Persistent = false, .PathPart = FName});
    // Half of 8 bytes arrive, so the file holds "ABCD" followed by the old "efgh". The caller
    // learns of it only from the returned count. The write uses up the single fault, and the read
    // after it is complete.
    EXPECT_EQ(FFile.WriteAt("ABCDEFGH", 8, 0), 4);
    char Buffer[8] = {};
    EXPECT_EQ(FFile.ReadAt(Buffer, 8, 0), 8) << "only the first counted operation";
    EXPECT_EQ(std::string(Buffer, 8), "ABCDefgh");
    SetIOFault({.Operations = ioRead, .Mode = TIOFaultMode::Short, .PathPart = FName});
    EXPECT_EQ(FFile.ReadAt(Buffer, 8, 0), 4);
}

TEST_F(IOFaultTest, ACrashLosesEveryWriteAfterTheNthYetReportsSuccess) {
    // The second write is the last one to land. From then on writes and size changes report
    // success but leave the file alone: the "3" never replaces the c, and the file keeps its 8
    // bytes despite SetSize(2).
    SetIOFault({.FailAt = 2, .Mode = TIOFaultMode::Crash, .PathPart = FName});
    EXPECT_EQ(FFile.WriteAt("1", 1, 0), 1);
    EXPECT_FALSE(IOFaultCrashed());
    EXPECT_EQ(FFile.WriteAt("2", 1, 1), 1);
    EXPECT_TRUE(IOFaultCrashed());
    EXPECT_EQ(FFile.WriteAt("3", 1, 2), 1);
    EXPECT_TRUE(FFile.SetSize(2));
    EXPECT_TRUE(FFile.LockRange(100, 1)) << "the process carries on";
    EXPECT_EQ(IOFaultCount(), 3u);
    // Needed before the check, so that the contents are read with no fault active.
    ClearIOFault();
    EXPECT_EQ(Contents(), "12cdefgh");
}

TEST_F(IOFaultTest, OtherFilesAreNotCounted) {
    // The given part is longer than the file's path and can't occur in it. Were the write counted,
    // FailAt 1 would make this very first one fail.
    SetIOFault({.FailAt = 1, .PathPart = FName + ".other"});
    EXPECT_EQ(FFile.WriteAt("x", 1, 0), 1);
    EXPECT_EQ(IOFaultCount(), 0u);
}

} // namespace
} // namespace larder::os
