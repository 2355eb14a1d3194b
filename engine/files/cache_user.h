// What a block cache asks of the cursor it reads for: the lazy table read
// lock on a cache miss, and how far ahead to read. The cursor implements it;
// the table files only pass it through.
#pragma once

#include <cstdint>

namespace larder {

class TLarderCacheUser {
public:
    // Takes the table read lock if a miss must read the file under it;
    // false when the table changed and the caller must restart its walk.
    virtual bool CacheMissReadLock() = 0;
    // How many records to read in one window, at most Count, moving in
    // Direction (1 forward, -1 backward).
    virtual uint32_t GetReadAheadEstimate(uint32_t Count, int Direction) = 0;

protected:
    ~TLarderCacheUser() = default;
};

} // namespace larder
