// The counting semaphore: counts, the maximum, time-outs and hand-over
// between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/library/semaphore.h"

namespace larder {
namespace {

// Checks a counting semaphore built from a starting count and a maximum: waits take one count,
// releases add some, and neither may leave the range. Single-threaded calls test the limits with
// short time-outs, and threads test the hand-over with endless waits.
TEST(SemaphoreTest, CountsStayWithinZeroAndTheMaximum) {
    TLarderSemaphore S(2, 3);
    EXPECT_TRUE(S.WaitFor(0));
    EXPECT_TRUE(S.WaitFor(0));
    EXPECT_FALSE(S.WaitFor(0));
    EXPECT_FALSE(S.WaitFor(1)); // runs out of time, takes nothing
    EXPECT_EQ(S.CurrentCount(), 0);
    EXPECT_TRUE(S.Release(3));
    EXPECT_FALSE(S.Release());
    EXPECT_FALSE(S.Release(0));
    EXPECT_FALSE(S.Release(-1));
    EXPECT_EQ(S.CurrentCount(), 3);
    EXPECT_THROW(TLarderSemaphore(2, 1), std::invalid_argument);
    EXPECT_THROW(TLarderSemaphore(0, 0), std::invalid_argument);
    EXPECT_THROW(TLarderSemaphore(-1, 4), std::invalid_argument);
}

// The latch shows only that the threads have started, not that they wait. Either order works,
// because a count released early stays until it is taken; 2 + 4 serves all six.
TEST(SemaphoreTest, WaitersGetExactlyTheCountsReleased) {
    TLarderSemaphore S(0, 100);
    constexpr int Waiters = 6;
    std::atomic<int> Through{0};
    std::latch Started(Waiters);
    std::vector<std::thread> Threads;
    for (int I = 0; I < Waiters; ++I)
        Threads.emplace_back([&] {
            Started.count_down();
            if (S.WaitFor(InfiniteTimeout))
                ++Through;
        });
    Started.wait();
    EXPECT_TRUE(S.Release(2));
    EXPECT_TRUE(S.Release(4));
    for (auto& T : Threads) T.join();
    EXPECT_EQ(Through.load(), Waiters);
    EXPECT_EQ(S.CurrentCount(), 0);
}

// No thread owns a count, so the main thread can wait for one that another gives back.
TEST(SemaphoreTest, AnotherThreadMayRelease) {
    TLarderSemaphore S(1, 1);
    ASSERT_TRUE(S.WaitFor(0));
    std::thread Releaser([&] { EXPECT_TRUE(S.Release()); });
    EXPECT_TRUE(S.WaitFor(InfiniteTimeout));
    Releaser.join();
    EXPECT_EQ(S.CurrentCount(), 0);
}

} // namespace
} // namespace larder
