/*
 * Moves a window of record buffers over an engine cursor and runs opening, scrolling, editing and
 * closing on top of it, with virtual hooks doing the engine work. Scrolling shifts FActiveRecord
 * inside the window and fetches only at its edges, so the cursor often stands on another row than
 * the active one. FCurrentRecord tells which buffer the cursor matches, and UpdateCursorPos must
 * bring it to the active row before an engine edit, delete or refresh. After a post, cancel or
 * delete, Resync rebuilds the window from where the cursor stands.
 */
#include "engine/components/custom_dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/components/component_errors.h"
#include "engine/library/names.h"

namespace larder {

TLarderCustomDataSet::TLarderCustomDataSet(TLarderComponent* Owner) : TLarderComponent(Owner) {}

TLarderCustomDataSet::~TLarderCustomDataSet() = default;

// Has to be called from the derived destructor: CloseCursor needs the derived InternalClose, which
// can no longer be reached once the base destructor runs. A pending edit goes with the buffers,
// without a Cancel.
void TLarderCustomDataSet::DestroyClose() {
    MarkDestroying();
    if (FState == dsInactive)
        return;
    try {
        CloseCursor();
    } catch (...) {
        // A destructor has no one to report to.
    }
    FState = dsInactive;
}

void TLarderCustomDataSet::CheckActive() const {
    if (FState == dsInactive)
        DatabaseError(SDataSetClosed);
}

void TLarderCustomDataSet::CheckInactive() const {
    if (FState != dsInactive)
        DatabaseError(SDataSetOpen);
}

void TLarderCustomDataSet::CheckCanModify() const {
    if (IsReadOnlyDataSet())
        DatabaseError(SDataSetReadOnly);
}

void TLarderCustomDataSet::SetBufferCount(int Value) {
    CheckInactive();
    // At least one ring buffer must exist, because the active row lives in it; a value of 0 or -5
    // becomes 1.
    FBufferCount = std::max(Value, 1);
}

// --- Fields ---

TLarderField& TLarderCustomDataSet::AddField(const std::string& FieldName, TFieldType DataType, uint16_t Size,
                                             TFieldKind Kind) {
    CheckInactive();
    if (FindField(FieldName) != nullptr)
        DatabaseError(SDuplicateFieldName, FieldName);
    FFields.push_back(std::make_unique<TLarderField>(*this, FieldName, DataType, Size, Kind));
    return *FFields.back();
}

TLarderField* TLarderCustomDataSet::FindField(const std::string& FieldName) const {
    for (const auto& Field : FFields)
        if (SameName(Field->FieldName(), FieldName))
            return Field.get();
    return nullptr;
}

TLarderField& TLarderCustomDataSet::FieldByName(const std::string& FieldName) const {
    TLarderField* Field = FindField(FieldName);
    if (Field == nullptr)
        DatabaseError(SFieldNotFound, FieldName);
    return *Field;
}

void TLarderCustomDataSet::BindFields() {
    // Default fields are made only when there is no persistent field at all; a single AddField
    // means that the other columns get no field object. The default mark lets CloseCursor drop
    // them, so the next open builds them from fresh definitions.
    if (FFields.empty()) {
        for (const TLarderFieldDef& Def : FFieldDefs) {
            if (Def.DataType == ftUnknown)
                continue;
            FFields.push_back(std::make_unique<TLarderField>(*this, Def.Name, Def.DataType, Def.Size));
            FFields.back()->SetDefault(true);
        }
    }
    FCalcFieldsSize = 0;
    for (const auto& Field : FFields) {
        if (Field->Calculated()) {
            Field->Bind(0, Field->DataSize(), false, std::string());
            // Calculated fields are packed one after another, each taking one byte more than its
            // data. With data sizes 4 and 8 the offsets are 0 and 5, and the area is 14 bytes.
            Field->FOffset = FCalcFieldsSize;
            FCalcFieldsSize += 1u + Field->DataSize();
            continue;
        }
        auto Def = std::find_if(FFieldDefs.begin(), FFieldDefs.end(),
                                [&](const TLarderFieldDef& D) { return SameName(D.Name, Field->FieldName()); });
        // A persistent field must match a definition by name and type, and for strings and bytes
        // also by size. A mismatch throws, and SetActive then undoes the open.
        if (Def == FFieldDefs.end())
            DatabaseError(SFieldNotFound, Field->FieldName());
        if (Def->DataType != Field->DataType())
            DatabaseError(SFieldTypeMismatch, Field->FieldName(), FieldTypeName(Field->DataType()),
                          FieldTypeName(Def->DataType));
        if ((IsStringType(Def->DataType) || Def->DataType == ftBytes || Def->DataType == ftVarBytes) &&
            Field->Size() != Def->Size)
            DatabaseError(SFieldSizeMismatch, Field->FieldName(), std::to_string(Field->Size()),
                          std::to_string(Def->Size));
        Field->Bind(Def->FieldNo, Def->DataSize, Def->Required, Def->Origin);
    }
}

void TLarderCustomDataSet::FieldChanged(TLarderField& Field) {
    // Writes in a temporary state such as dsCalcFields do not count as a user's change, so they do
    // not make CheckBrowseMode post the row.
    if (FState == dsEdit || FState == dsInsert)
        FModified = true;
    Field.Change();
}

// --- Open and close ---

void TLarderCustomDataSet::SetActive(bool Value) {
    if (Loading()) {
        FStreamedActive = Value;
        return;
    }
    if (Value == Active())
        return;
    if (Value) {
        DoEvent(BeforeOpen);
        // From here Active() is already true, but StateBuffer returns nullptr, so no field value
        // is read from buffers that are not laid out yet.
        FState = dsOpening;
        try {
            OpenCursor();
        } catch (...) {
            // CloseCursor clears up whatever part of the open succeeded. Its own exception ends in
            // the inner handler, so the throw below still passes on the original one.
            FState = dsInactive;
            try {
                CloseCursor();
            } catch (...) {
                // The first failure is the one to report.
            }
            throw;
        }
        FState = dsBrowse;
        DoEvent(AfterOpen);
        ScrollDone();
    } else {
        if (!Destroying())
            DoEvent(BeforeClose);
        // Closing discards a pending row and does not post it. This must happen while the cursor
        // is still open, since Cancel calls engine hooks and re-reads the window.
        if (FState == dsEdit || FState == dsInsert || FState == dsSetKey)
            Cancel();
        // Set before the cursor closes, so the dataset counts as closed even when InternalClose
        // throws; AfterClose is then not run.
        FState = dsInactive;
        CloseCursor();
        if (!Destroying())
            DoEvent(AfterClose);
    }
}

void TLarderCustomDataSet::Loaded() {
    if (FStreamedActive) {
        FStreamedActive = false;
        SetActive(true);
    }
}

void TLarderCustomDataSet::OpenCursor() {
    // The order matters: InternalOpen supplies the definitions and sizes, BindFields checks them
    // and adds up the calculated area, and AllocateBuffers needs both results.
    InternalOpen();
    BindFields();
    AllocateBuffers();
    InternalAfterBuffers();
    // The first records.
    ClearBuffers();
    InternalFirst();
    FCurrentRecord = -1;
    GetNextRecords();
    FBOF = true;
    FEOF = FRecordCount == 0;
}

// Also runs after a failed open, so InternalClose must cope with a cursor that was never fully
// opened. Its exception is held until the fields and definitions are cleaned up, then passed on.
void TLarderCustomDataSet::CloseCursor() {
    FBuffers.clear();
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FModified = false;
    FHasInsertReturn = false;
    FInsertReturn.clear();
    std::exception_ptr Failure;
    try {
        InternalClose();
    } catch (...) {
        Failure = std::current_exception();
    }
    for (const auto& Field : FFields) Field->Unbind();
    // Pointers and references to default fields end here; persistent fields are only unbound and
    // live on to the next open.
    FFields.erase(std::remove_if(FFields.begin(), FFields.end(), [](const auto& F) { return F->IsDefault(); }),
                  FFields.end());
    FFieldDefs.clear();
    if (Failure)
        std::rethrow_exception(Failure);
}

void TLarderCustomDataSet::AllocateBuffers() {
    // Each part starts where the one before it ends. With a 100-byte record, 14 calculated bytes
    // and an 8-byte bookmark, the record info is at 114, the bookmark at 119 (the packed info
    // takes 5 bytes) and the buffer is 127 bytes long.
    FRecInfoOffset = FRecordSize + FCalcFieldsSize;
    FBookmarkOffset = FRecInfoOffset + sizeof(TLarderRecInfo);
    FRecBufSize = FBookmarkOffset + FBookmarkSize;
    FBuffers.assign(static_cast<size_t>(FBufferCount) + 1, std::vector<uint8_t>(FRecBufSize, 0));
    FInsertReturn.assign(FBookmarkSize, 0);
}

void TLarderCustomDataSet::RebuildBuffers() {
    AllocateBuffers();
    ClearBuffers();
}

// --- Buffers ---

uint8_t* TLarderCustomDataSet::ActiveBuffer() const {
    // Null only while no buffers exist. With an empty ring it still returns a buffer, whose
    // contents are no record, so callers check FRecordCount.
    if (FBuffers.empty())
        return nullptr;
    return const_cast<uint8_t*>(FBuffers[static_cast<size_t>(FActiveRecord)].data());
}

uint8_t* TLarderCustomDataSet::StateBuffer() const {
    switch (FState) {
    case dsCalcFields:
    case dsFilter:
    case dsOldValue:
    case dsSetKey: return FTempBuffer;
    case dsEdit:
    case dsInsert:
    case dsNewValue: return ActiveBuffer();
    case dsCurValue:
    case dsInternalCalc:
    case dsBlockRead:
    case dsInactive:
    case dsOpening: return nullptr;
    // Reached in dsBrowse, where an empty ring has no row to read from.
    default: return FRecordCount == 0 ? nullptr : ActiveBuffer();
    }
}

TLarderRecInfo& TLarderCustomDataSet::RecInfo(const uint8_t* Buffer) const {
    return *reinterpret_cast<TLarderRecInfo*>(const_cast<uint8_t*>(Buffer) + FRecInfoOffset);
}

uint8_t* TLarderCustomDataSet::BookmarkOf(const uint8_t* Buffer) const {
    return const_cast<uint8_t*>(Buffer) + FBookmarkOffset;
}

uint8_t* TLarderCustomDataSet::CalcArea(const uint8_t* Buffer) const {
    return const_cast<uint8_t*>(Buffer) + FRecordSize;
}

// The caller keeps the saved pair, so temporary states can nest. Each call needs its RestoreState,
// on the exception path too, or later field access would go to the wrong buffer.
void TLarderCustomDataSet::SetTempState(TDataSetState Value, uint8_t* Buffer, TDataSetState& Saved,
                                        uint8_t*& SavedBuffer) {
    Saved = FState;
    SavedBuffer = FTempBuffer;
    FState = Value;
    FTempBuffer = Buffer;
}

void TLarderCustomDataSet::RestoreState(TDataSetState Saved, uint8_t* SavedBuffer) {
    FState = Saved;
    FTempBuffer = SavedBuffer;
}

void TLarderCustomDataSet::GetCalcFields(uint8_t* Buffer) {
    if (FCalcFieldsSize == 0)
        return;
    // Buffers are reused, so values calculated for an earlier record must be wiped first. Without
    // a handler the area simply stays zero.
    std::memset(CalcArea(Buffer), 0, FCalcFieldsSize);
    if (!OnCalcFields)
        return;
    TDataSetState Saved;
    uint8_t* SavedBuffer;
    // In dsCalcFields, StateBuffer gives this buffer, so the handler works on the row being
    // calculated, which need not be the active one.
    SetTempState(dsCalcFields, Buffer, Saved, SavedBuffer);
    try {
        OnCalcFields(*this);
    } catch (...) {
        RestoreState(Saved, SavedBuffer);
        throw;
    }
    RestoreState(Saved, SavedBuffer);
}

void TLarderCustomDataSet::ClearBuffers() {
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FBOF = true;
    FEOF = true;
}

void TLarderCustomDataSet::SetCurrentRecord(int Index) {
    if (FCurrentRecord == Index)
        return;
    const uint8_t* Buffer = FBuffers[static_cast<size_t>(Index)].data();
    // A row flagged bfInserted has no engine record to go to, so the cursor is not moved for it.
    if (RecInfo(Buffer).BookmarkFlag == bfCurrent)
        InternalSetToRecord(Buffer);
    FCurrentRecord = Index;
}

void TLarderCustomDataSet::UpdateCursorPos() {
    if (FRecordCount > 0)
        SetCurrentRecord(FActiveRecord);
}

bool TLarderCustomDataSet::GetNextRecord() {
    // gmNext is relative to the cursor, which must therefore stand on the last row of the ring,
    // not on the active one.
    if (FRecordCount > 0)
        SetCurrentRecord(FRecordCount - 1);
    // Fetching into the spare keeps the ring's rows intact when there is no further record.
    const size_t Spare = static_cast<size_t>(FBufferCount);
    if (GetRecord(FBuffers[Spare].data(), gmNext, true) != grOK) {
        // The cursor stands beyond the last buffer now.
        FCurrentRecord = -1;
        return false;
    }
    if (FRecordCount < FBufferCount) {
        std::swap(FBuffers[static_cast<size_t>(FRecordCount)], FBuffers[Spare]);
        ++FRecordCount;
    } else {
        // The oldest record drops out; the new one is the last.
        std::rotate(FBuffers.begin(), FBuffers.begin() + 1, FBuffers.end());
        // All buffers including the spare were rotated: A B C with spare D became B C D with spare
        // A. The active index goes down by one to stay on the same record; at 0 that record has
        // just dropped out.
        if (FActiveRecord > 0)
            --FActiveRecord;
    }
    FCurrentRecord = FRecordCount - 1;
    return true;
}

bool TLarderCustomDataSet::GetPriorRecord() {
    if (FRecordCount > 0)
        SetCurrentRecord(0);
    const size_t Spare = static_cast<size_t>(FBufferCount);
    if (GetRecord(FBuffers[Spare].data(), gmPrior, true) != grOK) {
        FCurrentRecord = -1;
        return false;
    }
    // The new record comes first; the last drops out when the ring is full.
    std::rotate(FBuffers.begin(), FBuffers.begin() + static_cast<long>(Spare), FBuffers.end());
    // The rotation put the spare in front: A B C with spare D became D A B C, where C is now the
    // spare. While the ring is not full, no row is lost and the count grows.
    if (FRecordCount < FBufferCount)
        ++FRecordCount;
    // The rows moved up one place, so the active index follows its record, except when it already
    // is at the last place.
    if (FRecordCount > 1 && FActiveRecord < FRecordCount - 1)
        ++FActiveRecord;
    FCurrentRecord = 0;
    return true;
}

void TLarderCustomDataSet::GetNextRecords() {
    while (FRecordCount < FBufferCount && GetNextRecord()) {}
}

void TLarderCustomDataSet::Resync(bool Exact) {
    uint8_t* First = FBuffers[0].data();
    TGetResult Result = GetRecord(First, gmCurrent, Exact);
    // If the current record cannot be fetched, a neighbour will do: first the next, then the prior
    // one. With Exact there is no such fallback, and the ring ends up empty.
    if (Result != grOK && !Exact) {
        Result = GetRecord(First, gmNext, false);
        if (Result != grOK)
            Result = GetRecord(First, gmPrior, false);
    }
    ClearBuffers();
    if (Result != grOK)
        return;
    // The row found becomes both the first and the active one, and the rest of the ring is filled
    // with the records after it.
    FRecordCount = 1;
    FCurrentRecord = 0;
    FBOF = false;
    FEOF = false;
    GetNextRecords();
}

// --- Navigation ---

void TLarderCustomDataSet::CheckBrowseMode() {
    CheckActive();
    switch (FState) {
    case dsEdit:
    case dsInsert:
        // When Post throws, the exception stops the calling operation before it has moved, and the
        // row stays in edit for correction.
        if (FModified)
            Post();
        else
            Cancel();
        break;
    case dsSetKey: Post(); break;
    default: break;
    }
}

void TLarderCustomDataSet::First() {
    CheckBrowseMode();
    DoEvent(BeforeScroll);
    ClearBuffers();
    InternalFirst();
    GetNextRecords();
    FBOF = true;
    FEOF = FRecordCount == 0;
    ScrollDone();
}

void TLarderCustomDataSet::Last() {
    CheckBrowseMode();
    DoEvent(BeforeScroll);
    ClearBuffers();
    InternalLast();
    // Fills the ring backwards, so InternalLast must leave the cursor where gmPrior fetches the
    // last record. With 3 buffers and 10 records the ring becomes 8, 9, 10 and the active index 2.
    while (FRecordCount < FBufferCount && GetPriorRecord()) {}
    FActiveRecord = FRecordCount > 0 ? FRecordCount - 1 : 0;
    FEOF = true;
    FBOF = FRecordCount == 0;
    ScrollDone();
}

// Returns the steps really made, negative for backward moves. With 3 buffers on the first of 4
// records, MoveBy(5) takes two steps inside the ring and one by a fetch; the next fetch fails, so
// FEOF is set, the result is 3 and the last record stays active.
int TLarderCustomDataSet::MoveBy(int Distance) {
    CheckBrowseMode();
    int Moved = 0;
    if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
        DoEvent(BeforeScroll);
        FBOF = false;
        FEOF = false;
        while (Distance > 0) {
            if (FActiveRecord < FRecordCount - 1)
                ++FActiveRecord;
            else if (GetNextRecord())
                FActiveRecord = FRecordCount - 1;
            else {
                FEOF = true;
                break;
            }
            --Distance;
            ++Moved;
        }
        while (Distance < 0) {
            if (FActiveRecord > 0)
                --FActiveRecord;
            else if (!GetPriorRecord()) {
                FBOF = true;
                break;
            } else
                FActiveRecord = 0;
            ++Distance;
            --Moved;
        }
        ScrollDone();
    }
    return Moved;
}

int32_t TLarderCustomDataSet::RecNo() const {
    // While calculated fields are worked out, the number comes from the row being calculated
    // instead of the active one.
    const uint8_t* Buffer = FState == dsCalcFields ? FTempBuffer : ActiveBuffer();
    if (Buffer == nullptr || FRecordCount == 0)
        return 0;
    return RecInfo(Buffer).RecordNumber;
}

void TLarderCustomDataSet::SetRecNo(int32_t Value) {
    CheckBrowseMode();
    if (Value == RecNo())
        return;
    DoEvent(BeforeScroll);
    InternalSetRecNo(Value);
    Resync();
    ScrollDone();
}

// --- Editing ---

void TLarderCustomDataSet::BeginInsert() {
    CheckBrowseMode();
    CheckCanModify();
    DoEvent(BeforeInsert);
    DoEvent(BeforeScroll);
    // Cancel uses this bookmark to return to the row that was active. With one buffer the new row
    // overwrites that row's only copy, so the bookmark must be taken first.
    FHasInsertReturn = FRecordCount > 0;
    if (FHasInsertReturn) {
        UpdateCursorPos();
        std::memcpy(FInsertReturn.data(), BookmarkOf(ActiveBuffer()), FBookmarkSize);
    }
    // The new record takes the active place; later ones move up a place.
    if (FRecordCount == 0) {
        FActiveRecord = 0;
        FRecordCount = 1;
    } else {
        // The last ring buffer is moved to the active place and then cleared for the new row. With
        // A B C and B active this gives A, new, B; C leaves the window until the next Resync. The
        // spare is not touched.
        std::rotate(FBuffers.begin() + FActiveRecord, FBuffers.begin() + FBufferCount - 1,
                    FBuffers.begin() + FBufferCount);
        FRecordCount = std::min(FRecordCount + 1, FBufferCount);
    }
    FCurrentRecord = -1;
    uint8_t* Buffer = ActiveBuffer();
    std::memset(Buffer, 0, FRecBufSize);
    InternalInitRecord(Buffer);
    RecInfo(Buffer).RecordNumber = 0;
    RecInfo(Buffer).BookmarkFlag = bfInserted;
    FState = dsInsert;
    // Cleared before OnNewRecord, so a default that the handler sets through FieldChanged marks
    // the row as modified, and a later move posts it.
    FModified = false;
    FBOF = false;
    FEOF = false;
    try {
        DoEvent(OnNewRecord);
    } catch (...) {
        Cancel();
        throw;
    }
    DoEvent(AfterInsert);
    ScrollDone();
}

void TLarderCustomDataSet::Insert() { BeginInsert(); }

void TLarderCustomDataSet::Append() { BeginInsert(); }

void TLarderCustomDataSet::Edit() {
    if (FState == dsEdit || FState == dsInsert)
        return;
    CheckBrowseMode();
    CheckCanModify();
    // There is no row to edit in an empty dataset, so an insert starts instead, with the insert
    // events and not the edit ones.
    if (FRecordCount == 0) {
        Insert();
        return;
    }
    DoEvent(BeforeEdit);
    // Scrolling inside the ring does not move the cursor, so without this InternalEdit could act
    // on another row. The state changes only once the hook has succeeded.
    UpdateCursorPos();
    InternalEdit();
    FState = dsEdit;
    FModified = false;
    DoEvent(AfterEdit);
}

void TLarderCustomDataSet::CheckRequiredFields() {
    for (const auto& Field : FFields)
        if (Field->Required() && !Field->ReadOnly() && Field->FieldKind() == fkData && Field->IsNull())
            DatabaseError(SFieldRequired, Field->DisplayLabel());
}

void TLarderCustomDataSet::Post() {
    CheckActive();
    if (FState == dsSetKey) {
        InternalPostKey();
        return;
    }
    if (FState != dsEdit && FState != dsInsert)
        return;
    // Runs before the required check, so a handler can still supply missing values.
    DoEvent(BeforePost);
    CheckRequiredFields();
    // An inserted row has no engine position, so only an edit needs the cursor placed.
    if (FState == dsEdit)
        UpdateCursorPos();
    // A failure leaves the state and the buffer as they are.
    InternalPost();
    // The state must be dsBrowse before Resync replaces the buffers, and InternalPost has to leave
    // the cursor where the re-read should start.
    FState = dsBrowse;
    FModified = false;
    FHasInsertReturn = false;
    Resync();
    Scrolled();
    DoEvent(AfterPost);
}

void TLarderCustomDataSet::Cancel() {
    if (FState == dsSetKey) {
        InternalCancelKey();
        return;
    }
    if (FState != dsEdit && FState != dsInsert)
        return;
    if (!Destroying())
        DoEvent(BeforeCancel);
    // Kept now because the state is already dsBrowse when the return position is chosen.
    const bool WasInsert = FState == dsInsert;
    if (!WasInsert)
        UpdateCursorPos();
    try {
        InternalCancel();
    } catch (...) {
        // During destruction a failing hook must not stop the cleanup that follows.
        if (!Destroying())
            throw;
    }
    FState = dsBrowse;
    FModified = false;
    // Goes back to the row that was active before the insert; Resync then reads from there. After
    // an edit, the same re-read replaces the changed buffer with the stored record.
    if (WasInsert && FHasInsertReturn)
        InternalGotoBookmark(FInsertReturn.data());
    FHasInsertReturn = false;
    if (WasInsert || !Destroying())
        Resync();
    if (!Destroying()) {
        Scrolled();
        DoEvent(AfterCancel);
    }
}

void TLarderCustomDataSet::Delete() {
    CheckActive();
    // A row not yet posted exists only in the buffer, so dropping it is enough; no delete hook or
    // delete event runs.
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    if (FRecordCount == 0)
        DatabaseError(SDataSetEmpty);
    CheckBrowseMode();
    CheckCanModify();
    DoEvent(BeforeDelete);
    DoEvent(BeforeScroll);
    // CheckBrowseMode may have posted an edit and rebuilt the ring, so the cursor is placed only
    // now, right before the hook that depends on it.
    UpdateCursorPos();
    InternalDelete();
    FState = dsBrowse;
    // The deleted record cannot be read again, so this normally lands on the one after it or, at
    // the end, on the one before.
    Resync();
    DoEvent(AfterDelete);
    ScrollDone();
}

void TLarderCustomDataSet::Refresh() {
    CheckBrowseMode();
    DoEvent(BeforeRefresh);
    // Puts the cursor on the active row, so that the re-read after the refresh starts from the row
    // the user sees.
    UpdateCursorPos();
    InternalRefresh();
    Resync();
    DoEvent(AfterRefresh);
}

void TLarderCustomDataSet::ScrollDone() {
    Scrolled();
    DoEvent(AfterScroll);
}

} // namespace larder
