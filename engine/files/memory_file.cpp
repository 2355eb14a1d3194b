// In-memory files. Chunks are zero-filled when allocated and the bytes past
// the end are zeroed when the file shrinks, so a gap or a regrown tail always
// reads as zero.
#include "engine/files/memory_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/files/engine_base.h"

namespace larder {

// Stores a file's bytes in equal chunks and serves reads and writes from them, each handle keeping
// its own position. SetSize alone changes the size and the chunk list; writing, creating and
// deleting go through it. FFileSection guards the content and the handles, FLockSection the lock
// table, and code that needs both takes FFileSection first. Content outlasts the last close, while
// range locks do not.
TLarderMemoryFile::TLarderMemoryFile(TLarderEngineBase& EngineManager, std::string FileName)
    : TLarderFile(EngineManager, std::move(FileName)) {
    FLocksList.Reserve(8192);
}

TLarderMemoryFile::~TLarderMemoryFile() = default;

uint64_t TLarderMemoryFile::GetFileSize() {
    std::lock_guard Guard(FFileSection);
    return FFileSize;
}

// The caller holds FFileSection. The chunk count rounds up: 70000 bytes need 2 chunks, 65536 need
// 1 and 0 need none. Growth inside the last chunk only moves FFileSize.
bool TLarderMemoryFile::SetSize(uint64_t NewSize) {
    const uint64_t Chunks = (NewSize + MemoryFileChunkSize - 1) / MemoryFileChunkSize;
    if (Chunks > FFileBuffers.size()) {
        const size_t Before = FFileBuffers.size();
        try {
            while (FFileBuffers.size() < Chunks)
                FFileBuffers.push_back(std::make_unique<uint8_t[]>(MemoryFileChunkSize));
        } catch (const std::bad_alloc&) {
            // Keep what was there before; the caller reports the failure.
            FFileBuffers.resize(Before);
            return false;
        }
    } else if (NewSize < FFileSize) {
        FFileBuffers.resize(Chunks);
        // Shrinking from 70000 to 65000 keeps one chunk and zeroes its last 536 bytes. A Tail of 0
        // means that the last chunk is full or that none is left, so back() is not called on an
        // empty list.
        const uint64_t Tail = NewSize % MemoryFileChunkSize;
        if (Tail != 0)
            std::memset(FFileBuffers.back().get() + Tail, 0, MemoryFileChunkSize - Tail);
    }
    FFileBufferSize = FFileBuffers.size() * uint64_t{MemoryFileChunkSize};
    FFileSize = NewSize;
    return true;
}

int32_t TLarderMemoryFile::CreateNew() {
    std::lock_guard Guard(FFileSection);
    // Cannot fail, since size 0 allocates nothing.
    SetSize(0);
    FExclusive = true;
    FReadOnly = false;
    FMarkedReadOnly = false;
    return IssueHandle();
}

int32_t TLarderMemoryFile::Open() {
    std::lock_guard Guard(FFileSection);
    FMarkedReadOnly = false;
    return IssueHandle();
}

bool TLarderMemoryFile::Close(int32_t FileHandle) {
    std::lock_guard Guard(FFileSection);
    if (!ReleaseHandle(FileHandle))
        return false;
    if (FUseCount == 0) {
        // Locks go with the last handle, as a disk file's go with its descriptor.
        std::lock_guard LockGuard(FLockSection);
        FLocksList.Clear();
    }
    return true;
}

int32_t TLarderMemoryFile::Rename(const std::string& NewName) {
    std::lock_guard Guard(FFileSection);
    FFileName = NewName;
    return 0;
}

// Only frees the content; removing the name is the registry's part.
int32_t TLarderMemoryFile::Delete() {
    std::lock_guard Guard(FFileSection);
    SetSize(0);
    return 0;
}

int64_t TLarderMemoryFile::Read(int32_t FileHandle, void* Buffer, uint32_t NumBytes) {
    std::lock_guard Guard(FFileSection);
    THandleRecord* Record = FindHandle(FileHandle);
    if (Record == nullptr)
        return -1;
    // A position at or past the end reads 0 bytes, which is no error, and also keeps the
    // subtraction below from wrapping.
    if (Record->Position >= FFileSize)
        return 0;
    const uint64_t Count = std::min<uint64_t>(NumBytes, FFileSize - Record->Position);
    auto* Out = static_cast<uint8_t*>(Buffer);
    uint64_t Done = 0;
    while (Done < Count) {
        const uint64_t Pos = Record->Position + Done;
        const uint64_t InChunk = Pos % MemoryFileChunkSize;
        // Each pass stops at a chunk boundary: 20 bytes from position 65530 are copied as 6 from
        // the first chunk and 14 from the second.
        const uint64_t Part = std::min<uint64_t>(Count - Done, MemoryFileChunkSize - InChunk);
        std::memcpy(Out + Done, FFileBuffers[Pos / MemoryFileChunkSize].get() + InChunk, Part);
        Done += Part;
    }
    Record->Position += Done;
    return static_cast<int64_t>(Done);
}

// Returns the bytes written, or -1 for an unknown handle or when memory runs out.
int64_t TLarderMemoryFile::Write(int32_t FileHandle, const void* Buffer, uint32_t NumBytes) {
    std::lock_guard Guard(FFileSection);
    THandleRecord* Record = FindHandle(FileHandle);
    if (Record == nullptr)
        return -1;
    // A write of no bytes sets the file's size to the handle's position, cutting or extending it.
    if (NumBytes == 0)
        return SetSize(Record->Position) ? 0 : -1;
    const uint64_t End = Record->Position + NumBytes;
    // All chunks are allocated before any byte is copied, so a failure leaves content, size and
    // position as they were.
    if (End > FFileSize && !SetSize(End))
        return -1;
    const auto* In = static_cast<const uint8_t*>(Buffer);
    uint64_t Done = 0;
    while (Done < NumBytes) {
        const uint64_t Pos = Record->Position + Done;
        const uint64_t InChunk = Pos % MemoryFileChunkSize;
        const uint64_t Part = std::min<uint64_t>(NumBytes - Done, MemoryFileChunkSize - InChunk);
        std::memcpy(FFileBuffers[Pos / MemoryFileChunkSize].get() + InChunk, In + Done, Part);
        Done += Part;
    }
    Record->Position += Done;
    return static_cast<int64_t>(Done);
}

// Memory has nothing to sync, so only the handle is checked.
int32_t TLarderMemoryFile::Flush(int32_t FileHandle) {
    std::lock_guard Guard(FFileSection);
    return FindHandle(FileHandle) == nullptr ? -static_cast<int32_t>(errInvalidFileHandle) : 0;
}

// Locks belong to the file, not to a handle, and need at least one open handle.
bool TLarderMemoryFile::Lock(uint64_t Offset, uint64_t LockLength) {
    std::lock_guard Guard(FFileSection);
    std::lock_guard LockGuard(FLockSection);
    if (FUseCount == 0)
        return false;
    return FLocksList.Add(Offset, LockLength);
}

bool TLarderMemoryFile::Unlock(uint64_t Offset, uint64_t LockLength) {
    std::lock_guard Guard(FFileSection);
    std::lock_guard LockGuard(FLockSection);
    if (FUseCount == 0)
        return false;
    return FLocksList.Remove(Offset, LockLength, false);
}

} // namespace larder
