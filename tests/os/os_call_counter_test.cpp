// The platform layer counts each system call it makes on a file, by kind.
#include <gtest/gtest.h>

#include <array>

#include "engine/os/os_call_counter.h"
#include "engine/os/os_file.h"
#include "tests/helpers/temp_dir.h"

namespace larder::os {
namespace {

// The calls of every kind made by Work.
template <class TWork>
std::array<uint64_t, size_t(TOSCall::Count)> CallsOf(TWork Work) {
    std::array<uint64_t, size_t(TOSCall::Count)> Before{}, After{};
    for (size_t K = 0; K < Before.size(); ++K) Before[K] = OSCallCount(TOSCall(K));
    const uint64_t TotalBefore = OSCallCount();
    Work();
    for (size_t K = 0; K < After.size(); ++K) After[K] = OSCallCount(TOSCall(K)) - Before[K];
    uint64_t Sum = 0;
    for (uint64_t N : After) Sum += N;
    EXPECT_EQ(OSCallCount() - TotalBefore, Sum);
    return After;
}

TEST(OSCallCounterTest, EachCallIsCountedOnceUnderItsKind) {
    test::TTempDir Dir;
    const std::string Path = Dir / "t.dat";
    TOSFile File;
    // Create: a look at the name and an emptying (size calls), open, share-mode lock.
    auto Calls = CallsOf([&] { ASSERT_TRUE(File.Create(Path)); });
    EXPECT_EQ(Calls[size_t(TOSCall::Open)], 1u);
    EXPECT_EQ(Calls[size_t(TOSCall::Lock)], 1u);
    EXPECT_EQ(Calls[size_t(TOSCall::Size)], 2u);

    char Bytes[64] = {};
    uint64_t Size = 0;
    Calls = CallsOf([&] {
        EXPECT_EQ(File.WriteAt(Bytes, sizeof Bytes, 0), int64_t(sizeof Bytes));
        EXPECT_EQ(File.ReadAt(Bytes, sizeof Bytes, 0), int64_t(sizeof Bytes));
        // Past the end: one read that returns nothing.
        EXPECT_EQ(File.ReadAt(Bytes, sizeof Bytes, 1000), 0);
        EXPECT_TRUE(File.GetSize(Size));
        EXPECT_TRUE(File.SetSize(10));
        EXPECT_TRUE(File.Sync());
        EXPECT_TRUE(File.LockRange(100, 1));
        EXPECT_TRUE(File.UnlockRange(100, 1));
        // Refused before the kernel is asked: no call.
        EXPECT_FALSE(File.UnlockRange(200, 1));
        File.Close();
    });
    const std::array<uint64_t, size_t(TOSCall::Count)> Expected{/*Open*/ 0,  /*Close*/ 1, /*Read*/ 2,
                                                                /*Write*/ 1,
                                                                /*Lock*/ 2,  /*Size*/ 2,  /*Sync*/ 1};
    EXPECT_EQ(Calls, Expected);
    EXPECT_EQ(Size, sizeof Bytes);
}

} // namespace
} // namespace larder::os
