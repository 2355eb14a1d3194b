// The flat bitmap: sizes at word edges, walks against a plain set, and the
// whole-bitmap operations between bitmaps of different extents.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <stdexcept>

#include "engine/library/bitmap.h"

namespace larder {
namespace {

// Checks the bitmap by comparing what it reports with counts worked out by hand or with a std::set
// holding the same bit numbers. Bit numbers start at 1 and run through BitCount, so this helper
// turns a bitmap into a set by asking BitSet for each number in that range. It cannot see stray
// bits beyond the range, which is why ExpectNoBitAbove inspects the raw last word after operations
// that could leave some there. Each test builds its own bitmaps, so the tests share no state and
// can run in any order.
std::set<int32_t> Bits(const TLarderBitmap& B) {
    std::set<int32_t> Result;
    for (int32_t n = 1; n <= B.BitCount(); ++n)
        if (B.BitSet(n))
            Result.insert(n);
    return Result;
}

// Nothing above BitCount may be set in the words that are in use.
void ExpectNoBitAbove(const TLarderBitmap& B) {
    // An empty bitmap has no last word, and the index below would be -1.
    if (B.WordCount() == 0)
        return;
    const uint32_t Last = B.Words()[B.WordCount() - 1];
    const int32_t Edge = B.EdgeBitCount();
    // An edge of 0 means the last word is used in full, so there is nothing above to check.
    if (Edge != 0) {
        EXPECT_EQ(Last >> Edge, 0u) << "bits above " << B.BitCount();
    }
}

TEST(BitmapTest, SizesFollowTheBitCount) {
    struct Case {
        int32_t Bits, Words, Capacity, Allocated, Edge;
    };
    // Capacity grows in steps of 8 words, while the allocated bits follow the words in use: 257
    // bits need 9 words, so capacity is 16, allocated bits are 9 * 32 = 288 and the edge is 257 %
    // 32 = 1.
    const Case Cases[] = {
        {0, 0, 0, 0, 0},     {1, 1, 8, 32, 1},     {32, 1, 8, 32, 0},       {33, 2, 8, 64, 1},
        {256, 8, 8, 256, 0}, {257, 9, 16, 288, 1}, {1000, 32, 32, 1024, 8},
    };
    for (const Case& C : Cases) {
        TLarderBitmap B(C.Bits);
        EXPECT_EQ(B.WordCount(), C.Words) << C.Bits;
        EXPECT_EQ(B.Capacity(), C.Capacity) << C.Bits;
        EXPECT_EQ(B.AllocatedBitCount(), C.Allocated) << C.Bits;
        EXPECT_EQ(B.EdgeBitCount(), C.Edge) << C.Bits;
    }
    TLarderBitmap B;
    EXPECT_THROW(B.SetBitCount(-1), std::invalid_argument);
}

TEST(BitmapTest, SetBitsAndNotBitsStopAtTheLastBit) {
    for (int32_t Count : {0, 1, 31, 32, 33, 63, 64, 65, 300}) {
        TLarderBitmap B(Count);
        B.SetBits();
        EXPECT_EQ(B.TotalBitsSet(), Count);
        ExpectNoBitAbove(B);
        B.NotBits();
        EXPECT_EQ(B.TotalBitsSet(), 0);
        // Bit 5 exists only from 5 bits upwards. All bits are clear here, so setting one and
        // inverting leaves Count - 1 set.
        if (Count >= 5) {
            B.SetBit(5);
            B.NotBits();
            EXPECT_EQ(B.TotalBitsSet(), Count - 1);
            EXPECT_FALSE(B.BitSet(5));
            ExpectNoBitAbove(B);
        }
    }
    // Two words for 33 bits; SetBits sets bit 33 and nothing above it.
    TLarderBitmap B(33);
    B.SetBits();
    ASSERT_EQ(B.WordCount(), 2);
    EXPECT_EQ(B.Words()[1], 1u);
    EXPECT_TRUE(B.BitSet(33));
    // Bit 34 lies inside the second word but past BitCount, so it reads as clear.
    EXPECT_FALSE(B.BitSet(34));
}

// Setting a bit outside 1..BitCount throws, while clearing or reading one is accepted and changes
// nothing.
TEST(BitmapTest, BitNumbersOutsideTheRange) {
    TLarderBitmap B(40);
    EXPECT_THROW(B.SetBit(0), std::out_of_range);
    EXPECT_THROW(B.SetBit(41), std::out_of_range);
    EXPECT_THROW(B.SetBit(-3), std::out_of_range);
    B.ClearBit(0);
    B.ClearBit(41);
    EXPECT_FALSE(B.BitSet(0));
    EXPECT_FALSE(B.BitSet(41));
    B.SetBit(1);
    B.SetBit(40);
    EXPECT_TRUE(B.BitSet(1));
    EXPECT_TRUE(B.BitSet(40));
    EXPECT_EQ(B.TotalBitsSet(), 2);
}

TEST(BitmapTest, ShrinkingDropsBitsForGood) {
    TLarderBitmap B(100);
    B.SetBits();
    // Bit 33 is the first bit of the second word, so shrinking must also clear the rest of that
    // word. Otherwise growing again would bring old bits back.
    B.SetBitCount(33);
    EXPECT_EQ(B.TotalBitsSet(), 33);
    ExpectNoBitAbove(B);
    B.SetBitCount(1000);
    EXPECT_EQ(B.TotalBitsSet(), 33);
    // 33 is the last set bit, so the walk fails and must leave the position as it was.
    int32_t n = 33;
    EXPECT_FALSE(B.NextBitSet(n));
    EXPECT_EQ(n, 33);
}

// Every walk from every position, in both directions, against a plain set.
TEST(BitmapTest, WalksAgreeWithASet) {
    // The fixed seed gives the same bit patterns on every run, so a failure can be repeated.
    std::mt19937 Random(4);
    for (int32_t Count : {1, 31, 32, 33, 95, 96, 97, 200}) {
        for (int Round = 0; Round < 20; ++Round) {
            TLarderBitmap B(Count);
            std::set<int32_t> Model;
            // Fill is 0 to 3 and sets about Fill quarters of the bits; 0 gives an empty bitmap.
            const int32_t Fill = static_cast<int32_t>(Random() % 4);
            for (int32_t n = 1; n <= Count; ++n)
                if (Random() % 4 < static_cast<uint32_t>(Fill)) {
                    B.SetBit(n);
                    Model.insert(n);
                }
            ASSERT_EQ(B.TotalBitsSet(), static_cast<int32_t>(Model.size()));
            // Starting positions deliberately reach past both ends, since walks accept a start
            // that is not a valid bit number.
            for (int32_t From = -1; From <= Count + 2; ++From) {
                int32_t n = From;
                // upper_bound skips From itself: a walk looks strictly after its start.
                auto After = Model.upper_bound(From);
                ASSERT_EQ(B.NextBitSet(n), After != Model.end()) << Count << " next from " << From;
                EXPECT_EQ(n, After != Model.end() ? *After : From);

                n = From;
                // lower_bound gives the first member at or after From, so the one before it is the
                // largest strictly below. If that is begin(), no such member exists.
                auto Before = Model.lower_bound(From);
                const bool HasPrior = Before != Model.begin();
                ASSERT_EQ(B.PriorBitSet(n), HasPrior) << Count << " prior from " << From;
                EXPECT_EQ(n, HasPrior ? *std::prev(Before) : From);

                // Starts below 1 are raised so that the search begins at bit 1; From = Count gives
                // Count + 1, meaning none is left.
                int32_t Clear = std::max(From, 0) + 1;
                while (Clear <= Count && Model.count(Clear)) ++Clear;
                n = From;
                ASSERT_EQ(B.NextBitClear(n), Clear <= Count) << Count << " next clear from " << From;
                if (Clear <= Count) {
                    EXPECT_EQ(n, Clear);
                }

                // Starts beyond the end are lowered so that the search begins at the last bit.
                Clear = std::min(From - 1, Count);
                while (Clear >= 1 && Model.count(Clear)) --Clear;
                n = From;
                ASSERT_EQ(B.PriorBitClear(n), Clear >= 1) << Count << " prior clear from " << From;
                if (Clear >= 1) {
                    EXPECT_EQ(n, Clear);
                }
            }
        }
    }
}

TEST(BitmapTest, CountedWalksStopOnTheLastBitFound) {
    TLarderBitmap B(100);
    for (int32_t n : {3, 40, 64, 65, 99}) B.SetBit(n);
    int32_t n = 0, Found = -1;
    EXPECT_TRUE(B.NextBitsSet(n, Found, 3));
    EXPECT_EQ(Found, 3);
    EXPECT_EQ(n, 64);
    // Only 65 and 99 remain after 64. Unlike a failed single walk, a counted walk that falls short
    // still moves to the last bit it found.
    EXPECT_FALSE(B.NextBitsSet(n, Found, 5));
    EXPECT_EQ(Found, 2);
    EXPECT_EQ(n, 99);
    // From past the end, two steps back visit 99 and 65; the next call finds 64, 40 and 3 before
    // running out.
    n = 101;
    EXPECT_TRUE(B.PriorBitsSet(n, Found, 2));
    EXPECT_EQ(n, 65);
    EXPECT_FALSE(B.PriorBitsSet(n, Found, 9));
    EXPECT_EQ(Found, 3);
    EXPECT_EQ(n, 3);
    n = 0;
    // Asking for zero bits succeeds without moving.
    EXPECT_TRUE(B.NextBitsSet(n, Found, 0));
    EXPECT_EQ(n, 0);
}

TEST(BitmapTest, OperationsBetweenDifferentExtents) {
    const std::set<int32_t> Small{1, 32, 33, 70};
    const std::set<int32_t> Large{2, 33, 70, 71, 150, 200};
    auto Make = [](int32_t Count, const std::set<int32_t>& Set) {
        TLarderBitmap B(Count);
        for (int32_t n : Set) B.SetBit(n);
        return B;
    };
    {
        TLarderBitmap A = Make(80, Small);
        // The target keeps its 80 bits, so 150 and 200 are dropped.
        A.OrBits(Make(200, Large));
        EXPECT_EQ(Bits(A), (std::set<int32_t>{1, 2, 32, 33, 70, 71}));
        ExpectNoBitAbove(A);
    }
    {
        TLarderBitmap A = Make(80, Small);
        A.XorBits(Make(200, Large));
        // 33 and 70 are in both sets and cancel out.
        EXPECT_EQ(Bits(A), (std::set<int32_t>{1, 2, 32, 71}));
        ExpectNoBitAbove(A);
    }
    {
        TLarderBitmap A = Make(200, Large);
        // Bits past the end of the shorter operand count as clear, so 150 and 200 go.
        A.AndBits(Make(80, Small));
        EXPECT_EQ(Bits(A), (std::set<int32_t>{33, 70}));
    }
    {
        TLarderBitmap A = Make(200, Large);
        A.OrBits(Make(80, Small));
        EXPECT_EQ(Bits(A), (std::set<int32_t>{1, 2, 32, 33, 70, 71, 150, 200}));
    }
    {
        TLarderBitmap A = Make(80, Small);
        // Assign takes over the extent as well as the bits, whereas ClearBits below keeps the
        // extent.
        A.Assign(Make(200, Large));
        EXPECT_EQ(A.BitCount(), 200);
        EXPECT_EQ(Bits(A), Large);
        A.ClearBits();
        EXPECT_EQ(A.TotalBitsSet(), 0);
        EXPECT_EQ(A.BitCount(), 200);
    }
}

} // namespace
} // namespace larder
