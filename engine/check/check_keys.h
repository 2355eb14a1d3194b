// Keys as the checker rebuilds them from records, and their order, to verify
// that every index holds every record under its current key in index order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/types/field_definition.h"
#include "engine/types/index_definition.h"

namespace larder::tool {

// The key of a record for an index: one segment per key field (null byte and
// the value's key form), then the record ID for a non-unique index.
std::vector<uint8_t> BuildCheckKey(const TLarderIndexDefinition& Index, std::span<const TLarderFieldDefinition> Fields,
                                   int32_t LocaleID, const uint8_t* Record);

// Index order of two keys of KeySize bytes: negative, 0 or positive.
int CompareCheckKeys(const TLarderIndexDefinition& Index, std::span<const TLarderFieldDefinition> Fields,
                     int32_t LocaleID, const uint8_t* A, const uint8_t* B);

} // namespace larder::tool
