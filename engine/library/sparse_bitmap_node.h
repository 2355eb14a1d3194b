// One node of a sparse bitmap: 256 bits, each standing for a block of record
// numbers (2^24 at level 0, 2^16 at 1, 256 at 2, the number itself at level 3
// and any level above). A bit of a non-leaf node is set exactly when its child
// holds a set bit. Leaves may carry one object per bit.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/library/base_object.h"
#include "engine/library/optional_delete.h"

namespace larder {

class TLarderSparseBitmapNode {
public:
    static constexpr int32_t NodeBits = 256;
    static constexpr int32_t NodeWords = NodeBits / 32;
    static constexpr int32_t LeafLevel = 3;
    // Child arrays grow in steps of this many entries.
    static constexpr int32_t NodeGrowth = 32;

    TLarderSparseBitmapNode(int32_t ALevel, TLarderSparseBitmapNode* AUpperNode, bool AMinimal, bool AOwnsObjects);
    ~TLarderSparseBitmapNode() = default;
    TLarderSparseBitmapNode(const TLarderSparseBitmapNode&) = delete;
    TLarderSparseBitmapNode& operator=(const TLarderSparseBitmapNode&) = delete;

    // Record numbers one bit of a node at this level covers.
    static uint64_t Span(int32_t Level) noexcept {
        return Level >= LeafLevel ? 1 : uint64_t{1} << (8 * (LeafLevel - Level));
    }
    int32_t Level() const noexcept { return FLevel; }
    uint64_t Span() const noexcept { return Span(FLevel); }
    bool IsLeaf() const noexcept { return FLevel >= LeafLevel; }
    TLarderSparseBitmapNode* UpperNode() const noexcept { return FUpperNode; }
    void SetUpperNode(TLarderSparseBitmapNode* Value) noexcept { FUpperNode = Value; }

    bool Bit(int32_t I) const noexcept { return (FBitmap[I / 32] >> (I % 32)) & 1u; }
    void SetBitAt(int32_t I) noexcept { FBitmap[I / 32] |= 1u << (I % 32); }
    void ClearBitAt(int32_t I) noexcept { FBitmap[I / 32] &= ~(1u << (I % 32)); }
    uint32_t Word(int32_t W) const noexcept { return FBitmap[W]; }
    void SetWord(int32_t W, uint32_t Value) noexcept { FBitmap[W] = Value; }
    const uint32_t* Words() const noexcept { return FBitmap.data(); }
    bool Empty() const noexcept;
    int32_t BitsSet() const noexcept;

    // Children (non-leaf nodes only).
    TLarderSparseBitmapNode* Child(int32_t I) const noexcept {
        return I < static_cast<int32_t>(FNodes.size()) ? FNodes[I].get() : nullptr;
    }
    // The child at I, created (empty) when missing.
    TLarderSparseBitmapNode* MakeChild(int32_t I);
    void FreeChild(int32_t I) noexcept;
    // Hands a child over (used when the root moves up a level).
    void AdoptChild(int32_t I, std::unique_ptr<TLarderSparseBitmapNode> Node);
    int32_t NumNodes() const noexcept { return FNumNodes; }
    // This node and every node below it.
    int64_t NodeCount() const noexcept;

    // Objects (leaves only). Dropping frees the object when the bitmap owns it.
    TLarderBaseObject* Object(int32_t I) const noexcept { return FObjects.empty() ? nullptr : FObjects[I].get(); }
    // Attaches Object to bit I. An object already there is freed when
    // FreeObject is set and the bitmap owns its objects, else only let go.
    void PutObject(int32_t I, TLarderBaseObject* Object, bool FreeObject);
    void DropObject(int32_t I) noexcept;
    // Drops the objects of the bits of Mask in word W.
    void DropObjects(int32_t W, uint32_t Mask) noexcept;
    void DropAllObjects() noexcept;
    int32_t NumObjects() const noexcept { return FNumObjects; }

    bool Minimal() const noexcept { return FMinimal; }
    bool OwnsObjects() const noexcept { return FOwnsObjects; }

private:
    int32_t FLevel;
    std::array<uint32_t, NodeWords> FBitmap{};
    TLarderSparseBitmapNode* FUpperNode;
    bool FMinimal;
    bool FOwnsObjects;
    std::vector<std::unique_ptr<TLarderSparseBitmapNode>> FNodes;
    int32_t FNumNodes = 0;
    std::vector<TLarderMaybeOwned<TLarderBaseObject>> FObjects;
    int32_t FNumObjects = 0;
};

} // namespace larder
