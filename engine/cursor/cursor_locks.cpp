// The cursor's locks, change detection and the read and write protocols.
//
// An exclusive cursor, or one on a table with a file marked read-only, takes
// no locks and detects nothing. Read operations nest (a refresh repositions,
// a find refreshes the record): only the outermost one begins and ends the
// protocol, so the table read lock is given back exactly once.
#include "engine/cursor/cursor.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_manager.h"

namespace larder {

// --- Table locks ---

void TLarderCursor::ReadLockTable() {
    if (LocksNothing())
        return;
    const bool Changed = FTableManager->ReadLockTable();
    if (Changed || PerformChangeDetection())
        RefreshAfterChange();
}

void TLarderCursor::ReadUnlockTable() {
    if (LocksNothing())
        return;
    FTableManager->ReadUnlockTable();
}

void TLarderCursor::WriteLockTable() {
    if (LocksNothing())
        return;
    const bool Changed = FTableManager->WriteLockTable();
    if (Changed || PerformChangeDetection()) {
        try {
            RefreshAfterChange();
        } catch (...) {
            FTableManager->WriteUnlockTable();
            throw;
        }
    }
}

void TLarderCursor::WriteUnlockTable() {
    if (LocksNothing())
        return;
    FTableManager->WriteUnlockTable();
}

bool TLarderCursor::LockRecord(int32_t RecordToLock) {
    if (LocksNothing())
        return false;
    // The record the caller stands on, before a refresh can move the cursor.
    if (RecordToLock == 0)
        RecordToLock = CurrentRecordNumber();
    // A read operation of its own: the table read lock that locking the
    // record takes is given back when it ends, and a refresh reads under the
    // protocol (under strict change detection under the read lock).
    TReadProtocol Protocol(*this);
    const bool Changed = FTableManager->LockRecord(RecordToLock);
    if (Changed || PerformChangeDetection()) {
        // A failed refresh fails the lock: nobody would know to give it back.
        try {
            RefreshAfterChange();
        } catch (...) {
            try {
                FTableManager->UnlockRecord(RecordToLock);
            } catch (...) {
                // The refresh's error is the one that passes.
            }
            throw;
        }
    }
    return Changed;
}

void TLarderCursor::UnlockRecord(int32_t RecordToUnlock) {
    if (LocksNothing())
        return;
    if (RecordToUnlock == 0)
        RecordToUnlock = CurrentRecordNumber();
    FTableManager->UnlockRecord(RecordToUnlock);
}

bool TLarderCursor::LockTable() {
    if (LocksNothing())
        return false;
    // No read protocol: while the user table lock is held, table read locks
    // are skipped, and no writer can lock a record to change the table.
    const bool Changed = FTableManager->LockTable();
    if (Changed || PerformChangeDetection()) {
        try {
            RefreshAfterChange();
        } catch (...) {
            try {
                FTableManager->UnlockTable();
            } catch (...) {
                // The refresh's error is the one that passes.
            }
            throw;
        }
    }
    return Changed;
}

void TLarderCursor::UnlockTable() {
    if (LocksNothing())
        return;
    FTableManager->UnlockTable();
}

bool TLarderCursor::RecordIsLocked() const {
    return FTableManager != nullptr && FTableManager->RecordIsLocked(CurrentRecordNumber());
}

bool TLarderCursor::TableIsLocked() const { return FTableManager != nullptr && FTableManager->TableIsLocked(); }

bool TLarderCursor::LockSemaphore(int32_t SemaphoreToLock) {
    return FTableManager != nullptr && FTableManager->LockSemaphore(SemaphoreToLock);
}

bool TLarderCursor::UnlockSemaphore(int32_t SemaphoreToUnlock) {
    return FTableManager != nullptr && FTableManager->UnlockSemaphore(SemaphoreToUnlock);
}

// --- Change detection ---

bool TLarderCursor::PerformChangeDetection() const {
    if (LocksNothing())
        return false;
    return FTableManager->GetLastDataUpdateStamp() != FLastDataUpdateStamp ||
           FTableManager->GetLastIndexUpdateStamp() != FLastIndexUpdateStamp ||
           FTableManager->GetLastBlobUpdateStamp() != FLastBlobUpdateStamp;
}

void TLarderCursor::SynchLastUpdateStamps() {
    if (FTableManager == nullptr)
        return;
    FLastDataUpdateStamp = FTableManager->GetLastDataUpdateStamp();
    FLastIndexUpdateStamp = FTableManager->GetLastIndexUpdateStamp();
    FLastBlobUpdateStamp = FTableManager->GetLastBlobUpdateStamp();
}

void TLarderCursor::RefreshAfterChange() {
    // A cursor before the first or after the last record stays there.
    // Repositioning on the record last read would put it on a record, and
    // the next step would pass over that record (a scan that began on an
    // empty table, or before rows others added in front, lost its first row).
    const bool AtBOF = FBOF;
    const bool AtEOF = FEOF;
    SynchLastUpdateStamps();
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
    FBOF = FBOF || AtBOF;
    FEOF = FEOF || AtEOF;
}

void TLarderCursor::CheckTransaction() {
    if (FTableManager != nullptr)
        FDatabase.CheckTransaction();
}

bool TLarderCursor::GetInTransaction() const { return FTableManager != nullptr && FTableManager->InTransaction(); }

void TLarderCursor::Refresh() {
    if (FTableManager == nullptr)
        return;
    // The read lock is taken and given back once; taking it runs the checks.
    ++FReadProtocolDepth;
    struct TEnd {
        TLarderCursor& Cursor;
        ~TEnd() {
            try {
                Cursor.EndRead();
            } catch (...) {}
        }
    } End{*this};
    ReadLockTable();
}

void TLarderCursor::ForceRefresh() {
    if (FTableManager == nullptr)
        return;
    TReadProtocol Protocol(*this);
    RefreshAfterChange();
}

bool TLarderCursor::CacheMissReadLock() {
    // Only inside a read operation, which gives the lock back at its end;
    // with strict change detection the lock was taken when it began.
    if (FTableManager == nullptr || LocksNothing() || FReadProtocolDepth == 0 ||
        SessionManager().FStrictChangeDetection)
        return true;
    // A change found on taking the lock has dropped every cache of the table.
    return !FTableManager->ReadLockTable();
}

// --- Protocols ---

TLarderCursor::TReadProtocol::TReadProtocol(TLarderCursor& Cursor) : FCursor(Cursor) { FCursor.BeginRead(); }

TLarderCursor::TReadProtocol::~TReadProtocol() {
    try {
        FCursor.EndRead();
    } catch (...) {
        // An unlock failure cannot leave a destructor; the lock goes with the process.
    }
}

void TLarderCursor::BeginRead() {
    if (FReadProtocolDepth++ > 0)
        return;
    FRestarts = 0;
    if (LocksNothing())
        return;
    try {
        if (SessionManager().FStrictChangeDetection)
            ReadLockTable();
        else if (PerformChangeDetection())
            RefreshAfterChange();
    } catch (...) {
        EndRead();
        throw;
    }
}

void TLarderCursor::EndRead() {
    if (FReadProtocolDepth > 0)
        --FReadProtocolDepth;
    if (FReadProtocolDepth == 0)
        ReadUnlockTable();
}

void TLarderCursor::BeginWrite() {
    if (GetInTransaction()) {
        if (PerformChangeDetection())
            RefreshAfterChange();
        return;
    }
    WriteLockTable();
}

void TLarderCursor::EndWrite() {
    if (!GetInTransaction())
        WriteUnlockTable();
}

} // namespace larder
