// One 768-byte index definition slot of the index file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/types/index_format.h"

namespace larder {

#pragma pack(push, 1)
struct TLarderIndexDefinition {
    uint8_t IndexName[61];       // short string, at most 60 characters
    uint16_t KeySize;            // bytes per key, suffix included
    uint8_t KeyForeign;          // unused, preserved
    uint8_t KeyForeignRule;      // unused, preserved
    uint8_t KeyForeignTable[61]; // unused, preserved
    uint8_t KeyDescending;
    uint8_t KeyCaseInsensitive;
    uint8_t KeyUnique;
    uint8_t KeyCompressionType; // TLarderKeyCompression
    uint8_t KeyFieldCount;
    uint8_t KeyDescendingFields[MaxKeyFields];
    uint16_t KeyFields[MaxKeyFields]; // field codes, ended by the first 0
    uint8_t NoKeyStatistics;
    uint8_t IndexChanged;
    uint8_t RemoveIndex;
    uint8_t EmptySpace[250];

    // The stored name; a length byte beyond the field is cut to the field.
    std::string GetIndexName() const {
        size_t Length = std::min<size_t>(IndexName[0], sizeof(IndexName) - 1);
        return std::string(reinterpret_cast<const char*>(IndexName + 1), Length);
    }
    // Stores the name cut to 60 characters, the rest of the field zeroed.
    void SetIndexName(std::string_view Name) {
        size_t Length = std::min<size_t>(Name.size(), MaxIndexNameLength);
        std::memset(IndexName, 0, sizeof(IndexName));
        IndexName[0] = static_cast<uint8_t>(Length);
        std::memcpy(IndexName + 1, Name.data(), Length);
    }
    uint16_t GetKeyField(size_t I) const { return KeyFields[I]; }
    void SetKeyField(size_t I, uint16_t Code) { KeyFields[I] = Code; }
};
#pragma pack(pop)

static_assert(sizeof(TLarderIndexDefinition) == IndexDefinitionSize);
static_assert(offsetof(TLarderIndexDefinition, IndexName) == 0);
static_assert(offsetof(TLarderIndexDefinition, KeySize) == 61);
static_assert(offsetof(TLarderIndexDefinition, KeyForeign) == 63);
static_assert(offsetof(TLarderIndexDefinition, KeyForeignRule) == 64);
static_assert(offsetof(TLarderIndexDefinition, KeyForeignTable) == 65);
static_assert(offsetof(TLarderIndexDefinition, KeyDescending) == 126);
static_assert(offsetof(TLarderIndexDefinition, KeyCaseInsensitive) == 127);
static_assert(offsetof(TLarderIndexDefinition, KeyUnique) == 128);
static_assert(offsetof(TLarderIndexDefinition, KeyCompressionType) == 129);
static_assert(offsetof(TLarderIndexDefinition, KeyFieldCount) == 130);
static_assert(offsetof(TLarderIndexDefinition, KeyDescendingFields) == 131);
static_assert(offsetof(TLarderIndexDefinition, KeyFields) == 259);
static_assert(offsetof(TLarderIndexDefinition, NoKeyStatistics) == 515);
static_assert(offsetof(TLarderIndexDefinition, IndexChanged) == 516);
static_assert(offsetof(TLarderIndexDefinition, RemoveIndex) == 517);
static_assert(offsetof(TLarderIndexDefinition, EmptySpace) == 518);

} // namespace larder
