// The block cache: look-up, read-ahead windows, recycling, the write queue
// and flushing in runs, and the header rules common to all table files.
#include "engine/files/buffered_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/files/engine_base.h"

namespace larder {

TLarderBufferedFile::TLarderBufferedFile(TLarderFileOwner* TableManager) : FTableManager(TableManager) {}

TLarderBufferedFile::TLarderBufferedFile(TLarderEngineBase& EngineManager, TLarderFileOwner* TableManager)
    : TLarderEngineFile(EngineManager),
      FTableManager(TableManager) {}

TLarderBufferedFile::~TLarderBufferedFile() { FreeBuffers(); }

// --- Defaults of the hooks ---

int32_t TLarderBufferedFile::GetLastUpdateStamp() {
    int32_t Stamp;
    std::memcpy(&Stamp, HeaderBytes(), sizeof(Stamp));
    return Stamp;
}

uint32_t TLarderBufferedFile::GetReadAheadCount(TLarderCacheUser* /*Cursor*/, int /*Direction*/) { return 1; }
void TLarderBufferedFile::DecipherHeader(uint8_t* /*Bytes*/) {}
void TLarderBufferedFile::EncipherHeader(uint8_t* /*Bytes*/) {}
void TLarderBufferedFile::PrepareHeaderWrite() {}
void TLarderBufferedFile::CheckHeader() {}
void TLarderBufferedFile::RepairHeader() {}
bool TLarderBufferedFile::WriteDefinitions() { return false; }
void TLarderBufferedFile::ReadDefinitions() {}
// A cursor takes its table read lock lazily, when a block must come from the file.
bool TLarderBufferedFile::PrepareCacheMiss(TLarderCacheUser* Cursor) {
    return Cursor == nullptr || Cursor->CacheMissReadLock();
}
// With an owning table manager, the table's state answers: written to is a
// property of the table, and the names and settings are the table's.
bool TLarderBufferedFile::ShortReadsAccepted() {
    if (FTableManager != nullptr)
        return FTableManager->OwnerAcceptsShortReads();
    return Exclusive() && FWrittenTo;
}
void TLarderBufferedFile::MarkWrittenTo() {
    FWrittenTo = true;
    if (FTableManager != nullptr)
        FTableManager->MarkWrittenTo();
}
bool TLarderBufferedFile::ForceBufferFlush() { return FTableManager != nullptr && FTableManager->ForceBufferFlush(); }
std::string TLarderBufferedFile::GetTableName() const {
    return FTableManager != nullptr ? FTableManager->ProperTableName() : GetProperFileName();
}
std::string TLarderBufferedFile::GetProperDatabaseName() const {
    return FTableManager != nullptr ? FTableManager->ProperDatabaseName() : std::string();
}

uint32_t TLarderBufferedFile::MaxBuffersFor(uint64_t MaxSize, uint32_t MaxCount, uint32_t BufferSize) {
    uint64_t Count = MaxCount;
    if (BufferSize != 0)
        Count = std::min<uint64_t>(MaxSize / BufferSize, MaxCount);
    return static_cast<uint32_t>(std::max<uint64_t>(1, Count));
}

// --- Most-recently-used list ---

void TLarderBufferedFile::LinkAtHead(TLarderBuffer* Buffer) {
    Buffer->FPrevBuffer = nullptr;
    Buffer->FNextBuffer = FFirstBuffer;
    if (FFirstBuffer != nullptr)
        FFirstBuffer->FPrevBuffer = Buffer;
    FFirstBuffer = Buffer;
    if (FLastBuffer == nullptr)
        FLastBuffer = Buffer;
}

void TLarderBufferedFile::Unlink(TLarderBuffer* Buffer) {
    if (Buffer->FPrevBuffer != nullptr)
        Buffer->FPrevBuffer->FNextBuffer = Buffer->FNextBuffer;
    else if (FFirstBuffer == Buffer)
        FFirstBuffer = Buffer->FNextBuffer;
    if (Buffer->FNextBuffer != nullptr)
        Buffer->FNextBuffer->FPrevBuffer = Buffer->FPrevBuffer;
    else if (FLastBuffer == Buffer)
        FLastBuffer = Buffer->FPrevBuffer;
    Buffer->FNextBuffer = nullptr;
    Buffer->FPrevBuffer = nullptr;
}

void TLarderBufferedFile::MoveToHead(TLarderBuffer* Buffer) {
    if (Buffer->FLarge && FFirstLarge != Buffer) {
        UnlinkLarge(Buffer);
        LinkLargeAtHead(Buffer);
    }
    if (FFirstBuffer == Buffer)
        return;
    Unlink(Buffer);
    LinkAtHead(Buffer);
}

void TLarderBufferedFile::LinkLargeAtHead(TLarderBuffer* Buffer) {
    Buffer->FLarge = true;
    Buffer->FPrevLarge = nullptr;
    Buffer->FNextLarge = FFirstLarge;
    if (FFirstLarge != nullptr)
        FFirstLarge->FPrevLarge = Buffer;
    FFirstLarge = Buffer;
    if (FLastLarge == nullptr)
        FLastLarge = Buffer;
}

void TLarderBufferedFile::UnlinkLarge(TLarderBuffer* Buffer) {
    if (Buffer->FPrevLarge != nullptr)
        Buffer->FPrevLarge->FNextLarge = Buffer->FNextLarge;
    else if (FFirstLarge == Buffer)
        FFirstLarge = Buffer->FNextLarge;
    if (Buffer->FNextLarge != nullptr)
        Buffer->FNextLarge->FPrevLarge = Buffer->FPrevLarge;
    else if (FLastLarge == Buffer)
        FLastLarge = Buffer->FPrevLarge;
    Buffer->FNextLarge = nullptr;
    Buffer->FPrevLarge = nullptr;
    Buffer->FLarge = false;
}

std::vector<uint32_t> TLarderBufferedFile::MRUNumbers() const {
    std::vector<uint32_t> Numbers;
    for (TLarderBuffer* B = FFirstBuffer; B != nullptr; B = B->FNextBuffer) Numbers.push_back(B->FNumber);
    return Numbers;
}

// --- The look-up table ---

TLarderBuffer* TLarderBufferedFile::CachedBuffer(uint32_t Number) const {
    if (FBuckets.empty())
        return nullptr;
    TLarderBuffer* B = FBuckets[Number & (FBuckets.size() - 1)];
    while (B != nullptr && B->FNumber != Number) B = B->FHashNext;
    return B;
}

void TLarderBufferedFile::HashInsert(TLarderBuffer* Buffer) {
    if (FBufferCount + 1 > FBuckets.size()) {
        // Consecutive numbers fill consecutive buckets: one bucket a block
        // keeps the chains short.
        std::vector<TLarderBuffer*> Buckets(std::max<size_t>(64, FBuckets.size() * 2), nullptr);
        const size_t Mask = Buckets.size() - 1;
        for (TLarderBuffer* Head : FBuckets) {
            while (Head != nullptr) {
                TLarderBuffer* Next = Head->FHashNext;
                Head->FHashNext = Buckets[Head->FNumber & Mask];
                Buckets[Head->FNumber & Mask] = Head;
                Head = Next;
            }
        }
        FBuckets.swap(Buckets);
    }
    TLarderBuffer*& Head = FBuckets[Buffer->FNumber & (FBuckets.size() - 1)];
    Buffer->FHashNext = Head;
    Head = Buffer;
    if (FBufferCount == 0 || (!FBoundsStale && Buffer->FNumber < FLowest))
        FLowest = Buffer->FNumber;
    if (FBufferCount == 0 || (!FBoundsStale && Buffer->FNumber > FHighest))
        FHighest = Buffer->FNumber;
    ++FBufferCount;
}

void TLarderBufferedFile::HashRemove(TLarderBuffer* Buffer) {
    TLarderBuffer** Link = FBuckets.empty() ? nullptr : &FBuckets[Buffer->FNumber & (FBuckets.size() - 1)];
    while (Link != nullptr && *Link != nullptr && *Link != Buffer) Link = &(*Link)->FHashNext;
    if (Link == nullptr || *Link == nullptr)
        BufferCorruptError();
    *Link = Buffer->FHashNext;
    Buffer->FHashNext = nullptr;
    --FBufferCount;
    if (Buffer->FNumber == FLowest || Buffer->FNumber == FHighest)
        FBoundsStale = true;
}

void TLarderBufferedFile::RecountBounds() {
    FBoundsStale = false;
    FLowest = UINT32_MAX;
    FHighest = 0;
    for (TLarderBuffer* B = FFirstBuffer; B != nullptr; B = B->FNextBuffer) {
        FLowest = std::min(FLowest, B->FNumber);
        FHighest = std::max(FHighest, B->FNumber);
    }
}

bool TLarderBufferedFile::CachedBelow(uint32_t Number) {
    if (FBoundsStale)
        RecountBounds();
    return FBufferCount > 0 && FLowest < Number;
}

bool TLarderBufferedFile::CachedAbove(uint32_t Number) {
    if (FBoundsStale)
        RecountBounds();
    return FBufferCount > 0 && FHighest > Number;
}

void TLarderBufferedFile::Dequeue(TLarderBuffer* Buffer) {
    if (!Buffer->FQueued)
        return;
    FWriteBuffers.erase(std::remove(FWriteBuffers.begin(), FWriteBuffers.end(), Buffer), FWriteBuffers.end());
    Buffer->FQueued = false;
}

void TLarderBufferedFile::Recount(TLarderBuffer* Buffer) {
    const uint64_t Bytes = Buffer->HeldBytes();
    FCacheBytes = FCacheBytes - Buffer->FCountedBytes + Bytes;
    Buffer->FCountedBytes = Bytes;
    const bool Large = Bytes > GetIOBlockSize();
    if (Large && !Buffer->FLarge) {
        // Newly large: it was just used, so it joins at the head.
        LinkLargeAtHead(Buffer);
    } else if (!Large && Buffer->FLarge) {
        UnlinkLarge(Buffer);
    }
}

bool TLarderBufferedFile::OverCacheBytes() {
    const uint64_t Max = GetMaxCacheBytes();
    return Max != 0 && FCacheBytes > Max;
}

void TLarderBufferedFile::CompactColdBuffers(const TLarderBuffer* Keep) {
    // Down to an eighth below the bound, so that the hits that expand blocks
    // again do not start a walk each.
    const uint64_t Max = GetMaxCacheBytes();
    const uint64_t Target = Max - Max / 8;
    for (TLarderBuffer* B = FLastLarge; B != nullptr && FCacheBytes > Target;) {
        TLarderBuffer* Prev = B->FPrevLarge;
        if (B->FUseCount > 0 || B == Keep) {
        } else if (!B->FIsDirty && !Exclusive()) {
            // A shared file drops a clean block, as a miss would recycle it:
            // reads seldom hit the same block twice there (finds over a large
            // table), and packing costs more than reading again. An exclusive
            // file's clean blocks are mostly ones its own changes wrote back.
            if (!(FReadSize > 0 && B->FReadFlag))
                DestroyBuffer(B);
        } else if (B->Compact()) {
            Recount(B);
        }
        B = Prev;
    }
}

void TLarderBufferedFile::DestroyBuffer(TLarderBuffer* Buffer) {
    FCacheBytes -= Buffer->FCountedBytes;
    HashRemove(Buffer);
    Unlink(Buffer);
    if (Buffer->FLarge)
        UnlinkLarge(Buffer);
    Dequeue(Buffer);
    delete Buffer;
}

// The least recently used block that is neither dirty nor in use. During a
// read, not one that a flush wrote inside its window either: the window
// holds that block's older bytes, which would come back as a fresh copy.
TLarderBuffer* TLarderBufferedFile::FindVictim() const {
    for (TLarderBuffer* B = FLastBuffer; B != nullptr; B = B->FPrevBuffer)
        if (!B->FIsDirty && B->FUseCount == 0 && !(FReadSize > 0 && B->FReadFlag))
            return B;
    return nullptr;
}

TLarderBuffer* TLarderBufferedFile::ObtainBuffer(uint32_t Number, int32_t DefinitionPos, bool ForRead) {
    TLarderBuffer* Victim = nullptr;
    // Compacting costs no I/O: it comes before recycling.
    if (OverCacheBytes())
        CompactColdBuffers();
    const bool CountFull = FBufferCount >= FBuffersCapacity;
    if (CountFull || OverCacheBytes()) {
        if (Exclusive()) {
            if (!FBufferAll) {
                Victim = FindVictim();
                // A change in progress must not reach the file half done.
                if (Victim == nullptr && !FChangeActive && FlushColdBuffers())
                    Victim = FindVictim();
            }
        } else if (FWriteBuffers.size() + FReadAheadBuffers < FBufferCount) {
            // A shared file keeps a share of the cache free of queued writes
            // for read-ahead: it grows instead.
            Victim = FindVictim();
        }
        if (Victim == nullptr && CountFull)
            FBuffersCapacity += std::max<uint32_t>(1, GetBufferExpand());
    }

    if (Victim != nullptr) {
        HashRemove(Victim);
        Dequeue(Victim);
        Victim->FChangeMark = 0;
        MoveToHead(Victim);
        if (ForRead)
            Victim->InitializeForRead(DefinitionPos);
        else
            Victim->Initialize(DefinitionPos);
        Victim->SetNumber(Number);
        HashInsert(Victim);
        Recount(Victim);
        // Blocks that grew since they were cached may hold the cache above
        // its bytes: the least recently used clean ones go until it fits.
        if (OverCacheBytes())
            CompactColdBuffers(Victim);
        while (OverCacheBytes()) {
            TLarderBuffer* Extra = FindVictim();
            if (Extra == nullptr || Extra == Victim)
                break;
            DestroyBuffer(Extra);
        }
        return Victim;
    }

    std::unique_ptr<TLarderBuffer> Owned = CreateBuffer();
    Owned->Initialize(DefinitionPos);
    Owned->SetNumber(Number);
    HashInsert(Owned.get()); // throws, when it does, before it links anything
    TLarderBuffer* Buffer = Owned.release();
    LinkAtHead(Buffer);
    Recount(Buffer);
    return Buffer;
}

// --- Getting and releasing blocks ---

void TLarderBufferedFile::Expand(TLarderBuffer* Buffer) {
    Buffer->Expand();
    Recount(Buffer);
}

bool TLarderBufferedFile::GetBuffer(TLarderCacheUser* Cursor, int32_t DefinitionPos, uint32_t BufferNum, bool ReadAhead,
                                    int Direction, TLarderBuffer*& BufferToGet) {
    BufferToGet = nullptr;
    if (BufferNum == 0)
        BufferCorruptError();
    // Blocks expanded by hits since the last miss: compacted here, where a
    // miss could as well recycle any block not in use.
    if (FLastLarge != nullptr && OverCacheBytes())
        CompactColdBuffers();

    // Appending: the new block is zero-filled; nothing is read.
    const uint32_t Used = GetIOBlocksUsed();
    if (BufferNum == Used + 1) {
        CheckFileSpace();
        TLarderBuffer* Buffer = CachedBuffer(BufferNum);
        if (Buffer != nullptr) {
            // A stale block beyond the old end (the file was cut back meanwhile).
            if (Buffer->FUseCount > 0 || Buffer->FIsDirty)
                BufferCorruptError();
            Buffer->Initialize(DefinitionPos);
            MoveToHead(Buffer);
        } else {
            Buffer = ObtainBuffer(BufferNum, DefinitionPos);
        }
        IncIOBlocksUsed();
        if (FChangeActive)
            JournalBuffer(Buffer);
        Buffer->IncUseCount();
        ++FCacheHits;
        BufferToGet = Buffer;
        return true;
    }

    // The few most recently used blocks first.
    TLarderBuffer* Probe = FFirstBuffer;
    for (uint32_t K = 0, M = GetMRUBuffers(); Probe != nullptr && K < M; ++K, Probe = Probe->FNextBuffer) {
        if (Probe->FNumber == BufferNum) {
            MoveToHead(Probe);
            Expand(Probe);
            if (FChangeActive)
                JournalBuffer(Probe);
            Probe->IncUseCount();
            ++FCacheHits;
            BufferToGet = Probe;
            return true;
        }
    }

    if (TLarderBuffer* Buffer = CachedBuffer(BufferNum); Buffer != nullptr) {
        MoveToHead(Buffer);
        Expand(Buffer);
        if (FChangeActive)
            JournalBuffer(Buffer);
        Buffer->IncUseCount();
        ++FCacheHits;
        BufferToGet = Buffer;
        return true;
    }

    if (!PrepareCacheMiss(Cursor))
        return false;

    // The read-ahead window stops at the nearest cached block in its
    // direction and at the ends of the file.
    uint64_t Count = 1;
    if (ReadAhead && Direction != rdNone) {
        Count = std::max<uint32_t>(1, GetReadAheadCount(Cursor, Direction));
        // Between cached blocks on both sides the window stops at the
        // nearest cached block in its direction.
        if (Direction == rdForward) {
            const uint64_t ToEnd = uint64_t{Used} + 1 > BufferNum ? uint64_t{Used} + 1 - BufferNum : 1;
            Count = std::min(Count, ToEnd);
            for (uint64_t K = 1; K < Count; ++K) {
                if (CachedBuffer(static_cast<uint32_t>(BufferNum + K)) != nullptr) {
                    if (CachedBelow(BufferNum))
                        Count = K;
                    break;
                }
            }
        } else {
            Count = std::min<uint64_t>(Count, BufferNum);
            for (uint64_t K = 1; K < Count; ++K) {
                if (CachedBuffer(static_cast<uint32_t>(BufferNum - K)) != nullptr) {
                    if (CachedAbove(BufferNum))
                        Count = K;
                    break;
                }
            }
        }
        Count = std::max<uint64_t>(Count, 1);
    }

    TLarderBuffer* Buffer = ReadWindow(DefinitionPos, BufferNum, static_cast<uint32_t>(Count), Direction);
    Expand(Buffer);
    if (FChangeActive)
        JournalBuffer(Buffer);
    Buffer->IncUseCount();
    BufferToGet = Buffer;
    return true;
}

TLarderBuffer* TLarderBufferedFile::ReadWindow(int32_t DefinitionPos, uint32_t BufferNum, uint32_t Count,
                                               int Direction) {
    ++FCacheMisses;
    const uint64_t BlockSize = GetIOBlockSize();
    const uint64_t ReadSize = uint64_t{Count} * BlockSize;
    const uint32_t First = Direction == rdBackward ? BufferNum - Count + 1 : BufferNum;
    const uint64_t Start = GetHeaderSize() + uint64_t{First - 1} * BlockSize;

    // The window is published for the duration of the read, so that a flush
    // started by a recycling step marks the blocks it writes (FReadFlag).
    struct TReadInProgress {
        TLarderBufferedFile& File;
        ~TReadInProgress() {
            File.FReadFilePos = 0;
            File.FReadSize = 0;
        }
    } ReadInProgress{*this};
    if (FReadBuffer.size() < ReadSize)
        FReadBuffer.resize(ReadSize);
    FReadFilePos = Start;
    FReadSize = static_cast<uint32_t>(ReadSize);

    uint32_t Got;
    {
        TLarderFileSectionGuard Section(*this);
        Seek(static_cast<int64_t>(Start));
        Got = Read(FReadBuffer.data(), static_cast<uint32_t>(ReadSize), true);
    }
    if (Got < ReadSize && !ShortReadsAccepted())
        RaiseFileError(errReadError);
    ++FReads;
    FTotalReads += Got;

    const auto Blocks = static_cast<uint32_t>(Got / BlockSize);
    TLarderBuffer* Result = nullptr;
    auto Place = [&](uint32_t Number) {
        const uint8_t* Bytes = FReadBuffer.data() + uint64_t{Number - First} * BlockSize;
        TLarderBuffer* Buffer = CachedBuffer(Number);
        if (Buffer == nullptr) {
            Buffer = ObtainBuffer(Number, DefinitionPos, true);
            try {
                Buffer->Read(Bytes);
            } catch (...) {
                // A block that failed to unpack must not stay cached as zeros.
                DestroyBuffer(Buffer);
                throw;
            }
        } else {
            // Never overwrite a block that is dirty or in use; Read also
            // skips one that a flush wrote during this read.
            if (Buffer->FUseCount == 0 && !Buffer->FIsDirty)
                Buffer->Read(Bytes);
        }
        Recount(Buffer);
        if (Number == BufferNum)
            Result = Buffer;
    };
    // Farthest block first, so that the requested one ends at the head of
    // the most-recently-used list.
    if (Direction == rdBackward) {
        for (uint32_t Number = First; Number < First + Blocks && Number <= BufferNum; ++Number) Place(Number);
    } else {
        for (uint32_t K = Blocks; K > 0; --K) Place(First + K - 1);
    }
    if (Result == nullptr || Result->FNumber != BufferNum)
        BufferCorruptError();
    return Result;
}

void TLarderBufferedFile::PutBuffer(TLarderBuffer* BufferToRelease) {
    if (BufferToRelease == nullptr)
        return;
    BufferToRelease->DecUseCount();
    Recount(BufferToRelease);
    if (BufferToRelease->FIsDirty && !BufferToRelease->FWriteFlag) {
        BufferToRelease->FWriteFlag = true;
        if (!BufferToRelease->FQueued) {
            FWriteBuffers.push_back(BufferToRelease);
            BufferToRelease->FQueued = true;
        }
    }
}

// --- Writing ---

bool TLarderBufferedFile::HasBlocksToWrite() const {
    if (Exclusive()) {
        for (TLarderBuffer* B = FFirstBuffer; B != nullptr; B = B->FNextBuffer)
            if (B->FWriteFlag && B->FUseCount == 0 && B->FIsDirty)
                return true;
        return false;
    }
    return std::any_of(FWriteBuffers.begin(), FWriteBuffers.end(), [](const TLarderBuffer* B) { return B->FIsDirty; });
}

bool TLarderBufferedFile::FlushBuffers(bool AppendedOnly) { return WriteBack(AppendedOnly, SIZE_MAX); }

bool TLarderBufferedFile::FlushColdBuffers() {
    // A quarter of the cache: enough to recycle for a while, while the hot
    // blocks (upper index levels, the pages being filled) stay dirty and are
    // not written again and again.
    return WriteBack(false, std::max<size_t>(1, FBufferCount / 4));
}

bool TLarderBufferedFile::WriteBack(bool AppendedOnly, size_t Limit) {
    if (Exclusive()) {
        // The least recently used blocks to write, up to Limit, in ascending
        // order, so that every adjacent pair merges. The others wait: nothing
        // else reads an exclusive file, and the next write-back finds them.
        for (TLarderBuffer* B : FWriteBuffers) B->FQueued = false;
        FWriteBuffers.clear();
        for (TLarderBuffer* B = FLastBuffer; B != nullptr && FWriteBuffers.size() < Limit; B = B->FPrevBuffer) {
            if (B->FWriteFlag && B->FUseCount == 0) {
                FWriteBuffers.push_back(B);
                B->FQueued = true;
            }
        }
        std::sort(FWriteBuffers.begin(), FWriteBuffers.end(),
                  [](const TLarderBuffer* A, const TLarderBuffer* B) { return A->FNumber < B->FNumber; });
    }
    std::vector<TLarderBuffer*> Queue;
    Queue.swap(FWriteBuffers);
    for (TLarderBuffer* B : Queue) B->FQueued = false;
    // A block initialised after it was queued has nothing to write.
    Queue.erase(std::remove_if(Queue.begin(), Queue.end(), [](TLarderBuffer* B) { return !B->FIsDirty; }), Queue.end());
    if (AppendedOnly) {
        // Blocks the file's header does not count yet are invisible until it
        // does; the others wait, in their order, for the second pass.
        const auto Rest = std::stable_partition(Queue.begin(), Queue.end(),
                                                [&](TLarderBuffer* B) { return B->FNumber > FDiskBlocksUsed; });
        for (auto It = Rest; It != Queue.end(); ++It) {
            FWriteBuffers.push_back(*It);
            (*It)->FQueued = true;
        }
        Queue.erase(Rest, Queue.end());
    }
    if (Queue.empty())
        return false;

    const uint64_t BlockSize = GetIOBlockSize();
    size_t RunStart = 0;
    try {
        while (RunStart < Queue.size()) {
            const auto MaxRunBlocks = static_cast<size_t>(std::max<uint64_t>(1, MaxWriteRunBytes / BlockSize));
            size_t RunEnd = RunStart;
            while (RunEnd + 1 < Queue.size() && RunEnd + 1 - RunStart < MaxRunBlocks &&
                   Queue[RunEnd + 1]->FNumber == Queue[RunEnd]->FNumber + 1)
                ++RunEnd;
            for (size_t K = RunStart; K <= RunEnd; ++K)
                if (Queue[K]->FUseCount > 0)
                    BufferCorruptError();
            const uint64_t Length = uint64_t{RunEnd - RunStart + 1} * BlockSize;
            FWriteBuffer.assign(Length, 0);
            for (size_t K = RunStart; K <= RunEnd; ++K) {
                TLarderBuffer* B = Queue[K];
                const uint64_t Position = GetHeaderSize() + uint64_t{B->FNumber - 1} * BlockSize;
                if (FReadSize > 0 && FReadFilePos <= Position && Position < FReadFilePos + FReadSize)
                    B->FReadFlag = true;
                B->Write(FWriteBuffer.data() + uint64_t{K - RunStart} * BlockSize);
            }
            if (FChangeActive)
                FChangeWrote = true;
            {
                TLarderFileSectionGuard Section(*this);
                Seek(static_cast<int64_t>(GetHeaderSize() + uint64_t{Queue[RunStart]->FNumber - 1} * BlockSize));
                Write(FWriteBuffer.data(), static_cast<uint32_t>(Length));
            }
            MarkWrittenTo();
            ++FWrites;
            RunStart = RunEnd + 1;
        }
    } catch (...) {
        // The failed run and the runs after it were not written: they stay
        // dirty and queued, so no change is lost and the next flush retries.
        std::vector<uint8_t>().swap(FWriteBuffer);
        for (size_t K = RunStart; K < Queue.size(); ++K) {
            TLarderBuffer* B = Queue[K];
            B->FIsDirty = true;
            B->FWriteFlag = true;
            B->FReadFlag = false;
            B->FQueued = true;
        }
        FWriteBuffers.insert(FWriteBuffers.begin(), Queue.begin() + static_cast<std::ptrdiff_t>(RunStart), Queue.end());
        throw;
    }
    std::vector<uint8_t>().swap(FWriteBuffer);
    return true;
}

// --- Sizing ---

void TLarderBufferedFile::InitializeBuffers() {
    FCacheHits = 0;
    FCacheMisses = 0;
    FReads = 0;
    FWrites = 0;
    FTotalReads = 0;
    FBuffersCapacity = GetMaxBuffers();
    FWriteBuffers.reserve(FBuffersCapacity);
    FReadAheadBuffers = GetReadAheadBuffers();
}

void TLarderBufferedFile::AdjustBuffers() {
    const uint32_t Max = GetMaxBuffers();
    if (OverCacheBytes())
        CompactColdBuffers();
    // A cache that buffers everything only grows.
    while (!FBufferAll && (FBufferCount > Max || OverCacheBytes())) {
        TLarderBuffer* Victim = FindVictim();
        if (Victim == nullptr) {
            if (Exclusive() && FlushColdBuffers())
                continue;
            break;
        }
        DestroyBuffer(Victim);
    }
    FBuffersCapacity = std::max<uint32_t>(static_cast<uint32_t>(FBufferCount), Max);
    FWriteBuffers.reserve(FBuffersCapacity);
}

void TLarderBufferedFile::FreeBuffers() {
    FWriteBuffers.clear();
    for (TLarderBuffer* B = FFirstBuffer; B != nullptr;) {
        TLarderBuffer* Next = B->FNextBuffer;
        delete B;
        B = Next;
    }
    std::fill(FBuckets.begin(), FBuckets.end(), nullptr);
    FBufferCount = 0;
    FCacheBytes = 0;
    FBoundsStale = false;
    FFirstBuffer = nullptr;
    FLastBuffer = nullptr;
    FFirstLarge = nullptr;
    FLastLarge = nullptr;
}

uint64_t TLarderBufferedFile::GetFileSize() { return GetHeaderSize() + uint64_t{GetIOBlocksUsed()} * GetIOBlockSize(); }

void TLarderBufferedFile::OpenFile() {
    if (!IsOpen())
        TLarderEngineFile::OpenFile();
}

void TLarderBufferedFile::CloseFile() {
    FreeBuffers();
    TLarderEngineFile::CloseFile();
}

// --- Headers ---

void TLarderBufferedFile::IncrementStamp() {
    uint32_t Stamp;
    std::memcpy(&Stamp, HeaderBytes(), sizeof(Stamp));
    ++Stamp;
    std::memcpy(HeaderBytes(), &Stamp, sizeof(Stamp));
}

void TLarderBufferedFile::ReadHeader() {
    std::array<uint8_t, LarderFileHeaderSize> Bytes{};
    {
        TLarderFileSectionGuard Section(*this);
        ReadHead(Bytes.data(), LarderFileHeaderSize);
    }
    DecipherHeader(Bytes.data());
    std::memcpy(HeaderBytes(), Bytes.data(), LarderFileHeaderSize);
    FHeaderDirty = false;
    FDiskBlocksUsed = GetIOBlocksUsed();
}

bool TLarderBufferedFile::WriteHeader(bool ForceHeader) {
    if (!ForceHeader && !FHeaderDirty)
        return false;
    IncrementStamp();
    PrepareHeaderWrite();
    WriteHeaderBytes();
    FHeaderDirty = false;
    return true;
}

void TLarderBufferedFile::WriteHeaderBytes() {
    std::array<uint8_t, LarderFileHeaderSize> Bytes;
    std::memcpy(Bytes.data(), HeaderBytes(), LarderFileHeaderSize);
    EncipherHeader(Bytes.data());
    if (FChangeActive)
        FChangeWrote = true;
    {
        TLarderFileSectionGuard Section(*this);
        Seek(0);
        Write(Bytes.data(), LarderFileHeaderSize);
    }
    MarkWrittenTo();
    FDiskBlocksUsed = GetIOBlocksUsed();
}

void TLarderBufferedFile::UpdateHeaderStamp() {
    IncrementStamp();
    FHeaderDirty = true;
    MarkWrittenTo();
}

bool TLarderBufferedFile::CheckForChanges() {
    const int32_t Before = GetLastUpdateStamp();
    ReadHeader();
    return GetLastUpdateStamp() != Before;
}

void TLarderBufferedFile::ClearHeader() {
    {
        TLarderFileSectionGuard Section(*this);
        Seek(static_cast<int64_t>(GetHeaderSize()));
        Write(nullptr, 0);
        if (ForceBufferFlush())
            Flush();
    }
    MarkWrittenTo();
    ClearHeaderCounters();
    FHeaderDirty = true;
    FDiskBlocksUsed = 0;
}

// --- Undoing a failed change ---

void TLarderBufferedFile::BeginChange() {
    // An exclusive cache frees its blocks by flushing, which a change may not
    // do halfway: a change begins with room, or the cache would only grow.
    if (Exclusive() && !FBufferAll) {
        if (FBufferCount >= FBuffersCapacity && FindVictim() == nullptr)
            FlushColdBuffers();
        // The blocks an earlier change had to add beyond the bounds go now,
        // or the cache would grow with every change.
        if (FBufferCount > GetMaxBuffers() || OverCacheBytes())
            AdjustBuffers();
    }
    FChangeActive = true;
    FChangeWrote = false;
    // A new mark for every change: blocks marked by an earlier one are
    // recorded afresh.
    if (++FChangeGeneration == 0)
        ++FChangeGeneration;
    FChangeBlocksUsed = GetIOBlocksUsed();
    FChangeDiskBlocksUsed = FDiskBlocksUsed;
    FChangeHeaderDirty = FHeaderDirty;
    std::memcpy(FChangeHeader.data(), HeaderBytes(), LarderFileHeaderSize);
    FChangeEntries.clear();
}

void TLarderBufferedFile::EndChange() {
    FChangeActive = false;
    FChangeWrote = false;
    FChangeEntries.clear();
    // A change that rewrote a long BLOB in place does not keep its copies.
    constexpr size_t KeptCopies = 64;
    if (FChangeCopies.size() > KeptCopies)
        FChangeCopies.resize(KeptCopies);
}

void TLarderBufferedFile::JournalBuffer(TLarderBuffer* Buffer) {
    if (Buffer->FChangeMark == FChangeGeneration)
        return;
    Buffer->FChangeMark = FChangeGeneration;
    // A block beyond the old end is simply dropped on undo.
    if (Buffer->FNumber > FChangeBlocksUsed)
        return;
    const size_t K = FChangeEntries.size();
    if (FChangeCopies.size() <= K)
        FChangeCopies.push_back(CreateBuffer());
    FChangeCopies[K]->Copy(*Buffer);
    FChangeEntries.push_back({Buffer->FNumber, Buffer->FWriteFlag});
}

bool TLarderBufferedFile::UndoChange() {
    if (!FChangeActive)
        return false;
    FChangeActive = false;
    const bool Wrote = FChangeWrote;
    FChangeWrote = false;

    // Only a change that added blocks needs the walk (a refused change did not).
    std::vector<TLarderBuffer*> Added;
    if (GetIOBlocksUsed() > FChangeBlocksUsed) {
        for (TLarderBuffer* B = FFirstBuffer; B != nullptr; B = B->FNextBuffer)
            if (B->FNumber > FChangeBlocksUsed)
                Added.push_back(B);
    }
    for (TLarderBuffer* B : Added) {
        if (B->FUseCount == 0) {
            DestroyBuffer(B);
        } else {
            Dequeue(B);
            B->Initialize(-1);
        }
    }

    // Backwards, so that a block recorded twice (recycled and got again)
    // ends in its first state.
    for (size_t K = FChangeEntries.size(); K-- > 0;) {
        const TChangeEntry& Entry = FChangeEntries[K];
        const TLarderBuffer& Saved = *FChangeCopies[K];
        // Put back whether or not it looks changed: not every kind moves the
        // version when it marks a block dirty.
        TLarderBuffer* B = CachedBuffer(Entry.Number);
        if (B == nullptr) {
            // Recycled: it was clean, so the file holds it, unless the
            // change's flush wrote it.
            if (!Saved.IsDirty() && !Wrote)
                continue;
            B = ObtainBuffer(Entry.Number, -1);
        }
        B->Copy(Saved);
        Recount(B);
        B->FWriteFlag = Entry.WriteFlag;
        if (Wrote) {
            // The file may hold the change's content of this block: write
            // the first state back.
            B->FIsDirty = true;
            B->FWriteFlag = true;
        }
        if (B->FWriteFlag && !B->FQueued) {
            FWriteBuffers.push_back(B);
            B->FQueued = true;
        } else if (!B->FWriteFlag) {
            Dequeue(B);
        }
    }
    FChangeEntries.clear();

    std::memcpy(HeaderBytes(), FChangeHeader.data(), LarderFileHeaderSize);
    FHeaderDirty = FChangeHeaderDirty;
    FDiskBlocksUsed = FChangeDiskBlocksUsed;
    return Wrote;
}

void TLarderBufferedFile::WriteBackChange() {
    FlushBuffers();
    // The header as it was, stamp included: other processes kept their
    // caches for exactly these bytes.
    WriteHeaderBytes();
    TruncateToHeader();
}

TLarderBufferedFile::TPendingState TLarderBufferedFile::SavePending() {
    TPendingState State;
    std::memcpy(State.Header.data(), HeaderBytes(), LarderFileHeaderSize);
    State.HeaderDirty = FHeaderDirty;
    State.DiskBlocksUsed = FDiskBlocksUsed;
    for (TLarderBuffer* B : FWriteBuffers)
        if (B->FIsDirty)
            State.Blocks.push_back({B->FNumber, B->FWriteFlag});
    for (TLarderBuffer* B = FFirstBuffer; B != nullptr; B = B->FNextBuffer)
        if (B->FIsDirty && !B->FQueued)
            State.Blocks.push_back({B->FNumber, B->FWriteFlag});
    return State;
}

void TLarderBufferedFile::RestorePending(const TPendingState& State) {
    std::memcpy(HeaderBytes(), State.Header.data(), LarderFileHeaderSize);
    FHeaderDirty = State.HeaderDirty;
    FDiskBlocksUsed = State.DiskBlocksUsed;
    for (TLarderBuffer* B : FWriteBuffers) B->FQueued = false;
    FWriteBuffers.clear();
    // A flush recycles nothing, so every block the commit wrote is still
    // cached, with the content it wrote.
    for (const TPendingBlock& Pending : State.Blocks) {
        TLarderBuffer* B = CachedBuffer(Pending.Number);
        if (B == nullptr)
            continue;
        B->FIsDirty = true;
        B->FWriteFlag = Pending.WriteFlag;
        B->FReadFlag = false;
        if (B->FWriteFlag) {
            B->FQueued = true;
            FWriteBuffers.push_back(B);
        }
    }
}

void TLarderBufferedFile::TruncateToHeader() {
    TLarderFileSectionGuard Section(*this);
    if (GetSize() <= GetFileSize())
        return;
    Seek(static_cast<int64_t>(GetFileSize()));
    Write(nullptr, 0);
}

} // namespace larder
