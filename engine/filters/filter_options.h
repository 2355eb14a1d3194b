// Options a filter is parsed and prepared with; shared by the expression
// code and the cursor that owns the filters.
#pragma once

#include <cstdint>

namespace larder {

// How far an index answers a condition.
enum class TLarderOptimizeLevel : uint8_t {
    olNone = 0,
    olPartial = 1,
    olFull = 2
};

// The most filters one cursor may carry.
inline constexpr int32_t MaxCursorFilters = 64;

const char* OptimizeLevelName(TLarderOptimizeLevel Level) noexcept;

} // namespace larder
