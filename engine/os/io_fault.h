// Fault injection for tests: makes the file operations of the platform layer
// fail, come up short, or vanish as if the process had died, at a chosen
// operation. Process-wide and off by default; when off, each operation pays
// one relaxed atomic load.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace larder::os {

// The operations a fault counts (a mask).
enum TIOOperation : uint32_t {
    ioRead = 1,
    ioWrite = 2,
    ioLock = 4, // taking a byte-range lock
    ioSize = 8  // changing a file's size
};

enum class TIOFaultMode : uint8_t {
    Fail,  // the operation fails with ErrorNumber
    Short, // a transfer moves half its bytes (other operations fail)
    Crash, // the operation and every later write or size change is lost
           // while reporting success: the process carries on as if dead
    Exit   // the process ends with ExitCode before the operation
};

// Operations of files whose name contains PathPart are counted from the
// moment the fault is set (1 is the first). The operation numbered FailAt
// faults; with Persistent every counted one after it faults as well. A crash
// counts writes only and always persists.
struct TIOFault {
    uint32_t Operations = ioWrite;
    uint64_t FailAt = 1;
    TIOFaultMode Mode = TIOFaultMode::Fail;
    bool Persistent = true;
    int ErrorNumber = 5; // EIO
    int ExitCode = 1;
    std::string PathPart;
};

void SetIOFault(const TIOFault& Fault);
void ClearIOFault();
// Matching operations counted since the fault was set (also those that faulted).
uint64_t IOFaultCount();
// Whether a simulated crash has happened since the fault was set.
bool IOFaultCrashed();

enum class TIOFaultAction : uint8_t {
    None,
    Fail, // errno is set
    Short,
    Drop // report success without touching the file
};

namespace detail {
extern std::atomic<bool> GIOFaultSet;
TIOFaultAction ConsultIOFault(TIOOperation Operation, const std::string& Name);
} // namespace detail

// What the operation on the file Name must do; ends the process when asked.
inline TIOFaultAction IOFaultAction(TIOOperation Operation, const std::string& Name) {
    if (!detail::GIOFaultSet.load(std::memory_order_relaxed))
        return TIOFaultAction::None;
    return detail::ConsultIOFault(Operation, Name);
}

} // namespace larder::os
