// A counting semaphore with a maximum count and timed waits. It belongs to no
// thread: any thread may release what another took.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/library/base_object.h"
#include "engine/library/wait_timeout.h"

namespace larder {

class TLarderSemaphore : public TLarderBaseObject {
public:
    // InitialCount must lie in 0 … MaximumCount, and MaximumCount be positive.
    TLarderSemaphore(int32_t InitialCount, int32_t MaximumCount);
    ~TLarderSemaphore() override = default;
    TLarderSemaphore(const TLarderSemaphore&) = delete;
    TLarderSemaphore& operator=(const TLarderSemaphore&) = delete;

    // Takes one count, waiting up to Timeout milliseconds (InfiniteTimeout:
    // without end; 0: not at all). False when the time ran out.
    bool WaitFor(uint32_t Timeout);
    // Gives back Count counts. Refused (false, nothing changed) when that
    // would raise the count above the maximum or Count is not positive.
    bool Release(int32_t Count = 1);
    int32_t CurrentCount() const;
    int32_t MaximumCount() const noexcept { return FMaximumCount; }

private:
    mutable std::mutex FMutex;
    std::condition_variable FAvailable;
    int32_t FCount;
    const int32_t FMaximumCount;
};

} // namespace larder
