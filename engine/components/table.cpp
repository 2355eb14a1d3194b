// The table dataset: names, database usage, open and close, field and index
// definitions, record fetch, editing and field values.
#include "engine/components/table.h"

#include <algorithm>
#include <cstring>

#include "engine/components/blob_stream.h"
#include "engine/components/component_errors.h"
#include "engine/components/database.h"
#include "engine/components/engine.h"
#include "engine/cursor/cursor.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/error_record.h"
#include "engine/library/names.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/table_manager.h"
#include "engine/os/locale_services.h"
#include "engine/types/field_types.h"

namespace larder {

namespace {

// The dataset type of an engine field; ftUnknown for the ones it does not show.
TFieldType DataSetFieldType(const TLarderFieldDefinition& D) {
    // A type the switch does not list becomes ftUnknown. BuildFieldDefs still adds such a field,
    // so the list can hold entries of unknown type.
    switch (D.DataType) {
    case dtString: return D.SubType == stFixedChar ? ftFixedChar : D.SubType == stGuid ? ftGuid : ftString;
    case dtDate: return ftDate;
    case dtBlob:
        if (D.SubType == 22 || D.SubType == 24 || D.SubType == 33)
            return ftMemo;
        return D.SubType == stGraphic ? ftGraphic : ftBlob;
    case dtBoolean: return ftBoolean;
    case dtSmallInt: return ftSmallint;
    case dtInteger: return D.SubType == stAutoInc ? ftAutoInc : ftInteger;
    case dtFloat: return D.SubType == stMoney ? ftCurrency : ftFloat;
    case dtBcd: return ftBCD;
    case dtBytes: return ftBytes;
    case dtTime: return ftTime;
    case dtTimeStamp: return ftDateTime;
    case dtWord: return ftWord;
    case 13: return ftInteger;
    case dtVarBytes: return ftVarBytes;
    case dtLargeInt:
    case 19: return ftLargeint;
    case 20: return ftADT;
    case 21: return ftArray;
    case 22: return ftReference;
    case 23: return ftDataSet;
    default: return ftUnknown;
    }
}

// The size means something else for each type: a string of length 20 gives 20, a BCD with 4
// decimals gives 4, and an integer gives 0 because its type alone fixes its width.
uint16_t DataSetFieldSize(const TLarderFieldDefinition& D, TFieldType Type) {
    switch (Type) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
    case ftBytes:
    case ftVarBytes: return D.Length;
    case ftBCD: return D.Decimals;
    default: return 0;
    }
}

} // namespace

TLarderTable::TLarderTable(TLarderComponent* Owner) : TLarderCustomDataSet(Owner) {}

TLarderTable::~TLarderTable() {
    // The master link is stored on both sides. Both must be cut here, or the master would keep a
    // pointer to a destroyed detail and the details one to a destroyed master.
    if (FMaster != nullptr)
        FMaster->FDetails.erase(std::remove(FMaster->FDetails.begin(), FMaster->FDetails.end(), this),
                                FMaster->FDetails.end());
    for (TLarderTable* Detail : FDetails) Detail->FMaster = nullptr;
    // This must run in this destructor: once the body ends, virtual calls no longer reach this
    // class's overrides and its members, the cursor among them, are gone.
    DestroyClose();
}

std::string TLarderTable::EngineVersion() const { return LarderEngineVersion; }

std::string TLarderTable::ToCodePage(const std::string& Text, const std::string& What) {
    std::string Bytes;
    // Text that does not fit the code page raises an error naming What, so a changed name never
    // reaches the engine.
    if (!os::UTF8ToCodePage(Text, Bytes))
        DatabaseError(SNotInCodePage, What);
    return Bytes;
}

void TLarderTable::CheckCursor() const {
    if (!FCursor)
        DatabaseError(SDataSetClosed);
}

// --- Names and settings ---

void TLarderTable::SetTableName(const std::string& Value) {
    // While loading, the value is kept exactly as given, neither normalized nor split into
    // directory and table.
    if (Loading()) {
        FTableName = Value;
        return;
    }
    CheckInactive();
    const std::string Normal = TLarderDatabase::NormalizeName(Value);
    // With a normalized "/data/shop/orders" the last slash is at 10, so the database becomes
    // "/data/shop" and the table "orders". For "/orders" the slash is at 0, and the root "/" is
    // kept as the database instead of an empty name.
    const size_t Slash = Normal.rfind('/');
    if (Slash != std::string::npos) {
        // A path names the database directory and the table in it.
        SetDatabaseName(Slash == 0 ? std::string("/") : Normal.substr(0, Slash));
        // Set after SetDatabaseName, which can throw, so a refused path leaves the old table name
        // in place.
        FTableName = Normal.substr(Slash + 1);
    } else {
        FTableName = Normal;
    }
    // The cached index list describes the previous table.
    FIndexDefsValid = false;
}

void TLarderTable::SetDatabaseName(const std::string& Value) {
    if (Loading()) {
        FDatabaseName = Value;
        return;
    }
    CheckInactive();
    // An inactive table can still hold its database for another reason flag, such as dbfInfo.
    // Changing the name then would leave FDatabase pointing at a database of a different name.
    if (FDatabase != nullptr)
        DatabaseError(SDatabaseOpen);
    FDatabaseName = TLarderDatabase::NormalizeName(Value);
}

void TLarderTable::SetSessionName(const std::string& Value) {
    if (Loading()) {
        FSessionName = Value;
        return;
    }
    CheckInactive();
    // The held database was looked up in the old session, so the session name is fixed until the
    // database is given back.
    if (FDatabase != nullptr)
        DatabaseError(SDatabaseOpen);
    FSessionName = Value;
}

void TLarderTable::SetExclusive(bool Value) {
    CheckInactive();
    FExclusive = Value;
}

void TLarderTable::SetReadOnly(bool Value) {
    CheckInactive();
    FReadOnly = Value;
}

void TLarderTable::SetRemoteReadSize(int32_t Value) {
    // Zero and negative sizes are ignored without an error. The setter does not touch an open
    // cursor; InternalAfterBuffers hands over both sizes during opening.
    if (Value > 0)
        FRemoteReadSize = Value;
}

void TLarderTable::SetLocalReadSize(int32_t Value) {
    if (Value > 0)
        FLocalReadSize = Value;
}

// FCanModify is set only by a successful open and cleared on close, so a closed table counts as
// read-only.
bool TLarderTable::IsReadOnlyDataSet() const { return !FCanModify; }

// --- The database ---

void TLarderTable::SetDatabaseFlag(TDatabaseFlag Flag, bool Value) {
    // The flags work as a set of reasons: the first one opens the database and clearing the last
    // one closes it. With dbfOpened (1) set, adding dbfInfo (8) gives 9; clearing dbfInfo leaves
    // 1, and the database stays open.
    if (Value) {
        if (FDatabaseFlags == 0)
            OpenTheDatabase();
        // Recorded only after OpenTheDatabase returns, so a failed open leaves no reason behind
        // and the next call tries again.
        FDatabaseFlags |= Flag;
    } else {
        FDatabaseFlags &= static_cast<uint16_t>(~Flag);
        if (FDatabaseFlags == 0)
            CloseTheDatabase();
    }
}

void TLarderTable::OpenTheDatabase() {
    TLarderSession& Session = LarderEngine().GetSessionByName(FSessionName);
    // A database made on the default session that names this session goes
    // back to it first.
    if (Session.FindDatabase(FDatabaseName) == nullptr && &Session != &DefaultSession())
        if (TLarderDatabase* Stray = DefaultSession().FindDatabase(FDatabaseName);
            Stray != nullptr && !Stray->Connected() && !Stray->Temporary())
            if (TLarderSession* Own = LarderEngine().FindSession(Stray->SessionName()); Own == &Session)
                Stray->SetSessionName(Stray->SessionName());
    // OpenDatabase counts one use of the database, which CloseTheDatabase must give back exactly
    // once.
    TLarderDatabase& Database = Session.OpenDatabase(FDatabaseName);
    FDatabase = &Database;
    Database.RegisterClient(*this);
}

void TLarderTable::CloseTheDatabase() {
    // FDatabase is cleared before the calls below, so a ConnectionGone arriving during them no
    // longer matches and the table already counts as detached.
    TLarderDatabase* Database = FDatabase;
    FDatabase = nullptr;
    if (Database == nullptr)
        return;
    // Unregistering comes first because CloseDatabase gives the use back and a temporary database
    // may be released with it. The pointer must not be used after that.
    Database->UnregisterClient(*this);
    Database->Session().CloseDatabase(*Database);
}

void TLarderTable::ConnectionGone(TLarderCustomConnection& Connection) {
    // The connection is going away by itself, so the pointer and all reasons are dropped without
    // giving a use back. A later InternalClose then finds no flags, calls CloseTheDatabase, and
    // that returns at the null pointer.
    if (&Connection == FDatabase) {
        FDatabase = nullptr;
        FDatabaseFlags = 0;
    }
}

// --- Open and close ---

void TLarderTable::InternalOpen() {
    // This comes first because the cursor below is built on the handle of FDatabase, which is null
    // until a reason flag is set.
    SetDatabaseFlag(dbfOpened, true);
    if (FTableName.empty())
        DatabaseError(SMissingTableName);
    // The cursor stays in a local until OpenCursor succeeds. If opening throws, the local frees it
    // and FCursor remains null.
    auto Cursor = std::make_unique<TLarderCursor>(*FDatabase->Handle());
    TLarderCursorOptions Options;
    Options.TableName = ToCodePage(FTableName, FTableName);
    Options.Exclusive = FExclusive;
    Options.ReadOnly = FReadOnly;
    Cursor->SetOptions(Options);
    Cursor->OpenCursor();
    FCursor = std::move(Cursor);
    // The table manager can be read-only although the caller did not ask for it; FCanModify below
    // must then come out false.
    if (FCursor->TableManager().ReadOnly())
        FReadOnly = true;
    // The index must be chosen before ReadIndexInfo, which copies the fields and key size of
    // whichever index the cursor is on.
    if (!FIndexText.empty())
        FCursor->SetIndexName(ResolveIndexText(FIndexText, FFieldsIndex));
    if (!FCursor)
        DatabaseError(SNoTableHandle);
    // InternalAfterBuffers sizes the key buffers from this value, so it has to be set during the
    // open.
    FRecordSize = FCursor->GetRecordSize();
    FBookmarkSize = FCursor->GetBookmarkSize();
    FCanModify = !FReadOnly;
    BuildFieldDefs();
    ReadIndexInfo();
}

void TLarderTable::InternalAfterBuffers() {
    for (int I = 0; I < FieldCount(); ++I) {
        TLarderField& Field = Fields(I);
        if (FAutoDisplayLabels)
            for (const TLarderFieldDef& Def : FFieldDefs)
                if (Def.FieldNo == Field.FieldNo() && !Def.Description.empty())
                    Field.SetDisplayLabel(Def.Description);
    }
    FOldBuffer.assign(RecBufSize(), 0);
    FFilterBuffer.assign(RecBufSize(), 0);
    for (size_t I = 0; I < KeyBufferCount; ++I) {
        // Each key buffer is a packed TKeyBuffer header with a record image behind it. With a
        // 6-byte header and 100-byte records, a buffer takes 106 bytes and the image starts at
        // byte 6.
        FKeyBuffers[I].assign(sizeof(TKeyBuffer) + FRecordSize, 0);
        FCursor->ClearRecord(KeyRecord(I));
    }
    FCursor->SetReadSizes(FRemoteReadSize, FLocalReadSize);
    // Field numbers start at 1 and index this vector directly, hence the extra slot: 5 fields need
    // slots 0 to 5, and slot 0 stays unused.
    FBlobModified.assign(static_cast<size_t>(FCursor->GetFieldCount()) + 1, false);
    CheckMasterLink();
    if (FFiltered)
        ActivateFilters();
}

void TLarderTable::InternalClose() {
    // The filter handles belong to the cursor that is about to go, so they are forgotten here;
    // FiltersInEffect is false from this point on.
    FExprFilter = 0;
    FFuncFilter = 0;
    FKeyIndex = -1;
    for (auto& Key : FKeyBuffers) Key.clear();
    FOldBuffer.clear();
    FFilterBuffer.clear();
    FBlobModified.clear();
    ResetIndexInfo();
    FCanModify = false;
    std::exception_ptr Failure;
    if (FCursor) {
        try {
            FCursor->DropFilter(0);
        } catch (...) {
            // Closing goes on; the cursor drops its filters anyway.
        }
        // A failure is kept instead of thrown, so the cursor is still freed and the database still
        // given back.
        try {
            FCursor->CloseCursor(true);
        } catch (...) {
            Failure = std::current_exception();
        }
        // The cursor was built on the database handle, so it must be destroyed before the database
        // is released below.
        FCursor.reset();
    }
    try {
        SetDatabaseFlag(dbfOpened, false);
    } catch (...) {
        // The first failure wins; one from releasing the database is reported only if closing the
        // cursor went well.
        if (!Failure)
            Failure = std::current_exception();
    }
    // During destruction the failure is dropped, because an exception leaving a destructor would
    // end the program.
    if (Failure && !Destroying())
        std::rethrow_exception(Failure);
}

void TLarderTable::BuildFieldDefs() {
    FFieldDefs.clear();
    // Engine field numbers start at 1, and hidden fields are skipped. If field 2 of 3 is hidden,
    // the list holds field numbers 1 and 3, so a position in FFieldDefs must not be used as a
    // field number.
    for (uint16_t Number = 1; Number <= FCursor->GetFieldCount(); ++Number) {
        const TLarderFieldDefinition* D = FCursor->GetFieldDefinitionByNumber(Number);
        if (D == nullptr || D->Hidden)
            continue;
        TLarderFieldDef Def;
        Def.Name = os::CodePageToUTF8(D->FieldName.Get());
        Def.FieldNo = D->FieldNum;
        Def.DataType = DataSetFieldType(*D);
        Def.Size = DataSetFieldSize(*D, Def.DataType);
        Def.DataSize = D->DataSize;
        // An auto-increment field is not marked required even if the engine says so, since its
        // value is normally generated and not entered.
        Def.Required = D->Required != 0 && Def.DataType != ftAutoInc;
        Def.Description = os::CodePageToUTF8(D->Description.Get());
        Def.Origin = os::CodePageToUTF8(D->FieldOrigin.Get());
        FFieldDefs.push_back(Def);
    }
}

void TLarderTable::ReadIndexInfo() {
    // Resetting first means that without a cursor or an index definition the fields read as none,
    // not as those of the previous index.
    ResetIndexInfo();
    if (!FCursor)
        return;
    const uint8_t Pos = FCursor->GetIndexPos();
    const TLarderIndexDefinition* D = FCursor->GetIndexDefinition(Pos);
    if (D == nullptr)
        return;
    FCaseInsIndex = D->KeyCaseInsensitive != 0;
    // Capped at the size of FIndexFieldMap: an index of 130 fields would fill only the 128 slots.
    FIndexFieldCount = std::min<uint32_t>(D->KeyFieldCount, MaxIndexFieldMap);
    for (uint32_t I = 0; I < FIndexFieldCount; ++I) FIndexFieldMap[I] = D->GetKeyField(I);
    FKeySize = FCursor->GetKeySize();
}

void TLarderTable::ResetIndexInfo() {
    FIndexFieldMap.fill(0);
    FIndexFieldCount = 0;
    FKeySize = 0;
    FCaseInsIndex = false;
}

TLarderField* TLarderTable::IndexFields(int Index) const {
    // The negative test must come before the cast, which would turn -1 into a huge unsigned
    // number. With two index fields only 0 and 1 pass.
    if (Index < 0 || static_cast<uint32_t>(Index) >= FIndexFieldCount)
        DatabaseError(SFieldIndexError);
    const uint16_t Number = FIndexFieldMap[static_cast<size_t>(Index)];
    for (int I = 0; I < FieldCount(); ++I)
        if (Fields(I).FieldNo() == Number && !Fields(I).Calculated())
            return &Fields(I);
    // An index field may have no field object, for example when it is hidden, so callers must be
    // ready for null.
    return nullptr;
}

// --- Record fetch ---

void TLarderTable::RaiseFetchError(uint16_t Code, const std::string& Message) {
    TLarderErrorContext Context;
    Context.TableName = FCursor->GetProperTableName();
    // A missing database or handle gives an empty name, so building the context does not itself
    // fail.
    Context.DatabaseName = FDatabase != nullptr && FDatabase->Handle() != nullptr ? FDatabase->Handle()->Name() : "";
    Context.Message = Message;
    ErrorRecord().RaiseError(Code, Context);
}

TGetResult TLarderTable::GetRecord(uint8_t* Buffer, TGetMode Mode, bool DoCheck) {
    uint16_t Code = 0;
    std::exception_ptr Failure;
    try {
        switch (Mode) {
        case gmCurrent: Code = FCursor->GetCurrentRecord(Buffer, false); break;
        case gmNext: Code = FCursor->GetNextRecord(Buffer); break;
        case gmPrior: Code = FCursor->GetPriorRecord(Buffer); break;
        }
    } catch (const std::exception& E) {
        // Exceptions are turned into codes so that a raised begin or end of table takes the same
        // path below as a returned one.
        Code = TLarderErrorRecord::ConvertExceptionToCode(E);
        Failure = std::current_exception();
    }
    TLarderRecInfo& Info = RecInfo(Buffer);
    switch (Code) {
    case CursorResultOK:
        Info.RecordNumber = FCursor->GetRecordNumber();
        Info.BookmarkFlag = bfCurrent;
        GetCalcFields(Buffer);
        FCursor->GetBookmark(BookmarkOf(Buffer));
        return grOK;
    case errBeginningOfTable: Info.RecordNumber = FCursor->GetRecordNumber(); return grBOF;
    case errEndOfTable: Info.RecordNumber = FCursor->GetRecordNumber(); return grEOF;
    // This case only adds the record number; it then counts as an error like any unlisted code.
    case errNoCurrentRecord: Info.RecordNumber = FCursor->GetRecordNumber(); [[fallthrough]];
    default:
        if (DoCheck) {
            // An engine error keeps the context it was raised with.
            if (Failure)
                std::rethrow_exception(Failure);
            RaiseFetchError(Code, std::string());
        }
        // Without DoCheck the failure is swallowed, and grError is all the caller learns.
        return grError;
    }
}

void TLarderTable::InternalFirst() { FCursor->SetToBegin(); }

void TLarderTable::InternalLast() { FCursor->SetToEnd(); }

void TLarderTable::InternalSetToRecord(const uint8_t* Buffer) { FCursor->SetToBookmark(BookmarkOf(Buffer)); }

void TLarderTable::InternalGotoBookmark(const uint8_t* Bookmark) { FCursor->SetToBookmark(Bookmark, true); }

void TLarderTable::InternalSetRecNo(int32_t Value) { FCursor->SetToRecordNumber(Value); }

void TLarderTable::InternalRefresh() { FCursor->Refresh(); }

// --- Counts ---

bool TLarderTable::FiltersInEffect() const { return FCursor && (FExprFilter != 0 || FFuncFilter != 0) && FFiltered; }

int32_t TLarderTable::RecordCount() {
    CheckActive();
    // With the engine's FilterRecordCounts off, a filtered table reports its total: if 40 of 1000
    // records match, the answer is 1000. Otherwise the cursor's own count is returned.
    if (!LarderEngine().FilterRecordCounts() && FiltersInEffect())
        return FCursor->GetTotalRecordCount();
    return FCursor->GetRecordCount();
}

bool TLarderTable::IsSequenced() { return !(LarderEngine().FilterRecordCounts() && FiltersInEffect()); }

int32_t TLarderTable::PhysicalRecordCount() {
    CheckActive();
    return FCursor->GetTotalRecordCount();
}

bool TLarderTable::Exists() {
    if (Active())
        return true;
    if (FTableName.empty())
        return false;
    // Holds the database just for the question, so a closed table can be asked; if the database is
    // already held for another reason, it stays open afterwards.
    SetDatabaseFlag(dbfInfo, true);
    bool Result = false;
    try {
        Result = FDatabase->Handle()->TableExists(ToCodePage(FTableName, FTableName));
    } catch (...) {
        // Without this a failed check would leave the reason set, and SetDatabaseName would go on
        // refusing changes.
        SetDatabaseFlag(dbfInfo, false);
        throw;
    }
    SetDatabaseFlag(dbfInfo, false);
    return Result;
}

// --- Editing ---

void TLarderTable::InternalInitRecord(uint8_t* Buffer) {
    FCursor->InitRecord(Buffer);
    // CopyOnAppend overwrites the fresh record with the cursor's current one. If there is none to
    // read, the buffer is initialized again below, since the attempt may have changed it.
    if (FCopyOnAppend && FCursor->GetCurrentRecord(Buffer, false) == CursorResultOK) {
        std::memcpy(FOldBuffer.data(), Buffer, FRecordSize);
    } else {
        if (FCopyOnAppend)
            FCursor->InitRecord(Buffer);
        FCursor->ClearRecord(FOldBuffer.data());
    }
    if (FMaster != nullptr && FMaster->Active() && !FMaster->IsEmpty()) {
        // A detail's new record starts with its master's key.
        const std::vector<std::string> Names = SplitFieldNames(FMasterFields);
        // Master fields and index fields are paired by position, and the shorter list decides. Two
        // master fields over a one-field index copy only the first.
        for (size_t I = 0; I < Names.size() && I < FIndexFieldCount; ++I) {
            const TLarderField& Source = FMaster->FieldByName(Names[I]);
            std::vector<uint8_t> Value(static_cast<size_t>(Source.DataSize()) + 8, 0);
            if (Source.GetData(Value.data()))
                FCursor->PutField(FIndexFieldMap[I], Buffer, Value.data());
        }
    }
}

void TLarderTable::InternalEdit() {
    uint8_t* Buffer = ActiveBuffer();
    // The record is read again, so the edit starts from what the cursor delivers now and not from
    // the copy in the buffer.
    const uint16_t Code = FCursor->GetCurrentRecord(Buffer, true);
    if (Code != CursorResultOK)
        RaiseFetchError(Code, std::string());
    // The whole buffer is saved, calculated area included, so reads in state dsOldValue also find
    // the earlier calculated values.
    std::memcpy(FOldBuffer.data(), Buffer, RecBufSize());
}

void TLarderTable::InternalPost() {
    uint8_t* Buffer = ActiveBuffer();
    // Every state other than dsEdit appends.
    if (State() == dsEdit)
        FCursor->ModifyRecord(Buffer, true, true, false);
    else
        FCursor->AppendRecord(Buffer, true, true, false, false, false);
    // Reached only when the write succeeded; if it throws, the BLOBs stay marked as modified.
    std::fill(FBlobModified.begin(), FBlobModified.end(), false);
}

void TLarderTable::InternalCancel() {
    uint8_t* Buffer = ActiveBuffer();
    std::fill(FBlobModified.begin(), FBlobModified.end(), false);
    if (State() == dsEdit)
        FCursor->CancelRecord();
    FCursor->CancelAllBlobs(Buffer);
}

void TLarderTable::InternalDelete() {
    uint8_t* Buffer = ActiveBuffer();
    // Saved before the BLOBs are cancelled and the record goes, so the old values stay readable
    // through FOldBuffer.
    std::memcpy(FOldBuffer.data(), Buffer, RecBufSize());
    FCursor->CancelAllBlobs(Buffer);
    std::fill(FBlobModified.begin(), FBlobModified.end(), false);
    FCursor->DeleteRecord(Buffer, true);
}

// --- Field values ---

uint8_t* TLarderTable::StateBuffer() const {
    switch (State()) {
    // Null means no key buffer is being edited; GetFieldData then reports the field as having no
    // value.
    case dsSetKey: return FKeyIndex >= 0 ? KeyRecord(static_cast<size_t>(FKeyIndex)) : nullptr;
    case dsFilter: return const_cast<uint8_t*>(FFilterBuffer.data());
    case dsOldValue: return const_cast<uint8_t*>(FOldBuffer.data());
    default: return TLarderCustomDataSet::StateBuffer();
    }
}

bool TLarderTable::GetFieldData(const TLarderField& Field, void* Buffer) const {
    const uint8_t* Record = StateBuffer();
    if (Record == nullptr)
        return false;
    if (Field.Calculated()) {
        if (State() == dsSetKey)
            return false;
        // A calculated field's slot is one flag byte followed by the data. At offset 10, byte 10
        // tells whether there is a value and the data starts at byte 11.
        const uint8_t* Slot = CalcArea(Record) + Field.FOffset;
        // The data is copied even when the flag is 0, so callers must go by the return value. A
        // null Buffer just asks whether there is a value.
        if (Buffer != nullptr)
            std::memcpy(Buffer, Slot + 1, Field.DataSize());
        return Slot[0] != 0;
    }
    if (Field.FieldNo() == 0 || !FCursor)
        return false;
    return FCursor->GetField(Field.FieldNo(), Record, Buffer);
}

void TLarderTable::SetFieldData(TLarderField& Field, const void* Buffer) {
    const TDataSetState S = State();
    if (S != dsEdit && S != dsInsert && S != dsSetKey && S != dsCalcFields && S != dsFilter && S != dsNewValue &&
        S != dsInternalCalc)
        DatabaseError(SNotEditing);
    if (S == dsSetKey) {
        bool InIndex = false;
        for (uint32_t I = 0; I < FIndexFieldCount; ++I)
            if (FIndexFieldMap[I] == Field.FieldNo())
                InIndex = true;
        // A key can only hold fields of the current index. When no index fields are known, any
        // field that is not calculated is accepted.
        if (Field.Calculated() || (FIndexFieldCount > 0 && !InIndex))
            DatabaseError(SNotIndexField, Field.FieldName());
    }
    uint8_t* Record = StateBuffer();
    if (Field.Calculated()) {
        uint8_t* Slot = CalcArea(Record) + Field.FOffset;
        // A null Buffer clears the field: the flag becomes 0 and the data bytes are zeroed.
        Slot[0] = Buffer != nullptr ? 1 : 0;
        if (Buffer != nullptr)
            std::memcpy(Slot + 1, Buffer, Field.DataSize());
        else
            std::memset(Slot + 1, 0, Field.DataSize());
    } else {
        // While calculated fields are being worked out, only calculated fields may be written; the
        // stored record must not change.
        if (S == dsCalcFields)
            DatabaseError(SNotEditing);
        // Read-only protects the stored record, so search keys and filter values may still be set.
        if (Field.ReadOnly() && S != dsSetKey && S != dsFilter)
            DatabaseError(SFieldReadOnly, Field.FieldName());
        // Validation runs before PutField, so a value it rejects by throwing never reaches the
        // record.
        Field.Validate();
        if (Field.FieldKind() != fkInternalCalc)
            FCursor->PutField(Field.FieldNo(), Record, Buffer);
    }
    if (S != dsCalcFields && S != dsFilter && S != dsNewValue)
        FieldChanged(Field);
}

std::string TLarderTable::GetBlobData(const TLarderField& Field) {
    if (StateBuffer() == nullptr || Field.FieldNo() == 0)
        return std::string();
    TLarderBlobStream Stream(*this, const_cast<TLarderField&>(Field), false);
    std::string Bytes(static_cast<size_t>(Stream.Size()), '\0');
    const int32_t Read = Stream.Read(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    // The stream may deliver less than its size: 480 bytes read of 500 leave 480, and a negative
    // result leaves an empty string instead of a huge length.
    Bytes.resize(static_cast<size_t>(std::max(Read, 0)));
    return Bytes;
}

void TLarderTable::SetBlobData(TLarderField& Field, const std::string& Bytes) {
    TLarderBlobStream Stream(*this, Field, true);
    Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

bool TLarderTable::BlobModified(const TLarderField& Field) const {
    // The vector is empty while the table is closed, so the bounds test makes every field count as
    // unmodified then.
    return Field.FieldNo() < FBlobModified.size() && FBlobModified[Field.FieldNo()];
}

void TLarderTable::SetBlobModified(const TLarderField& Field, bool Value) {
    if (Field.FieldNo() < FBlobModified.size())
        FBlobModified[Field.FieldNo()] = Value;
}

// --- Locks and buffers ---

bool TLarderTable::LockTable() {
    CheckActive();
    return FCursor->LockTable();
}

void TLarderTable::UnlockTable() {
    CheckActive();
    FCursor->UnlockTable();
}

bool TLarderTable::RecordIsLocked() {
    CheckActive();
    // The cursor may stand on another record than the active one, so it is moved first; otherwise
    // the answer could be about the wrong record.
    UpdateCursorPos();
    return FCursor->RecordIsLocked();
}

bool TLarderTable::TableIsLocked() {
    CheckActive();
    return FCursor->TableIsLocked();
}

bool TLarderTable::LockSemaphore(int32_t Value) {
    CheckActive();
    return FCursor->LockSemaphore(Value);
}

bool TLarderTable::UnlockSemaphore(int32_t Value) {
    CheckActive();
    return FCursor->UnlockSemaphore(Value);
}

void TLarderTable::FlushBuffers() {
    CheckActive();
    // The cursor's own buffers are flushed only for an exclusive table outside a transaction. The
    // operating system flush below happens in either case.
    if (FCursor->Exclusive() && !FCursor->GetInTransaction())
        FCursor->FlushBuffers(true, false, false, false, false);
    FCursor->TableManager().FlushOSBuffers();
}

std::unique_ptr<TLarderBlobStream> TLarderTable::CreateBlobStream(TLarderField& Field, bool Write) {
    // The caller owns the stream, which works on this table and field by reference.
    return std::make_unique<TLarderBlobStream>(*this, Field, Write);
}

} // namespace larder
