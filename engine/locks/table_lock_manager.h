// One table's locks in its database's lock file: the table read lock on a
// random slot, the write range that covers every slot, and the table's
// transaction byte. One per entry of the lock file's table list, owned by the
// database lock manager; a table manager refers to its table's one.
#pragma once

#include <cstdint>
#include <string>

namespace larder {

class TLarderDatabaseLockManager;

// Bits of the lock states.
enum TLarderLockState : uint8_t {
    lsReadLocked = 0,
    lsWriteLocked = 1,
    lsTransLocked = 2
};

// A set of TLarderLockState, bit n for the member of value n.
using TLarderLockStates = uint8_t;

inline constexpr TLarderLockStates LockStateBit(TLarderLockState State) {
    return static_cast<TLarderLockStates>(1u << State);
}

class TLarderTableLockManager {
public:
    TLarderTableLockManager(TLarderDatabaseLockManager& LockManager, int32_t TableID, std::string TableName);
    TLarderTableLockManager(const TLarderTableLockManager&) = delete;
    TLarderTableLockManager& operator=(const TLarderTableLockManager&) = delete;

    // Appends this table's list entry: a length byte min(255, name length),
    // then that many bytes of the name.
    void Write(std::string& Buffer) const;

    // The table read lock. False when the table is already protected (read,
    // write or transaction locked) and nothing was done; true when this call
    // took the lock. Error errReadLockTable when it was not obtained in time.
    bool ReadLock();
    // Releases the read lock when held (error errReadUnlockTable on failure).
    void ReadUnlock();
    // The table write lock, first taking the transaction byte when TransLock is
    // set and it is not held yet. False when the write lock was held already;
    // otherwise whether this call took the transaction byte. Error errWriteLockTable, after
    // giving back a transaction byte that this call took.
    bool WriteLock(bool TransLock);
    // Releases the write range when held, then the transaction byte when
    // TransUnlock is set and it is held (error errWriteUnlockTable).
    void WriteUnlock(bool TransUnlock);
    // The table's transaction byte; true when taken by this call. Error errTransLock.
    bool TransLock();
    // Releases the transaction byte when held (error errTransUnlock).
    void TransUnlock();

    bool IsLocked(TLarderLockState State) const { return (FLockStates & LockStateBit(State)) != 0; }
    // The database transaction and commit locks set and clear a state for
    // every table at once, and a table manager notes its part of an
    // unrestricted transaction.
    void Include(TLarderLockState State) { FLockStates |= LockStateBit(State); }
    void Exclude(TLarderLockState State) { FLockStates &= static_cast<TLarderLockStates>(~LockStateBit(State)); }

    TLarderDatabaseLockManager& LockManager() const { return FLockManager; }
    int32_t TableID() const { return FTableID; }
    const std::string& TableName() const { return FTableName; }
    TLarderLockStates LockStates() const { return FLockStates; }
    uint16_t ReadLockSlot() const { return FReadLockSlot; }
    const std::string& ProperDatabaseName() const;

    // The first byte of this table's read slots and of its write range, and
    // its transaction byte.
    int64_t ReadSlotBase() const;
    int64_t WriteRangeOffset() const;
    int64_t TransByteOffset() const;

private:
    [[noreturn]] void Raise(uint16_t Code) const;

    TLarderDatabaseLockManager& FLockManager;
    int32_t FTableID;
    std::string FTableName;
    TLarderLockStates FLockStates = 0;
    uint16_t FReadLockSlot = 0;
};

} // namespace larder
