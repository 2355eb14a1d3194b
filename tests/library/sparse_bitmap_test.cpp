// The sparse bitmap: the tree's memory, every internal boundary, walks against
// a plain set, whole-bitmap operations between extents and root levels, and
// the objects that leaves carry.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "engine/library/sparse_bitmap.h"

namespace larder {
namespace {

// Checks a tree-shaped bitmap, whose bits are numbered from 1, against a plain std::set that holds
// the same bits. Helpers fill a bitmap from a set, walk it in both directions and compare walks
// and node counts with the model. A test has to raise the bit count before it sets bits, since a
// new bitmap has none and setting a bit above the count throws. Node counts show whether emptied
// branches are freed, and a live counter shows the same for objects attached to bits.
constexpr int32_t Billion = 1000000000;
// The highest bit number is also the highest int32_t, so arithmetic around it is done in int64_t.
constexpr int32_t LastBit = INT32_MAX;

// Bit numbers on both sides of every boundary of the tree: 32-bit words, the
// 256-bit leaves, the level-2 and level-1 blocks, and the top.
const std::vector<int32_t> Boundaries = {
    1,        2,        31,       32,          33,      64,          65,          255,      256,
    257,      512,      513,      65535,       65536,   65537,       131073,      16777215, 16777216,
    16777217, 33554432, 33554433, Billion - 1, Billion, Billion + 1, LastBit - 1, LastBit,
};

// NextBitSet looks strictly above n and moves n to what it finds, so the loop needs no step of its
// own and starts at 0 to include bit 1.
std::set<int32_t> Walk(const TLarderSparseBitmap& B) {
    std::set<int32_t> Result;
    for (int32_t n = 0; B.NextBitSet(n);) Result.insert(n);
    return Result;
}

// PriorBitSet looks strictly below n, and no int32_t lies above LastBit to start from. That one
// bit is therefore tested directly.
std::set<int32_t> WalkBack(const TLarderSparseBitmap& B) {
    std::set<int32_t> Result;
    for (int32_t n = LastBit; B.PriorBitSet(n);) Result.insert(n);
    if (B.BitCount() == LastBit && B.BitSet(LastBit))
        Result.insert(LastBit);
    return Result;
}

// The bit count must already cover the whole set, or SetBit throws.
void Fill(TLarderSparseBitmap& B, const std::set<int32_t>& Set) {
    for (int32_t n : Set) B.SetBit(n);
}

// Walks from n, n ± 1 around every bit of the model, and the ends, in both
// directions, for set and clear bits alike.
void ExpectWalksMatch(const TLarderSparseBitmap& B, const std::set<int32_t>& Model) {
    ASSERT_EQ(B.TotalBitsSet(), static_cast<int32_t>(Model.size()));
    // Starting points are 64-bit because n + 2 and BitCount + 1 can pass INT32_MAX; those that do
    // are skipped below.
    std::set<int64_t> Starts{-1, 0, 1, int64_t{B.BitCount()}, int64_t{B.BitCount()} + 1};
    for (int32_t n : Model)
        for (int64_t D = -2; D <= 2; ++D) Starts.insert(n + D);
    for (int32_t n : Boundaries) Starts.insert(n);
    for (int64_t S : Starts) {
        if (S < INT32_MIN || S > INT32_MAX)
            continue;
        const auto From = static_cast<int32_t>(S);
        EXPECT_EQ(B.BitSet(From), Model.count(From) == 1) << From;

        int32_t n = From;
        // The first model bit above From is the expected answer. When there is none, the walk must
        // return false and leave n as it was.
        auto After = Model.upper_bound(From);
        ASSERT_EQ(B.NextBitSet(n), After != Model.end()) << "next from " << From;
        EXPECT_EQ(n, After != Model.end() ? *After : From);

        n = From;
        // lower_bound gives the first bit at or above From, so the one before it is the nearest
        // strictly below. If it is the first element, nothing lies below.
        auto Before = Model.lower_bound(From);
        ASSERT_EQ(B.PriorBitSet(n), Before != Model.begin()) << "prior from " << From;
        EXPECT_EQ(n, Before != Model.begin() ? *std::prev(Before) : From);

        // Clear bits are not in the model, so they are found by stepping over set ones. A start of
        // -1 or 0 begins at bit 1, as no lower bit exists.
        int64_t Clear = std::max<int64_t>(From, 0) + 1;
        while (Clear <= B.BitCount() && Model.count(static_cast<int32_t>(Clear))) ++Clear;
        n = From;
        ASSERT_EQ(B.NextBitClear(n), Clear <= B.BitCount()) << "next clear from " << From;
        if (Clear <= B.BitCount()) {
            EXPECT_EQ(n, Clear);
        }

        // A start above the bit count begins at the count itself, since bits beyond it are neither
        // set nor clear.
        Clear = std::min<int64_t>(int64_t{From} - 1, B.BitCount());
        while (Clear >= 1 && Model.count(static_cast<int32_t>(Clear))) --Clear;
        n = From;
        ASSERT_EQ(B.PriorBitClear(n), Clear >= 1) << "prior clear from " << From;
        if (Clear >= 1) {
            EXPECT_EQ(n, Clear);
        }
    }
}

// A minimal bitmap holds no more nodes than one built afresh from its bits.
void ExpectCompact(const TLarderSparseBitmap& B, const std::set<int32_t>& Model) {
    if (!B.Minimal())
        return;
    // The same root level is needed for a fair comparison: a deeper tree spends more nodes on the
    // same bits.
    TLarderSparseBitmap Fresh(true, B.RootLevel());
    Fresh.SetBitCount(B.BitCount());
    Fill(Fresh, Model);
    EXPECT_EQ(B.NodeCount(), Fresh.NodeCount());
}

TEST(SparseBitmapTest, FirstAndBillionthBitMakeTwoLeaves) {
    TLarderSparseBitmap B;
    B.SetBitCount(Billion);
    EXPECT_EQ(B.NodeCount(), 1);
    B.SetBit(1);
    B.SetBit(Billion);
    // The root, and a level-1, a level-2 node and a leaf for each bit.
    EXPECT_EQ(B.NodeCount(), 7);
    int32_t n = 0;
    ASSERT_TRUE(B.NextBitSet(n));
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(B.NextBitSet(n));
    EXPECT_EQ(n, Billion);
    EXPECT_FALSE(B.NextBitSet(n));
    // A failed walk leaves n on the last bit found.
    EXPECT_EQ(n, Billion);
    EXPECT_EQ(B.TotalBitsSet(), 2);
}

// Bit 16777217 opens the second level-1 block and needs a root, two inner nodes and a leaf.
// Clearing it leaves the bare root when minimal and all four nodes otherwise. Bit 16777218 falls
// in the same leaf, so the kept path is used again and the count stays 4.
TEST(SparseBitmapTest, ClearingTheOnlyBitFreesTheTreeWhenMinimal) {
    for (bool Minimal : {true, false}) {
        TLarderSparseBitmap B(Minimal);
        B.SetBitCount(LastBit);
        B.SetBit(16777217);
        EXPECT_EQ(B.NodeCount(), 4);
        B.ClearBit(16777217);
        EXPECT_EQ(B.NodeCount(), Minimal ? 1 : 4) << Minimal;
        EXPECT_EQ(B.TotalBitsSet(), 0);
        EXPECT_TRUE(Walk(B).empty());
        int32_t n = 0;
        EXPECT_TRUE(B.NextBitClear(n));
        EXPECT_EQ(n, 1);
        B.SetBit(16777218);
        EXPECT_EQ(Walk(B), std::set<int32_t>{16777218});
        B.ClearBits();
        EXPECT_EQ(B.NodeCount(), Minimal ? 1 : 4);
        EXPECT_TRUE(Walk(B).empty());
    }
}

// With a bit count of zero there are no clear bits either, so all four walks fail, even from 5,
// and inverting or setting everything makes no nodes.
TEST(SparseBitmapTest, EmptyBitmap) {
    TLarderSparseBitmap B;
    int32_t n = 0;
    EXPECT_FALSE(B.NextBitSet(n));
    EXPECT_FALSE(B.NextBitClear(n));
    n = 5;
    EXPECT_FALSE(B.PriorBitSet(n));
    EXPECT_FALSE(B.PriorBitClear(n));
    EXPECT_FALSE(B.BitSet(1));
    EXPECT_THROW(B.SetBit(1), std::out_of_range);
    B.NotBits();
    B.SetBits();
    EXPECT_EQ(B.TotalBitsSet(), 0);
    EXPECT_EQ(B.NodeCount(), 1);
    B.SetBitCount(10);
    ExpectWalksMatch(B, {});
}

// Only SetBit and SetBitCount treat a bad number as an error. ClearBit ignores it and BitSet
// answers false, and none of these calls may leave a node behind.
TEST(SparseBitmapTest, BitNumbersOutsideTheRange) {
    TLarderSparseBitmap B;
    B.SetBitCount(300);
    EXPECT_THROW(B.SetBit(0), std::out_of_range);
    EXPECT_THROW(B.SetBit(-1), std::out_of_range);
    EXPECT_THROW(B.SetBit(301), std::out_of_range);
    EXPECT_THROW(B.SetBitCount(-1), std::invalid_argument);
    EXPECT_THROW(TLarderSparseBitmap(true, 4), std::invalid_argument);
    B.ClearBit(0);
    B.ClearBit(301);
    EXPECT_FALSE(B.BitSet(INT32_MIN));
    EXPECT_FALSE(B.BitSet(LastBit));
    EXPECT_EQ(B.NodeCount(), 1);
}

// Set, walk and clear pairs of bits across every boundary.
TEST(SparseBitmapTest, EveryInternalBoundary) {
    TLarderSparseBitmap B;
    B.SetBitCount(LastBit);
    for (size_t I = 0; I + 1 < Boundaries.size(); ++I) {
        // Neighbours in the table form the pair, for example 256 and 257, the last bit of one leaf
        // and the first of the next.
        const std::set<int32_t> Pair{Boundaries[I], Boundaries[I + 1]};
        Fill(B, Pair);
        ExpectWalksMatch(B, Pair);
        EXPECT_EQ(WalkBack(B), Pair);
        for (int32_t n : Pair) B.ClearBit(n);
        // Back to the bare root, so the next pair starts from an empty tree and a leftover node
        // shows at the boundary that caused it.
        EXPECT_EQ(B.NodeCount(), 1) << Boundaries[I];
    }
    std::set<int32_t> All(Boundaries.begin(), Boundaries.end());
    Fill(B, All);
    ExpectWalksMatch(B, All);
    EXPECT_EQ(WalkBack(B), All);
}

// Random changes near the boundaries, checked against a plain set.
TEST(SparseBitmapTest, RandomChangesAgreeWithASet) {
    // A fixed seed repeats the same sequence on each run.
    std::mt19937 Random(12);
    for (bool Minimal : {true, false}) {
        TLarderSparseBitmap B(Minimal);
        B.SetBitCount(LastBit);
        std::set<int32_t> Model;
        for (int Step = 0; Step < 3000; ++Step) {
            // Picks a number at most 3 away from a boundary. Around 1 and LastBit this can fall
            // outside the valid range, and such steps are skipped.
            const int64_t Near = Boundaries[Random() % Boundaries.size()] + int64_t(Random() % 7) - 3;
            if (Near < 1 || Near > LastBit)
                continue;
            const auto n = static_cast<int32_t>(Near);
            // One change in three clears, so the set grows while bits still come and go.
            if (Random() % 3 == 0) {
                B.ClearBit(n);
                Model.erase(n);
            } else {
                B.SetBit(n);
                Model.insert(n);
            }
            if (Step % 500 == 0)
                ExpectWalksMatch(B, Model);
        }
        ExpectWalksMatch(B, Model);
        for (int32_t n : std::set<int32_t>(Model)) B.ClearBit(n);
        // A bitmap that is not minimal may keep its nodes, so only the absence of bits is checked
        // for it.
        if (Minimal) {
            EXPECT_EQ(B.NodeCount(), 1);
        }
        EXPECT_TRUE(Walk(B).empty());
    }
}

// The 300 bits end inside the second leaf, which covers 257 to 512. Inverting must leave 301 to
// 512 alone, or they would appear as set once the count is raised to 1000.
TEST(SparseBitmapTest, NotBitsCoversExactlyTheBitCount) {
    TLarderSparseBitmap B;
    B.SetBitCount(300);
    B.SetBit(5);
    B.NotBits();
    EXPECT_EQ(B.TotalBitsSet(), 299);
    EXPECT_FALSE(B.BitSet(5));
    EXPECT_TRUE(B.BitSet(4));
    EXPECT_TRUE(B.BitSet(6));
    EXPECT_TRUE(B.BitSet(300));
    int32_t n = 0;
    ASSERT_TRUE(B.NextBitClear(n));
    EXPECT_EQ(n, 5);
    EXPECT_FALSE(B.NextBitClear(n));
    // Raising the count shows no bit above the old one.
    B.SetBitCount(1000);
    n = 300;
    EXPECT_FALSE(B.NextBitSet(n));
    n = 1001;
    ASSERT_TRUE(B.PriorBitSet(n));
    EXPECT_EQ(n, 300);
}

// NotBits over a range that crosses a level-1 block: the clear bits afterwards
// are the bits set before, and a second NotBits frees every node it made.
TEST(SparseBitmapTest, NotBitsTwiceOverALargeRange) {
    const std::set<int32_t> Model{1, 256, 257, 65537, 16777216, 16777217, 16777300};
    TLarderSparseBitmap B;
    B.SetBitCount(16777300);
    Fill(B, Model);
    // Taken before the first inversion, to compare with the count after the second.
    const int64_t Nodes = B.NodeCount();
    B.NotBits();
    EXPECT_EQ(B.TotalBitsSet(), 16777300 - static_cast<int32_t>(Model.size()));
    std::set<int32_t> Clear;
    for (int32_t n = 0; B.NextBitClear(n);) Clear.insert(n);
    EXPECT_EQ(Clear, Model);
    std::set<int32_t> ClearBack;
    // Starts one above the bit count, so that the last bit, 16777300, is visited too.
    for (int32_t n = 16777301; B.PriorBitClear(n);) ClearBack.insert(n);
    EXPECT_EQ(ClearBack, Model);
    B.NotBits();
    EXPECT_EQ(Walk(B), Model);
    EXPECT_EQ(B.NodeCount(), Nodes);
}

TEST(SparseBitmapTest, SetBitsThenClearAcrossBlocks) {
    TLarderSparseBitmap B;
    // 65793 bits: the leaf from 65537 to 65792 is full, and the one after it holds a single bit.
    B.SetBitCount(65537 + 256);
    B.SetBits();
    EXPECT_EQ(B.TotalBitsSet(), 65537 + 256);
    int32_t n = 0;
    EXPECT_FALSE(B.NextBitClear(n));
    n = 65537 + 257;
    EXPECT_FALSE(B.PriorBitClear(n));
    std::set<int32_t> Gone{1, 256, 257, 65536, 65537, 65537 + 256};
    for (int32_t G : Gone) B.ClearBit(G);
    std::set<int32_t> Clear;
    for (n = 0; B.NextBitClear(n);) Clear.insert(n);
    EXPECT_EQ(Clear, Gone);
    n = 0;
    int32_t Found = 0;
    // More bits are asked for than exist, so the walk fails but still reports the 65787 it passed
    // and stops at 65792, the last bit left set.
    EXPECT_FALSE(B.NextBitsSet(n, Found, 70000));
    EXPECT_EQ(Found, 65537 + 256 - 6);
    EXPECT_EQ(n, 65537 + 255);
}

TEST(SparseBitmapTest, CountedWalks) {
    TLarderSparseBitmap B;
    B.SetBitCount(Billion);
    for (int32_t n : {7, 256, 257, 16777217, Billion}) B.SetBit(n);
    int32_t n = 0, Found = 0;
    EXPECT_TRUE(B.NextBitsSet(n, Found, 4));
    EXPECT_EQ(n, 16777217);
    EXPECT_EQ(Found, 4);
    // Found starts afresh with each call: only Billion remains above 16777217, so it is 1 and not
    // 5.
    EXPECT_FALSE(B.NextBitsSet(n, Found, 2));
    EXPECT_EQ(Found, 1);
    EXPECT_EQ(n, Billion);
    n = Billion;
    // The bit at the start is not counted. From Billion the two below are 16777217 and 257.
    EXPECT_TRUE(B.PriorBitsSet(n, Found, 2));
    EXPECT_EQ(n, 257);
    n = 300; // not set: counting starts below it
    EXPECT_FALSE(B.PriorBitsSet(n, Found, 5));
    // Below 300 lie 257, 256 and 7.
    EXPECT_EQ(Found, 3);
    EXPECT_EQ(n, 7);
}

// Bits above the new count are removed for good, not hidden: one leaf and the three nodes above it
// remain, and raising the count again brings back only 1 and 256.
TEST(SparseBitmapTest, LoweringTheBitCountDropsTheBitsAbove) {
    TLarderSparseBitmap B;
    B.SetBitCount(Billion);
    Fill(B, {1, 256, 257, 70000, Billion});
    B.SetBitCount(256);
    EXPECT_EQ(B.NodeCount(), 4);
    EXPECT_EQ(B.TotalBitsSet(), 2);
    B.SetBitCount(Billion);
    EXPECT_EQ(Walk(B), (std::set<int32_t>{1, 256}));
}

// The two counts are the extents of target and source. AND, OR and XOR keep the target's extent,
// while Assign takes over the source's.
struct TOpCase {
    const char* Name;
    int32_t TargetCount;
    int32_t SourceCount;
};

// AND, OR, XOR and Assign between bitmaps of different extents, against sets.
TEST(SparseBitmapTest, OperationsBetweenDifferentExtents) {
    std::mt19937 Random(7);
    const TOpCase Cases[] = {
        {"same", LastBit, LastBit},
        {"smaller target", 65537, LastBit},
        {"smaller source", LastBit, 16777217},
        {"one leaf", 256, 300},
    };
    for (const TOpCase& C : Cases) {
        for (int Round = 0; Round < 10; ++Round) {
            std::set<int32_t> A, S;
            for (int K = 0; K < 60; ++K) {
                const int64_t Near = Boundaries[Random() % Boundaries.size()] + int64_t(Random() % 5) - 2;
                // Each set draws its own coin, so a number can land in both, in one or in neither.
                if (Near >= 1 && Near <= C.TargetCount && Random() % 2)
                    A.insert(static_cast<int32_t>(Near));
                if (Near >= 1 && Near <= C.SourceCount && Random() % 2)
                    S.insert(static_cast<int32_t>(Near));
            }
            TLarderSparseBitmap Source;
            Source.SetBitCount(C.SourceCount);
            Fill(Source, S);
            const bool Minimal = Round % 2 == 0;
            // Builds a new target from A for each operation, since every operation changes the
            // bitmap it is called on.
            auto Target = [&] {
                auto T = std::make_unique<TLarderSparseBitmap>(Minimal);
                T->SetBitCount(C.TargetCount);
                Fill(*T, A);
                return T;
            };
            std::set<int32_t> And, Or, Xor;
            for (int32_t n : A)
                if (S.count(n))
                    And.insert(n);
            Or = A;
            Xor = A;
            // Source bits above the target's count have no place in it and are left out. With a
            // target of 256 and a source of 300, bits 257 to 300 must vanish.
            for (int32_t n : S)
                if (n <= C.TargetCount) {
                    Or.insert(n);
                    // erase returns 0 when the bit was not in A, and then XOR sets it; a bit in
                    // both sets is removed.
                    if (!Xor.erase(n))
                        Xor.insert(n);
                }
            auto T = Target();
            T->AndBits(Source);
            ExpectWalksMatch(*T, And);
            ExpectCompact(*T, And);
            T = Target();
            T->OrBits(Source);
            ExpectWalksMatch(*T, Or);
            ExpectCompact(*T, Or);
            T = Target();
            T->XorBits(Source);
            ExpectWalksMatch(*T, Xor);
            ExpectCompact(*T, Xor);
            T = Target();
            T->Assign(Source);
            EXPECT_EQ(T->BitCount(), C.SourceCount);
            ExpectWalksMatch(*T, S);
            ExpectCompact(*T, S);
            EXPECT_EQ(Walk(Source), S) << C.Name << ": the source stays as it was";
        }
    }
}

// Source and target are the same tree here, so an operation that frees nodes while reading them
// would fail. AND, OR and Assign must change nothing, and XOR must empty the tree down to its
// root.
TEST(SparseBitmapTest, OperationsWithItself) {
    TLarderSparseBitmap B;
    B.SetBitCount(1000);
    Fill(B, {3, 300});
    B.AndBits(B);
    B.OrBits(B);
    B.Assign(B);
    EXPECT_EQ(Walk(B), (std::set<int32_t>{3, 300}));
    B.XorBits(B);
    EXPECT_TRUE(Walk(B).empty());
    EXPECT_EQ(B.NodeCount(), 1);
}

// Roots of other levels: a one-leaf bitmap, growth of its root, and
// operations with a full-range bitmap in both directions.
TEST(SparseBitmapTest, RootsOfOtherLevels) {
    // Level 3 is a single leaf of 256 bits, level 2 covers 65536, and level 0 the full range.
    TLarderSparseBitmap Leaf(true, 3);
    EXPECT_EQ(Leaf.RootLevel(), 3);
    Leaf.SetBitCount(256);
    Fill(Leaf, {1, 200, 256});
    // 70000 bits are more than a level-2 root covers, so the root grows to level 1 and the old
    // bits must keep their numbers.
    Leaf.SetBitCount(70000);
    EXPECT_EQ(Leaf.RootLevel(), 1);
    Leaf.SetBit(70000);
    ExpectWalksMatch(Leaf, {1, 200, 256, 70000});

    TLarderSparseBitmap Small(true, 2);
    Small.SetBitCount(65536);
    Fill(Small, {2, 200, 65536});
    TLarderSparseBitmap Big;
    Big.SetBitCount(Billion);
    Fill(Big, {2, 65536, 65537, Billion});

    TLarderSparseBitmap T(true, 0);
    T.Assign(Big);
    // Everything beyond the small source's range counts as clear, so 65537 and Billion go.
    T.AndBits(Small);
    ExpectWalksMatch(T, {2, 65536});
    T.Assign(Big);
    T.OrBits(Small);
    ExpectWalksMatch(T, {2, 200, 65536, 65537, Billion});
    T.Assign(Big);
    // 2 and 65536 are in both and cancel out; 200 comes from the small bitmap, and the bits above
    // its range stay.
    T.XorBits(Small);
    ExpectWalksMatch(T, {200, 65537, Billion});
    ExpectCompact(T, {200, 65537, Billion});

    TLarderSparseBitmap U(true, 2);
    U.SetBitCount(65536);
    Fill(U, {2, 3});
    // The target keeps its 65536 bits, so 65537 and Billion are not taken over.
    U.OrBits(Big);
    ExpectWalksMatch(U, {2, 3, 65536});
    U.AndBits(Big);
    ExpectWalksMatch(U, {2, 65536});
    ExpectCompact(U, {2, 65536});
    // Assign, unlike the operations above, replaces extent and root level as well.
    U.Assign(Big);
    EXPECT_EQ(U.RootLevel(), 0);
    ExpectWalksMatch(U, {2, 65536, 65537, Billion});
}

// Stands in for an object carried by a bit and keeps a count of live instances in the caller's
// variable, which must outlive it.
class TCounted : public TLarderBaseObject {
public:
    explicit TCounted(int& ALive) : FLive(ALive) { ++FLive; }
    ~TCounted() override { --FLive; }

private:
    int& FLive;
};

TEST(SparseBitmapTest, OwningLeavesFreeTheirObjects) {
    int Live = 0;
    {
        TLarderSparseBitmap B;
        B.SetBitCount(100000);
        auto* First = new TCounted(Live);
        // The last argument says whether an object already at this bit is freed when a new one
        // takes its place.
        B.SetBit(10, First, false);
        auto* Second = new TCounted(Live);
        B.SetBit(300, Second, false);
        B.SetBit(70000, new TCounted(Live), false);
        B.SetBit(70001, new TCounted(Live), false);
        EXPECT_EQ(Live, 4);

        TLarderBaseObject* Object = nullptr;
        EXPECT_TRUE(B.BitSet(10, Object));
        EXPECT_EQ(Object, First);
        int32_t n = 10;
        ASSERT_TRUE(B.NextBitSet(n, Object));
        EXPECT_EQ(n, 300);
        EXPECT_NE(Object, nullptr);

        // Replacing with FreeObject frees the old one; without, it is let go.
        B.SetBit(10, new TCounted(Live), true);
        // One object was made and First was freed, so the count is unchanged.
        EXPECT_EQ(Live, 4);
        auto* Kept = new TCounted(Live);
        B.SetBit(300, Kept, false);
        EXPECT_EQ(Live, 5);
        delete Second; // let go, so ours again
        EXPECT_EQ(Live, 4);
        // A plain SetBit keeps the object.
        B.SetBit(300);
        EXPECT_TRUE(B.BitSet(300, Object));
        EXPECT_EQ(Object, Kept);

        B.ClearBit(10);
        EXPECT_EQ(Live, 3);
        TLarderSparseBitmap Mask;
        Mask.SetBitCount(100000);
        Mask.SetBit(300);
        Mask.SetBit(70000);
        // The mask carries no objects of its own; 300 and 70000 keep the target's, and only the
        // object at 70001 is freed.
        B.AndBits(Mask); // 70001 goes
        EXPECT_EQ(Live, 2);
        B.XorBits(Mask); // clears 300 and 70000
        EXPECT_EQ(Live, 0);
        EXPECT_TRUE(B.BitSet(70000) == false);
        B.SetBit(5, new TCounted(Live), false);
        // Lowering the count below 5 drops that bit and frees its object with it.
        B.SetBitCount(4);
        EXPECT_EQ(Live, 0);
        B.SetBitCount(100000);
        B.SetBit(6, new TCounted(Live), false);
        B.NotBits(); // 6 is cleared, everything else set without objects
        EXPECT_EQ(Live, 0);
        EXPECT_TRUE(B.BitSet(7, Object));
        EXPECT_EQ(Object, nullptr);
        // Left in place so that the destructor has an object to free.
        B.SetBit(9, new TCounted(Live), false);
        EXPECT_EQ(Live, 1);
    }
    EXPECT_EQ(Live, 0);
}

// The objects are local variables, so a delete by the bitmap would be invalid. Replacing with the
// free flag set, clearing one bit, clearing all and destroying the bitmap must each leave both
// alive, and one object may sit at several bits.
TEST(SparseBitmapTest, BitmapsThatDoNotOwnNeverFree) {
    int Live = 0;
    TCounted A(Live), Bobj(Live);
    {
        TLarderSparseBitmap B(true, 0, false);
        B.SetBitCount(1000);
        B.SetBit(1, &A, true);
        B.SetBit(1, &Bobj, true);
        B.SetBit(2, &A, false);
        B.ClearBit(2);
        B.SetBit(3, &A, false);
        B.ClearBits();
        B.SetBit(4, &Bobj, false);
    }
    EXPECT_EQ(Live, 2);
}

} // namespace
} // namespace larder
