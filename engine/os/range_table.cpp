// Sorted table of held byte ranges.
#include "engine/os/range_table.h"

#include <algorithm>

namespace larder::os {

// Keeps the ranges sorted by first byte and disjoint, so one binary search serves insertion,
// removal and lookup. Add inserts at the index LowerBound returns, which preserves the order that
// the next search relies on.
size_t TRangeTable::LowerBound(uint64_t Offset) const {
    auto It = std::lower_bound(FRanges.begin(), FRanges.end(), Offset,
                               [](const TRange& R, uint64_t O) { return R.First < O; });
    return static_cast<size_t>(It - FRanges.begin());
}

bool TRangeTable::CanAdd(uint64_t Offset, uint64_t Length) const {
    // Subtracting 1 first lets a range end on the last 64-bit offset; only a sum that really wraps
    // is refused.
    if (Length == 0 || Offset + (Length - 1) < Offset)
        return false;
    const uint64_t Last = Offset + (Length - 1);
    const size_t I = LowerBound(Offset);
    if (I < FRanges.size() && FRanges[I].First == Offset)
        return false;
    // As held ranges are disjoint, only the two neighbours can overlap. With 10..19 held, offset
    // 19 fails here and 20 passes.
    if (I > 0 && FRanges[I - 1].Last >= Offset)
        return false;
    // With 10..19 held, offset 5 and length 6 gives Last 10 and fails; length 5 fits.
    if (I < FRanges.size() && Last >= FRanges[I].First)
        return false;
    return true;
}

bool TRangeTable::Add(uint64_t Offset, uint64_t Length) {
    if (!CanAdd(Offset, Length))
        return false;
    const size_t I = LowerBound(Offset);
    FRanges.insert(FRanges.begin() + static_cast<std::ptrdiff_t>(I), TRange{Offset, Offset + (Length - 1), Length});
    return true;
}

bool TRangeTable::Remove(uint64_t Offset, uint64_t Length, bool CheckLength) {
    const size_t I = LowerBound(Offset);
    if (I >= FRanges.size() || FRanges[I].First != Offset)
        return false;
    if (CheckLength && FRanges[I].Length != Length)
        return false;
    FRanges.erase(FRanges.begin() + static_cast<std::ptrdiff_t>(I));
    return true;
}

uint64_t TRangeTable::LengthAt(uint64_t Offset) const {
    const size_t I = LowerBound(Offset);
    if (I >= FRanges.size() || FRanges[I].First != Offset)
        return 0;
    return FRanges[I].Length;
}

} // namespace larder::os
