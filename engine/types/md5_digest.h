// A 16-byte MD5 digest: file signatures, record hashes, password digests and
// cipher keys, and the password check value.
#pragma once

#include <cstdint>

namespace larder {

struct TMD5Digest {
    uint8_t Bytes[16];
    bool operator==(const TMD5Digest&) const = default;
};
static_assert(sizeof(TMD5Digest) == 16);

} // namespace larder
