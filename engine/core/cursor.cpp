// Open, close and state of a cursor.
#include "engine/core/cursor.h"

#include "engine/core/cursor_pending.h"
#include "engine/core/page.h"
#include "engine/core/record.h"

namespace larder {

TLarderCursor::TLarderCursor(TLarderDatabaseManager& Database) : FDatabase(Database) {}

// Defined here and not inline, so that the members are destroyed where page.h and record.h are
// included and their types are complete.
TLarderCursor::~TLarderCursor() = default;

// CursorPartNotBuilt throws std::logic_error with the operation's name, here "cursor operation not
// built: OpenCursor". Both flags are ignored and no cursor state changes before the throw.
void TLarderCursor::OpenCursor(bool /*NoRemoteCall*/, bool /*InitializeOnly*/) { CursorPartNotBuilt("OpenCursor"); }

void TLarderCursor::CloseCursor(bool /*FreeIfTemporary*/) { CursorPartNotBuilt("CloseCursor"); }

TLarderSessionManager& TLarderCursor::SessionManager() const { CursorPartNotBuilt("SessionManager"); }

// No return statement is needed in the methods with a result, because CursorPartNotBuilt is marked
// [[noreturn]]. Dropping that attribute would make the compiler see them running off their end.
std::string TLarderCursor::GetProperTableName() const { CursorPartNotBuilt("GetProperTableName"); }

bool TLarderCursor::Exclusive() const { CursorPartNotBuilt("Exclusive"); }

bool TLarderCursor::LocksNothing() const { CursorPartNotBuilt("LocksNothing"); }

uint16_t TLarderCursor::GetFieldCount() const { CursorPartNotBuilt("GetFieldCount"); }

const TLarderFieldDefinition* TLarderCursor::GetFieldDefinitionByNumber(uint16_t /*FieldNum*/) const { CursorPartNotBuilt("GetFieldDefinitionByNumber"); }

const TLarderFieldDefinition* TLarderCursor::GetFieldDefinitionByName(const std::string& /*Name*/) const { CursorPartNotBuilt("GetFieldDefinitionByName"); }

// RecordBuffer and FieldBuffer are not touched, so a caller that catches the exception finds its
// own bytes unchanged.
bool TLarderCursor::GetField(uint16_t /*FieldNum*/, const uint8_t* /*RecordBuffer*/, void* /*FieldBuffer*/) const { CursorPartNotBuilt("GetField"); }

void TLarderCursor::PutField(uint16_t /*FieldNum*/, uint8_t* /*RecordBuffer*/, const void* /*FieldBuffer*/, bool /*BlobEmpty*/) { CursorPartNotBuilt("PutField"); }

int32_t TLarderCursor::GetTotalRecordCount() const { CursorPartNotBuilt("GetTotalRecordCount"); }

} // namespace larder
