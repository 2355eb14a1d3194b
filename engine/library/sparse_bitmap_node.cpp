// Nodes of the sparse bitmap.
#include "engine/library/sparse_bitmap_node.h"

#include <bit>

namespace larder {

// Grows and shrinks one node's child and object arrays on demand, keeping a count beside each so
// that emptiness is known without a scan. Children are owned by their parent and point back to it.
// Nothing here touches the bitmap when a child or object comes or goes, so callers must set or
// clear the matching bit themselves.
TLarderSparseBitmapNode::TLarderSparseBitmapNode(int32_t ALevel, TLarderSparseBitmapNode* AUpperNode, bool AMinimal,
                                                 bool AOwnsObjects)
    : FLevel(ALevel),
      FUpperNode(AUpperNode),
      FMinimal(AMinimal),
      FOwnsObjects(AOwnsObjects) {}

bool TLarderSparseBitmapNode::Empty() const noexcept {
    for (uint32_t W : FBitmap)
        if (W != 0)
            return false;
    return true;
}

int32_t TLarderSparseBitmapNode::BitsSet() const noexcept {
    int32_t Count = 0;
    for (uint32_t W : FBitmap) Count += std::popcount(W);
    return Count;
}

TLarderSparseBitmapNode* TLarderSparseBitmapNode::MakeChild(int32_t I) {
    if (I >= static_cast<int32_t>(FNodes.size())) {
        // Rounds up to a whole step that includes I: for I = 40, (40 / 32 + 1) * 32 gives 64
        // entries.
        const int32_t Size = (I / NodeGrowth + 1) * NodeGrowth;
        FNodes.resize(static_cast<size_t>(Size));
    }
    auto& Slot = FNodes[I];
    if (!Slot) {
        Slot = std::make_unique<TLarderSparseBitmapNode>(FLevel + 1, this, FMinimal, FOwnsObjects);
        ++FNumNodes;
    }
    return Slot.get();
}

void TLarderSparseBitmapNode::FreeChild(int32_t I) noexcept {
    if (I < static_cast<int32_t>(FNodes.size()) && FNodes[I]) {
        FNodes[I].reset();
        --FNumNodes;
    }
}

void TLarderSparseBitmapNode::AdoptChild(int32_t I, std::unique_ptr<TLarderSparseBitmapNode> Node) {
    // The old child goes first, even when Node is null, so adopting null just empties the slot.
    FreeChild(I);
    if (!Node)
        return;
    if (I >= static_cast<int32_t>(FNodes.size()))
        FNodes.resize(static_cast<size_t>((I / NodeGrowth + 1) * NodeGrowth));
    Node->FUpperNode = this;
    FNodes[I] = std::move(Node);
    ++FNumNodes;
}

int64_t TLarderSparseBitmapNode::NodeCount() const noexcept {
    int64_t Count = 1;
    for (const auto& Node : FNodes)
        if (Node)
            Count += Node->NodeCount();
    return Count;
}

void TLarderSparseBitmapNode::PutObject(int32_t I, TLarderBaseObject* Object, bool FreeObject) {
    if (FObjects.empty()) {
        if (!Object)
            return;
        // All 256 slots are made at once, each with a deleter carrying the ownership flag, so
        // later calls can index by bit directly.
        FObjects.reserve(NodeBits);
        for (int32_t K = 0; K < NodeBits; ++K)
            FObjects.emplace_back(nullptr, TLarderOptionalDelete<TLarderBaseObject>{FOwnsObjects});
    }
    auto& Slot = FObjects[I];
    // Attaching the same object again must stop here, or the reset below could free it and then
    // store the dead pointer.
    if (Slot.get() == Object)
        return;
    if (Slot) {
        if (!FreeObject)
            (void)Slot.release();
        Slot.reset();
        --FNumObjects;
    }
    if (Object) {
        Slot.reset(Object);
        ++FNumObjects;
    }
}

void TLarderSparseBitmapNode::DropObject(int32_t I) noexcept {
    if (FObjects.empty() || !FObjects[I])
        return;
    FObjects[I].reset();
    --FNumObjects;
}

void TLarderSparseBitmapNode::DropObjects(int32_t W, uint32_t Mask) noexcept {
    if (FNumObjects == 0)
        return;
    while (Mask != 0) {
        // With W = 2 and Mask = 0x12 this drops bits 65 and 68; the next line removes the lowest
        // set bit each time.
        DropObject(W * 32 + std::countr_zero(Mask));
        Mask &= Mask - 1;
    }
}

void TLarderSparseBitmapNode::DropAllObjects() noexcept {
    if (FNumObjects == 0)
        return;
    for (auto& Slot : FObjects) Slot.reset();
    FNumObjects = 0;
}

} // namespace larder
