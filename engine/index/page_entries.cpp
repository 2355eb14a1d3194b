// Unpacked index page content, its packed forms and compression counts.
#include "engine/index/page_entries.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/files/engine_base.h"

namespace larder {

namespace {

// Offsets inside an unpacked entry, after the key.
constexpr uint32_t NumberOffset = 0;
// The number at 0 and the count at 4 follow the key in the same order as in a stored branch entry,
// so Pack and Unpack move key, number and count with one copy.
constexpr uint32_t CountOffset = 4;
// The two compression counts take one byte each and sit behind the count here, while a packed
// entry has them in front of its key bytes.
constexpr uint32_t DuplicateOffset = 8;
constexpr uint32_t TrailingOffset = 9;

// Entries lie at any byte offset, as the stride depends on the key size, so numbers are moved with
// memcpy instead of through an int32_t pointer.
int32_t LoadInt32(const uint8_t* P) {
    int32_t V;
    std::memcpy(&V, P, sizeof V);
    return V;
}

void StoreInt32(uint8_t* P, int32_t V) { std::memcpy(P, &V, sizeof V); }

uint64_t LoadWord(const uint8_t* P) {
    uint64_t V;
    std::memcpy(&V, P, sizeof V);
    return V;
}

// Leading bytes A and B share, at most Limit. Packing a compressed leaf asks
// this for every entry on every write, so it compares a word at a time.
uint32_t CommonPrefix(const uint8_t* A, const uint8_t* B, uint32_t Limit) {
    uint32_t I = 0;
    for (; I + 8 <= Limit; I += 8) {
        // On a little-endian machine the first byte in memory is the lowest of the word, so
        // trailing zero bits count equal leading bytes. Keys that first differ in their fourth
        // byte give 24 to 31 zero bits, and divided by 8 that is 3.
        const uint64_t Difference = LoadWord(A + I) ^ LoadWord(B + I);
        if (Difference != 0)
            return I + uint32_t(std::countr_zero(Difference)) / 8;
    }
    while (I < Limit && A[I] == B[I]) ++I;
    return I;
}

// Copies of a few bytes, as the parts of a packed entry are: fixed-size
// moves instead of a library call for each part. Source and target do not
// overlap.
inline void CopyShort(uint8_t* Target, const uint8_t* Source, size_t Count) {
    if (Count >= 8) {
        if (Count > 32) {
            std::memcpy(Target, Source, Count);
            return;
        }
        // Two moves of 16 bytes, one from each end, cover 16 to 32 bytes and overlap in the
        // middle. For 20 bytes they are bytes 0 to 15 and 4 to 19.
        if (Count >= 16) {
            uint8_t A[16], B[16];
            std::memcpy(A, Source, 16);
            std::memcpy(B, Source + Count - 16, 16);
            std::memcpy(Target, A, 16);
            std::memcpy(Target + Count - 16, B, 16);
            return;
        }
        // The same with two words for 8 to 15 bytes: a count of 11 moves bytes 0 to 7 and 3 to 10.
        // Nothing outside the range is read or written.
        const uint64_t A = LoadWord(Source), B = LoadWord(Source + Count - 8);
        std::memcpy(Target, &A, 8);
        std::memcpy(Target + Count - 8, &B, 8);
        return;
    }
    if (Count >= 4) {
        uint32_t A, B;
        std::memcpy(&A, Source, 4);
        std::memcpy(&B, Source + Count - 4, 4);
        std::memcpy(Target, &A, 4);
        std::memcpy(Target + Count - 4, &B, 4);
        return;
    }
    // Only 0 to 3 bytes are left for the loop.
    for (size_t I = 0; I < Count; ++I) Target[I] = Source[I];
}

inline void ZeroShort(uint8_t* Target, size_t Count) {
    if (Count > 16) {
        std::memset(Target, 0, Count);
        return;
    }
    const uint64_t Zero = 0;
    // For 8 to 16 bytes two overlapping words reach both ends of the range.
    if (Count >= 8) {
        std::memcpy(Target, &Zero, 8);
        std::memcpy(Target + Count - 8, &Zero, 8);
        return;
    }
    for (size_t I = 0; I < Count; ++I) Target[I] = 0;
}

// Zero bytes just before End, at most Limit.
uint32_t ZeroTail(const uint8_t* End, uint32_t Limit) {
    uint32_t T = 0;
    for (; T + 8 <= Limit; T += 8) {
        // The word ends at the byte just before the zeros counted so far. On a little-endian
        // machine that byte is the highest, so leading zero bits count zero bytes from the end. A
        // word ending in 05 00 00 00 has 24 + 5 = 29 of them, and 29 / 8 gives 3.
        const uint64_t Word = LoadWord(End - T - 8);
        if (Word != 0)
            return T + uint32_t(std::countl_zero(Word)) / 8;
    }
    while (T < Limit && End[-1 - int64_t(T)] == 0) ++T;
    return T;
}

} // namespace

TLarderPageKeyProperties TLarderPageKeyProperties::FromDefinition(const TLarderIndexDefinition& Definition) {
    TLarderPageKeyProperties P;
    P.KeySize = Definition.KeySize;
    P.KeyUnique = Definition.KeyUnique != 0;
    P.KeyCompressionType = Definition.KeyCompressionType;
    P.NoKeyStatistics = Definition.NoKeyStatistics != 0;
    return P;
}

// With key statistics the branch entry is the widest, without them the compressed leaf entry. A
// 20-byte key with full compression needs 28 bytes in a branch with statistics, 24 without, and at
// most 26 in a leaf.
uint32_t TLarderPageKeyProperties::WidestPackedEntry() const {
    const uint32_t Branch = uint32_t(KeySize) + 4 + (NoKeyStatistics ? 0 : 4);
    // A compressed leaf entry carries one or two count bytes; with nothing
    // shared or zero it keeps every key byte.
    uint32_t Leaf = uint32_t(KeySize) + 4;
    if (KeyCompressionType == kcDuplicates || KeyCompressionType == kcTrailing)
        Leaf += 1;
    else if (KeyCompressionType == kcFull)
        Leaf += 2;
    return std::max(Branch, Leaf);
}

bool EveryPageHoldsMinEntries(const TLarderPageKeyProperties& Properties, uint32_t BufferSize) {
    return uint64_t(Properties.WidestPackedEntry()) * MinEntriesPerPage <= BufferSize;
}

// FContent is a reference, bound once to the caller's vector or to the object's own. A vector
// passed in has to live as long as this object.
TLarderPageEntries::TLarderPageEntries(uint32_t BufferSize, std::vector<uint8_t>* Storage)
    : FPageBufferSize(BufferSize),
      FContent(Storage ? *Storage : FOwnContent) {}

void TLarderPageEntries::CorruptError() const { RaiseError(errIndexPageCorrupt); }

// Entries already present are not converted to the new stride. Callers therefore clear the page
// first or unpack new content afterwards.
void TLarderPageEntries::SetKeyProperties(const TLarderPageKeyProperties& Properties) {
    FKeySize = Properties.KeySize;
    FKeyUnique = Properties.KeyUnique;
    FKeyCompressionType = Properties.KeyCompressionType;
    FNoKeyStatistics = Properties.NoKeyStatistics;
    // The unpacked stride is the same for leaves and branches, compressed or not, so an entry's
    // position follows from its number alone.
    FEntrySize = uint32_t(FKeySize) + EntryExtraSize;
    // Room for a full uncompressed leaf and the one entry that overflows it.
    Reserve(size_t(FPageBufferSize / (uint32_t(FKeySize) + 4) + 1) * FEntrySize);
}

TLarderPageKeyProperties TLarderPageEntries::GetKeyProperties() const {
    return {FKeySize, FKeyUnique, FKeyCompressionType, FNoKeyStatistics};
}

// The vector's size is the room available, not the bytes in use, which GetContentSize tells. It
// never shrinks here. Growing may move the storage, so pointers into it have to be taken again
// after a call.
void TLarderPageEntries::Reserve(size_t Bytes) {
    if (Bytes <= FContent.size())
        return;
    // Steps of a quarter, and exactly that much capacity: a cached compressed
    // leaf unpacks to several times its page, and the cache's budget counts
    // what the storage holds.
    const size_t Size = std::max(Bytes, FContent.size() + FContent.size() / 4);
    // Reserving first sets the capacity; a bare resize could round it up by the library's own
    // growth rule.
    FContent.reserve(Size);
    FContent.resize(Size);
}

// Only the header and running size are reset. The key properties stay, and old entry bytes remain
// in the storage but lie beyond the count of zero.
void TLarderPageEntries::ClearEntries() {
    FHeader = {};
    FCompressedSize = 0;
}

// A full-text data page is one raw block without entries, so its size does not depend on the key
// count.
uint32_t TLarderPageEntries::GetContentSize() const {
    if (FHeader.PageType == ptFullTextData)
        return FPageBufferSize;
    return uint32_t(FHeader.NumberOfKeys) * FEntrySize;
}

// --- Header ---

void TLarderPageEntries::SetPageType(uint8_t Value) {
    if (FHeader.PageType == Value)
        return;
    FHeader.PageType = Value;
    if (Value == ptFullTextData)
        Reserve(FPageBufferSize);
    MarkDirty();
}

void TLarderPageEntries::SetNumberOfKeys(uint16_t Value) {
    if (FHeader.NumberOfKeys == Value)
        return;
    size_t Old = size_t(FHeader.NumberOfKeys) * FEntrySize;
    size_t New = size_t(Value) * FEntrySize;
    Reserve(New);
    // Deleted entries leave their bytes behind the count, so entries that come into use again have
    // to be zeroed. Shrinking only lowers the count.
    if (New > Old)
        std::memset(FContent.data() + Old, 0, New - Old);
    FHeader.NumberOfKeys = Value;
    MarkDirty();
}

void TLarderPageEntries::SetLeftNumber(int32_t Value) {
    if (FHeader.LeftNumber == Value)
        return;
    FHeader.LeftNumber = Value;
    MarkDirty();
}

void TLarderPageEntries::SetRightNumber(int32_t Value) {
    if (FHeader.RightNumber == Value)
        return;
    FHeader.RightNumber = Value;
    MarkDirty();
}

// The running size is kept twice: exactly in 64 bits, and capped in the 16-bit header field. A
// size of 70000 stays 70000 here and becomes 65535 in the header, so overflow tests use the exact
// one. Negative sums become 0.
void TLarderPageEntries::SetRunningSize(int64_t Value) {
    FCompressedSize = std::max<int64_t>(Value, 0);
    FHeader.CompressedSize = uint16_t(std::min<int64_t>(FCompressedSize, UINT16_MAX));
}

// --- Entries ---

void TLarderPageEntries::CheckCounter(int32_t KeyCounter) const {
    // Keys are numbered from 1. On an empty page every number fails, which is why several
    // accessors test for an empty page first.
    if (KeyCounter < 1 || KeyCounter > FHeader.NumberOfKeys)
        CorruptError();
}

uint8_t* TLarderPageEntries::GetKey(int32_t KeyCounter) {
    CheckCounter(KeyCounter);
    return Entry(KeyCounter);
}

const uint8_t* TLarderPageEntries::GetKey(int32_t KeyCounter) const {
    CheckCounter(KeyCounter);
    return Entry(KeyCounter);
}

// KeyCounter names the key to insert after, 0 for the front, and returns as the new key's number.
// With 5 keys and KeyCounter 2 the new key becomes number 3 and the old 3 to 5 become 4 to 6.
void TLarderPageEntries::InsertKey(const uint8_t* NewBuffer, int32_t& KeyCounter) {
    uint32_t N = FHeader.NumberOfKeys;
    // The count is a 16-bit header field, so a page at 65535 keys cannot take another.
    if (KeyCounter < 0 || uint32_t(KeyCounter) > N || N >= UINT16_MAX)
        CorruptError();
    // The new key may be one of this page's own keys: keep track of it
    // across a reallocation and the shift.
    const uint8_t* Base = FContent.data();
    bool Own = NewBuffer >= Base && NewBuffer < Base + FContent.size();
    size_t OwnOffset = Own ? size_t(NewBuffer - Base) : 0;
    Reserve(size_t(N + 1) * FEntrySize);
    size_t AtOffset = size_t(KeyCounter) * FEntrySize;
    uint8_t* At = FContent.data() + AtOffset;
    std::memmove(At + FEntrySize, At, size_t(N - uint32_t(KeyCounter)) * FEntrySize);
    // A source key at or behind the insertion point has moved up by one entry with the shift; one
    // in front of it has kept its offset.
    if (Own)
        NewBuffer = FContent.data() + OwnOffset + (OwnOffset >= AtOffset ? FEntrySize : 0);
    std::memmove(At, NewBuffer, FKeySize);
    // Record number and counts start at zero. The caller sets the number, and on a compressed leaf
    // UpdateKeyCompression then works out the counts of this entry and the next.
    std::memset(At + FKeySize, 0, EntryExtraSize);
    FHeader.NumberOfKeys = uint16_t(N + 1);
    ++KeyCounter;
    MarkDirty();
}

// Only the key bytes change; the record number stays. On a compressed leaf the stored counts and
// running size still describe the old key until they are worked out again.
void TLarderPageEntries::UpdateKey(const uint8_t* NewBuffer, int32_t KeyCounter) {
    CheckCounter(KeyCounter);
    std::memmove(Entry(KeyCounter), NewBuffer, FKeySize);
    MarkDirty();
}

// Afterwards KeyCounter names the key that followed the deleted one, or the new last key. Deleting
// 2 of 5 leaves 2, deleting 5 of 5 leaves 4, and deleting the only key leaves 0. On a compressed
// leaf UpdateKeyCompression has to run before this, while the entry still exists.
void TLarderPageEntries::DeleteKey(int32_t& KeyCounter) {
    CheckCounter(KeyCounter);
    uint32_t N = FHeader.NumberOfKeys;
    uint8_t* At = Entry(KeyCounter);
    std::memmove(At, At + FEntrySize, size_t(N - uint32_t(KeyCounter)) * FEntrySize);
    FHeader.NumberOfKeys = uint16_t(N - 1);
    if (KeyCounter > FHeader.NumberOfKeys)
        KeyCounter = FHeader.NumberOfKeys;
    MarkDirty();
}

// An empty page answers 0 for any number; on a page with keys a number out of range counts as
// corruption.
int32_t TLarderPageEntries::GetRecordNumber(int32_t KeyCounter) const {
    if (FHeader.NumberOfKeys == 0)
        return 0;
    CheckCounter(KeyCounter);
    return LoadInt32(Entry(KeyCounter) + FKeySize + NumberOffset);
}

void TLarderPageEntries::SetRecordNumber(int32_t KeyCounter, int32_t Value) {
    if (FHeader.NumberOfKeys == 0)
        return;
    CheckCounter(KeyCounter);
    StoreInt32(Entry(KeyCounter) + FKeySize + NumberOffset, Value);
    MarkDirty();
}

int32_t TLarderPageEntries::GetLowerKeyCount(int32_t KeyCounter) const {
    if (FHeader.NumberOfKeys == 0)
        return 0;
    // A leaf key stands for itself, so it counts 1, whatever KeyCounter is.
    if (IsLeaf())
        return 1;
    CheckCounter(KeyCounter);
    return LoadInt32(Entry(KeyCounter) + FKeySize + CountOffset);
}

void TLarderPageEntries::SetLowerKeyCount(int32_t KeyCounter, int32_t Value) {
    // Leaves and indexes without key statistics store no counts, so setting one changes nothing
    // and does not mark the page dirty.
    if (FHeader.NumberOfKeys == 0 || IsLeaf() || FNoKeyStatistics)
        return;
    CheckCounter(KeyCounter);
    StoreInt32(Entry(KeyCounter) + FKeySize + CountOffset, Value);
    MarkDirty();
}

void TLarderPageEntries::IncLowerKeyCount(int32_t KeyCounter) {
    if (FHeader.NumberOfKeys == 0 || IsLeaf() || FNoKeyStatistics)
        return;
    CheckCounter(KeyCounter);
    // Wraps rather than overflowing on a damaged count.
    SetLowerKeyCount(KeyCounter, int32_t(uint32_t(GetLowerKeyCount(KeyCounter)) + 1u));
}

void TLarderPageEntries::DecLowerKeyCount(int32_t KeyCounter) {
    if (FHeader.NumberOfKeys == 0 || IsLeaf() || FNoKeyStatistics)
        return;
    CheckCounter(KeyCounter);
    // The unsigned step turns a count of 0 into -1 without signed overflow.
    SetLowerKeyCount(KeyCounter, int32_t(uint32_t(GetLowerKeyCount(KeyCounter)) - 1u));
}

int32_t TLarderPageEntries::GetTotalLowerKeyCount() const {
    if (!IsBranch())
        return FHeader.NumberOfKeys;
    // GetPageKeyCount sums the entries before its argument, so one past the last key takes in the
    // whole page.
    return GetPageKeyCount(int32_t(FHeader.NumberOfKeys) + 1);
}

// The number of keys in front of KeyCounter. In a branch with counts 10, 20 and 30, KeyCounter 3
// gives 30 and KeyCounter 1 gives 0. In an index without statistics the branch counts are zero,
// and so is the sum.
int32_t TLarderPageEntries::GetPageKeyCount(int32_t KeyCounter) const {
    if (!IsBranch())
        return KeyCounter - 1;
    // A position past the end counts the whole page instead of reading beyond it.
    int32_t Last = std::min<int32_t>(KeyCounter - 1, FHeader.NumberOfKeys);
    // Summed unsigned: damaged counts wrap instead of overflowing.
    uint32_t Sum = 0;
    for (int32_t K = 1; K <= Last; ++K) Sum += uint32_t(LoadInt32(Entry(K) + FKeySize + CountOffset));
    return int32_t(Sum);
}

uint8_t TLarderPageEntries::GetDuplicateCount(int32_t KeyCounter) const {
    CheckCounter(KeyCounter);
    return Entry(KeyCounter)[FKeySize + DuplicateOffset];
}

uint8_t TLarderPageEntries::GetTrailingCount(int32_t KeyCounter) const {
    CheckCounter(KeyCounter);
    return Entry(KeyCounter)[FKeySize + TrailingOffset];
}

// Whole entries are copied, record numbers and compression counts included. The duplicate counts
// at the seams still refer to the former neighbours, so the caller has to refresh them on a
// compressed leaf.
void TLarderPageEntries::InsertEntries(int32_t After, const TLarderPageEntries& Source, int32_t First, int32_t Count) {
    if (Count <= 0)
        return;
    uint32_t N = FHeader.NumberOfKeys;
    // Equal strides allow one block copy, and a different source page means neither the growth nor
    // the shift below can disturb the entries being copied.
    if (&Source == this || Source.FEntrySize != FEntrySize || After < 0 || uint32_t(After) > N || First < 1 ||
        int64_t(First) + Count - 1 > Source.FHeader.NumberOfKeys || N + uint32_t(Count) > UINT16_MAX)
        CorruptError();
    Reserve(size_t(N + uint32_t(Count)) * FEntrySize);
    uint8_t* At = FContent.data() + size_t(After) * FEntrySize;
    std::memmove(At + size_t(Count) * FEntrySize, At, size_t(N - uint32_t(After)) * FEntrySize);
    std::memcpy(At, Source.Entry(First), size_t(Count) * FEntrySize);
    FHeader.NumberOfKeys = uint16_t(N + uint32_t(Count));
    MarkDirty();
}

void TLarderPageEntries::DeleteEntries(int32_t First, int32_t Count) {
    if (Count <= 0)
        return;
    uint32_t N = FHeader.NumberOfKeys;
    // The sum is taken in 64 bits, so a large First or Count cannot overflow past the test.
    if (First < 1 || int64_t(First) + Count - 1 > N)
        CorruptError();
    uint8_t* At = Entry(First);
    // With 10 entries, First 3 and Count 4, the last 10 - 6 = 4 entries move down to number 3.
    std::memmove(At, At + size_t(Count) * FEntrySize, size_t(N - uint32_t(First - 1 + Count)) * FEntrySize);
    FHeader.NumberOfKeys = uint16_t(N - uint32_t(Count));
    MarkDirty();
}

// The upper half of the entries moves to NewPage, whose former content is dropped; 9 entries split
// into 5 and 4. Links to neighbouring pages and the parent's entries are left to the caller.
void TLarderPageEntries::SplitEntriesInto(TLarderPageEntries& NewPage) {
    if (&NewPage == this || NewPage.FPageBufferSize != FPageBufferSize)
        CorruptError();
    NewPage.ClearEntries();
    NewPage.SetKeyProperties(GetKeyProperties());
    int32_t N = FHeader.NumberOfKeys;
    int32_t Moved = N / 2;
    uint8_t Type = IsBranch() ? ptBranch : ptLeaf;
    SetPageType(Type);
    NewPage.SetPageType(Type);
    NewPage.InsertEntries(0, *this, N - Moved + 1, Moved);
    DeleteEntries(N - Moved + 1, Moved);
    // The first entry of the new page has lost the key it shared bytes with, and block moves do
    // not touch the running size. Both pages are therefore worked out afresh before their sizes
    // are compared.
    RecalcKeyCompression();
    NewPage.RecalcKeyCompression();
    if (!IsCompressedLeaf())
        return;
    // Trade one edge entry at a time, keeping both running sizes exact.
    auto MoveLastToNew = [&] {
        int32_t Last = FHeader.NumberOfKeys;
        // The entry must still be on the page here, because its size and the counts of the next
        // one are read from it. On the receiving page the order is reversed: insert first, then
        // update.
        UpdateKeyCompression(Last, false, false);
        NewPage.InsertEntries(0, *this, Last, 1);
        DeleteEntries(Last, 1);
        NewPage.UpdateKeyCompression(1, true, false);
    };
    auto MoveFirstToOld = [&] {
        // The second entry of the new page becomes its first, so its duplicate count drops to 0
        // and its packed size may grow.
        NewPage.UpdateKeyCompression(1, false, false);
        InsertEntries(FHeader.NumberOfKeys, NewPage, 1, 1);
        NewPage.DeleteEntries(1, 1);
        UpdateKeyCompression(FHeader.NumberOfKeys, true, false);
    };
    // Halving by number does not halve the bytes, since compressed entries differ in size. One
    // half can still be too large for a page.
    int64_t Limit = FPageBufferSize;
    if (FCompressedSize > Limit) {
        while (FCompressedSize > Limit && FHeader.NumberOfKeys > 1) MoveLastToNew();
    } else {
        while (NewPage.FCompressedSize > Limit && NewPage.FHeader.NumberOfKeys > 1) MoveFirstToOld();
    }
    // Moving entries may have overfilled the other page, or a single entry may be too large. No
    // split of these entries was found then.
    if (FCompressedSize > Limit || NewPage.FCompressedSize > Limit)
        CorruptError();
}

// --- Capacity ---

uint32_t TLarderPageEntries::GetMaximumKeys() const {
    // The packed width counts here, not the unpacked stride. With a 16-bytes key and 4000 bytes of
    // room, a leaf holds 4000 / 20 = 200 keys and a branch with counts 4000 / 24 = 166.
    uint32_t Per = uint32_t(FKeySize) + 4;
    if (IsBranch() && !FNoKeyStatistics)
        Per += 4;
    return FPageBufferSize / Per;
}

// A page may hold too much in memory until it is split; Pack refuses it. For a compressed leaf the
// answer is only as current as the running size, so UpdateKeyCompression has to go with each
// insert or delete.
bool TLarderPageEntries::PageDataOverflowed() const {
    if (IsCompressedLeaf())
        return FCompressedSize > int64_t(FPageBufferSize);
    return FHeader.NumberOfKeys > GetMaximumKeys();
}

// --- Compression bookkeeping ---

uint8_t TLarderPageEntries::CompressionKind() const {
    // A type beyond 3, or a non-unique key too short for its suffix, cannot
    // be packed: the definition or the page is damaged.
    if (FKeyCompressionType > kcFull || (!FKeyUnique && FKeySize < KeySuffixSize))
        CorruptError();
    return FKeyCompressionType;
}

// A is the earlier key, with 0 meaning there is none, as for the first entry of a page. The limit
// keeps the count within what a packed entry can record.
uint32_t TLarderPageEntries::Lead(int32_t A, int32_t B) const {
    if (A == 0)
        return 0;
    return CommonPrefix(Entry(A), Entry(B), std::min<uint32_t>(FKeySize, MaxCompressionCount));
}

// Bytes already covered by the shared prefix are not counted again as zeros, so both counts
// together never exceed the key.
uint32_t TLarderPageEntries::Trail(int32_t K, uint32_t Duplicates) const {
    const uint8_t* Key = Entry(K);
    uint32_t End, Limit;
    if (FKeyUnique) {
        End = FKeySize;
        // A 12-byte unique key that shares 7 bytes with its predecessor and ends in 6 zeros gets a
        // limit of 5: the first zero already belongs to the prefix.
        Limit = FKeySize - Duplicates;
    } else {
        // The same bound of five bytes beyond the prefix decides in PackCompressed and
        // UnpackCompressed whether a fully compressed entry stores its suffix apart. All three
        // have to agree.
        if (FKeySize < Duplicates + 5)
            return 0;
        // The record ID suffix closes a non-unique key, so the zeros are looked for in front of
        // it.
        End = FKeySize - KeySuffixSize;
        Limit = FKeySize - Duplicates - KeySuffixSize;
    }
    return ZeroTail(Key + End, std::min(Limit, MaxCompressionCount));
}

// The size comes from the stored counts, not from the keys, so it is right only after SetCounts
// has run for the entry.
uint32_t TLarderPageEntries::GetPackedEntrySize(int32_t KeyCounter) const {
    CheckCounter(KeyCounter);
    const uint8_t* E = Entry(KeyCounter);
    uint32_t D = E[FKeySize + DuplicateOffset];
    uint32_t T = E[FKeySize + TrailingOffset];
    switch (FKeyCompressionType) {
    case kcDuplicates: return FKeySize - D + 5;
    case kcTrailing: return FKeySize - T + 5;
    // Two count bytes and the 4-byte record number come on top of the remaining key bytes. A
    // 20-byte key with 8 shared and 5 zero bytes takes 20 - 8 - 5 + 6 = 13.
    case kcFull: return FKeySize - D - T + 6;
    default: return FKeySize + 4;
    }
}

// The duplicate count comes first because Trail may only use the bytes it leaves over. Previous is
// 0 for an entry that will be first on its page.
void TLarderPageEntries::SetCounts(int32_t K, int32_t Previous) {
    uint8_t* E = Entry(K);
    uint32_t D = 0, T = 0;
    if (FKeyCompressionType == kcDuplicates || FKeyCompressionType == kcFull)
        D = Lead(Previous, K);
    if (FKeyCompressionType == kcTrailing || FKeyCompressionType == kcFull)
        T = Trail(K, D);
    E[FKeySize + DuplicateOffset] = uint8_t(D);
    E[FKeySize + TrailingOffset] = uint8_t(T);
}

// Keeps counts and running size current by touching at most two entries. Call it after an insert
// but before a delete, as the entry at KeyCounter must exist in both cases.
void TLarderPageEntries::UpdateKeyCompression(int32_t KeyCounter, bool Inserting, bool CountsOnly) {
    if (!IsCompressedLeaf()) {
        SetRunningSize(0);
        return;
    }
    uint8_t Kind = CompressionKind();
    CheckCounter(KeyCounter);
    int32_t N = FHeader.NumberOfKeys;
    int64_t Size = FCompressedSize;
    // Trailing zeros alone depend on no neighbour.
    bool Neighbour = Kind != kcTrailing && KeyCounter < N;
    if (Inserting) {
        SetCounts(KeyCounter, KeyCounter - 1);
        Size += GetPackedEntrySize(KeyCounter);
        if (Neighbour) {
            // The neighbour's old size is taken off while its old counts are still stored. With a
            // running size of 300, a new entry of 15 and a neighbour shrinking from 12 to 10, the
            // result is 300 + 15 - 12 + 10 = 313.
            Size -= GetPackedEntrySize(KeyCounter + 1);
            SetCounts(KeyCounter + 1, KeyCounter);
            Size += GetPackedEntrySize(KeyCounter + 1);
        }
    } else {
        Size -= GetPackedEntrySize(KeyCounter);
        if (Neighbour) {
            Size -= GetPackedEntrySize(KeyCounter + 1);
            // The neighbour is measured against the key before the one about to go, its
            // predecessor once the delete is done. For the first key that is 0, so nothing is
            // shared.
            SetCounts(KeyCounter + 1, KeyCounter - 1);
            Size += GetPackedEntrySize(KeyCounter + 1);
        }
    }
    // With CountsOnly the counts are refreshed but the running size keeps its earlier value.
    if (!CountsOnly)
        SetRunningSize(Size);
    MarkDirty();
}

// Adds up sizes from the stored counts without refreshing them; RecalcKeyCompression does both.
void TLarderPageEntries::CalcCompressedSize() {
    if (!IsCompressedLeaf()) {
        SetRunningSize(0);
        return;
    }
    int64_t Size = 0;
    for (int32_t K = 1; K <= FHeader.NumberOfKeys; ++K) Size += GetPackedEntrySize(K);
    SetRunningSize(Size);
}

void TLarderPageEntries::RecalcKeyCompression() {
    if (IsCompressedLeaf()) {
        // Called for its check alone, so damaged key properties raise an error before any count is
        // worked out.
        CompressionKind();
        for (int32_t K = 1; K <= FHeader.NumberOfKeys; ++K) SetCounts(K, K - 1);
    }
    CalcCompressedSize();
    MarkDirty();
}

// --- Page bytes ---

void TLarderPageEntries::Unpack(const uint8_t* Page) {
    // The header is taken over first because the page type and key count in it decide how the rest
    // is read.
    std::memcpy(&FHeader, Page, PageHeaderSize);
    FCompressedSize = FHeader.CompressedSize;
    const uint8_t* Source = Page + PageHeaderSize;
    const uint8_t* End = Source + FPageBufferSize;
    uint8_t Type = FHeader.PageType;
    if (Type > ptFullTextData)
        CorruptError();
    if (Type == ptFullTextData) {
        Reserve(FPageBufferSize);
        std::memcpy(FContent.data(), Source, FPageBufferSize);
        return;
    }
    // An empty page needs nothing but its header.
    uint32_t N = FHeader.NumberOfKeys;
    if (N == 0)
        return;
    Reserve(size_t(N) * FEntrySize);
    if (IsCompressedLeaf()) {
        UnpackCompressed(Source, End);
        return;
    }
    // Branches and plain leaves: the key and number, and a branch's count.
    uint32_t Stored = FKeySize + 4u;
    // Only a branch of an index with statistics stores counts; other entries get a zero count
    // below so that no old bytes show through.
    bool Counts = IsBranch() && !FNoKeyStatistics;
    uint32_t Packed = Stored + (Counts ? 4u : 0u);
    // Tested before any entry is read, so a damaged key count cannot lead past the page. The
    // product is taken in 64 bits.
    if (uint64_t(N) * Packed > FPageBufferSize)
        CorruptError();
    uint8_t* Target = FContent.data();
    for (uint32_t I = 0; I < N; ++I, Source += Packed, Target += FEntrySize) {
        std::memcpy(Target, Source, Packed);
        if (!Counts)
            std::memset(Target + Stored, 0, 4);
        Target[FKeySize + DuplicateOffset] = 0;
        Target[FKeySize + TrailingOffset] = 0;
    }
}

// Each entry is stored as its count bytes, the middle of the key, the suffix where it is kept
// apart, and the record number. Entries have no fixed width, so the page can only be read from the
// front.
void TLarderPageEntries::UnpackCompressed(const uint8_t* Source, const uint8_t* End) {
    const uint8_t Kind = CompressionKind();
    // Locals throughout: the byte stores below could alias any member.
    const uint32_t K = FKeySize;
    const bool Unique = FKeyUnique;
    const uint32_t Stride = FEntrySize;
    const uint32_t N = FHeader.NumberOfKeys;
    uint8_t* Target = FContent.data();
    // Called before each read, with the bytes still to be taken, so a damaged entry raises an
    // error instead of running past the page.
    auto Need = [&](size_t Bytes) {
        if (size_t(End - Source) < Bytes)
            CorruptError();
    };
    for (uint32_t I = 0; I < N; ++I, Target += Stride) {
        uint32_t D = 0, T = 0;
        Need(Kind == kcFull ? 2 : 1);
        if (Kind != kcTrailing)
            D = *Source++;
        if (Kind != kcDuplicates)
            T = *Source++;
        // The counts come straight from the page. Without this test the unsigned subtraction for
        // Middle could wrap.
        if (D > K || T > K || D + T > K)
            CorruptError();
        if (I == 0) {
            // Type 3 ignores the first entry's duplicate byte; type 1 has
            // no earlier key to take bytes from.
            if (Kind == kcFull)
                D = 0;
            else if (D != 0)
                CorruptError();
        }
        // With the record ID suffix stored apart, the zeros end before it.
        bool Tail = !Unique && (Kind == kcTrailing || (Kind == kcFull && K - D >= 5));
        if (Tail && D + T + KeySuffixSize > K)
            CorruptError();
        // What neither the previous key, the zeros nor the suffix supplies. For a 20-byte unique
        // key with 8 shared and 5 zero bytes, 7 bytes are stored.
        uint32_t Middle = K - D - T - (Tail ? KeySuffixSize : 0);
        Need(size_t(Middle) + (Tail ? KeySuffixSize : 0) + 4);
        // The previous entry is already complete in the slot before this one, so a prefix passed
        // on through several keys is rebuilt step by step. The first entry has D at 0 and never
        // looks back.
        if (D)
            CopyShort(Target, Target - Stride, D);
        CopyShort(Target + D, Source, Middle);
        Source += Middle;
        // The zeros have to be written out, as the storage may still hold bytes of earlier
        // entries.
        ZeroShort(Target + D + Middle, T);
        if (Tail) {
            std::memcpy(Target + K - KeySuffixSize, Source, KeySuffixSize);
            Source += KeySuffixSize;
        }
        std::memcpy(Target + K + NumberOffset, Source, 4);
        Source += 4;
        std::memset(Target + K + CountOffset, 0, 4);
        // The counts are kept with the entry, so sizes and the next packing need no full
        // recalculation after a read.
        Target[K + DuplicateOffset] = uint8_t(D);
        Target[K + TrailingOffset] = uint8_t(T);
    }
}

// Page must have room for the header and the whole page buffer. The result is the number of bytes
// used after the header.
uint32_t TLarderPageEntries::Pack(uint8_t* Page) const {
    uint8_t* Target = Page + PageHeaderSize;
    uint32_t Used = 0;
    // A copy of the header is changed, so packing leaves the page in memory as it was.
    TLarderPageHeader Header = FHeader;
    if (FHeader.PageType != ptFullTextData)
        Header.CompressedSize = 0;
    if (FHeader.PageType == ptFullTextData) {
        std::memcpy(Target, FContent.data(), FPageBufferSize);
        Used = FPageBufferSize;
    } else if (FHeader.NumberOfKeys > 0 && IsCompressedLeaf()) {
        Used = PackCompressed(Target);
        // The size actually packed goes to the page, not the running size, which may be capped or
        // lag behind.
        Header.CompressedSize = uint16_t(Used);
    } else if (FHeader.NumberOfKeys > 0) {
        bool Counts = IsBranch() && !FNoKeyStatistics;
        uint32_t Packed = FKeySize + 4u + (Counts ? 4u : 0u);
        // An overflowed page is split before it is written; never write
        // past the page.
        if (uint64_t(FHeader.NumberOfKeys) * Packed > FPageBufferSize)
            CorruptError();
        const uint8_t* Source = FContent.data();
        for (uint32_t I = 0; I < FHeader.NumberOfKeys; ++I, Source += FEntrySize, Target += Packed)
            std::memcpy(Target, Source, Packed);
        Used = FHeader.NumberOfKeys * Packed;
    }
    // The header goes in after the entries because its compressed size is known only then.
    std::memcpy(Page, &Header, PageHeaderSize);
    // The unused rest is cleared so that nothing left over in the caller's buffer ends up in the
    // page.
    std::memset(Page + PageHeaderSize + Used, 0, FPageBufferSize - Used);
    return Used;
}

uint32_t TLarderPageEntries::PackCompressed(uint8_t* Target) const {
    // Also rejects a non-unique key shorter than its suffix, on which the subtraction for ZerosEnd
    // relies.
    const uint8_t Kind = CompressionKind();
    // Locals throughout: the byte stores below could alias any member.
    const uint32_t K = FKeySize;
    const bool Unique = FKeyUnique;
    const uint32_t Stride = FEntrySize;
    const int32_t N = FHeader.NumberOfKeys;
    uint8_t* Start = Target;
    uint8_t* End = Target + FPageBufferSize;
    const uint32_t LeadLimit = std::min<uint32_t>(K, MaxCompressionCount);
    // Where a key's trailing zeros end, and the bytes before that which are
    // never taken as trailing zeros (see Trail).
    const uint32_t ZerosEnd = Unique ? K : K - KeySuffixSize;
    const uint32_t Reserved = Unique ? 0 : KeySuffixSize;
    const uint8_t* E = FContent.data();
    for (int32_t I = 1; I <= N; ++I, E += Stride) {
        // The stored counts, never more than the keys allow: a page whose
        // counts lag behind its keys still packs to exactly its keys.
        uint32_t D = 0, T = 0;
        // A stored 9 with only 6 bytes really shared gives 6; a stored 4 gives 4, which costs
        // space but still unpacks to the same key. A stored 0 skips the comparison.
        if (Kind != kcTrailing && I > 1 && E[K + DuplicateOffset] != 0)
            D = std::min<uint32_t>(E[K + DuplicateOffset], CommonPrefix(E - Stride, E, LeadLimit));
        // D is final by now, so the zeros are limited to what this entry's prefix leaves, even
        // where the stored counts were worked out against another predecessor.
        if (Kind != kcDuplicates && E[K + TrailingOffset] != 0 && (Unique || K >= D + 5))
            T = std::min<uint32_t>(E[K + TrailingOffset],
                                   ZeroTail(E + ZerosEnd, std::min(K - D - Reserved, MaxCompressionCount)));
        // Must be the same test as in UnpackCompressed: the page does not record whether the
        // suffix is stored apart, so the reader works it out again from D.
        const bool Tail = !Unique && (Kind == kcTrailing || (Kind == kcFull && K - D >= 5));
        const uint32_t Middle = K - D - T - (Tail ? KeySuffixSize : 0);
        const size_t Size = (Kind == kcFull ? 2 : 1) + size_t(Middle) + (Tail ? KeySuffixSize : 0) + 4;
        // The entry's full size is tested before its first byte is written, so an overfilled leaf
        // raises an error without running past the page.
        if (size_t(End - Target) < Size)
            CorruptError();
        // The duplicate count precedes the trailing count, and a type that does not use one leaves
        // its byte out.
        if (Kind != kcTrailing)
            *Target++ = uint8_t(D);
        if (Kind != kcDuplicates)
            *Target++ = uint8_t(T);
        CopyShort(Target, E + D, Middle);
        Target += Middle;
        if (Tail) {
            // The suffix lies behind the dropped zeros in the key, so it cannot be copied together
            // with the middle.
            std::memcpy(Target, E + K - KeySuffixSize, KeySuffixSize);
            Target += KeySuffixSize;
        }
        std::memcpy(Target, E + K + NumberOffset, 4);
        Target += 4;
    }
    return uint32_t(Target - Start);
}

// Key properties, header and running size come along with the entries, so the counts stay valid
// without recalculation. The page is not marked dirty here.
void TLarderPageEntries::CopyEntries(const TLarderPageEntries& Source) {
    if (&Source == this)
        return;
    FKeySize = Source.FKeySize;
    FKeyUnique = Source.FKeyUnique;
    FKeyCompressionType = Source.FKeyCompressionType;
    FNoKeyStatistics = Source.FNoKeyStatistics;
    FEntrySize = Source.FEntrySize;
    FHeader = Source.FHeader;
    FCompressedSize = Source.FCompressedSize;
    uint32_t Bytes = Source.GetContentSize();
    // Full-text content is exactly one page buffer long and fits only a page of the same size.
    // Entries depend on their stride alone and may be copied between page sizes.
    if (FPageBufferSize != Source.FPageBufferSize && FHeader.PageType == ptFullTextData)
        CorruptError();
    Reserve(Bytes);
    std::memcpy(FContent.data(), Source.FContent.data(), Bytes);
}

} // namespace larder
