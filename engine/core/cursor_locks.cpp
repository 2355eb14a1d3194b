// The cursor's locks, change detection and the read and write protocols.
#include "engine/core/cursor.h"

#include "engine/core/cursor_pending.h"

namespace larder {

// Throws std::logic_error before any lock is requested, so a caller that catches it has nothing to
// release.
void TLarderCursor::ReadLockTable() { CursorPartNotBuilt("ReadLockTable"); }

void TLarderCursor::ReadUnlockTable() { CursorPartNotBuilt("ReadUnlockTable"); }

void TLarderCursor::WriteLockTable() { CursorPartNotBuilt("WriteLockTable"); }

void TLarderCursor::WriteUnlockTable() { CursorPartNotBuilt("WriteUnlockTable"); }

// The exception is not a false result: code that retries when a lock is refused will not see a
// refusal here, but will unwind instead.
bool TLarderCursor::LockRecord(int32_t /*RecordToLock*/) { CursorPartNotBuilt("LockRecord"); }

void TLarderCursor::UnlockRecord(int32_t /*RecordToUnlock*/) { CursorPartNotBuilt("UnlockRecord"); }

bool TLarderCursor::LockTable() { CursorPartNotBuilt("LockTable"); }

void TLarderCursor::UnlockTable() { CursorPartNotBuilt("UnlockTable"); }

bool TLarderCursor::RecordIsLocked() const { CursorPartNotBuilt("RecordIsLocked"); }

bool TLarderCursor::TableIsLocked() const { CursorPartNotBuilt("TableIsLocked"); }

bool TLarderCursor::LockSemaphore(int32_t /*SemaphoreToLock*/) { CursorPartNotBuilt("LockSemaphore"); }

bool TLarderCursor::UnlockSemaphore(int32_t /*SemaphoreToUnlock*/) { CursorPartNotBuilt("UnlockSemaphore"); }

// Being const does not keep this from throwing, so even a plain state query needs a caller ready
// for std::logic_error.
bool TLarderCursor::PerformChangeDetection() const { CursorPartNotBuilt("PerformChangeDetection"); }

void TLarderCursor::SynchLastUpdateStamps() { CursorPartNotBuilt("SynchLastUpdateStamps"); }

void TLarderCursor::CheckTransaction() { CursorPartNotBuilt("CheckTransaction"); }

bool TLarderCursor::GetInTransaction() const { CursorPartNotBuilt("GetInTransaction"); }

void TLarderCursor::Refresh() { CursorPartNotBuilt("Refresh"); }

void TLarderCursor::ForceRefresh() { CursorPartNotBuilt("ForceRefresh"); }

bool TLarderCursor::CacheMissReadLock() { CursorPartNotBuilt("CacheMissReadLock"); }

void TLarderCursor::BeginRead() { CursorPartNotBuilt("BeginRead"); }

// Do not call this from a destructor without catching: destructors are noexcept by default, so the
// std::logic_error would end in std::terminate. The same holds for EndWrite and the unlock
// methods.
void TLarderCursor::EndRead() { CursorPartNotBuilt("EndRead"); }

void TLarderCursor::BeginWrite() { CursorPartNotBuilt("BeginWrite"); }

void TLarderCursor::EndWrite() { CursorPartNotBuilt("EndWrite"); }

// Throws like the rest, so statements placed after a call to it do not run.
void TLarderCursor::RefreshAfterChange() { CursorPartNotBuilt("RefreshAfterChange"); }

} // namespace larder
