// The fixed start of a database's lock file. The table list follows: one
// entry per table in TableID order, a length byte L (at most 255) and then L
// bytes of the table's name.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace larder {

static_assert(std::endian::native == std::endian::little, "the lock file is little-endian");

#pragma pack(push, 1)
struct TLarderLockFileHeader {
    // 1 after creation, advanced by every rewrite; 2147483647 is followed by 1.
    uint32_t UpdateCount;
    // Bytes of the table list block including this field: 4 + sum of (1 + L).
    uint32_t ListLength;
};
#pragma pack(pop)

static_assert(sizeof(TLarderLockFileHeader) == 8);
static_assert(offsetof(TLarderLockFileHeader, UpdateCount) == 0);
static_assert(offsetof(TLarderLockFileHeader, ListLength) == 4);

// The list length counts its own four bytes.
inline constexpr uint32_t LockFileListLengthSize = sizeof(uint32_t);
inline constexpr uint32_t LockFileMaxUpdateCount = 2147483647;
inline constexpr uint32_t LockFileMaxNameLength = 255;

} // namespace larder
