// Open, close and state of a cursor; the field look-ups and field values of
// record buffers.
#include "engine/cursor/cursor.h"

#include <cstring>
#include <exception>

#include "engine/data/data_file.h"
#include "engine/data/locale_text_caser.h"
#include "engine/data/record.h"
#include "engine/data/record_format.h"
#include "engine/errors/error_codes.h"
#include "engine/index/index_file.h"
#include "engine/index/page.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_manager.h"

namespace larder {

// Ties one user's position, record buffers, range and filters to a table shared through the
// database manager. Opening obtains the table manager, copies the field definitions, prepares the
// key formats, creates the buffers, and then selects an index and moves to the beginning; closing
// undoes this and gives the table back last. Field access goes by field number through the
// cursor's own copy of the definitions and falls back on the table manager. Index rebuilding reads
// every physical record and inserts keys for the live ones; opening uses it when the index is
// missing.
TLarderCursor::TLarderCursor(TLarderDatabaseManager& Database) : FDatabase(Database) {}

TLarderCursor::~TLarderCursor() {
    if (IsOpen()) {
        try {
            CloseCursor();
        } catch (...) {
            // A destructor cannot report; closing has released what it could.
        }
    }
}

// Opening an open cursor does nothing, so changed options take effect only after a close. Both
// parameters are ignored.
void TLarderCursor::OpenCursor(bool /*NoRemoteCall*/, bool /*InitializeOnly*/) {
    if (IsOpen())
        return;
    FIndexPos = UnselectedIndexPos;
    // Outside the try block: if this fails there is no table to give back. From here on, any
    // failure goes through CloseCursor.
    FTableManager = FDatabase.OpenTable(FOptions.TableName, FOptions.ErrorTableName, !FOptions.Repairing, false,
                                        FOptions.SourceTable, false, FOptions.Exclusive, FOptions.Temporary);
    try {
        TLarderTableManager& Table = *FTableManager;
        FRecordSize = Table.GetRecordSize();
        FLocaleID = static_cast<uint32_t>(Table.GetLocaleID());
        FCharMap = &Table.EngineManager().GetLocaleCharMap(FLocaleID);
        const auto Fields = Table.DataFile().FieldDefinitions();
        // A copy of the cursor's own, which the key formats and the fast path of
        // GetFieldDefinitionByNumber then work from.
        FFieldDefinitions.assign(Fields.begin(), Fields.end());
        SynchLastUpdateStamps();

        // Every index's key layout, worked out once.
        TLarderKeyTable KeyTable;
        KeyTable.Fields = FFieldDefinitions;
        KeyTable.RecordLength = static_cast<uint16_t>(FRecordSize);
        KeyTable.LocaleID = FLocaleID;
        KeyTable.CharMap = FCharMap;
        KeyTable.TableName = GetProperTableName();
        // Clearing before resizing replaces formats left from an earlier opening with fresh ones.
        FIndexKeyFormats.clear();
        FIndexKeyFormats.resize(IndexDefinitionSlots);
        const uint8_t IndexCount = Table.GetIndexCount();
        // Position 0 is the primary index and does not count in IndexCount, hence the <=: with 3
        // further indexes, positions 0 to 3 are visited. A slot without a definition or without
        // key fields stays unprepared.
        for (uint32_t Pos = 0; Pos <= IndexCount && Pos < FullTextIndexPos; ++Pos) {
            const TLarderIndexDefinition* Definition = Table.GetIndexDefinition(int32_t(Pos));
            if (Definition != nullptr && Definition->KeyFieldCount > 0)
                FIndexKeyFormats[Pos].Prepare(*Definition, uint8_t(Pos), KeyTable);
        }

        TLarderDataFile& Data = Table.DataFile();
        // Separate buffers keep the uses apart; a rebuild, for one, reads into the scratch record
        // and leaves the current one alone.
        FCurrentRecord = std::make_unique<TLarderRecord>(Data);
        FLastRecord = std::make_unique<TLarderRecord>(Data);
        FScratchRecord = std::make_unique<TLarderRecord>(Data);
        FHashRecord = std::make_unique<TLarderRecord>(Data);
        FCurrentPage = Table.IndexFile().CreatePage(NoIndexPos);
        FLeafBlock = nullptr;
        FLeafVersion = 0;
        FCurKeyCounter = 1;
        FSequenceNumber = 1;
        FBeginSequenceNumber = 1;
        FEndSequenceNumber = Table.GetRecordCount();
        FRangeInEffect = false;
        FBeginBuffer.fill(0);
        FEndBuffer.fill(0);
        FFiltersInEffect = false;
        FFilterRecordCount = 0;
        FBOF = false;
        FEOF = false;
        FCurRecordNumber = 0;
        FReadProtocolDepth = 0;
        FEditLockedRecord = 0;
        FRecordsToRead = 1;
        FReadAheadRecords = 1;
        FTotalReadAheads = 0;
        FTotalSizeReadAheads = 0;

        // Has to follow the creation of the buffers, since the rebuild reads through
        // FScratchRecord, and to precede the selection and positioning below, which need a filled
        // index.
        if (Table.MissingIndex() && !FOptions.Repairing)
            RebuildPrimaryIndex();
        // A repairing cursor stops here with no index selected and no position, as the indexes may
        // be what is being repaired.
        if (FOptions.Repairing)
            return;
        // A source table is opened without an index; any other cursor starts on the primary one.
        // Range and filters are refreshed before positioning, so that the beginning is found
        // within them.
        SelectIndex(FOptions.SourceTable ? NoIndexPos : 0);
        RefreshRangeAndFilters();
        SetToBegin();
    } catch (...) {
        // Releases whatever had been set up by then, the table included; the bare throw then
        // passes the first error on.
        CloseCursor();
        throw;
    }
}

void TLarderCursor::CloseCursor(bool FreeIfTemporary) {
    if (!IsOpen())
        return;
    // An edit left open gives its record back: the table manager, and with
    // it the lock, outlives this cursor while other cursors use the table.
    std::exception_ptr UnlockFailure;
    if (FEditLockedRecord != 0) {
        const int32_t Locked = FEditLockedRecord;
        // Cleared before the attempt, so a failed unlock is not repeated. The error is only
        // stored, since leaving here would skip the rest of the close and keep the table open.
        FEditLockedRecord = 0;
        try {
            UnlockRecord(Locked);
        } catch (...) {
            UnlockFailure = std::current_exception();
        }
    }
    // BLOB buffers, filters, range, record and page copies go first; the
    // table is given back last, also when that fails.
    FreeAllBlobs(true);
    FreeFilters();
    FFiltersInEffect = false;
    FFilterRecordCount = 0;
    FFilterBitmap.SetBitCount(0);
    FRangeBitmap.SetBitCount(0);
    FRangeInEffect = false;
    FBeginBuffer.fill(0);
    FEndBuffer.fill(0);
    FCurrentRecord.reset();
    FLastRecord.reset();
    FScratchRecord.reset();
    FHashRecord.reset();
    // The page was created by the table's index file, so it goes while the table is still held.
    FCurrentPage.reset();
    FLeafBlock = nullptr;
    FLeafVersion = 0;
    FCurKeyCounter = 0;
    FSequenceNumber = 0;
    FBeginSequenceNumber = 0;
    FEndSequenceNumber = 0;
    FCurRecordNumber = 0;
    FBOF = false;
    FEOF = false;
    FReadProtocolDepth = 0;
    FIndexPos = UnselectedIndexPos;
    // The member is cleared before the call: if CloseTable throws, the cursor no longer points to
    // a table it has given up.
    TLarderTableManager* Table = FTableManager;
    FTableManager = nullptr;
    FDatabase.CloseTable(Table, FreeIfTemporary, false, FOptions.SourceTable, false);
    // Only now, with everything released, does the caller learn that the unlock failed.
    if (UnlockFailure)
        std::rethrow_exception(UnlockFailure);
}

TLarderSessionManager& TLarderCursor::SessionManager() const { return FDatabase.SessionManager(); }

std::string TLarderCursor::GetProperTableName() const {
    if (FTableManager != nullptr)
        return FTableManager->GetProperTableName();
    // Without a table the name comes from the options, the error table name taking precedence, so
    // that messages can still name a table.
    return FOptions.ErrorTableName.empty() ? FOptions.TableName : FOptions.ErrorTableName;
}

bool TLarderCursor::Exclusive() const { return FTableManager != nullptr && FTableManager->Exclusive(); }

// A closed cursor also answers true; testing for it first keeps the other two calls off a null
// pointer.
bool TLarderCursor::LocksNothing() const {
    return FTableManager == nullptr || FTableManager->Exclusive() || FTableManager->MarkedReadOnly();
}

uint16_t TLarderCursor::GetFieldCount() const { return static_cast<uint16_t>(FFieldDefinitions.size()); }

const TLarderFieldDefinition* TLarderCursor::GetFieldDefinitionByNumber(uint16_t FieldNum) const {
    if (FTableManager == nullptr)
        return nullptr;
    // Field numbers start at 1, so field n is normally in slot n - 1, and the stored number is
    // compared in case of gaps. With fields 1, 2 and 4, asking for 3 finds 4 in slot 2 and asking
    // for 4 is past the end; both go to the table manager.
    if (FieldNum >= 1 && FieldNum <= FFieldDefinitions.size() && FFieldDefinitions[FieldNum - 1u].FieldNum == FieldNum)
        return &FFieldDefinitions[FieldNum - 1u];
    return FTableManager->GetFieldDefinitionByNumber(FieldNum);
}

const TLarderFieldDefinition* TLarderCursor::GetFieldDefinitionByName(const std::string& Name) const {
    return FTableManager != nullptr ? FTableManager->GetFieldDefinitionByName(Name) : nullptr;
}

// Turns a missing definition into an error with the number as the field name, so callers get a
// reference and need no null check.
const TLarderFieldDefinition& TLarderCursor::FieldForValueSlow(uint16_t FieldNum) const {
    const TLarderFieldDefinition* Definition = GetFieldDefinitionByNumber(FieldNum);
    if (Definition == nullptr)
        RaiseError(errInvalidFieldName, {.FieldName = std::to_string(FieldNum), .TableName = GetProperTableName()});
    return *Definition;
}

bool TLarderCursor::GetField(uint16_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer) const {
    // The record format answers "blank"; callers ask "has a value".
    return !GetFieldValue(FieldForValue(FieldNum), RecordBuffer, FieldBuffer);
}

void TLarderCursor::PutField(uint16_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer, bool BlobEmpty) {
    const TLarderFieldDefinition& Definition = FieldForValue(FieldNum);
    // Options holds only a pointer to the caser, so it must live until PutFieldValue returns.
    const TLarderLocaleTextCaser Caser(FLocaleID);
    TLarderPutFieldOptions Options;
    Options.BlobEmpty = BlobEmpty;
    Options.NoTrim = FSuppressTrimming;
    Options.Caser = &Caser;
    PutFieldValue(Definition, RecordBuffer, FieldBuffer, Options);
}

int32_t TLarderCursor::GetTotalRecordCount() const {
    return FTableManager != nullptr ? FTableManager->GetRecordCount() : 0;
}

void TLarderCursor::RebuildPrimaryIndex() {
    // The index file was re-created empty: every live record gets its key in
    // the primary index again, counting the records anew.
    RebuildIndex(0);
}

void TLarderCursor::RebuildIndex(uint8_t IndexPos, const std::function<void(int32_t, int32_t)>& Progress,
                                 bool KeepFirstOfShared) {
    // The index is selected first because BuildKey and InsertIndexKey below are not told which
    // index to work on.
    SelectIndex(IndexPos);
    BeginWrite();
    // Declared after BeginWrite, so EndWrite runs only if the write began, and then on every way
    // out. Its errors are swallowed because an exception leaving a destructor would end the
    // program.
    struct TEnd {
        TLarderCursor& Cursor;
        ~TEnd() {
            try {
                Cursor.EndWrite();
            } catch (...) {}
        }
    } End{*this};
    TLarderTableManager& Table = *FTableManager;
    // Physical slots, deleted records included, so this may exceed the record count worked out
    // below.
    const auto Used = static_cast<int32_t>(Table.GetPhysicalRecordsUsed());
    TLarderKeyBuffer Key{};
    int32_t Count = 0;
    for (int32_t RecordNumber = 1; RecordNumber <= Used; ++RecordNumber) {
        // With 5000 slots the calls come at 1024, 2048, 3072 and 4096, and the one at the end
        // reports 5000 of 5000.
        if (Progress && RecordNumber % 1024 == 0)
            Progress(RecordNumber, Used);
        ReadRecordInto(RecordNumber, 0, *FScratchRecord);
        if (GetRecordStatus(FScratchRecord->Data()) != 0)
            continue;
        // Counted before the test for a shared key: of three live records, two with the same key,
        // Count is 3 although only two keys go in.
        ++Count;
        BuildKey(FScratchRecord->Data(), Key.data());
        if (KeepFirstOfShared && KeyInIndex(IndexPos, Key.data()))
            continue;
        InsertIndexKey(Key.data(), RecordNumber);
    }
    // Only a rebuild of the primary index sets the table's record count; for other indexes the
    // count is dropped.
    if (IndexPos == 0)
        Table.SetRecordCount(Count);
    Table.FlushBuffers(true, true, true, false);
    // After the flush, so that the cursor takes over the stamps as its own rebuild left them.
    SynchLastUpdateStamps();
    if (Progress)
        Progress(Used, Used);
}

} // namespace larder
