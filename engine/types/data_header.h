// The 512-byte header at the start of every data file. Never enciphered, so
// the version, signature and password check value are readable without the
// password.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/types/md5_digest.h"
#include "engine/types/short_string.h"

namespace larder {

// Fixes the byte layout of the data header, so that the struct in memory matches the 512 bytes in
// the file. One-byte packing removes the padding that alignment would otherwise insert, and the
// asserts stop the build when a member moves. Multi-byte members use the host's byte order, hence
// the little-endian requirement.
static_assert(std::endian::native == std::endian::little, "the table files are little-endian");

// The table format version this engine writes and opens.
inline constexpr uint8_t DataFileVersion = 6;
// Byte size of the data header and of one stored field definition.
inline constexpr uint32_t DataHeaderSize = 512;
// Must stay equal to the size asserted for TLarderFieldDefinition in field_definition.h; neither
// header includes the other.
inline constexpr uint32_t FieldDefinitionSize = 768;
// Limits of a stored table.
inline constexpr uint16_t MaxFieldCount = 1024;
inline constexpr uint16_t MaxBlobFieldCount = 256;
// Fits the 16-bit RecordLength, whose largest value is 65535.
inline constexpr uint32_t MaxRecordLength = 65534;
// Part of the layout: Description occupies 101 bytes, from 71 to 171, so another limit would move
// Encrypted and all that follows.
inline constexpr std::size_t MaxTableDescriptionLength = 100;
// `LastUpdated` is stored as a day count minus this offset.
inline constexpr double LastUpdatedOffset = 693594.0;

#pragma pack(push, 1)
// Packing puts many members at odd offsets, such as NextFreeRecord at 25. Read and write them by
// value; a plain pointer to such a member may be misaligned.
struct TLarderDataHeader {
    int32_t UpdateStamp;                                       // 0
    uint8_t EmptySpace1[4];                                    // 4
    uint8_t VersionNum;                                        // 8
    TMD5Digest FileSignature;                                  // 9
    int32_t NextFreeRecord;                                    // 25
    int32_t NextEndingRecord;                                  // 29
    int32_t LastRecordID;                                      // 33
    int32_t LastAutoIncID;                                     // 37
    int32_t RecordCount;                                       // 41
    uint16_t RecordLength;                                     // 45
    uint16_t FieldCount;                                       // 47
    uint16_t BlobFieldCount;                                   // 49
    // Needs more than 16 bits, because MaxBlobBlockSize in blob_header.h is 65536.
    int32_t BlobBlockSize;                                     // 51
    int32_t LastBlobSignature;                                 // 55
    int32_t IndexPageSize;                                     // 59
    // Add LastUpdatedOffset to get the day count back: day 739000.5 is stored as 45406.5.
    double LastUpdated;                                        // 63
    TLarderShortString<MaxTableDescriptionLength> Description; // 71
    uint8_t Encrypted;                                         // 172
    TMD5Digest Digest;                                         // 173
    int32_t LocaleID;                                          // 189
    uint16_t UserMajorVersion;                                 // 193
    uint16_t UserMinorVersion;                                 // 195
    uint8_t IsDirty;                                           // 197
    // Fills the header to 512 bytes (198 + 314). A new member placed here must shrink the array by
    // its own size: four bytes at 198 leave 310 at 202.
    uint8_t EmptySpace2[314];                                  // 198
};
#pragma pack(pop)

// The size alone would not reveal two swapped members of equal width. Exchanging LastRecordID and
// LastAutoIncID keeps 512 bytes but fails the checks for 33 and 37.
static_assert(sizeof(TLarderDataHeader) == DataHeaderSize);
static_assert(offsetof(TLarderDataHeader, UpdateStamp) == 0);
static_assert(offsetof(TLarderDataHeader, EmptySpace1) == 4);
static_assert(offsetof(TLarderDataHeader, VersionNum) == 8);
static_assert(offsetof(TLarderDataHeader, FileSignature) == 9);
static_assert(offsetof(TLarderDataHeader, NextFreeRecord) == 25);
static_assert(offsetof(TLarderDataHeader, NextEndingRecord) == 29);
static_assert(offsetof(TLarderDataHeader, LastRecordID) == 33);
static_assert(offsetof(TLarderDataHeader, LastAutoIncID) == 37);
static_assert(offsetof(TLarderDataHeader, RecordCount) == 41);
static_assert(offsetof(TLarderDataHeader, RecordLength) == 45);
static_assert(offsetof(TLarderDataHeader, FieldCount) == 47);
static_assert(offsetof(TLarderDataHeader, BlobFieldCount) == 49);
static_assert(offsetof(TLarderDataHeader, BlobBlockSize) == 51);
static_assert(offsetof(TLarderDataHeader, LastBlobSignature) == 55);
static_assert(offsetof(TLarderDataHeader, IndexPageSize) == 59);
static_assert(offsetof(TLarderDataHeader, LastUpdated) == 63);
static_assert(offsetof(TLarderDataHeader, Description) == 71);
static_assert(offsetof(TLarderDataHeader, Encrypted) == 172);
// The 16 digest bytes end at 188, which puts LocaleID at 189.
static_assert(offsetof(TLarderDataHeader, Digest) == 173);
static_assert(offsetof(TLarderDataHeader, LocaleID) == 189);
static_assert(offsetof(TLarderDataHeader, UserMajorVersion) == 193);
static_assert(offsetof(TLarderDataHeader, UserMinorVersion) == 195);
static_assert(offsetof(TLarderDataHeader, IsDirty) == 197);
static_assert(offsetof(TLarderDataHeader, EmptySpace2) == 198);

} // namespace larder
