// Preparing records; appending, modifying and deleting them; keeping every index in step.
#include "engine/core/cursor.h"

#include "engine/core/cursor_pending.h"

namespace larder {

void TLarderCursor::ClearRecord(uint8_t* /*RecordBuffer*/) const { CursorPartNotBuilt("ClearRecord"); }

void TLarderCursor::InitRecord(uint8_t* /*RecordBuffer*/) { CursorPartNotBuilt("InitRecord"); }

void TLarderCursor::CheckRecordValidity(const uint8_t* /*RecordBuffer*/) { CursorPartNotBuilt("CheckRecordValidity"); }

void TLarderCursor::SetAutoIncFields(uint8_t* /*RecordBuffer*/, bool /*Increment*/) { CursorPartNotBuilt("SetAutoIncFields"); }

void TLarderCursor::SetRecordID(uint8_t* /*RecordBuffer*/, bool /*Increment*/) { CursorPartNotBuilt("SetRecordID"); }

void TLarderCursor::CalcRecordHash(const uint8_t* /*RecordBuffer*/, TMD5Digest& /*Digest*/) { CursorPartNotBuilt("CalcRecordHash"); }

uint16_t TLarderCursor::GetCurrentRecord(uint8_t* /*RecordBuffer*/, bool /*LockIt*/) { CursorPartNotBuilt("GetCurrentRecord"); }

void TLarderCursor::AppendRecord(uint8_t* /*RecordBuffer*/, bool /*RefreshFilter*/, bool /*SetRecordHash*/, bool /*SkipKeyChecks*/, bool /*SkipAutoInc*/, bool /*CopyRecordNo*/) { CursorPartNotBuilt("AppendRecord"); }

void TLarderCursor::ModifyRecord(uint8_t* /*RecordBuffer*/, bool /*UnlockIt*/, bool /*RefreshFilter*/, bool /*SkipKeyChecks*/) { CursorPartNotBuilt("ModifyRecord"); }

void TLarderCursor::CancelRecord() { CursorPartNotBuilt("CancelRecord"); }

void TLarderCursor::DeleteRecord(uint8_t* /*RecordBuffer*/, bool /*RefreshFilter*/) { CursorPartNotBuilt("DeleteRecord"); }

void TLarderCursor::FlushBuffers(bool /*ForceFlush*/, bool /*AdjustBuffers*/, bool /*ForceDataHeader*/, bool /*ForceIndexHeader*/, bool /*ForceBlobHeader*/) { CursorPartNotBuilt("FlushBuffers"); }

void TLarderCursor::InsertIndexKey(const uint8_t* /*Key*/, int32_t /*RecordNumber*/) { CursorPartNotBuilt("InsertIndexKey"); }

void TLarderCursor::DeleteIndexKey(const uint8_t* /*Key*/) { CursorPartNotBuilt("DeleteIndexKey"); }

void TLarderCursor::ReplaceIndexKey(const uint8_t* /*OldKey*/, const uint8_t* /*NewKey*/, int32_t /*RecordNumber*/) { CursorPartNotBuilt("ReplaceIndexKey"); }

void TLarderCursor::CheckNotReadOnly() { CursorPartNotBuilt("CheckNotReadOnly"); }

int TLarderCursor::CallRecordErrorHook(uint16_t /*ErrorCode*/, uint8_t /*ErrorType*/) { CursorPartNotBuilt("CallRecordErrorHook"); }

} // namespace larder
