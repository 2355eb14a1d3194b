// The locking members of a table manager.
#include "engine/locks/table_manager_locks.h"

#include <chrono>
#include <thread>

#include "engine/files/engine_base.h"
#include "engine/locks/database_lock_manager.h"
#include "engine/locks/table_lock_manager.h"

namespace larder {

TLarderTableManagerLocks::TLarderTableManagerLocks(TLarderTableLockHost& Host, TLarderLockConstants Constants)
    : FHost(Host),
      FConstants(Constants) {}

void TLarderTableManagerLocks::Raise(uint16_t Code) const {
    RaiseError(Code, {.TableName = FHost.ProperTableName(), .DatabaseName = FHost.ProperDatabaseName()});
}

void TLarderTableManagerLocks::Pause() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(FHost.LockWaitTime()));
}

bool TLarderTableManagerLocks::DataLock(int64_t Offset, int64_t Length, bool LockIt) {
    // A read-only database takes no locks anywhere: every request succeeds.
    if (FTableManagerLocks != nullptr && FTableManagerLocks->LockManager().ReadOnly())
        return true;
    return FHost.LockDataRegion(static_cast<uint64_t>(Offset), static_cast<uint64_t>(Length), LockIt);
}

bool TLarderTableManagerLocks::LockWithRetries(int64_t Offset, int64_t Length, bool* ReadLockChanged) {
    for (uint32_t Failures = 0;;) {
        if (DataLock(Offset, Length, true))
            return true;
        // Never wait while holding the table read lock: the holder of this
        // range may be waiting for our readers to leave so it can write.
        if (ReadLockChanged != nullptr)
            ReadUnlockTable();
        if (++Failures > FHost.LockRetryCount())
            return false;
        Pause();
        if (ReadLockChanged != nullptr)
            *ReadLockChanged = ReadLockTable() || *ReadLockChanged;
    }
}

// --- Table read and write locks ---

bool TLarderTableManagerLocks::ReadLockTable() {
    if (FTableManagerLocks == nullptr || UserTableLockHeld())
        return false;
    if (FTableManagerLocks->ReadLock())
        return PerformChangeDetection();
    return false;
}

void TLarderTableManagerLocks::ReadUnlockTable() {
    if (FTableManagerLocks == nullptr || UserTableLockHeld())
        return;
    FTableManagerLocks->ReadUnlock();
}

bool TLarderTableManagerLocks::WriteLockTable() {
    if (FTableManagerLocks == nullptr || UserTableLockHeld())
        return false;
    // Only a newly taken transaction byte means others may have written since
    // we last looked. Inside a transaction the byte has kept writers out all
    // along, and our own stamps are ahead of the file's: detecting there would
    // throw the transaction's cached changes away.
    if (FTableManagerLocks->WriteLock(!FHost.InTransaction()))
        return PerformChangeDetection();
    return false;
}

void TLarderTableManagerLocks::WriteUnlockTable() {
    if (FTableManagerLocks == nullptr || UserTableLockHeld())
        return;
    FTableManagerLocks->WriteUnlock(!FHost.InTransaction());
}

bool TLarderTableManagerLocks::PerformChangeDetection() {
    if (FTableManagerLocks == nullptr)
        return false;
    return larder::PerformChangeDetection(FHost);
}

// --- Record locks ---

bool TLarderTableManagerLocks::LockRecord(int32_t RecordToLock) {
    if (UserTableLockHeld())
        return false;
    if (RecordToLock <= 0 || RecordToLock > FConstants.RecordLockRange || FRecordLocks.contains(RecordToLock))
        Raise(errLockRecord);
    bool Changed = false;
    // A deferred unlock left the byte locked.
    if (!FTransactionRecordLocks.contains(RecordToLock)) {
        const bool Strict = FHost.StrictChangeDetection();
        if (!Strict)
            Changed = ReadLockTable() || Changed;
        if (!LockWithRetries(RecordLockOffset(RecordToLock), 1, &Changed))
            Raise(errLockRecord);
    }
    FRecordLocks.insert(RecordToLock);
    FTransactionRecordLocks.erase(RecordToLock);
    return Changed;
}

void TLarderTableManagerLocks::UnlockRecord(int32_t RecordToUnlock) {
    if (UserTableLockHeld())
        return;
    if (RecordToUnlock == 0 ||
        (!FRecordLocks.contains(RecordToUnlock) && !FTransactionRecordLocks.contains(RecordToUnlock)))
        Raise(errUnlockTable);
    if (FHost.InTransaction()) {
        FTransactionRecordLocks.insert(RecordToUnlock);
    } else {
        if (!DataLock(RecordLockOffset(RecordToUnlock), 1, false))
            Raise(errUnlockTable);
        FTransactionRecordLocks.erase(RecordToUnlock);
    }
    FRecordLocks.erase(RecordToUnlock);
}

void TLarderTableManagerLocks::UnlockAll(bool TransactionLocks) {
    // Release everything, and report the first refusal only afterwards, so
    // one failing unlock does not leave the others held.
    bool Failed = false;
    const TLarderLockNumbers Records = TransactionLocks ? FTransactionRecordLocks : FRecordLocks;
    for (const int32_t Record : Records) {
        if (!DataLock(RecordLockOffset(Record), 1, false))
            Failed = true;
        FRecordLocks.erase(Record);
        FTransactionRecordLocks.erase(Record);
    }
    if (TransactionLocks ? FTransactionTableLock : FTableLock) {
        if (!DataLock(TableLockOffset(), FConstants.RecordLockRange, false))
            Failed = true;
        FTableLock = false;
        FTransactionTableLock = false;
    }
    if (Failed)
        Raise(errUnlockTable);
}

// --- The user table lock ---

bool TLarderTableManagerLocks::LockTable() {
    if (FTableLock || !FRecordLocks.empty() || !FTransactionRecordLocks.empty())
        Raise(errLockTable);
    bool Changed = false;
    // A table lock whose release was deferred is still held in the file.
    if (!FTransactionTableLock) {
        if (!LockWithRetries(TableLockOffset(), FConstants.RecordLockRange))
            Raise(errLockTable);
        if (FTableManagerLocks != nullptr && FTableManagerLocks->LockStates() == 0)
            Changed = PerformChangeDetection();
    }
    FTableLock = true;
    FTransactionTableLock = false;
    return Changed;
}

void TLarderTableManagerLocks::UnlockTable() {
    if (!FTableLock && !FTransactionTableLock)
        Raise(errUnlockTable);
    if (FHost.InTransaction()) {
        FTransactionTableLock = true;
    } else {
        if (!DataLock(TableLockOffset(), FConstants.RecordLockRange, false))
            Raise(errUnlockTable);
        FTransactionTableLock = false;
    }
    FTableLock = false;
}

// --- Semaphores ---

bool TLarderTableManagerLocks::LockSemaphore(int32_t Semaphore) {
    if (Semaphore < 1 || Semaphore > FConstants.SemaphoreLockRange || FSemaphoreLocks.contains(Semaphore))
        return false;
    if (!LockWithRetries(SemaphoreOffset(Semaphore), 1))
        return false;
    FSemaphoreLocks.insert(Semaphore);
    return true;
}

bool TLarderTableManagerLocks::UnlockSemaphore(int32_t Semaphore) {
    if (Semaphore < 1 || Semaphore > FConstants.SemaphoreLockRange || !FSemaphoreLocks.contains(Semaphore))
        return false;
    if (!DataLock(SemaphoreOffset(Semaphore), 1, false))
        return false;
    FSemaphoreLocks.erase(Semaphore);
    return true;
}

void TLarderTableManagerLocks::UnlockAllSemaphores() {
    const TLarderLockNumbers Held = FSemaphoreLocks;
    for (const int32_t Semaphore : Held) UnlockSemaphore(Semaphore);
}

// --- Transactions ---

bool TLarderTableManagerLocks::StartTransactionLocks(bool Restricted) {
    if (FTableManagerLocks == nullptr)
        return false;
    if (Restricted)
        return FTableManagerLocks->TransLock() && PerformChangeDetection();
    FTableManagerLocks->Include(lsTransLocked);
    return PerformChangeDetection();
}

void TLarderTableManagerLocks::EndTransactionLocks(bool Restricted) {
    UnlockAll(true);
    if (Restricted && FTableManagerLocks != nullptr)
        FTableManagerLocks->TransUnlock();
}

} // namespace larder
