// MD5 message digest (RFC 1321), incremental and one-shot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/types/md5_digest.h"

namespace larder {

class TLarderMD5 {
public:
    TLarderMD5();
    void Update(const void* Data, size_t Size);
    // Pads, returns the digest and starts over, so the object can be reused.
    TMD5Digest Final();

private:
    void Reset();
    uint32_t FState[4];
    uint64_t FLength = 0; // bytes hashed so far
    uint8_t FBuffer[64];  // a partial block waiting for more input
};

TMD5Digest MD5Digest(const void* Data, size_t Size);
TMD5Digest MD5Digest(std::string_view Text);

} // namespace larder
