// The 13-byte header in front of every index page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/types/index_format.h"

namespace larder {

#pragma pack(push, 1)
struct TLarderPageHeader {
    uint8_t PageType; // TLarderPageType
    uint16_t NumberOfKeys;
    int32_t LeftNumber;      // 0 at the left edge of the level
    int32_t RightNumber;     // 0 at the right edge; next free page in a free page
    uint16_t CompressedSize; // packed entry bytes of a compressed leaf, else 0
};
#pragma pack(pop)

static_assert(sizeof(TLarderPageHeader) == PageHeaderSize);
static_assert(offsetof(TLarderPageHeader, PageType) == 0);
static_assert(offsetof(TLarderPageHeader, NumberOfKeys) == 1);
static_assert(offsetof(TLarderPageHeader, LeftNumber) == 3);
static_assert(offsetof(TLarderPageHeader, RightNumber) == 7);
static_assert(offsetof(TLarderPageHeader, CompressedSize) == 11);

} // namespace larder
