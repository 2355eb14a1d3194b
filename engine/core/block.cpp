// Cached BLOB blocks: header accessors, data-area transfers and the stored image.
#include "engine/core/block.h"

#include <algorithm>
#include <cstring>

#include "engine/core/engine_manager.h"

namespace larder {

// The data area gets its size here and keeps it for the block's life, since no method resizes
// FData. Bounds checks, Read and Write all rely on that size.
TLarderBlock::TLarderBlock(uint32_t DataAreaSize) : FData(DataAreaSize, 0) {}

void TLarderBlock::RaiseLengthError() const {
    RaiseError(errInvalidBlobLength);
}

void TLarderBlock::SetLength(uint32_t Value) {
    // Tested on the full 32-bit value, before the cast to 16 bits: after the cast, 65546 would
    // pass as 10.
    if (Value > GetDataAreaSize()) RaiseLengthError();
    if (FHeader.Length != Value) {
        FHeader.Length = static_cast<uint16_t>(Value);
        FIsDirty = true;
    }
}

void TLarderBlock::SetTotalLength(int32_t Value) {
    if (FHeader.TotalLength != Value) {
        FHeader.TotalLength = Value;
        FIsDirty = true;
    }
}

void TLarderBlock::SetSignature(int32_t Value) {
    if (FHeader.Signature != Value) {
        FHeader.Signature = Value;
        FIsDirty = true;
    }
}

void TLarderBlock::SetPrevNumber(int32_t Value) {
    if (FHeader.PrevNumber != Value) {
        FHeader.PrevNumber = Value;
        FIsDirty = true;
    }
}

void TLarderBlock::SetNextNumber(int32_t Value) {
    if (FHeader.NextNumber != Value) {
        FHeader.NextNumber = Value;
        FIsDirty = true;
    }
}

uint32_t TLarderBlock::GetBlockData(uint32_t Offset, uint32_t LengthToGet, uint8_t* Dest) const {
    // A stored Length beyond the data area is never trusted past the area.
    const uint32_t Used = std::min<uint32_t>(FHeader.Length, GetDataAreaSize());
    if (Offset >= Used) return 0;
    // The return above guarantees Offset < Used, so the subtraction cannot wrap. With Length 100,
    // Offset 90 and LengthToGet 20, Count is 10.
    const uint32_t Count = std::min(LengthToGet, Used - Offset);
    if (Count > 0) std::memcpy(Dest, FData.data() + Offset, Count);
    return Count;
}

uint32_t TLarderBlock::PutBlockData(uint32_t Offset, uint32_t LengthToSet, const uint8_t* Source) {
    // Summed in 64 bits: in 32 bits, Offset 4294967295 plus 2 would wrap to 1 and pass the check.
    const uint64_t End = uint64_t(Offset) + LengthToSet;
    if (End > GetDataAreaSize()) RaiseLengthError();
    // Identical bytes are not rewritten, so storing the same data again does not by itself make
    // the block dirty.
    if (LengthToSet > 0 && std::memcmp(FData.data() + Offset, Source, LengthToSet) != 0) {
        std::memcpy(FData.data() + Offset, Source, LengthToSet);
        FIsDirty = true;
    }
    // Length follows the end of this write even when that shortens it: 10 bytes put at offset 20
    // of a block with Length 100 leave Length 30. Write the pieces of a block in ascending order.
    SetLength(static_cast<uint32_t>(End));
    return LengthToSet;
}

void TLarderBlock::TruncateBlockData(uint32_t Offset) {
    if (Offset >= GetDataAreaSize()) RaiseLengthError();
    SetLength(Offset);
    auto Tail = FData.begin() + Offset;
    // Scanned to the end of the area, not to the old Length, so leftovers beyond Length are
    // cleared too. A tail that is already zero does not set the flag.
    if (std::any_of(Tail, FData.end(), [](uint8_t B) { return B != 0; })) {
        std::fill(Tail, FData.end(), uint8_t(0));
        FIsDirty = true;
    }
}

void TLarderBlock::Initialize() {
    FHeader = {};
    std::fill(FData.begin(), FData.end(), uint8_t(0));
    FIsDirty = false;
}

void TLarderBlock::Clear() {
    FHeader = {};
    std::fill(FData.begin(), FData.end(), uint8_t(0));
    FIsDirty = true;
}

void TLarderBlock::Copy(const TLarderBlock& Other) {
    // FUseCount is left alone, because it tracks holders of this object and not of its contents.
    FIsDirty = Other.FIsDirty;
    FNumber = Other.FNumber;
    FHeader = Other.FHeader;
    const size_t Count = std::min(FData.size(), Other.FData.size());
    std::memcpy(FData.data(), Other.FData.data(), Count);
}

void TLarderBlock::Read(const uint8_t* IOBlock) {
    // The skip is silent, so a caller that needs fresh bytes must check UseCount and IsDirty
    // first.
    if (FUseCount > 0 || FIsDirty) return;
    std::memcpy(&FHeader, IOBlock, BlobBlockHeaderSize);
    std::memcpy(FData.data(), IOBlock + BlobBlockHeaderSize, FData.size());
    FIsDirty = false;
}

void TLarderBlock::Write(uint8_t* IOBlock) {
    std::memcpy(IOBlock, &FHeader, BlobBlockHeaderSize);
    std::memcpy(IOBlock + BlobBlockHeaderSize, FData.data(), FData.size());
    // The flag drops once the image is in IOBlock, which must hold the header plus the whole data
    // area. Getting those bytes to the file is then up to the caller.
    FIsDirty = false;
}

} // namespace larder
