// The 512-byte header at the start of every BLOB file. Enciphered as a whole
// in an encrypted table; kept plain in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/types/md5_digest.h"

namespace larder {

// The BLOB file format version this engine writes and opens.
inline constexpr uint8_t BlobFileVersion = 6;
// Byte size of the BLOB header; block 1 starts right after it.
inline constexpr uint32_t BlobHeaderSize = 512;
// The range of BlobBlockSize a table may have.
inline constexpr int32_t MinBlobBlockSize = 64;
inline constexpr int32_t MaxBlobBlockSize = 65536;

#pragma pack(push, 1)
struct TLarderBlobHeader {
    int32_t UpdateStamp;      // 0
    uint8_t EmptySpace1[4];   // 4
    uint8_t VersionNum;       // 8
    TMD5Digest FileSignature; // 9   digest of the engine signature
    int32_t NextFreeBlock;    // 25  first block of the free-block chain, 0 when empty
    int32_t NextEndingBlock;  // 29  blocks in the file + 1
    uint8_t IsDirty;          // 33  in-memory flag, ignored when read
    uint8_t EmptySpace[478];  // 34
};
#pragma pack(pop)

static_assert(sizeof(TLarderBlobHeader) == BlobHeaderSize);
static_assert(offsetof(TLarderBlobHeader, UpdateStamp) == 0);
static_assert(offsetof(TLarderBlobHeader, EmptySpace1) == 4);
static_assert(offsetof(TLarderBlobHeader, VersionNum) == 8);
static_assert(offsetof(TLarderBlobHeader, FileSignature) == 9);
static_assert(offsetof(TLarderBlobHeader, NextFreeBlock) == 25);
static_assert(offsetof(TLarderBlobHeader, NextEndingBlock) == 29);
static_assert(offsetof(TLarderBlobHeader, IsDirty) == 33);
static_assert(offsetof(TLarderBlobHeader, EmptySpace) == 34);

} // namespace larder
