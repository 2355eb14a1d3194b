// Constants and enumerations of the index file: its fixed areas, the page
// kinds and the key compression kinds.
#pragma once

#include <bit>
#include <cstdint>

namespace larder {

static_assert(std::endian::native == std::endian::little, "the table files are little-endian");

inline constexpr uint8_t IndexFileVersion = 6;
inline constexpr uint32_t IndexHeaderSize = 512;
inline constexpr uint32_t IndexDefinitionSize = 768;
inline constexpr uint32_t IndexDefinitionSlots = 32;
inline constexpr uint32_t IndexDefinitionAreaSize = IndexDefinitionSize * IndexDefinitionSlots; // 24576
// Header plus definition area: where page 1 starts.
inline constexpr uint32_t IndexFileHeaderSize = IndexHeaderSize + IndexDefinitionAreaSize; // 25088

inline constexpr uint32_t PageHeaderSize = 13;
inline constexpr int32_t MinIndexPageSize = 1024;
inline constexpr int32_t MaxIndexPageSize = 16384;

// Definition slots: 0 the primary index, 1..30 secondary indexes, 31 full text.
inline constexpr uint8_t PrimaryIndexPos = 0;
inline constexpr uint8_t MaxSecondaryIndexes = 30;
inline constexpr uint8_t FullTextIndexPos = 31;
inline constexpr uint8_t NoIndexDefinitionPos = 128; // a page not tied to a definition
inline constexpr uint8_t NoIndexPos = 255;           // physical record order

inline constexpr uint32_t MaxIndexNameLength = 60;
inline constexpr uint32_t MaxKeyFields = 128;
// Sum of the key segment widths, without the record ID suffix.
inline constexpr uint32_t MaxKeyLength = 4106;
// The record ID suffix of a non-unique key.
inline constexpr uint32_t KeySuffixSize = 4;

// Key field codes besides field numbers.
inline constexpr uint16_t KeyFieldRecordID = 65535;
inline constexpr uint16_t KeyFieldRecordHash = 65534;
inline constexpr uint32_t RecordIDSegmentSize = 5;    // null byte + 4
inline constexpr uint32_t RecordHashSegmentSize = 17; // null byte + 16

// The full-text slot's fixed properties.
inline constexpr char FullTextIndexName[] = "Sys Text";
inline constexpr uint16_t FullTextKeySize = 68;

// Bytes of an unpacked entry besides its key: number, lower key count,
// leading duplicate count, trailing zero count.
inline constexpr uint32_t EntryExtraSize = 10;
// Count bytes never exceed this.
inline constexpr uint32_t MaxCompressionCount = 254;

enum TLarderPageType : uint8_t {
    ptRootBranch = 0, // root of a tree of two or more levels
    ptBranch = 1,
    ptLeaf = 2,
    ptRootLeaf = 3,     // the only page of a one-level tree
    ptFullTextData = 4, // raw content
};

enum TLarderKeyCompression : uint8_t {
    kcNone = 0,
    kcDuplicates = 1, // leading bytes shared with the previous key
    kcTrailing = 2,   // zero bytes at the end of the key
    kcFull = 3,       // both
};

} // namespace larder
