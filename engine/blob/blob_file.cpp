// The BLOB file: header, geometry, encryption of header and blocks, and the
// block cache for chains.
#include "engine/blob/blob_file.h"

#include <algorithm>
#include <cstring>

#include "engine/blob/blob_header_rules.h"
#include "engine/blob/block.h"
#include "engine/files/engine_base.h"
#include "engine/types/lock_constants.h"

namespace larder {

// Keeps the BLOB file's header and hands out its blocks through the inherited buffer cache,
// enciphering both when cipher data is set. Opening and creating check the block size first, then
// settle the header, and only then initialise the buffers, so the block size must be set
// beforehand. FHeader is the shared state: it holds the head of the free chain and the number of
// the next block to append, and changing either through SetNextFreeBlockNumber or IncIOBlocksUsed
// sets FHeaderDirty.
TLarderBlobFile::TLarderBlobFile(TLarderFileOwner* TableManager) : TLarderBufferedFile(TableManager) {}

TLarderBlobFile::TLarderBlobFile(TLarderEngineBase& EngineManager, TLarderFileOwner* TableManager)
    : TLarderBufferedFile(EngineManager, TableManager) {}

// Works in place and leaves the bytes alone without cipher data, so callers such as
// TLarderBlock::Write need not ask Encrypted() first.
void TLarderBlobFile::EncryptBuffer(uint8_t* Buffer, uint32_t Size) {
    if (FCipherData != nullptr)
        FEngineManager.Encrypt(*FCipherData, Buffer, Size);
}

void TLarderBlobFile::DecryptBuffer(uint8_t* Buffer, uint32_t Size) {
    if (FCipherData != nullptr)
        FEngineManager.Decrypt(*FCipherData, Buffer, Size);
}

std::string TLarderBlobFile::GetProperFileName() const {
    return FProperName.empty() ? TLarderBufferedFile::GetProperFileName() : FProperName;
}

void TLarderBlobFile::RaiseBlobError(uint16_t Code) const {
    FEngineManager.RaiseError(Code, {.TableName = GetTableName(), .DatabaseName = GetProperDatabaseName()});
}

void TLarderBlobFile::CheckBlockSize() const {
    // The size comes from the data header; anything else would size blocks
    // wrongly or not at all.
    if (FBlobBlockSize < MinBlobBlockSize || FBlobBlockSize > MaxBlobBlockSize)
        RaiseBlobError(errHeaderCorrupt);
}

void TLarderBlobFile::OpenFile() {
    CheckBlockSize();
    TLarderBufferedFile::OpenFile();
    // The base open stays outside the try: only a file that did open has to be closed again here.
    try {
        std::memset(&FHeader, 0, sizeof FHeader);
        ReadHeader();
        const uint16_t Error =
            BlobHeaderVersionError(FHeader, FEngineManager.FSignatureDigest, StandardSignatureDigest);
        if (Error != 0)
            RaiseBlobError(Error);
        InitializeBuffers();
    } catch (...) {
        // A refused file is not left open; the open's own error is the one to report.
        try {
            CloseFile();
        } catch (...) {}
        // Rethrows the exception that refused the file; one thrown by CloseFile has already been
        // swallowed by the inner catch.
        throw;
    }
}

void TLarderBlobFile::CreateFile() {
    CheckBlockSize();
    TLarderBufferedFile::CreateFile();
    InitBlobHeader(FHeader, FEngineManager.FSignatureDigest);
    FHeaderDirty = true;
    InitializeBuffers();
}

void TLarderBlobFile::CheckHeader() {
    if (!BlobHeaderIsSound(FHeader, GetSize(), FBlobBlockSize))
        RaiseBlobError(errHeaderCorrupt);
}

void TLarderBlobFile::ReadHeader() {
    TLarderBufferedFile::ReadHeader();
    // The stored flag says nothing about this copy.
    FHeader.IsDirty = 0;
}

int32_t TLarderBlobFile::GetNextFreeBlockNumber() const {
    // With NextFreeBlock 0 and NextEndingBlock 8 the answer is 8, one past the 7 blocks in use. A
    // caller that must tell a free block from an append has to compare the number with the blocks
    // used.
    return FHeader.NextFreeBlock != 0 ? FHeader.NextFreeBlock : FHeader.NextEndingBlock;
}

void TLarderBlobFile::SetNextFreeBlockNumber(int32_t Value) {
    if (FHeader.NextFreeBlock != Value) {
        FHeader.NextFreeBlock = Value;
        FHeaderDirty = true;
    }
}

bool TLarderBlobFile::GetBlock(TLarderCacheUser* Cursor, int32_t BlockNum, bool ReadAhead, int Direction,
                               TLarderBlock*& BlockToGet) {
    BlockToGet = nullptr;
    // Must come before the cast to uint32_t below, which would turn -1 into block 4294967295.
    // Block 0 is refused too, since 0 means "no block" in the chain links.
    if (BlockNum < 1)
        BufferCorruptError();
    TLarderBuffer* Buffer = nullptr;
    const bool Result = GetBuffer(Cursor, 0, uint32_t(BlockNum), ReadAhead, Direction, Buffer);
    // The downcast holds because CreateBuffer makes nothing but TLarderBlock objects for this
    // cache.
    BlockToGet = static_cast<TLarderBlock*>(Buffer);
    return Result;
}

void TLarderBlobFile::PutBlock(TLarderBlock* Block) { PutBuffer(Block); }

const uint8_t* TLarderBlobFile::DecipherBlock(const uint8_t* Bytes) {
    const uint32_t Size = GetIOBlockSize();
    // Works on a copy, so the caller's read buffer keeps its enciphered bytes. The scratch vector
    // is shared by the whole file object: the returned pointer is good only until the next call,
    // and the caller must copy the block out before that.
    FCipherScratch.assign(Bytes, Bytes + Size);
    DecryptBuffer(FCipherScratch.data(), Size);
    return FCipherScratch.data();
}

std::unique_ptr<TLarderBuffer> TLarderBlobFile::CreateBuffer() { return std::make_unique<TLarderBlock>(*this); }

void TLarderBlobFile::BufferCorruptError() { RaiseBlobError(errBlobBlockCorrupt); }

void TLarderBlobFile::CheckFileSpace() {
    // An engine not yet initialised has no limit set: use the default one.
    int64_t Limit = FEngineManager.FMaximumFileSize;
    if (Limit <= 0)
        Limit = DefaultMaximumFileSize;
    // The file may reach the limit exactly: with a limit of 10000 and 512-byte blocks, a file of
    // 9488 bytes may still grow, one of 9489 may not.
    if (GetFileSize() + GetIOBlockSize() > uint64_t(Limit))
        RaiseBlobError(errTableFull);
}

void TLarderBlobFile::IncIOBlocksUsed() {
    ++FHeader.NextEndingBlock;
    FHeaderDirty = true;
}

uint32_t TLarderBlobFile::GetMaxBuffers() {
    return MaxBuffersFor(FEngineManager.FMaxBlobBufferSize, FEngineManager.FMaxBlobBufferCount, GetBufferSize());
}

uint32_t TLarderBlobFile::GetIOBlocksUsed() {
    // Blocks are numbered from 1, so NextEndingBlock 4 means 3 blocks in use. The test keeps a
    // header value of 0 or below from wrapping to a huge unsigned count.
    return FHeader.NextEndingBlock > 1 ? uint32_t(FHeader.NextEndingBlock - 1) : 0;
}

uint32_t TLarderBlobFile::GetReadAheadCount(TLarderCacheUser* /*Cursor*/, int /*Direction*/) {
    // Needing 10 blocks with FReadAheadBuffers at 4 gives 4, and needing 0 still gives 1, so the
    // count is never zero.
    return std::max<uint32_t>(1, std::min(FBlocksNeeded, FReadAheadBuffers));
}

void TLarderBlobFile::DecipherHeader(uint8_t* Bytes) { DecryptBuffer(Bytes, BlobHeaderSize); }

void TLarderBlobFile::EncipherHeader(uint8_t* Bytes) { EncryptBuffer(Bytes, BlobHeaderSize); }

void TLarderBlobFile::PrepareHeaderWrite() { FHeader.IsDirty = FHeaderDirty ? 1 : 0; }

void TLarderBlobFile::ClearHeaderCounters() {
    FHeader.VersionNum = BlobFileVersion;
    FHeader.UpdateStamp = 0;
    // 1 and 0 are the pair BlobHeaderIsSound demands of an empty file, so both must be reset
    // together. The file signature is left as it was.
    FHeader.NextEndingBlock = 1;
    FHeader.NextFreeBlock = 0;
}

} // namespace larder
