// The byte ranges a process holds locked on one file, sorted by first byte.
// Locks of one open file description never conflict with each other in the
// kernel, and memory files have no kernel at all, so both keep this table and
// refuse any overlap themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace larder::os {

class TRangeTable {
public:
    // True when the range is valid (length at least 1, no wrap-around) and
    // overlaps no held range.
    bool CanAdd(uint64_t Offset, uint64_t Length) const;
    // Adds the range when CanAdd allows it.
    bool Add(uint64_t Offset, uint64_t Length);
    // Removes the range that starts at exactly Offset. With CheckLength the
    // length must match as well.
    bool Remove(uint64_t Offset, uint64_t Length, bool CheckLength);
    // The length of the range that starts at exactly Offset, 0 when none does.
    uint64_t LengthAt(uint64_t Offset) const;
    size_t Count() const { return FRanges.size(); }
    void Clear() { FRanges.clear(); }
    void Reserve(size_t Capacity) { FRanges.reserve(Capacity); }

private:
    struct TRange {
        uint64_t First;
        uint64_t Last;
        uint64_t Length;
    };
    // Index of the first range whose first byte is at or after Offset.
    size_t LowerBound(uint64_t Offset) const;

    std::vector<TRange> FRanges;
};

} // namespace larder::os
