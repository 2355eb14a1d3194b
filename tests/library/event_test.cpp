// The event: auto-reset lets one wait through per signal, manual-reset stays
// open until reset, and a signal from another thread wakes a waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "engine/library/event.h"

namespace larder {
namespace {

TEST(EventTest, AutoResetClosesAfterOneWait) {
    TLarderEvent E;
    EXPECT_FALSE(E.WaitFor(0));
    E.Signal();
    E.Signal(); // signals do not add up
    EXPECT_TRUE(E.WaitFor(0));
    EXPECT_FALSE(E.WaitFor(1));
    TLarderEvent Open(false, true);
    EXPECT_TRUE(Open.WaitFor(0));
    EXPECT_FALSE(Open.WaitFor(0));
}

TEST(EventTest, ManualResetStaysOpenUntilReset) {
    TLarderEvent E(true);
    E.Signal();
    EXPECT_TRUE(E.WaitFor(0));
    EXPECT_TRUE(E.WaitFor(InfiniteTimeout));
    E.Reset();
    EXPECT_FALSE(E.WaitFor(0));
}

TEST(EventTest, ManualSignalWakesEveryWaiter) {
    TLarderEvent E(true);
    constexpr int Waiters = 5;
    std::atomic<int> Woken{0};
    std::latch Started(Waiters);
    std::vector<std::thread> Threads;
    for (int I = 0; I < Waiters; ++I)
        Threads.emplace_back([&] {
            Started.count_down();
            if (E.WaitFor(InfiniteTimeout))
                ++Woken;
        });
    Started.wait();
    E.Signal();
    for (auto& T : Threads) T.join();
    EXPECT_EQ(Woken.load(), Waiters);
}

TEST(EventTest, EachAutoSignalWakesOneWaiter) {
    TLarderEvent E;
    constexpr int Waiters = 4;
    std::atomic<int> Woken{0};
    TLarderEvent Passed;
    std::latch Started(Waiters);
    std::vector<std::thread> Threads;
    for (int I = 0; I < Waiters; ++I)
        Threads.emplace_back([&] {
            Started.count_down();
            if (E.WaitFor(InfiniteTimeout)) {
                ++Woken;
                Passed.Signal();
            }
        });
    Started.wait();
    for (int I = 1; I <= Waiters; ++I) {
        E.Signal();
        ASSERT_TRUE(Passed.WaitFor(InfiniteTimeout));
        // One signal, one waiter: the event closed behind it.
        EXPECT_EQ(Woken.load(), I);
    }
    for (auto& T : Threads) T.join();
    EXPECT_FALSE(E.WaitFor(0));
}

} // namespace
} // namespace larder
