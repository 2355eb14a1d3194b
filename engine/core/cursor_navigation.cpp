// Index selection, the descent and moves, record numbers and counts, record blocks.
#include "engine/core/cursor.h"

#include "engine/core/cursor_pending.h"

namespace larder {

// The string passed on is the method's own name and ends up in the exception text. It is a plain
// literal that the compiler does not check, so renaming a method means changing it by hand.
void TLarderCursor::SetIndexName(const std::string& /*Value*/) { CursorPartNotBuilt("SetIndexName"); }

void TLarderCursor::SetIndexPos(uint8_t /*Value*/) { CursorPartNotBuilt("SetIndexPos"); }

// Control leaves by std::logic_error and not by a null pointer, so a null check at the call site
// does not cover this path.
const TLarderIndexDefinition* TLarderCursor::GetIndexDefinition(int32_t /*CurIndexPos*/) const { CursorPartNotBuilt("GetIndexDefinition"); }

bool TLarderCursor::IndexExists(const std::string& /*NewName*/) const { CursorPartNotBuilt("IndexExists"); }

void TLarderCursor::SetToBegin() { CursorPartNotBuilt("SetToBegin"); }

void TLarderCursor::SetToEnd() { CursorPartNotBuilt("SetToEnd"); }

// The uint16_t result is not produced either: the exception replaces any status code, and a loop
// that tests the result for its end is left by unwinding.
uint16_t TLarderCursor::GetNextRecord(uint8_t* /*RecordBuffer*/) { CursorPartNotBuilt("GetNextRecord"); }

uint16_t TLarderCursor::GetPriorRecord(uint8_t* /*RecordBuffer*/) { CursorPartNotBuilt("GetPriorRecord"); }

bool TLarderCursor::SetToRecordNumber(int32_t /*Value*/) { CursorPartNotBuilt("SetToRecordNumber"); }

int32_t TLarderCursor::GetRecordNumber() const { CursorPartNotBuilt("GetRecordNumber"); }

int32_t TLarderCursor::GetPhysicalRecordNumber() const { CursorPartNotBuilt("GetPhysicalRecordNumber"); }

// Not const, unlike GetRecordNumber and GetPhysicalRecordNumber above, so it cannot be called
// through a const cursor.
int32_t TLarderCursor::GetRecordCount() { CursorPartNotBuilt("GetRecordCount"); }

const uint8_t* TLarderCursor::CurrentRecordBytes() const { CursorPartNotBuilt("CurrentRecordBytes"); }

void TLarderCursor::RefreshCurrentRecord(int /*Direction*/) { CursorPartNotBuilt("RefreshCurrentRecord"); }

void TLarderCursor::VerifyCurrentRecord(int /*Direction*/) { CursorPartNotBuilt("VerifyCurrentRecord"); }

void TLarderCursor::RepositionCurrentRecord() { CursorPartNotBuilt("RepositionCurrentRecord"); }

void TLarderCursor::RefreshRangeAndFilters() { CursorPartNotBuilt("RefreshRangeAndFilters"); }

void TLarderCursor::SetCurrentRecord(int32_t /*RecNumber*/) { CursorPartNotBuilt("SetCurrentRecord"); }

uint32_t TLarderCursor::GetReadAheadEstimate(uint32_t /*Count*/, int /*Direction*/) { CursorPartNotBuilt("GetReadAheadEstimate"); }

// NumRecords is not examined, so zero or a negative count ends in the same exception as a valid
// one. RecordBuffers stays as the caller left it, and there is no partial count to read.
int32_t TLarderCursor::GetNextRecordBlock(int32_t /*NumRecords*/, uint8_t* /*RecordBuffers*/) { CursorPartNotBuilt("GetNextRecordBlock"); }

int32_t TLarderCursor::GetPriorRecordBlock(int32_t /*NumRecords*/, uint8_t* /*RecordBuffers*/) { CursorPartNotBuilt("GetPriorRecordBlock"); }

void TLarderCursor::RefreshRecordBlock(int32_t /*NumRecords*/, const uint8_t* /*Bookmarks*/, uint8_t* /*RecordBuffers*/) { CursorPartNotBuilt("RefreshRecordBlock"); }

void TLarderCursor::SelectIndex(uint8_t /*IndexPos*/) { CursorPartNotBuilt("SelectIndex"); }

// The key pointer is not dereferenced before the throw, so even a null Key gives std::logic_error
// and no memory fault.
bool TLarderCursor::SeekKey(const uint8_t* /*Key*/, bool /*SoftSeek*/, bool /*KeepCrack*/) { CursorPartNotBuilt("SeekKey"); }

void TLarderCursor::GoToFirstKey() { CursorPartNotBuilt("GoToFirstKey"); }

void TLarderCursor::GoToLastKey() { CursorPartNotBuilt("GoToLastKey"); }

void TLarderCursor::MoveBy(int32_t /*Count*/) { CursorPartNotBuilt("MoveBy"); }

void TLarderCursor::SetEmptyPosition() { CursorPartNotBuilt("SetEmptyPosition"); }

bool TLarderCursor::KeyExists(const uint8_t* /*Key*/) { CursorPartNotBuilt("KeyExists"); }

// Key is an output buffer that stays unwritten here. A caller that catches the exception must not
// go on to use an uninitialised buffer as a key.
void TLarderCursor::GetCurrentKey(uint8_t* /*Key*/) const { CursorPartNotBuilt("GetCurrentKey"); }

void TLarderCursor::RefreshRange() { CursorPartNotBuilt("RefreshRange"); }

void TLarderCursor::BuildKey(const uint8_t* /*RecordBuffer*/, uint8_t* /*Key*/) const { CursorPartNotBuilt("BuildKey"); }

int32_t TLarderCursor::CurrentRecordNumber() const { CursorPartNotBuilt("CurrentRecordNumber"); }

// Neither true nor false comes back, so an emptiness test used as a guard stops the guarded code
// and its alternative alike.
bool TLarderCursor::ViewIsEmpty() { CursorPartNotBuilt("ViewIsEmpty"); }

} // namespace larder
