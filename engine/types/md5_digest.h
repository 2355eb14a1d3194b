// The 16-byte MD5 result as the table files store it: file signatures, record
// hashes, password digests and password check values.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace larder {

static_assert(std::endian::native == std::endian::little, "the table files are little-endian");

#pragma pack(push, 1)
struct TMD5Digest {
    // The words A, B, C, D of the MD5 result in that order: the digest bytes.
    uint8_t Bytes[16] = {};

    friend bool operator==(const TMD5Digest&, const TMD5Digest&) = default;
};
#pragma pack(pop)

static_assert(sizeof(TMD5Digest) == 16);
static_assert(offsetof(TMD5Digest, Bytes) == 0);

// The digest of the empty (standard) engine signature.
inline constexpr TMD5Digest StandardSignatureDigest = {
    {0x8A, 0xBE, 0x8E, 0x59, 0x23, 0x64, 0xCB, 0x40, 0x3D, 0x71, 0xD2, 0xE3, 0xBC, 0x64, 0xD0, 0x01}};

} // namespace larder
