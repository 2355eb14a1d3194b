// A flat bit string over bit numbers 1 … BitCount, kept in 32-bit words
// (bit n is bit (n - 1) mod 32 of word (n - 1) div 32). No bit above BitCount
// is ever set, whatever the operation.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/library/base_object.h"

namespace larder {

class TLarderBitmap : public TLarderBaseObject {
public:
    static constexpr int32_t WordBits = 32;
    // Word arrays grow in steps of this many words; new words are zero.
    static constexpr int32_t CapacityStep = 8;

    TLarderBitmap() = default;
    explicit TLarderBitmap(int32_t ABitCount);
    TLarderBitmap(const TLarderBitmap& Source);
    TLarderBitmap& operator=(const TLarderBitmap& Source);
    ~TLarderBitmap() override = default;

    int32_t BitCount() const noexcept { return FBitCount; }
    // Resizes the word array; bits above the new count are cleared, and bits
    // that come into range on growth start clear. Negative counts are refused.
    void SetBitCount(int32_t Value);
    int32_t WordCount() const noexcept { return FWordCount; }
    int32_t Capacity() const noexcept { return FCapacity; }
    int32_t AllocatedBitCount() const noexcept { return FAllocatedBitCount; }
    int32_t EdgeBitCount() const noexcept { return FEdgeBitCount; }
    const uint32_t* Words() const noexcept { return FBitmap.data(); }

    // False for any n outside 1 … BitCount.
    bool BitSet(int32_t n) const noexcept;
    // n must lie in 1 … BitCount (std::out_of_range otherwise).
    void SetBit(int32_t n);
    // Bits outside 1 … BitCount are clear already; clearing them does nothing.
    void ClearBit(int32_t n) noexcept;
    int32_t TotalBitsSet() const noexcept;

    // The first set (clear) bit after n; n <= 0 starts at the beginning. On
    // success n becomes that bit; otherwise n stays and the answer is false.
    bool NextBitSet(int32_t& n) const noexcept;
    bool NextBitClear(int32_t& n) const noexcept;
    // The last set (clear) bit before n; any n above BitCount starts at the
    // end, n <= 1 finds nothing.
    bool PriorBitSet(int32_t& n) const noexcept;
    bool PriorBitClear(int32_t& n) const noexcept;
    // Walks on over set bits, counting them in Found (from 0), until MaxBits
    // are counted or the bits end; n is left on the last bit counted. True when
    // MaxBits were counted.
    bool NextBitsSet(int32_t& n, int32_t& Found, int32_t MaxBits) const noexcept;
    bool PriorBitsSet(int32_t& n, int32_t& Found, int32_t MaxBits) const noexcept;

    // Whole-bitmap operations over 1 … BitCount. A source of another extent
    // counts as clear beyond its own BitCount; its bits above this BitCount
    // are ignored.
    void AndBits(const TLarderBitmap& Source) noexcept;
    void OrBits(const TLarderBitmap& Source) noexcept;
    void XorBits(const TLarderBitmap& Source) noexcept;
    void NotBits() noexcept;
    void ClearBits() noexcept;
    void SetBits() noexcept;
    // Takes the source's bit count and bits.
    void Assign(const TLarderBitmap& Source);

    // Word-level searches over 0-based bit indexes below NBits, shared with
    // the sparse bitmap's nodes. They answer -1 when there is no such bit.
    static int32_t NextSetIndex(const uint32_t* Words, int32_t NBits, int32_t From) noexcept;
    static int32_t PriorSetIndex(const uint32_t* Words, int32_t NBits, int32_t From) noexcept;
    static int32_t NextClearIndex(const uint32_t* Words, int32_t NBits, int32_t From) noexcept;
    static int32_t PriorClearIndex(const uint32_t* Words, int32_t NBits, int32_t From) noexcept;
    // The mask of bits From … To (0-based, inclusive, clipped) within word W.
    static uint32_t RangeMask(int32_t W, int64_t From, int64_t To) noexcept;

private:
    uint32_t EdgeMask() const noexcept;

    std::vector<uint32_t> FBitmap;
    int32_t FWordCount = 0;
    int32_t FCapacity = 0;
    int32_t FBitCount = 0;
    int32_t FAllocatedBitCount = 0;
    int32_t FEdgeBitCount = 0;
};

} // namespace larder
