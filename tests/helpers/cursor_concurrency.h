// The shared table of the concurrency test: rows (Writer, Seq, Payload) under
// a unique primary index on (Writer, Seq).
#pragma once

#include <cstdint>
#include <string>

#include "engine/managers/table_creation.h"
#include "engine/types/field_types.h"

namespace larder::test {

inline const char* const StressTableName = "Stress";

inline TLarderTableDesign StressTableDesign() {
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("Writer", dtInteger));
    Design.Fields.push_back(MakeFieldDesign("Seq", dtInteger));
    Design.Fields.push_back(MakeFieldDesign("Payload", dtString, stNone, 40));
    Design.HasPrimaryIndex = true;
    Design.PrimaryIndex.Fields = {"Writer", "Seq"};
    Design.PrimaryIndex.Unique = true;
    return Design;
}

// A payload that names its row, so a row torn between writers shows.
inline std::string StressPayload(int32_t Writer, int32_t Seq) {
    return "row " + std::to_string(Writer) + "/" + std::to_string(Seq) + " payload";
}

} // namespace larder::test
