// Counts the system calls the platform layer makes on engine files, by kind,
// so that benchmarks can report calls per row without tracing the process.
// Always on: one relaxed increment beside a system call costs nothing that
// shows.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace larder::os {

enum class TOSCall : uint8_t {
    Open,
    Close,
    Read,
    Write,
    Lock,
    Size,
    Sync,
    Count // the number of kinds
};

namespace detail {
extern std::array<std::atomic<uint64_t>, size_t(TOSCall::Count)> GOSCalls;
}

inline void CountOSCall(TOSCall Call) { detail::GOSCalls[size_t(Call)].fetch_add(1, std::memory_order_relaxed); }

// Calls of one kind, and of every kind, since the process started.
uint64_t OSCallCount(TOSCall Call);
uint64_t OSCallCount();

} // namespace larder::os
