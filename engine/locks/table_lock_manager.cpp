// One table's read, write and transaction locks in the lock file.
#include "engine/locks/table_lock_manager.h"

#include "engine/locks/database_lock_manager.h"
#include <algorithm>

#include "engine/files/engine_base.h"
#include "engine/types/lock_file_header.h"

namespace larder {

// Works out where one table's locks lie in the lock file from its table number, and records in
// state flags which of them this object holds. The database lock manager does the timed waiting
// and the unlocking. A flag changes only after the matching call has succeeded, so a raised error
// leaves it as it was. Asking for a lock already held, or releasing one not held, does nothing.
TLarderTableLockManager::TLarderTableLockManager(TLarderDatabaseLockManager& LockManager, int32_t TableID,
                                                 std::string TableName)
    : FLockManager(LockManager),
      FTableID(TableID),
      FTableName(std::move(TableName)) {}

void TLarderTableLockManager::Write(std::string& Buffer) const {
    // One byte holds the length, so the name is cut to the limit first: "Orders" is appended as
    // the byte 6 and six characters, with no terminator.
    const size_t Length = std::min<size_t>(FTableName.size(), LockFileMaxNameLength);
    Buffer.push_back(static_cast<char>(Length));
    Buffer.append(FTableName, 0, Length);
}

const std::string& TLarderTableLockManager::ProperDatabaseName() const { return FLockManager.ProperDatabaseName(); }

int64_t TLarderTableLockManager::ReadSlotBase() const {
    const TLarderLockConstants& C = FLockManager.Constants();
    // Tables are laid out downwards: table 0 uses ReadLockByte itself, table 2 a base two ranges
    // below it.
    return C.ReadLockByte - FTableID * C.ReadLockRange;
}

int64_t TLarderTableLockManager::WriteRangeOffset() const {
    const TLarderLockConstants& C = FLockManager.Constants();
    return C.WriteLockByte - FTableID * C.WriteLockRange;
}

int64_t TLarderTableLockManager::TransByteOffset() const { return FLockManager.Constants().TransLockByte - FTableID; }

void TLarderTableLockManager::Raise(uint16_t Code) const {
    RaiseError(Code, {.TableName = FTableName, .DatabaseName = ProperDatabaseName()});
}

bool TLarderTableLockManager::ReadLock() {
    // Any lock state already keeps writers out; the states are not counted.
    if (FLockStates != 0)
        return false;
    // The call fills in FReadLockSlot, which must stay unchanged until ReadUnlock, since an unlock
    // has to name the exact byte locked.
    if (!FLockManager.LockRandomSlot(FReadLockSlot, FLockManager.Settings().ReadLockTimeout, ReadSlotBase()))
        Raise(errReadLockTable);
    Include(lsReadLocked);
    return true;
}

void TLarderTableLockManager::ReadUnlock() {
    if (!IsLocked(lsReadLocked))
        return;
    if (!FLockManager.UnlockSlot(FReadLockSlot, ReadSlotBase()))
        Raise(errReadUnlockTable);
    Exclude(lsReadLocked);
}

// The result tells whether this call took the transaction byte, not whether it took the write
// lock; failing to get either lock raises an error.
bool TLarderTableLockManager::WriteLock(bool TransLock) {
    if (IsLocked(lsWriteLocked))
        return false;
    const uint16_t Timeout = FLockManager.Settings().WriteLockTimeout;
    const TLarderLockConstants& C = FLockManager.Constants();
    // The transaction byte comes first: a writer cannot start while another
    // session holds a transaction on the table, and the fixed order keeps
    // writers from waiting on each other in a cycle.
    bool TookTransByte = false;
    if (TransLock && !IsLocked(lsTransLocked)) {
        if (!FLockManager.LockRange(Timeout, 1, TransByteOffset()))
            Raise(errWriteLockTable);
        Include(lsTransLocked);
        TookTransByte = true;
    }
    // This wait has its own full time-out: with 90 seconds set, a call that also waits for the
    // transaction byte can take about 180.
    if (FLockManager.LockRange(Timeout, C.WriteLockRange, WriteRangeOffset())) {
        Include(lsWriteLocked);
        return TookTransByte;
    }
    // Give back only the byte this call took; one held for a transaction stays.
    if (TookTransByte) {
        FLockManager.UnlockRange(1, TransByteOffset());
        Exclude(lsTransLocked);
    }
    Raise(errWriteLockTable);
}

void TLarderTableLockManager::WriteUnlock(bool TransUnlock) {
    if (!IsLocked(lsWriteLocked))
        return;
    if (!FLockManager.UnlockRange(FLockManager.Constants().WriteLockRange, WriteRangeOffset()))
        Raise(errWriteUnlockTable);
    // Cleared before the transaction byte is released, so if that second unlock fails the flags
    // still show just the byte as held.
    Exclude(lsWriteLocked);
    if (TransUnlock && IsLocked(lsTransLocked)) {
        if (!FLockManager.UnlockRange(1, TransByteOffset()))
            Raise(errWriteUnlockTable);
        Exclude(lsTransLocked);
    }
}

// True means this call took the byte, false that it was already held, which lets a nested caller
// leave the release to the outer one.
bool TLarderTableLockManager::TransLock() {
    if (IsLocked(lsTransLocked))
        return false;
    if (!FLockManager.LockRange(FLockManager.Settings().TransLockTimeout, 1, TransByteOffset()))
        Raise(errTransLock);
    Include(lsTransLocked);
    return true;
}

void TLarderTableLockManager::TransUnlock() {
    if (!IsLocked(lsTransLocked))
        return;
    if (!FLockManager.UnlockRange(1, TransByteOffset()))
        Raise(errTransUnlock);
    Exclude(lsTransLocked);
}

} // namespace larder
