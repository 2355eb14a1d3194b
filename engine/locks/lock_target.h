// What the lock managers lock: the shared file object of the lock file or of a
// table's data file. Every lock of the engine is one call of LockRegion, so the
// managers can be driven by any such object (the engine files, or a stand-in).
#pragma once

#include <cstdint>

namespace larder {

class TLarderLockTarget {
public:
    virtual ~TLarderLockTarget() = default;
    // Non-blocking. A lock is refused when any byte of the range is locked
    // already, by anyone (this process and this session included); an unlock
    // names the exact offset and length of a held lock. True on success.
    virtual bool LockRegion(uint64_t Offset, uint64_t LockLength, bool LockIt) = 0;
};

} // namespace larder
