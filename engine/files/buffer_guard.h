// Pairs GetBuffer with exactly one PutBuffer, also when an exception passes.
#pragma once

#include "engine/files/buffered_file.h"

namespace larder {

class TLarderBufferGuard {
public:
    explicit TLarderBufferGuard(TLarderBufferedFile& File) : FFile(File) {}
    ~TLarderBufferGuard() { Release(); }
    TLarderBufferGuard(const TLarderBufferGuard&) = delete;
    TLarderBufferGuard& operator=(const TLarderBufferGuard&) = delete;

    // Releases a block still held, then gets BufferNum. False (and nothing
    // held) when the caches were dropped for a change by another process.
    bool Get(TLarderCacheUser* Cursor, int32_t DefinitionPos, uint32_t BufferNum, bool ReadAhead = false,
             int Direction = rdNone) {
        Release();
        return FFile.GetBuffer(Cursor, DefinitionPos, BufferNum, ReadAhead, Direction, FBuffer);
    }
    // Releases the held block now; later calls do nothing.
    void Release() {
        TLarderBuffer* Held = FBuffer;
        FBuffer = nullptr;
        FFile.PutBuffer(Held);
    }

    TLarderBuffer* Buffer() const { return FBuffer; }
    TLarderBuffer* operator->() const { return FBuffer; }
    explicit operator bool() const { return FBuffer != nullptr; }
    // The held block as its kind.
    template <class TKind>
    TKind* As() const {
        return static_cast<TKind*>(FBuffer);
    }

private:
    TLarderBufferedFile& FFile;
    TLarderBuffer* FBuffer = nullptr;
};

} // namespace larder
