// The BLOB file of a table: its 512-byte header and its blocks, cached through
// the buffered file. BLOB contents live there as chains of blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/crypto_hooks.h"
#include "engine/files/buffered_file.h"
#include "engine/types/blob_header.h"
#include "engine/types/block_header.h"

namespace larder {

class TLarderBlock;

class TLarderBlobFile : public TLarderBufferedFile {
public:
    explicit TLarderBlobFile(TLarderFileOwner* TableManager = nullptr);
    TLarderBlobFile(TLarderEngineBase& EngineManager, TLarderFileOwner* TableManager);

    // The table's BlobBlockSize (from its data header); set before the file
    // is opened or created. Outside 64..65536 the open refuses the table.
    void SetBlobBlockSize(int32_t Value) { FBlobBlockSize = Value; }
    int32_t GetBlobBlockSize() const { return FBlobBlockSize; }
    // The password context of an encrypted table (not owned; it outlives the
    // file's use of it); null for a plain table. Header and blocks are
    // enciphered through the engine manager, so installed cipher hooks apply.
    void SetCipherData(TLarderCipherData* Data) { FCipherData = Data; }
    bool Encrypted() const { return FCipherData != nullptr; }
    void EncryptBuffer(uint8_t* Buffer, uint32_t Size);
    void DecryptBuffer(uint8_t* Buffer, uint32_t Size);
    // The table's name in error messages; the file name when empty.
    void SetProperName(std::string Value) { FProperName = std::move(Value); }
    std::string GetProperFileName() const override;

    // Opens the file, reads the header (deciphered) and checks its version and
    // signature: errWrongVersion for an older version, errInvalidTableFile for a newer one or a
    // foreign signature.
    void OpenFile() override;
    // Creates an empty BLOB file; the header reaches the file with the next flush.
    void CreateFile() override;
    // NextEndingBlock at least 1; NextFreeBlock 0 in an empty file, else
    // within the blocks of the file; else errHeaderCorrupt.
    void CheckHeader() override;
    void ReadHeader() override;

    const TLarderBlobHeader& GetHeader() const { return FHeader; }
    // NextFreeBlock when not 0, else NextEndingBlock.
    int32_t GetNextFreeBlockNumber() const;
    // Marks the header dirty when the value changes.
    void SetNextFreeBlockNumber(int32_t Value);

    // The block cache as the table manager forwards it. Block numbers below 1
    // raise errBlobBlockCorrupt.
    bool GetBlock(TLarderCacheUser* Cursor, int32_t BlockNum, bool ReadAhead, int Direction, TLarderBlock*& BlockToGet);
    void PutBlock(TLarderBlock* Block);
    // Blocks the BLOB reader still needs: bounds the next read-ahead.
    void SetBlocksNeeded(uint32_t Value) { FBlocksNeeded = Value; }

    // Raises an engine error naming the table and its database.
    [[noreturn]] void RaiseBlobError(uint16_t Code) const;
    // Deciphers a stored block into scratch space and returns it.
    const uint8_t* DecipherBlock(const uint8_t* Bytes);

    // --- The buffered-file kind ---
    std::unique_ptr<TLarderBuffer> CreateBuffer() override;
    [[noreturn]] void BufferCorruptError() override;
    void CheckFileSpace() override;
    void IncIOBlocksUsed() override;
    uint32_t GetMaxBuffers() override;
    uint32_t GetIOBlockSize() override { return uint32_t(FBlobBlockSize); }
    uint32_t GetBufferSize() override { return uint32_t(FBlobBlockSize) - BlobBlockHeaderSize; }
    uint64_t GetHeaderSize() override { return BlobHeaderSize; }
    uint32_t GetIOBlocksUsed() override;
    uint32_t GetMRUBuffers() override { return 4; }
    uint32_t GetBufferExpand() override { return 32; }
    uint32_t GetReadAheadCount(TLarderCacheUser* Cursor, int Direction) override;
    uint8_t* HeaderBytes() override { return reinterpret_cast<uint8_t*>(&FHeader); }
    void DecipherHeader(uint8_t* Bytes) override;
    void EncipherHeader(uint8_t* Bytes) override;
    void PrepareHeaderWrite() override;
    void ClearHeaderCounters() override;

private:
    void CheckBlockSize() const;

    TLarderBlobHeader FHeader{};
    int32_t FBlobBlockSize = 512;
    uint32_t FBlocksNeeded = 0;
    TLarderCipherData* FCipherData = nullptr;
    std::string FProperName;
    std::vector<uint8_t> FCipherScratch;
};

} // namespace larder
