// One user's view of an open table: the active index (or physical record
// order), the position in it, an optional range, the copy of the current
// record, the open BLOBs, and the record changes made through it. Several
// cursors of a session share one table manager and its caches; each keeps
// its own position, leaf copy and record copies, and notices changes made by
// others through the header stamps.
//
// The implementation is split by concern: cursor.cpp (open, close, state,
// record fields), cursor_navigation.cpp, cursor_keys.cpp (key search,
// ranges, bookmarks), cursor_changes.cpp (record preparation, append, modify,
// delete, key maintenance), cursor_blobs.cpp, cursor_locks.cpp,
// cursor_filters.cpp (filters, their bitmaps and the filter key list) and
// cursor_optimizer.cpp (rating conditions, key ranges of conditions).
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/blob/blob_buffer.h"
#include "engine/cursor/filter.h"
#include "engine/files/cache_user.h"
#include "engine/filters/expr_field_source.h"
#include "engine/filters/expr_parser.h"
#include "engine/filters/expr_token.h"
#include "engine/filters/expr_verifier.h"
#include "engine/index/key_format.h"
#include "engine/library/handle_objects.h"
#include "engine/library/object_list.h"
#include "engine/library/sparse_bitmap.h"
#include "engine/types/field_definition.h"
#include "engine/types/index_definition.h"
#include "engine/types/md5_digest.h"

namespace larder {

class TLarderDatabaseManager;
class TLarderBuffer;
class TLarderBufferGuard;
class TLarderPage;
class TLarderRecord;
class TLarderSessionManager;
class TLarderTableManager;

// FIndexPos besides the definition slots: physical record order (NoIndexPos,
// 255) and before an index was first selected.
inline constexpr uint8_t UnselectedIndexPos = 128;
// Levels of the descent path.
inline constexpr int MaxIndexLevels = 64;
// Results of moves that are reported, not raised.
inline constexpr uint16_t CursorResultOK = 0;

// Trigger types of the record changes, passed to the engine's trigger hook.
inline constexpr uint8_t ttBeforeInsert = 0;
inline constexpr uint8_t ttAfterInsert = 1;
inline constexpr uint8_t ttBeforeUpdate = 2;
inline constexpr uint8_t ttAfterUpdate = 3;
inline constexpr uint8_t ttBeforeDelete = 4;
inline constexpr uint8_t ttAfterDelete = 5;

// What key maintenance did to the trees of a cursor's table since it opened.
struct TLarderKeyMaintenanceStats {
    uint32_t Splits = 0;          // pages split, roots included
    uint32_t RootSplits = 0;      // splits that made a new root
    uint32_t PagesRemoved = 0;    // pages emptied and taken out of their level
    uint32_t Merges = 0;          // branch pages merged into a sibling
    uint32_t Redistributions = 0; // branch pages refilled from a sibling
    uint32_t RootHandOvers = 0;   // roots handed to their only child
};

// How the cursor opens its table.
struct TLarderCursorOptions {
    std::string TableName;
    std::string ErrorTableName; // the name errors carry; TableName when empty
    bool Exclusive = false;
    bool ReadOnly = false;
    bool Temporary = false;
    bool SourceTable = false; // a query's source table: physical order
    bool Repairing = false;   // maintenance: no header checks, no index selected
};

// One node of a filter's prepared tree as the optimizer answers it, for an
// explanation of a filter: depth from 0 at the root, the node, its rating
// with the index that serves it, its estimates, and its key ranges (low and
// high key in hex; with Outside the records outside them pass).
struct TLarderFilterPlanStep {
    int32_t Depth = 0;
    std::string Node;
    TLarderOptimizeLevel Level = TLarderOptimizeLevel::olNone;
    std::string IndexName;
    int32_t Count = 0;
    int64_t Cost = 0;
    std::vector<std::pair<std::string, std::string>> KeyRanges;
    bool Outside = false;
};

class TLarderCursor : public TLarderCacheUser, public TLarderExprFieldSource {
public:
    explicit TLarderCursor(TLarderDatabaseManager& Database);
    // Closes the cursor when still open.
    virtual ~TLarderCursor();
    TLarderCursor(const TLarderCursor&) = delete;
    TLarderCursor& operator=(const TLarderCursor&) = delete;

    // ------------------------------------------------------------------
    // Open, close, state (cursor.cpp)
    // ------------------------------------------------------------------
    void SetOptions(const TLarderCursorOptions& Value) { FOptions = Value; }
    const TLarderCursorOptions& Options() const { return FOptions; }
    void OpenCursor(bool NoRemoteCall = false, bool InitializeOnly = false);
    void CloseCursor(bool FreeIfTemporary = false);
    bool IsOpen() const { return FTableManager != nullptr; }

    TLarderDatabaseManager& Database() const { return FDatabase; }
    TLarderSessionManager& SessionManager() const;
    TLarderTableManager& TableManager() const { return *FTableManager; }
    std::string GetProperTableName() const;
    bool Exclusive() const;
    // Exclusive or marked read-only: takes no locks and detects nothing.
    bool LocksNothing() const;

    // Record buffers of this table: FRecordSize bytes.
    uint32_t GetRecordSize() const { return FRecordSize; }
    uint16_t GetFieldCount() const;
    const TLarderFieldDefinition* GetFieldDefinitionByNumber(uint16_t FieldNum) const;
    const TLarderFieldDefinition* GetFieldDefinitionByName(const std::string& Name) const;
    // Field values in a record buffer (the record format's encoding). GetField
    // returns false for a null field; a null FieldBuffer in PutField blanks it.
    bool GetField(uint16_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer) const;
    void PutField(uint16_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer, bool BlobEmpty = true);
    int32_t GetTotalRecordCount() const;
    // Maintenance on an index whose tree is empty: inserts the key of every
    // live record, reporting the records read so far and the slots in use.
    // With KeepFirstOfShared, a key already inserted is not inserted again:
    // a unique index shared by several records holds it for the first.
    void RebuildIndex(uint8_t IndexPos, const std::function<void(int32_t, int32_t)>& Progress = {},
                      bool KeepFirstOfShared = false);

    // ------------------------------------------------------------------
    // Index selection and navigation (cursor_navigation.cpp)
    // ------------------------------------------------------------------
    void SetIndexName(const std::string& Value);
    void SetIndexPos(uint8_t Value);
    uint8_t GetIndexPos() const { return FIndexPos; }
    const std::string& GetIndexName() const { return FIndexName; }
    const TLarderIndexDefinition* GetIndexDefinition(int32_t CurIndexPos) const;
    bool IndexExists(const std::string& NewName) const;
    const TLarderKeyFormat& KeyFormat() const { return FKeyFormat; }
    uint32_t GetKeySize() const { return FKeySize; }

    void SetToBegin();
    void SetToEnd();
    // 0, or errEndOfTable at the end (errBeginningOfTable at the beginning) with RecordBuffer zeroed.
    uint16_t GetNextRecord(uint8_t* RecordBuffer);
    uint16_t GetPriorRecord(uint8_t* RecordBuffer);
    bool SetToRecordNumber(int32_t Value);
    int32_t GetRecordNumber() const;
    int32_t GetPhysicalRecordNumber() const;
    int32_t GetRecordCount();
    bool BOF() const { return FBOF; }
    bool EOF_() const { return FEOF; }
    const uint8_t* CurrentRecordBytes() const;

    void RefreshCurrentRecord(int Direction);
    void VerifyCurrentRecord(int Direction);
    void RepositionCurrentRecord();
    void RefreshRangeAndFilters();
    void SetCurrentRecord(int32_t RecNumber);
    // How many records a data-file read in Direction may fetch at once.
    uint32_t GetReadAheadEstimate(uint32_t Count, int Direction) override;

    // Record blocks: the dataset layer's bulk reads. Each record slot of
    // RecordBuffers takes FRecordSize bytes; the result is the number read.
    int32_t GetNextRecordBlock(int32_t NumRecords, uint8_t* RecordBuffers);
    int32_t GetPriorRecordBlock(int32_t NumRecords, uint8_t* RecordBuffers);
    void RefreshRecordBlock(int32_t NumRecords, const uint8_t* Bookmarks, uint8_t* RecordBuffers);

    // ------------------------------------------------------------------
    // Key search, ranges, bookmarks (cursor_keys.cpp)
    // ------------------------------------------------------------------
    bool Find(bool KeyProvided, const uint8_t* Buffer, uint32_t SearchFieldCount, bool IsSoftSeek,
              uint32_t PartialLength, uint8_t* NewRecordBuffer);
    bool CompareFind(const uint8_t* Buffer, uint32_t SearchFieldCount);
    bool ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer);
    bool Locate(uint32_t NumberOfFields, const uint16_t* Fields, const uint8_t* RecordBuffer, bool IsCaseInsensitive,
                uint32_t LastPartialLength, uint8_t* NewRecordBuffer);
    bool IndexAvailableForFields(uint32_t NumberOfFields, const uint16_t* Fields, bool IsCaseInsensitive,
                                 bool MatchDescending, uint8_t& AvailableIndexPos) const;
    bool CompareIndexDefinitions(const TLarderIndexDefinition& FirstIndexDefinition,
                                 const TLarderIndexDefinition& SecondIndexDefinition, bool PartialFieldsMatch,
                                 bool DescendingFieldsMatch) const;
    void SetRange(bool KeysProvided, const uint8_t* BeginBuffer, uint32_t BeginFieldCount, const uint8_t* EndBuffer,
                  uint32_t EndFieldCount);
    void ResetRange();
    bool RangeInEffect() const { return FRangeInEffect; }

    uint32_t GetBookmarkSize() const;
    void GetBookmark(uint8_t* BookmarkBuffer);
    void ClearBookmark(uint8_t* BookmarkBuffer) const;
    bool SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet = false, bool SuppressChangeDetection = false);
    int CompareBookmarks(const uint8_t* FirstBuffer, const uint8_t* SecondBuffer) const;

    // ------------------------------------------------------------------
    // Record changes (cursor_changes.cpp)
    // ------------------------------------------------------------------
    void ClearRecord(uint8_t* RecordBuffer) const;
    void InitRecord(uint8_t* RecordBuffer);
    void CheckRecordValidity(const uint8_t* RecordBuffer);
    void SetAutoIncFields(uint8_t* RecordBuffer, bool Increment);
    void SetRecordID(uint8_t* RecordBuffer, bool Increment);
    void CalcRecordHash(const uint8_t* RecordBuffer, TMD5Digest& Digest);
    // 0, errBeginningOfTable, errEndOfTable or errNoCurrentRecord.
    uint16_t GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt);
    void AppendRecord(uint8_t* RecordBuffer, bool RefreshFilter = true, bool SetRecordHash = true,
                      bool SkipKeyChecks = false, bool SkipAutoInc = false, bool CopyRecordNo = false);
    void ModifyRecord(uint8_t* RecordBuffer, bool UnlockIt = true, bool RefreshFilter = true,
                      bool SkipKeyChecks = false);
    void CancelRecord();
    void DeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter = true);
    // Ends a change: writes (or, exclusively, only stamps) the table's files,
    // then takes the table manager's stamps as the cursor's own.
    void FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                      bool ForceBlobHeader);
    void SetSuppressRecordIDs(bool Value) { FSuppressRecordIDs = Value; }
    void SetSuppressTrimming(bool Value) { FSuppressTrimming = Value; }
    const TLarderKeyMaintenanceStats& KeyMaintenanceStats() const { return FKeyStats; }

    // Key maintenance on the active index.
    void InsertIndexKey(const uint8_t* Key, int32_t RecordNumber);
    void DeleteIndexKey(const uint8_t* Key);
    void ReplaceIndexKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber);

    // ------------------------------------------------------------------
    // BLOBs (cursor_blobs.cpp)
    // ------------------------------------------------------------------
    int32_t OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode, bool UsePhysicalFields = false,
                     bool SystemBlob = false, bool NoRemoteCall = false);
    void GetBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset, void* Buffer, int32_t ReadBytes,
                 int32_t& ActualBytes, bool UsePhysicalFields = false);
    void PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset, const void* Buffer, int32_t WriteBytes,
                 bool UsePhysicalFields = false);
    void TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes, bool UsePhysicalFields = false);
    void GetBlobSize(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t& Size, bool UsePhysicalFields = false);
    void FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields = false, bool SystemBlob = false);
    bool ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields = false);
    TLarderBlobBuffer* FindBlobBuffer(int32_t Handle);
    void DeleteAllBlobs(uint8_t* RecordBuffer);
    void CopyBlobBlocks(const uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer, bool UsePhysicalFields = false);
    void UpdateBlobBlocks(uint8_t* RecordBuffer, bool ReuseBlockNumbers, bool UsePhysicalFields = false);
    void UpdateBlobSignatures(uint8_t* RecordBuffer, bool UsePhysicalFields = false);
    void CancelAllBlobs(uint8_t* RecordBuffer);
    void FreeAllBlobs(bool ForceFree, bool NoRemoteCall = false);
    void CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields = false);
    // Writes the dirty open BLOBs of a record; true when any was written.
    bool WriteRecordBlobs(uint8_t* RecordBuffer);
    int32_t OpenBlobCount() const;

    // ------------------------------------------------------------------
    // Filters (cursor_filters.cpp)
    // ------------------------------------------------------------------
    // Adds an inactive filter from a text (FilterExpr), a ready tree
    // (NextToken) or a callback, and returns its handle.
    int32_t AddFilter(void* ClientData, const char* FilterExpr, TLarderExprToken* NextToken, bool FreeTokens,
                      TLarderFilterCallback FilterCallBack, bool UseExisting, bool CalculateCosts, bool CaseInsensitive,
                      bool NoPartialMatch);
    // errInvalidFilterHandle when the handle names no filter.
    TLarderFilter& FindFilter(int32_t FilterHandle) const;
    // Handle 0: every filter.
    void DropFilter(int32_t FilterHandle, bool NoRemoteCall = false);
    void ActivateFilter(int32_t FilterHandle);
    void DeactivateFilter(int32_t FilterHandle);
    TLarderOptimizeLevel GetFilterOptimizeLevel() const;
    static TLarderOptimizeLevel EvaluateAndOptimizeLevels(TLarderOptimizeLevel LeftLevel,
                                                          TLarderOptimizeLevel RightLevel);
    static TLarderOptimizeLevel EvaluateOrOptimizeLevels(TLarderOptimizeLevel LeftLevel,
                                                         TLarderOptimizeLevel RightLevel);
    // Seconds the last ActivateFilter spent building bitmaps.
    double FilterExecutionTime() const { return FFilterExecutionTime; }
    int32_t FilterCount() const { return FFilters.Count(); }
    // The filters in evaluation order.
    const TLarderObjectList<TLarderFilter>& Filters() const { return FFilters; }
    bool FiltersInEffect() const { return FFiltersInEffect; }
    int32_t FilterRecordCount() const { return FFilterRecordCount; }
    const TLarderSparseBitmap& FilterBitmap() const { return FFilterBitmap; }
    // Entries of the filter key list (0 when navigation walks the index).
    int32_t FilterKeyCount() const { return static_cast<int32_t>(FFilterKeys.size()); }
    // The filter's prepared tree, root first, each node followed by its operands.
    std::vector<TLarderFilterPlanStep> ExplainFilter(int32_t FilterHandle);
    // Evaluates the parameter expressions of the filter's constants again
    // for the record and rebuilds the filter.
    void ResetFilter(int32_t FilterHandle, const uint8_t* RecordBuffer, void* ClientData,
                     TLarderExprFieldCallback FieldCallback, uint32_t LocaleID);
    // After the cursor's own insert or modification, and after its delete.
    void RefreshRangeAndFilterUpdate(int32_t RecordUpdated, const uint8_t* RecordBuffer,
                                     const uint8_t* OldRecordBuffer);
    void RefreshRangeAndFilterDelete(int32_t RecordDeleted, const uint8_t* RecordBuffer);
    // Whether the record passes the range and every active filter; brings
    // the record's bits in every bitmap up to date on the way.
    bool CheckRecordInView(int32_t RecordNumber, const uint8_t* RecordBuffer);

    // --- The table's columns for filter expressions (cursor_optimizer.cpp) ---
    int32_t ExprFieldCount() const override;
    bool FindExprField(std::string_view Name, TLarderExprFieldInfo& Info) const override;
    uint32_t ExprLocaleID() const override;
    bool IsExprFieldNull(const uint8_t* RecordBuffer, uint16_t FieldNumber) const override;
    void ReadExprField(const uint8_t* RecordBuffer, TLarderExprToken& FieldToken) override;

    // ------------------------------------------------------------------
    // Locking and change detection (cursor_locks.cpp)
    // ------------------------------------------------------------------
    void ReadLockTable();
    void ReadUnlockTable();
    void WriteLockTable();
    void WriteUnlockTable();
    bool LockRecord(int32_t RecordToLock);
    void UnlockRecord(int32_t RecordToUnlock);
    bool LockTable();
    void UnlockTable();
    bool RecordIsLocked() const;
    bool TableIsLocked() const;
    bool LockSemaphore(int32_t SemaphoreToLock);
    bool UnlockSemaphore(int32_t SemaphoreToUnlock);
    bool PerformChangeDetection() const;
    void SynchLastUpdateStamps();
    void CheckTransaction();
    bool GetInTransaction() const;
    void Refresh();
    void ForceRefresh();
    // The block cache's question before reading from the file: take the table
    // read lock lazily. False when that found a change by another process.
    bool CacheMissReadLock() override;

    // The update stamps the cursor last worked from.
    int32_t LastDataUpdateStamp() const { return FLastDataUpdateStamp; }
    int32_t LastIndexUpdateStamp() const { return FLastIndexUpdateStamp; }
    int32_t LastBlobUpdateStamp() const { return FLastBlobUpdateStamp; }

    // Records fetched per request and records read ahead; values of 0 or
    // less leave a setting as it is.
    void SetReadSizes(int32_t RecordsToRead, int32_t ReadAheadRecords) {
        if (RecordsToRead > 0)
            FRecordsToRead = RecordsToRead;
        if (ReadAheadRecords > 0)
            FReadAheadRecords = ReadAheadRecords;
    }
    int32_t RecordsToRead() const { return FRecordsToRead; }
    int32_t ReadAheadRecords() const { return FReadAheadRecords; }

    // Read-ahead statistics.
    int32_t TotalReadAheads() const { return FTotalReadAheads; }
    int32_t TotalSizeReadAheads() const { return FTotalSizeReadAheads; }

protected:
    friend class TLarderFilter;

    // --- Navigation internals, also used by the changes ---
    void SelectIndex(uint8_t IndexPos);
    // Physical order, or a definition slot that holds an index.
    bool IndexSlotInUse(uint8_t IndexPos) const;
    bool SeekKey(const uint8_t* Key, bool SoftSeek, bool KeepCrack);
    void GoToFirstKey();
    void GoToLastKey();
    // Both of them: the first key of the view, or the last.
    void GoToViewEnd(bool First);
    void MoveBy(int32_t Count);
    void SetEmptyPosition();
    bool KeyExists(const uint8_t* Key);
    // The key of entry FCurKeyCounter of FCurrentPage (zeros when there is none).
    void GetCurrentKey(uint8_t* Key) const;
    void RefreshRange();
    // The key of a record buffer under the active index.
    void BuildKey(const uint8_t* RecordBuffer, uint8_t* Key) const;
    // The current record number: of the current leaf entry, or FCurRecordNumber.
    int32_t CurrentRecordNumber() const;
    // Whether the view has no records.
    bool ViewIsEmpty();
    // Records in the view as last counted (no protocol, no change check).
    int32_t ViewRecordCount() const;

    // --- Navigation helpers (cursor.cpp, cursor_navigation.cpp, cursor_keys.cpp) ---
    // The searches of one page during a descent (branch pages always take the
    // last entry whose key is at most the search key, else entry 1).
    enum TPageSearch : uint8_t {
        psFirst,
        psLast,
        psAtOrAfter,
        psAtOrBefore,
        psOrdinal
    };
    // How a walk over pages ended.
    enum TWalkResult : uint8_t {
        wrDone,
        wrRestart,
        wrEmpty,
        wrFailed,
        wrOutside
    };
    // Where a descent ended: leaf page, entry and the entry's ordinal.
    struct TDescent {
        int32_t Page = 0;
        int32_t Counter = 0;
        int32_t Sequence = 0;
    };
    // A saved leaf position, to come back to after a failed step.
    struct TLeafPosition {
        int32_t Page = 0;
        int32_t Counter = 0;
        int32_t Sequence = 0;
    };
    // The cursor's own copy answers the common case without a call.
    const TLarderFieldDefinition& FieldForValue(uint16_t FieldNum) const {
        if (FieldNum >= 1 && FieldNum <= FFieldDefinitions.size() && FTableManager != nullptr &&
            FFieldDefinitions[FieldNum - 1u].FieldNum == FieldNum)
            return FFieldDefinitions[FieldNum - 1u];
        return FieldForValueSlow(FieldNum);
    }
    const TLarderFieldDefinition& FieldForValueSlow(uint16_t FieldNum) const;
    void RebuildPrimaryIndex();
    // Reads a record through the cache into Record (zeroed, number 0, outside
    // 1 … records in use); a read that reports a change is repeated once.
    void ReadRecordInto(int32_t RecordNumber, int Direction, TLarderRecord& Record);
    // Descends from the root; with Take the leaf becomes the position. Keys
    // compare over CompareLength bytes (0: the whole key).
    TWalkResult Descend(TPageSearch Search, const uint8_t* Key, int32_t Ordinal, bool Take, TDescent& Result,
                        uint32_t CompareLength = 0);
    // Descends to the last leaf entry at or below Key over CompareLength and
    // holds its leaf in Guard, starting again after changes by others:
    // wrDone when that entry equals Key, wrFailed when not, wrEmpty for an
    // empty index.
    TWalkResult DescendToEqual(const uint8_t* Key, uint32_t CompareLength, TDescent& Where, TLarderBufferGuard& Guard);
    // Keys before a leaf, counted over its left siblings (indexes without key statistics).
    TWalkResult CountKeysLeftOf(int32_t LeftNumber, int32_t& Count);
    // Copies the cached leaf into FCurrentPage unless it is the same, unchanged block.
    void TakeLeaf(const TLarderPage& Page);
    // Fetches the leaf of the position again (a changed leaf is copied anew).
    TWalkResult RefreshLeaf();
    // One key forward or back on the leaf level, crossing to a sibling.
    TWalkResult StepKey(bool Forward);
    // One key forward or back inside the view (range, filters); wrOutside
    // when the step moved onto a key the view excludes.
    TWalkResult StepInView(bool Forward);
    TLeafPosition SavePosition() const;
    TWalkResult RestorePosition(const TLeafPosition& Position);
    // Whether the current entry's record passes the filters.
    bool CurrentEntryPasses() const;
    bool CurrentKeyAboveRangeEnd() const;
    bool CurrentKeyBelowRangeStart() const;
    // After a fetch reported a change by others: take the new stamps and counts.
    void NoteChangeByOthers();
    // Positions on the last key of the view with FEOF (soft seeks past the end).
    void GoToLastKeyAtEOF();
    void SelectIndexUnderProtocol(uint8_t IndexPos);
    // The physical-order bitmap: every slot in use.
    void RefreshPhysicalBitmap();
    // Logical number of a record number in physical order.
    int32_t PhysicalLogicalNumber() const;
    struct TLocateConditions;
    bool FindByKey(uint8_t* Key, uint32_t CompareLength, bool IsSoftSeek, uint8_t* NewRecordBuffer);
    void BuildSearchKey(bool KeyProvided, const uint8_t* Buffer, uint32_t FieldCount, uint32_t PartialLength, bool Soft,
                        uint8_t* Key, uint32_t& CompareLength, bool& Partial) const;

    // --- Filters (cursor_filters.cpp) ---
    // A test of one record: true when it passes.
    using TRecordTest = std::function<bool(int32_t RecordNumber, const uint8_t* RecordBuffer)>;
    int32_t SlotsInUse() const;
    bool AnyActiveFilter() const;
    // Filtering is on with an active filter, and always in physical order.
    void UpdateFiltersInEffect();
    // After filters were deactivated or dropped: the view without them.
    void FilterSetChanged();
    // Every bitmap of the view counts the record slots in use.
    void SetFilterBitCounts();
    bool RangeApplies() const { return FRangeInEffect && FIndexPos != NoIndexPos; }
    bool RecordInRange(const uint8_t* RecordBuffer) const;
    void RebuildRangeBitmap();
    void BuildFilterBitmap(TLarderFilter& Filter, bool RangeBuilt);
    void BuildFilterBitmaps();
    void CombineFilterBitmaps();
    void BuildFilterKeys();
    void UpdateFilterKey(int32_t RecordNumber, const uint8_t* RecordBuffer);
    void DeleteFilterKey(int32_t RecordNumber);
    void UpdateRecordInBitmaps(int32_t RecordNumber, const uint8_t* RecordBuffer);
    void DeleteRecordFromBitmaps(int32_t RecordNumber);
    // The record's range bit and its bit in every active filter.
    void ClearRecordBits(int32_t RecordNumber);
    // Visits the records (under eoAND the set bits, else every slot after
    // setting every bit) and clears the bits of deleted and failing ones.
    void ScanRecords(TLarderSparseBitmap& Bitmap, const TRecordTest& Test, TLarderExprOperator UpperOperator);
    void RemoveDeletedRecords(TLarderSparseBitmap& Bitmap);
    // Long scans give the table read lock back now and then, so writers get in.
    void ReleaseScanReadLock();
    bool RecordPassesFilter(TLarderFilter& Filter, int32_t RecordNumber, const uint8_t* RecordBuffer);
    void UpdateFilterBitmap(TLarderFilter& Filter, TLarderExprOperator UpperOperator);
    // --- Expression filters and the optimizer (cursor_optimizer.cpp) ---
    // A condition that an index may answer: a column (or its upper-casing)
    // compared with constants.
    struct TIndexCondition {
        TLarderExprOperator Operator = eoNOTDEFINED;
        const TLarderFieldDefinition* Field = nullptr;
        bool IsString = false;
        bool CaseInsensitive = false;
        int32_t PartialLength = 0;
        std::vector<const TLarderExprToken*> Constants;
    };
    // The keys from Low to High; a key that equals Low over ExcludeLow bytes
    // (High over ExcludeHigh) lies outside: the successor and predecessor
    // of a constant.
    struct TKeyRange {
        TLarderKeyBuffer Low{};
        TLarderKeyBuffer High{};
        uint32_t ExcludeLow = 0;
        uint32_t ExcludeHigh = 0;
    };
    // Rating and building switch indexes: the selection comes back at the end.
    class TIndexRestore {
    public:
        explicit TIndexRestore(TLarderCursor& Cursor) : FCursor(Cursor), FIndexPos(Cursor.FIndexPos) {}
        ~TIndexRestore() {
            try {
                if (FCursor.FIndexPos != FIndexPos)
                    FCursor.SelectIndex(FIndexPos);
            } catch (...) {
                // Selecting an index that was selected before does not fail.
            }
        }
        TIndexRestore(const TIndexRestore&) = delete;
        TIndexRestore& operator=(const TIndexRestore&) = delete;

    private:
        TLarderCursor& FCursor;
        uint8_t FIndexPos;
    };
    bool GetIndexCondition(const TLarderExprToken& Node, TIndexCondition& Condition) const;
    // The constant in the column's stored form; false when it has none that
    // compares as the constant does.
    bool ConstantFieldValue(const TLarderExprToken& Constant, const TLarderFieldDefinition& Field,
                            int32_t PartialLength, std::vector<uint8_t>& Bytes, bool& IsNull) const;
    bool ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex);
    // The constant's key form on the selected index: the first segment only.
    void ConstantKey(const TIndexCondition& Condition, const TLarderExprToken* Constant, uint8_t* Key,
                     bool& IsNull) const;
    void BuildKeyRange(TLarderExprOperator Operator, bool IsString, bool PairHalf, bool IsNull, TKeyRange& Range,
                       uint32_t PartialLength, uint32_t FieldLength) const;
    TWalkResult RangeOrdinal(const TKeyRange& Range, bool First, int32_t& Ordinal);
    int32_t CountKeysInRange(const TKeyRange& Range);
    int32_t GetOptimizationCount(TLarderExprOperator Operator, const TIndexCondition& Condition,
                                 const TLarderExprToken* Constant, uint32_t PartialLength);
    void RateCondition(TLarderExprToken& Node, const TIndexCondition& Condition, bool CalculateCosts);
    TLarderOptimizeLevel GetExpressionOptimizeLevel(TLarderExprToken& Node, bool CalculateCosts);
    static TLarderExprToken* CompareCosts(TLarderExprToken* LeftToken, TLarderExprToken* RightToken, bool UseCosts);
    static TLarderExprToken* GetSmallestCost(TLarderExprToken* UpperToken, TLarderExprToken* NextToken, bool UseCosts);
    static bool RewriteExpression(TLarderExprToken* NextToken, bool UseCosts);
    bool NodePasses(TLarderExprToken& Node, const uint8_t* RecordBuffer);
    void BuildNodeBitmap(TLarderSparseBitmap& Bitmap, TLarderExprToken& Node, TLarderExprOperator UpperOperator);
    // The key ranges of a condition on the selected index: the records in
    // them pass, or with Outside every record that is not in them. No
    // ranges and not Outside: no record passes.
    struct TRangePlan {
        std::vector<TKeyRange> Ranges;
        bool Outside = false;
    };
    TRangePlan PlanConditionRange(const TIndexCondition& Condition, TLarderExprOperator Operator,
                                  uint32_t PartialLength, const TLarderExprToken* Constant) const;
    TRangePlan PlanBetweenRange(const TIndexCondition& Condition, TLarderExprOperator Operator) const;
    void AddRangePlan(TLarderSparseBitmap& Bitmap, const TRangePlan& Plan);
    void ExplainNode(const TLarderExprToken& Node, int32_t Depth, std::vector<TLarderFilterPlanStep>& Steps);
    void AddKeyRangeToBitmap(const TKeyRange& Range, TLarderSparseBitmap& Bitmap);
    void ReadExprBlob(const uint8_t* RecordBuffer, const TLarderFieldDefinition& Field, TLarderExprToken& FieldToken);
    void ResetParameters(TLarderExprToken& Node, const uint8_t* RecordBuffer, uint32_t LocaleID);
    // Parses, verifies and prepares a filter text (errFilterError when it
    // does not parse or verify, or is not a condition).
    TLarderExprToken* PrepareFilterText(const char* FilterExpr, bool CaseInsensitive, bool NoPartialMatch);
    bool EvaluateFilterTokens(TLarderFilter& Filter, const uint8_t* RecordBuffer);
    void UpdateExpressionBitmap(TLarderFilter& Filter, TLarderExprOperator UpperOperator);
    TLarderOptimizeLevel RateFilter(TLarderFilter& Filter);
    void FreeFilterTokens(TLarderFilter& Filter);
    void FreeFilters();
    // Whether navigation steps through the filter key list.
    bool UsingFilterKeys() const;
    TWalkResult StepInFilterKeys(bool Forward);
    // Rebuilds the filter bitmaps, again when a change by others came in meanwhile.
    void RebuildFilters();

    // --- The read and write protocols (cursor_locks.cpp) ---
    // Begin: with strict change detection the read lock, otherwise the
    // cursor-level check. The guard ends it, also on errors.
    class TReadProtocol {
    public:
        explicit TReadProtocol(TLarderCursor& Cursor);
        ~TReadProtocol();
        TReadProtocol(const TReadProtocol&) = delete;
        TReadProtocol& operator=(const TReadProtocol&) = delete;

    private:
        TLarderCursor& FCursor;
    };
    void BeginRead();
    void EndRead();
    // Outside a transaction the table write lock, inside only the check.
    void BeginWrite();
    void EndWrite();
    void RefreshAfterChange();

    // --- BLOB internals (cursor_blobs.cpp) ---
    // The definition of a BLOB field: errInvalidFieldName for an unknown field, errInvalidBlobField for
    // one that is not a BLOB.
    const TLarderFieldDefinition& BlobFieldDefinition(uint16_t FieldNum, bool UsePhysicalFields) const;
    // The BLOB fields of a record, in field order.
    std::vector<const TLarderFieldDefinition*> BlobFieldDefinitions(bool UsePhysicalFields) const;
    // The open buffer whose negated handle the field holds; errInvalidBlobHandle otherwise.
    TLarderBlobBuffer& HandleBlobBuffer(const TLarderFieldDefinition& Field, const uint8_t* RecordBuffer);
    // Loads a new buffer's content, re-reading the record once when another
    // session rewrote the chain since the record buffer was read.
    void LoadBlobBuffer(TLarderBlobBuffer& Buffer, const TLarderFieldDefinition& Field, uint8_t* RecordBuffer);
    // Takes the buffer out of the cursor; the field gets its chain back.
    void ReleaseBlobBuffer(TLarderBlobBuffer& Buffer, uint8_t* RecordBuffer);
    [[noreturn]] void RaiseBlobError(uint16_t Code, const std::string& FieldName = std::string()) const;

    // --- Record preparation helpers (cursor_changes.cpp) ---
    void CheckNotReadOnly();
    // Asks the record-error hook about the exception being handled (call it
    // inside a catch block): erRaise, erAbort or erRetry.
    int CallRecordErrorHook(uint16_t ErrorCode, uint8_t ErrorType);
    uint8_t AskRecordErrorHook(uint8_t ErrorType, int32_t RecordNumber, uint8_t* RecordBuffer, const std::exception& E);
    void DoAppendRecord(uint8_t* RecordBuffer, bool RefreshFilter, bool SetRecordHash, bool SkipKeyChecks,
                        bool SkipAutoInc, bool CopyRecordNo);
    void DoModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter, bool SkipKeyChecks);
    void DoDeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter);
    // The end of an append or a modify, also after a failure: the index, the
    // view around the changed record, the record lock (0: none) and the write
    // lock. Every step runs even when an earlier one fails; after a success
    // the first failure passes.
    void EndAppendOrModify(bool Succeeded, uint8_t RememberedIndex, bool RefreshView, int32_t RecordNumber,
                           int32_t Locked, bool WriteBegun);
    uint16_t CopyCurrentRecord(uint8_t* RecordBuffer, bool LockIt);
    void CallTrigger(uint8_t TriggerType, int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer);
    // The range ordinals and the physical-order bitmap after the cursor's
    // own change of record RecordNumber (Present: the record exists now).
    void RefreshRangeAndFiltersForChange(int32_t RecordNumber, bool Present);
    // Key maintenance on any index slot; the public operations work on the
    // active index through these.
    class TIndexTree;
    bool KeyInIndex(uint8_t IndexPos, const uint8_t* Key);
    void InsertKeyInIndex(uint8_t IndexPos, const uint8_t* Key, int32_t RecordNumber);
    // Removes record RecordNumber's key (0: whichever record's).
    void DeleteKeyInIndex(uint8_t IndexPos, const uint8_t* Key, int32_t RecordNumber);

    // ------------------------------------------------------------------
    // State
    // ------------------------------------------------------------------
    TLarderDatabaseManager& FDatabase;
    TLarderCursorOptions FOptions;
    TLarderTableManager* FTableManager = nullptr;
    uint32_t FRecordSize = 0;
    uint32_t FLocaleID = 0;
    const TLarderLocaleCharMap* FCharMap = nullptr;
    std::vector<TLarderFieldDefinition> FFieldDefinitions; // field N at N - 1

    // Active index (copies of its definition); all zero in physical order.
    uint8_t FIndexPos = UnselectedIndexPos;
    std::string FIndexName;
    uint32_t FKeySize = 0;
    uint32_t FKeyFieldCount = 0;
    std::array<uint16_t, MaxKeyFields> FKeyFields{};
    uint8_t FKeyCompressionType = 0;
    bool FKeyDescending = false;
    bool FKeyUnique = false;
    bool FKeyCaseInsensitive = false;
    std::array<bool, MaxKeyFields> FKeyDescendingFields{};
    bool FNoKeyStatistics = false;
    std::array<const TLarderFieldDefinition*, MaxKeyFields> FKeyFieldDefinitions{};
    // The keys of every index, prepared once per open (slot N at N).
    std::vector<TLarderKeyFormat> FIndexKeyFormats;
    TLarderKeyFormat FKeyFormat;

    // Position.
    std::unique_ptr<TLarderPage> FCurrentPage;
    // The cache block FCurrentPage was copied from and its version then: a
    // step inside an unchanged leaf copies nothing.
    const TLarderBuffer* FLeafBlock = nullptr;
    uint64_t FLeafVersion = 0;
    int32_t FCurKeyCounter = 0;
    int32_t FSequenceNumber = 0;
    uint8_t FCurIndexLevel = 0;
    std::array<int32_t, MaxIndexLevels + 1> FParentPages{};
    std::array<int32_t, MaxIndexLevels + 1> FIndexKeyCounters{};
    int32_t FCurRecordNumber = 0;
    bool FBOF = false;
    bool FEOF = false;

    // Range.
    bool FRangeInEffect = false;
    TLarderKeyBuffer FBeginBuffer{};
    TLarderKeyBuffer FEndBuffer{};
    int32_t FBeginSequenceNumber = 1;
    int32_t FEndSequenceNumber = 0;

    // Filters: without filters only physical order turns them on, with every
    // record slot in use in FFilterBitmap.
    bool FFiltersInEffect = false;
    int32_t FFilterRecordCount = 0;
    TLarderSparseBitmap FFilterBitmap;
    TLarderSparseBitmap FRangeBitmap;

    // The filters: the handle table owns them, FFilters holds them in
    // evaluation order.
    std::unique_ptr<TLarderExprParser> FFilterExpressionParser;
    std::unique_ptr<TLarderExprVerifier> FFilterExpressionVerifier;
    TLarderHandleObjects<TLarderFilter> FFilterHandles{MaxCursorFilters};
    TLarderObjectList<TLarderFilter> FFilters{false};
    // One passing record's key under FFilterKeyIndexPos, and its record number.
    struct TFilterKey {
        std::vector<uint8_t> Key;
        int32_t RecordNumber = 0;
    };
    std::vector<TFilterKey> FFilterKeys; // sorted in index order
    uint8_t FFilterKeyIndexPos = NoIndexPos;
    int32_t FFilterKeyPos = 0;
    double FFilterExecutionTime = 0;
    // Bitmaps are being built: a change by others found meanwhile is noted
    // in FFiltersStale and answered by building them again afterwards.
    int32_t FFilterBuildDepth = 0;
    // Rate every condition olNone: the filters are answered record by record.
    bool FNoFilterIndexes = false;
    bool FFiltersStale = false;
    // A scan in progress: its bitmap and record guide the read-ahead.
    const TLarderSparseBitmap* FScanBitmap = nullptr;
    int32_t FScanRecordNumber = 0;

    // Record copies.
    std::unique_ptr<TLarderRecord> FCurrentRecord;
    std::unique_ptr<TLarderRecord> FLastRecord;
    std::unique_ptr<TLarderRecord> FScratchRecord;
    std::unique_ptr<TLarderRecord> FHashRecord;
    bool FHasValidityChecks = false;
    bool FHasDefaultValues = false;
    bool FHasAutoIncFields = false;
    bool FSuppressRecordIDs = false;
    bool FSuppressTrimming = false;
    // The record this cursor locked for a pessimistic edit (0: none).
    int32_t FEditLockedRecord = 0;
    // Work keys of the record changes.
    TLarderKeyBuffer FOldKey{};
    TLarderKeyBuffer FNewKey{};
    TLarderKeyMaintenanceStats FKeyStats;

    // Read-ahead.
    int32_t FRecordsToRead = 1;
    int32_t FReadAheadRecords = 1;
    int32_t FTotalReadAheads = 0;
    int32_t FTotalSizeReadAheads = 0;

    // Change detection.
    int32_t FLastDataUpdateStamp = 0;
    int32_t FLastIndexUpdateStamp = 0;
    int32_t FLastBlobUpdateStamp = 0;
    int32_t FReadProtocolDepth = 0;
    // Walks restarted in a row without a change by others to explain them:
    // beyond a bound the tree itself is damaged.
    int32_t FRestarts = 0;
    // Sibling links followed since the walk began with a descent or a leaf refresh.
    int64_t FWalkCrossings = 0;

    // Open BLOBs, by handle.
    // Room for every BLOB field of several record buffers at once.
    TLarderHandleObjects<TLarderBlobBuffer> FBlobBuffers{4096};
};

} // namespace larder
