// The shared state of one open table in one database of one session: its
// data, index and BLOB files with their caches, its password, its use counts
// and its flags. Every cursor of the session on the same table works through
// the same table manager; other sessions and processes have their own and
// meet only through the files, the lock file and the header stamps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/files/cache_user.h"
#include "engine/files/commit_undo.h"
#include "engine/files/file_owner.h"
#include "engine/locks/table_manager_locks.h"
#include "engine/locks/table_transaction.h"
#include "engine/managers/password.h"
#include "engine/types/blob_header.h"
#include "engine/types/data_header.h"
#include "engine/types/field_definition.h"
#include "engine/types/index_definition.h"
#include "engine/types/index_header.h"
#include "engine/types/md5_digest.h"

namespace larder {

class TLarderBlobFile;
class TLarderBuffer;
class TLarderCursor;
class TLarderDataFile;
class TLarderEngineManager;
class TLarderIndexFile;
class TLarderSessionManager;
class TLarderTableLockManager;
class TLarderTableOwner;
struct TLarderTableFiles;
struct TLarderTableDesign;

// Why a table name cannot name a table's files, or empty when it can. A
// table is a plain name within its directory: no path separator ('/', or '\\'
// which stands for it), no "..", no NUL byte, not empty, and short enough for
// a file name with each extension.
std::string TableNameProblem(const std::string& TableName, const std::string& DataExtension,
                             const std::string& IndexExtension, const std::string& BlobExtension);

// The three file names of a table: the directory, the table name without
// surrounding blanks, and each file's extension. A table name that carries
// the data extension (any letter case) has it replaced; any other name gets
// the extensions appended. Every open, creation, existence test and check of
// a table names its files here, so a name with a TableNameProblem is refused
// here (errInvalidTableFile).
struct TLarderTableFileNames {
    std::string Data;
    std::string Index;
    std::string Blob;
};
TLarderTableFileNames MakeTableFileNames(const std::string& Directory, const std::string& TableName,
                                         const std::string& DataExtension, const std::string& IndexExtension,
                                         const std::string& BlobExtension);

class TLarderTableManager : public TLarderFileOwner, private TLarderTableTransactionHost, private TLarderTableLockHost {
public:
    explicit TLarderTableManager(TLarderTableOwner& Owner);
    TLarderTableManager(TLarderTableOwner& Owner, TLarderEngineManager& EngineManager);
    // Closes the table as a system close that drops a temporary table.
    virtual ~TLarderTableManager();
    TLarderTableManager(const TLarderTableManager&) = delete;
    TLarderTableManager& operator=(const TLarderTableManager&) = delete;

    // --- Set by the owner before the first open ---
    void SetTableName(const std::string& Value) { FTableName = Value; }
    void SetErrorTableName(const std::string& Value) { FErrorTableName = Value; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    // The requested read-only flag; an open may add to it.
    void SetReadOnly(bool Value);
    void SetTemporary(bool Value) { FTemporary = Value; }

    // --- Life cycle ---
    // Opens the files at the first use (every later user shares them), with
    // the header checks when DoHeaderChecks. A system open counts no use. A
    // failed open leaves the table closed and its use count as before.
    void OpenTable(bool SystemOpen = false, bool DoHeaderChecks = true);
    // Takes back a use; the last user (outside a transaction) closes the
    // files, writing the caches of an exclusive table first.
    void CloseTable(bool FreeIfTemporary = false, bool SystemOpen = false);
    void IncUseCount() { ++FUseCount; }
    void DecUseCount() {
        if (FUseCount > 0)
            --FUseCount;
    }
    void IncClientUseCount() { ++FClientUseCount; }
    void DecClientUseCount() {
        if (FClientUseCount > 0)
            --FClientUseCount;
    }
    // Names the three files and passes the table's flags to them.
    void AssignTableParams(bool UseTemporaryFlag, bool IsResultSet = false);
    TLarderTableFileNames GetFileNames(bool UseTemporaryFlag = true) const;

    std::string GetProperTableName() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }
    std::string GetProperDatabaseName() const;
    bool GetIsRemote() const { return false; }
    bool GetConnected() const { return true; }

    // --- Headers ---
    void ReadHeaders();
    void CheckHeaders();
    void ClearHeaders();
    void ClearIndexHeader();
    void UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader, bool UpdateBlobHeader);
    TLarderDataHeader GetDataHeader() const;
    TLarderIndexHeader GetIndexHeader() const;
    // Only for a table with BLOB fields; a zero header otherwise.
    TLarderBlobHeader GetBlobHeader() const;
    // Sets the header values a creation or restructuring decides, with the
    // check value of NewPassword when NewEncrypted (else zero).
    void UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                          bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
                          int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncID);

    // --- Caches ---
    // Writes the three caches and headers; the data header is written
    // whenever the index or BLOB header is. Nothing for a read-only table.
    bool FlushBuffers(bool AdjustBuffers = true, bool ForceDataHeader = false, bool ForceIndexHeader = false,
                      bool ForceBlobHeader = false, bool ForceOSFlush = false);
    void FreeBuffers(bool AdjustBuffers = true, bool ReadHeaders = false, bool ReadIndexes = false);
    // While set, flushes write the records before the BLOB blocks (a delete).
    void SetRecordsBeforeBlobs(bool Value) { FRecordsBeforeBlobs = Value; }
    void FlushOSBuffers();
    // One record change: a failed one is undone in the caches and, where it
    // reached them, in the files (UndoTableChange).
    void BeginChange();
    void EndChange();
    void UndoChange();

    // --- Blocks: each pairs with its Put ---
    bool GetRecord(TLarderCacheUser* Cursor, int32_t RecordNum, bool ReadAhead, int Direction,
                   TLarderBuffer*& RecordToGet);
    void PutRecord(TLarderBuffer* RecordToRelease);
    bool GetPage(TLarderCacheUser* Cursor, int32_t DefinitionPos, int32_t PageNum, TLarderBuffer*& PageToGet);
    void PutPage(TLarderBuffer* PageToRelease);
    bool GetBlock(TLarderCacheUser* Cursor, int32_t BlockNum, bool ReadAhead, int Direction,
                  TLarderBuffer*& BlockToGet);
    void PutBlock(TLarderBuffer* BlockToRelease);

    // --- Data file forwarders ---
    int32_t GetRecordCount() const;
    void SetRecordCount(int32_t Value);
    void IncRecordCount();
    void DecRecordCount();
    uint16_t GetFieldCount() const;
    uint16_t GetBlobFieldCount() const;
    bool HasBlobFields() const { return GetBlobFieldCount() > 0; }
    TLarderFieldDefinition* GetFieldDefinitionByPos(int Pos);
    TLarderFieldDefinition* GetFieldDefinitionByNumber(uint16_t FieldNum);
    TLarderFieldDefinition* GetFieldDefinitionByName(const std::string& Name);
    int GetFieldNumber(const std::string& Name);
    void UpdateFieldDefinitionByPos(int Pos, const TLarderFieldDefinition& Definition);
    int32_t GetLastRecordID() const;
    void SetLastRecordID(int32_t Value);
    int32_t GetNextRecordID();
    int32_t GetLastAutoIncID() const;
    void SetLastAutoIncID(int32_t Value);
    int32_t GetLastBlobSignature() const;
    void SetLastBlobSignature(int32_t Value);
    int32_t GetNextBlobSignature();
    int32_t GetNextFreeRecordNumber() const;
    void SetNextFreeRecordNumber(int32_t Value);
    uint32_t GetRecordSize() const;
    uint32_t GetRecordBufferSize() const { return GetRecordSize(); }
    int32_t GetBlobBlockSize() const;
    int32_t GetBlobBlockBufferSize() const { return GetBlobBlockSize() - 18; }
    int32_t GetIndexPageSize() const;
    int32_t GetIndexPageBufferSize() const { return GetIndexPageSize() - 13; }
    int32_t GetLocaleID() const;
    uint16_t GetUserMajorVersion() const;
    uint16_t GetUserMinorVersion() const;
    std::string GetVersionNum() const;
    std::string GetDescription() const;
    double GetLastUpdated() const;
    bool GetEncrypted() const;
    int32_t GetLastDataUpdateStamp() const;
    uint32_t GetPhysicalRecordsUsed() const;
    uint64_t GetDataFileSize() const;

    // --- Index file forwarders ---
    uint8_t GetIndexCount() const;
    bool GetAutoPrimaryIndex() const;
    const TLarderIndexDefinition* GetIndexDefinition(int32_t IndexPos) const;
    bool IndexExists(const std::string& Name) const;
    int32_t GetRootPageNumber(int32_t IndexPos) const;
    void SetRootPageNumber(int32_t IndexPos, int32_t Value);
    int32_t GetNextFreePageNumber() const;
    void SetNextFreePageNumber(int32_t Value);
    int32_t GetLastIndexUpdateStamp() const;
    uint32_t GetPhysicalPagesUsed() const;
    uint64_t GetIndexFileSize() const;
    // Cuts the index file back to its header and definitions and drops its cache.
    void EmptyIndex();

    // --- BLOB file forwarders (0 without BLOB fields) ---
    int32_t GetNextFreeBlockNumber() const;
    void SetNextFreeBlockNumber(int32_t Value);
    int32_t GetLastBlobUpdateStamp() const;
    uint32_t GetPhysicalBlocksUsed() const;
    uint64_t GetBlobFileSize() const;

    // --- Statistics: the counters of the three caches ---
    uint32_t GetDataCacheHits() const;
    uint32_t GetDataCacheMisses() const;
    uint32_t GetDataReads() const;
    uint32_t GetDataWrites() const;
    uint32_t GetIndexCacheHits() const;
    uint32_t GetIndexCacheMisses() const;
    uint32_t GetIndexReads() const;
    uint32_t GetIndexWrites() const;
    uint32_t GetBlobCacheHits() const;
    uint32_t GetBlobCacheMisses() const;
    uint32_t GetBlobReads() const;
    uint32_t GetBlobWrites() const;

    // --- Passwords ---
    std::string GetPassword() const { return FDataPassword.FPassword; }
    // Finds the session password whose check value is Value (asking the
    // application while there is none) and takes it as the table's password;
    // errPasswordRequired when the application gives up.
    void VerifyDigest(const TMD5Digest& Value);
    // Whether a session password has the check value Value (asks nothing).
    bool CheckForDigest(const TMD5Digest& Value);
    // The check value of the session password Value, asking the application
    // while the session has no such password (errPasswordRequired when it gives up). The
    // password becomes the table's password.
    void GetDigestForPassword(const std::string& Value, TMD5Digest& Digest);
    TLarderPassword* GetDataPassword(const std::string& Value) const;
    bool AskForPassword();
    // Enciphers and deciphers with the table's password; both are used by the
    // three file kinds for headers, definitions and blocks.
    void Encrypt(uint8_t* Buffer, uint32_t BufferSize);
    void Decrypt(uint8_t* Buffer, uint32_t BufferSize);

    // --- Table contents ---
    // Creates the table's files (see table_creation.h); an open table is in
    // use (errTableInUse).
    void CreateTable(const TLarderTableDesign& Design);
    // Cuts every file back to its header and definitions with the counters
    // reset, then drops all caches.
    void EmptyTable();

    // --- Transactions: the table's part comes with the locks ---
    bool InTransaction() const { return FTransaction.InTransaction(); }
    // The database manager decides which tables take part and of which kind.
    void StartTransaction(bool Restricted) { FTransaction.Start(Restricted); }
    void CommitTransaction(bool ForceFlush, bool ReleaseLocks) { FTransaction.Commit(ForceFlush, ReleaseLocks); }
    // The two halves of a commit whose tables go back together (see
    // TLarderTableTransaction).
    void WriteTransactionChanges(bool ForceFlush) { FTransaction.WriteChanges(ForceFlush, false); }
    void UndoTransactionChanges() { FTransaction.UndoWrittenChanges(); }
    void EndTransactionCommit(bool ReleaseLocks) { FTransaction.EndCommit(ReleaseLocks, ReleaseLocks); }
    void RollbackTransaction() { FTransaction.Rollback(); }

    // --- Locks (table_manager_locking.cpp): the table read and write locks
    // in the lock file, with change detection when newly taken; record locks,
    // the user table lock and semaphores in the data file ---
    bool ReadLockTable() { return FLocks.ReadLockTable(); }
    void ReadUnlockTable() { FLocks.ReadUnlockTable(); }
    bool WriteLockTable() { return FLocks.WriteLockTable(); }
    void WriteUnlockTable() { FLocks.WriteUnlockTable(); }
    bool PerformChangeDetection() { return FLocks.PerformChangeDetection(); }
    bool LockRecord(int32_t RecordToLock) { return FLocks.LockRecord(RecordToLock); }
    void UnlockRecord(int32_t RecordToUnlock) { FLocks.UnlockRecord(RecordToUnlock); }
    void UnlockAll(bool TransactionLocks) { FLocks.UnlockAll(TransactionLocks); }
    bool LockTable() { return FLocks.LockTable(); }
    void UnlockTable() { FLocks.UnlockTable(); }
    bool LockSemaphore(int32_t Semaphore) { return FLocks.LockSemaphore(Semaphore); }
    bool UnlockSemaphore(int32_t Semaphore) { return FLocks.UnlockSemaphore(Semaphore); }
    void UnlockAllSemaphores() { FLocks.UnlockAllSemaphores(); }
    bool RecordIsLocked(int32_t RecordNum) const { return FLocks.RecordIsLocked(RecordNum); }
    bool TableIsLocked() const { return FLocks.TableIsLocked(); }
    bool CheckForRecordLock(int32_t RecordNum) const { return FLocks.CheckForRecordLock(RecordNum); }
    bool CheckForTransactionRecordLock(int32_t RecordNum) const {
        return FLocks.CheckForTransactionRecordLock(RecordNum);
    }
    TLarderTableManagerLocks& Locks() { return FLocks; }

    // --- State ---
    TLarderTableOwner& Owner() const { return FOwner; }
    TLarderSessionManager& SessionManager() const;
    TLarderEngineManager& EngineManager() const { return FEngineManager; }
    const std::string& TableName() const { return FTableName; }
    bool IsOpen() const { return FIsOpen; }
    bool Exclusive() const { return FExclusive; }
    bool ReadOnly() const { return FReadOnly; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    bool MissingIndex() const { return FMissingIndex; }
    bool WrittenTo() const { return FWrittenTo; }
    void MarkWrittenTo() override { FWrittenTo = true; }
    bool OwnerAcceptsShortReads() const override { return (Exclusive() || InTransaction()) && WrittenTo(); }
    int16_t UseCount() const { return FUseCount; }
    int16_t ClientUseCount() const { return FClientUseCount; }
    TLarderTableLockManager* TableLockManager() const { return FTableLockManager; }
    TLarderDataFile& DataFile() const { return *FDataFile; }
    TLarderIndexFile& IndexFile() const { return *FIndexFile; }
    TLarderBlobFile& BlobFile() const { return *FBlobFile; }
    // The session's force-buffer-flush setting.
    bool ForceBufferFlush() const override;

private:
    // The table's part of a transaction (table_manager_transactions.cpp).
    bool TransactionReadOnly() const override { return FReadOnly; }
    bool TransactionExclusive() const override { return FExclusive; }
    void WriteTableBuffers(bool AdjustBuffers, bool ForceOSFlush) override;
    void DiscardTableBuffers() override;
    void TrimTableBuffers() override;
    void BeginCommitUndo() override;
    void UndoCommit() override;
    void EndCommitUndo() override;
    void BeginTransactionUndo() override;
    void UndoTransaction() override;
    void EndTransactionUndo() override;
    TLarderTableManagerLocks& TableLocks() override { return FLocks; }

    // What the locks need of the table and its session (table_manager_locking.cpp).
    bool LockDataRegion(uint64_t Offset, uint64_t LockLength, bool LockIt) override;
    bool StrictChangeDetection() const override;
    uint8_t LockRetryCount() const override;
    uint16_t LockWaitTime() const override;
    std::string ProperTableName() const override { return GetProperTableName(); }
    std::string ProperDatabaseName() const override { return GetProperDatabaseName(); }
    bool DataHeaderChanged() override;
    void FreeDataBuffers() override;
    void RefreshIndexFile() override;
    bool HasOpenBlobFile() override;
    void RefreshBlobFile() override;
    // Closing: every lock the table holds, whatever fails on the way.
    void ReleaseTableLocks();
    // The engine's lock offsets (the default layout before it is initialised).
    static TLarderLockConstants LockConstantsOf(const TLarderEngineManager& EngineManager);

    TLarderTableFiles TableFiles() const;
    // Step 4 of opening: the index file rebuilt empty with the default
    // definitions of a new table.
    void RecreateIndexFile();
    void CloseFiles();

    TLarderTableOwner& FOwner;
    TLarderEngineManager& FEngineManager;
    int16_t FUseCount = 0;
    int16_t FClientUseCount = 0;
    std::string FTableName;
    std::string FErrorTableName;
    bool FIsOpen = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FRequestedReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FTemporary = false;
    bool FMissingIndex = false;
    bool FRecordsBeforeBlobs = false;
    TLarderTableTransaction FTransaction{*this};
    TLarderTableManagerLocks FLocks{*this, LockConstantsOf(FEngineManager)};
    bool FWrittenTo = false;
    TLarderTableLockManager* FTableLockManager = nullptr;
    std::unique_ptr<TLarderDataFile> FDataFile;
    std::unique_ptr<TLarderIndexFile> FIndexFile;
    std::unique_ptr<TLarderBlobFile> FBlobFile;
    // After the files, so that it lets go of them first.
    TLarderCommitUndo FCommitUndo;
    TLarderPassword FDataPassword;
};

} // namespace larder
