// The event.
#include "engine/library/event.h"

#include <chrono>

namespace larder {

// Keeps one flag under a mutex and lets waiters sleep on a condition variable until it is true;
// the flag outlives the notification, so a signal sent while nobody waits still satisfies the next
// wait.
TLarderEvent::TLarderEvent(bool AManualReset, bool AInitialState) : FState(AInitialState), FManualReset(AManualReset) {}

void TLarderEvent::Signal() {
    {
        std::lock_guard Guard(FMutex);
        FState = true;
    }
    if (FManualReset)
        FSignalled.notify_all();
    else
        FSignalled.notify_one();
}

void TLarderEvent::Reset() {
    std::lock_guard Guard(FMutex);
    FState = false;
}

bool TLarderEvent::WaitFor(uint32_t Timeout) {
    std::unique_lock Guard(FMutex);
    const auto Ready = [this] { return FState; };
    if (Timeout == InfiniteTimeout)
        FSignalled.wait(Guard, Ready);
    else if (!FSignalled.wait_for(Guard, std::chrono::milliseconds(Timeout), Ready))
        return false;
    // Closed again under the same mutex, so that one signal lets just one waiter through.
    if (!FManualReset)
        FState = false;
    return true;
}

} // namespace larder
