// The 512-byte header at the start of every index file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/types/index_format.h"
#include "engine/types/md5_digest.h"

namespace larder {

#pragma pack(push, 1)
struct TLarderIndexHeader {
    int32_t UpdateStamp;
    uint8_t EmptySpace1[4];
    uint8_t VersionNum;
    TMD5Digest FileSignature; // digest of the engine signature
    int32_t NextFreePage;     // head of the free-page chain, 0 when empty
    int32_t NextEndingPage;   // number the next appended page receives
    uint8_t IndexCount;       // secondary indexes
    int32_t RootPages[IndexDefinitionSlots];
    int32_t DataRootPages[IndexDefinitionSlots];
    uint8_t IsDirty; // in-memory flag; stored as is, cleared on read
    uint8_t EmptySpace2[221];
};
#pragma pack(pop)

static_assert(sizeof(TLarderIndexHeader) == IndexHeaderSize);
static_assert(offsetof(TLarderIndexHeader, UpdateStamp) == 0);
static_assert(offsetof(TLarderIndexHeader, EmptySpace1) == 4);
static_assert(offsetof(TLarderIndexHeader, VersionNum) == 8);
static_assert(offsetof(TLarderIndexHeader, FileSignature) == 9);
static_assert(offsetof(TLarderIndexHeader, NextFreePage) == 25);
static_assert(offsetof(TLarderIndexHeader, NextEndingPage) == 29);
static_assert(offsetof(TLarderIndexHeader, IndexCount) == 33);
static_assert(offsetof(TLarderIndexHeader, RootPages) == 34);
static_assert(offsetof(TLarderIndexHeader, DataRootPages) == 162);
static_assert(offsetof(TLarderIndexHeader, IsDirty) == 290);
static_assert(offsetof(TLarderIndexHeader, EmptySpace2) == 291);

} // namespace larder
