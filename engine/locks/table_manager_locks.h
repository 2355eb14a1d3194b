// The locking members of a table manager: the table read and write locks
// through the table's lock manager (with change detection when a lock is newly
// taken), the record locks, the user table lock and the semaphores in the
// table's data file, and the unlocks deferred to the end of a transaction.
//
// The table manager owns one of these (or derives from it) and implements
// TLarderTableLockHost for it. After opening a shared table it sets the
// table's lock manager (SetTableLockManager with the result of the database
// lock manager's AddTable); an exclusive or marked-read-only table leaves it
// null and then takes no table locks and detects no changes. Closing the
// table calls UnlockAll(false), UnlockAllSemaphores, ReadUnlockTable and
// WriteUnlockTable.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "engine/locks/change_detection.h"
#include "engine/types/lock_constants.h"

namespace larder {

class TLarderTableLockManager;

// What the locking members need from their table manager and session.
class TLarderTableLockHost : public TLarderChangeDetectionTarget {
public:
    // A byte-range lock or unlock in the table's data file.
    virtual bool LockDataRegion(uint64_t Offset, uint64_t LockLength, bool LockIt) = 0;
    // The table takes part in a transaction of its session.
    virtual bool InTransaction() const = 0;
    // Session settings: strict change detection, the retries of record
    // locks, the user table lock and semaphores, and the pause between them
    // in milliseconds.
    virtual bool StrictChangeDetection() const = 0;
    virtual uint8_t LockRetryCount() const = 0;
    virtual uint16_t LockWaitTime() const = 0;
    // Names for error messages.
    virtual std::string ProperTableName() const = 0;
    virtual std::string ProperDatabaseName() const = 0;
};

// Sets of record or semaphore numbers, iterated in ascending order.
using TLarderLockNumbers = std::set<int32_t>;

class TLarderTableManagerLocks {
public:
    explicit TLarderTableManagerLocks(
        TLarderTableLockHost& Host,
        TLarderLockConstants Constants = TLarderLockConstants::Compute(DefaultMaximumNumRecords));
    TLarderTableManagerLocks(const TLarderTableManagerLocks&) = delete;
    TLarderTableManagerLocks& operator=(const TLarderTableManagerLocks&) = delete;

    void SetTableLockManager(TLarderTableLockManager* Value) { FTableManagerLocks = Value; }
    TLarderTableLockManager* TableLockManager() const { return FTableManagerLocks; }

    // Table read and write locks. True only when this call took the lock and
    // change detection found a change (the caches were then dropped). Nothing
    // happens without a table lock manager or while the user table lock is held.
    bool ReadLockTable();
    void ReadUnlockTable();
    // The write lock also takes the table's transaction byte outside a transaction.
    bool WriteLockTable();
    void WriteUnlockTable();
    // False without a table lock manager: an exclusive or read-only table
    // has nobody to share it with.
    bool PerformChangeDetection();

    // Locks a record in the data file, waiting by counted retries with the
    // table read lock released during every pause. True when a read-lock
    // acquisition on the way found a change. Error errLockRecord for record 0, for a
    // record this table manager has locked already, or when the retries run out.
    bool LockRecord(int32_t RecordToLock);
    // Error errUnlockTable when this table manager does not hold the record. Inside a
    // transaction the byte stays locked until the transaction ends.
    void UnlockRecord(int32_t RecordToUnlock);
    // Releases every record of the transaction set (true) or of the held set
    // (false) in ascending order, then the user table lock of the same kind.
    void UnlockAll(bool TransactionLocks);
    // The user table lock over every record byte. Error errLockTable when held
    // already, while any record lock is held, or when the retries run out.
    bool LockTable();
    void UnlockTable();
    // Semaphores 1..1024: false when out of range, held already, or the
    // retries run out; no error.
    bool LockSemaphore(int32_t Semaphore);
    bool UnlockSemaphore(int32_t Semaphore);
    void UnlockAllSemaphores();

    // The table's part of a transaction. Restricted: takes the table's
    // transaction byte. Unrestricted: notes the database transaction lock that
    // the database manager took. Either way with change detection when the
    // protection is new; true when it found a change.
    bool StartTransactionLocks(bool Restricted);
    // After a commit with release of locks or a rollback: the deferred
    // unlocks, then (restricted) the transaction byte.
    void EndTransactionLocks(bool Restricted);

    bool RecordIsLocked(int32_t RecordNum) const { return RecordNum != 0 && FRecordLocks.contains(RecordNum); }
    bool TableIsLocked() const { return FTableLock; }
    bool CheckForRecordLock(int32_t RecordNum) const { return FRecordLocks.contains(RecordNum); }
    bool CheckForTransactionRecordLock(int32_t RecordNum) const { return FTransactionRecordLocks.contains(RecordNum); }
    bool TransactionTableLock() const { return FTransactionTableLock; }
    const TLarderLockNumbers& RecordLocks() const { return FRecordLocks; }
    const TLarderLockNumbers& TransactionRecordLocks() const { return FTransactionRecordLocks; }
    const TLarderLockNumbers& SemaphoreLocks() const { return FSemaphoreLocks; }

    // Offsets in the data file.
    int64_t RecordLockOffset(int32_t RecordNum) const { return FConstants.RecordLockByte - RecordNum; }
    int64_t TableLockOffset() const { return FConstants.RecordLockByte - FConstants.RecordLockRange; }
    int64_t SemaphoreOffset(int32_t Semaphore) const { return FConstants.SemaphoreLockByte - Semaphore; }

private:
    bool UserTableLockHeld() const { return FTableLock || FTransactionTableLock; }
    // Locks and unlocks in the data file; a read-only database locks nothing.
    bool DataLock(int64_t Offset, int64_t Length, bool LockIt);
    // Counted retries; false when they run out. With ReadLockChanged the
    // table read lock is let go before every pause and taken again after it,
    // and a change that taking it found is added to *ReadLockChanged.
    bool LockWithRetries(int64_t Offset, int64_t Length, bool* ReadLockChanged = nullptr);
    void Pause() const;
    [[noreturn]] void Raise(uint16_t Code) const;

    TLarderTableLockHost& FHost;
    TLarderLockConstants FConstants;
    TLarderTableLockManager* FTableManagerLocks = nullptr;
    TLarderLockNumbers FRecordLocks;
    TLarderLockNumbers FTransactionRecordLocks;
    bool FTableLock = false;
    bool FTransactionTableLock = false;
    TLarderLockNumbers FSemaphoreLocks;
};

} // namespace larder
