// One cached block of a buffered file: a record, an index page or a BLOB
// block. Kinds override Read and Write to unpack and pack their I/O block
// (deciphering and enciphering it in place when the table is encrypted).
#pragma once

#include <cstdint>
#include <vector>

namespace larder {

class TLarderBufferedFile;

class TLarderBuffer {
public:
    // Sizes the content to the owner's GetBufferSize.
    explicit TLarderBuffer(TLarderBufferedFile& BufferedFile);
    virtual ~TLarderBuffer();
    TLarderBuffer(const TLarderBuffer&) = delete;
    TLarderBuffer& operator=(const TLarderBuffer&) = delete;

    // Dirty flag, number and content up to the smaller size.
    virtual void Copy(const TLarderBuffer& Source);
    // Content in from bytes (FSize of them); marks the block dirty.
    virtual void CopyBuffer(const void* Source);
    virtual void CopyToBuffer(void* Target) const;
    // Zeroes the content and clears the dirty, write and read flags.
    virtual void Initialize(int32_t DefinitionPos);
    // Initialize for a block whose content a Read fills next: kinds whose
    // Read takes the whole content may skip the zeroing.
    virtual void InitializeForRead(int32_t DefinitionPos) { Initialize(DefinitionPos); }
    // Takes the content from the block's bytes in the I/O buffer of a read,
    // unless the block is in use, dirty, or was written by a flush while the
    // read was in progress (see MayRefresh).
    virtual void Read(const uint8_t* ReadBuffer);
    // Puts the content into the block's slot of a write buffer; clean again.
    virtual void Write(uint8_t* WriteBuffer);
    virtual bool IsEqualTo(const TLarderBuffer& Other) const;
    virtual bool IsEqualToBuffer(const void* Bytes) const;
    // A block not in use may hold its content in a smaller, stored form
    // while it sits in the cache: Compact shrinks it (true when it did),
    // Expand makes the content usable again. Neither changes the content.
    virtual bool Compact() { return false; }
    virtual void Expand() {}
    // The bytes the block holds, which the cache counts against its budget.
    virtual uint64_t HeldBytes() const { return FBuffer.capacity(); }

    void SetNumber(uint32_t Value) {
        FNumber = Value;
        BumpVersion();
    }
    // Grows the allocation when needed; content beyond the old size is zero.
    void SetSize(uint32_t Value);
    void IncUseCount() { ++FUseCount; }
    void DecUseCount() {
        if (FUseCount > 0)
            --FUseCount;
    }
    void ClearUseCount() { FUseCount = 0; }

    uint32_t Number() const { return FNumber; }
    uint32_t Size() const { return FSize; }
    uint8_t* Data() { return FBuffer.data(); }
    const uint8_t* Data() const { return FBuffer.data(); }
    bool IsDirty() const { return FIsDirty; }
    // Callers mark a block dirty after changing it between GetBuffer and PutBuffer.
    void MarkDirty() {
        FIsDirty = true;
        BumpVersion();
    }
    // Changes whenever the content may have changed (read, marked dirty,
    // initialized, renumbered), and is never reused by another block: a
    // cursor compares it to skip copying a leaf that is as it was.
    uint64_t Version() const { return FVersion; }
    bool WriteFlag() const { return FWriteFlag; }
    bool ReadFlag() const { return FReadFlag; }
    uint16_t UseCount() const { return FUseCount; }
    TLarderBufferedFile& BufferedFile() const { return FBufferedFile; }

protected:
    void BumpVersion();
    // Initialize without the zeroing: for kinds whose content beyond what
    // they zero themselves is never read.
    void ResetState();
    // The guard every kind's Read starts with: false when the block must keep
    // its content (in use, dirty, or marked by a flush, whose mark it clears).
    bool MayRefresh();
    // Every kind's Write ends with this: the block is clean and no longer queued.
    void WriteDone() {
        FIsDirty = false;
        FWriteFlag = false;
    }

    TLarderBufferedFile& FBufferedFile;
    bool FIsDirty = false;
    bool FWriteFlag = false;
    bool FReadFlag = false;
    uint16_t FUseCount = 0;
    uint32_t FNumber = 0;
    std::vector<uint8_t> FBuffer;
    uint32_t FSize = 0;
    uint64_t FVersion = 0;

private:
    friend class TLarderBufferedFile;
    // Links of the owner's most-recently-used list; membership of its write
    // queue, which Initialize must not forget.
    TLarderBuffer* FNextBuffer = nullptr;
    TLarderBuffer* FPrevBuffer = nullptr;
    // The next block in the owner's look-up bucket.
    TLarderBuffer* FHashNext = nullptr;
    bool FQueued = false;
    // The change whose undo record holds this block's first state.
    uint32_t FChangeMark = 0;
    // The content bytes the owner's CacheBytes counts for this block.
    uint64_t FCountedBytes = 0;
    // Links of the owner's most-recently-used list of blocks that hold more
    // than their I/O block (the ones compacting may shrink).
    TLarderBuffer* FNextLarge = nullptr;
    TLarderBuffer* FPrevLarge = nullptr;
    bool FLarge = false;
};

} // namespace larder
