// The block cache of one table file: every record, index page and BLOB block
// is read and written through it. Blocks are found first among the most
// recently used, then in a table hashed by number, so that a cache of
// thousands of blocks costs no more per block than a small one; misses read a
// window of consecutive blocks at once; dirty blocks are queued on release and
// written in runs of consecutive numbers.
//
// The data, index and BLOB kinds derive from this class. They answer the
// block geometry and limits (the pure virtual operations below), create their
// buffer kind, keep their 512-byte header in memory (HeaderBytes) and may
// replace the header and table-manager hooks. The owning table manager is the
// only user of a buffered file: the cache takes no locks of its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/buffer.h"
#include "engine/files/cache_user.h"
#include "engine/files/engine_file.h"
#include "engine/files/file_owner.h"

namespace larder {

// Every table file begins with a header of this size; UpdateStamp (signed
// 32-bit) is its first field.
inline constexpr uint32_t LarderFileHeaderSize = 512;

// A run of adjacent dirty blocks is written in pieces of at most this many
// bytes (and at least one block), so that a change of many blocks, such as
// a large BLOB, needs no second copy of itself to be written.
inline constexpr uint64_t MaxWriteRunBytes = 1024 * 1024;

// Directions of a block request.
enum TLarderReadDirection : int {
    rdNone = 0,
    rdForward = 1,
    rdBackward = 2
};

class TLarderBufferedFile : public TLarderEngineFile {
public:
    explicit TLarderBufferedFile(TLarderFileOwner* TableManager = nullptr);
    TLarderBufferedFile(TLarderEngineBase& EngineManager, TLarderFileOwner* TableManager);
    // Drops every block without writing it and closes the file.
    ~TLarderBufferedFile() override;

    // --- What each file kind answers ---
    virtual std::unique_ptr<TLarderBuffer> CreateBuffer() = 0;
    // Raises the kind's corrupt-buffers error (errDataRecordCorrupt, errIndexPageCorrupt, errBlobBlockCorrupt).
    [[noreturn]] virtual void BufferCorruptError() = 0;
    // Raises the table-full error when the file may not grow by one block.
    virtual void CheckFileSpace() = 0;
    // Counts one more block at the end and marks the header dirty.
    virtual void IncIOBlocksUsed() = 0;
    virtual uint32_t GetMaxBuffers() = 0;
    // The bytes the cached contents may take together; 0: no limit beyond
    // GetMaxBuffers. Kinds whose blocks unpack to more than their size on
    // disk (compressed index leaves) bound the cache by this.
    virtual uint64_t GetMaxCacheBytes() { return 0; }
    virtual uint32_t GetReadAheadBuffers() { return 1; }
    virtual uint32_t GetIOBlockSize() = 0;
    virtual uint32_t GetBufferSize() = 0;
    virtual uint64_t GetHeaderSize() = 0;
    virtual uint32_t GetIOBlocksUsed() = 0;
    // The header's UpdateStamp.
    virtual int32_t GetLastUpdateStamp();
    virtual uint32_t GetMRUBuffers() = 0;
    virtual uint32_t GetBufferExpand() = 0;
    // How many blocks a read in this direction may fetch at once.
    virtual uint32_t GetReadAheadCount(TLarderCacheUser* Cursor, int Direction);

    // --- Headers ---
    // The kind's in-memory 512-byte header.
    virtual uint8_t* HeaderBytes() = 0;
    // After a header read: decipher the bytes in place (encrypted index and
    // BLOB files).
    virtual void DecipherHeader(uint8_t* Bytes);
    // Before a header write, on the copy that goes to the file.
    virtual void EncipherHeader(uint8_t* Bytes);
    // Just before a header write, after the stamp advanced (the data kind
    // sets LastUpdated).
    virtual void PrepareHeaderWrite();
    // The kind's part of ClearHeader: reset the counters.
    virtual void ClearHeaderCounters() = 0;
    virtual void ReadHeader();
    virtual bool WriteHeader(bool ForceHeader);
    virtual void UpdateHeaderStamp();
    virtual void ClearHeader();
    virtual void CheckHeader();
    virtual void RepairHeader();
    // Re-reads the header; true when its UpdateStamp changed.
    virtual bool CheckForChanges();
    bool HeaderDirty() const { return FHeaderDirty; }
    void SetHeaderDirty(bool Value) { FHeaderDirty = Value; }

    // --- Definitions (table flush) ---
    // Writes the kind's definitions when they changed; true when written.
    virtual bool WriteDefinitions();
    // Re-reads the kind's definitions (index definitions after a change).
    virtual void ReadDefinitions();

    // --- Table-manager hooks; the defaults suit a file used alone ---
    // Before a cache miss reads: the cursor takes its table read lock. False
    // when that found a change by another process and the caches were dropped.
    virtual bool PrepareCacheMiss(TLarderCacheUser* Cursor);
    // Whether a window may come back short: blocks appended in the cache of a
    // table written to since it was opened (exclusively or in a transaction)
    // may not be on disk yet.
    virtual bool ShortReadsAccepted();
    virtual void MarkWrittenTo();
    // The session's force-buffer-flush setting.
    virtual bool ForceBufferFlush();
    virtual std::string GetTableName() const;
    std::string GetProperDatabaseName() const override;

    // --- The cache ---
    // Returns block BufferNum with its use count raised. False with a null
    // block when another process changed the table and the caches were
    // dropped: the caller restarts its operation. Pair with PutBuffer, best
    // through TLarderBufferGuard.
    bool GetBuffer(TLarderCacheUser* Cursor, int32_t DefinitionPos, uint32_t BufferNum, bool ReadAhead, int Direction,
                   TLarderBuffer*& BufferToGet);
    // Releases a block; a dirty block is queued for writing once. Null is ignored.
    void PutBuffer(TLarderBuffer* BufferToRelease);
    // Writes the queued blocks in runs; true when anything was written. With
    // AppendedOnly, only blocks beyond the end the file's header on disk
    // counts; the others stay queued.
    bool FlushBuffers(bool AppendedOnly = false);
    // Whether a flush would write any block.
    bool HasBlocksToWrite() const;
    // Drops every block, dirty or not, without writing.
    void FreeBuffers();
    // Trims the cache back to GetMaxBuffers and GetMaxCacheBytes.
    void AdjustBuffers();
    // Zeroes the statistics and sizes the cache (after a file is opened).
    virtual void InitializeBuffers();
    // GetHeaderSize + GetIOBlocksUsed blocks.
    uint64_t GetFileSize();
    void OpenFile() override;
    void CloseFile() override;

    // --- Undoing a failed change ---
    // From BeginChange on, the cache keeps the header and the first state of
    // every block the change gets, and keeps the change's blocks cached (an
    // exclusive file grows rather than write them early). UndoChange puts
    // header and cache back as they were at BeginChange and returns whether
    // the change reached the file; WriteBackChange then writes the restored
    // state and cuts off what the change appended. EndChange forgets it all.
    void BeginChange();
    void EndChange();
    bool UndoChange();
    void WriteBackChange();
    // Cuts the file back to the blocks its header counts, when it is longer.
    void TruncateToHeader();
    bool InChange() const { return FChangeActive; }

    // --- A commit's pending state ---
    // The in-memory header and the blocks waiting to be written, in queue
    // order. A commit that fails part way puts them back, so the changes
    // wait again as if the commit had not begun.
    struct TPendingBlock {
        uint32_t Number = 0;
        bool WriteFlag = false;
    };
    struct TPendingState {
        std::array<uint8_t, LarderFileHeaderSize> Header{};
        bool HeaderDirty = false;
        uint32_t DiskBlocksUsed = 0;
        std::vector<TPendingBlock> Blocks;
    };
    TPendingState SavePending();
    void RestorePending(const TPendingState& State);

    bool BufferAll() const { return FBufferAll; }
    void SetBufferAll(bool Value) { FBufferAll = Value; }
    TLarderFileOwner* TableManager() const { return FTableManager; }
    void SetTableManager(TLarderFileOwner* Value) { FTableManager = Value; }

    // Statistics.
    uint32_t CacheHits() const { return FCacheHits; }
    uint32_t CacheMisses() const { return FCacheMisses; }
    uint32_t Reads() const { return FReads; }
    uint32_t Writes() const { return FWrites; }
    uint64_t TotalReads() const { return FTotalReads; }
    // Cache contents, for the kinds and for tests.
    size_t BufferCount() const { return FBufferCount; }
    uint32_t BuffersCapacity() const { return FBuffersCapacity; }
    size_t QueuedCount() const { return FWriteBuffers.size(); }
    // The bytes the cached contents take, as last seen by the cache.
    uint64_t CacheBytes() const { return FCacheBytes; }
    uint32_t ReadAheadBuffers() const { return FReadAheadBuffers; }
    // The cached block of a number, or null; touches nothing.
    TLarderBuffer* CachedBuffer(uint32_t Number) const;
    // Block numbers from most to least recently used.
    std::vector<uint32_t> MRUNumbers() const;

    // max(1, min(MaxSize / BufferSize, MaxCount)); the count alone when the
    // buffer size is 0. The kinds' GetMaxBuffers.
    static uint32_t MaxBuffersFor(uint64_t MaxSize, uint32_t MaxCount, uint32_t BufferSize);

protected:
    TLarderFileOwner* FTableManager = nullptr;
    bool FHeaderDirty = false;
    bool FWrittenTo = false;
    bool FBufferAll = false;
    uint32_t FReadAheadBuffers = 1;

private:
    // The look-up table: buckets of blocks chained through FHashNext; the
    // blocks are owned by the cache and all linked in the most-recently-used
    // list.
    void HashInsert(TLarderBuffer* Buffer);
    void HashRemove(TLarderBuffer* Buffer);
    // Whether a block below (above) Number is cached.
    void RecountBounds();
    bool CachedBelow(uint32_t Number);
    bool CachedAbove(uint32_t Number);
    // A buffer for Number, new or recycled, cached and at the head of the
    // most-recently-used list. Number must not be cached yet. ForRead: a
    // recycled block is about to be read into.
    TLarderBuffer* ObtainBuffer(uint32_t Number, int32_t DefinitionPos, bool ForRead = false);
    TLarderBuffer* FindVictim() const;
    // Writes the queued blocks (an exclusive file: its blocks marked for
    // writing, the Limit least recently used of them).
    bool WriteBack(bool AppendedOnly, size_t Limit);
    // An exclusive file's way to clean blocks for recycling: the coldest
    // part of the cache is written.
    bool FlushColdBuffers();
    // Takes the current size of a block's content into CacheBytes.
    void Recount(TLarderBuffer* Buffer);
    bool OverCacheBytes();
    // Compacts the least recently used large blocks not in use until the
    // cache is an eighth below its bytes or none is left to compact; clean
    // ones other than Keep are dropped instead.
    void CompactColdBuffers(const TLarderBuffer* Keep = nullptr);
    // Makes a cached block's content usable before it is handed out.
    void Expand(TLarderBuffer* Buffer);
    void DestroyBuffer(TLarderBuffer* Buffer);
    TLarderBuffer* ReadWindow(int32_t DefinitionPos, uint32_t BufferNum, uint32_t Count, int Direction);
    void LinkAtHead(TLarderBuffer* Buffer);
    void Unlink(TLarderBuffer* Buffer);
    void LinkLargeAtHead(TLarderBuffer* Buffer);
    void UnlinkLarge(TLarderBuffer* Buffer);
    void MoveToHead(TLarderBuffer* Buffer);
    void Dequeue(TLarderBuffer* Buffer);
    void IncrementStamp();
    // Writes the in-memory header as it is (enciphered when the kind does).
    void WriteHeaderBytes();
    // Remembers the first state of a block a change got.
    void JournalBuffer(TLarderBuffer* Buffer);

    std::vector<uint8_t> FReadBuffer;
    uint32_t FReadSize = 0;
    uint64_t FReadFilePos = 0;
    std::vector<uint8_t> FWriteBuffer;
    TLarderBuffer* FFirstBuffer = nullptr;
    TLarderBuffer* FLastBuffer = nullptr;
    TLarderBuffer* FFirstLarge = nullptr;
    TLarderBuffer* FLastLarge = nullptr;
    std::vector<TLarderBuffer*> FBuckets;
    size_t FBufferCount = 0;
    uint64_t FCacheBytes = 0;
    // Lowest and highest cached numbers; recounted when their block left.
    uint32_t FLowest = 0;
    uint32_t FHighest = 0;
    bool FBoundsStale = false;
    uint32_t FBuffersCapacity = 0;
    std::vector<TLarderBuffer*> FWriteBuffers;
    uint32_t FCacheHits = 0;
    uint32_t FCacheMisses = 0;
    uint32_t FReads = 0;
    uint32_t FWrites = 0;
    uint64_t FTotalReads = 0;
    // The blocks the header on disk counts, as last read or written.
    uint32_t FDiskBlocksUsed = 0;

    // The undo record of the change in progress. Entry K's first state is
    // FChangeCopies[K]; the copies are kept for the next change.
    struct TChangeEntry {
        uint32_t Number = 0;
        bool WriteFlag = false;
    };
    bool FChangeActive = false;
    bool FChangeWrote = false;
    uint32_t FChangeGeneration = 0;
    uint32_t FChangeBlocksUsed = 0;
    uint32_t FChangeDiskBlocksUsed = 0;
    bool FChangeHeaderDirty = false;
    std::array<uint8_t, LarderFileHeaderSize> FChangeHeader{};
    std::vector<TChangeEntry> FChangeEntries;
    std::vector<std::unique_ptr<TLarderBuffer>> FChangeCopies;
};

} // namespace larder
