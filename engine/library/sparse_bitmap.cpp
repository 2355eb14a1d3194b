// The sparse bitmap. Positions inside the tree are 0-based (record number − 1);
// a node at level L covers 256 × Span(L) positions from its base.
#include "engine/library/sparse_bitmap.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "engine/library/bitmap.h"

namespace larder {

namespace {

using TNode = TLarderSparseBitmapNode;
// In a leaf a bit is the stored value; above the leaves it is a covering bit, which says that the
// child in that slot holds something, so that searches pass over clear slots without descending.
// One slot spans 1 position in a leaf and 256, 65536 and 16777216 positions at the levels above.
constexpr int32_t NodeBits = TNode::NodeBits;
constexpr int32_t NodeWords = TNode::NodeWords;
// Positions start at 0, so −1 cannot be one. They are 64 bits wide because a level 0 root covers
// more than an int32_t can hold.
constexpr int64_t None = -1;

int32_t NextSetChild(const TNode* N, int32_t From) noexcept {
    return TLarderBitmap::NextSetIndex(N->Words(), NodeBits, From);
}

int32_t PriorSetChild(const TNode* N, int32_t From) noexcept {
    return TLarderBitmap::PriorSetIndex(N->Words(), NodeBits, From);
}

// Brings the covering bit of child C in line with the child's content; an
// empty child of a minimal bitmap is freed.
void Settle(TNode* N, int32_t C) noexcept {
    TNode* Child = N->Child(C);
    if (Child && !Child->Empty()) {
        N->SetBitAt(C);
        return;
    }
    N->ClearBitAt(C);
    // Otherwise the empty child stays under a clear bit, which is why readers test the bit as well
    // as the pointer. Where it is freed, a pointer to it taken earlier is stale.
    if (Child && N->Minimal())
        N->FreeChild(C);
}

// Clears every bit below N (N itself stays).
void ClearNode(TNode* N) noexcept {
    if (N->IsLeaf()) {
        N->DropAllObjects();
    } else {
        for (int32_t C = 0; C < NodeBits; ++C) {
            if (!N->Child(C))
                continue;
            if (N->Minimal())
                N->FreeChild(C);
            else
                ClearNode(N->Child(C));
        }
    }
    for (int32_t W = 0; W < NodeWords; ++W) N->SetWord(W, 0);
}

// Settle runs even when the child is missing, so a covering bit without a node is cleared as well.
void ClearChild(TNode* N, int32_t C) noexcept {
    if (TNode* Child = N->Child(C))
        ClearNode(Child);
    Settle(N, C);
}

// The smallest set position >= From under N (whose first position is Base).
int64_t FindNext(const TNode* N, uint64_t Base, uint64_t From) noexcept {
    const uint64_t Span = N->Span();
    // From must not lie below Base, or the unsigned difference wraps. An offset of 256 or more
    // means that From is beyond this node.
    const uint64_t Offset = (From - Base) / Span;
    if (Offset >= static_cast<uint64_t>(NodeBits))
        return None;
    const auto C = static_cast<int32_t>(Offset);
    if (N->IsLeaf()) {
        const int32_t I = NextSetChild(N, C);
        return I < 0 ? None : static_cast<int64_t>(Base + static_cast<uint64_t>(I));
    }
    // Only this slot can hold positions on both sides of From, so its child gets From itself. The
    // later slots lie wholly above it and are searched from their own first position.
    if (N->Bit(C) && N->Child(C)) {
        const int64_t R = FindNext(N->Child(C), Base + C * Span, From);
        if (R != None)
            return R;
    }
    for (int32_t I = NextSetChild(N, C + 1); I >= 0; I = NextSetChild(N, I + 1)) {
        if (!N->Child(I))
            continue;
        const uint64_t ChildBase = Base + I * Span;
        const int64_t R = FindNext(N->Child(I), ChildBase, ChildBase);
        if (R != None)
            return R;
    }
    return None;
}

// The largest set position <= Upto under N (Upto >= Base).
int64_t FindPrior(const TNode* N, uint64_t Base, uint64_t Upto) noexcept {
    const uint64_t Span = N->Span();
    // An Upto beyond the node is clamped to the last slot, so that the whole node is searched.
    const auto C = static_cast<int32_t>(std::min<uint64_t>((Upto - Base) / Span, NodeBits - 1));
    if (N->IsLeaf()) {
        const int32_t I = PriorSetChild(N, C);
        return I < 0 ? None : static_cast<int64_t>(Base + static_cast<uint64_t>(I));
    }
    if (N->Bit(C) && N->Child(C)) {
        const uint64_t ChildBase = Base + C * Span;
        // With Base 0, Span 256 and Upto 700, C is 2 and its child starts at 512 and is searched
        // down from 700. If it has nothing there, slots 1 and 0 follow from their ends, 511 and
        // 255.
        const int64_t R = FindPrior(N->Child(C), ChildBase, std::min(Upto, ChildBase + Span - 1));
        if (R != None)
            return R;
    }
    for (int32_t I = PriorSetChild(N, C - 1); I >= 0; I = PriorSetChild(N, I - 1)) {
        if (!N->Child(I))
            continue;
        const uint64_t ChildBase = Base + I * Span;
        const int64_t R = FindPrior(N->Child(I), ChildBase, ChildBase + Span - 1);
        if (R != None)
            return R;
    }
    return None;
}

int64_t CountBits(const TNode* N) noexcept {
    if (N->IsLeaf())
        return N->BitsSet();
    // Covering bits only steer the descent and are not counted themselves.
    int64_t Count = 0;
    for (int32_t I = NextSetChild(N, 0); I >= 0; I = NextSetChild(N, I + 1))
        if (const TNode* Child = N->Child(I))
            Count += CountBits(Child);
    return Count;
}

// The bits of leaf word W (leaf at Base) whose positions lie below Limit.
uint32_t LimitMask(uint64_t Base, int32_t W, uint64_t Limit) noexcept {
    // Without this test the unsigned subtraction below would wrap for a leaf that starts at or
    // above Limit, and the whole leaf would be masked in.
    if (Limit <= Base)
        return 0;
    // For a leaf at 256 and a Limit of 300, Last is 43: word 0 is taken whole, word 1 with 12
    // bits, the others not at all.
    const uint64_t Last = std::min<uint64_t>(Limit - Base - 1, NodeBits - 1);
    return TLarderBitmap::RangeMask(W, 0, static_cast<int64_t>(Last));
}

// Sets (Fill) or inverts every position below Limit under N.
void FillOrInvert(TNode* N, uint64_t Base, uint64_t Limit, bool Invert) {
    if (N->IsLeaf()) {
        for (int32_t W = 0; W < NodeWords; ++W) {
            const uint32_t Mask = LimitMask(Base, W, Limit);
            const uint32_t Old = N->Word(W);
            const uint32_t New = Invert ? Old ^ Mask : Old | Mask;
            N->SetWord(W, New);
            // Bits that went from set to clear lose their objects. When filling, none do, as New
            // contains all of Old.
            N->DropObjects(W, Old & ~New);
        }
        return;
    }
    const uint64_t Span = N->Span();
    // Every child that starts below Limit is created, so this builds the tree for the whole count,
    // however few bits were set before. A Limit that falls inside a child is passed down and cut
    // by the leaf masks.
    for (int32_t C = 0; C < NodeBits && Base + C * Span < Limit; ++C) {
        FillOrInvert(N->MakeChild(C), Base + C * Span, Limit, Invert);
        // Inverting a full child leaves it empty, so its covering bit may have to go.
        Settle(N, C);
    }
}

} // namespace

TLarderSparseBitmap::TLarderSparseBitmap(bool AMinimal, int32_t AInitialLevel, bool AOwnsObjects)
    : FMinimal(AMinimal),
      FOwnsObjects(AOwnsObjects) {
    // The level only sets the starting size: 3 gives a single leaf for 256 positions, 0 a root
    // that is large enough for every int32_t count.
    if (AInitialLevel < 0 || AInitialLevel > TNode::LeafLevel)
        throw std::invalid_argument("sparse bitmap level outside 0 to 3");
    FRootNode = std::make_unique<TNode>(AInitialLevel, nullptr, FMinimal, FOwnsObjects);
}

TLarderSparseBitmap::~TLarderSparseBitmap() = default;

uint64_t TLarderSparseBitmap::RootRange() const noexcept { return uint64_t{NodeBits} * FRootNode->Span(); }

// Grows the tree at its top: the old root becomes child 0 of a new one, so its positions keep
// their values and no bits move. Going from level 3 to 2 raises the range from 256 to 65536. In a
// minimal bitmap an empty root is dropped instead of adopted.
void TLarderSparseBitmap::RaiseRoot(int32_t Level) {
    while (FRootNode->Level() > Level) {
        auto NewRoot = std::make_unique<TNode>(FRootNode->Level() - 1, nullptr, FMinimal, FOwnsObjects);
        // Read before the old root is handed over, as FRootNode cannot be asked afterwards.
        const bool Empty = FRootNode->Empty();
        if (!Empty || !FMinimal)
            NewRoot->AdoptChild(0, std::move(FRootNode));
        if (!Empty)
            NewRoot->SetBitAt(0);
        FRootNode = std::move(NewRoot);
    }
}

// Keeps the count within the root's range, which SetPosition relies on. The root is raised as
// needed but not lowered again when the count shrinks. Lowering the count from 300 to 256 clears
// from position 256 on, which is bit 257.
void TLarderSparseBitmap::SetBitCount(int32_t Value) {
    if (Value < 0)
        throw std::invalid_argument("negative bitmap size");
    while (static_cast<uint64_t>(Value) > RootRange()) RaiseRoot(FRootNode->Level() - 1);
    // Bits above a lowered count go, so that none is ever set beyond it.
    for (int64_t P = FindNext(FRootNode.get(), 0, static_cast<uint64_t>(Value)); P != None;
         P = FindNext(FRootNode.get(), 0, static_cast<uint64_t>(P) + 1))
        ClearPosition(static_cast<uint64_t>(P));
    FBitCount = Value;
}

// Under a level 1 root, position 69999 takes slot 1 (65536 positions), then slot 17 (4352 more)
// and ends at Index 111 of the leaf. A returned leaf does not mean that the bit is set; the caller
// tests that. Index is written only when a leaf is returned.
const TNode* TLarderSparseBitmap::FindLeaf(uint64_t P, int32_t& Index) const noexcept {
    const TNode* N = FRootNode.get();
    uint64_t Base = 0;
    for (;;) {
        const uint64_t Span = N->Span();
        const auto C = static_cast<int32_t>((P - Base) / Span);
        if (C >= NodeBits)
            return nullptr;
        if (N->IsLeaf()) {
            Index = C;
            return N;
        }
        if (!N->Bit(C) || !N->Child(C))
            return nullptr;
        Base += C * Span;
        N = N->Child(C);
    }
}

TNode* TLarderSparseBitmap::SetPosition(uint64_t P, int32_t& Index) {
    // Create the path first and set the covering bits last, so that a failed
    // allocation leaves no covering bit over an empty child.
    TNode* Path[TNode::LeafLevel + 1];
    int32_t Slots[TNode::LeafLevel + 1];
    int32_t Depth = 0;
    TNode* N = FRootNode.get();
    uint64_t Base = 0;
    for (;;) {
        // The slot is not checked against the node size, so P must lie within the root's range;
        // the callers ensure it by testing n against FBitCount.
        const uint64_t Span = N->Span();
        const auto C = static_cast<int32_t>((P - Base) / Span);
        Path[Depth] = N;
        Slots[Depth] = C;
        if (N->IsLeaf())
            break;
        ++Depth;
        Base += C * Span;
        N = N->MakeChild(C);
    }
    // The first round sets the bit in the leaf itself, the others the covering bits above it.
    for (int32_t D = Depth; D >= 0; --D) Path[D]->SetBitAt(Slots[D]);
    Index = Slots[Depth];
    return Path[Depth];
}

// Records the path because nodes are settled from the leaf upwards. Settling a parent may free the
// node below it, so the closing loop moves on to the parent and does not touch the freed node
// again. It stops at the first node that still holds something.
void TLarderSparseBitmap::ClearPosition(uint64_t P) noexcept {
    TNode* Path[TNode::LeafLevel + 1];
    int32_t Slots[TNode::LeafLevel + 1];
    int32_t Depth = 0;
    TNode* N = FRootNode.get();
    uint64_t Base = 0;
    for (;;) {
        const uint64_t Span = N->Span();
        const auto C = static_cast<int32_t>((P - Base) / Span);
        if (C >= NodeBits || !N->Bit(C))
            return;
        Path[Depth] = N;
        Slots[Depth] = C;
        if (N->IsLeaf())
            break;
        if (!N->Child(C))
            return;
        ++Depth;
        Base += C * Span;
        N = N->Child(C);
    }
    Path[Depth]->ClearBitAt(Slots[Depth]);
    Path[Depth]->DropObject(Slots[Depth]);
    // Empty nodes give up their covering bit, all the way up as far as needed.
    for (int32_t D = Depth; D > 0 && Path[D]->Empty(); --D) Settle(Path[D - 1], Slots[D - 1]);
}

bool TLarderSparseBitmap::BitSet(int32_t n) const noexcept {
    TLarderBaseObject* Object;
    return BitSet(n, Object);
}

bool TLarderSparseBitmap::BitSet(int32_t n, TLarderBaseObject*& Object) const noexcept {
    // Set first, so that the caller gets no object whenever the answer is false.
    Object = nullptr;
    if (n < 1 || n > FBitCount)
        return false;
    int32_t Index;
    const TNode* Leaf = FindLeaf(static_cast<uint64_t>(n) - 1, Index);
    if (!Leaf || !Leaf->Bit(Index))
        return false;
    Object = Leaf->Object(Index);
    return true;
}

void TLarderSparseBitmap::SetBit(int32_t n) {
    if (n < 1 || n > FBitCount)
        throw std::out_of_range("bit number outside the bitmap");
    int32_t Index;
    SetPosition(static_cast<uint64_t>(n) - 1, Index);
}

void TLarderSparseBitmap::SetBit(int32_t n, TLarderBaseObject* Object, bool FreeObject) {
    if (n < 1 || n > FBitCount)
        throw std::out_of_range("bit number outside the bitmap");
    int32_t Index;
    // The bit comes first, since its path creates the leaf that is to hold the object.
    TNode* Leaf = SetPosition(static_cast<uint64_t>(n) - 1, Index);
    Leaf->PutObject(Index, Object, FreeObject);
}

void TLarderSparseBitmap::ClearBit(int32_t n) noexcept {
    // Numbers outside the bitmap are ignored here, where SetBit throws.
    if (n < 1 || n > FBitCount)
        return;
    ClearPosition(static_cast<uint64_t>(n) - 1);
}

int32_t TLarderSparseBitmap::TotalBitsSet() const noexcept { return static_cast<int32_t>(CountBits(FRootNode.get())); }

bool TLarderSparseBitmap::NextBitSet(int32_t& n) const noexcept {
    if (n >= FBitCount)
        return false;
    // Bit n is position n − 1, so position n is the first one after it: for n = 5 the search
    // starts at position 5, which is bit 6. Zero and negative numbers start at bit 1. When nothing
    // is found, n keeps its value.
    const int64_t P = FindNext(FRootNode.get(), 0, static_cast<uint64_t>(std::max(n, 0)));
    if (P == None || P >= FBitCount)
        return false;
    n = static_cast<int32_t>(P + 1);
    return true;
}

bool TLarderSparseBitmap::NextBitSet(int32_t& n, TLarderBaseObject*& Object) const noexcept {
    Object = nullptr;
    if (!NextBitSet(n))
        return false;
    int32_t Index;
    if (const TNode* Leaf = FindLeaf(static_cast<uint64_t>(n) - 1, Index))
        Object = Leaf->Object(Index);
    return true;
}

bool TLarderSparseBitmap::PriorBitSet(int32_t& n) const noexcept {
    if (n <= 1 || FBitCount == 0)
        return false;
    // A number beyond the count starts at the last bit, so FBitCount + 1 begins a full backward
    // walk. For n = 6 the search starts at position 4, which is bit 5.
    const int32_t Upto = std::min(n - 1, FBitCount);
    const int64_t P = FindPrior(FRootNode.get(), 0, static_cast<uint64_t>(Upto) - 1);
    if (P == None)
        return false;
    n = static_cast<int32_t>(P + 1);
    return true;
}

bool TLarderSparseBitmap::NextBitClear(int32_t& n) const noexcept {
    if (n >= FBitCount)
        return false;
    uint64_t P = static_cast<uint64_t>(std::max(n, 0));
    // Descend to P; a clear covering bit means P itself is clear. Past a full
    // leaf, start again from the next block.
    while (P < static_cast<uint64_t>(FBitCount)) {
        const TNode* N = FRootNode.get();
        uint64_t Base = 0;
        for (;;) {
            const uint64_t Span = N->Span();
            const auto C = static_cast<int32_t>((P - Base) / Span);
            // A clear slot above the leaves means that its whole block is clear, P included, so
            // the answer needs no further descent.
            if (!N->Bit(C) || (!N->IsLeaf() && !N->Child(C))) {
                n = static_cast<int32_t>(P + 1);
                return true;
            }
            if (N->IsLeaf()) {
                const int32_t I = TLarderBitmap::NextClearIndex(N->Words(), NodeBits, C);
                if (I >= 0) {
                    // The leaf may reach past the count: with 300 bits and 257 to 300 set, the
                    // first clear index is 44, position 300, which is no longer part of the
                    // bitmap.
                    if (Base + static_cast<uint64_t>(I) >= static_cast<uint64_t>(FBitCount))
                        return false;
                    n = static_cast<int32_t>(Base + static_cast<uint64_t>(I) + 1);
                    return true;
                }
                // Always moves P forward, to the first position of the following leaf, so the
                // outer loop ends at the count at the latest.
                P = Base + NodeBits;
                break;
            }
            Base += C * Span;
            N = N->Child(C);
        }
    }
    return false;
}

bool TLarderSparseBitmap::PriorBitClear(int32_t& n) const noexcept {
    if (n <= 1 || FBitCount == 0)
        return false;
    // Signed, unlike in NextBitClear, because the walk ends by going below 0.
    int64_t P = std::min(n - 1, FBitCount) - 1;
    while (P >= 0) {
        const TNode* N = FRootNode.get();
        uint64_t Base = 0;
        for (;;) {
            const uint64_t Span = N->Span();
            const auto C = static_cast<int32_t>((static_cast<uint64_t>(P) - Base) / Span);
            if (!N->Bit(C) || (!N->IsLeaf() && !N->Child(C))) {
                n = static_cast<int32_t>(P + 1);
                return true;
            }
            if (N->IsLeaf()) {
                const int32_t I = TLarderBitmap::PriorClearIndex(N->Words(), NodeBits, C);
                if (I >= 0) {
                    n = static_cast<int32_t>(Base + static_cast<uint64_t>(I) + 1);
                    return true;
                }
                // Goes on at the last position of the leaf before; after the first leaf this is −1
                // and ends the walk.
                P = static_cast<int64_t>(Base) - 1;
                break;
            }
            Base += C * Span;
            N = N->Child(C);
        }
    }
    return false;
}

// Steps n forward by up to MaxBits set bits. When too few are left the result is false, yet n
// stands on the last bit found and Found tells how many there were. A MaxBits of 0 or less
// succeeds at once and leaves n alone.
bool TLarderSparseBitmap::NextBitsSet(int32_t& n, int32_t& Found, int32_t MaxBits) const noexcept {
    Found = 0;
    while (Found < MaxBits && NextBitSet(n)) ++Found;
    return Found >= MaxBits;
}

bool TLarderSparseBitmap::PriorBitsSet(int32_t& n, int32_t& Found, int32_t MaxBits) const noexcept {
    Found = 0;
    while (Found < MaxBits && PriorBitSet(n)) ++Found;
    return Found >= MaxBits;
}

namespace {

// Combines Src into Dst, two nodes of one level over the same positions from
// Base. Or and Xor leave every position at or above Limit alone.
template <class TOp>
void CombineNodes(TNode* Dst, const TNode* Src, uint64_t Base, uint64_t Limit, bool IsAnd, TOp Op) {
    if (Dst->IsLeaf()) {
        for (int32_t W = 0; W < NodeWords; ++W) {
            const uint32_t Old = Dst->Word(W);
            const uint32_t From = Src ? Src->Word(W) : 0u;
            // The mask is applied to the source and not to the result, so bits of Dst are kept
            // whatever the limit. And needs no mask, since it can only clear. Only words are
            // combined; the source's objects are not carried over.
            const uint32_t New = IsAnd ? Old & From : Op(Old, From & LimitMask(Base, W, Limit));
            Dst->SetWord(W, New);
            Dst->DropObjects(W, Old & ~New);
        }
        return;
    }
    const uint64_t Span = Dst->Span();
    if (IsAnd) {
        for (int32_t C = NextSetChild(Dst, 0); C >= 0; C = NextSetChild(Dst, C + 1)) {
            // A source child under a clear covering bit counts as absent, so everything Dst has in
            // that slot is cleared.
            const TNode* From = Src && Src->Bit(C) ? Src->Child(C) : nullptr;
            if (!From || !Dst->Child(C)) {
                ClearChild(Dst, C);
                continue;
            }
            CombineNodes(Dst->Child(C), From, Base + C * Span, Limit, IsAnd, Op);
            Settle(Dst, C);
        }
        return;
    }
    if (!Src)
        return;
    // Or and Xor with zeros change nothing, so slots that are clear in the source are passed over
    // and no nodes are created for them.
    for (int32_t C = NextSetChild(Src, 0); C >= 0 && Base + C * Span < Limit; C = NextSetChild(Src, C + 1)) {
        if (!Src->Child(C))
            continue;
        CombineNodes(Dst->MakeChild(C), Src->Child(C), Base + C * Span, Limit, IsAnd, Op);
        // Xor of equal contents empties the child, which must then lose its covering bit.
        Settle(Dst, C);
    }
}

} // namespace

void TLarderSparseBitmap::Combine(const TLarderSparseBitmap& Source, TCombine Op) {
    // With itself as source, And and Or change nothing and Xor clears everything. Handling this
    // here also keeps the steps below from changing the tree they are reading.
    if (&Source == this) {
        if (Op == TCombine::Xor)
            ClearBits();
        return;
    }
    // Nodes can only be combined level by level, so a root smaller than the source's is raised
    // first. The count stays as it is, and source bits beyond it are left out through Limit.
    const int32_t SourceLevel = Source.FRootNode->Level();
    if (SourceLevel < FRootNode->Level())
        RaiseRoot(SourceLevel);
    // The source covers only the first block of a larger root: work on the
    // chain of first children down to its level. AND clears everything else.
    std::vector<TNode*> Chain{FRootNode.get()};
    while (Chain.back()->Level() < SourceLevel) {
        TNode* N = Chain.back();
        if (Op == TCombine::And) {
            // Starts at slot 1 because slot 0 is the block that the source covers and is combined
            // further down.
            for (int32_t C = NextSetChild(N, 1); C >= 0; C = NextSetChild(N, C + 1)) ClearChild(N, C);
            if (!N->Child(0))
                break;
            Chain.push_back(N->Child(0));
        } else {
            Chain.push_back(N->MakeChild(0));
        }
    }
    // The chain's covering bits are settled also when an allocation fails, so
    // that no set bit hides under a clear one.
    const auto SettleChain = [&Chain] {
        // Goes from the bottom up, since whether a node is empty depends on the nodes below it.
        // Settling may free Chain[D], so the chain must not be used afterwards.
        for (size_t D = Chain.size() - 1; D > 0; --D) Settle(Chain[D - 1], 0);
    };
    const uint64_t Limit = static_cast<uint64_t>(FBitCount);
    const TNode* From = Source.FRootNode.get();
    TNode* Into = Chain.back();
    try {
        // An AND whose chain ended early found nothing of ours under the source.
        if (Into->Level() == SourceLevel) {
            switch (Op) {
            case TCombine::And:
                CombineNodes(Into, From, 0, Limit, true, [](uint32_t A, uint32_t B) { return A & B; });
                break;
            case TCombine::Or:
                CombineNodes(Into, From, 0, Limit, false, [](uint32_t A, uint32_t B) { return A | B; });
                break;
            case TCombine::Xor:
                CombineNodes(Into, From, 0, Limit, false, [](uint32_t A, uint32_t B) { return A ^ B; });
                break;
            }
        }
    } catch (...) {
        SettleChain();
        throw;
    }
    SettleChain();
}

void TLarderSparseBitmap::AndBits(const TLarderSparseBitmap& Source) { Combine(Source, TCombine::And); }

void TLarderSparseBitmap::OrBits(const TLarderSparseBitmap& Source) { Combine(Source, TCombine::Or); }

void TLarderSparseBitmap::XorBits(const TLarderSparseBitmap& Source) { Combine(Source, TCombine::Xor); }

void TLarderSparseBitmap::NotBits() {
    // Bits above the count stay clear, because the inversion is limited to it. Objects of bits
    // that become clear are dropped.
    if (FBitCount > 0)
        FillOrInvert(FRootNode.get(), 0, static_cast<uint64_t>(FBitCount), true);
}

void TLarderSparseBitmap::SetBits() {
    if (FBitCount > 0)
        FillOrInvert(FRootNode.get(), 0, static_cast<uint64_t>(FBitCount), false);
}

void TLarderSparseBitmap::ClearBits() noexcept { ClearNode(FRootNode.get()); }

void TLarderSparseBitmap::Assign(const TLarderSparseBitmap& Source) {
    if (&Source == this)
        return;
    // Cleared first, so that SetBitCount has no bits to remove and OrBits yields exactly the
    // source's bits. Objects attached in the source are not copied.
    ClearBits();
    SetBitCount(Source.FBitCount);
    OrBits(Source);
}

} // namespace larder
