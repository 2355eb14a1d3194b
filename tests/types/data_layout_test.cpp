// Byte positions of the data header and field definitions, checked through
// the bytes a header actually occupies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/managers/engine_manager.h"
#include "engine/types/data_header.h"
#include "engine/types/field_definition.h"

namespace larder {
namespace {

// Packed members cannot bind to the references the assertions take.
template <typename T>
T Unpacked(T Value) {
    // The parameter is taken by value, so the member is copied out of the packed structure first
    // and the assertion refers to that aligned temporary.
    return Value;
}

// Copies the object representation as it lies in memory, so T must be trivially copyable, and
// multi-byte members appear in the byte order of the host.
template <typename T>
std::vector<uint8_t> BytesOf(const T& Value) {
    std::vector<uint8_t> B(sizeof(T));
    std::memcpy(B.data(), &Value, sizeof(T));
    return B;
}

// Assembles the value with the lowest byte first, whatever the host order. The top byte is widened
// to uint32_t before the shift, because a promoted int would have values from 0x80 up shifted into
// its sign bit. The caller must keep Pos + 3 inside the vector.
uint32_t U32At(const std::vector<uint8_t>& B, std::size_t Pos) {
    return B[Pos] | (B[Pos + 1] << 8) | (B[Pos + 2] << 16) | (static_cast<uint32_t>(B[Pos + 3]) << 24);
}
uint16_t U16At(const std::vector<uint8_t>& B, std::size_t Pos) {
    return static_cast<uint16_t>(B[Pos] | (B[Pos + 1] << 8));
}

TEST(DataLayout, HeaderFieldsLandOnTheirBytes) {
    // Value-initialization matters here: the checks for zero bytes at 4 and from 198 on rely on
    // members that are not assigned below being zero. The assigned numbers use differing bytes, so
    // a shifted, swapped or reversed member shows up as a mismatch.
    TLarderDataHeader H{};
    H.UpdateStamp = 0x11223344;
    H.VersionNum = 6;
    H.FileSignature = StandardSignatureDigest;
    H.NextFreeRecord = 0x01020304;
    H.NextEndingRecord = 0x05060708;
    H.LastRecordID = 0x090A0B0C;
    H.LastAutoIncID = 0x0D0E0F10;
    H.RecordCount = 0x11121314;
    H.RecordLength = 0x1516;
    H.FieldCount = 0x1718;
    H.BlobFieldCount = 0x191A;
    H.BlobBlockSize = 0x1B1C1D1E;
    H.LastBlobSignature = 0x1F202122;
    H.IndexPageSize = 0x23242526;
    H.LastUpdated = 1.5;
    H.Description.Set("Stock");
    H.Encrypted = 1;
    H.Digest.Bytes[0] = 0xAA;
    H.Digest.Bytes[15] = 0xBB;
    H.LocaleID = 0x0409;
    H.UserMajorVersion = 0x2728;
    H.UserMinorVersion = 0x292A;
    H.IsDirty = 1;
    const auto B = BytesOf(H);

    EXPECT_EQ(U32At(B, 0), 0x11223344u);
    EXPECT_EQ(U32At(B, 4), 0u);
    EXPECT_EQ(B[8], 6);
    // The signature digest occupies bytes 9 to 24; checking its first and last byte pins both its
    // start and its 16-byte length.
    EXPECT_EQ(B[9], 0x8A);
    EXPECT_EQ(B[24], 0x01);
    EXPECT_EQ(U32At(B, 25), 0x01020304u);
    EXPECT_EQ(U32At(B, 29), 0x05060708u);
    EXPECT_EQ(U32At(B, 33), 0x090A0B0Cu);
    EXPECT_EQ(U32At(B, 37), 0x0D0E0F10u);
    EXPECT_EQ(U32At(B, 41), 0x11121314u);
    EXPECT_EQ(U16At(B, 45), 0x1516);
    EXPECT_EQ(U16At(B, 47), 0x1718);
    EXPECT_EQ(U16At(B, 49), 0x191A);
    EXPECT_EQ(U32At(B, 51), 0x1B1C1D1Eu);
    EXPECT_EQ(U32At(B, 55), 0x1F202122u);
    EXPECT_EQ(U32At(B, 59), 0x23242526u);
    // 1.5 as an IEEE double: 3F F8 00 00 00 00 00 00, little-endian.
    EXPECT_EQ(B[63], 0x00);
    EXPECT_EQ(B[69], 0xF8);
    EXPECT_EQ(B[70], 0x3F);
    // Description is a length byte at 71 followed by 100 character bytes, 72 to 171, which puts
    // Encrypted at 172 however short the text is.
    EXPECT_EQ(B[71], 5);
    EXPECT_EQ(std::string(B.begin() + 72, B.begin() + 77), "Stock");
    EXPECT_EQ(B[77], 0);
    EXPECT_EQ(B[172], 1);
    EXPECT_EQ(B[173], 0xAA);
    EXPECT_EQ(B[188], 0xBB);
    // LocaleID takes four bytes, 189 to 192, so the user version numbers start at 193.
    EXPECT_EQ(U32At(B, 189), 0x0409u);
    EXPECT_EQ(U16At(B, 193), 0x2728);
    EXPECT_EQ(U16At(B, 195), 0x292A);
    EXPECT_EQ(B[197], 1);
    for (std::size_t I = 198; I < 512; ++I) ASSERT_EQ(B[I], 0) << I;
}

TEST(DataLayout, FieldDefinitionMembersLandOnTheirBytes) {
    TLarderFieldDefinition D{};
    D.FieldNum = 0x0102;
    D.FieldName.Set("ManCode");
    D.Description.Set("Maker");
    D.DataType = 1;
    D.SubType = 31;
    D.Length = 0x0304;
    D.Decimals = 2;
    D.DataSize = 0x0506;
    D.DataDecimals = 3;
    D.Offset = 0x0708;
    D.Required = 1;
    D.CharCase = 2;
    D.Minimum.Set("A");
    D.Maximum.Set("ZZ");
    D.Default.Set("M");
    D.Compression = 6;
    D.ExpressionField = 1;
    D.ExpressionTokens = 0x0A0B0C0D;
    D.Hidden = 1;
    D.FieldOrigin.Set("O");
    D.OriginFieldNum = 0x0E0F;
    D.FieldPos = 0x1011;
    D.FieldDatabaseOrigin.Set("DB");
    const auto B = BytesOf(D);

    EXPECT_EQ(U16At(B, 0), 0x0102);
    // The name's length byte is at 2 and its characters may run from 3 to 62. That room for 60
    // characters is why the description's length byte comes at 63.
    EXPECT_EQ(B[2], 7);
    EXPECT_EQ(std::string(B.begin() + 3, B.begin() + 10), "ManCode");
    EXPECT_EQ(B[63], 5);
    EXPECT_EQ(B[64], 'M');
    EXPECT_EQ(B[164], 1);
    EXPECT_EQ(B[165], 31);
    EXPECT_EQ(U16At(B, 166), 0x0304);
    EXPECT_EQ(B[168], 2);
    EXPECT_EQ(U16At(B, 169), 0x0506);
    EXPECT_EQ(B[171], 3);
    EXPECT_EQ(U16At(B, 172), 0x0708);
    EXPECT_EQ(B[174], 1);
    EXPECT_EQ(B[175], 2);
    // Minimum, Maximum and Default each take 101 bytes, a length byte and 100 characters, hence
    // the starts at 176, 277 and 378 and Compression at 479.
    EXPECT_EQ(B[176], 1);
    EXPECT_EQ(B[177], 'A');
    EXPECT_EQ(B[277], 2);
    EXPECT_EQ(B[278], 'Z');
    EXPECT_EQ(B[378], 1);
    EXPECT_EQ(B[379], 'M');
    EXPECT_EQ(B[479], 6);
    EXPECT_EQ(B[480], 1);
    EXPECT_EQ(U32At(B, 481), 0x0A0B0C0Du);
    EXPECT_EQ(B[485], 1);
    EXPECT_EQ(B[486], 1);
    EXPECT_EQ(B[487], 'O');
    EXPECT_EQ(U16At(B, 587), 0x0E0F);
    EXPECT_EQ(U16At(B, 589), 0x1011);
    EXPECT_EQ(B[591], 2);
    EXPECT_EQ(B[592], 'D');
    // FieldDatabaseOrigin starts at 591 and ends at 691, so the remainder up to 768 must be zero.
    for (std::size_t I = 692; I < 768; ++I) ASSERT_EQ(B[I], 0) << I;
}

TEST(DataLayout, ShortStringsCutAndClamp) {
    TLarderShortString<100> S{};
    // 300 does not fit in a length byte and would wrap to 44, so the text has to be cut to the
    // capacity before its length is stored.
    S.Set(std::string(300, 'x'));
    EXPECT_EQ(Unpacked(S.Length), 100);
    EXPECT_EQ(S.Get(), std::string(100, 'x'));
    // Setting a shorter text over a full one shows that old characters are cleared: Chars[2] held
    // an 'x' before this call.
    S.Set("ab");
    EXPECT_EQ(S.Get(), "ab");
    EXPECT_EQ(S.Chars[2], 0) << "the rest is zero-filled";
    // A damaged length byte never reads past the field.
    S.Length = 255;
    EXPECT_EQ(S.Get().size(), 100u);
}

} // namespace
} // namespace larder
