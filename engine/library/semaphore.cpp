// The counting semaphore.
#include "engine/library/semaphore.h"

#include <chrono>
#include <stdexcept>

namespace larder {

// Keeps a count under a mutex: a wait sleeps until the count is positive and takes one, a release
// adds to it within the maximum and then wakes waiters. Counts out of range make the construction
// fail.
TLarderSemaphore::TLarderSemaphore(int32_t InitialCount, int32_t MaximumCount)
    : FCount(InitialCount),
      FMaximumCount(MaximumCount) {
    if (MaximumCount <= 0 || InitialCount < 0 || InitialCount > MaximumCount)
        throw std::invalid_argument("semaphore counts out of range");
}

bool TLarderSemaphore::WaitFor(uint32_t Timeout) {
    std::unique_lock Guard(FMutex);
    const auto Ready = [this] { return FCount > 0; };
    if (Timeout == InfiniteTimeout)
        FAvailable.wait(Guard, Ready);
    else if (!FAvailable.wait_for(Guard, std::chrono::milliseconds(Timeout), Ready))
        return false;
    --FCount;
    return true;
}

bool TLarderSemaphore::Release(int32_t Count) {
    {
        std::lock_guard Guard(FMutex);
        // Subtracting from the maximum avoids the overflow that FCount + Count could run into;
        // with 3 of 4 present, a Count of 2 exceeds 1 and is refused.
        if (Count <= 0 || Count > FMaximumCount - FCount)
            return false;
        FCount += Count;
    }
    if (Count == 1)
        FAvailable.notify_one();
    else
        FAvailable.notify_all();
    return true;
}

int32_t TLarderSemaphore::CurrentCount() const {
    std::lock_guard Guard(FMutex);
    return FCount;
}

} // namespace larder
