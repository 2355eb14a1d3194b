// MD5 message digests (RFC 1321).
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
    TMD5Digest Final();

private:
    void Transform(const uint8_t* Block);
    uint32_t FState[4];
    uint64_t FLength = 0;
    uint8_t FBuffer[64];
};

TMD5Digest MD5Digest(const void* Data, size_t Size);
TMD5Digest MD5Digest(std::string_view Text);

} // namespace larder
