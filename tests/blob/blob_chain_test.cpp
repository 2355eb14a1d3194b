// BLOB chains over a block store in memory: layout across block boundaries,
// reuse when shrinking and regrowing, empty BLOBs, compression, taking blocks
// and damaged chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "engine/blob/blob_buffer.h"
#include "engine/blob/blob_chain.h"
#include "engine/managers/engine_manager.h"
#include "tests/blob/blob_memory_store.h"
#include "tests/helpers/error_of.h"

namespace larder {
namespace {

using test::TCountingHooks;
using test::TMemoryBlobStore;

// Values run from 1 to 251 and are never 0, so content can be told from zero fill. With Seed 1 the
// bytes start 2, 9, 16. The sequence repeats after 251 bytes, which divides neither 494 nor 46, so
// neighbouring full blocks differ and a swapped or repeated block shows up in a comparison.
std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed = 1) {
    std::vector<uint8_t> Bytes(Size);
    for (size_t I = 0; I < Size; ++I) Bytes[I] = uint8_t((I * 7 + Seed) % 251 + 1);
    return Bytes;
}

using test::ErrorOf;

// One link of a stored chain as the tests compare it: where it lies and how many data bytes it
// holds. The defaulted comparison lets whole chains be checked as vectors.
struct TChainBlock {
    int32_t Number;
    uint32_t Length;
    bool operator==(const TChainBlock&) const = default;
};

class BlobChain : public ::testing::Test {
protected:
    explicit BlobChain(uint32_t BlockSize = 512) : Store(BlockSize) {}

    // Builds a buffer that is ready to write: dirty, open for reading and writing, and belonging
    // to record 1. First = 0 stands for a BLOB that has no chain yet; the write then sets
    // FBlockNumber, so writing the same buffer again goes over its own chain.
    TLarderBlobBuffer Buffer(const std::vector<uint8_t>& Content, int32_t Signature, int32_t First = 0,
                             uint8_t Compression = 0) {
        TLarderBlobBuffer B;
        B.FBuffer = Content;
        B.FSignature = Signature;
        B.FBlockNumber = First;
        B.FFieldDefinition = test::BlobField(Compression);
        B.FRecordNumber = 1;
        B.FOpenMode = bmReadWrite;
        B.FIsDirty = true;
        return B;
    }

    // Writes through the cache and puts the blocks into the "file".
    void Write(TLarderBlobBuffer& B) {
        WriteBlobContent(Store, Hooks, B);
        EXPECT_TRUE(Store.AllReleased());
        EXPECT_FALSE(B.FIsDirty);
        Store.Flush();
    }

    // Reads through a new buffer that knows only the first block, the signature and the field, so
    // nothing of the written buffer can leak into the result.
    std::vector<uint8_t> Load(int32_t First, int32_t Signature, uint8_t Compression = 0) {
        TLarderBlobBuffer B;
        B.FBlockNumber = First;
        B.FSignature = Signature;
        B.FFieldDefinition = test::BlobField(Compression);
        // Set on purpose, so that the check after the load proves that loading clears the flag.
        B.FIsDirty = true;
        EXPECT_EQ(LoadBlobContent(Store, Hooks, B), TLarderBlobLoadResult::lrLoaded);
        EXPECT_FALSE(B.FIsDirty);
        EXPECT_TRUE(Store.AllReleased());
        return B.FBuffer;
    }

    // For loads expected to throw. The exception leaves Load before its own release check, so the
    // check is repeated here: blocks must also be let go on the error path.
    uint16_t LoadError(int32_t First, int32_t Signature) {
        const uint16_t Code = ErrorOf([&] { Load(First, Signature); });
        EXPECT_TRUE(Store.AllReleased()) << "a block stayed held after error " << Code;
        Store.Flush();
        return Code;
    }

    // The stored chain from First to its last link, checking the links back.
    std::vector<TChainBlock> StoredChain(int32_t First) {
        std::vector<TChainBlock> Chain;
        int32_t Prev = 0;
        // The limit of 100 links ends the walk on a cyclic chain, which would otherwise hang the
        // test.
        for (int32_t Num = First; Num != 0 && Chain.size() < 100;) {
            const TLarderBlockHeader H = Store.StoredHeader(Num);
            // The unary plus hands EXPECT_EQ a value instead of a reference to the header's field.
            EXPECT_EQ(+H.PrevNumber, Prev) << "block " << Num;
            // Only the first block carries the signature and the total length; in every later link
            // both must be 0.
            if (Num != First) {
                EXPECT_EQ(+H.Signature, 0) << "block " << Num;
                EXPECT_EQ(+H.TotalLength, 0) << "block " << Num;
            }
            Chain.push_back({Num, H.Length});
            Prev = Num;
            Num = H.NextNumber;
        }
        return Chain;
    }

    // GoogleTest builds a new fixture for each test, so the first chain a test writes starts at
    // block 1.
    TMemoryBlobStore Store;
    TCountingHooks Hooks;
};

// Blocks of 64 bytes leave 64 - 18 = 46 for data, so short contents already make long chains.
class BlobChain64 : public BlobChain {
protected:
    BlobChain64() : BlobChain(64) {}
};

TEST_F(BlobChain, ContentSpreadsOverBlocksOf494Bytes) {
    struct Case {
        size_t Size;
        std::vector<uint32_t> Lengths;
    };
    // A block carries BlobBlockSize - 18 = 494 data bytes.
    const Case Cases[] = {
        {1, {1}},          {494, {494}},         {495, {494, 1}},
        {988, {494, 494}}, {989, {494, 494, 1}}, {2000, {494, 494, 494, 494, 24}},
    };
    int32_t Signature = 100;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Size);
        // The cases share one store, so block numbers and counts are checked relative to what
        // earlier cases used.
        const int32_t UsedBefore = Store.GetBlocksUsed();
        const std::vector<uint8_t> Content = Pattern(C.Size, uint8_t(C.Size));
        TLarderBlobBuffer B = Buffer(Content, ++Signature);
        Write(B);

        EXPECT_EQ(B.FBlockNumber, UsedBefore + 1);
        EXPECT_EQ(Store.GetBlocksUsed() - UsedBefore, int32_t(C.Lengths.size()));
        const TLarderBlockHeader First = Store.StoredHeader(B.FBlockNumber);
        EXPECT_EQ(+First.Signature, Signature);
        EXPECT_EQ(+First.TotalLength, int32_t(C.Size));
        std::vector<TChainBlock> Expected;
        // With no free blocks to reuse, a new chain takes consecutive numbers from the end of the
        // file.
        for (size_t I = 0; I < C.Lengths.size(); ++I) Expected.push_back({B.FBlockNumber + int32_t(I), C.Lengths[I]});
        EXPECT_EQ(StoredChain(B.FBlockNumber), Expected);
        // Unused bytes of the last block are zero.
        const auto& Last = Store.Image(Expected.back().Number);
        // The data starts at offset 18, behind the header. For 495 bytes the last block has Length
        // 1, so everything from offset 19 on must be zero.
        EXPECT_TRUE(
            std::all_of(Last.begin() + 18 + Expected.back().Length, Last.end(), [](uint8_t V) { return V == 0; }));

        EXPECT_EQ(Load(B.FBlockNumber, Signature), Content);
    }
}

TEST_F(BlobChain64, SmallBlocksCarry46BytesEach) {
    // 925 bytes fill 20 blocks of 46 and leave 5 bytes for the 21st.
    const std::vector<uint8_t> Content = Pattern(46 * 20 + 5);
    TLarderBlobBuffer B = Buffer(Content, 7);
    Write(B);
    EXPECT_EQ(Store.GetBlocksUsed(), 21);
    EXPECT_EQ(StoredChain(1).back(), (TChainBlock{21, 5}));
    EXPECT_EQ(Load(1, 7), Content);
}

TEST_F(BlobChain, ShrinkingRewritesOnlyTheFirstBlockAndRegrowingReusesTheChain) {
    TLarderBlobBuffer B = Buffer(Pattern(989), 1);
    Write(B);
    ASSERT_EQ(Store.GetBlocksUsed(), 3);
    // Whole images are kept, header and data, to prove later that the shrinking write leaves both
    // blocks untouched.
    const auto Block2 = Store.Image(2);
    const auto Block3 = Store.Image(3);

    // B still holds block number 1 from the first write, so this and the following writes go over
    // the existing chain. Each one sets the dirty flag again because Write leaves the buffer
    // clean.
    B.FBuffer = Pattern(10, 9);
    B.FSignature = 2;
    B.FIsDirty = true;
    Write(B);
    EXPECT_EQ(Store.GetBlocksUsed(), 3);
    const TLarderBlockHeader First = Store.StoredHeader(1);
    EXPECT_EQ(+First.Length, 10);
    EXPECT_EQ(+First.TotalLength, 10);
    EXPECT_EQ(+First.NextNumber, 2) << "the tail stays linked";
    EXPECT_EQ(Store.Image(2), Block2);
    EXPECT_EQ(Store.Image(3), Block3);
    EXPECT_EQ(Load(1, 2), Pattern(10, 9));

    const std::vector<uint8_t> Grown = Pattern(1400, 5);
    B.FBuffer = Grown;
    B.FSignature = 3;
    B.FIsDirty = true;
    Write(B);
    EXPECT_EQ(Store.GetBlocksUsed(), 3) << "no block taken while the old chain lasts";
    // 1400 bytes need 494 + 494 + 412, which just fits the three blocks already linked.
    EXPECT_EQ(StoredChain(1), (std::vector<TChainBlock>{{1, 494}, {2, 494}, {3, 412}}));
    EXPECT_EQ(Load(1, 3), Grown);

    // Past the old chain, new blocks are linked on.
    const std::vector<uint8_t> Longer = Pattern(1500, 6);
    B.FBuffer = Longer;
    B.FSignature = 4;
    B.FIsDirty = true;
    Write(B);
    // 1500 bytes exceed the 1482 that three blocks hold, so the remaining 18 go into a new block
    // 4.
    EXPECT_EQ(StoredChain(1), (std::vector<TChainBlock>{{1, 494}, {2, 494}, {3, 494}, {4, 18}}));
    EXPECT_EQ(Load(1, 4), Longer);
}

TEST_F(BlobChain, ReadAheadAsksForTheBlocksStillNeeded) {
    // 1977 bytes make five blocks, the last holding a single byte.
    TLarderBlobBuffer B = Buffer(Pattern(494 * 4 + 1), 1);
    Write(B);
    // Cleared so that the list holds only the requests of the load below.
    Store.ReadAheads.clear();
    Load(1, 1);
    // The length is unknown until the first header is read, so the first fetch asks for 0. After
    // that the count is what remains, from the current block to the end: 4, 3, 2, 1.
    EXPECT_EQ(Store.ReadAheads, (std::vector<uint32_t>{0, 4, 3, 2, 1}));
}

TEST_F(BlobChain, EmptyingKeepsTheChainWithTotalLengthZeroAndANewSignature) {
    TLarderBlobBuffer B = Buffer(Pattern(600), 1);
    Write(B);
    B.FBuffer.clear();
    B.FSignature = 2;
    B.FIsDirty = true;
    Write(B);
    EXPECT_EQ(B.FBlockNumber, 1);
    const TLarderBlockHeader First = Store.StoredHeader(1);
    EXPECT_EQ(+First.TotalLength, 0);
    EXPECT_EQ(+First.Signature, 2);
    // The 600 bytes took two blocks, and the second stays linked for a later, longer content.
    EXPECT_EQ(+First.NextNumber, 2);
    EXPECT_TRUE(Load(1, 2).empty());
    // The old signature no longer matches.
    TLarderBlobBuffer Stale;
    Stale.FBlockNumber = 1;
    Stale.FSignature = 1;
    // A signature mismatch is answered with a result and not with an exception, so the caller can
    // fetch the record again.
    EXPECT_EQ(LoadBlobContent(Store, Hooks, Stale), TLarderBlobLoadResult::lrReload);
    EXPECT_TRUE(Store.AllReleased());
}

TEST_F(BlobChain, AnEmptyBlobWithoutAChainTakesNoBlock) {
    // The field has compression level 6, so the counters below would show a needless call for the
    // empty content.
    TLarderBlobBuffer B = Buffer({}, 5, 0, 6);
    Write(B);
    EXPECT_EQ(B.FBlockNumber, 0);
    EXPECT_EQ(Store.GetBlocksUsed(), 0);
    EXPECT_TRUE(Load(0, 0, 6).empty());
    EXPECT_EQ(Hooks.Compressions + Hooks.Decompressions, 0) << "an empty BLOB is never compressed";
}

TEST_F(BlobChain, CompressedMemoStoresAZlibStreamAndReadsBackTheText) {
    const std::vector<uint8_t> Text(10000, 'x');
    TLarderBlobBuffer B = Buffer(Text, 8, 0, 6);
    Write(B);
    const TLarderBlockHeader First = Store.StoredHeader(1);
    EXPECT_GT(+First.TotalLength, 0);
    // TotalLength counts the stored, compressed bytes and not the 10000 of the text, which is why
    // one block is enough.
    EXPECT_LT(+First.TotalLength, 100);
    EXPECT_EQ(Store.GetBlocksUsed(), 1);
    EXPECT_EQ(Store.Image(1)[18], 0x78) << "zlib stream header";
    EXPECT_EQ(Load(1, 8, 6), Text);

    // Incompressible content spreads over several blocks and still reads back.
    std::vector<uint8_t> Noise(3000);
    uint32_t X = 12345;
    // The byte is taken from bits 16 to 23 because the low bits of such a generator repeat after a
    // short period and would compress well.
    for (auto& V : Noise) V = uint8_t((X = X * 1103515245 + 12345) >> 16);
    B.FBuffer = Noise;
    B.FSignature = 9;
    B.FIsDirty = true;
    Write(B);
    // A zlib stream of incompressible data is longer than its input, since header and checksum are
    // added to it.
    EXPECT_GT(+Store.StoredHeader(1).TotalLength, 3000);
    EXPECT_EQ(Load(1, 9, 6), Noise);
}

TEST_F(BlobChain, ALevelAbove9StillStoresAStreamThatReadsBack) {
    // Reading inflates whenever the level is not 0, so writing must never
    // store such content raw.
    TLarderFieldDefinition Field{};
    Field.DataType = 3;
    Field.Compression = 12;
    const std::vector<uint8_t> Text(5000, 'q');
    TLarderBlobBuffer B = Buffer(Text, 3);
    // The buffers keep a pointer to Field, so it has to outlive both of them.
    B.FFieldDefinition = &Field;
    Write(B);
    EXPECT_EQ(Hooks.Compressions, 1);
    EXPECT_LT(+Store.StoredHeader(1).TotalLength, 100);
    TLarderBlobBuffer L;
    L.FBlockNumber = 1;
    L.FSignature = 3;
    L.FFieldDefinition = &Field;
    EXPECT_EQ(LoadBlobContent(Store, Hooks, L), TLarderBlobLoadResult::lrLoaded);
    EXPECT_EQ(L.FBuffer, Text);
}

TEST_F(BlobChain, DamagedCompressedContentRaises15002) {
    TLarderBlobBuffer B = Buffer(Pattern(700), 1);
    Write(B); // stored raw
    // The raw pattern starts with 2, 9, which is not a zlib header, so reading it as level 6 fails
    // in the decompression.
    EXPECT_EQ(ErrorOf([&] { Load(1, 1, 6); }), errDecompressError);
    EXPECT_TRUE(Store.AllReleased());
}

TEST_F(BlobChain, BlocksAreTakenFromTheFreeChainLastInFirstOut) {
    Store.AddBlocks(6);
    // Free chain 5 -> 2 -> end; block 5 carries old bytes.
    Store.StoreHeader(5, {0, 2, 30, 77, 400});
    Store.Image(5)[40] = 0xAB;
    Store.StoreHeader(2, {0, 0, 0, 0, 0});
    Store.SetNextFreeBlockNumber(5);

    std::vector<int32_t> Taken;
    for (int I = 0; I < 3; ++I) {
        // The guard gives the block back at the end of each round, before the next one is taken.
        TLarderBlockGuard G(Store, TakeBlobBlock(Store));
        Taken.push_back(G->GetNumber());
        EXPECT_TRUE(G->IsDirty());
        EXPECT_EQ(G->GetNextNumber(), 0);
        EXPECT_EQ(G->GetSignature(), 0);
    }
    // Block 5 is the head of the free chain and 2 its successor. Then the chain is empty, so the
    // file of six blocks grows by block 7.
    EXPECT_EQ(Taken, (std::vector<int32_t>{5, 2, 7}));
    EXPECT_EQ(Store.NextFreeBlock(), 0);
    EXPECT_EQ(Store.GetBlocksUsed(), 7);
    Store.Flush();
    // The whole image is compared, so the old header and the 0xAB at offset 40 must both be gone.
    EXPECT_EQ(Store.Image(5), std::vector<uint8_t>(512, 0)) << "a taken block is zeroed";
}

TEST_F(BlobChain, ADamagedFreeChainRaises8963AndStaysAsItWas) {
    struct Case {
        const char* Name;
        int32_t NextFree;
        int32_t NextOfHead;
    };
    const Case Cases[] = {
        {"head beyond the file", 9, 0}, {"head negative", -3, 0},      {"next beyond the file", 2, 8},
        {"next negative", 2, -1},       {"block naming itself", 2, 2},
    };
    // With four blocks in the file, the numbers 8 and 9 in the cases lie beyond its end.
    Store.AddBlocks(4);
    for (const Case& C : Cases) {
        Store.StoreHeader(2, {0, C.NextOfHead, 0, 0, 0});
        Store.SetNextFreeBlockNumber(C.NextFree);
        EXPECT_EQ(ErrorOf([&] { TLarderBlockGuard G(Store, TakeBlobBlock(Store)); }), errBlobBlockCorrupt) << C.Name;
        // The damage must be found before the head is moved or the file grows, so a failed take
        // changes neither.
        EXPECT_EQ(Store.NextFreeBlock(), C.NextFree) << C.Name;
        EXPECT_EQ(Store.GetBlocksUsed(), 4) << C.Name;
        EXPECT_TRUE(Store.AllReleased()) << C.Name;
        Store.Flush();
    }
}

TEST_F(BlobChain, DamagedChainsEndInAnEngineError) {
    // Writes a fresh three-block chain (989 bytes) at 1..3, damages it, loads it.
    struct Case {
        const char* Name;
        std::function<void(TMemoryBlobStore&)> Damage;
        int32_t First;
        uint16_t Error;
    };
    // Makes a damage function that reads the stored header of block Num, lets Change alter it and
    // stores it again. Num and Change are captured by value because the returned function is used
    // after this call has ended.
    auto Patch = [](int32_t Num, auto Change) {
        return [Num, Change](TMemoryBlobStore& S) {
            TLarderBlockHeader H = S.StoredHeader(Num);
            Change(H);
            S.StoreHeader(Num, H);
        };
    };
    // Two kinds of damage are told apart. A link or length that cannot be valid, such as a block
    // number outside the file, a link back or 600 bytes in a 494-byte area, gives
    // errBlobBlockCorrupt. A chain that delivers fewer bytes than its total length gives
    // errEndOfBlob: with the middle block cut to 100 it holds 494 + 100 + 1 = 595 of 989 bytes.
    const Case Cases[] = {
        {"first block beyond the file", [](TMemoryBlobStore&) {}, 4, errBlobBlockCorrupt},
        {"first block negative", [](TMemoryBlobStore&) {}, -1, errBlobBlockCorrupt},
        {"next beyond the file", Patch(1, [](auto& H) { H.NextNumber = 50; }), 1, errBlobBlockCorrupt},
        {"next negative", Patch(2, [](auto& H) { H.NextNumber = -7; }), 1, errBlobBlockCorrupt},
        {"next back to the first", Patch(2, [](auto& H) { H.NextNumber = 1; }), 1, errBlobBlockCorrupt},
        {"next naming itself", Patch(1, [](auto& H) { H.NextNumber = 1; }), 1, errBlobBlockCorrupt},
        {"chain ends early", Patch(2, [](auto& H) { H.NextNumber = 0; }), 1, errEndOfBlob},
        {"middle block short", Patch(2, [](auto& H) { H.Length = 100; }), 1, errEndOfBlob},
        {"last block short", Patch(3, [](auto& H) { H.Length = 0; }), 1, errEndOfBlob},
        {"length beyond the data area", Patch(2, [](auto& H) { H.Length = 600; }), 1, errBlobBlockCorrupt},
        {"negative total length", Patch(1, [](auto& H) { H.TotalLength = -5; }), 1, errBlobBlockCorrupt},
        {"total length beyond the file", Patch(1, [](auto& H) { H.TotalLength = 0x7FFFFFF0; }), 1, errEndOfBlob},
        {"total length one block too long", Patch(1, [](auto& H) { H.TotalLength = 989 + 494; }), 1, errEndOfBlob},
    };
    for (const Case& C : Cases) {
        // Each case needs an empty store, so that the new chain lies in blocks 1 to 3 again, as
        // the damage functions expect.
        Store.Reset();
        TLarderBlobBuffer B = Buffer(Pattern(989), 1);
        Write(B);
        C.Damage(Store);
        EXPECT_EQ(LoadError(C.First, 1), C.Error) << C.Name;
    }
}

TEST_F(BlobChain, DroppedCachesWhileLoadingAskForAReload) {
    TLarderBlobBuffer B = Buffer(Pattern(989), 1);
    Write(B);
    // The chain has three blocks, so the caches are dropped once at each of its fetches. What was
    // read before the drop may be stale, and the load must give up with lrReload wherever it
    // stands.
    for (int At : {1, 2, 3}) {
        Store.ReadAheads.clear();
        Store.DropCachesAtFetch = At;
        TLarderBlobBuffer L;
        L.FBlockNumber = 1;
        L.FSignature = 1;
        EXPECT_EQ(LoadBlobContent(Store, Hooks, L), TLarderBlobLoadResult::lrReload) << At;
        EXPECT_TRUE(Store.AllReleased());
    }
}

TEST_F(BlobChain, WritingOverADamagedChainRaises8963WithoutLooping) {
    TLarderBlobBuffer B = Buffer(Pattern(989), 1);
    Write(B);
    TLarderBlockHeader H = Store.StoredHeader(2);
    H.NextNumber = 1; // 1 -> 2 -> 1
    Store.StoreHeader(2, H);
    // 5000 bytes need 11 blocks, so the writer has to follow the old chain beyond block 2 and
    // meets the link back to block 1.
    B.FBuffer = Pattern(5000);
    B.FIsDirty = true;
    EXPECT_EQ(ErrorOf([&] { WriteBlobContent(Store, Hooks, B); }), errBlobBlockCorrupt);
    EXPECT_TRUE(Store.AllReleased());

    // Here the buffer's first block, 99, is itself outside the file.
    TLarderBlobBuffer Far = Buffer(Pattern(10), 1, 99);
    EXPECT_EQ(ErrorOf([&] { WriteBlobContent(Store, Hooks, Far); }), errBlobBlockCorrupt);
    EXPECT_TRUE(Store.AllReleased());
}

TEST_F(BlobChain, RecordWritesTouchOnlyDirtyBuffersOfOneRecord) {
    TLarderBlobBuffer A = Buffer(Pattern(10), 1);
    TLarderBlobBuffer Copy = Buffer(Pattern(20), 2);
    Copy.FOpenMode = bmCopy;
    Copy.FRecordNumber = 2; // copies never count
    TLarderBlobBuffer Clean = Buffer(Pattern(30), 3);
    Clean.FIsDirty = false;
    Clean.FRecordNumber = 3;
    // The three buffers have different record numbers, yet only A is both dirty and no copy. The
    // numbers of the other two must not count as a second record.
    std::vector<TLarderBlobBuffer*> List = {&A, &Copy, &Clean};
    EXPECT_TRUE(WriteRecordBlobs(Store, Hooks, List));
    EXPECT_EQ(A.FBlockNumber, 1);
    EXPECT_EQ(Copy.FBlockNumber, 0);
    EXPECT_EQ(Clean.FBlockNumber, 0);
    EXPECT_EQ(Store.GetBlocksUsed(), 1);
    EXPECT_FALSE(WriteRecordBlobs(Store, Hooks, List)) << "nothing dirty is left";

    TLarderBlobBuffer Other = Buffer(Pattern(10), 4);
    Other.FRecordNumber = 9;
    A.FIsDirty = true;
    std::vector<TLarderBlobBuffer*> Mixed = {&A, &Other};
    // A and Other are both dirty but belong to records 1 and 9. The records are compared before
    // the first write, so A stays dirty and no block is taken.
    EXPECT_EQ(ErrorOf([&] { WriteRecordBlobs(Store, Hooks, Mixed); }), errBlobBlockCorrupt);
    EXPECT_TRUE(A.FIsDirty) << "nothing was written";
    EXPECT_EQ(Store.GetBlocksUsed(), 1);
    Store.Flush();
}

TEST_F(BlobChain, VerifyFindsNothingInSoundChainsAndNamesEachDamage) {
    TLarderBlobBuffer B = Buffer(Pattern(989), 1);
    Write(B);
    B.FBuffer = Pattern(10);
    B.FSignature = 2;
    B.FIsDirty = true;
    Write(B); // a sound chain with a kept tail
    EXPECT_TRUE(VerifyBlobChain(Store, 1, 2).empty());
    // Block number 0 with signature 0 is a BLOB without a chain and counts as sound.
    EXPECT_TRUE(VerifyBlobChain(Store, 0, 0).empty());
    EXPECT_TRUE(VerifyFreeBlockChain(Store).empty());

    // The result lists the damages found. First the signature differs from the stored 2, then the
    // first block lies outside the file of three blocks.
    EXPECT_EQ(VerifyBlobChain(Store, 1, 3).size(), 1u);
    EXPECT_EQ(VerifyBlobChain(Store, 9, 2).size(), 1u);
    TLarderBlockHeader H = Store.StoredHeader(3);
    H.NextNumber = 2; // cycle in the kept tail
    Store.StoreHeader(3, H);
    EXPECT_EQ(VerifyBlobChain(Store, 1, 2).size(), 1u);
    H.NextNumber = 0;
    // The chain runs 1, 2, 3, so block 3 must name 2 as its predecessor. The forward links are
    // sound again here, and only the link back is wrong.
    H.PrevNumber = 1;
    Store.StoreHeader(3, H);
    EXPECT_EQ(VerifyBlobChain(Store, 1, 2).size(), 1u);
    EXPECT_TRUE(Store.AllReleased());

    // A free block that names itself as the next one is a cycle of length one.
    Store.StoreHeader(3, {0, 3, 0, 0, 0});
    Store.SetNextFreeBlockNumber(3);
    EXPECT_EQ(VerifyFreeBlockChain(Store).size(), 1u);
    Store.SetNextFreeBlockNumber(40);
    EXPECT_EQ(VerifyFreeBlockChain(Store).size(), 1u);
}

TEST_F(BlobChain64, ManyRewritesOfManyBlobsKeepEveryChainApartAndReadable) {
    // Several record slots, each rewritten with random sizes (some empty,
    // some compressed): every chain reads back what was last written, passes
    // the chain check, and no block ever belongs to two chains.
    std::mt19937 Random(20240611);
    struct TSlot {
        TLarderBlobBuffer Buffer;
        std::vector<uint8_t> Content;
    };
    std::vector<TSlot> Slots(6);
    int32_t Signature = 0;
    for (int Round = 0; Round < 150; ++Round) {
        TSlot& Slot = Slots[Random() % Slots.size()];
        const size_t Size = (Random() % 5 == 0) ? 0 : Random() % 700;
        Slot.Content = Pattern(Size, uint8_t(Random()));
        Slot.Buffer.FBuffer = Slot.Content;
        Slot.Buffer.FSignature = ++Signature;
        // Even slots are stored raw and odd ones at level 6. A slot keeps its kind through all
        // rounds.
        Slot.Buffer.FFieldDefinition = test::BlobField((&Slot - Slots.data()) % 2 == 0 ? 0 : 6);
        Slot.Buffer.FIsDirty = true;
        Write(Slot.Buffer);

        // Rebuilt in each round from all chains, kept tails included, so a block number that
        // cannot be inserted belongs to two chains.
        std::set<int32_t> Owned;
        for (TSlot& Each : Slots) {
            // A slot that was not written yet, or only with empty content, has no chain to check.
            if (Each.Buffer.FBlockNumber == 0)
                continue;
            EXPECT_EQ(Load(Each.Buffer.FBlockNumber, Each.Buffer.FSignature, Each.Buffer.GetCompression()),
                      Each.Content);
            EXPECT_TRUE(VerifyBlobChain(Store, Each.Buffer.FBlockNumber, Each.Buffer.FSignature).empty());
            for (const TChainBlock& Block : StoredChain(Each.Buffer.FBlockNumber))
                EXPECT_TRUE(Owned.insert(Block.Number).second) << "block " << Block.Number << " in two chains";
        }
        Store.Flush();
        // The EXPECT checks do not end the test, so this stops it at the first bad round before
        // later rounds bury the cause.
        ASSERT_FALSE(HasFailure()) << "round " << Round;
    }
    // Chains are only ever extended, never abandoned: every block is owned.
    int32_t Owned = 0;
    for (TSlot& Each : Slots)
        if (Each.Buffer.FBlockNumber != 0)
            Owned += int32_t(StoredChain(Each.Buffer.FBlockNumber).size());
    // StoredChain also follows the tails kept after shrinking, so the sum equals the blocks used
    // only if none was lost.
    EXPECT_EQ(Owned, Store.GetBlocksUsed());
}

} // namespace
} // namespace larder
