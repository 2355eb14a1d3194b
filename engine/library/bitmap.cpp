// The flat bitmap.
#include "engine/library/bitmap.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace larder {

namespace {

// Maps the 1-based bit numbers of the public methods onto 0-based indexes into an array of 32-bit
// words. SetBitCount does all the sizing, and the constructors and Assign go through it. The
// searches by bit number translate n and hand over to the static index searches, which work on
// bare words. Operations that could set bits past the end finish by masking the last word with
// EdgeMask, so TotalBitsSet can count whole words.
int32_t WordsFor(int32_t Bits) { return static_cast<int32_t>((int64_t{Bits} + 31) / 32); }

} // namespace

TLarderBitmap::TLarderBitmap(int32_t ABitCount) { SetBitCount(ABitCount); }

TLarderBitmap::TLarderBitmap(const TLarderBitmap& Source) : TLarderBaseObject(Source) { Assign(Source); }

TLarderBitmap& TLarderBitmap::operator=(const TLarderBitmap& Source) {
    if (this != &Source)
        Assign(Source);
    return *this;
}

// An edge count of 0 means the last word is full. Without that case the formula would give 0 and
// wipe the word. With 70 bits the edge count is 6 and the mask 0x3F.
uint32_t TLarderBitmap::EdgeMask() const noexcept { return FEdgeBitCount == 0 ? ~0u : (1u << FEdgeBitCount) - 1; }

void TLarderBitmap::SetBitCount(int32_t Value) {
    if (Value < 0)
        throw std::invalid_argument("negative bitmap size");
    const int32_t NewWords = WordsFor(Value);
    // Words that leave the range are zeroed so that a later growth finds them clear.
    for (int32_t W = NewWords; W < FWordCount; ++W) FBitmap[W] = 0;
    // Rounds up to whole steps: 300 bits need 10 words and get 16.
    const int32_t NewCapacity = (NewWords + CapacityStep - 1) / CapacityStep * CapacityStep;
    // Must follow the zeroing loop, which still indexes by the old word count. The resize zeroes
    // only elements it adds, not spare words it keeps.
    FBitmap.resize(static_cast<size_t>(NewCapacity), 0);
    FCapacity = NewCapacity;
    FWordCount = NewWords;
    FBitCount = Value;
    FAllocatedBitCount = NewWords * WordBits;
    FEdgeBitCount = Value % WordBits;
    // Shrinking from 40 to 35 bits keeps two words, so the loop above clears nothing; mask 7 drops
    // bits 36 to 40 here.
    if (FWordCount > 0)
        FBitmap[FWordCount - 1] &= EdgeMask();
}

bool TLarderBitmap::BitSet(int32_t n) const noexcept {
    if (n < 1 || n > FBitCount)
        return false;
    const int32_t I = n - 1;
    return (FBitmap[I / WordBits] >> (I % WordBits)) & 1u;
}

void TLarderBitmap::SetBit(int32_t n) {
    if (n < 1 || n > FBitCount)
        throw std::out_of_range("bit number outside the bitmap");
    const int32_t I = n - 1;
    FBitmap[I / WordBits] |= 1u << (I % WordBits);
}

void TLarderBitmap::ClearBit(int32_t n) noexcept {
    if (n < 1 || n > FBitCount)
        return;
    const int32_t I = n - 1;
    FBitmap[I / WordBits] &= ~(1u << (I % WordBits));
}

int32_t TLarderBitmap::TotalBitsSet() const noexcept {
    int32_t Count = 0;
    for (int32_t W = 0; W < FWordCount; ++W) Count += std::popcount(FBitmap[W]);
    return Count;
}

bool TLarderBitmap::NextBitSet(int32_t& n) const noexcept {
    if (n >= FBitCount)
        return false;
    // As a 0-based index, n already names the bit after bit n: n = 5 starts at index 5, which is
    // bit 6.
    const int32_t I = NextSetIndex(FBitmap.data(), FBitCount, std::max(n, 0));
    if (I < 0)
        return false;
    n = I + 1;
    return true;
}

bool TLarderBitmap::NextBitClear(int32_t& n) const noexcept {
    if (n >= FBitCount)
        return false;
    const int32_t I = NextClearIndex(FBitmap.data(), FBitCount, std::max(n, 0));
    if (I < 0)
        return false;
    n = I + 1;
    return true;
}

bool TLarderBitmap::PriorBitSet(int32_t& n) const noexcept {
    if (n <= 1)
        return false;
    // One subtraction steps to the bit before n, the other converts to an index: n = 10 starts at
    // index 8, bit 9. With 40 bits, n = 100 starts at index 39.
    const int32_t I = PriorSetIndex(FBitmap.data(), FBitCount, std::min(n - 1, FBitCount) - 1);
    if (I < 0)
        return false;
    n = I + 1;
    return true;
}

bool TLarderBitmap::PriorBitClear(int32_t& n) const noexcept {
    if (n <= 1)
        return false;
    const int32_t I = PriorClearIndex(FBitmap.data(), FBitCount, std::min(n - 1, FBitCount) - 1);
    if (I < 0)
        return false;
    n = I + 1;
    return true;
}

bool TLarderBitmap::NextBitsSet(int32_t& n, int32_t& Found, int32_t MaxBits) const noexcept {
    Found = 0;
    while (Found < MaxBits && NextBitSet(n)) ++Found;
    // A MaxBits of 0 or less gives true at once and leaves n alone.
    return Found >= MaxBits;
}

bool TLarderBitmap::PriorBitsSet(int32_t& n, int32_t& Found, int32_t MaxBits) const noexcept {
    Found = 0;
    while (Found < MaxBits && PriorBitSet(n)) ++Found;
    return Found >= MaxBits;
}

void TLarderBitmap::AndBits(const TLarderBitmap& Source) noexcept {
    // Words the source lacks are cleared, not skipped. AND cannot set a bit, so no edge mask is
    // needed.
    for (int32_t W = 0; W < FWordCount; ++W) FBitmap[W] &= W < Source.FWordCount ? Source.FBitmap[W] : 0u;
}

void TLarderBitmap::OrBits(const TLarderBitmap& Source) noexcept {
    const int32_t Words = std::min(FWordCount, Source.FWordCount);
    for (int32_t W = 0; W < Words; ++W) FBitmap[W] |= Source.FBitmap[W];
    // A longer source can bring in bits above this count, such as 64 bits ORed into 35.
    if (FWordCount > 0)
        FBitmap[FWordCount - 1] &= EdgeMask();
}

void TLarderBitmap::XorBits(const TLarderBitmap& Source) noexcept {
    const int32_t Words = std::min(FWordCount, Source.FWordCount);
    for (int32_t W = 0; W < Words; ++W) FBitmap[W] ^= Source.FBitmap[W];
    if (FWordCount > 0)
        FBitmap[FWordCount - 1] &= EdgeMask();
}

void TLarderBitmap::NotBits() noexcept {
    for (int32_t W = 0; W < FWordCount; ++W) FBitmap[W] = ~FBitmap[W];
    if (FWordCount > 0)
        FBitmap[FWordCount - 1] &= EdgeMask();
}

void TLarderBitmap::ClearBits() noexcept { std::fill(FBitmap.begin(), FBitmap.begin() + FWordCount, 0u); }

void TLarderBitmap::SetBits() noexcept {
    std::fill(FBitmap.begin(), FBitmap.begin() + FWordCount, ~0u);
    if (FWordCount > 0)
        FBitmap[FWordCount - 1] &= EdgeMask();
}

void TLarderBitmap::Assign(const TLarderBitmap& Source) {
    if (this == &Source)
        return;
    // Sizing first makes both word counts equal, so the copy below fits.
    SetBitCount(Source.FBitCount);
    std::copy(Source.FBitmap.begin(), Source.FBitmap.begin() + FWordCount, FBitmap.begin());
}

int32_t TLarderBitmap::NextSetIndex(const uint32_t* Words, int32_t NBits, int32_t From) noexcept {
    if (From < 0)
        From = 0;
    if (From >= NBits)
        return -1;
    int32_t W = From / WordBits;
    uint32_t Word = Words[W] & (~0u << (From % WordBits));
    const int32_t LastWord = (NBits - 1) / WordBits;
    for (;;) {
        if (Word != 0) {
            const int32_t I = W * WordBits + std::countr_zero(Word);
            // A hit at or past NBits lies in the last word, and everything after it is out of
            // range too.
            return I < NBits ? I : -1;
        }
        if (++W > LastWord)
            return -1;
        Word = Words[W];
    }
}

int32_t TLarderBitmap::PriorSetIndex(const uint32_t* Words, int32_t NBits, int32_t From) noexcept {
    if (From >= NBits)
        From = NBits - 1;
    if (From < 0)
        return -1;
    int32_t W = From / WordBits;
    const int32_t Shift = From % WordBits;
    // Keeps bits 0 to Shift; a shift of 31 is split off because shifting a 32-bit value by 32 is
    // undefined.
    uint32_t Word = Words[W] & (Shift == 31 ? ~0u : (1u << (Shift + 1)) - 1);
    for (;;) {
        if (Word != 0)
            return W * WordBits + 31 - std::countl_zero(Word);
        if (W == 0)
            return -1;
        Word = Words[--W];
    }
}

int32_t TLarderBitmap::NextClearIndex(const uint32_t* Words, int32_t NBits, int32_t From) noexcept {
    if (From < 0)
        From = 0;
    if (From >= NBits)
        return -1;
    int32_t W = From / WordBits;
    uint32_t Word = ~Words[W] & (~0u << (From % WordBits));
    const int32_t LastWord = (NBits - 1) / WordBits;
    for (;;) {
        if (Word != 0) {
            const int32_t I = W * WordBits + std::countr_zero(Word);
            // Inversion makes unused edge bits look like hits: with 35 bits all set, the search
            // finds index 35 and must answer -1.
            return I < NBits ? I : -1;
        }
        if (++W > LastWord)
            return -1;
        Word = ~Words[W];
    }
}

int32_t TLarderBitmap::PriorClearIndex(const uint32_t* Words, int32_t NBits, int32_t From) noexcept {
    if (From >= NBits)
        From = NBits - 1;
    if (From < 0)
        return -1;
    int32_t W = From / WordBits;
    const int32_t Shift = From % WordBits;
    // From is below NBits and higher bits are masked off, so no hit needs a range check.
    uint32_t Word = ~Words[W] & (Shift == 31 ? ~0u : (1u << (Shift + 1)) - 1);
    for (;;) {
        if (Word != 0)
            return W * WordBits + 31 - std::countl_zero(Word);
        if (W == 0)
            return -1;
        Word = ~Words[--W];
    }
}

uint32_t TLarderBitmap::RangeMask(int32_t W, int64_t From, int64_t To) noexcept {
    const int64_t Base = int64_t{W} * WordBits;
    const int64_t Lo = std::max(From, Base);
    const int64_t Hi = std::min(To, Base + WordBits - 1);
    if (Lo > Hi)
        return 0;
    // The early return keeps both shifts within 0 to 31. For W = 1, From = 35, To = 40, 0x1FF and
    // ~0 << 3 leave 0x1F8, bits 3 to 8.
    return (~0u >> (31 - (Hi - Base))) & (~0u << (Lo - Base));
}

} // namespace larder
