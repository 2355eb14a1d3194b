// A table's part of a database transaction.
#include "engine/locks/table_transaction.h"

#include <exception>

#include "engine/locks/table_lock_manager.h"
#include "engine/locks/table_manager_locks.h"

namespace larder {

void TLarderTableTransaction::Start(bool Restricted) {
    if (FHost.TransactionReadOnly() || FInTransaction)
        return;
    const bool Exclusive = FHost.TransactionExclusive();
    if (Exclusive) {
        FHost.WriteTableBuffers(false, false);
        FHost.BeginTransactionUndo();
    }
    TLarderTableManagerLocks& Locks = FHost.TableLocks();
    try {
        Locks.StartTransactionLocks(Restricted);
    } catch (...) {
        if (Exclusive)
            FHost.EndTransactionUndo();
        // A transaction byte taken before the change detection failed must
        // not outlive the failed start: nobody would give it back.
        if (Restricted && Locks.TableLockManager() != nullptr) {
            try {
                Locks.TableLockManager()->TransUnlock();
            } catch (const std::exception&) {
                // The first error is the one to report.
            }
        }
        throw;
    }
    FRestricted = Restricted;
    FInTransaction = true;
}

void TLarderTableTransaction::Commit(bool ForceFlush, bool ReleaseLocks) {
    if (FHost.TransactionReadOnly() || !FInTransaction)
        return;
    WriteChanges(ForceFlush, ReleaseLocks);
    EndCommit(ReleaseLocks, false);
}

void TLarderTableTransaction::WriteChanges(bool ForceFlush, bool AdjustBuffers) {
    if (FHost.TransactionReadOnly() || !FInTransaction)
        return;
    TLarderTableManagerLocks& Locks = FHost.TableLocks();
    TLarderTableLockManager* TableLocks = FRestricted ? Locks.TableLockManager() : nullptr;
    // An unrestricted transaction writes under the database commit lock,
    // which the database manager holds; a restricted one under the table's
    // own write lock, the transaction byte being held already.
    if (TableLocks != nullptr)
        TableLocks->WriteLock(false);
    FInTransaction = false;
    try {
        FHost.BeginCommitUndo();
        FHost.WriteTableBuffers(AdjustBuffers, ForceFlush);
    } catch (...) {
        FInTransaction = true;
        try {
            FHost.UndoCommit();
        } catch (const std::exception&) {
            // The write's error is the one to report.
        }
        if (TableLocks != nullptr) {
            try {
                TableLocks->WriteUnlock(false);
            } catch (const std::exception&) {}
        }
        throw;
    }
    FInTransaction = true;
    FWritten = true;
    if (TableLocks != nullptr) {
        try {
            TableLocks->WriteUnlock(false);
        } catch (...) {
            FHost.EndCommitUndo();
            FWritten = false;
            throw;
        }
    }
}

void TLarderTableTransaction::UndoWrittenChanges() {
    if (!FWritten)
        return;
    FWritten = false;
    FHost.UndoCommit();
}

void TLarderTableTransaction::EndCommit(bool ReleaseLocks, bool AdjustBuffers) {
    if (!FWritten)
        return;
    FWritten = false;
    FHost.EndCommitUndo();
    if (AdjustBuffers)
        FHost.TrimTableBuffers();
    if (!ReleaseLocks)
        return;
    FInTransaction = false;
    FHost.EndTransactionUndo();
    FHost.TableLocks().EndTransactionLocks(FRestricted);
}

void TLarderTableTransaction::Rollback() {
    if (FHost.TransactionReadOnly() || !FInTransaction)
        return;
    FInTransaction = false;
    FWritten = false;
    std::exception_ptr First;
    // Blocks an exclusive table's caches wrote early go back first; the
    // caches are dropped whether or not that worked.
    try {
        FHost.UndoTransaction();
    } catch (...) {
        First = std::current_exception();
    }
    try {
        FHost.DiscardTableBuffers();
    } catch (...) {
        if (!First)
            First = std::current_exception();
    }
    try {
        FHost.TableLocks().EndTransactionLocks(FRestricted);
    } catch (...) {
        if (!First)
            First = std::current_exception();
    }
    if (First)
        std::rethrow_exception(First);
}

} // namespace larder
