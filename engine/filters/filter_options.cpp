/*
 * Maps an optimize level to a fixed lower-case word; a value outside the three enumerators leaves
 * the switch and reads "none".
 */
#include "engine/filters/filter_options.h"
#include "engine/filters/expr_types.h"

namespace larder {

const char* OptimizeLevelName(TLarderOptimizeLevel Level) noexcept {
    switch (Level) {
    case TLarderOptimizeLevel::olNone: return "none";
    case TLarderOptimizeLevel::olPartial: return "partial";
    case TLarderOptimizeLevel::olFull: return "full";
    }
    return "none";
}

} // namespace larder
