// Byte layouts of the index header, definition slot and page header, written
// as bytes and read back through the structures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/types/index_definition.h"
#include "engine/types/index_header.h"
#include "engine/types/page_header.h"

namespace larder {
namespace {

// Fills index structures with known values, copies their memory into a byte vector through BytesOf
// and compares single positions, so the on-disk layout is pinned independently of the member
// names. Multi-byte values are expected with the lowest byte first. The structures start out
// value-initialized, and one test also covers how an overlong or damaged index name is bounded.
template <typename T>
std::vector<uint8_t> BytesOf(const T& Value) {
    std::vector<uint8_t> Bytes(sizeof(T));
    std::memcpy(Bytes.data(), &Value, sizeof(T));
    return Bytes;
}

TEST(IndexLayoutTest, HeaderFieldsLandAtTheirOffsetsLittleEndian) {
    TLarderIndexHeader H{};
    H.UpdateStamp = 0x01020304;
    H.VersionNum = 6;
    H.FileSignature.Bytes[0] = 0x8A;
    H.FileSignature.Bytes[15] = 0x01;
    H.NextFreePage = 0x11223344;
    // The difference is 0x45667788, stored as 88 77 66 45 from byte 29.
    H.NextEndingPage = 0x55667788 - 0x10000000;
    H.IndexCount = 30;
    H.RootPages[0] = 7;
    H.RootPages[31] = 0x0A0B0C0D;
    H.DataRootPages[31] = 9;
    H.IsDirty = 1;
    auto B = BytesOf(H);
    ASSERT_EQ(B.size(), 512u);
    EXPECT_EQ(std::vector<uint8_t>(B.begin(), B.begin() + 4), (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(B[8], 6);
    EXPECT_EQ(B[9], 0x8A);
    EXPECT_EQ(B[24], 0x01);
    EXPECT_EQ(std::vector<uint8_t>(B.begin() + 25, B.begin() + 29), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(std::vector<uint8_t>(B.begin() + 29, B.begin() + 33), (std::vector<uint8_t>{0x88, 0x77, 0x66, 0x45}));
    EXPECT_EQ(B[33], 30);
    EXPECT_EQ(B[34], 7);
    // RootPages starts at 34 with four bytes per entry, so entry 31 begins at 34 + 124 = 158. Its
    // end at 162 is where DataRootPages starts, and those 32 entries in turn end at 290, the
    // position of IsDirty.
    EXPECT_EQ(std::vector<uint8_t>(B.begin() + 34 + 124, B.begin() + 162),
              (std::vector<uint8_t>{0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(B[162 + 124], 9);
    EXPECT_EQ(B[290], 1);
}

TEST(IndexLayoutTest, DefinitionFieldsLandAtTheirOffsets) {
    TLarderIndexDefinition D{};
    D.SetIndexName("ByStock");
    D.KeySize = 0x1234;
    D.KeyDescending = 1;
    D.KeyCaseInsensitive = 1;
    D.KeyUnique = 1;
    D.KeyCompressionType = 3;
    D.KeyFieldCount = 2;
    D.KeyDescendingFields[0] = 1;
    D.KeyDescendingFields[127] = 1;
    D.KeyFields[0] = 2;
    // The expected bytes FF FF at 261 show that this marker occupies an ordinary 16-bit field
    // number slot, so a real field cannot use 0xFFFF.
    D.KeyFields[1] = KeyFieldRecordID;
    D.KeyFields[127] = 0xABCD;
    D.NoKeyStatistics = 1;
    D.IndexChanged = 1;
    D.RemoveIndex = 1;
    auto B = BytesOf(D);
    ASSERT_EQ(B.size(), 768u);
    EXPECT_EQ(B[0], 7);
    EXPECT_EQ(std::string(B.begin() + 1, B.begin() + 8), "ByStock");
    EXPECT_EQ(B[61], 0x34);
    EXPECT_EQ(B[62], 0x12);
    EXPECT_EQ(B[126], 1);
    EXPECT_EQ(B[127], 1);
    EXPECT_EQ(B[128], 1);
    EXPECT_EQ(B[129], 3);
    EXPECT_EQ(B[130], 2);
    EXPECT_EQ(B[131], 1);
    // KeyDescendingFields has one byte per key field, 131 to 258. KeyFields follows with two bytes
    // each, so entry 127 lies at 259 + 254 and the next member at 515.
    EXPECT_EQ(B[258], 1);
    EXPECT_EQ(B[259], 2);
    EXPECT_EQ(B[260], 0);
    EXPECT_EQ(B[261], 0xFF);
    EXPECT_EQ(B[262], 0xFF);
    EXPECT_EQ(B[259 + 254], 0xCD);
    EXPECT_EQ(B[259 + 255], 0xAB);
    EXPECT_EQ(B[515], 1);
    EXPECT_EQ(B[516], 1);
    EXPECT_EQ(B[517], 1);
}

TEST(IndexLayoutTest, IndexNameIsCutToSixtyCharactersAndReadWithinItsField) {
    TLarderIndexDefinition D{};
    D.SetIndexName(std::string(70, 'x'));
    // The stored length is the cut one, 60, and not the 70 characters passed in; byte 61 already
    // belongs to KeySize.
    EXPECT_EQ(D.IndexName[0], 60);
    EXPECT_EQ(D.GetIndexName(), std::string(60, 'x'));
    D.IndexName[0] = 255; // damaged length byte
    EXPECT_EQ(D.GetIndexName().size(), 60u);
}

TEST(IndexLayoutTest, PageHeaderIsThirteenPackedBytes) {
    TLarderPageHeader H{};
    H.PageType = ptRootLeaf;
    H.NumberOfKeys = 0x0102;
    H.LeftNumber = 0x03040506;
    // A negative page number shows that the links are signed: -2 is stored in two's complement as
    // FE FF FF FF.
    H.RightNumber = -2;
    H.CompressedSize = 0x0708;
    // Comparing whole vectors checks the size too: 1 + 2 + 4 + 4 + 2 makes 13, and a padding byte
    // after PageType would break the match.
    EXPECT_EQ(BytesOf(H),
              (std::vector<uint8_t>{3, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0xFE, 0xFF, 0xFF, 0xFF, 0x08, 0x07}));
}

} // namespace
} // namespace larder
