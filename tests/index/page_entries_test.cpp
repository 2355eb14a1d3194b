// Index page entries: packed forms per page and compression type against
// bytes worked out by hand, the compression edge cases, the incremental
// counts, the entry operations and the refusal of damaged pages.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/index/page_entries.h"
#include "engine/managers/engine_manager.h"
#include "tests/helpers/error_of.h"

namespace larder {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t PageSize = 1024;
// PageHeaderSize is 13 here, so 1011 bytes remain for entries. The capacity, overflow and split
// figures further down are all worked out from this number.
constexpr uint32_t BufferSize = PageSize - PageHeaderSize;

// One entry to build. Number is stored as four bytes, low byte first, after the key. Count is
// stored after it only in branch pages that keep statistics.
struct TKeyEntry {
    Bytes Key;
    int32_t Number;
    int32_t Count = 0;
};

// A page built through the entry operations, as index maintenance does.
std::unique_ptr<TLarderPageEntries> BuildPage(uint8_t Type, TLarderPageKeyProperties Props,
                                              const std::vector<TKeyEntry>& Entries, uint32_t Buffer = BufferSize) {
    // The page holds its entries unpacked and may be filled beyond Buffer. Nothing is refused
    // here, so tests can build overflowed pages and then split or pack them.
    auto P = std::make_unique<TLarderPageEntries>(Buffer);
    P->SetKeyProperties(Props);
    P->SetPageType(Type);
    for (const auto& E : Entries) {
        // InsertKey gets a bare pointer and takes the length from the key properties, so a key of
        // another length would be read past its end or cut short.
        EXPECT_EQ(E.Key.size(), Props.KeySize);
        int32_t K = P->GetNumberOfKeys();
        // InsertKey inserts after position K and moves K on to the new entry, counted from 1. With
        // two keys present, K goes in as 2 and comes back as 3, and the calls below rely on that
        // new value.
        P->InsertKey(E.Key.data(), K);
        P->SetRecordNumber(K, E.Number);
        // No test for the page type is needed: on leaves and on branches without statistics this
        // call changes nothing.
        P->SetLowerKeyCount(K, E.Count);
        // The count update must follow the insert, because it measures the key in its place. The
        // entry after K is affected too, as its shared lead is counted against its predecessor.
        P->UpdateKeyCompression(K, true, false);
    }
    return P;
}

Bytes Packed(const TLarderPageEntries& P, uint32_t Page = PageSize) {
    // The fill value makes a byte that Pack leaves unwritten show up as 0xEE, where a buffer of
    // zeros would hide it.
    Bytes Out(Page, 0xEE);
    // An overflowed page makes Pack throw, and the exception passes through to the caller;
    // CapacityAndOverflow depends on that.
    P.Pack(Out.data());
    return Out;
}

// The header and the first bytes of a packed page.
Bytes Prefix(const Bytes& Page, size_t N) { return Bytes(Page.begin(), Page.begin() + N); }

Bytes Cat(std::initializer_list<Bytes> Parts) {
    Bytes Out;
    for (const auto& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
    return Out;
}

// In a packed compressed leaf an entry is D (bytes shared with the previous key) if duplicates are
// compressed, T (zeros left out) if trailing zeros are, then the remaining key bytes and the
// number. Keys that are not unique keep their last four bytes in full, so T counts the zeros just
// before those and is at most K - 4.
struct TPackCase {
    const char* Name;
    uint8_t Type;
    TLarderPageKeyProperties Props;
    std::vector<TKeyEntry> Entries;
    Bytes Expected; // header and packed entries, worked out by hand
};

class PagePackTest : public ::testing::TestWithParam<TPackCase> {};

// Packing and reading are each checked against the same hand-worked bytes, not against each other,
// so matching errors in Pack and Unpack cannot cancel out.
TEST_P(PagePackTest, PacksToHandWorkedBytesAndUnpacksBack) {
    const auto& C = GetParam();
    auto P = BuildPage(C.Type, C.Props, C.Entries);
    Bytes Page = Packed(*P);
    EXPECT_EQ(Prefix(Page, C.Expected.size()), C.Expected);
    // Pack must clear the rest of the page after the last entry, so equal entries always give
    // equal pages.
    for (size_t I = C.Expected.size(); I < Page.size(); ++I) ASSERT_EQ(Page[I], 0) << "byte " << I;

    // Reading the hand-worked bytes gives back every key and number.
    Bytes Disk(PageSize, 0);
    std::memcpy(Disk.data(), C.Expected.data(), C.Expected.size());
    TLarderPageEntries R(BufferSize);
    R.SetKeyProperties(C.Props);
    // The properties are set before this call because the page does not hold them: key size,
    // uniqueness and compression type decide how its bytes are divided into entries.
    R.Unpack(Disk.data());
    ASSERT_EQ(R.GetNumberOfKeys(), C.Entries.size());
    EXPECT_EQ(R.GetPageType(), C.Type);
    for (size_t I = 0; I < C.Entries.size(); ++I) {
        int32_t K = int32_t(I + 1);
        EXPECT_EQ(Bytes(R.GetKey(K), R.GetKey(K) + C.Props.KeySize), C.Entries[I].Key) << "entry " << K;
        EXPECT_EQ(R.GetRecordNumber(K), C.Entries[I].Number);
        EXPECT_EQ(R.GetDuplicateCount(K), P->GetDuplicateCount(K));
        EXPECT_EQ(R.GetTrailingCount(K), P->GetTrailingCount(K));
        // Only these branch pages store counts. A leaf reports 1 for each entry and a branch
        // without statistics reports 0, whatever the case lists.
        if (R.IsBranch() && !C.Props.NoKeyStatistics) {
            EXPECT_EQ(R.GetLowerKeyCount(K), C.Entries[I].Count);
        }
    }
    EXPECT_EQ(R.GetCompressedSize(), P->GetCompressedSize());
    // Packing what was read must give the identical page, so a read followed by a write changes no
    // byte on disk.
    EXPECT_EQ(Packed(R), Page);
}

Bytes Rep(size_t N, uint8_t V) { return Bytes(N, V); }

Bytes Seq(uint8_t From, size_t N) {
    Bytes B;
    for (size_t I = 0; I < N; ++I) B.push_back(uint8_t(From + I));
    return B;
}

// Unique, K = 310: the two keys share their first 300 bytes.
TPackCase LongDuplicateCase() {
    Bytes K1 = Cat({Rep(300, 'a'), Seq(1, 10)});
    Bytes K2 = Cat({Rep(300, 'a'), Seq(11, 10)});
    // D is a single byte and stops at 254 although 300 bytes are shared. The first entry takes 1 +
    // 310 + 4 = 315 bytes, the second 1 + 56 + 4 = 61, because 310 - 254 = 56 key bytes remain.
    return {"DuplicatesCappedAt254",
            ptRootLeaf,
            {310, true, kcDuplicates, false},
            {{K1, 1}, {K2, 2}},
            Cat({{3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                 // 315 + 61 = 376 = 0x178
                 {0x78, 0x01},
                 {0},
                 K1,
                 {1, 0, 0, 0},
                 // D = 254: bytes 254..309 stored, 46 of them still 'a'
                 {254},
                 Rep(46, 'a'),
                 Seq(11, 10),
                 {2, 0, 0, 0}})};
}

// The 13 header bytes are the type, a two-byte entry count, eight bytes that are zero here and the
// two-byte size of the packed entries, low byte first. That size excludes the header and stays 0
// for plain entries. In LeadingDuplicates the entries take 9 + 7 + 9 = 25 bytes, since the second
// key shares 0x41, 0x42 and stores only two bytes. Branch entries are plain even when the
// properties ask for compression.
INSTANTIATE_TEST_SUITE_P(
    Forms, PagePackTest,
    ::testing::Values(TPackCase{"LeafUncompressed",
                                ptRootLeaf,
                                {3, true, kcNone, false},
                                {{{1, 2, 3}, 5}, {{1, 2, 4}, 6}},
                                {3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 5, 0, 0, 0, 1, 2, 4, 6, 0, 0, 0}},
                      TPackCase{"BranchWithStatistics",
                                ptRootBranch,
                                {2, true, kcFull, false},
                                {{{0, 5}, 3, 10}, {{0, 9}, 4, 7}},
                                {0, 2, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 3, 0,
                                 0, 0, 10, 0, 0, 0, 0, 9, 4, 0, 0, 0, 7, 0, 0, 0}},
                      TPackCase{"BranchWithoutStatistics",
                                ptBranch,
                                {2, true, kcDuplicates, true},
                                {{{0, 5}, 3}, {{0, 9}, 4}},
                                {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 3, 0, 0, 0, 0, 9, 4, 0, 0, 0}},
                      TPackCase{"LeadingDuplicates",
                                ptLeaf,
                                {4, true, kcDuplicates, false},
                                {{{0x41, 0x42, 0x43, 0x44}, 1}, {{0x41, 0x42, 0x45, 0x00}, 2}, {{0x50, 0, 0, 0}, 3}},
                                {2, 3, 0, 0, 0,    0,    0, 0, 0, 0, 0, 25,   0, 0, 0x41, 0x42, 0x43, 0x44, 1,
                                 0, 0, 0, 2, 0x45, 0x00, 2, 0, 0, 0, 0, 0x50, 0, 0, 0,    3,    0,    0,    0}},
                      TPackCase{"TrailingZerosUnique",
                                ptLeaf,
                                {4, true, kcTrailing, false},
                                {{{0, 0, 0, 0}, 2}, {{0x41, 0, 0, 0}, 1}, {{0x41, 0x42, 0, 1}, 3}},
                                {2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0,
                                 // an all-zero key: T = K and no key bytes
                                 4, 2, 0, 0, 0, 3, 0x41, 1, 0, 0, 0, 0, 0x41, 0x42, 0, 1, 3, 0, 0, 0}},
                      TPackCase{"TrailingZerosNonUnique",
                                ptLeaf,
                                {8, false, kcTrailing, false},
                                {{{0, 0, 0, 0, 0, 0, 0, 0}, 7}, {{1, 0x41, 0, 0, 0x80, 0, 0, 2}, 8}},
                                {2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0,
                                 // the zero tail is stored all the same
                                 4, 0, 0, 0, 0, 7, 0, 0, 0, 2, 1, 0x41, 0x80, 0, 0, 2, 8, 0, 0, 0}},
                      TPackCase{"BothUnique",
                                ptLeaf,
                                {6, true, kcFull, false},
                                {{{0x41, 0x42, 0x43, 0, 0, 0}, 1},
                                 {{0x41, 0x42, 0x43, 0x44, 0, 0}, 2},
                                 {{0x41, 0x42, 0x43, 0x44, 0x45, 0}, 3}},
                                {2, 3, 0, 0, 0, 0, 0,    0, 0, 0, 0, 23, 0, 0,    3, 0x41, 0x42, 0x43,
                                 1, 0, 0, 0, 3, 2, 0x44, 2, 0, 0, 0, 4,  1, 0x45, 3, 0,    0,    0}},
                      TPackCase{"BothNonUnique",
                                ptLeaf,
                                {9, false, kcFull, false},
                                {{{1, 0x41, 0x42, 0, 0, 0x80, 0, 0, 1}, 1},
                                 {{1, 0x41, 0x42, 0, 0, 0x80, 0, 0, 2}, 2},
                                 {{1, 0x41, 0x42, 0, 0, 0x81, 0, 0, 0}, 3},
                                 {{1, 0x43, 0, 0, 0, 0x80, 0, 0, 4}, 4}},
                                {2, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 41, 0, 0, 2, 1, 0x41, 0x42, 0x80, 0, 0, 1, 1, 0, 0, 0,
                                 // K - D = 1: no zeros counted, the last byte stored
                                 8, 0, 2, 2, 0, 0, 0,
                                 // K - D = 4: the zeros before the tail are kept too
                                 5, 0, 0x81, 0, 0, 0, 3, 0, 0, 0, 1, 3, 0x43, 0x80, 0, 0, 4, 4, 0, 0, 0}},
                      LongDuplicateCase()),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A page of this type is not divided into entries. Its bytes 1 and 2 are 7 and 14, which as an
// entry count would be 3591, far more than fits, yet the page is accepted and all 1024 bytes come
// back, header included.
TEST(PageEntriesTest, FullTextDataPageKeepsItsRawBytes) {
    Bytes Disk(PageSize);
    for (size_t I = 0; I < Disk.size(); ++I) Disk[I] = uint8_t(I * 7);
    Disk[0] = ptFullTextData;
    TLarderPageEntries P(BufferSize);
    P.SetKeyProperties({68, false, kcFull, true});
    P.Unpack(Disk.data());
    EXPECT_EQ(P.GetContentSize(), BufferSize);
    EXPECT_EQ(Bytes(P.GetContent(), P.GetContent() + BufferSize), Bytes(Disk.begin() + 13, Disk.end()));
    EXPECT_EQ(Packed(P), Disk);
}

// The first entry has no predecessor to copy bytes from, so its D must be 0. An entry that becomes
// first through a delete or a move has to get its full key back into the packed form.
TEST(PageEntriesTest, FirstEntryOfACompressedLeafKeepsNoDuplicates) {
    for (uint8_t Type : {kcDuplicates, kcFull}) {
        SCOPED_TRACE(int(Type));
        auto P =
            BuildPage(ptRootLeaf, {4, true, Type, false}, {{{1, 2, 3, 4}, 1}, {{1, 2, 3, 5}, 2}, {{1, 2, 6, 0}, 3}});
        ASSERT_EQ(P->GetDuplicateCount(2), 3);
        // Deleting the former first entry.
        int32_t K = 1;
        // Here the count update comes before the delete, the reverse of an insert, because the
        // leaving entry must still be in place to be measured.
        P->UpdateKeyCompression(K, false, false);
        P->DeleteKey(K);
        EXPECT_EQ(P->GetDuplicateCount(1), 0);
        Bytes Page = Packed(*P);
        EXPECT_EQ(Page[13], 0); // D byte of the first entry
        // Key {1, 2, 3, 5} is now first and takes 1 + 4 + 4 = 9 bytes, or 10 with the extra T
        // byte. Key {1, 2, 6, 0} shares two bytes: 1 + 2 + 4 = 7 with D alone, and 2 + 1 + 4 = 7
        // when its final zero is dropped as well.
        EXPECT_EQ(P->GetCompressedSize(), Type == kcDuplicates ? 9u + 7u : 10u + 7u);

        // Entries moved to a new page, as a split does.
        auto Q = BuildPage(ptLeaf, {4, true, Type, false}, {});
        Q->InsertEntries(0, *P, 2, 1);
        // Moved entries need a full recount, because their counts were taken against neighbours on
        // the page they came from.
        Q->RecalcKeyCompression();
        EXPECT_EQ(Q->GetDuplicateCount(1), 0);
        EXPECT_EQ(Packed(*Q)[13], 0);
    }
}

TEST(PageEntriesTest, StaleCountsStillPackToTheExactKeys) {
    // UpdateKey without a recount: the packed page must still hold the keys.
    auto P = BuildPage(ptRootLeaf, {4, true, kcFull, false}, {{{1, 2, 3, 0}, 1}, {{1, 2, 3, 4}, 2}});
    Bytes NewKey{9, 9, 9, 9};
    // Entry 2 had D = 3 against {1, 2, 3, 0}. Packing with that old count would store only the
    // last 9, and reading would give {1, 2, 3, 9} in place of the new key.
    P->UpdateKey(NewKey.data(), 2);
    Bytes Page = Packed(*P);
    TLarderPageEntries R(BufferSize);
    R.SetKeyProperties(P->GetKeyProperties());
    R.Unpack(Page.data());
    EXPECT_EQ(Bytes(R.GetKey(2), R.GetKey(2) + 4), NewKey);
    EXPECT_EQ(Bytes(R.GetKey(1), R.GetKey(1) + 4), (Bytes{1, 2, 3, 0}));
}

TEST(PageEntriesTest, StaleCountsOfLongKeysStillPackToTheExactKeys) {
    // Keys longer than a machine word: a changed byte anywhere, in the shared
    // lead or in the zero tail, must reach the packed page.
    constexpr uint16_t Size = 37;
    for (bool Unique : {true, false}) {
        for (uint32_t At = 0; At < Size; ++At) {
            SCOPED_TRACE(std::string(Unique ? "unique " : "non-unique ") + std::to_string(At));
            Bytes First(Size, 0), Second(Size, 0);
            for (uint32_t I = 0; I < 20; ++I) First[I] = Second[I] = uint8_t('A' + I);
            // Both keys match in bytes 0 to 35 and differ only in the last, so entry 2 starts with
            // D = 36. A change at any earlier position therefore falls in bytes that the old count
            // leaves out.
            Second[Size - 1] = 1;
            auto P = BuildPage(ptRootLeaf, {Size, Unique, kcFull, false}, {{First, 1}, {Second, 2}});
            Bytes Changed = Second;
            // Adding 0x40 never wraps back to the old value, so each position yields a key that
            // really differs.
            Changed[At] = uint8_t(Changed[At] + 0x40);
            P->UpdateKey(Changed.data(), 2);
            Bytes Page = Packed(*P);
            TLarderPageEntries R(BufferSize);
            R.SetKeyProperties(P->GetKeyProperties());
            R.Unpack(Page.data());
            EXPECT_EQ(Bytes(R.GetKey(1), R.GetKey(1) + Size), First);
            EXPECT_EQ(Bytes(R.GetKey(2), R.GetKey(2) + Size), Changed);
        }
    }
}

// A random walk of inserts and deletes; after every step the running counts
// equal a recount from the keys, and the packed page equals that size.
struct TRandomCase {
    uint16_t KeySize;
    bool Unique;
    uint8_t Type;
};

class PageCompressionRandomTest : public ::testing::TestWithParam<TRandomCase> {};

// Keys go in at random places and are not sorted, so neighbours of every kind meet. A neighbour's
// count that an insert or delete fails to refresh shows at the step where it happens, not at the
// end.
TEST_P(PageCompressionRandomTest, IncrementalCountsMatchAFullRecount) {
    const auto C = GetParam();
    constexpr uint32_t Big = 16384 - PageHeaderSize;
    TLarderPageKeyProperties Props{C.KeySize, C.Unique, C.Type, false};
    TLarderPageEntries P(Big);
    P.SetKeyProperties(Props);
    P.SetPageType(ptLeaf);
    TLarderPageEntries Fresh(Big);
    // The seed depends only on the case, and the mt19937 sequence is fixed by the standard, so a
    // failing step can be repeated exactly.
    std::mt19937 Rng(C.KeySize * 31u + C.Type * 7u + (C.Unique ? 1u : 0u));
    // Few byte values and long zero runs, so duplicates and zeros abound.
    auto RandomKey = [&] {
        Bytes K(C.KeySize, 0);
        size_t Len = Rng() % (C.KeySize + 1);
        uint8_t Base = uint8_t(Rng() % 2);
        // Bytes past Len stay zero, and within Len only every third byte varies, so the values are
        // 0, 1 or 2 and neighbours often share a long lead.
        for (size_t I = 0; I < Len; ++I) K[I] = uint8_t(Base + Rng() % 2 * (I % 3 == 0));
        if (Rng() % 3 == 0)
            K[C.KeySize - 1] = uint8_t(Rng() % 3);
        return K;
    };
    for (int Step = 0; Step < 1500; ++Step) {
        int32_t N = P.GetNumberOfKeys();
        // An empty page must take an insert, which also keeps the modulo by N in the delete branch
        // from dividing by zero. Inserts win three times in five, so the page grows until the
        // limit of 200 forces a delete.
        bool Insert = N == 0 || (N < 200 && Rng() % 5 < 3);
        if (Insert) {
            Bytes Key = RandomKey();
            // An insert position runs from 0, before the first entry, to N, after the last. A
            // delete names an existing entry, from 1 to N, hence the + 1 there.
            int32_t K = int32_t(Rng() % uint32_t(N + 1));
            P.InsertKey(Key.data(), K);
            P.SetRecordNumber(K, Step);
            P.UpdateKeyCompression(K, true, false);
        } else {
            int32_t K = int32_t(Rng() % uint32_t(N)) + 1;
            P.UpdateKeyCompression(K, false, false);
            P.DeleteKey(K);
        }
        // Fresh is reused at every step and gets its properties and entries only from this copy.
        // The recount then works from the keys alone, which makes it the reference for the running
        // counts.
        Fresh.CopyEntries(P);
        Fresh.RecalcKeyCompression();
        ASSERT_EQ(P.GetCompressedSize(), Fresh.GetCompressedSize()) << "step " << Step;
        for (int32_t K = 1; K <= P.GetNumberOfKeys(); ++K) {
            ASSERT_EQ(P.GetDuplicateCount(K), Fresh.GetDuplicateCount(K)) << "step " << Step << " entry " << K;
            ASSERT_EQ(P.GetTrailingCount(K), Fresh.GetTrailingCount(K)) << "step " << Step << " entry " << K;
        }
        // Pack throws on an overflowed page, and the long keys can get there: 54 keys of 300 bytes
        // that do not compress need 54 * 306 = 16524 bytes against a buffer of 16371.
        if (Step % 50 == 0 && !P.PageDataOverflowed()) {
            Bytes Page(16384);
            ASSERT_EQ(P.Pack(Page.data()), P.GetCompressedSize());
            TLarderPageEntries R(Big);
            R.SetKeyProperties(Props);
            R.Unpack(Page.data());
            ASSERT_EQ(R.GetNumberOfKeys(), P.GetNumberOfKeys());
            // The unpacked contents are compared as a whole, so record numbers are covered along
            // with the keys.
            ASSERT_EQ(0, std::memcmp(R.GetContent(), P.GetContent(), P.GetContentSize())) << "step " << Step;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, PageCompressionRandomTest,
                         ::testing::Values(TRandomCase{6, true, kcDuplicates}, TRandomCase{6, true, kcTrailing},
                                           TRandomCase{6, true, kcFull}, TRandomCase{9, false, kcDuplicates},
                                           TRandomCase{9, false, kcTrailing}, TRandomCase{9, false, kcFull},
                                           TRandomCase{5, false, kcFull}, TRandomCase{300, true, kcFull},
                                           TRandomCase{300, false, kcFull}, TRandomCase{300, true, kcDuplicates}),
                         [](const auto& Info) {
                             return "K" + std::to_string(Info.param.KeySize) +
                                    (Info.param.Unique ? "Unique" : "NonUnique") + "Type" +
                                    std::to_string(Info.param.Type);
                         });

TEST(PageEntriesTest, CapacityAndOverflow) {
    // B = 1011: 1011 / 18 = 56 branch entries with statistics, 1011 / 14 = 72 otherwise.
    TLarderPageEntries P(BufferSize);
    P.SetKeyProperties({10, true, kcNone, false});
    P.SetPageType(ptBranch);
    // An entry is 10 key bytes, 4 for the number and 4 for the count, 18 in all, and 56 * 18 =
    // 1008 fits in 1011. Without statistics, or on a leaf, it is 14 bytes and 72 * 14 = 1008 fits.
    EXPECT_EQ(P.GetMaximumKeys(), 56u);
    P.SetNumberOfKeys(56);
    EXPECT_FALSE(P.PageDataOverflowed());
    P.SetNumberOfKeys(57);
    EXPECT_TRUE(P.PageDataOverflowed());
    P.SetKeyProperties({10, true, kcNone, true});
    EXPECT_EQ(P.GetMaximumKeys(), 72u);
    P.SetPageType(ptLeaf);
    EXPECT_EQ(P.GetMaximumKeys(), 72u);
    P.SetNumberOfKeys(72);
    EXPECT_FALSE(P.PageDataOverflowed());
    P.SetNumberOfKeys(73);
    EXPECT_TRUE(P.PageDataOverflowed());

    // A compressed leaf is limited by its packed size only: keys of 10 zero
    // bytes pack to 6 bytes with type 3 (D = 0 for the first only).
    auto C = BuildPage(ptLeaf, {10, true, kcFull, false}, {});
    Bytes Zero(10, 0);
    // At 6 bytes an entry, 168 entries take 1008 bytes and still fit; the 169th makes 1014 and
    // ends the loop. The overflow flag has to turn at exactly that entry.
    for (int32_t I = 0; C->GetCompressedSize() <= BufferSize; ++I) {
        int32_t K = C->GetNumberOfKeys();
        C->InsertKey(Zero.data(), K);
        C->UpdateKeyCompression(K, true, false);
        ASSERT_EQ(C->PageDataOverflowed(), C->GetCompressedSize() > BufferSize);
    }
    EXPECT_GT(C->GetNumberOfKeys(), 72);
    EXPECT_THROW(Packed(*C), ELarderEngineError);
}

TEST(PageEntriesTest, EntryOperationsMoveCountersAndKeepNumbers) {
    auto P = BuildPage(ptRootBranch, {2, true, kcNone, false}, {{{0, 1}, 11, 3}, {{0, 3}, 13, 4}, {{0, 5}, 15, 5}});
    EXPECT_EQ(P->GetTotalLowerKeyCount(), 12);
    EXPECT_EQ(P->GetPageKeyCount(1), 0);
    // The count covers the entries before the given one: 3 + 4 = 7 for entry 3, and nothing for
    // entry 1.
    EXPECT_EQ(P->GetPageKeyCount(3), 7);
    Bytes Key{0, 2};
    int32_t K = 1;
    P->InsertKey(Key.data(), K);
    EXPECT_EQ(K, 2);
    // A new entry starts with record number 0, and the entries behind it move up with their own
    // numbers.
    EXPECT_EQ(P->GetRecordNumber(2), 0);
    EXPECT_EQ(P->GetRecordNumber(3), 13);
    P->IncLowerKeyCount(3);
    P->DecLowerKeyCount(1);
    EXPECT_EQ(P->GetLowerKeyCount(3), 5);
    EXPECT_EQ(P->GetLowerKeyCount(1), 2);
    K = 4;
    P->DeleteKey(K);
    EXPECT_EQ(K, 3); // lowered to the new count
    EXPECT_EQ(P->GetNumberOfKeys(), 3);
    // Inserting a copy of one of the page's own keys.
    K = 0;
    // The source pointer leads into the page's own entries, which the insert shifts. A copy taken
    // after the shift could pick up the former entry 2, {0, 2}, instead of {0, 3}.
    P->InsertKey(P->GetKey(3), K);
    EXPECT_EQ(Bytes(P->GetKey(1), P->GetKey(1) + 2), (Bytes{0, 3}));

    // Leaves count one per entry; counts of a leaf or a page without
    // statistics do not change.
    auto L = BuildPage(ptLeaf, {2, true, kcNone, false}, {{{0, 1}, 1}, {{0, 2}, 2}});
    L->SetLowerKeyCount(1, 9);
    EXPECT_EQ(L->GetLowerKeyCount(1), 1);
    EXPECT_EQ(L->GetTotalLowerKeyCount(), 2);
    EXPECT_EQ(L->GetPageKeyCount(2), 1);
    auto S = BuildPage(ptBranch, {2, true, kcNone, true}, {{{0, 1}, 1}});
    S->SetLowerKeyCount(1, 9);
    EXPECT_EQ(S->GetLowerKeyCount(1), 0);

    TLarderPageEntries Empty(BufferSize);
    Empty.SetKeyProperties({2, true, kcNone, false});
    // Reading a number or count of an entry that does not exist gives 0 and setting one does
    // nothing, but asking for its key raises an error, as there are no bytes to point to.
    EXPECT_EQ(Empty.GetRecordNumber(1), 0);
    EXPECT_EQ(Empty.GetLowerKeyCount(1), 0);
    Empty.SetRecordNumber(1, 5);
    EXPECT_EQ(test::ErrorOf([&] { Empty.GetKey(1); }), errIndexPageCorrupt);
}

TEST(PageEntriesTest, ReadingIntoAnExistingPageAllocatesNothing) {
    auto Full = BuildPage(ptLeaf, {10, true, kcNone, false}, {});
    Bytes Key(10, 1);
    for (uint32_t I = 0; I < Full->GetMaximumKeys(); ++I) {
        int32_t K = int32_t(I);
        Full->InsertKey(Key.data(), K);
    }
    Bytes Page = Packed(*Full);
    TLarderPageEntries Reader(BufferSize);
    Reader.SetKeyProperties({10, true, kcNone, false});
    // The address of the contents is taken before the first read. Storage that had to grow for a
    // full page of 72 entries would normally move and give another address.
    const uint8_t* Storage = Reader.GetContent();
    for (int I = 0; I < 3; ++I) Reader.Unpack(Page.data());
    EXPECT_EQ(Reader.GetContent(), Storage);
    EXPECT_EQ(Reader.GetNumberOfKeys(), Full->GetNumberOfKeys());
}

struct TCorruptCase {
    const char* Name;
    // These describe how the page is read. In UnknownCompression they carry the fault themselves,
    // with a compression type of 7.
    TLarderPageKeyProperties Props;
    Bytes Page; // header and entries; the rest of the page is zero
};

class PageCorruptTest : public ::testing::TestWithParam<TCorruptCase> {};

TEST_P(PageCorruptTest, DamagedPageRaisesIndexPageCorrupt) {
    const auto& C = GetParam();
    Bytes Disk(PageSize, 0);
    std::memcpy(Disk.data(), C.Page.data(), C.Page.size());
    TLarderPageEntries P(BufferSize);
    P.SetKeyProperties(C.Props);
    EXPECT_EQ(test::ErrorOf([&] { P.Unpack(Disk.data()); }), errIndexPageCorrupt);
}

// Each case breaks one rule of the packed form. In DuplicatesBeyondKey D is 5 for a key of 4
// bytes; in BothBeyondKey D = 3 and T = 2 are valid alone but add up to 5. TrailingIntoSuffix has
// T = 5 where a key of 8 that is not unique allows 8 - 4 = 4. EntriesRunPastPage claims 32767
// entries, but zero entries of 9 bytes use up the 1011 bytes after 112. The plain pages claim one
// entry more than their capacity of 72 or 56.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageCorruptTest,
    ::testing::Values(
        TCorruptCase{"DuplicatesBeyondKey", {4, true, kcDuplicates, false}, {2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                             0, 0, 1, 2, 3, 4, 1, 0, 0, 0, 5}},
        TCorruptCase{"FirstEntryWithDuplicates", {4, true, kcDuplicates, false}, {2, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                                  0, 0, 0, 2, 3, 4, 1, 0, 0, 0}},
        TCorruptCase{"TrailingBeyondKey", {4, true, kcTrailing, false}, {2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
        TCorruptCase{"TrailingIntoSuffix", {8, false, kcTrailing, false}, {2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
        TCorruptCase{"BothBeyondKey", {4, true, kcFull, false}, {2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                 0, 0, 1, 2, 3, 4, 1, 0, 0, 0, 3, 2}},
        TCorruptCase{
            "EntriesRunPastPage", {4, true, kcDuplicates, false}, {2, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        TCorruptCase{"TooManyPlainEntries", {10, true, kcNone, false}, {2, 73, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        TCorruptCase{"TooManyBranchEntries", {10, true, kcNone, false}, {1, 57, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        TCorruptCase{"UnknownPageType", {4, true, kcNone, false}, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        TCorruptCase{"UnknownCompression", {4, true, 7, false}, {2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

std::vector<Bytes> KeysOf(const TLarderPageEntries& P) {
    std::vector<Bytes> Keys;
    for (int32_t K = 1; K <= P.GetNumberOfKeys(); ++K) Keys.emplace_back(P.GetKey(K), P.GetKey(K) + P.GetKeySize());
    return Keys;
}

// Compares the running counts with a recount made on a copy, so the page under test is not
// corrected by the check itself.
void ExpectCountsExact(const TLarderPageEntries& P) {
    TLarderPageEntries Fresh(P.GetPageBufferSize());
    Fresh.CopyEntries(P);
    Fresh.RecalcKeyCompression();
    EXPECT_EQ(P.GetCompressedSize(), Fresh.GetCompressedSize());
    for (int32_t K = 1; K <= P.GetNumberOfKeys(); ++K) {
        EXPECT_EQ(P.GetDuplicateCount(K), Fresh.GetDuplicateCount(K)) << K;
        EXPECT_EQ(P.GetTrailingCount(K), Fresh.GetTrailingCount(K)) << K;
    }
}

// With 57 entries the page is one over its capacity of 56. The old page keeps the larger half, 29,
// and the new one starts with the entry built from I = 29. Both lose the root type, since neither
// is the only page of its level any more.
TEST(PageSplitTest, BranchKeepsTheLowerHalfAndItsCounts) {
    std::vector<TKeyEntry> Entries;
    for (int I = 0; I < 57; ++I) Entries.push_back({Bytes(10, uint8_t(I)), 100 + I, I});
    auto P = BuildPage(ptRootBranch, {10, true, kcNone, false}, Entries);
    ASSERT_TRUE(P->PageDataOverflowed());
    TLarderPageEntries New(BufferSize);
    P->SplitEntriesInto(New);
    EXPECT_EQ(P->GetNumberOfKeys(), 29);
    EXPECT_EQ(New.GetNumberOfKeys(), 28);
    EXPECT_EQ(P->GetPageType(), ptBranch);
    EXPECT_EQ(New.GetPageType(), ptBranch);
    EXPECT_EQ(New.GetKey(1)[0], 29);
    EXPECT_EQ(New.GetRecordNumber(1), 129);
    EXPECT_EQ(New.GetLowerKeyCount(28), 56);
    // The counts 0 to 56 add up to 1596, and a split may only divide that sum between the pages.
    EXPECT_EQ(P->GetTotalLowerKeyCount() + New.GetTotalLowerKeyCount(), 56 * 57 / 2);
}

// Keys of 100 bytes: "hard" ones differ in their first byte (105 packed
// bytes each with type 1), "soft" ones share 99 bytes (6 packed bytes).
Bytes HardKey(int I) { return Bytes(100, uint8_t(I + 1)); }
// The first soft key after a hard one shares nothing and still takes 105 bytes; only the ones that
// follow it pack to 1 + 1 + 4 = 6.
Bytes SoftKey(int I) {
    Bytes K(100, 0xFF);
    K[99] = uint8_t(I);
    return K;
}

TEST(PageSplitTest, CompressedLeafHalvesTradeEntriesUntilBothFit) {
    struct TCase {
        const char* Name;
        bool HardFirst;
        uint16_t OldKeys, NewKeys;
    };
    // An even split gives 12 entries each, but 12 hard keys need 1260 bytes. Nine need 945 and ten
    // 1050, so the hard half keeps nine and gives three away. The soft half then holds 105 + 11 *
    // 6 + 3 * 105 = 486 bytes and fits as well.
    for (auto C : {TCase{"old half too big", true, 9, 15}, TCase{"new half too big", false, 15, 9}}) {
        SCOPED_TRACE(C.Name);
        std::vector<TKeyEntry> Entries;
        for (int I = 0; I < 24; ++I) {
            // In the second case the soft keys of 0xFF bytes come before smaller hard keys, so the
            // page is not in key order; the split goes by position and size alone.
            bool Hard = (I < 12) == C.HardFirst;
            Entries.push_back({Hard ? HardKey(I) : SoftKey(I), I + 1});
        }
        auto P = BuildPage(ptRootLeaf, {100, true, kcDuplicates, false}, Entries);
        ASSERT_TRUE(P->PageDataOverflowed());
        auto All = KeysOf(*P);
        TLarderPageEntries New(BufferSize);
        P->SplitEntriesInto(New);
        EXPECT_EQ(P->GetPageType(), ptLeaf);
        EXPECT_EQ(New.GetPageType(), ptLeaf);
        EXPECT_EQ(P->GetNumberOfKeys(), C.OldKeys);
        EXPECT_EQ(New.GetNumberOfKeys(), C.NewKeys);
        EXPECT_FALSE(P->PageDataOverflowed());
        EXPECT_FALSE(New.PageDataOverflowed());
        // The key before this one stayed on the old page, so the new page must store its first key
        // in full.
        EXPECT_EQ(New.GetDuplicateCount(1), 0);
        auto Joined = KeysOf(*P);
        auto Right = KeysOf(New);
        Joined.insert(Joined.end(), Right.begin(), Right.end());
        // Reading the old page and then the new one must give the former sequence, with no entry
        // lost, doubled or reordered.
        EXPECT_EQ(Joined, All);
        EXPECT_EQ(New.GetRecordNumber(1), C.OldKeys + 1);
        ExpectCountsExact(*P);
        ExpectCountsExact(New);
    }
}

TEST(PageSplitTest, PageThatCannotBeSplitInTwoRaises) {
    // Ten keys of 337 bytes that share nothing: no two halves fit.
    std::vector<TKeyEntry> Entries;
    // Each entry takes 2 + 337 + 4 = 343 bytes, so a page holds two (686) but not three (1029).
    // Two pages hold four of the ten, and the split must raise an error, not trade entries for
    // ever.
    for (int I = 0; I < 10; ++I) Entries.push_back({Bytes(337, uint8_t(I + 1)), I + 1});
    auto P = BuildPage(ptLeaf, {337, true, kcFull, false}, Entries);
    TLarderPageEntries New(BufferSize);
    EXPECT_EQ(test::ErrorOf([&] { P->SplitEntriesInto(New); }), errIndexPageCorrupt);
}

// The counterpart of the cases with 73 and 57 entries: the exact maximum must still be read, so
// the limit is tested from both sides.
TEST(PageEntriesTest, FullPlainPagesAreAccepted) {
    // 72 leaf entries of K = 10 and 56 branch entries with statistics fit.
    for (auto [Type, N] : {std::pair{ptLeaf, 72}, std::pair{ptBranch, 56}}) {
        Bytes Disk(PageSize, 0);
        Disk[0] = Type;
        Disk[1] = uint8_t(N);
        TLarderPageEntries P(BufferSize);
        P.SetKeyProperties({10, true, kcNone, false});
        P.Unpack(Disk.data());
        EXPECT_EQ(P.GetNumberOfKeys(), N);
    }
}

} // namespace
} // namespace larder

namespace larder {
namespace {

// Damaged bytes in a valid page: reading either refuses the page with the
// corruption error or yields entries that pack again within the page.
TEST(PageCorruptionTest, FlippedBytesNeverReadOutsideThePage) {
    std::mt19937 Rng(4711);
    for (uint8_t Compression : {kcNone, kcDuplicates, kcTrailing, kcFull}) {
        for (bool Unique : {true, false}) {
            TLarderPageKeyProperties Props{12, Unique, Compression, false};
            std::vector<TKeyEntry> Entries;
            // Forty entries stay below 1011 bytes in every form, the largest being plain branch
            // entries at 40 * 20 = 800, so each starting page is valid.
            for (int I = 0; I < 40; ++I) {
                Bytes Key(12, 0);
                Key[0] = 1;
                Key[1] = uint8_t(I / 7);
                Key[2] = uint8_t(I % 7 ? 0 : I);
                // The last byte makes every key distinct, while the fixed first byte and the zeros
                // in the middle give all compression types something to leave out.
                Key[11] = uint8_t(I);
                Entries.push_back({Key, I + 1});
            }
            for (uint8_t Type : {uint8_t(ptLeaf), uint8_t(ptBranch)}) {
                auto P = BuildPage(Type, Props, Entries);
                Bytes Valid = Packed(*P);
                for (int Run = 0; Run < 300; ++Run) {
                    Bytes Page = Valid;
                    int Flips = 1 + int(Rng() % 4);
                    for (int I = 0; I < Flips; ++I) {
                        // Mostly the header and the first entries, where the counts live.
                        size_t At = Rng() % 2 ? Rng() % 64 : Rng() % Page.size();
                        Page[At] = uint8_t(Rng());
                    }
                    TLarderPageEntries R(BufferSize);
                    R.SetKeyProperties(Props);
                    uint16_t Code = test::ErrorOf([&] {
                        R.Unpack(Page.data());
                        // Damage can leave a readable page whose entries no longer fit. Pack would
                        // refuse that with an exception, so only pages that fit are packed again.
                        if (!R.PageDataOverflowed()) {
                            Bytes Out(PageSize);
                            R.Pack(Out.data());
                        }
                    });
                    // Code 0 means nothing was thrown: a changed key or number byte can still give
                    // a well-formed page. Any other error code is a failure.
                    ASSERT_TRUE(Code == 0 || Code == errIndexPageCorrupt) << Code;
                }
            }
        }
    }
}

} // namespace
} // namespace larder
