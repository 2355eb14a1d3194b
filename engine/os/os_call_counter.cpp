/*
 * Holds the process-wide counters of system calls and returns one of them, or a sum that is no
 * snapshot while other threads keep counting.
 */
#include "engine/os/os_call_counter.h"

namespace larder::os {

namespace detail {
std::array<std::atomic<uint64_t>, size_t(TOSCall::Count)> GOSCalls{};
}

uint64_t OSCallCount(TOSCall Call) { return detail::GOSCalls[size_t(Call)].load(std::memory_order_relaxed); }

uint64_t OSCallCount() {
    uint64_t Total = 0;
    for (const auto& Calls : detail::GOSCalls) Total += Calls.load(std::memory_order_relaxed);
    return Total;
}

} // namespace larder::os
