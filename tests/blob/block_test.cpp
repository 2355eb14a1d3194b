// Cached BLOB blocks: length limits, data transfers, dirty marking and the stored image.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/blob/blob_file.h"
#include "engine/blob/block.h"
#include "engine/managers/engine_manager.h"
#include "tests/helpers/error_of.h"

namespace larder {
namespace {

// Exercises block objects on their own against plain byte buffers, without opening a file. A block
// takes its 512-byte size from a TLarderBlobFile, receives data through Put or Read and hands it
// back through Get or Write. The tests fix the rules that join these calls: the used length bounds
// what can be read, a changed value marks the block dirty, Write clears that mark, and Read leaves
// a dirty or held block alone. The 494 bytes here are what the 18-byte header leaves for data.
constexpr uint32_t DataArea = 512 - 18;

// Blocks take their geometry from their file, which stays closed here.
struct TOwner {
    TOwner() { File.SetBlobBlockSize(512); }
    TLarderBlobFile File;
};

using test::ErrorOf;

TEST(Block, LengthsBeyondTheDataAreaRaise10029) {
    TOwner Owner;
    TLarderBlock Block(Owner.File);
    std::vector<uint8_t> Bytes(DataArea + 1, 0x5A);
    struct Case {
        const char* Name;
        std::function<void()> Action;
        uint16_t Error;
    };
    // The cases share one block and run in order, so each starts from the length the one before
    // left. The limits differ by one: SetLength takes 494, while TruncateBlockData already refuses
    // it. An offset of 495 is refused even with no bytes to copy.
    const Case Cases[] = {
        {"SetLength at the area", [&] { Block.SetLength(DataArea); }, 0},
        {"SetLength past the area", [&] { Block.SetLength(DataArea + 1); }, errInvalidBlobLength},
        {"Put filling the area", [&] { Block.PutBlockData(0, DataArea, Bytes.data()); }, 0},
        {"Put past the area", [&] { Block.PutBlockData(1, DataArea, Bytes.data()); }, errInvalidBlobLength},
        {"Put with an offset past the area", [&] { Block.PutBlockData(DataArea + 1, 0, Bytes.data()); },
         errInvalidBlobLength},
        {"Truncate inside", [&] { Block.TruncateBlockData(DataArea - 1); }, 0},
        {"Truncate at the area", [&] { Block.TruncateBlockData(DataArea); }, errInvalidBlobLength},
    };
    for (const Case& C : Cases) EXPECT_EQ(ErrorOf(C.Action), C.Error) << C.Name;
}

TEST(Block, GetBlockDataCopiesAtMostTheUsedLength) {
    TOwner Owner;
    TLarderBlock Block(Owner.File);
    const uint8_t Text[] = "abcdefghij";
    EXPECT_EQ(Block.PutBlockData(0, 10, Text), 10u);
    EXPECT_EQ(Block.GetLength(), 10u);
    uint8_t Out[32] = {};
    // Of the 100 bytes asked for, only 10 - 4 = 6 lie within the used length.
    EXPECT_EQ(Block.GetBlockData(4, 100, Out), 6u);
    EXPECT_EQ(std::memcmp(Out, "efghij", 6), 0);
    EXPECT_EQ(Block.GetBlockData(10, 5, Out), 0u);
    EXPECT_EQ(Block.GetBlockData(400, 5, Out), 0u);

    // Put sets Length to its end, also when that shortens the block.
    Block.PutBlockData(2, 1, Text);
    EXPECT_EQ(Block.GetLength(), 3u);
    // The bytes cut off, 'b' at 1 and 'a' at 2, must also be cleared, not merely left outside the
    // length.
    Block.TruncateBlockData(1);
    EXPECT_EQ(Block.GetLength(), 1u);
    EXPECT_EQ(Block.GetData()[1], 0);
    EXPECT_EQ(Block.GetData()[2], 0);
}

TEST(Block, SettersMarkDirtyOnlyOnChange) {
    TOwner Owner;
    TLarderBlock Block(Owner.File);
    const std::function<void(TLarderBlock&, int32_t)> Setters[] = {
        [](TLarderBlock& B, int32_t V) { B.SetPrevNumber(V); },
        [](TLarderBlock& B, int32_t V) { B.SetNextNumber(V); },
        [](TLarderBlock& B, int32_t V) { B.SetSignature(V); },
        [](TLarderBlock& B, int32_t V) { B.SetTotalLength(V); },
        [](TLarderBlock& B, int32_t V) { B.SetLength(uint32_t(V)); },
    };
    for (const auto& Set : Setters) {
        // Resets the value the previous setter left as well as the dirty mark, so setting 0 counts
        // as no change.
        Block.Initialize();
        Set(Block, 0);
        EXPECT_FALSE(Block.IsDirty());
        Set(Block, 7);
        EXPECT_TRUE(Block.IsDirty());
        std::vector<uint8_t> Image(512);
        Block.Write(Image.data()); // clean again
        Set(Block, 7);
        EXPECT_FALSE(Block.IsDirty());
    }
}

TEST(Block, StoredImageIsHeaderThenDataArea) {
    TOwner Owner;
    TLarderBlock Block(Owner.File);
    Block.SetPrevNumber(0x01020304);
    Block.SetNextNumber(-2);
    Block.SetSignature(0x0A0B0C0D);
    Block.SetTotalLength(989);
    const uint8_t Data[] = {0xEE, 0xFF};
    Block.PutBlockData(0, 2, Data);

    // The 0xCC fill exposes any byte Write does not store; the unused data area must come out as
    // zeros.
    std::vector<uint8_t> Image(512, 0xCC);
    Block.Write(Image.data());
    EXPECT_FALSE(Block.IsDirty());
    const std::vector<uint8_t> Head(Image.begin(), Image.begin() + 20);
    // Integers are little-endian: previous number at 0, next at 4, a two-byte length at 8,
    // signature at 10, total length at 14 (989 is 0x03DD), data from 18.
    const std::vector<uint8_t> Expected = {0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x02, 0x00,
                                           0x0D, 0x0C, 0x0B, 0x0A, 0xDD, 0x03, 0x00, 0x00, 0xEE, 0xFF};
    EXPECT_EQ(Head, Expected);
    EXPECT_EQ(Image[20], 0);
    EXPECT_EQ(Image[511], 0);

    TLarderBlock Back(Owner.File);
    Back.Read(Image.data());
    EXPECT_EQ(Back.GetPrevNumber(), 0x01020304);
    EXPECT_EQ(Back.GetNextNumber(), -2);
    EXPECT_EQ(Back.GetLength(), 2u);
    EXPECT_EQ(Back.GetSignature(), 0x0A0B0C0D);
    EXPECT_EQ(Back.GetTotalLength(), 989);
    EXPECT_EQ(Back.GetData()[1], 0xFF);
    EXPECT_FALSE(Back.IsDirty());
}

TEST(Block, ReadNeverOverwritesAHeldOrDirtyBlock) {
    std::vector<uint8_t> Image(512, 0);
    Image[0] = 9; // PrevNumber 9 on "disk"
    TOwner Owner;
    TLarderBlock Block(Owner.File);
    Block.SetPrevNumber(3);
    Block.Read(Image.data());
    EXPECT_EQ(Block.GetPrevNumber(), 3) << "dirty block refreshed";
    // Writing clears the dirty mark, so that the use count alone holds off the next Read.
    std::vector<uint8_t> Scratch(512);
    Block.Write(Scratch.data());
    Block.IncUseCount();
    Block.Read(Image.data());
    EXPECT_EQ(Block.GetPrevNumber(), 3) << "held block refreshed";
    Block.DecUseCount();
    Block.Read(Image.data());
    EXPECT_EQ(Block.GetPrevNumber(), 9);
}

} // namespace
} // namespace larder
