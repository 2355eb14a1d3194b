// An event that threads wait for. An auto-reset event lets one waiter through
// per signal and closes again; a manual-reset event stays open until Reset.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/library/base_object.h"
#include "engine/library/wait_timeout.h"

namespace larder {

class TLarderEvent : public TLarderBaseObject {
public:
    explicit TLarderEvent(bool AManualReset = false, bool AInitialState = false);
    ~TLarderEvent() override = default;
    TLarderEvent(const TLarderEvent&) = delete;
    TLarderEvent& operator=(const TLarderEvent&) = delete;

    void Signal();
    void Reset();
    // Waits up to Timeout milliseconds (InfiniteTimeout: without end; 0: not
    // at all) for the event to be signalled. False when the time ran out.
    bool WaitFor(uint32_t Timeout);
    bool ManualReset() const noexcept { return FManualReset; }

private:
    std::mutex FMutex;
    std::condition_variable FSignalled;
    bool FState;
    const bool FManualReset;
};

} // namespace larder
