// One cached block of a BLOB file: the 18-byte block header kept apart from
// the data area, whose size is BlobBlockSize - 18.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/types/block_header.h"

namespace larder {

class TLarderBlock {
public:
    explicit TLarderBlock(uint32_t DataAreaSize);
    virtual ~TLarderBlock() = default;

    uint32_t Number() const { return FNumber; }
    // The block number as the chains store it.
    int32_t GetNumber() const { return static_cast<int32_t>(FNumber); }
    void SetNumber(uint32_t Value) { FNumber = Value; }
    bool IsDirty() const { return FIsDirty; }
    void MarkDirty() { FIsDirty = true; }
    uint16_t UseCount() const { return FUseCount; }
    void IncUseCount() { ++FUseCount; }
    void DecUseCount() { if (FUseCount > 0) --FUseCount; }
    // Bytes of BLOB data one block can carry.
    uint32_t GetDataAreaSize() const { return static_cast<uint32_t>(FData.size()); }
    const uint8_t* GetData() const { return FData.data(); }
    const TLarderBlockHeader& GetHeader() const { return FHeader; }

    // Each setter marks the block dirty only when the value changes.
    uint32_t GetLength() const { return FHeader.Length; }
    // A length above the data area raises 10029.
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
    // returns the bytes stored. Past the data area raises 10029.
    uint32_t PutBlockData(uint32_t Offset, uint32_t LengthToSet, const uint8_t* Source);
    // Length becomes Offset and the rest of the data area is zeroed. An offset
    // at or beyond the data area raises 10029.
    void TruncateBlockData(uint32_t Offset);

    // Zeroes header and data and clears the dirty flag.
    virtual void Initialize();
    // Zeroes header and data and marks the block dirty, so the zeroes reach
    // the file: used when a block is taken for a chain.
    void Clear();
    // Takes dirty flag, number, header and data of another block.
    void Copy(const TLarderBlock& Other);

    // The block as stored: 18 header bytes then the data area. Read skips a
    // block that is in use or dirty, so a cached change is never overwritten.
    void Read(const uint8_t* IOBlock);
    void Write(uint8_t* IOBlock);

private:
    [[noreturn]] void RaiseLengthError() const;

    TLarderBlockHeader FHeader{};
    std::vector<uint8_t> FData;
    uint32_t FNumber = 0;
    uint16_t FUseCount = 0;
    bool FIsDirty = false;
};

} // namespace larder
