// The critical section: re-entrant for its holder, exclusive between threads.
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/library/critical_section.h"

namespace larder {
namespace {

// Tests that a thread holding the section can enter it again, and that other threads stay out
// until every entry has been matched by a leave. This helper probes from a fresh thread, because a
// try from the holder would succeed. It leaves again on that same thread, and the join makes the
// result ready to read.
bool TryFromAnotherThread(TLarderCriticalSection& Section) {
    bool Entered = false;
    std::thread T([&] {
        Entered = Section.TryEnter();
        if (Entered)
            Section.Leave();
    });
    T.join();
    return Entered;
}

TEST(CriticalSectionTest, HolderMayEnterAgainAndMustLeaveAsOften) {
    TLarderCriticalSection Section;
    Section.Enter();
    Section.Enter();
    // A successful try counts as a third entry, so three leaves are needed before another thread
    // gets in.
    EXPECT_TRUE(Section.TryEnter());
    EXPECT_FALSE(TryFromAnotherThread(Section));
    Section.Leave();
    Section.Leave();
    EXPECT_FALSE(TryFromAnotherThread(Section));
    Section.Leave();
    EXPECT_TRUE(TryFromAnotherThread(Section));
}

TEST(CriticalSectionTest, ThreadsTakeTurns) {
    TLarderCriticalSection Section;
    constexpr int Threads = 4, Rounds = 20000;
    long Counter = 0; // plain on purpose: only the section protects it
    std::latch Start(Threads);
    std::vector<std::thread> Workers;
    for (int T = 0; T < Threads; ++T)
        Workers.emplace_back([&] {
            Start.arrive_and_wait();
            for (int I = 0; I < Rounds; ++I) {
                std::lock_guard Guard(Section);
                std::lock_guard Again(Section); // re-entered on the same thread
                const long Seen = Counter;
                // Yielding between read and write invites lost updates if exclusion fails;
                // otherwise the total is 4 * 20000 = 80000.
                std::this_thread::yield();
                Counter = Seen + 1;
            }
        });
    for (auto& W : Workers) W.join();
    EXPECT_EQ(Counter, long{Threads} * Rounds);
}

} // namespace
} // namespace larder
