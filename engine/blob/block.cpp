// Cached BLOB blocks: header accessors, data-area transfers and the stored image.
#include "engine/blob/block.h"

#include <algorithm>
#include <cstring>

#include "engine/blob/blob_file.h"
#include "engine/files/engine_base.h"

namespace larder {

// Holds one BLOB block in memory as a header and a data area, and converts between that pair and
// the stored image. Read deciphers the image and then splits it; Write joins the parts and
// enciphers the joined copy, so the cached block stays in plain form. The setters and data methods
// mark the block dirty only when a value or byte really changes, while Clear marks it regardless.
TLarderBlock::TLarderBlock(TLarderBlobFile& BlobFile) : TLarderBuffer(BlobFile) {}

TLarderBlobFile& TLarderBlock::BlobFile() const { return static_cast<TLarderBlobFile&>(FBufferedFile); }

void TLarderBlock::RaiseLengthError() const { BlobFile().RaiseBlobError(errInvalidBlobLength); }

void TLarderBlock::SetLength(uint32_t Value) {
    if (Value > GetDataAreaSize())
        RaiseLengthError();
    if (FHeader.Length != Value) {
        // The check above makes the narrowing lossless: even a 65536-byte block has a data area of
        // 65536 - 18 = 65518 bytes, which fits in 16 bits.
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
    if (Offset >= Used)
        return 0;
    // With Length 100, asking for 50 bytes at offset 80 copies 20. The subtraction cannot wrap,
    // because Offset is below Used here.
    const uint32_t Count = std::min(LengthToGet, Used - Offset);
    if (Count > 0)
        std::memcpy(Dest, FBuffer.data() + Offset, Count);
    return Count;
}

uint32_t TLarderBlock::PutBlockData(uint32_t Offset, uint32_t LengthToSet, const uint8_t* Source) {
    // Summed in 64 bits, so a large offset plus a large length cannot wrap round and pass the
    // check.
    const uint64_t End = uint64_t(Offset) + LengthToSet;
    if (End > GetDataAreaSize())
        RaiseLengthError();
    if (LengthToSet > 0 && std::memcmp(FBuffer.data() + Offset, Source, LengthToSet) != 0) {
        std::memcpy(FBuffer.data() + Offset, Source, LengthToSet);
        FIsDirty = true;
    }
    // Length is set to the end of this write even when it was larger: 10 bytes stored at offset 0
    // of a block with Length 400 leave Length 10. Bytes past the end stay in the buffer until
    // TruncateBlockData zeroes them, so a block has to be filled front to back.
    SetLength(static_cast<uint32_t>(End));
    return LengthToSet;
}

void TLarderBlock::TruncateBlockData(uint32_t Offset) {
    // An offset equal to the data area is refused as well, so a completely filled block must not
    // be passed through here.
    if (Offset >= GetDataAreaSize())
        RaiseLengthError();
    SetLength(Offset);
    auto Tail = FBuffer.begin() + Offset;
    auto End = FBuffer.begin() + GetDataAreaSize();
    if (std::any_of(Tail, End, [](uint8_t B) { return B != 0; })) {
        std::fill(Tail, End, uint8_t(0));
        FIsDirty = true;
    }
}

void TLarderBlock::Initialize(int32_t DefinitionPos) {
    TLarderBuffer::Initialize(DefinitionPos);
    FHeader = {};
}

void TLarderBlock::Clear() {
    FHeader = {};
    std::fill(FBuffer.begin(), FBuffer.end(), uint8_t(0));
    FIsDirty = true;
}

void TLarderBlock::Copy(const TLarderBuffer& Source) {
    TLarderBuffer::Copy(Source);
    if (auto* Other = dynamic_cast<const TLarderBlock*>(&Source))
        FHeader = Other->FHeader;
}

void TLarderBlock::Read(const uint8_t* ReadBuffer) {
    // Returning here leaves header, data and dirty flag untouched together, so the block never
    // mixes old and new parts.
    if (!MayRefresh())
        return;
    TLarderBlobFile& File = BlobFile();
    const uint8_t* Bytes = ReadBuffer;
    if (File.Encrypted())
        Bytes = File.DecipherBlock(ReadBuffer);
    std::memcpy(&FHeader, Bytes, BlobBlockHeaderSize);
    std::memcpy(FBuffer.data(), Bytes + BlobBlockHeaderSize, GetDataAreaSize());
    FIsDirty = false;
}

void TLarderBlock::Write(uint8_t* WriteBuffer) {
    std::memcpy(WriteBuffer, &FHeader, BlobBlockHeaderSize);
    std::memcpy(WriteBuffer + BlobBlockHeaderSize, FBuffer.data(), GetDataAreaSize());
    TLarderBlobFile& File = BlobFile();
    File.EncryptBuffer(WriteBuffer, File.GetIOBlockSize());
    WriteDone();
}

bool TLarderBlock::IsEqualTo(const TLarderBuffer& Other) const {
    auto* Block = dynamic_cast<const TLarderBlock*>(&Other);
    // The header lies outside the base buffer's content, so it needs its own comparison; a buffer
    // of another kind is simply unequal.
    return Block != nullptr && std::memcmp(&FHeader, &Block->FHeader, sizeof FHeader) == 0 &&
           TLarderBuffer::IsEqualTo(Other);
}

} // namespace larder
