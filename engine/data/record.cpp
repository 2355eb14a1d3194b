/*
 * Gives a cached record typed access to the fixed parts of its buffer and moves it to and from the
 * I/O buffers. Getters and setters pass Data() to the record_format functions, and the setters
 * other than SetOriginalNumber also mark the record dirty. Ciphering is done on the slot of the
 * I/O buffer, before the base class takes it on a read and after the base class fills it on a
 * write.
 */
#include "engine/data/record.h"

#include <cstring>

#include "engine/data/data_file.h"
#include "engine/data/record_format.h"

namespace larder {

TLarderRecord::TLarderRecord(TLarderDataFile& DataFile) : TLarderBuffer(DataFile) {}

// The constructor accepts only a TLarderDataFile and hands it to the base, so this downcast of
// FBufferedFile holds.
TLarderDataFile& TLarderRecord::DataFile() const { return static_cast<TLarderDataFile&>(FBufferedFile); }

uint8_t TLarderRecord::GetStatus() const { return GetRecordStatus(Data()); }

void TLarderRecord::SetStatus(uint8_t Value) {
    SetRecordStatus(Data(), Value);
    MarkDirty();
}

int32_t TLarderRecord::GetID() const { return GetRecordID(Data()); }

void TLarderRecord::SetID(int32_t Value) {
    SetRecordID(Data(), Value);
    MarkDirty();
}

TMD5Digest TLarderRecord::GetHash() const { return GetRecordHash(Data()); }

void TLarderRecord::SetHash(const TMD5Digest& Value) {
    SetRecordHash(Data(), Value);
    MarkDirty();
}

// The status decides what bytes 1-4 mean: an active record holding 12 there gives 0 here, while
// GetOriginalNumber gives 12.
int32_t TLarderRecord::GetNextFreeNumber() const { return GetStatus() == RecordDeleted ? GetRecordNo(Data()) : 0; }

void TLarderRecord::SetNextFreeNumber(int32_t Value) {
    SetRecordNo(Data(), Value);
    MarkDirty();
}

int32_t TLarderRecord::GetOriginalNumber() const { return GetRecordNo(Data()); }

void TLarderRecord::SetOriginalNumber(int32_t Value) { SetRecordNo(Data(), Value); }

void TLarderRecord::Read(const uint8_t* ReadBuffer) {
    // The slot belongs to the read buffer of the window being distributed;
    // deciphering it in place is what that buffer is for.
    DataFile().DecipherBlock(const_cast<uint8_t*>(ReadBuffer), DataFile().GetIOBlockSize());
    TLarderBuffer::Read(ReadBuffer);
}

void TLarderRecord::InitializeForRead(int32_t DefinitionPos) {
    // Full initialization is needed only while the buffer's size differs from the file's;
    // otherwise a state reset is enough.
    if (FBuffer.size() != FBufferedFile.GetBufferSize())
        Initialize(DefinitionPos);
    else
        ResetState();
}

void TLarderRecord::Write(uint8_t* WriteBuffer) {
    TLarderBuffer::Write(WriteBuffer);
    // Must follow the base Write, which would otherwise put plain bytes over the enciphered slot.
    DataFile().EncipherBlock(WriteBuffer, DataFile().GetIOBlockSize());
}

} // namespace larder
