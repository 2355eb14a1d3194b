// The table dataset: index selection, key buffers, key search, ranges,
// Locate and Lookup, the master-detail link and GotoCurrent.
#include <algorithm>
#include <cstring>

#include "engine/components/component_errors.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/cursor/cursor.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/library/names.h"
#include "engine/managers/table_manager.h"
#include "engine/os/locale_services.h"
#include "engine/types/field_types.h"

namespace larder {

// Moves the table by key, range, field values, master record or another table's position. Key
// values are typed into one of several key buffers while the dataset is in dsSetKey state, then
// handed to the cursor as a record image with a field count. Work that moves the cursor directly
// marks its position as changed and then calls Resync or First, so that the dataset's buffers
// follow it. Ranges and the master link share the range buffers, and switching the index drops the
// range in force before linking again.
std::vector<std::string> TLarderTable::SplitFieldNames(const std::string& Names) const {
    std::vector<std::string> Result;
    size_t Start = 0;
    // Empty names are skipped: "A;;B" gives A and B, and an empty string gives no names.
    while (Start <= Names.size()) {
        const size_t End = std::min(Names.find(';', Start), Names.size());
        const std::string Name(TrimName(std::string_view(Names).substr(Start, End - Start)));
        if (!Name.empty())
            Result.push_back(Name);
        Start = End + 1;
    }
    return Result;
}

// --- Index definitions ---

const std::vector<TLarderIndexDef>& TLarderTable::IndexDefs() {
    // Only a list read from the table's own open cursor is kept; for a closed table it is read
    // again on each call.
    if (FIndexDefsValid && Active())
        return FIndexDefs;
    FIndexDefs.clear();
    const bool Opened = FCursor != nullptr;
    std::unique_ptr<TLarderCursor> Probe;
    TLarderCursor* Cursor = FCursor.get();
    if (!Opened) {
        // The definitions of a closed table come from a cursor opened for them.
        SetDatabaseFlag(dbfIndexDefs, true);
        try {
            Probe = std::make_unique<TLarderCursor>(*Database()->Handle());
            TLarderCursorOptions Options;
            Options.TableName = ToCodePage(FTableName, FTableName);
            Options.ReadOnly = true;
            Probe->SetOptions(Options);
            Probe->OpenCursor();
        } catch (...) {
            Probe.reset();
            SetDatabaseFlag(dbfIndexDefs, false);
            throw;
        }
        Cursor = Probe.get();
    }
    const uint8_t Count = Cursor->TableManager().GetIndexCount();
    // Position 0 is the primary index and is not part of Count, so a Count of 2 visits 0, 1 and 2.
    // Pos is wider than Count, so the loop also ends when Count is 255.
    for (int32_t Pos = 0; Pos <= Count; ++Pos) {
        const TLarderIndexDefinition* D = Cursor->GetIndexDefinition(Pos);
        if (D == nullptr || D->KeyFieldCount == 0)
            continue;
        TLarderIndexDef Def;
        Def.Primary = Pos == 0;
        Def.Name = Def.Primary ? PrimaryIndexDisplayName : os::CodePageToUTF8(D->GetIndexName());
        for (uint32_t I = 0; I < D->KeyFieldCount; ++I) {
            const uint16_t Number = D->GetKeyField(I);
            std::string Name;
            if (Number == IndexFieldRecordID)
                Name = "RecordID";
            else if (Number == IndexFieldRecordHash)
                Name = "RecordHash";
            else if (const TLarderFieldDefinition* F = Cursor->GetFieldDefinitionByNumber(Number))
                Name = os::CodePageToUTF8(F->FieldName.Get());
            Def.Fields += (I > 0 ? ";" : "") + Name;
            // The separator depends on DescFields itself, not on I, since the first descending
            // field need not be the first key field. Fields A, B and C with the last two
            // descending give "A;B;C" and "B;C".
            if (D->KeyDescendingFields[I])
                Def.DescFields += (Def.DescFields.empty() ? "" : ";") + Name;
        }
        Def.Unique = D->KeyUnique != 0 || Def.Primary;
        Def.Descending = D->KeyDescending != 0;
        Def.CaseInsensitive = D->KeyCaseInsensitive != 0;
        Def.Compression = D->KeyCompressionType;
        Def.NoStatistics = D->NoKeyStatistics != 0;
        FIndexDefs.push_back(Def);
    }
    if (Probe) {
        Probe->CloseCursor();
        Probe.reset();
        SetDatabaseFlag(dbfIndexDefs, false);
    }
    FIndexDefsValid = Opened;
    return FIndexDefs;
}

// Index names are only converted to the code page. Field lists are looked up in the index
// definitions, where the primary index is answered with an empty name.
std::string TLarderTable::ResolveIndexText(const std::string& Text, bool FieldNames) const {
    if (!FieldNames)
        return ToCodePage(Text, Text);
    const std::vector<TLarderIndexDef>& Defs = const_cast<TLarderTable*>(this)->IndexDefs();
    const std::string Upper = UpperCaseName(Text);
    auto NameOf = [](const TLarderIndexDef& Def) { return Def.Primary ? std::string() : Def.Name; };
    for (const TLarderIndexDef& Def : Defs)
        if (UpperCaseName(Def.Fields) == Upper)
            return ToCodePage(NameOf(Def), Text);
    // Only when no index has exactly these fields is one accepted that starts with them. "Name"
    // matches "Name;City" but not "NameKey;City", because a semicolon must follow the matched
    // part.
    for (const TLarderIndexDef& Def : Defs) {
        const std::string Fields = UpperCaseName(Def.Fields);
        if (Fields.compare(0, Upper.size(), Upper) == 0 && Fields.size() > Upper.size() && Fields[Upper.size()] == ';')
            return ToCodePage(NameOf(Def), Text);
    }
    DatabaseError(SNoIndexForFields, Text);
}

// On a closed table the choice is only stored. On an open one it is recorded after the cursor has
// switched and the buffers are rebuilt.
void TLarderTable::SwitchIndex(const std::string& Text, bool FieldNames) {
    if (Active())
        LeaveEditModes();
    if (Text == FIndexText && FieldNames == FFieldsIndex)
        return;
    if (Active()) {
        // The name is resolved first, so a field list without an index raises its error while the
        // old index and range are still in place.
        const std::string Name = Text.empty() ? std::string() : ResolveIndexText(Text, FieldNames);
        // A range is expressed in the key fields of the old index and cannot be carried over.
        if (FCursor->RangeInEffect())
            ResetKeyRange();
        FCursor->SetIndexName(Name);
        // Another index may have longer bookmarks.
        try {
            FBookmarkSize = FCursor->GetBookmarkSize();
            RebuildBuffers();
            FOldBuffer.assign(RecBufSize(), 0);
            FFilterBuffer.assign(RecBufSize(), 0);
        } catch (...) {
            // The buffers may no longer fit the new bookmark size, so the table is closed rather
            // than left open with them.
            Close();
            throw;
        }
        ReadIndexInfo();
        FIndexText = Text;
        FFieldsIndex = FieldNames;
        // The link writes the master's values into the fields of the current index, so it has to
        // wait for the new index information.
        CheckMasterLink();
        MarkCursorPosChanged();
        Resync();
        ScrollDone();
        return;
    }
    FIndexText = Text;
    FFieldsIndex = FieldNames;
}

void TLarderTable::SetIndexName(const std::string& Value) { SwitchIndex(Value, false); }

void TLarderTable::SetIndexFieldNames(const std::string& Value) { SwitchIndex(Value, true); }

// --- Key buffers ---

TKeyBuffer& TLarderTable::KeyHeader(size_t Index) const {
    // Each key buffer is one block of bytes: a TKeyBuffer header followed directly by a record
    // image, which KeyRecord returns.
    return *reinterpret_cast<TKeyBuffer*>(const_cast<uint8_t*>(FKeyBuffers[Index].data()));
}

uint8_t* TLarderTable::KeyRecord(size_t Index) const {
    return const_cast<uint8_t*>(FKeyBuffers[Index].data()) + sizeof(TKeyBuffer);
}

void TLarderTable::ClearKeyBuffer(size_t Index) {
    // The zeroing covers the header too, resetting its field count and flags. It has to come
    // before ClearRecord, or it would wipe what that call writes into the record part.
    std::memset(FKeyBuffers[Index].data(), 0, FKeyBuffers[Index].size());
    FCursor->ClearRecord(KeyRecord(Index));
}

void TLarderTable::CopyKeyBuffer(size_t From, size_t To) { FKeyBuffers[To] = FKeyBuffers[From]; }

void TLarderTable::BeginKeyEdit(size_t Index, bool Clear) {
    CheckBrowseMode();
    if (FIndexFieldCount == 0)
        DatabaseError(SNoIndexFields);
    if (Clear)
        ClearKeyBuffer(Index);
    // The copy that InternalCancelKey restores is taken after the clearing. Cancelling after
    // SetKey therefore leaves an empty key, while cancelling after EditKey brings back the earlier
    // one.
    CopyKeyBuffer(Index, kiSave);
    FKeyIndex = static_cast<int>(Index);
    SetState(dsSetKey);
    SetModified(KeyHeader(Index).Modified);
}

void TLarderTable::InternalPostKey() {
    // The modified flag is kept with the key buffer, so BeginKeyEdit can bring it back when the
    // same key is edited again.
    KeyHeader(static_cast<size_t>(FKeyIndex)).Modified = Modified();
    SetState(dsBrowse);
    SetModified(false);
}

void TLarderTable::InternalCancelKey() {
    CopyKeyBuffer(kiSave, static_cast<size_t>(FKeyIndex));
    SetState(dsBrowse);
    SetModified(false);
}

// Values fill the index fields from the left, and there may be fewer of them than fields. The
// dataset must already be in dsSetKey state with FKeyIndex naming the buffer.
void TLarderTable::SetKeyValues(const std::vector<std::string>& KeyValues) {
    if (KeyValues.size() > FIndexFieldCount)
        DatabaseError(SFieldIndexError);
    for (size_t I = 0; I < KeyValues.size(); ++I) {
        TLarderField* Field = IndexFields(static_cast<int>(I));
        // The index uses a field that has no field object in this dataset; the lines below only
        // find its name for the error message.
        if (Field == nullptr) {
            const uint16_t Number = FIndexFieldMap[I];
            std::string Name = Number == IndexFieldRecordID ? "RecordID" : "RecordHash";
            if (const TLarderFieldDefinition* D = FCursor->GetFieldDefinitionByNumber(Number))
                Name = os::CodePageToUTF8(D->FieldName.Get());
            DatabaseError(SIndexFieldMissing, Name);
        }
        Field->SetAsString(KeyValues[I]);
    }
    // Two values on a three-field index limit the key to its first two fields.
    KeyHeader(static_cast<size_t>(FKeyIndex)).FieldCount = static_cast<uint32_t>(KeyValues.size());
}

uint32_t TLarderTable::KeyFieldCount() const {
    // FKeyIndex is negative while no key buffer has been chosen. After an edit ends it keeps its
    // value, so the last edited key can still be read.
    return FKeyIndex >= 0 ? KeyHeader(static_cast<size_t>(FKeyIndex)).FieldCount : 0;
}

void TLarderTable::SetKeyFieldCount(uint32_t Value) {
    if (State() != dsSetKey)
        DatabaseError(SNotEditing);
    KeyHeader(static_cast<size_t>(FKeyIndex)).FieldCount = Value;
}

bool TLarderTable::KeyExclusive() const {
    return FKeyIndex >= 0 && KeyHeader(static_cast<size_t>(FKeyIndex)).Exclusive;
}

void TLarderTable::SetKeyExclusive(bool Value) {
    if (State() != dsSetKey)
        DatabaseError(SNotEditing);
    KeyHeader(static_cast<size_t>(FKeyIndex)).Exclusive = Value;
}

void TLarderTable::SetKey() { BeginKeyEdit(kiLookup, true); }

void TLarderTable::EditKey() { BeginKeyEdit(kiLookup, false); }

bool TLarderTable::GotoKeyBuffer(bool Nearest) {
    CheckBrowseMode();
    BeforeScrollEvent();
    const TKeyBuffer& Header = KeyHeader(kiLookup);
    uint32_t Count = Header.FieldCount;
    // A count of 0 stands for the whole key: on a three-field index, SetKey without a field count
    // searches on all three, while FindKey with one value searches on one.
    if (Count == 0)
        Count = FIndexFieldCount;
    MarkCursorPosChanged();
    const bool Found = FCursor->Find(false, KeyRecord(kiLookup), Count, Nearest, 0, nullptr);
    // An exact search that misses ends here, without a resync or scroll notice. A nearest search
    // goes on whatever Found says.
    if (!Found && !Nearest)
        return false;
    try {
        Resync(!Nearest);
    } catch (const ELarderEngineError& E) {
        // Having no record to stand on counts as not found; other engine errors go on to the
        // caller.
        if (E.ErrorCode != errNoCurrentRecord)
            throw;
        return false;
    }
    ScrollDone();
    return true;
}

bool TLarderTable::GotoKey() {
    CheckActive();
    return GotoKeyBuffer(false);
}

void TLarderTable::GotoNearest() {
    CheckActive();
    GotoKeyBuffer(true);
}

void TLarderTable::FillKeyBuffer(size_t Index, const std::vector<std::string>& Values) {
    // Read before BeginKeyEdit, which replaces the dataset's modified flag with the one from the
    // key buffer.
    const bool WasModified = Modified();
    BeginKeyEdit(Index, true);
    try {
        SetKeyValues(Values);
    } catch (...) {
        // Leaves dsSetKey state again, so a value that cannot be converted does not keep the
        // dataset in key editing.
        InternalCancelKey();
        throw;
    }
    KeyHeader(Index).Modified = WasModified;
    SetState(dsBrowse);
    SetModified(false);
}

bool TLarderTable::FindKey(const std::vector<std::string>& KeyValues) {
    CheckActive();
    CheckBrowseMode();
    FillKeyBuffer(kiLookup, KeyValues);
    return GotoKeyBuffer(false);
}

void TLarderTable::FindNearest(const std::vector<std::string>& KeyValues) {
    CheckActive();
    CheckBrowseMode();
    FillKeyBuffer(kiLookup, KeyValues);
    GotoKeyBuffer(true);
}

// --- Ranges ---

void TLarderTable::SetRangeStart() { BeginKeyEdit(kiRangeStart, true); }
void TLarderTable::SetRangeEnd() { BeginKeyEdit(kiRangeEnd, true); }
void TLarderTable::EditRangeStart() { BeginKeyEdit(kiRangeStart, false); }
void TLarderTable::EditRangeEnd() { BeginKeyEdit(kiRangeEnd, false); }

bool TLarderTable::ApplyKeyRange() {
    // The range in force has its own copies, so editing the start or end changes nothing in them
    // until the range is applied again.
    CopyKeyBuffer(kiRangeStart, kiCurRangeStart);
    CopyKeyBuffer(kiRangeEnd, kiCurRangeEnd);
    // These references are taken after the copies, since assigning a vector may move its bytes.
    const TKeyBuffer& Start = KeyHeader(kiCurRangeStart);
    const TKeyBuffer& End = KeyHeader(kiCurRangeEnd);
    FCursor->SetRange(false, KeyRecord(kiCurRangeStart), Start.FieldCount, KeyRecord(kiCurRangeEnd), End.FieldCount);
    return true;
}

void TLarderTable::ApplyRange() {
    CheckBrowseMode();
    ApplyKeyRange();
    MarkCursorPosChanged();
    First();
}

void TLarderTable::ResetKeyRange() {
    FCursor->ResetRange();
    // This relies on the buffer indexes from kiRangeStart to kiCurRangeEnd being consecutive; it
    // clears the edited bounds as well as the applied ones.
    for (size_t I = kiRangeStart; I <= kiCurRangeEnd; ++I) ClearKeyBuffer(I);
}

void TLarderTable::CancelRange() {
    CheckBrowseMode();
    ResetKeyRange();
    MarkCursorPosChanged();
    First();
}

void TLarderTable::SetRange(const std::vector<std::string>& StartValues, const std::vector<std::string>& EndValues) {
    CheckActive();
    CheckBrowseMode();
    // Both bounds are filled before anything is applied, so a bad value in either one leaves the
    // cursor's present range in force.
    FillKeyBuffer(kiRangeStart, StartValues);
    FillKeyBuffer(kiRangeEnd, EndValues);
    ApplyRange();
}

// --- Locate and Lookup ---

uint16_t TLarderTable::FieldNumberOf(const std::string& Name) const {
    TLarderField* Field = FindField(Name);
    // A field object whose field number is 0 is refused just like an unknown name.
    if (Field == nullptr || Field->FieldNo() == 0)
        DatabaseError(SFieldNotFound, Name);
    if (IsBlobType(Field->DataType()))
        DatabaseError(SBlobInLocate, Name);
    return Field->FieldNo();
}

bool TLarderTable::Locate(const std::string& KeyFields, const std::vector<std::string>& KeyValues,
                          TLocateOptions Options) {
    CheckBrowseMode();
    const std::vector<std::string> Names = SplitFieldNames(KeyFields);
    if (Names.empty())
        DatabaseError(SNoFieldsForLocate);
    // Values pair with names by position, so the two counts must agree.
    if (Names.size() > MaxIndexFieldMap || Names.size() != KeyValues.size())
        DatabaseError(STooManyLocateFields);
    std::vector<uint16_t> Numbers;
    for (const std::string& Name : Names) Numbers.push_back(FieldNumberOf(Name));
    // The values go into the filter buffer as a record image.
    FCursor->ClearRecord(FFilterBuffer.data());
    TDataSetState Saved;
    uint8_t* SavedBuffer;
    // In this state the assignments below go to the filter buffer and not to the active record.
    // The state is restored on both paths before the cursor moves.
    SetTempState(dsFilter, FFilterBuffer.data(), Saved, SavedBuffer);
    try {
        for (size_t I = 0; I < Names.size(); ++I) FieldByName(Names[I]).SetAsString(KeyValues[I]);
    } catch (...) {
        RestoreState(Saved, SavedBuffer);
        throw;
    }
    RestoreState(Saved, SavedBuffer);
    uint32_t Partial = 0;
    if ((Options & loPartialKey) != 0) {
        // The partial length applies to the last value and is counted in code page bytes, not
        // UTF-8 bytes. "Mü" takes three bytes in UTF-8 but two in code page 1252, so Partial
        // becomes 2. If the conversion fails it stays 0.
        std::string Bytes;
        if (os::UTF8ToCodePage(KeyValues.back(), Bytes))
            Partial = static_cast<uint32_t>(Bytes.size());
    }
    BeforeScrollEvent();
    MarkCursorPosChanged();
    const bool Found = FCursor->Locate(static_cast<uint32_t>(Numbers.size()), Numbers.data(), FFilterBuffer.data(),
                                       (Options & loCaseInsensitive) != 0, Partial, nullptr);
    if (!Found)
        return false;
    Resync(true);
    ScrollDone();
    return true;
}

std::vector<std::string> TLarderTable::Lookup(const std::string& KeyFields, const std::vector<std::string>& KeyValues,
                                              const std::string& ResultFields) {
    CheckBrowseMode();
    const std::vector<std::string> Results = SplitFieldNames(ResultFields);
    // Called only for its checks: an unknown or BLOB result field raises its error before the
    // position moves.
    for (const std::string& Name : Results) FieldNumberOf(Name);
    // Lookup leaves the position as it was.
    std::vector<uint8_t> Bookmark;
    const bool HadRecord = !IsEmpty();
    if (HadRecord) {
        UpdateCursorPos();
        // The bookmark is copied out because Locate refills the buffers it lies in.
        Bookmark.assign(BookmarkOf(ActiveBuffer()), BookmarkOf(ActiveBuffer()) + FBookmarkSize);
    }
    std::vector<std::string> Values;
    // The result fields are read while the found record is active, before the old position is
    // restored. If nothing is found the result is empty.
    if (Locate(KeyFields, KeyValues, 0))
        for (const std::string& Name : Results) Values.push_back(FieldByName(Name).AsString());
    if (HadRecord) {
        FCursor->SetToBookmark(Bookmark.data(), true);
        MarkCursorPosChanged();
        Resync();
    }
    return Values;
}

// --- Master-detail ---

void TLarderTable::SetMasterSource(TLarderTable* Master, const std::string& MasterFields) {
    // The walk up the chain of masters starts at the new master itself, so a table cannot be its
    // own master, directly or through others. It runs before any link is changed.
    for (TLarderTable* Link = Master; Link != nullptr; Link = Link->FMaster)
        if (Link == this)
            DatabaseError(SCircularDataLink);
    // Leaving the old master's list first keeps this table in it only once when the same master is
    // set again.
    if (FMaster != nullptr)
        FMaster->FDetails.erase(std::remove(FMaster->FDetails.begin(), FMaster->FDetails.end(), this),
                                FMaster->FDetails.end());
    FMaster = Master;
    FMasterFields = MasterFields;
    if (FMaster != nullptr)
        FMaster->FDetails.push_back(this);
    if (Active()) {
        CheckMasterLink();
        First();
    }
}

void TLarderTable::CheckMasterLink() {
    if (!FCursor || FMaster == nullptr || FMasterFields.empty())
        return;
    // Without a current master record there are no values to link on, so any range in effect is
    // dropped.
    if (!FMaster->Active() || FMaster->IsEmpty()) {
        if (FCursor->RangeInEffect())
            ResetKeyRange();
        return;
    }
    const std::vector<std::string> Names = SplitFieldNames(FMasterFields);
    if (Names.size() > FIndexFieldCount)
        DatabaseError(SFieldIndexError);
    // Both bounds get the same values, which limits the table to records matching the master. A
    // master value of 1042 in one linked field gives 1042 as start and end, each with a field
    // count of 1.
    for (size_t Index : {size_t{kiRangeStart}, size_t{kiRangeEnd}}) {
        ClearKeyBuffer(Index);
        for (size_t I = 0; I < Names.size(); ++I) {
            const TLarderField& Source = FMaster->FieldByName(Names[I]);
            std::vector<uint8_t> Value(static_cast<size_t>(Source.DataSize()) + 8, 0);
            // Master fields pair with index fields by position, not by name. A null master value
            // is passed on as a null pointer, not as the zeroed buffer.
            FCursor->PutField(FIndexFieldMap[I], KeyRecord(Index),
                              Source.GetData(Value.data()) ? Value.data() : nullptr);
        }
        KeyHeader(Index).FieldCount = static_cast<uint32_t>(Names.size());
    }
    ApplyKeyRange();
}

void TLarderTable::MasterChanged() {
    // A detail that is being edited or is having a key entered is left where it is.
    if (!Active() || State() != dsBrowse)
        return;
    CheckMasterLink();
    MarkCursorPosChanged();
    First();
}

void TLarderTable::GotoCurrent(TLarderTable& Other) {
    CheckBrowseMode();
    Other.CheckActive();
    if (&Other == this)
        return;
    // Both tables must have the same table name and the same database object, and the other one
    // must have a record to go to.
    if (!SameName(Other.FTableName, FTableName) || Other.FDatabase != FDatabase || Other.IsEmpty())
        DatabaseError(SIncompatibleTables);
    Other.CheckBrowseMode();
    Other.UpdateCursorPos();
    const std::vector<uint8_t> Record(Other.ActiveBuffer(), Other.ActiveBuffer() + FRecordSize);
    const std::vector<uint8_t> Bookmark(BookmarkOf(Other.ActiveBuffer()),
                                        BookmarkOf(Other.ActiveBuffer()) + Other.FBookmarkSize);
    // The other table's record, found again under this table's index.
    BeforeScrollEvent();
    MarkCursorPosChanged();
    // A bookmark is used only when both tables are on the same index position with equal bookmark
    // sizes. Otherwise the copied record serves as a full key under this table's index.
    if (Other.FCursor->GetIndexPos() == FCursor->GetIndexPos() && Other.FBookmarkSize == FBookmarkSize) {
        FCursor->SetToBookmark(Bookmark.data(), true);
    } else if (!FCursor->Find(false, Record.data(), FIndexFieldCount, false, 0, nullptr)) {
        DatabaseError(SIncompatibleTables);
    }
    Resync(true);
    ScrollDone();
}

} // namespace larder
