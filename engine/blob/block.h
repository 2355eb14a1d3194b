// One cached block of a BLOB file: the 18-byte block header kept apart from
// the data area, which is the buffer's content (BlobBlockSize - 18 bytes).
#pragma once

#include <cstdint>

#include "engine/files/buffer.h"
#include "engine/types/block_header.h"

namespace larder {

class TLarderBlobFile;

class TLarderBlock : public TLarderBuffer {
public:
    explicit TLarderBlock(TLarderBlobFile& BlobFile);

    // The block number as the chains store it.
    int32_t GetNumber() const { return static_cast<int32_t>(Number()); }
    // Bytes of BLOB data one block can carry.
    uint32_t GetDataAreaSize() const { return FSize; }
    const uint8_t* GetData() const { return Data(); }
    const TLarderBlockHeader& GetHeader() const { return FHeader; }

    // Each setter marks the block dirty only when the value changes.
    uint32_t GetLength() const { return FHeader.Length; }
    // A length above the data area raises errInvalidBlobLength.
    void SetLength(uint32_t Value);
    int32_t GetTotalLength() const { return FHeader.TotalLength; }
    void SetTotalLength(int32_t Value);
    int32_t GetSignature() const { return FHeader.Signature; }
    void SetSignature(int32_t Value);
    int32_t GetPrevNumber() const { return FHeader.PrevNumber; }
    void SetPrevNumber(int32_t Value);
    int32_t GetNextNumber() const { return FHeader.NextNumber; }
    void SetNextNumber(int32_t Value);

    // Copies at most LengthToGet bytes from Offset of the used part of the
    // data area; returns the bytes copied (0 when Offset is at or past Length).
    uint32_t GetBlockData(uint32_t Offset, uint32_t LengthToGet, uint8_t* Dest) const;
    // Stores LengthToSet bytes at Offset and makes Length Offset + LengthToSet;
    // returns the bytes stored. Past the data area raises errInvalidBlobLength.
    uint32_t PutBlockData(uint32_t Offset, uint32_t LengthToSet, const uint8_t* Source);
    // Length becomes Offset and the rest of the data area is zeroed. An offset
    // at or beyond the data area raises errInvalidBlobLength.
    void TruncateBlockData(uint32_t Offset);

    // Zeroes header and data and clears the flags.
    void Initialize(int32_t DefinitionPos = 0) override;
    // Zeroes header and data and marks the block dirty, so the zeroes reach
    // the file: used when a block is taken for a chain.
    void Clear();
    // Also takes the other block's header.
    void Copy(const TLarderBuffer& Source) override;
    // The stored block is the 18 header bytes and then the data area, the
    // whole block enciphered in an encrypted table.
    void Read(const uint8_t* ReadBuffer) override;
    void Write(uint8_t* WriteBuffer) override;
    bool IsEqualTo(const TLarderBuffer& Other) const override;

private:
    [[noreturn]] void RaiseLengthError() const;
    TLarderBlobFile& BlobFile() const;

    TLarderBlockHeader FHeader{};
};

} // namespace larder
