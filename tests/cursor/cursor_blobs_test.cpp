// BLOBs through the cursor: chains as they land in the BLOB file, open
// buffers and their handles, content edits, and reloading when another
// session rewrote or deleted the record.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/blob/blob_buffer.h"
#include "engine/data/record_format.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/managers/table_manager.h"
#include "engine/types/block_header.h"
#include "tests/fixtures/cursor_fixture.h"
#include "tests/helpers/error_of.h"

namespace larder::test {
namespace {

// Block 1 starts right after this header. Its size stays the same whatever the block size of the
// table.
constexpr uint32_t BlobFileHeaderSize = 512;

// Data keeps its bytes as given, so tests can compare them with the file directly; Memo goes
// through compression. BlockSize counts the block header too, so 512 leaves 494 bytes for content.
TLarderTableDesign BlobTableDesign(uint32_t BlockSize) {
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("Name", dtString, stNone, 20));
    Design.Fields.push_back(MakeFieldDesign("Data", dtBlob, stNone));
    TLarderFieldDefinition Memo = MakeFieldDesign("Memo", dtBlob, stMemo);
    Memo.Compression = 6;
    Design.Fields.push_back(Memo);
    Design.BlobBlockSize = int32_t(BlockSize);
    return Design;
}

// The lookup result is used unchecked, so Name must be a field of the table.
uint16_t FieldNum(TLarderCursor& Cursor, const std::string& Name) {
    return Cursor.GetFieldDefinitionByName(Name)->FieldNum;
}

std::string Pattern(size_t Size, char Seed = 'a') {
    std::string Text(Size, '\0');
    // The text repeats after 23 characters, which divides neither 494 nor 502, so two neighbouring
    // full blocks start at different letters and a swapped one shows up. Seeds 'a' and 'A' share
    // no letters, which makes leftovers of older content visible.
    for (size_t I = 0; I < Size; ++I) Text[I] = char(Seed + I % 23);
    return Text;
}

using test::ErrorOf;

// A block as it is on disk, its header copied out of the packed layout.
struct TDiskHeader {
    int32_t PrevNumber = 0;
    // 0 ends the chain.
    int32_t NextNumber = 0;
    uint16_t Length = 0;
    int32_t Signature = 0;
    int32_t TotalLength = 0;
};
struct TDiskBlock {
    // Counted from 1, so 0 is free to mean no block.
    int32_t Number = 0;
    TDiskHeader Header;
    std::string Data;
};

class CursorBlobs : public ::testing::Test {
protected:
    // The table "Items" with 512-byte BLOB blocks; tests of other sizes
    // create their own before the first use of Cursor().
    CursorBlobs() { Db.Create("Items", BlobTableDesign(512)); }

    // Call this before anything that uses Cursor(). The cursor is opened once and kept, so a later
    // call would leave it on the old table while FBlockSize already had the new size, and the
    // offsets in DiskChain would be wrong.
    void UseTable(const std::string& Name, uint32_t BlockSize) {
        Db.Create(Name, BlobTableDesign(BlockSize));
        FTable = Name;
        FBlockSize = BlockSize;
    }

    // Opens the table on first use and returns the same cursor from then on. Position and open
    // BLOBs are therefore shared by the helpers of one test.
    TLarderCursor& Cursor() {
        if (FCursor == nullptr)
            FCursor = &Db.Open(FTable);
        return *FCursor;
    }

    // Appends a record with the given content in one BLOB field, as the
    // dataset does: open for writing, put, post, free.
    void AppendWith(const std::string& Name, const std::string& Field, const std::string& Content) {
        TLarderCursor& C = Cursor();
        TRecordImage Image(C);
        Image.Set("Name", Name);
        const uint16_t Num = FieldNum(C, Field);
        // Opening comes first because PutBlob finds its buffer through the handle that OpenBlob
        // leaves in the field.
        C.OpenBlob(Num, Image.Data(), bmReadWrite);
        C.PutBlob(Num, Image.Data(), 0, Content.data(), int32_t(Content.size()));
        // The buffer must still be open here, since it holds the content until the record is
        // posted. Freeing comes last.
        C.AppendRecord(Image.Data());
        C.FreeBlob(Num, Image.Data());
    }

    // The first record of the table in primary order.
    std::vector<uint8_t> FirstRecord(TLarderCursor& C) {
        // The caller gets a copy with the block number and signature as they are now. Tests fetch
        // it again after an edit, as the older copy does not follow changes made to the table.
        std::vector<uint8_t> Record(C.GetRecordSize());
        C.SetToBegin();
        EXPECT_EQ(C.GetNextRecord(Record.data()), 0);
        return Record;
    }

    // Replaces the BLOB of the current (first) record.
    void ModifyFirst(const std::string& Field, const std::function<void(TLarderCursor&, uint16_t, uint8_t*)>& Edit) {
        TLarderCursor& C = Cursor();
        std::vector<uint8_t> Record = FirstRecord(C);
        // Depends on the position set by FirstRecord. A failing ASSERT leaves just this helper;
        // the calling test goes on.
        ASSERT_EQ(C.GetCurrentRecord(Record.data(), true), 0);
        const uint16_t Num = FieldNum(C, Field);
        C.OpenBlob(Num, Record.data(), bmReadWrite);
        // Runs while the BLOB is open for writing and before the post, so the callback needs only
        // to change content, not to open or free anything.
        Edit(C, Num, Record.data());
        C.ModifyRecord(Record.data());
        C.FreeBlob(Num, Record.data());
    }

    // Opening replaces the block number in Record with a handle, and freeing puts a block number
    // back, so the image can be used again afterwards. If the BLOB changed meanwhile, Record may
    // come back with a new signature.
    std::string ReadBlob(TLarderCursor& C, uint16_t Num, uint8_t* Record) {
        const int32_t Size = C.OpenBlob(Num, Record, bmRead);
        std::string Content(size_t(Size), '\0');
        // Starts at a value no read returns, so a call that does not set it fails the check.
        int32_t Actual = -1;
        C.GetBlob(Num, Record, 0, Content.data(), Size, Actual);
        EXPECT_EQ(Actual, Size);
        C.FreeBlob(Num, Record);
        return Content;
    }

    std::string BlobFileName() { return Cursor().TableManager().GetFileNames().Blob; }

    // The chain from FirstBlock as written to the file, following NextNumber
    // to its end (the kept tail included).
    std::vector<TDiskBlock> DiskChain(int32_t FirstBlock) {
        // Reads through a stream of its own, past the engine's buffers, so it sees just what has
        // been written to the file.
        std::ifstream File(BlobFileName(), std::ios::binary);
        const uint32_t DataPerBlock = FBlockSize - BlobBlockHeaderSize;
        std::vector<TDiskBlock> Chain;
        // The limit of 64 blocks stops the walk if the links form a ring. A FirstBlock of 0 gives
        // an empty chain.
        for (int32_t Num = FirstBlock; Num != 0 && Chain.size() < 64;) {
            TDiskBlock Block;
            Block.Number = Num;
            // Block n starts at 512 + (n - 1) * block size; block 3 of a table with 512-byte
            // blocks is at 1536.
            File.seekg(std::streamoff(BlobFileHeaderSize + uint64_t(Num - 1) * FBlockSize));
            // Zeroed first, so when no header can be read the next number is 0 and the walk ends
            // after reporting the failure.
            TLarderBlockHeader Packed{};
            File.read(reinterpret_cast<char*>(&Packed), sizeof(Packed));
            Block.Header = {Packed.PrevNumber, Packed.NextNumber, Packed.Length, Packed.Signature, Packed.TotalLength};
            // Takes the whole data area, including bytes beyond the used length. Callers cut it to
            // Header.Length.
            Block.Data.resize(DataPerBlock);
            File.read(Block.Data.data(), DataPerBlock);
            if (!File)
                ADD_FAILURE() << "block " << Num << " lies beyond the file";
            Chain.push_back(Block);
            Num = Block.Header.NextNumber;
        }
        return Chain;
    }

    int32_t BlocksInFile() {
        std::ifstream File(BlobFileName(), std::ios::binary | std::ios::ate);
        // The stream was opened at its end, so its position is the file size. A file of 2048 bytes
        // with 512-byte blocks has (2048 - 512) / 512 = 3 blocks.
        return int32_t((uint64_t(File.tellg()) - BlobFileHeaderSize) / FBlockSize);
    }

    const TLarderFieldDefinition& Def(const std::string& Field) { return *Cursor().GetFieldDefinitionByName(Field); }

    TCursorDatabase Db;
    std::string FTable = "Items";
    // Must match the table named in FTable, as the file offsets are worked out from it.
    uint32_t FBlockSize = 512;
    TLarderCursor* FCursor = nullptr;
};

// --- Chains in the file -------------------------------------------------------

struct TChainCase {
    uint32_t BlockSize;
    size_t Size;
    size_t Blocks;
    // Content bytes used in the last block, not counting its header.
    uint16_t LastLength;
};

class CursorBlobChains : public CursorBlobs, public ::testing::WithParamInterface<TChainCase> {};

TEST_P(CursorBlobChains, ContentFillsWholeBlocksAndTheLastTakesTheRest) {
    const TChainCase Case = GetParam();
    // Comes before the first use of Cursor(), so that the table with this block size is the one
    // opened.
    UseTable("Sized", Case.BlockSize);
    const std::string Content = Pattern(Case.Size);
    AppendWith("one", "Data", Content);

    TLarderCursor& C = Cursor();
    std::vector<uint8_t> Record = FirstRecord(C);
    const int32_t First = GetBlobBlockNumber(Def("Data"), Record.data());
    // A stored block number is positive. A negative value in the same place would be the handle of
    // an open buffer.
    ASSERT_GT(First, 0);
    std::vector<TDiskBlock> Chain = DiskChain(First);
    ASSERT_EQ(Chain.size(), Case.Blocks);
    EXPECT_EQ(Chain.front().Header.TotalLength, int32_t(Case.Size));
    // The record and the first block carry the same signature, which ties the two together. Blocks
    // after the first have zero in its place.
    EXPECT_EQ(Chain.front().Header.Signature, GetBlobSignature(Def("Data"), Record.data()));
    // 1005 bytes take 502 + 502 + 1 in blocks of 520 bytes, but 494 + 494 + 17 in blocks of 512.
    EXPECT_EQ(Chain.back().Header.Length, Case.LastLength);
    std::string Stored;
    for (size_t I = 0; I < Chain.size(); ++I) {
        if (I > 0) {
            EXPECT_EQ(Chain[I].Header.PrevNumber, Chain[I - 1].Number);
            EXPECT_EQ(Chain[I].Header.Signature, 0);
            EXPECT_EQ(Chain[I].Header.TotalLength, 0);
        }
        // Bytes after Length are not content, so they are cut off before comparing.
        Stored += Chain[I].Data.substr(0, Chain[I].Header.Length);
    }
    EXPECT_EQ(Stored, Content);
    // The byte at the field's offset is its flag: 1 with content, 0 when blank. The block number
    // follows it.
    EXPECT_EQ(Record[Def("Data").Offset], 1) << "a BLOB with content is not blank";
    EXPECT_EQ(ReadBlob(C, FieldNum(C, "Data"), Record.data()), Content);
}

// Every block keeps 18 header bytes: 502 data bytes in a 520-byte block,
// 494 in a 512-byte one.
INSTANTIATE_TEST_SUITE_P(BlockSizes, CursorBlobChains,
                         ::testing::Values(TChainCase{520, 1, 1, 1}, TChainCase{520, 502, 1, 502},
                                           TChainCase{520, 1004, 2, 502}, TChainCase{520, 1005, 3, 1},
                                           TChainCase{512, 988, 2, 494}, TChainCase{512, 989, 3, 1},
                                           TChainCase{512, 1004, 3, 16}, TChainCase{512, 1005, 3, 17}));

TEST_F(CursorBlobs, ShrinkingRewritesTheFirstBlockAndGrowingReusesTheKeptChain) {
    // 494 + 494 + 212 bytes, so three blocks.
    AppendWith("one", "Data", Pattern(1200));
    TLarderCursor& C = Cursor();
    // The temporary record lives until the end of this statement, long enough for the number to be
    // read from it.
    const int32_t First = GetBlobBlockNumber(Def("Data"), FirstRecord(C).data());
    const std::vector<TDiskBlock> Before = DiskChain(First);
    ASSERT_EQ(Before.size(), 3u);
    const int32_t FileBlocks = BlocksInFile();

    ModifyFirst("Data", [](TLarderCursor& Cur, uint16_t Num, uint8_t* Record) { Cur.TruncateBlob(Num, Record, 10); });
    std::vector<TDiskBlock> Shrunk = DiskChain(First);
    ASSERT_EQ(Shrunk.size(), 3u) << "the tail stays linked";
    // Ten bytes need one block. The two behind it lose their content but not their place in the
    // chain, so the lengths in the first block decide where reading stops.
    EXPECT_EQ(Shrunk[0].Header.Length, 10);
    EXPECT_EQ(Shrunk[0].Header.TotalLength, 10);
    EXPECT_EQ(Shrunk[1].Number, Before[1].Number);
    EXPECT_EQ(Shrunk[2].Number, Before[2].Number);
    std::vector<uint8_t> Record = FirstRecord(C);
    EXPECT_EQ(ReadBlob(C, FieldNum(C, "Data"), Record.data()), Pattern(10));

    // 1400 bytes still fit in three blocks, 494 + 494 + 412. The capital letters tell new bytes
    // from old ones.
    const std::string Grown = Pattern(1400, 'A');
    ModifyFirst("Data", [&](TLarderCursor& Cur, uint16_t Num, uint8_t* Rec) {
        Cur.PutBlob(Num, Rec, 0, Grown.data(), int32_t(Grown.size()));
    });
    std::vector<TDiskBlock> Regrown = DiskChain(First);
    ASSERT_EQ(Regrown.size(), 3u);
    for (size_t I = 0; I < 3; ++I) EXPECT_EQ(Regrown[I].Number, Before[I].Number);
    EXPECT_EQ(BlocksInFile(), FileBlocks) << "no new block for content the kept chain holds";
    Record = FirstRecord(C);
    EXPECT_EQ(ReadBlob(C, FieldNum(C, "Data"), Record.data()), Grown);
}

TEST_F(CursorBlobs, EmptyingKeepsTheFirstBlockWithANewSignatureAndReadsEmpty) {
    // Two blocks: 494 + 206 bytes.
    AppendWith("one", "Data", Pattern(700));
    TLarderCursor& C = Cursor();
    std::vector<uint8_t> Record = FirstRecord(C);
    const int32_t First = GetBlobBlockNumber(Def("Data"), Record.data());
    const int32_t OldSignature = GetBlobSignature(Def("Data"), Record.data());

    ModifyFirst("Data", [](TLarderCursor& Cur, uint16_t Num, uint8_t* Rec) { Cur.TruncateBlob(Num, Rec, 0); });
    Record = FirstRecord(C);
    EXPECT_EQ(GetBlobBlockNumber(Def("Data"), Record.data()), First);
    const int32_t NewSignature = GetBlobSignature(Def("Data"), Record.data());
    // The new signature is what makes a copy of the record read earlier recognisable as out of
    // date, since the block number stays the same.
    EXPECT_NE(NewSignature, OldSignature);
    EXPECT_EQ(Record[Def("Data").Offset], 0) << "an empty BLOB is blank";
    std::vector<TDiskBlock> Chain = DiskChain(First);
    // The second block stays linked although neither holds content now.
    ASSERT_EQ(Chain.size(), 2u);
    EXPECT_EQ(Chain[0].Header.TotalLength, 0);
    EXPECT_EQ(Chain[0].Header.Signature, NewSignature);
    EXPECT_EQ(C.OpenBlob(FieldNum(C, "Data"), Record.data(), bmRead), 0);
    // An open that returned length 0 still made a buffer, so it needs its free like any other.
    C.FreeBlob(FieldNum(C, "Data"), Record.data());
}

TEST_F(CursorBlobs, ADeletedSlotPassesItsEmptiedChainToTheNextRecord) {
    // 494 + 494 + 12 bytes, so the chain has three blocks.
    AppendWith("one", "Data", Pattern(1000));
    TLarderCursor& C = Cursor();
    std::vector<uint8_t> Record = FirstRecord(C);
    const int32_t First = GetBlobBlockNumber(Def("Data"), Record.data());
    const int32_t FileBlocks = BlocksInFile();
    C.DeleteRecord(Record.data());
    // The record is gone, so the chain is reached through the number saved before the delete.
    EXPECT_EQ(DiskChain(First).front().Header.TotalLength, 0);

    // A record without BLOB content inherits the chain, empty and blank.
    TRecordImage Plain(C);
    Plain.Set("Name", "two");
    C.AppendRecord(Plain.Data());
    Record = FirstRecord(C);
    EXPECT_EQ(GetBlobBlockNumber(Def("Data"), Record.data()), First);
    EXPECT_EQ(Record[Def("Data").Offset], 0);
    EXPECT_EQ(ReadBlob(C, FieldNum(C, "Data"), Record.data()), "");
    // Frees the slot again, so that the next append takes it along with its chain.
    C.DeleteRecord(Record.data());

    // A record with content writes it over the inherited chain.
    AppendWith("three", "Data", Pattern(900, 'K'));
    Record = FirstRecord(C);
    EXPECT_EQ(GetBlobBlockNumber(Def("Data"), Record.data()), First);
    EXPECT_EQ(ReadBlob(C, FieldNum(C, "Data"), Record.data()), Pattern(900, 'K'));
    // 900 bytes need two of the three inherited blocks, so across both appends the file has not
    // grown.
    EXPECT_EQ(BlocksInFile(), FileBlocks);
}

TEST_F(CursorBlobs, ACompressedMemoStoresAZlibStreamAndReadsBackTheText) {
    std::string Text;
    // Seven sentences in rotation, repetitive enough that the compressed form is sure to be
    // smaller.
    for (int I = 0; I < 200; ++I) Text += "Shade " + std::to_string(I % 7) + " in bay ZZZ. ";
    AppendWith("one", "Memo", Text);
    TLarderCursor& C = Cursor();
    std::vector<uint8_t> Record = FirstRecord(C);
    std::vector<TDiskBlock> Chain = DiskChain(GetBlobBlockNumber(Def("Memo"), Record.data()));
    ASSERT_FALSE(Chain.empty());
    // The chain records the size of the compressed stream, not of the text, whereas reading
    // through the cursor gives the text back.
    const int32_t Stored = Chain.front().Header.TotalLength;
    EXPECT_GT(Stored, 0);
    EXPECT_LT(size_t(Stored), Text.size());
    std::string Bytes;
    for (const TDiskBlock& Block : Chain) Bytes += Block.Data.substr(0, Block.Header.Length);
    ASSERT_EQ(Bytes.size(), size_t(Stored));
    EXPECT_EQ(uint8_t(Bytes[0]) & 0x0F, 8) << "deflate in a zlib header";
    // The 16 spare bytes let a result that is too long appear as a mismatch in the comparison
    // instead of a buffer error.
    std::string Plain(Text.size() + 16, '\0');
    uLongf PlainSize = uLongf(Plain.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(Plain.data()), &PlainSize,
                         reinterpret_cast<const Bytef*>(Bytes.data()), uLong(Bytes.size())),
              Z_OK);
    Plain.resize(PlainSize);
    EXPECT_EQ(Plain, Text);
    EXPECT_EQ(ReadBlob(C, FieldNum(C, "Memo"), Record.data()), Text);
}

// --- Buffers in memory ----------------------------------------------------------

TEST_F(CursorBlobs, ReadsStopAtTheEndAndWritesBeyondItZeroFillTheGap) {
    TLarderCursor& C = Cursor();
    // This record is never posted; all the edits below happen in the BLOB buffer and the image.
    TRecordImage Image(C);
    const uint16_t Num = FieldNum(C, "Data");
    EXPECT_EQ(C.OpenBlob(Num, Image.Data(), bmReadWrite), 0);
    EXPECT_EQ(Image.Data()[Def("Data").Offset], 0);
    C.PutBlob(Num, Image.Data(), 0, "abc", 3);
    EXPECT_EQ(Image.Data()[Def("Data").Offset], 1);
    // The content ends at 3 and the write starts at 10, so bytes 3 to 9 become zero and the size
    // is 10 + 3 = 13.
    C.PutBlob(Num, Image.Data(), 10, "xyz", 3);
    int32_t Size = 0;
    C.GetBlobSize(Num, Image.Data(), Size);
    EXPECT_EQ(Size, 13);

    char Out[32] = {};
    int32_t Actual = -1;
    C.GetBlob(Num, Image.Data(), 0, Out, 32, Actual);
    EXPECT_EQ(Actual, 13);
    // The length is given because the content holds zero bytes; without it the expected string
    // would end after "abc".
    EXPECT_EQ(std::string(Out, 13), std::string("abc\0\0\0\0\0\0\0xyz", 13));
    // Reading at the end, or beyond it as with 40 below, gives zero bytes and is not an error.
    C.GetBlob(Num, Image.Data(), 13, Out, 5, Actual);
    EXPECT_EQ(Actual, 0);
    C.GetBlob(Num, Image.Data(), 40, Out, 5, Actual);
    EXPECT_EQ(Actual, 0);
    // Two of the five bytes asked for remain after offset 11, so the count is cut to 2.
    C.GetBlob(Num, Image.Data(), 11, Out, 5, Actual);
    EXPECT_EQ(Actual, 2);
    EXPECT_EQ(std::string(Out, 2), "yz");

    C.TruncateBlob(Num, Image.Data(), 0);
    EXPECT_EQ(Image.Data()[Def("Data").Offset], 0) << "emptied: blank again";
    // Offsets past the end are allowed, as shown above, but negative ones are refused.
    EXPECT_EQ(ErrorOf([&] { C.PutBlob(Num, Image.Data(), -1, "a", 1); }), errInvalidBlobOffset);
    EXPECT_EQ(ErrorOf([&] { C.TruncateBlob(Num, Image.Data(), -1); }), errInvalidBlobLength);
    C.FreeBlob(Num, Image.Data());
}

TEST_F(CursorBlobs, ABlobOpenedForReadingIgnoresWrites) {
    AppendWith("one", "Data", "original");
    TLarderCursor& C = Cursor();
    std::vector<uint8_t> Record = FirstRecord(C);
    const uint16_t Num = FieldNum(C, "Data");
    ASSERT_EQ(C.OpenBlob(Num, Record.data(), bmRead), 8);
    // The field holds the negated handle while the BLOB is open; FindBlobBuffer wants the positive
    // one.
    const int32_t Handle = -GetBlobBlockNumber(Def("Data"), Record.data());
    C.PutBlob(Num, Record.data(), 0, "XY", 2);
    // A write past the end must not lengthen the content either. None of the three calls raises an
    // error, so callers get no sign that their change was dropped.
    C.PutBlob(Num, Record.data(), 20, "XY", 2);
    C.TruncateBlob(Num, Record.data(), 2);
    TLarderBlobBuffer* Buffer = C.FindBlobBuffer(Handle);
    EXPECT_FALSE(Buffer->FIsDirty);
    EXPECT_EQ(std::string(Buffer->FBuffer.begin(), Buffer->FBuffer.end()), "original");
    C.FreeBlob(Num, Record.data());
}

TEST_F(CursorBlobs, OpeningTwiceSharesOneBufferUntilTheLastFree) {
    AppendWith("one", "Data", "content");
    TLarderCursor& C = Cursor();
    std::vector<uint8_t> Record = FirstRecord(C);
    const uint16_t Num = FieldNum(C, "Data");
    const int32_t First = GetBlobBlockNumber(Def("Data"), Record.data());
    const int32_t Signature = GetBlobSignature(Def("Data"), Record.data());

    EXPECT_EQ(C.OpenBlob(Num, Record.data(), bmRead), 7);
    // A negative value tells an open BLOB from a stored one: block numbers are positive, handles
    // are kept negated in the same four bytes.
    const int32_t Value = GetBlobBlockNumber(Def("Data"), Record.data());
    EXPECT_LT(Value, 0);
    EXPECT_EQ(C.OpenBlob(Num, Record.data(), bmRead), 7);
    // The second open finds the handle already in the field and keeps it, so the buffer is counted
    // twice but exists once.
    EXPECT_EQ(GetBlobBlockNumber(Def("Data"), Record.data()), Value);
    EXPECT_EQ(C.OpenBlobCount(), 1);

    C.FreeBlob(Num, Record.data());
    // One of the two opens is still outstanding, so the handle must stay usable.
    EXPECT_TRUE(C.ValidBlobHandle(Num, Record.data()));
    EXPECT_EQ(C.OpenBlobCount(), 1);
    C.FreeBlob(Num, Record.data());
    EXPECT_FALSE(C.ValidBlobHandle(Num, Record.data()));
    EXPECT_EQ(C.OpenBlobCount(), 0);
    // The last free puts the saved block number and signature back, so the record looks as it did
    // before the first open.
    EXPECT_EQ(GetBlobBlockNumber(Def("Data"), Record.data()), First);
    EXPECT_EQ(GetBlobSignature(Def("Data"), Record.data()), Signature);
    EXPECT_EQ(Record[Def("Data").Offset], 1);
}

TEST_F(CursorBlobs, HandlesThatNameNoOpenBufferAreRefused) {
    TLarderCursor& C = Cursor();
    TRecordImage Image(C);
    const uint16_t Num = FieldNum(C, "Data");
    char Out[4];
    int32_t Actual = 0;
    int32_t Size = 0;
    // A field that holds a block number, not a handle.
    EXPECT_EQ(ErrorOf([&] { C.GetBlob(Num, Image.Data(), 0, Out, 4, Actual); }), errInvalidBlobHandle);
    EXPECT_EQ(ErrorOf([&] { C.PutBlob(Num, Image.Data(), 0, "a", 1); }), errInvalidBlobHandle);
    EXPECT_EQ(ErrorOf([&] { C.TruncateBlob(Num, Image.Data(), 0); }), errInvalidBlobHandle);
    EXPECT_EQ(ErrorOf([&] { C.GetBlobSize(Num, Image.Data(), Size); }), errInvalidBlobHandle);
    EXPECT_EQ(ErrorOf([&] { C.FreeBlob(Num, Image.Data()); }), errInvalidBlobHandle);
    // A positive number can still name no buffer: nothing is open yet.
    EXPECT_EQ(ErrorOf([&] { C.FindBlobBuffer(7); }), errInvalidBlobHandle);
    EXPECT_FALSE(C.ValidBlobHandle(Num, Image.Data()));

    // A handle of another field's buffer.
    C.OpenBlob(Num, Image.Data(), bmReadWrite);
    const uint16_t Memo = FieldNum(C, "Memo");
    // Copies the four bytes after Data's flag, making Memo hold a live handle that belongs to
    // Data. memcpy is used because the field need not be aligned.
    std::memcpy(Image.Data() + Def("Memo").Offset + 1, Image.Data() + Def("Data").Offset + 1, 4);
    EXPECT_EQ(ErrorOf([&] { C.GetBlobSize(Memo, Image.Data(), Size); }), errInvalidBlobHandle);
    // OpenBlob reports a negative value it cannot match as a bad offset, while the other calls
    // report a bad handle.
    EXPECT_EQ(ErrorOf([&] { C.OpenBlob(Memo, Image.Data(), bmRead); }), errInvalidBlobOffset);

    // A negative value no buffer answers to.
    C.FreeBlob(Num, Image.Data());
    const int32_t Stale = -5;
    std::memcpy(Image.Data() + Def("Data").Offset + 1, &Stale, 4);
    EXPECT_EQ(ErrorOf([&] { C.OpenBlob(Num, Image.Data(), bmRead); }), errInvalidBlobOffset);
    // A field that exists but is no BLOB and a field number that does not exist get different
    // codes.
    EXPECT_EQ(ErrorOf([&] { C.OpenBlob(FieldNum(C, "Name"), Image.Data(), bmRead); }), errInvalidBlobField);
    EXPECT_EQ(ErrorOf([&] { C.OpenBlob(99, Image.Data(), bmRead); }), errInvalidFieldName);
    // The refused opens left no buffer behind.
    EXPECT_EQ(C.OpenBlobCount(), 0);
}

TEST_F(CursorBlobs, CancellingDropsTheRecordsBlobsWithTheirUnwrittenChanges) {
    AppendWith("one", "Data", "kept");
    TLarderCursor& C = Cursor();
    std::vector<uint8_t> Record = FirstRecord(C);
    const uint16_t Num = FieldNum(C, "Data");
    const int32_t First = GetBlobBlockNumber(Def("Data"), Record.data());
    C.OpenBlob(Num, Record.data(), bmReadWrite);
    C.PutBlob(Num, Record.data(), 0, "changed", 7);
    // A second, unchanged BLOB of the same record shows that cancelling covers them all, not just
    // the changed one.
    C.OpenBlob(FieldNum(C, "Memo"), Record.data(), bmRead);
    EXPECT_EQ(C.OpenBlobCount(), 2);
    C.CancelAllBlobs(Record.data());
    EXPECT_EQ(C.OpenBlobCount(), 0);
    EXPECT_EQ(GetBlobBlockNumber(Def("Data"), Record.data()), First);

    // A later post of another record writes nothing of the cancelled change.
    AppendWith("two", "Data", "other");
    Record = FirstRecord(C);
    // Had the dropped buffer been written by the later post, this would read "changed".
    EXPECT_EQ(ReadBlob(C, Num, Record.data()), "kept");
}

TEST_F(CursorBlobs, EngineOpensAreFreedTogetherAndDatasetOpensOnlyWhenForced) {
    TLarderCursor& C = Cursor();
    TRecordImage Image(C);
    TRecordImage Other(C);
    C.OpenBlob(FieldNum(C, "Data"), Image.Data(), bmReadWrite);
    // Opens a buffer for both BLOB fields of Other, which with the one opened above makes 1 + 2 =
    // 3.
    C.CreateBlobCopies(Other.Data());
    EXPECT_EQ(C.OpenBlobCount(), 3);
    // Without force the two engine copies go and the dataset's own buffer stays open, so its
    // handle must still be valid.
    C.FreeAllBlobs(false);
    EXPECT_EQ(C.OpenBlobCount(), 1);
    EXPECT_TRUE(C.ValidBlobHandle(FieldNum(C, "Data"), Image.Data()));
    C.FreeAllBlobs(true);
    EXPECT_EQ(C.OpenBlobCount(), 0);
}

TEST_F(CursorBlobs, DirtyBlobsOfDifferentRecordsAreNotWrittenTogether) {
    TLarderCursor& C = Cursor();
    TRecordImage A(C);
    TRecordImage B(C);
    // The buffers are told apart by the record they were opened for, so the two images need
    // different record numbers.
    SetRecordNo(A.Data(), 1);
    SetRecordNo(B.Data(), 2);
    const uint16_t Num = FieldNum(C, "Data");
    C.OpenBlob(Num, A.Data(), bmReadWrite);
    C.OpenBlob(Num, B.Data(), bmReadWrite);
    C.PutBlob(Num, A.Data(), 0, "a", 1);
    C.PutBlob(Num, B.Data(), 0, "b", 1);
    // Writing for record 1 meets a changed buffer of record 2 and must stop. At most one record
    // may have unwritten BLOBs at the time of a post.
    EXPECT_EQ(ErrorOf([&] { C.WriteRecordBlobs(A.Data()); }), errBlobBlockCorrupt);
    // The failed write leaves both buffers open; they are dropped here by force.
    C.FreeAllBlobs(true);
}

// --- Other sessions ---------------------------------------------------------------

TEST_F(CursorBlobs, AChainRewrittenByAnotherSessionIsLoadedFromTheRecordAsItIsNow) {
    AppendWith("one", "Data", Pattern(800));
    // Opens the same database directory a second time, with cursors and buffers of its own.
    TCursorDatabase OtherSession(Db.Path());
    TLarderCursor& Reader = OtherSession.Open("Items");
    // Read before the rewrite below, so this copy keeps the old signature.
    std::vector<uint8_t> Record = FirstRecord(Reader);
    const int32_t OldSignature = GetBlobSignature(Def("Data"), Record.data());

    const std::string Rewritten = Pattern(600, 'M');
    ModifyFirst("Data", [&](TLarderCursor& Cur, uint16_t Num, uint8_t* Rec) {
        // Emptying first makes the new 600 bytes stand alone, with none of the old 800 left behind
        // them.
        Cur.TruncateBlob(Num, Rec, 0);
        Cur.PutBlob(Num, Rec, 0, Rewritten.data(), int32_t(Rewritten.size()));
    });

    // The reader still holds the record as it read it.
    EXPECT_EQ(ReadBlob(Reader, FieldNum(Reader, "Data"), Record.data()), Rewritten);
    // Opening noticed the mismatch, fetched the record again and updated the caller's image, so it
    // now carries the signature of the rewritten chain.
    EXPECT_NE(GetBlobSignature(Def("Data"), Record.data()), OldSignature);
}

TEST_F(CursorBlobs, OpeningTheBlobOfARecordAnotherSessionDeletedFails) {
    AppendWith("one", "Data", Pattern(800));
    TCursorDatabase OtherSession(Db.Path());
    TLarderCursor& Reader = OtherSession.Open("Items");
    // Taken before the delete, so it still names a chain that the other cursor is about to empty.
    std::vector<uint8_t> Record = FirstRecord(Reader);

    std::vector<uint8_t> Mine = FirstRecord(Cursor());
    Cursor().DeleteRecord(Mine.data());

    const uint16_t Num = FieldNum(Reader, "Data");
    // The reader must not get empty content for a record that is gone. There is no current record
    // to reload from, so the open fails.
    EXPECT_EQ(ErrorOf([&] { Reader.OpenBlob(Num, Record.data(), bmRead); }), errRecordChanged);
    // The failure comes without a buffer left over, so there is nothing for the caller to free.
    EXPECT_EQ(Reader.OpenBlobCount(), 0);
}

} // namespace
} // namespace larder::test
