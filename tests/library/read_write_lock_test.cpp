// The read-write lock: readers together, a writer alone, time-outs that leave
// nothing held, and the hand-over from the last reader to a waiting writer.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "engine/library/read_write_lock.h"

namespace larder {
namespace {

template <class F>
bool OnAnotherThread(F Fn) {
    bool Result = false;
    std::thread T([&] { Result = Fn(); });
    T.join();
    return Result;
}

TEST(ReadWriteLockTest, ReadersShareAndKeepTheWriterOut) {
    TLarderReadWriteLock Lock;
    ASSERT_TRUE(Lock.EnterRead(0));
    EXPECT_TRUE(OnAnotherThread([&] { return Lock.EnterRead(0); }));
    EXPECT_EQ(Lock.ReaderCount(), 2);
    EXPECT_FALSE(OnAnotherThread([&] { return Lock.EnterWrite(0); }));
    // A reader cannot turn into a writer: it would wait for itself.
    EXPECT_FALSE(Lock.EnterWrite(1));
    Lock.LeaveRead();
    EXPECT_FALSE(OnAnotherThread([&] { return Lock.EnterWrite(0); }));
    Lock.LeaveRead();
    EXPECT_EQ(Lock.ReaderCount(), 0);
    EXPECT_TRUE(Lock.EnterWrite(0));
    Lock.LeaveWrite();
}

TEST(ReadWriteLockTest, ATimedOutReaderTakesItsCountBack) {
    TLarderReadWriteLock Lock;
    ASSERT_TRUE(Lock.EnterWrite(0));
    EXPECT_FALSE(OnAnotherThread([&] { return Lock.EnterRead(0); }));
    EXPECT_FALSE(OnAnotherThread([&] { return Lock.EnterRead(1); }));
    EXPECT_EQ(Lock.ReaderCount(), 0);
    EXPECT_FALSE(Lock.EnterWrite(0));
    Lock.LeaveWrite();
    // Nothing was left behind by the failed attempts.
    ASSERT_TRUE(Lock.EnterRead(0));
    EXPECT_EQ(Lock.ReaderCount(), 1);
    Lock.LeaveRead();
    EXPECT_TRUE(Lock.EnterWrite(0));
    Lock.LeaveWrite();
}

TEST(ReadWriteLockTest, UnbalancedLeavesChangeNothing) {
    TLarderReadWriteLock Lock;
    Lock.LeaveRead();
    Lock.LeaveWrite();
    EXPECT_EQ(Lock.ReaderCount(), 0);
    ASSERT_TRUE(Lock.EnterWrite(0));
    EXPECT_FALSE(Lock.EnterWrite(0)); // one writer, even after a stray LeaveWrite
    Lock.LeaveWrite();
}

TEST(ReadWriteLockTest, LastReaderHandsOverToAWaitingWriter) {
    TLarderReadWriteLock Lock;
    ASSERT_TRUE(Lock.EnterRead(0));
    std::latch Started(1);
    std::atomic<bool> Written{false};
    std::thread Writer([&] {
        Started.count_down();
        ASSERT_TRUE(Lock.EnterWrite(InfiniteTimeout));
        Written = true;
        Lock.LeaveWrite();
    });
    Started.wait();
    EXPECT_FALSE(Written.load()); // cannot be inside while we read
    Lock.LeaveRead();
    Writer.join();
    EXPECT_TRUE(Written.load());
}

// Readers never see a writer inside, and writers never overlap.
TEST(ReadWriteLockTest, ReadersAndWritersExcludeEachOther) {
    TLarderReadWriteLock Lock;
    std::atomic<int> Readers{0}, Writers{0}, Faults{0};
    constexpr int Threads = 6, Rounds = 3000;
    std::latch Start(Threads);
    std::vector<std::thread> Workers;
    for (int T = 0; T < Threads; ++T)
        Workers.emplace_back([&, T] {
            Start.arrive_and_wait();
            for (int I = 0; I < Rounds; ++I) {
                if (T % 3 == 0) {
                    ASSERT_TRUE(Lock.EnterWrite(InfiniteTimeout));
                    if (Writers.fetch_add(1) != 0 || Readers.load() != 0)
                        ++Faults;
                    std::this_thread::yield();
                    Writers.fetch_sub(1);
                    Lock.LeaveWrite();
                } else {
                    ASSERT_TRUE(Lock.EnterRead(InfiniteTimeout));
                    Readers.fetch_add(1);
                    if (Writers.load() != 0)
                        ++Faults;
                    std::this_thread::yield();
                    Readers.fetch_sub(1);
                    Lock.LeaveRead();
                }
            }
        });
    for (auto& W : Workers) W.join();
    EXPECT_EQ(Faults.load(), 0);
    EXPECT_EQ(Lock.ReaderCount(), 0);
    EXPECT_TRUE(Lock.EnterWrite(0));
    Lock.LeaveWrite();
}

} // namespace
} // namespace larder
