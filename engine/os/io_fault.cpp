// The process-wide fault of io_fault.h.
#include "engine/os/io_fault.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace larder::os {

namespace detail {
// Set and cleared under GSection but read without it, so that an operation takes the lock only
// while a fault is set.
std::atomic<bool> GIOFaultSet{false};
} // namespace detail

namespace {

// Guards the fault, its count and its crash flag as one unit.
std::mutex GSection;
TIOFault GFault;
uint64_t GCount = 0;
bool GCrashed = false;

} // namespace

void SetIOFault(const TIOFault& Fault) {
    std::lock_guard Guard(GSection);
    GFault = Fault;
    if (GFault.Mode == TIOFaultMode::Crash) {
        // Overrides the caller's mask: with ioSize left in it, a size change could trip the crash
        // before any write did.
        GFault.Operations = ioWrite;
        GFault.Persistent = true;
    }
    GCount = 0;
    GCrashed = false;
    // Relaxed order suffices, because a caller that sees true reads the fault itself under
    // GSection.
    detail::GIOFaultSet.store(true, std::memory_order_relaxed);
}

// GCount is kept, so it can still be read after clearing, until the next SetIOFault.
void ClearIOFault() {
    std::lock_guard Guard(GSection);
    detail::GIOFaultSet.store(false, std::memory_order_relaxed);
    GFault = TIOFault{};
    GCrashed = false;
}

uint64_t IOFaultCount() {
    std::lock_guard Guard(GSection);
    return GCount;
}

bool IOFaultCrashed() {
    std::lock_guard Guard(GSection);
    return GCrashed;
}

namespace detail {

TIOFaultAction ConsultIOFault(TIOOperation Operation, const std::string& Name) {
    std::lock_guard Guard(GSection);
    // An empty PathPart matches every file name.
    if (Name.find(GFault.PathPart) == std::string::npos)
        return TIOFaultAction::None;
    // After a crash nothing more reaches the files, whatever is counted.
    if (GCrashed) {
        GCount += Operation == ioWrite ? 1 : 0;
        return (Operation == ioWrite || Operation == ioSize) ? TIOFaultAction::Drop : TIOFaultAction::None;
    }
    if ((GFault.Operations & Operation) == 0)
        return TIOFaultAction::None;
    ++GCount;
    // With FailAt 3 and Persistent off, operations 1 and 2 pass, 3 faults and 4 passes again.
    if (GCount < GFault.FailAt || (GCount > GFault.FailAt && !GFault.Persistent))
        return TIOFaultAction::None;
    switch (GFault.Mode) {
    case TIOFaultMode::Exit: ::_exit(GFault.ExitCode);
    case TIOFaultMode::Crash:
        // The FailAt-th write is the last to reach the file.
        GCrashed = true;
        // FailAt 0 loses the first write too, since its count of 1 is already past.
        return GCount == GFault.FailAt ? TIOFaultAction::None : TIOFaultAction::Drop;
    case TIOFaultMode::Short:
        if (Operation == ioRead || Operation == ioWrite) {
            errno = GFault.ErrorNumber;
            return TIOFaultAction::Short;
        }
        break;
    case TIOFaultMode::Fail: break;
    }
    errno = GFault.ErrorNumber;
    return TIOFaultAction::Fail;
}

} // namespace detail

} // namespace larder::os
