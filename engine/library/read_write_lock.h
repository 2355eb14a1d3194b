// A lock for many readers or one writer, built from two semaphores: a guard
// around the reader count, and the writer semaphore that the first reader
// takes for all readers and the last one gives back. Readers go first: a
// writer waits until no reader is left. Nothing is re-entrant and a reader
// cannot turn into a writer: a thread that holds a read lock and asks for the
// write lock waits for itself until its time-out.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/library/base_object.h"
#include "engine/library/semaphore.h"
#include "engine/library/wait_timeout.h"

namespace larder {

class TLarderReadWriteLock : public TLarderBaseObject {
public:
    static constexpr int32_t MaximumReaders = 4096;

    TLarderReadWriteLock();
    ~TLarderReadWriteLock() override = default;
    TLarderReadWriteLock(const TLarderReadWriteLock&) = delete;
    TLarderReadWriteLock& operator=(const TLarderReadWriteLock&) = delete;

    // False when the lock could not be had within WaitTimeout milliseconds;
    // nothing is held then.
    bool EnterRead(uint32_t WaitTimeout = InfiniteTimeout);
    // A LeaveRead without a reader does nothing.
    void LeaveRead();
    bool EnterWrite(uint32_t WaitTimeout = InfiniteTimeout);
    // A LeaveWrite without a writer does nothing.
    void LeaveWrite();

    int32_t ReaderCount() const noexcept { return FReaderCount.load(); }

private:
    TLarderSemaphore FReaderSemaphore{1, MaximumReaders};
    TLarderSemaphore FWriterSemaphore{1, 1};
    std::atomic<int32_t> FReaderCount{0};
};

} // namespace larder
