// The block cache through a kind of fixed 16-byte blocks: look-up, appending,
// read-ahead windows, recycling, the write queue and runs, sizing, headers and
// the table flush. Counts of reads and writes are checked exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/files/buffer_guard.h"
#include "engine/files/table_flush.h"
#include "engine/managers/engine_manager.h"
#include "tests/files/test_block_file.h"
#include "tests/helpers/error_of.h"
#include "tests/helpers/temp_dir.h"

namespace larder {
namespace {

using test::TTestBlockFile;
// Named once so that byte counts below read as a number of blocks: a read of four blocks is 4 * B,
// which is 64 bytes.
constexpr uint32_t B = TTestBlockFile::BlockSize;

// Each test gets a fresh fixture object and builds its own blocks.dat. Filling block k with the
// byte k lets a single byte tell which block was read, so a wrong offset or a mixed-up window
// shows as a wrong value.
class BufferedFileTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without a directory.
    void SetUp() override {
        ASSERT_FALSE(Dir.Path().empty());
        Path = Dir / "blocks.dat";
    }

    // A file of Count blocks, block k filled with the byte k.
    void Populate(uint32_t Count) {
        TTestBlockFile File;
        File.Create(Path);
        for (uint32_t K = 1; K <= Count; ++K) {
            // The guard lives for one pass of the loop, so each block is released before the next
            // is appended and none is still held when the flush comes.
            TLarderBufferGuard Guard(File);
            ASSERT_TRUE(Guard.Get(nullptr, 0, K));
            std::fill_n(Guard->Data(), B, static_cast<uint8_t>(K));
            Guard->MarkDirty();
        }
        // The blocks go out first and the header last. It is forced, so the file is complete
        // before a test opens it again.
        File.FlushBuffers();
        File.WriteHeader(true);
        File.CloseFile();
    }
    // The first byte of block k on disk.
    int DiskByte(uint32_t K) {
        // Reads through a stream of its own, past the cache, so it shows only what has really been
        // written. Block 3 starts 32 bytes after the header. At the end of the file get() gives
        // -1, which no stored byte can equal.
        std::ifstream In(Path, std::ios::binary);
        In.seekg(LarderFileHeaderSize + (K - 1) * B);
        return In.get();
    }
    // Gets block k and returns its first byte, releasing it again.
    static int Fetch(TTestBlockFile& File, uint32_t K, bool ReadAhead = false, int Direction = rdNone) {
        // The guard's destructor releases the block on both ways out. A refused Get gives -1,
        // which cannot be mistaken for a byte between 0 and 255.
        TLarderBufferGuard Guard(File);
        if (!Guard.Get(nullptr, 0, K, ReadAhead, Direction))
            return -1;
        return Guard->Data()[0];
    }
    // Gets block k, fills it with Value, marks it dirty and releases it.
    static void Change(TTestBlockFile& File, uint32_t K, uint8_t Value) {
        // The mark is set while the block is still held, because it is the release at the end of
        // this function that puts a dirty block in the write queue.
        TLarderBufferGuard Guard(File);
        ASSERT_TRUE(Guard.Get(nullptr, 0, K));
        std::fill_n(Guard->Data(), B, Value);
        Guard->MarkDirty();
    }

    test::TTempDir Dir;
    std::string Path;
};

TEST_F(BufferedFileTest, AppendingReadsNothingAndBlockZeroIsCorrupt) {
    TTestBlockFile File;
    File.Create(Path);
    {
        TLarderBufferGuard Guard(File);
        ASSERT_TRUE(Guard.Get(nullptr, 0, 1));
        EXPECT_EQ(Guard->Number(), 1u);
        // A new block must come zeroed, since nothing is read from disk to fill it.
        EXPECT_TRUE(std::all_of(Guard->Data(), Guard->Data() + B, [](uint8_t V) { return V == 0; }));
        EXPECT_EQ(Guard->UseCount(), 1u);
    }
    EXPECT_EQ(File.Reads(), 0u);
    // An appended block counts as a hit: there was nothing on disk to miss.
    EXPECT_EQ(File.CacheHits(), 1u);
    EXPECT_EQ(File.GetIOBlocksUsed(), 1u);
    EXPECT_TRUE(File.HeaderDirty());
    EXPECT_EQ(File.GetFileSize(), LarderFileHeaderSize + B);
    EXPECT_EQ(test::ErrorOf([&] { Fetch(File, 0); }), errDataRecordCorrupt);

    // A full table refuses the next block before it enters the cache.
    File.FMaxBlocks = 1;
    // The block count stays at 1 afterwards, so the refusal leaves neither a cached block nor a
    // grown file behind.
    EXPECT_EQ(test::ErrorOf([&] { Fetch(File, 2); }), errTableFull);
    EXPECT_EQ(File.BufferCount(), 1u);
    EXPECT_EQ(File.GetIOBlocksUsed(), 1u);
}

// The first pass loads all twenty blocks, one miss and one read each. The two look-ups after it
// must leave the read count at 20, whichever way the block is found.
TEST_F(BufferedFileTest, HitsInTheProbeAndTheSearchReadNothing) {
    Populate(20);
    TTestBlockFile File;
    File.Open(Path, false);
    for (uint32_t K = 1; K <= 20; ++K) ASSERT_EQ(Fetch(File, K), static_cast<int>(K));
    EXPECT_EQ(File.Reads(), 20u);
    EXPECT_EQ(File.CacheMisses(), 20u);
    EXPECT_EQ(Fetch(File, 18), 18); // among the most recently used
    EXPECT_EQ(Fetch(File, 3), 3);   // binary search
    EXPECT_EQ(File.Reads(), 20u);
    EXPECT_EQ(File.CacheHits(), 2u);
    // After the first pass the order is 20, 19, 18, 17 and so on. Fetching 18 moves it to the
    // front, then 3 goes ahead of it, and the others keep their order.
    const std::vector<uint32_t> Expected{3, 18, 20, 19, 17};
    const std::vector<uint32_t> Order = File.MRUNumbers();
    EXPECT_EQ(std::vector<uint32_t>(Order.begin(), Order.begin() + 5), Expected);
}

// With every block asked for in turn, the reads must equal the blocks divided by the window,
// rounded up, in both directions.
TEST_F(BufferedFileTest, SequentialReadingIssuesOneReadPerWindow) {
    struct TCase {
        uint32_t Blocks;
        uint32_t ReadAhead;
        uint32_t Reads;
    };
    // 60 blocks with a window of 8 take seven full windows and one of 4, so 8 reads. 33 with a
    // window of 32 leave one block for a second read, and 10 fit in a single window of 16.
    const TCase Cases[] = {{64, 8, 8}, {64, 1, 64}, {60, 8, 8}, {10, 16, 1}, {33, 32, 2}};
    for (const TCase& C : Cases) {
        for (int Direction : {rdForward, rdBackward}) {
            SCOPED_TRACE(testing::Message() << C.Blocks << " blocks, read-ahead " << C.ReadAhead
                                            << (Direction == rdForward ? " forward" : " backward"));
            std::filesystem::remove(Path);
            Populate(C.Blocks);
            TTestBlockFile File;
            File.FReadAhead = C.ReadAhead;
            File.Open(Path, false);
            for (uint32_t I = 1; I <= C.Blocks; ++I) {
                // Going backward, I = 1 asks for the last block and I = C.Blocks for block 1.
                const uint32_t K = Direction == rdForward ? I : C.Blocks + 1 - I;
                ASSERT_EQ(Fetch(File, K, true, Direction), static_cast<int>(K));
            }
            EXPECT_EQ(File.Reads(), C.Reads);
            // TotalReads counts bytes, not calls. A window that overlapped an earlier one would
            // push it above the size of all blocks, even with the right number of reads.
            EXPECT_EQ(File.TotalReads(), uint64_t{C.Blocks} * B) << "no block is read twice or past the ends";
        }
    }
}

TEST_F(BufferedFileTest, ReadAheadStopsAtBothEndsOfTheFile) {
    Populate(10);
    TTestBlockFile File;
    File.FReadAhead = 8;
    File.Open(Path, false);
    // A window of 8 from block 7 would reach 14, so it is cut at block 10.
    EXPECT_EQ(Fetch(File, 7, true, rdForward), 7);
    EXPECT_EQ(File.TotalReads(), 4u * B); // 7..10
    EXPECT_EQ(File.BufferCount(), 4u);
    EXPECT_EQ(File.CachedBuffer(11), nullptr);
    // Backward from 3 a full window would begin at -4. Block numbers are unsigned, so the start
    // has to be limited to 1 before subtracting can wrap round to a huge number.
    EXPECT_EQ(Fetch(File, 3, true, rdBackward), 3);
    EXPECT_EQ(File.TotalReads(), 7u * B); // 1..3
    EXPECT_EQ(File.BufferCount(), 7u);
    EXPECT_EQ(File.Reads(), 2u);
    // The blocks nobody asked for must hold their own bytes too, which shows that each part of the
    // window went to the right buffer.
    for (uint32_t K : {1u, 2u, 8u, 10u}) EXPECT_EQ(File.CachedBuffer(K)->Data()[0], K);
}

// Blocks 1, 6 and 12 are loaded singly first, leaving gaps. A window of 16 would cross them, but
// it has to end at the nearest cached block, so nothing already in memory is read again.
TEST_F(BufferedFileTest, ReadAheadStopsAtCachedNeighbours) {
    Populate(20);
    TTestBlockFile File;
    File.FReadAhead = 16;
    File.Open(Path, false);
    EXPECT_EQ(Fetch(File, 1), 1);
    EXPECT_EQ(Fetch(File, 6), 6);
    EXPECT_EQ(Fetch(File, 12), 12);
    const uint64_t Before = File.TotalReads();
    EXPECT_EQ(Fetch(File, 2, true, rdForward), 2); // 2..5, up to block 6
    EXPECT_EQ(File.TotalReads() - Before, 4u * B);
    EXPECT_EQ(Fetch(File, 10, true, rdBackward), 10); // 7..10, down to block 6
    EXPECT_EQ(File.TotalReads() - Before, 8u * B);
    // A backward window takes nothing above the requested block, so 11 stays out although it lies
    // in the gap below 12.
    EXPECT_EQ(File.CachedBuffer(11), nullptr);
}

// The disk still has the old bytes of blocks 5 and 9 when the window passes over them. Copying
// those into the cache would lose both changes.
TEST_F(BufferedFileTest, WindowNeverOverwritesDirtyOrHeldBlocks) {
    Populate(20);
    TTestBlockFile File;
    File.FReadAhead = 16;
    File.Open(Path, false);
    Change(File, 5, 0xEE); // dirty, queued
    TLarderBufferGuard Held(File);
    ASSERT_TRUE(Held.Get(nullptr, 0, 9));
    // MarkDirty is left out on purpose for this check: only the hold tells the cache that it must
    // leave these bytes alone.
    std::fill_n(Held->Data(), B, 0xDD); // changed in place, still held
    // Both lie above the request, so the window runs over them to the file end.
    EXPECT_EQ(Fetch(File, 2, true, rdForward), 2);
    EXPECT_EQ(File.CachedBuffer(5)->Data()[0], 0xEE);
    EXPECT_EQ(File.CachedBuffer(9)->Data()[0], 0xDD);
    EXPECT_EQ(File.CachedBuffer(8)->Data()[0], 8);
    // Sixteen blocks from block 2 end at 17, so this is the last one of the window.
    EXPECT_EQ(File.CachedBuffer(17)->Data()[0], 17);
    EXPECT_EQ(File.MRUNumbers().front(), 2u) << "the requested block ends at the head";
}

TEST_F(BufferedFileTest, BlockWrittenByAFlushDuringItsReadKeepsItsContent) {
    Populate(10);
    TTestBlockFile File;
    File.FMaxBuffers = 3;
    File.FReadAhead = 3;
    File.Open(Path, true);
    // The order matters: 4 is changed first and so is the least recently used when a victim is
    // needed. The three changes also fill the cache to its limit of 3.
    Change(File, 4, 0xAA);
    Change(File, 6, 0x66);
    Change(File, 7, 0x77);
    // Reading 3..5 needs a victim while every block is dirty: the flush that
    // frees one writes the coldest, block 4, inside the window, whose read
    // bytes are older. It is neither refreshed from them nor recycled (which
    // would bring them back as a new copy): the cache grows instead.
    EXPECT_EQ(Fetch(File, 3, true, rdForward), 3);
    // Block 4 is not next to 6 and 7, so writing those as well would have taken a second write.
    // One write means that they are still waiting.
    EXPECT_EQ(File.Writes(), 1u);
    ASSERT_NE(File.CachedBuffer(4), nullptr);
    EXPECT_EQ(File.CachedBuffer(4)->Data()[0], 0xAA);
    EXPECT_FALSE(File.CachedBuffer(4)->ReadFlag());
    EXPECT_EQ(DiskByte(4), 0xAA);
    // The five are 3, 4, 5, 6 and 7, two more than FMaxBuffers.
    EXPECT_EQ(File.BufferCount(), 5u);
}

TEST_F(BufferedFileTest, DirtyBlocksAreWrittenInRuns) {
    // Writes is the number of runs expected, since each run goes out in one write. An exclusive
    // file sorts first: 12, 3, 9, 4, 11, 10, 2 becomes 2-4 and 9-12, so two. Shared, 2, 3, 9, 10,
    // 11, 4 stays in order and gives 2-3, 9-11 and 4, so three.
    struct TCase {
        bool Exclusive;
        std::vector<uint32_t> Released;
        uint32_t Writes;
    };
    // A shared file keeps its release order: a run is a stretch of the queue
    // whose numbers rise by one, so 7, 5, 6 is written as 7 and 5-6.
    const TCase Cases[] = {
        {false, {7, 5, 6}, 2},
        {true, {7, 5, 6}, 1},
        {false, {5, 7, 6}, 3},
        {true, {5, 7, 6}, 1},
        {false, {5, 6, 7}, 1},
        {true, {12, 3, 9, 4, 11, 10, 2}, 2},
        {true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 1},
        {false, {2, 3, 9, 10, 11, 4}, 3},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << (C.Exclusive ? "exclusive" : "shared") << ", " << C.Released.size()
                                        << " blocks from " << C.Released[0]);
        std::filesystem::remove(Path);
        Populate(12);
        TTestBlockFile File;
        File.Open(Path, C.Exclusive);
        // The new byte differs from the one Populate wrote: block 5 goes from 5 to 0x85. With at
        // most 12 blocks the sum stays within a byte.
        for (uint32_t K : C.Released) Change(File, K, static_cast<uint8_t>(0x80 + K));
        EXPECT_TRUE(File.FlushBuffers());
        EXPECT_EQ(File.Writes(), C.Writes);
        EXPECT_EQ(File.QueuedCount(), 0u);
        for (uint32_t K = 1; K <= 12; ++K) {
            const bool Changed = std::find(C.Released.begin(), C.Released.end(), K) != C.Released.end();
            // Unchanged blocks are checked as well, because a run that was too long or misplaced
            // would overwrite a neighbour.
            EXPECT_EQ(DiskByte(K), Changed ? 0x80 + static_cast<int>(K) : static_cast<int>(K)) << K;
            // A block that was never fetched has no buffer, so the null test must come before
            // IsDirty.
            EXPECT_FALSE(File.CachedBuffer(K) != nullptr && File.CachedBuffer(K)->IsDirty());
        }
        EXPECT_FALSE(File.FlushBuffers()) << "nothing left to write";
    }
}

TEST_F(BufferedFileTest, LongRunIsWrittenInBoundedPieces) {
    // One run of appended blocks two and a bit times the bounded write: three
    // writes, and every block reaches its place.
    const uint32_t PerWrite = static_cast<uint32_t>(MaxWriteRunBytes / B);
    // The run splits into PerWrite, PerWrite and 3 blocks, which makes the three writes expected
    // below.
    const uint32_t Count = 2 * PerWrite + 3;
    TTestBlockFile File;
    // The cache has room for every block, so none has to be written early to free a buffer and the
    // whole run is left for the one flush.
    File.FMaxBuffers = Count;
    File.Create(Path);
    // The values repeat only every 251 blocks, so a piece written in the wrong place shows up
    // unless it is off by a multiple of 251 blocks.
    for (uint32_t K = 1; K <= Count; ++K) Change(File, K, static_cast<uint8_t>(K % 251));
    EXPECT_TRUE(File.FlushBuffers());
    EXPECT_EQ(File.Writes(), 3u);
    File.WriteHeader(true);
    // These are the first and last blocks of each of the three pieces, where an offset or length
    // wrong by one would show.
    for (uint32_t K : {1u, PerWrite, PerWrite + 1, 2 * PerWrite, 2 * PerWrite + 1, Count})
        EXPECT_EQ(DiskByte(K), static_cast<int>(K % 251)) << K;
    // Count is widened before the multiplication, so the size is worked out in 64 bits.
    EXPECT_EQ(std::filesystem::file_size(Path), LarderFileHeaderSize + uint64_t{Count} * B);
}

TEST_F(BufferedFileTest, BlockReleasedTwiceWhileDirtyIsWrittenOnce) {
    Populate(5);
    TTestBlockFile File;
    File.Open(Path, false);
    Change(File, 3, 0x33);
    Change(File, 3, 0x34);
    {
        // Held twice, released twice.
        TLarderBufferGuard First(File);
        // Guards are destroyed in reverse order. Second lets go while First still holds the block,
        // then First releases it for good, and neither release may queue it a second time.
        TLarderBufferGuard Second(File);
        ASSERT_TRUE(First.Get(nullptr, 0, 3));
        ASSERT_TRUE(Second.Get(nullptr, 0, 3));
        EXPECT_EQ(First->UseCount(), 2u);
        First->MarkDirty();
    }
    EXPECT_EQ(File.QueuedCount(), 1u);
    EXPECT_TRUE(File.FlushBuffers());
    EXPECT_EQ(File.Writes(), 1u);
    EXPECT_EQ(DiskByte(3), 0x34);
}

// A holder may still be changing the bytes, so a shared file refuses to write a queued block that
// is in use. The refusal must leave the block and its queue entry as they were, so that a later
// flush can succeed.
TEST_F(BufferedFileTest, QueuedBlockStillHeldIsCorruptOnSharedFile) {
    Populate(5);
    TTestBlockFile File;
    File.Open(Path, false);
    TLarderBufferGuard First(File);
    TLarderBufferGuard Second(File);
    ASSERT_TRUE(First.Get(nullptr, 0, 2));
    ASSERT_TRUE(Second.Get(nullptr, 0, 2));
    First->Data()[0] = 0x22;
    First->MarkDirty();
    Second.Release(); // queued while still held by First
    EXPECT_EQ(test::ErrorOf([&] { File.FlushBuffers(); }), errDataRecordCorrupt);
    // Nothing was lost: the block is still dirty and queued.
    EXPECT_TRUE(First->IsDirty());
    EXPECT_EQ(File.QueuedCount(), 1u);
    // With the last hold gone, the same queue entry can be written, with no need to mark the block
    // again.
    First.Release();
    EXPECT_TRUE(File.FlushBuffers());
    EXPECT_EQ(DiskByte(2), 0x22);
}

TEST_F(BufferedFileTest, ExclusiveFileRecyclesAfterFlushingAndSharedFileGrows) {
    Populate(12);
    {
        TTestBlockFile File;
        File.FMaxBuffers = 4;
        File.Open(Path, true);
        for (uint32_t K = 1; K <= 8; ++K) ASSERT_EQ(Fetch(File, K), static_cast<int>(K));
        EXPECT_EQ(File.BufferCount(), 4u);
        // Eight blocks went through four buffers, so only the last four remain, newest first.
        EXPECT_EQ(File.MRUNumbers(), (std::vector<uint32_t>{8, 7, 6, 5}));
        for (uint32_t K = 5; K <= 8; ++K) Change(File, K, 0x50);
        EXPECT_EQ(Fetch(File, 9), 9); // every block dirty: flush, then recycle
        // Blocks 5 to 8 are adjacent, so one write is enough even if all of them go out.
        EXPECT_EQ(File.Writes(), 1u);
        EXPECT_EQ(File.BufferCount(), 4u);
        EXPECT_EQ(File.BuffersCapacity(), 4u);
        EXPECT_EQ(DiskByte(5), 0x50);
        File.SetBufferAll(true); // an exclusive cache that keeps everything grows
        EXPECT_EQ(Fetch(File, 10), 10);
        EXPECT_EQ(File.BuffersCapacity(), 4u + File.FExpand);
        // The capacity grows by FExpand at once, but only the one block asked for is added to the
        // four already there.
        EXPECT_EQ(File.BufferCount(), 5u);
    }
    std::filesystem::remove(Path);
    Populate(12);
    TTestBlockFile File;
    File.FMaxBuffers = 4;
    File.Open(Path, false);
    for (uint32_t K = 1; K <= 4; ++K) Fetch(File, K);
    // The cache holds 1 to 4 and all are clean, so block 1 can give up its buffer without a write.
    EXPECT_EQ(Fetch(File, 5), 5); // nothing queued: the least recently used goes
    EXPECT_EQ(File.BufferCount(), 4u);
    EXPECT_EQ(File.CachedBuffer(1), nullptr);
    Change(File, 3, 0x30);
    Change(File, 4, 0x40);
    Change(File, 5, 0x50);
    // Three queued writes and the read-ahead share leave no block to recycle.
    EXPECT_EQ(Fetch(File, 6), 6);
    EXPECT_EQ(File.BuffersCapacity(), 4u + File.FExpand);
    EXPECT_EQ(File.BufferCount(), 5u);
    // A shared file grows past its limit here rather than write queued blocks early.
    EXPECT_EQ(File.Writes(), 0u);

    // Trimming back to the limit keeps the dirty blocks until they are written.
    File.AdjustBuffers();
    // Blocks 3, 4 and 5 are dirty, so the one that goes has to be one of the clean ones, 2 or 6.
    EXPECT_EQ(File.BufferCount(), 4u);
    EXPECT_NE(File.CachedBuffer(3), nullptr);
    File.FlushBuffers();
    File.AdjustBuffers();
    // Once the flush has made the blocks clean, the capacity can shrink back to the limit as well.
    EXPECT_EQ(File.BuffersCapacity(), 4u);
    EXPECT_EQ(File.BufferCount(), 4u);

    Change(File, 6, 0x60);
    // FreeBuffers empties the write queue along with the cache. Whoever wants to keep the changes
    // has to flush first.
    File.FreeBuffers();
    EXPECT_EQ(File.BufferCount(), 0u);
    EXPECT_EQ(File.QueuedCount(), 0u);
    EXPECT_EQ(DiskByte(6), 6) << "dropped without writing";
}

TEST_F(BufferedFileTest, ShortReadRaises9217) {
    Populate(10);
    TTestBlockFile File;
    File.FReadAhead = 8;
    File.Open(Path, false);
    // The cut leaves blocks 1 to 5 whole and 3 bytes of block 6, while the file is already open
    // with ten blocks.
    std::filesystem::resize_file(Path, LarderFileHeaderSize + 5 * B + 3);
    EXPECT_EQ(test::ErrorOf([&] { Fetch(File, 7); }), errReadError);
    // The window runs from 4 to 10, but only 4, 5 and a piece of 6 are there. The whole read
    // fails, even though the requested block itself is intact.
    EXPECT_EQ(test::ErrorOf([&] { Fetch(File, 4, true, rdForward); }), errReadError);
    // Read alone, block 5 is complete, so the errors before it have not spoiled the file object
    // for later reads.
    EXPECT_EQ(Fetch(File, 5), 5);
    EXPECT_EQ(File.CachedBuffer(7), nullptr);
}

TEST_F(BufferedFileTest, MissReportsAChangeByAnotherProcess) {
    Populate(5);
    TTestBlockFile File;
    File.Open(Path, false);
    EXPECT_EQ(Fetch(File, 2), 2);
    // Stands in for another process: the flag makes the next check report a change.
    File.FChangedByOthers = true;
    EXPECT_EQ(Fetch(File, 2), 2) << "a hit needs no lock";
    // Starts as a pointer that is not null and is never followed, so the null found afterwards
    // must have been set by GetBuffer.
    TLarderBuffer* Got = reinterpret_cast<TLarderBuffer*>(1);
    EXPECT_FALSE(File.GetBuffer(nullptr, 0, 3, false, rdNone, Got));
    EXPECT_EQ(Got, nullptr);
    // Block 2 is gone too: after a change by others, no cached block can be relied on.
    EXPECT_EQ(File.BufferCount(), 0u);
}

// The error leaves the scope while the block is held and dirty. Unwinding runs the guard's
// destructor, which must release and queue the block just as an ordinary exit does.
TEST_F(BufferedFileTest, GuardReleasesWhenAnErrorPasses) {
    Populate(5);
    TTestBlockFile File;
    File.Open(Path, false);
    try {
        TLarderBufferGuard Guard(File);
        ASSERT_TRUE(Guard.Get(nullptr, 0, 4));
        Guard->Data()[0] = 0x44;
        Guard->MarkDirty();
        RaiseError(errReadError);
    } catch (const ELarderEngineError&) {}
    ASSERT_NE(File.CachedBuffer(4), nullptr);
    EXPECT_EQ(File.CachedBuffer(4)->UseCount(), 0u);
    EXPECT_EQ(File.QueuedCount(), 1u);
}

TEST_F(BufferedFileTest, HeaderWritesAdvanceTheStampAndOthersSeeIt) {
    Populate(3);
    TTestBlockFile Writer;
    TTestBlockFile Reader;
    Writer.Open(Path, false);
    Reader.Open(Path, false);
    const int32_t Start = Writer.GetLastUpdateStamp();
    EXPECT_FALSE(Writer.WriteHeader(false)) << "clean and not forced";
    EXPECT_FALSE(Reader.CheckForChanges());
    EXPECT_TRUE(Writer.WriteHeader(true));
    EXPECT_EQ(Writer.GetLastUpdateStamp(), Start + 1);
    EXPECT_TRUE(Reader.CheckForChanges());
    // CheckForChanges does more than report: it takes over the stamp found on disk, so a second
    // call without a new write returns false.
    EXPECT_EQ(Reader.GetLastUpdateStamp(), Start + 1);
    EXPECT_FALSE(Reader.HeaderDirty());

    Writer.UpdateHeaderStamp(); // in memory only
    EXPECT_TRUE(Writer.HeaderDirty());
    EXPECT_FALSE(Reader.CheckForChanges());
    EXPECT_TRUE(Writer.WriteHeader(false));
    // The forced write made it Start + 1, UpdateHeaderStamp added one in memory, and this write
    // added one more.
    EXPECT_EQ(Writer.GetLastUpdateStamp(), Start + 3);

    Writer.ClearHeader();
    // ClearHeader cuts the file right after the header, dropping all three blocks, and leaves the
    // header dirty for a later write.
    EXPECT_EQ(std::filesystem::file_size(Path), LarderFileHeaderSize);
    EXPECT_EQ(Writer.GetIOBlocksUsed(), 0u);
    EXPECT_TRUE(Writer.HeaderDirty());
}

// Adds a data file and an index file that start as identical copies, with Files pointing to both.
// Files is declared after them, so it is destroyed before the objects it points to.
class TableFlushTest : public BufferedFileTest {
protected:
    void SetUp() override {
        BufferedFileTest::SetUp();
        Populate(4);
        // The copy is made before either file is opened, so both are complete and closed at that
        // moment.
        std::filesystem::copy_file(Path, Dir / "index.idx");
        Data.Open(Path, false);
        Index.Open(Dir / "index.idx", false);
        Files.DataFile = &Data;
        Files.IndexFile = &Index;
    }
    TTestBlockFile Data;
    TTestBlockFile Index;
    TLarderTableFiles Files;
};

TEST_F(TableFlushTest, IndexChangeAlsoAdvancesTheDataStamp) {
    const int32_t DataStamp = Data.GetLastUpdateStamp();
    const int32_t IndexStamp = Index.GetLastUpdateStamp();
    Change(Index, 2, 0x12);
    EXPECT_TRUE(FlushTableBuffers(Files, true, false, false, false, false));
    EXPECT_EQ(Index.Writes(), 1u);
    EXPECT_EQ(Index.GetLastUpdateStamp(), IndexStamp + 1);
    EXPECT_EQ(Data.GetLastUpdateStamp(), DataStamp + 1);
    // Writes counts block writes only: the data header was written, yet the count stays at 0.
    EXPECT_EQ(Data.Writes(), 0u);
    TTestBlockFile Other;
    Other.Open(Path, false);
    EXPECT_EQ(Other.GetLastUpdateStamp(), DataStamp + 1) << "the data header reached the file";

    // Nothing dirty and nothing forced: nothing is written.
    EXPECT_FALSE(FlushTableBuffers(Files, false, false, false, false, false));
    EXPECT_EQ(Data.GetLastUpdateStamp(), DataStamp + 1);
}

TEST_F(TableFlushTest, TransactionsAndReadOnlyTablesWriteNothing) {
    const int32_t DataStamp = Data.GetLastUpdateStamp();
    Change(Data, 1, 0x11);
    Files.InTransaction = true;
    EXPECT_FALSE(FlushTableBuffers(Files, false, true, true, false, false));
    EXPECT_EQ(Data.Writes(), 0u);
    EXPECT_EQ(DiskByte(1), 1);
    // During a transaction the stamp moves on in memory only. The block and the header both stay
    // dirty, to be written by a later flush.
    EXPECT_EQ(Data.GetLastUpdateStamp(), DataStamp + 1);
    EXPECT_TRUE(Data.HeaderDirty());

    Files.InTransaction = false;
    Files.ReadOnly = true;
    EXPECT_FALSE(FlushTableBuffers(Files, false, true, false, false, false));
    EXPECT_EQ(DiskByte(1), 1);

    Files.ReadOnly = false;
    EXPECT_TRUE(FlushTableBuffers(Files, false, false, false, false, true));
    EXPECT_EQ(DiskByte(1), 0x11);
    // One step came from the call inside the transaction and one from this flush. The read-only
    // call in between added none.
    EXPECT_EQ(Data.GetLastUpdateStamp(), DataStamp + 2);
}

} // namespace
} // namespace larder
