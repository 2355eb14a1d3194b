// The read-write lock.
#include "engine/library/read_write_lock.h"

#include <chrono>

namespace larder {

namespace {

// What is left of Timeout milliseconds since Start.
uint32_t Remaining(uint32_t Timeout, std::chrono::steady_clock::time_point Start) {
    if (Timeout == InfiniteTimeout)
        return InfiniteTimeout;
    const auto Spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
    return Spent.count() >= Timeout ? 0 : Timeout - static_cast<uint32_t>(Spent.count());
}

} // namespace

TLarderReadWriteLock::TLarderReadWriteLock() = default;

bool TLarderReadWriteLock::EnterRead(uint32_t WaitTimeout) {
    const auto Start = std::chrono::steady_clock::now();
    if (!FReaderSemaphore.WaitFor(WaitTimeout))
        return false;
    // The first reader waits for the writer while it holds the guard, so that
    // later readers cannot slip past a writer that is still inside.
    if (FReaderCount.fetch_add(1) == 0 && !FWriterSemaphore.WaitFor(Remaining(WaitTimeout, Start))) {
        FReaderCount.fetch_sub(1);
        FReaderSemaphore.Release();
        return false;
    }
    FReaderSemaphore.Release();
    return true;
}

void TLarderReadWriteLock::LeaveRead() {
    FReaderSemaphore.WaitFor(InfiniteTimeout);
    if (FReaderCount.load() > 0 && FReaderCount.fetch_sub(1) == 1)
        FWriterSemaphore.Release();
    FReaderSemaphore.Release();
}

bool TLarderReadWriteLock::EnterWrite(uint32_t WaitTimeout) { return FWriterSemaphore.WaitFor(WaitTimeout); }

void TLarderReadWriteLock::LeaveWrite() { FWriterSemaphore.Release(); }

} // namespace larder
