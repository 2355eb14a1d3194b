// BLOBs opened through the cursor.
#include "engine/core/cursor.h"

#include "engine/core/cursor_pending.h"

namespace larder {

int32_t TLarderCursor::OpenBlob(uint16_t /*FieldNum*/, uint8_t* /*RecordBuffer*/, uint8_t /*Mode*/, bool /*UsePhysicalFields*/, bool /*SystemBlob*/, bool /*NoRemoteCall*/) { CursorPartNotBuilt("OpenBlob"); }

void TLarderCursor::GetBlob(uint16_t /*FieldNum*/, uint8_t* /*RecordBuffer*/, int32_t /*Offset*/, void* /*Buffer*/, int32_t /*ReadBytes*/, int32_t& /*ActualBytes*/, bool /*UsePhysicalFields*/) { CursorPartNotBuilt("GetBlob"); }

void TLarderCursor::PutBlob(uint16_t /*FieldNum*/, uint8_t* /*RecordBuffer*/, int32_t /*Offset*/, const void* /*Buffer*/, int32_t /*WriteBytes*/, bool /*UsePhysicalFields*/) { CursorPartNotBuilt("PutBlob"); }

void TLarderCursor::TruncateBlob(uint16_t /*FieldNum*/, uint8_t* /*RecordBuffer*/, int32_t /*NewBytes*/, bool /*UsePhysicalFields*/) { CursorPartNotBuilt("TruncateBlob"); }

void TLarderCursor::GetBlobSize(uint16_t /*FieldNum*/, uint8_t* /*RecordBuffer*/, int32_t& /*Size*/, bool /*UsePhysicalFields*/) { CursorPartNotBuilt("GetBlobSize"); }

void TLarderCursor::FreeBlob(uint16_t /*FieldNum*/, uint8_t* /*RecordBuffer*/, bool /*UsePhysicalFields*/, bool /*SystemBlob*/) { CursorPartNotBuilt("FreeBlob"); }

bool TLarderCursor::ValidBlobHandle(uint16_t /*FieldNum*/, const uint8_t* /*RecordBuffer*/, bool /*UsePhysicalFields*/) { CursorPartNotBuilt("ValidBlobHandle"); }

TLarderBlobBuffer* TLarderCursor::FindBlobBuffer(int32_t /*Handle*/) { CursorPartNotBuilt("FindBlobBuffer"); }

void TLarderCursor::DeleteAllBlobs(uint8_t* /*RecordBuffer*/) { CursorPartNotBuilt("DeleteAllBlobs"); }

void TLarderCursor::CopyBlobBlocks(const uint8_t* /*SourceRecordBuffer*/, uint8_t* /*DestRecordBuffer*/, bool /*UsePhysicalFields*/) { CursorPartNotBuilt("CopyBlobBlocks"); }

void TLarderCursor::UpdateBlobBlocks(uint8_t* /*RecordBuffer*/, bool /*ReuseBlockNumbers*/, bool /*UsePhysicalFields*/) { CursorPartNotBuilt("UpdateBlobBlocks"); }

void TLarderCursor::UpdateBlobSignatures(uint8_t* /*RecordBuffer*/, bool /*UsePhysicalFields*/) { CursorPartNotBuilt("UpdateBlobSignatures"); }

void TLarderCursor::CancelAllBlobs(uint8_t* /*RecordBuffer*/) { CursorPartNotBuilt("CancelAllBlobs"); }

void TLarderCursor::FreeAllBlobs(bool /*ForceFree*/, bool /*NoRemoteCall*/) { CursorPartNotBuilt("FreeAllBlobs"); }

void TLarderCursor::CreateBlobCopies(uint8_t* /*RecordBuffer*/, bool /*UsePhysicalFields*/) { CursorPartNotBuilt("CreateBlobCopies"); }

bool TLarderCursor::WriteRecordBlobs(uint8_t* /*RecordBuffer*/) { CursorPartNotBuilt("WriteRecordBlobs"); }

int32_t TLarderCursor::OpenBlobCount() const { CursorPartNotBuilt("OpenBlobCount"); }

} // namespace larder
