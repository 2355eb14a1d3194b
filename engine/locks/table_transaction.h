// A table's part of a database transaction. While it runs, the table's
// changes stay in its caches (the table flush writes nothing); the commit
// writes them, the rollback drops them and re-reads the headers, so the files
// are exactly as before. The locks are the table manager's: a restricted
// transaction holds the table's transaction byte, an unrestricted one notes
// the database transaction lock that the database manager took; unlocks made
// meanwhile are deferred to the end.
//
// The table manager owns one and answers TLarderTableTransactionHost for it.
#pragma once

namespace larder {

class TLarderTableManagerLocks;

class TLarderTableTransactionHost {
public:
    virtual ~TLarderTableTransactionHost() = default;
    // The table takes no changes (asked for, or its database is read-only).
    virtual bool TransactionReadOnly() const = 0;
    // Opened exclusively: nobody else shares its files.
    virtual bool TransactionExclusive() const = 0;
    // The table flush of the caches and headers, with the operating system
    // told to pass them to the disk when ForceOSFlush. Writes nothing while
    // the table is in a transaction.
    virtual void WriteTableBuffers(bool AdjustBuffers, bool ForceOSFlush) = 0;
    // Drops every cached block of the three files, trims the caches and
    // re-reads the headers.
    virtual void DiscardTableBuffers() = 0;
    // Trims the caches back to their limits.
    virtual void TrimTableBuffers() = 0;
    // From BeginCommitUndo on the table keeps what each write of the commit
    // overwrites. UndoCommit puts files and caches back as they were at
    // BeginCommitUndo (the changes wait in the caches again) and raises when
    // the files could not be written back; EndCommitUndo forgets it all.
    virtual void BeginCommitUndo() = 0;
    virtual void UndoCommit() = 0;
    virtual void EndCommitUndo() = 0;
    // An exclusive table's caches write blocks whenever they fill: from
    // BeginTransactionUndo on, the table keeps what those writes overwrite
    // too. UndoTransaction puts the files back as they were at
    // BeginTransactionUndo (or at the last successful commit) and raises when
    // it could not; EndTransactionUndo forgets it all.
    virtual void BeginTransactionUndo() = 0;
    virtual void UndoTransaction() = 0;
    virtual void EndTransactionUndo() = 0;
    virtual TLarderTableManagerLocks& TableLocks() = 0;
};

class TLarderTableTransaction {
public:
    explicit TLarderTableTransaction(TLarderTableTransactionHost& Host) : FHost(Host) {}
    TLarderTableTransaction(const TLarderTableTransaction&) = delete;
    TLarderTableTransaction& operator=(const TLarderTableTransaction&) = delete;

    bool InTransaction() const { return FInTransaction; }
    bool Restricted() const { return FRestricted; }

    // Nothing for a read-only table or one in a transaction already. An
    // exclusive table first writes its caches, so that the transaction starts
    // from a clean cache. Restricted: takes the table's transaction byte
    // (errTransLock); either way with change detection when the protection is new.
    void Start(bool Restricted);
    // Writes the transaction's changes (restricted: under the table write
    // lock, errWriteLockTable). With ReleaseLocks the table's part ends and its deferred
    // unlocks are made; without, it goes on with its changes written. When
    // a write fails the files are put back as they were and the table
    // stays in the transaction with its changes waiting, so that the commit
    // can be tried again or rolled back. A disk that fails the way back too
    // leaves the files as a crash there would; the write's error is raised.
    void Commit(bool ForceFlush, bool ReleaseLocks);
    // A commit in two halves, for an unrestricted transaction whose tables
    // are undone together under the database commit lock: WriteChanges
    // writes (undoing itself when it fails) and keeps the way back until
    // EndCommit; UndoWrittenChanges takes it.
    void WriteChanges(bool ForceFlush, bool AdjustBuffers);
    void UndoWrittenChanges();
    void EndCommit(bool ReleaseLocks, bool AdjustBuffers);
    // Drops the changes, makes the deferred unlocks and (restricted) gives
    // back the transaction byte. Every step is tried; the first failure is
    // raised afterwards.
    void Rollback();

private:
    TLarderTableTransactionHost& FHost;
    bool FInTransaction = false;
    bool FRestricted = false;
    // WriteChanges succeeded and EndCommit has not come yet.
    bool FWritten = false;
};

} // namespace larder
