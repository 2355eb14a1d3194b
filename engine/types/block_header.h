// The 18 bytes that open every block of a BLOB file; the block's data area
// (BlobBlockSize - 18 bytes) follows them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace larder {

static_assert(std::endian::native == std::endian::little, "the table files are little-endian");

inline constexpr uint32_t BlobBlockHeaderSize = 18;

#pragma pack(push, 1)
struct TLarderBlockHeader {
    int32_t PrevNumber;  // 0   previous block of the chain, 0 for the first
    int32_t NextNumber;  // 4   next block of the chain (or of the free chain), 0 for the last
    uint16_t Length;     // 8   data bytes used in this block
    int32_t Signature;   // 10  first block: the BLOB's signature; others 0
    int32_t TotalLength; // 14  first block: stored length of the BLOB; others 0
};
#pragma pack(pop)

static_assert(sizeof(TLarderBlockHeader) == BlobBlockHeaderSize);
static_assert(offsetof(TLarderBlockHeader, PrevNumber) == 0);
static_assert(offsetof(TLarderBlockHeader, NextNumber) == 4);
static_assert(offsetof(TLarderBlockHeader, Length) == 8);
static_assert(offsetof(TLarderBlockHeader, Signature) == 10);
static_assert(offsetof(TLarderBlockHeader, TotalLength) == 14);

} // namespace larder
