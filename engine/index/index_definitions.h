// The definition slots of an index file in memory: the slots a new file
// starts with, copying a definition into a slot as the index file stores it,
// and the definition area as it lies in the file.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/types/index_definition.h"
#include "engine/types/index_format.h"

namespace larder {

// All 32 slots.
struct TLarderIndexDefinitions {
    TLarderIndexDefinition Slots[IndexDefinitionSlots];
};
static_assert(sizeof(TLarderIndexDefinitions) == IndexDefinitionAreaSize);

// Slot 0 of a table without a primary key: unique, keyed by the record ID.
void MakeAutoPrimaryIndex(TLarderIndexDefinition& Definition);
// Slot 31: "Sys Text", 68-byte keys, compression 3, no statistics, no fields.
void MakeFullTextIndex(TLarderIndexDefinition& Definition);
// Whether slot 0 is the automatic primary index (first key field the record ID).
bool IsAutoPrimaryIndex(const TLarderIndexDefinition& Definition);

// Stores Source in Target the way a definition is set: name (cut to 60),
// key size, the key flags, compression, statistics, key fields and their
// directions; IndexChanged 0 and the reserved bytes zeroed. The foreign-key
// bytes and RemoveIndex of Target stay.
void StoreIndexDefinition(TLarderIndexDefinition& Target, const TLarderIndexDefinition& Source);
// Takes only name, key fields and their directions.
void UpdateIndexDefinitionFields(TLarderIndexDefinition& Target, const TLarderIndexDefinition& Source);

// Case-insensitive name search over slots 0 .. IndexCount.
bool IndexNameExists(const TLarderIndexDefinitions& Definitions, uint8_t IndexCount, std::string_view Name);

// The definition area (24576 bytes) from memory: slots 0 .. IndexCount and
// 31 at their places, every other byte zero.
void PackIndexDefinitions(const TLarderIndexDefinitions& Definitions, uint8_t IndexCount, uint8_t* Area);
// Memory from the definition area: slots 0 .. IndexCount and 31; the others
// zero. An IndexCount above 30 takes 30.
void UnpackIndexDefinitions(const uint8_t* Area, uint8_t IndexCount, TLarderIndexDefinitions& Definitions);

} // namespace larder
