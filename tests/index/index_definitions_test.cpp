// Definition slots: the slots of a new file, storing and updating a slot,
// name lookup and the definition area as it lies in the file.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/index/index_definitions.h"

namespace larder {
namespace {

// Checks index definition slots both through their fields and as raw bytes at fixed offsets, so a
// shifted field or stray padding shows up. Single slots are filled by the Make functions, taken
// over by StoreIndexDefinition and partly overwritten by UpdateIndexDefinitionFields.
// PackIndexDefinitions and UnpackIndexDefinitions then move whole sets of slots to and from the
// definition area. Memory is often prefilled with a non-zero pattern, so that a written zero can
// be told from an untouched byte. The tests share no state.
std::vector<uint8_t> BytesOf(const TLarderIndexDefinition& D) {
    const auto* P = reinterpret_cast<const uint8_t*>(&D);
    return {P, P + sizeof D};
}

TEST(IndexDefinitionsTest, NewFileSlotsAreByteExact) {
    TLarderIndexDefinition D;
    // With this fill, a byte that MakeAutoPrimaryIndex fails to write stays 0xAA and breaks the
    // comparison with zeros.
    std::memset(&D, 0xAA, sizeof D);
    MakeAutoPrimaryIndex(D);
    std::vector<uint8_t> Expected(768, 0);
    Expected[61] = 5;     // KeySize
    Expected[128] = 1;    // KeyUnique
    Expected[130] = 1;    // KeyFieldCount
    Expected[259] = 0xFF; // KeyFields[0] = 65535
    Expected[260] = 0xFF;
    EXPECT_EQ(BytesOf(D), Expected);
    EXPECT_TRUE(IsAutoPrimaryIndex(D));

    std::memset(&D, 0xAA, sizeof D);
    MakeFullTextIndex(D);
    Expected.assign(768, 0);
    const char Name[] = "Sys Text";
    // A name is stored as a length byte and then its characters, without the terminator.
    Expected[0] = 8;
    std::memcpy(&Expected[1], Name, 8);
    Expected[61] = 68;
    Expected[129] = 3;
    Expected[515] = 1;
    EXPECT_EQ(BytesOf(D), Expected);
    EXPECT_FALSE(IsAutoPrimaryIndex(D));
}

TEST(IndexDefinitionsTest, StoringTakesTheDefinitionFieldsOnly) {
    TLarderIndexDefinition Source;
    // Byte fields now read 1 and 16-bit fields 0x0101, which differs from the 7, 8 and 9 put into
    // the target below.
    std::memset(&Source, 0x01, sizeof Source);
    Source.SetIndexName(std::string(65, 'N'));
    TLarderIndexDefinition Target{};
    Target.KeyForeign = 7;
    Target.KeyForeignRule = 8;
    Target.KeyForeignTable[0] = 9;
    Target.RemoveIndex = 1;
    Target.IndexChanged = 1;
    StoreIndexDefinition(Target, Source);
    // Of the 65 characters given, 60 arrive, the most a name slot holds.
    EXPECT_EQ(Target.GetIndexName(), std::string(60, 'N'));
    // The unary plus passes a copy, because gtest takes its arguments by reference and KeySize
    // lies at the odd offset 61.
    EXPECT_EQ(+Target.KeySize, 0x0101);
    EXPECT_EQ(+Target.KeyDescending, 1);
    EXPECT_EQ(+Target.KeyCaseInsensitive, 1);
    EXPECT_EQ(+Target.KeyUnique, 1);
    EXPECT_EQ(+Target.KeyCompressionType, 1);
    EXPECT_EQ(+Target.NoKeyStatistics, 1);
    EXPECT_EQ(+Target.KeyFieldCount, 1);
    EXPECT_EQ(0, std::memcmp(Target.KeyFields, Source.KeyFields, sizeof Target.KeyFields));
    EXPECT_EQ(0, std::memcmp(Target.KeyDescendingFields, Source.KeyDescendingFields, 128));
    // Kept or reset.
    EXPECT_EQ(+Target.KeyForeign, 7);
    EXPECT_EQ(+Target.KeyForeignRule, 8);
    EXPECT_EQ(Target.KeyForeignTable[0], 9);
    EXPECT_EQ(+Target.RemoveIndex, 1);
    EXPECT_EQ(+Target.IndexChanged, 0);
    EXPECT_EQ(std::vector<uint8_t>(Target.EmptySpace, Target.EmptySpace + 250), std::vector<uint8_t>(250, 0));

    // An update takes name and key fields, nothing else.
    TLarderIndexDefinition Renamed{};
    Renamed.SetIndexName("ByShade");
    Renamed.KeyFields[0] = 3;
    Renamed.KeyDescendingFields[0] = 1;
    UpdateIndexDefinitionFields(Target, Renamed);
    EXPECT_EQ(Target.GetIndexName(), "ByShade");
    EXPECT_EQ(+Target.KeyFields[0], 3);
    // Both key field arrays are replaced whole: this entry was 0x0101 and takes the zero from
    // Renamed, while KeySize and KeyFieldCount ignore Renamed's zeros.
    EXPECT_EQ(+Target.KeyFields[1], 0);
    EXPECT_EQ(Target.KeyDescendingFields[1], 0);
    EXPECT_EQ(+Target.KeySize, 0x0101);
    EXPECT_EQ(+Target.KeyFieldCount, 1);
}

TEST(IndexDefinitionsTest, NameLookupIgnoresCaseAndSlotsBeyondTheCount) {
    TLarderIndexDefinitions Defs{};
    Defs.Slots[1].SetIndexName("ByStock");
    Defs.Slots[2].SetIndexName("ByShade");
    Defs.Slots[31].SetIndexName("Sys Text");
    EXPECT_TRUE(IndexNameExists(Defs, 2, "BYSHADE"));
    // The count is the number of the last slot searched, so 1 covers slots 0 and 1 and misses
    // ByShade in slot 2.
    EXPECT_FALSE(IndexNameExists(Defs, 1, "ByShade"));
    EXPECT_FALSE(IndexNameExists(Defs, 2, "Sys Text"));
    // Code-page letters too: 0xC4 is the upper case of 0xE4.
    Defs.Slots[2].SetIndexName("By\xC4rger");
    EXPECT_TRUE(IndexNameExists(Defs, 2, "by\xE4RGER"));
}

TEST(IndexDefinitionsTest, AreaHoldsTheUsedSlotsAndSlot31Only) {
    TLarderIndexDefinitions Defs;
    std::memset(&Defs, 0, sizeof Defs);
    // The markers run from 100 to 131, so each fits in one non-zero byte.
    for (size_t I = 0; I < IndexDefinitionSlots; ++I) Defs.Slots[I].KeySize = uint16_t(100 + I);
    std::vector<uint8_t> Area(IndexDefinitionAreaSize, 0xEE);
    PackIndexDefinitions(Defs, 2, Area.data());
    auto KeySizeAt = [&](size_t Slot) { return Area[Slot * 768 + 61]; };
    EXPECT_EQ(KeySizeAt(0), 100);
    EXPECT_EQ(KeySizeAt(2), 102);
    EXPECT_EQ(KeySizeAt(3), 0);
    EXPECT_EQ(KeySizeAt(30), 0);
    EXPECT_EQ(Area[23808 + 61], 131);
    size_t NonZero = 0;
    for (uint8_t B : Area) NonZero += B != 0;
    // One marker byte each from slots 0, 1, 2 and 31; anything more would mean an unused slot was
    // packed.
    EXPECT_EQ(NonZero, 4u);

    // Reading leaves the unused slots zero, whatever the area holds there.
    std::vector<uint8_t> Raw(IndexDefinitionAreaSize, 0x11);
    // Read is left uninitialised, so the zeros expected below must be written by
    // UnpackIndexDefinitions.
    TLarderIndexDefinitions Read;
    UnpackIndexDefinitions(Raw.data(), 1, Read);
    EXPECT_EQ(+Read.Slots[1].KeySize, 0x1111);
    EXPECT_EQ(+Read.Slots[2].KeySize, 0);
    EXPECT_EQ(+Read.Slots[31].KeySize, 0x1111);
    // A damaged count reads no more than the 31 regular slots.
    UnpackIndexDefinitions(Raw.data(), 200, Read);
    EXPECT_EQ(+Read.Slots[30].KeySize, 0x1111);
}

} // namespace
} // namespace larder
