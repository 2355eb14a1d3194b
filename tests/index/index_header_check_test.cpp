// Index header checks: one damaged header per rule, each refused with its
// error, and the borders that still pass.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "engine/index/index_header_check.h"
#include "engine/managers/engine_manager.h"
#include "tests/helpers/error_of.h"

namespace larder {
namespace {

using Rule = TLarderIndexHeaderRule;

// Fields: 1 text of key width 21, 2 integer, 3 memo, 4 binary BLOB.
TLarderKeyFieldInfo Field(uint16_t Num) {
    // The flags mean present, BLOB, memo and text, followed by the key width; the default
    // describes a field that does not exist.
    switch (Num) {
    case 1: return {true, false, false, true, 21};
    case 2: return {true, false, false, false, 4};
    case 3: return {true, true, true, false, 0};
    case 4: return {true, true, false, false, 0};
    default: return {};
    }
}

constexpr int32_t PageSize = 1024; // keys of at most (1024 - 13) / 3 = 337 bytes

// A header that passes all checks, with a primary index, two secondary indexes and a full-text
// index. Tests change one detail of a fresh copy and expect just that problem.
struct TIndexFile {
    TLarderIndexHeader Header{};
    std::array<TLarderIndexDefinition, IndexDefinitionSlots> Slots{};

    TIndexFile() {
        Header.VersionNum = IndexFileVersion;
        // Page numbers 0 to 9 are valid here, so the free page 9 below sits right at the border.
        Header.NextEndingPage = 10;
        Header.NextFreePage = 9;
        Header.IndexCount = 2;
        Header.RootPages[0] = 1;
        auto& P = Slots[0];
        P.KeyUnique = 1;
        P.KeyFieldCount = 1;
        P.KeyFields[0] = 1;
        // The text width 21 and one leading byte. The index is unique, so nothing is added.
        P.KeySize = 22;
        auto& A = Slots[1];
        A.SetIndexName("ByNumber");
        A.KeyFieldCount = 2;
        A.KeyFields[0] = 2;
        A.KeyFields[1] = KeyFieldRecordHash;
        // The integer takes 4 + 1 bytes and the record hash 17; the last 4 are added because this
        // key is not unique.
        A.KeySize = 5 + 17 + 4;
        auto& B = Slots[2];
        B.SetIndexName("_Auto");
        B.KeyUnique = 1;
        B.KeyFieldCount = 1;
        // KeySize stays 0 here, which passes because the stored size is compared in slot 31 but
        // not in slots 0 to 30.
        B.KeyFields[0] = KeyFieldRecordID;
        auto& T = Slots[FullTextIndexPos];
        T.SetIndexName(FullTextIndexName);
        T.KeySize = FullTextKeySize;
        T.KeyCompressionType = kcFull;
        T.NoKeyStatistics = 1;
        // Full-text fields must hold text: a memo and a text field pass, while the integer and the
        // binary BLOB are refused below.
        T.KeyFields[0] = 3;
        T.KeyFields[1] = 1;
        T.KeyFieldCount = 2;
    }
    std::vector<TLarderIndexHeaderProblem> Problems() const {
        // Takes the whole array although IndexCount is 2, because the full-text slot 31 is checked
        // whatever the count.
        return FindIndexHeaderProblems(Header, Slots.data(), PageSize, Field);
    }
};

struct TRuleCase {
    const char* Name;
    std::function<void(TIndexFile&)> Damage;
    Rule Expected;
    // 0 for the primary index, but also for problems of the header as a whole, such as a bad
    // NextFreePage.
    uint8_t Slot;
};

class IndexHeaderRuleTest : public ::testing::TestWithParam<TRuleCase> {};

TEST_P(IndexHeaderRuleTest, BrokenRuleIsFoundAndRaisesHeaderCorrupt) {
    const auto& C = GetParam();
    TIndexFile F;
    // The undamaged header must pass first, so that what is found afterwards comes from Damage
    // alone.
    ASSERT_TRUE(F.Problems().empty());
    C.Damage(F);
    auto P = F.Problems();
    // A primary index without fields also has an empty key; every other
    // damage breaks its one rule only.
    ASSERT_EQ(P.size(), C.Expected == Rule::ihPrimaryNoFields ? 2u : 1u);
    EXPECT_EQ(P[0].Rule, C.Expected) << DescribeIndexHeaderRule(P[0].Rule);
    EXPECT_EQ(P[0].Slot, C.Slot);
    try {
        // Whichever rule is broken, the raising form reports the same errHeaderCorrupt; the rule
        // itself is visible through FindIndexHeaderProblems.
        CheckIndexHeader(F.Header, F.Slots.data(), PageSize, Field, "Shades");
        FAIL() << "no error";
    } catch (const ELarderEngineError& E) {
        EXPECT_EQ(E.ErrorCode, errHeaderCorrupt);
        EXPECT_EQ(E.ErrorTableName, "Shades");
    }
}

// The last argument turns Name into part of the test name, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Rules, IndexHeaderRuleTest,
    ::testing::Values(
        TRuleCase{"NextFreePageAtEnd", [](auto& F) { F.Header.NextFreePage = 10; }, Rule::ihNextFreePage, 0},
        TRuleCase{"NextFreePageNegative", [](auto& F) { F.Header.NextFreePage = -1; }, Rule::ihNextFreePage, 0},
        TRuleCase{"PrimaryNamed", [](auto& F) { F.Slots[0].SetIndexName("Primary"); }, Rule::ihPrimaryName, 0},
        TRuleCase{"PrimaryNotUnique", [](auto& F) { F.Slots[0].KeyUnique = 0; }, Rule::ihPrimaryNotUnique, 0},
        TRuleCase{"PrimaryWithoutFields", [](auto& F) { F.Slots[0].KeyFields[0] = 0; }, Rule::ihPrimaryNoFields, 0},
        TRuleCase{"NameStartsWithDigit", [](auto& F) { F.Slots[1].SetIndexName("1st"); }, Rule::ihNameStart, 1},
        TRuleCase{"NameStartsWith255", [](auto& F) { F.Slots[1].SetIndexName("\xFFx"); }, Rule::ihNameStart, 1},
        TRuleCase{"NameEmpty", [](auto& F) { F.Slots[2].SetIndexName(""); }, Rule::ihNameStart, 2},
        TRuleCase{"NameLongerThan60", [](auto& F) { F.Slots[1].IndexName[0] = 61; }, Rule::ihNameLength, 1},
        TRuleCase{"NameTwiceIgnoringCaseAndBlanks",
                  // Slot 1 sees " BYNUMBER " trimmed as its own name; slot 2
                  // compares its untrimmed name and differs.
                  [](auto& F) { F.Slots[2].SetIndexName("bynumber "); }, Rule::ihNameDuplicate, 1},
        TRuleCase{"NameTwiceIgnoringCaseOfCodePageLetters",
                  [](auto& F) {
                      F.Slots[1].SetIndexName("By\xC4rger");
                      // The trailing blank keeps this to one problem: slot 1 compares against the
                      // trimmed name and matches, slot 2 uses its own name untrimmed and does not.
                      F.Slots[2].SetIndexName("by\xE4rger ");
                  },
                  Rule::ihNameDuplicate, 1},
        TRuleCase{"NoKeyFields", [](auto& F) { F.Slots[1].KeyFieldCount = 0; }, Rule::ihKeyFieldCount, 1},
        TRuleCase{"TooManyKeyFields", [](auto& F) { F.Slots[2].KeyFieldCount = 129; }, Rule::ihKeyFieldCount, 2},
        TRuleCase{"GapInKeyFields",
                  [](auto& F) {
                      // A zero ends the list of key fields, so the 2 that follows it would be cut
                      // off from the key.
                      F.Slots[1].KeyFields[1] = 0;
                      F.Slots[1].KeyFields[2] = 2;
                  },
                  Rule::ihKeyFieldGap, 1},
        TRuleCase{"UnknownField", [](auto& F) { F.Slots[1].KeyFields[0] = 5; }, Rule::ihKeyFieldUnknown, 1},
        TRuleCase{"BlobKeyField", [](auto& F) { F.Slots[0].KeyFields[0] = 4; }, Rule::ihKeyFieldBlob, 0},
        TRuleCase{"EmptySecondaryKey", [](auto& F) { F.Slots[2].KeyFields[0] = 0; }, Rule::ihKeyLength, 2},
        TRuleCase{"KeyTooLongForPage",
                  // 15 text segments of 22 bytes and two of 5: 340 > 337.
                  [](auto& F) {
                      // KeyFieldCount stays 2, yet all 17 entries count: the length is summed over
                      // KeyFields up to the first zero.
                      for (int I = 0; I < 15; ++I) F.Slots[1].KeyFields[I] = 1;
                      F.Slots[1].KeyFields[15] = KeyFieldRecordID;
                      F.Slots[1].KeyFields[16] = KeyFieldRecordID;
                  },
                  Rule::ihKeyLength, 1},
        TRuleCase{"RootPageBeyondFile", [](auto& F) { F.Header.RootPages[2] = 10; }, Rule::ihRootPage, 2},
        TRuleCase{"DataRootPageBeyondFile", [](auto& F) { F.Header.DataRootPages[0] = 11; }, Rule::ihDataRootPage, 0},
        TRuleCase{"FullTextTooManyFields", [](auto& F) { F.Slots[31].KeyFieldCount = 129; }, Rule::ihFullTextFieldCount,
                  31},
        TRuleCase{"FullTextName", [](auto& F) { F.Slots[31].SetIndexName("Sys Txt"); }, Rule::ihFullTextName, 31},
        TRuleCase{"FullTextKeySize", [](auto& F) { F.Slots[31].KeySize = 64; }, Rule::ihFullTextKeySize, 31},
        TRuleCase{"FullTextCompression", [](auto& F) { F.Slots[31].KeyCompressionType = 1; },
                  Rule::ihFullTextCompression, 31},
        TRuleCase{"FullTextStatistics", [](auto& F) { F.Slots[31].NoKeyStatistics = 0; }, Rule::ihFullTextStatistics,
                  31},
        TRuleCase{"FullTextIntegerField", [](auto& F) { F.Slots[31].KeyFields[1] = 2; }, Rule::ihFullTextField, 31},
        TRuleCase{"FullTextBinaryBlob", [](auto& F) { F.Slots[31].KeyFields[0] = 4; }, Rule::ihFullTextField, 31},
        TRuleCase{"FullTextMissingField", [](auto& F) { F.Slots[31].KeyFields[0] = 99; }, Rule::ihFullTextField, 31},
        TRuleCase{"FullTextRootPage", [](auto& F) { F.Header.RootPages[31] = 10; }, Rule::ihRootPage, 31},
        TRuleCase{"FullTextDataRootPage", [](auto& F) { F.Header.DataRootPages[31] = -3; }, Rule::ihDataRootPage, 31}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(IndexHeaderCheckTest, BordersThatPass) {
    TIndexFile F;
    // The last page of the file is valid; 0 is valid.
    F.Header.RootPages[1] = 9;
    // 9 is NextEndingPage - 1, the highest number allowed for data roots as well.
    F.Header.DataRootPages[31] = 9;
    F.Header.NextFreePage = 0;
    // A name starting with a byte of 128; names that differ only in slots
    // beyond IndexCount are not compared.
    F.Slots[2].SetIndexName("\x80name");
    F.Slots[5].SetIndexName("ByNumber");
    // Exactly a third of the page: 15 text segments and one of 7 = 337.
    F.Slots[0].KeyFields[0] = 0;
    for (int I = 0; I < 15; ++I) F.Slots[0].KeyFields[I] = 1;
    F.Slots[0].KeyFields[15] = KeyFieldRecordID;
    // Ends the list after 16 entries; a seventeenth would add to the key length.
    F.Slots[0].KeyFields[16] = 0;
    // 330 + 5 = 335 bytes, within the limit of 337 for a 1024-byte page.
    EXPECT_EQ(+CalcKeyLength(F.Slots[0], Field).Length, 15u * 22 + 5);
    // "sys text" in any case; the stored key size of slots 0-30 is not compared.
    F.Slots[31].SetIndexName("SYS TEXT");
    F.Slots[1].KeySize = 1;
    EXPECT_TRUE(F.Problems().empty());
    EXPECT_NO_THROW(CheckIndexHeader(F.Header, F.Slots.data(), PageSize, Field, "Shades"));

    // With NextEndingPage 1 only 0 is a page number.
    F.Header.NextEndingPage = 1;
    // The upper bound is exclusive and 0 stands for no page, so it remains valid even in a file
    // without pages.
    EXPECT_TRUE(IsValidPageNumber(F.Header, 0));
    EXPECT_FALSE(IsValidPageNumber(F.Header, 1));
}

TEST(IndexHeaderCheckTest, KeyWidthSumsSegmentsAndPseudoFields) {
    // KeyFieldCount is left at 0, which does not matter to CalcKeyLength.
    TLarderIndexDefinition D{};
    D.KeyFields[0] = 1;
    D.KeyFields[1] = 2;
    D.KeyFields[2] = KeyFieldRecordID;
    D.KeyFields[3] = KeyFieldRecordHash;
    auto L = CalcKeyLength(D, Field);
    EXPECT_TRUE(L.Valid);
    // Ordinary fields add one byte to their width, 21 + 1 and 4 + 1; the record ID and the record
    // hash count as fixed 5 and 17 bytes.
    EXPECT_EQ(+L.Length, 22u + 5 + 5 + 17);
    // The longest key a large page may hold: 4106.
    TLarderIndexDefinition Long{};
    // Fills all 128 entries, so no zero ends the list and the sum has to stop at the end of the
    // array.
    for (int I = 0; I < 128; ++I) Long.KeyFields[I] = KeyFieldRecordHash; // 2176
    auto Wide = [](uint16_t Num) {
        return Num == 7 ? TLarderKeyFieldInfo{true, false, false, true, 1929} : Field(Num);
    };
    Long.KeyFields[127] = 7; // 127 * 17 + 1930 = 4089
    // CalcKeyLength just adds up; whether the result fits a page is decided by the header check.
    EXPECT_EQ(+CalcKeyLength(Long, Wide).Length, 4089u);
}

TEST(IndexHeaderCheckTest, TooManyIndexesAndLongKeysOnLargePages) {
    TIndexFile F;
    // One more than the 30 allowed. Slots 3 to 31 are then looked at as used too, so further
    // problems may follow and just the first is compared.
    F.Header.IndexCount = 31;
    auto P = F.Problems();
    ASSERT_FALSE(P.empty());
    EXPECT_EQ(P[0].Rule, Rule::ihIndexCount);

    // On a 16384-byte page the cap of 4106 applies before the third (5457).
    TIndexFile G;
    auto Wide = [](uint16_t Num) {
        return Num == 7 ? TLarderKeyFieldInfo{true, false, false, true, 4100} : Field(Num);
    };
    G.Slots[1].KeyFields[0] = 7;
    // Exactly at the cap, which is still accepted.
    G.Slots[1].KeyFields[1] = KeyFieldRecordID; // 4101 + 5 = 4106
    EXPECT_TRUE(FindIndexHeaderProblems(G.Header, G.Slots.data(), 16384, Wide).empty());
    G.Slots[1].KeyFields[1] = KeyFieldRecordHash; // 4118
    auto Q = FindIndexHeaderProblems(G.Header, G.Slots.data(), 16384, Wide);
    // 4118 is well below the third of the page, so it is the cap that refuses this key.
    ASSERT_EQ(Q.size(), 1u);
    EXPECT_EQ(Q[0].Rule, Rule::ihKeyLength);
}

uint16_t Raised(const std::function<void()>& F) {
    const uint16_t Code = test::ErrorOf(F);
    // Without an error the record may still describe an earlier one, so the table name is looked
    // at only after a failure.
    if (Code != 0) {
        EXPECT_EQ(ErrorRecord().LastError().FLastErrorTableName, "Codes");
    }
    return Code;
}

TEST(IndexHeaderCheckTest, VersionSignatureAndIndexCountAtOpening) {
    struct TCase {
        uint8_t Version;
        uint16_t Code;
    };
    // 6 is the one version accepted. Lower numbers down to 0 count as an old version, higher ones
    // up to 255 as no table file.
    for (auto C : {TCase{6, 0}, TCase{5, errWrongVersion}, TCase{0, errWrongVersion}, TCase{7, errInvalidTableFile},
                   TCase{255, errInvalidTableFile}}) {
        TLarderIndexHeader H{};
        H.VersionNum = C.Version;
        EXPECT_EQ(Raised([&] { CheckIndexVersion(H, "Codes"); }), C.Code) << int(C.Version);
    }

    TMD5Digest Standard = {
        {0x8A, 0xBE, 0x8E, 0x59, 0x23, 0x64, 0xCB, 0x40, 0x3D, 0x71, 0xD2, 0xE3, 0xBC, 0x64, 0xD0, 0x01}};
    TMD5Digest Custom = {{1, 2, 3}};
    TLarderIndexHeader H{};
    H.FileSignature = Standard;
    // The standard signature is accepted even while a custom one is in force.
    EXPECT_EQ(Raised([&] { CheckIndexSignature(H, Custom, Standard, "Codes"); }), 0);
    H.FileSignature = Custom;
    EXPECT_EQ(Raised([&] { CheckIndexSignature(H, Custom, Standard, "Codes"); }), 0);
    // Changes the last of the 16 bytes from 0 to 9, so a comparison that stopped early would miss
    // it.
    H.FileSignature.Bytes[15] = 9;
    EXPECT_EQ(Raised([&] { CheckIndexSignature(H, Custom, Standard, "Codes"); }), errInvalidTableFile);

    // 30 is the highest count, as slot 0 is the primary index and slot 31 the full-text index.
    H.IndexCount = 30;
    EXPECT_EQ(Raised([&] { CheckIndexCount(H, "Codes"); }), 0);
    H.IndexCount = 31;
    EXPECT_EQ(Raised([&] { CheckIndexCount(H, "Codes"); }), errHeaderCorrupt);
}

} // namespace
} // namespace larder
