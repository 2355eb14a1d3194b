// A bitmap over record numbers 1 … BitCount for tables of up to 1,000,000,000
// records: a tree of 256-bit nodes in which only the parts that hold set bits
// need exist. Walks skip every subtree whose covering bit is clear, so they
// cost time in proportion to the set bits, not to BitCount.
//
// BitCount is set by the owner before each use (the record slots in use). No
// bit above BitCount is ever set: lowering BitCount drops the bits above it,
// and the whole-bitmap operations work over 1 … BitCount only.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/library/base_object.h"
#include "engine/library/sparse_bitmap_node.h"

namespace larder {

class TLarderSparseBitmap : public TLarderBaseObject {
public:
    // Minimal: nodes whose last bit is cleared are freed (else kept, cleared).
    // InitialLevel: the root's level, 0 (room for every record number) to 3
    // (one leaf of 256); the root moves up by itself when BitCount needs it.
    // OwnsObjects: objects attached to bits are freed when their bit goes.
    explicit TLarderSparseBitmap(bool AMinimal = true, int32_t AInitialLevel = 0, bool AOwnsObjects = true);
    ~TLarderSparseBitmap() override;
    TLarderSparseBitmap(const TLarderSparseBitmap&) = delete;
    TLarderSparseBitmap& operator=(const TLarderSparseBitmap&) = delete;

    int32_t BitCount() const noexcept { return FBitCount; }
    // Negative counts are refused (std::invalid_argument).
    void SetBitCount(int32_t Value);
    bool Minimal() const noexcept { return FMinimal; }
    bool OwnsObjects() const noexcept { return FOwnsObjects; }
    int32_t RootLevel() const noexcept { return FRootNode->Level(); }
    // Nodes in the tree, the root included (memory grows with the set bits).
    int64_t NodeCount() const noexcept { return FRootNode->NodeCount(); }

    // False for any n outside 1 … BitCount.
    bool BitSet(int32_t n) const noexcept;
    // Also hands back the object of the bit (none when the bit is clear).
    bool BitSet(int32_t n, TLarderBaseObject*& Object) const noexcept;
    // n must lie in 1 … BitCount (std::out_of_range otherwise).
    void SetBit(int32_t n);
    // Sets the bit and attaches Object to it (none detaches). An object the
    // bit already carries is freed when FreeObject is set and the bitmap owns
    // its objects; otherwise it is only let go and stays the caller's.
    void SetBit(int32_t n, TLarderBaseObject* Object, bool FreeObject);
    // Clears the bit and drops its object; bits outside the range are clear.
    void ClearBit(int32_t n) noexcept;
    int32_t TotalBitsSet() const noexcept;

    // The first set (clear) bit after n; n <= 0 starts at the beginning,
    // n >= BitCount answers false at once. On success n becomes that bit.
    bool NextBitSet(int32_t& n) const noexcept;
    bool NextBitSet(int32_t& n, TLarderBaseObject*& Object) const noexcept;
    bool NextBitClear(int32_t& n) const noexcept;
    // The last set (clear) bit before n; n above BitCount starts at the end,
    // n <= 1 answers false at once.
    bool PriorBitSet(int32_t& n) const noexcept;
    bool PriorBitClear(int32_t& n) const noexcept;
    // Walk on over set bits, counting them in Found (from 0), until MaxBits
    // are counted or the bits end; n is left on the last bit counted. True
    // when MaxBits were counted.
    bool NextBitsSet(int32_t& n, int32_t& Found, int32_t MaxBits) const noexcept;
    bool PriorBitsSet(int32_t& n, int32_t& Found, int32_t MaxBits) const noexcept;

    // Whole-bitmap operations over 1 … BitCount. A source of another extent
    // counts as clear beyond its own BitCount; its bits above this BitCount
    // are ignored. Bits that are cleared drop their objects; bits that are
    // set carry none.
    void AndBits(const TLarderSparseBitmap& Source);
    void OrBits(const TLarderSparseBitmap& Source);
    void XorBits(const TLarderSparseBitmap& Source);
    void NotBits();
    void ClearBits() noexcept;
    void SetBits();
    // Takes the source's BitCount and bits (not its objects).
    void Assign(const TLarderSparseBitmap& Source);

private:
    using TNode = TLarderSparseBitmapNode;
    enum class TCombine {
        And,
        Or,
        Xor
    };

    uint64_t RootRange() const noexcept;
    void RaiseRoot(int32_t Level);
    // The leaf that holds position P (0-based) with its bit index, or none.
    const TNode* FindLeaf(uint64_t P, int32_t& Index) const noexcept;
    TNode* SetPosition(uint64_t P, int32_t& Index);
    void ClearPosition(uint64_t P) noexcept;
    void Combine(const TLarderSparseBitmap& Source, TCombine Op);

    int32_t FBitCount = 0;
    std::unique_ptr<TNode> FRootNode;
    bool FMinimal;
    bool FOwnsObjects;
};

} // namespace larder
