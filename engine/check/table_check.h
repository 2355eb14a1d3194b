// The invariants of a table's three files, checked without the engine's
// caches: header rules, file sizes against counters, the free chains, record
// counts and hashes, every index as a B+-tree holding every active record
// under its current key, and the BLOB chains. Every walk is bounded by the
// blocks in the file, so a damaged table ends in a report, never in a loop.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "engine/types/data_header.h"
#include "engine/types/field_definition.h"

namespace larder::tool {

class TTableFiles;

// Problems beyond this many are counted, not listed.
inline constexpr std::size_t MaxListedProblems = 1000;

struct TTableCheckResult {
    std::vector<std::string> Problems; // one line each, at most MaxListedProblems
    std::size_t ProblemCount = 0;      // all problems found
    bool Clean() const { return ProblemCount == 0; }
};

TTableCheckResult CheckTable(TTableFiles& Files);

// Whether records can be read field by field: the fields follow each other
// from the first field offset and end where the record length says.
bool RecordLayoutSound(const TLarderDataHeader& Header, std::span<const TLarderFieldDefinition> Fields);

// The largest value the record's auto-increment fields hold; 0 when they
// are blank or there are none. The header's LastAutoIncID must reach it, or
// the next append hands out a value again.
int32_t LargestAutoIncValue(std::span<const TLarderFieldDefinition> Fields, const uint8_t* Record);

} // namespace larder::tool
