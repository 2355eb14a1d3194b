/*
 * Keeps one table's header, field definitions and record bookkeeping. Opening goes in a fixed
 * order, since each step needs the one before: the header gives the version, field count and
 * encryption flag, the password check gives the cipher context, the definitions are read and
 * deciphered with it, and the checked record length then sizes the cache. Later changes go to
 * FHeader and FFieldDefinitions in memory, and two separate dirty flags say which part has to be
 * written. Deleted records form a linked list through the records themselves, with its head in the
 * header, and new records take slots from it before the file grows.
 */
#include "engine/data/data_file.h"

#include <algorithm>
#include <cstring>

#include "engine/data/data_header_check.h"
#include "engine/data/record.h"
#include "engine/files/buffer_guard.h"
#include "engine/files/engine_base.h"
#include "engine/library/names.h"
#include "engine/os/local_clock.h"

namespace larder {

// The two pseudo-fields are built here and kept outside FFieldDefinitions, so they are neither
// counted in FieldCount nor written to the file.
TLarderDataFile::TLarderDataFile(TLarderFileOwner* TableManager)
    : TLarderBufferedFile(TableManager),
      FRecordIDField(MakeRecordIDFieldDefinition()),
      FRecordHashField(MakeRecordHashFieldDefinition()) {}

TLarderDataFile::TLarderDataFile(TLarderEngineBase& EngineManager, TLarderFileOwner* TableManager)
    : TLarderBufferedFile(EngineManager, TableManager),
      FRecordIDField(MakeRecordIDFieldDefinition()),
      FRecordHashField(MakeRecordHashFieldDefinition()) {}

// The cache's blocks refer back to this object: drop them while it is whole.
TLarderDataFile::~TLarderDataFile() { FreeBuffers(); }

// Marks the header dirty even when the values are unchanged, unlike the counter setters. Record
// counts, the deleted-record chain and the record layout are left alone.
void TLarderDataFile::UpdateHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion, int32_t NewLastAutoIncID,
                                   int32_t NewBlobBlockSize, int32_t NewIndexPageSize,
                                   const std::string& NewDescription, const TMD5Digest& NewDigest, bool NewEncrypted,
                                   uint16_t NewUserMinorVersion) {
    FHeader.LocaleID = NewLocaleID;
    FHeader.UserMajorVersion = NewUserMajorVersion;
    FHeader.LastAutoIncID = NewLastAutoIncID;
    FHeader.BlobBlockSize = NewBlobBlockSize;
    FHeader.IndexPageSize = NewIndexPageSize;
    FHeader.Description.Set(NewDescription);
    FHeader.Digest = NewDigest;
    FHeader.Encrypted = NewEncrypted ? 1 : 0;
    FHeader.UserMinorVersion = NewUserMinorVersion;
    SetHeaderDirty(true);
}

// The definitions lie between the fixed header and the end of this area, so the result grows with
// FieldCount: three fields give DataHeaderSize plus three times FieldDefinitionSize.
uint64_t TLarderDataFile::GetHeaderSize() {
    return DataHeaderSize + uint64_t{FieldDefinitionSize} * FHeader.FieldCount;
}

// The header is packed: its members are compared and stored in place, never
// bound to references.
void TLarderDataFile::SetRecordCount(int32_t Value) {
    if (FHeader.RecordCount == Value)
        return;
    FHeader.RecordCount = Value;
    SetHeaderDirty(true);
}

void TLarderDataFile::SetLastRecordID(int32_t Value) {
    if (FHeader.LastRecordID == Value)
        return;
    FHeader.LastRecordID = Value;
    SetHeaderDirty(true);
}

void TLarderDataFile::SetLastAutoIncID(int32_t Value) {
    if (FHeader.LastAutoIncID == Value)
        return;
    FHeader.LastAutoIncID = Value;
    SetHeaderDirty(true);
}

void TLarderDataFile::SetLastBlobSignature(int32_t Value) {
    if (FHeader.LastBlobSignature == Value)
        return;
    FHeader.LastBlobSignature = Value;
    SetHeaderDirty(true);
}

void TLarderDataFile::SetNextFreeRecordNumber(int32_t Value) {
    if (FHeader.NextFreeRecord == Value)
        return;
    FHeader.NextFreeRecord = Value;
    SetHeaderDirty(true);
}

// TakeRecordSlot and FreeRecordSlot do not touch RecordCount, so whoever adds or deletes a record
// has to keep the count in step.
void TLarderDataFile::IncRecordCount() {
    ++FHeader.RecordCount;
    SetHeaderDirty(true);
}

void TLarderDataFile::DecRecordCount() {
    --FHeader.RecordCount;
    SetHeaderDirty(true);
}

// The counter is stored before the number is returned, so an ID is used up even if the caller then
// gives up the record.
int32_t TLarderDataFile::GetNextRecordID() {
    SetLastRecordID(NextCounterValue(FHeader.LastRecordID));
    return FHeader.LastRecordID;
}

// Steps by the same NextCounterValue as the record IDs, so it wraps at the same point.
int32_t TLarderDataFile::GetNextBlobSignature() {
    SetLastBlobSignature(NextCounterValue(FHeader.LastBlobSignature));
    return FHeader.LastBlobSignature;
}

// The pointer leads into FFieldDefinitions or to a pseudo-field member. Installing or unpacking
// definitions, or closing the file, invalidates pointers into the vector.
TLarderFieldDefinition* TLarderDataFile::GetFieldDefinitionByPos(int Pos) {
    if (Pos == RecordIDFieldPos)
        return &FRecordIDField;
    if (Pos == RecordHashFieldPos)
        return &FRecordHashField;
    if (Pos < 1 || Pos > static_cast<int>(FFieldDefinitions.size()))
        return nullptr;
    return &FFieldDefinitions[static_cast<std::size_t>(Pos - 1)];
}

TLarderFieldDefinition* TLarderDataFile::GetFieldDefinitionByNumber(uint16_t FieldNum) {
    if (FieldNum == RecordIDFieldNum)
        return &FRecordIDField;
    if (FieldNum == RecordHashFieldNum)
        return &FRecordHashField;
    for (std::size_t I = 0; I < FFieldDefinitions.size(); ++I) {
        if (FFieldDefinitions[I].FieldNum == FieldNum) {
            // FieldPos follows the order in the vector: a definition found at index 2 gets
            // position 3.
            FFieldDefinitions[I].FieldPos = static_cast<uint16_t>(I + 1);
            return &FFieldDefinitions[I];
        }
    }
    return nullptr;
}

TLarderFieldDefinition* TLarderDataFile::GetFieldDefinitionByName(const std::string& Name) {
    const int Pos = GetFieldNumber(Name);
    if (Pos == 0)
        return nullptr;
    TLarderFieldDefinition* D = GetFieldDefinitionByPos(Pos);
    // A pseudo-field keeps the FieldPos it was built with; its negative position would turn into a
    // large number in 16 bits, −1 into 65535.
    if (Pos > 0)
        D->FieldPos = static_cast<uint16_t>(Pos);
    return D;
}

// The pseudo-field names are compared first, so they win over a table field of the same name.
// Among equal table field names the lowest position wins.
int TLarderDataFile::GetFieldNumber(const std::string& Name) {
    const std::string_view Wanted = TrimName(Name);
    if (SameName(RecordIDFieldName, Wanted))
        return RecordIDFieldPos;
    if (SameName(RecordHashFieldName, Wanted))
        return RecordHashFieldPos;
    for (std::size_t I = 0; I < FFieldDefinitions.size(); ++I)
        if (SameName(FFieldDefinitions[I].FieldName.Get(), Wanted))
            return static_cast<int>(I + 1);
    return 0;
}

// A position outside the table, a pseudo-field's included, is ignored without an error. Offset and
// DataSize are not copied, because existing records are laid out by them.
void TLarderDataFile::UpdateFieldDefinitionByPos(int Pos, const TLarderFieldDefinition& Definition) {
    if (Pos < 1 || Pos > static_cast<int>(FFieldDefinitions.size()))
        return;
    TLarderFieldDefinition& D = FFieldDefinitions[static_cast<std::size_t>(Pos - 1)];
    D.FieldNum = Definition.FieldNum;
    D.FieldName = Definition.FieldName;
    D.SubType = Definition.SubType;
    D.Description = Definition.Description;
    D.Required = Definition.Required;
    D.Minimum = Definition.Minimum;
    D.Maximum = Definition.Maximum;
    D.Default = Definition.Default;
    FFieldsAreDirty = true;
}

void TLarderDataFile::InstallFieldDefinitions(std::vector<TLarderFieldDefinition> Definitions) {
    // The qualified name picks the free function, which the member of the same name would
    // otherwise hide. It works on the parameter, so an error raised there leaves the present
    // definitions and header as they were.
    const TLarderRecordShape Shape = larder::InstallFieldDefinitions(Definitions, GetProperFileName());
    FFieldDefinitions = std::move(Definitions);
    FHeader.FieldCount = Shape.FieldCount;
    FHeader.BlobFieldCount = Shape.BlobFieldCount;
    FHeader.RecordLength = Shape.RecordLength;
    FFieldsAreDirty = true;
    SetHeaderDirty(true);
    // The record length sizes the cache; it holds no block of a new table yet.
    if (IsOpen())
        InitializeBuffers();
}

std::vector<uint8_t> TLarderDataFile::PackFieldDefinitions() const {
    std::vector<uint8_t> Bytes(FFieldDefinitions.size() * FieldDefinitionSize);
    for (std::size_t I = 0; I < FFieldDefinitions.size(); ++I) {
        const TLarderFieldDefinition Stored = StoredPart(FFieldDefinitions[I]);
        std::memcpy(Bytes.data() + I * FieldDefinitionSize, &Stored, FieldDefinitionSize);
    }
    return Bytes;
}

// Bytes beyond the last whole definition are ignored. Sizes are not derived here; on opening,
// CheckRecordLayout does that afterwards.
void TLarderDataFile::UnpackFieldDefinitions(const uint8_t* Bytes, std::size_t Size) {
    const std::size_t Count = Size / FieldDefinitionSize;
    FFieldDefinitions.assign(Count, TLarderFieldDefinition{});
    for (std::size_t I = 0; I < Count; ++I) {
        TLarderFieldDefinition Raw;
        std::memcpy(&Raw, Bytes + I * FieldDefinitionSize, FieldDefinitionSize);
        FFieldDefinitions[I] = StoredPart(Raw);
    }
    FFieldsAreDirty = false;
}

// --- Opening, creating, closing ---

std::string TLarderDataFile::GetProperFileName() const {
    return FProperFileName.empty() ? TLarderBufferedFile::GetProperFileName() : FProperFileName;
}

void TLarderDataFile::CheckVersion() {
    const uint16_t Code = CheckFileVersion(FHeader.VersionNum, FHeader.FileSignature, FEngineManager.FSignatureDigest);
    if (Code != 0)
        RaiseFileError(Code);
    // ReadDefinitions sizes its buffer by this count, so it has to be bounded before that call.
    if (FHeader.FieldCount > MaxFieldCount)
        RaiseFileError(errHeaderCorrupt);
}

// On a file already open this does nothing: the header is not read again and the cipher context
// stays.
void TLarderDataFile::OpenFile() {
    if (IsOpen())
        return;
    TLarderBufferedFile::OpenFile();
    try {
        // State from an earlier opening is dropped first. A cipher context set before the call is
        // lost too; for an existing encrypted table it has to come from the verifier.
        FHeader = TLarderDataHeader{};
        FFieldDefinitions.clear();
        FCipherData = nullptr;
        ReadHeader();
        CheckVersion();
        if (GetEncrypted()) {
            // The check value is compared before any enciphered byte is used.
            if (FPasswordVerifier)
                FCipherData = FPasswordVerifier(FHeader);
            if (FCipherData == nullptr)
                RaiseFileError(errPasswordRequired);
        }
        ReadDefinitions();
        // The cache takes its block size from RecordLength, so the layout is checked before the
        // buffers are set up.
        CheckRecordLayout();
        InitializeBuffers();
    } catch (...) {
        CloseFile();
        throw;
    }
}

void TLarderDataFile::CreateFile() {
    TLarderBufferedFile::CreateFile();
    FHeader = TLarderDataHeader{};
    FHeader.VersionNum = DataFileVersion;
    FHeader.FileSignature = FEngineManager.FSignatureDigest;
    // Record numbers start at 1, so an ending record of 1 means no slots are in use.
    FHeader.NextEndingRecord = 1;
    FFieldDefinitions.clear();
    FFieldsAreDirty = false;
    SetHeaderDirty(true);
    // RecordLength is still 0 here; InstallFieldDefinitions sets the buffers up again once the
    // real length is known.
    InitializeBuffers();
}

// The base class closes first, so that a write made while closing still finds the definitions and
// the cipher context, both of which WriteDefinitions needs.
void TLarderDataFile::CloseFile() {
    TLarderBufferedFile::CloseFile();
    FFieldDefinitions.clear();
    FCipherData = nullptr;
}

void TLarderDataFile::CheckHeader() {
    CheckDataHeader(
        FHeader, FFieldDefinitions, GetSize(),
        [this](int32_t LocaleID) { return FEngineManager.IsValidLocale(static_cast<uint32_t>(LocaleID)); },
        GetProperFileName());
}

// Whatever the header checks say, a record is never addressed outside its
// bytes: the layout must fit the record length.
void TLarderDataFile::CheckRecordLayout() {
    // Even a table without fields needs room for the fixed part of a record, and the loop below
    // would not test that.
    if (FHeader.RecordLength < RoundUpRecordLength(RecordFieldsOffset) ||
        FHeader.RecordLength % RecordLengthMultiple != 0)
        RaiseFileError(errHeaderCorrupt);
    for (TLarderFieldDefinition& D : FFieldDefinitions) {
        // The sizes must be derived first, because the bounds test uses DataSize.
        DeriveFieldSizes(D);
        // A field occupies one byte more than its DataSize: at offset 100 with a DataSize of 4 it
        // needs a record length of at least 105. The sum is made in 32 bits so that it cannot
        // wrap.
        if (D.Offset < RecordFieldsOffset || uint32_t{D.Offset} + D.DataSize + 1u > FHeader.RecordLength)
            RaiseFileError(errHeaderCorrupt);
    }
}

// --- Definitions ---

bool TLarderDataFile::WriteDefinitions() {
    if (!FFieldsAreDirty)
        return false;
    std::vector<uint8_t> Bytes = PackFieldDefinitions();
    // A write of no bytes would cut the file; a table without fields has none.
    if (!Bytes.empty()) {
        // Only the packed copy is enciphered; FFieldDefinitions stays plain and usable.
        EncipherBlock(Bytes.data(), static_cast<uint32_t>(Bytes.size()));
        TLarderFileSectionGuard Section(*this);
        Seek(DataHeaderSize);
        Write(Bytes.data(), static_cast<uint32_t>(Bytes.size()));
        if (ForceBufferFlush())
            Flush();
    }
    MarkWrittenTo();
    // Cleared only after the write, so an exception before this point leaves the definitions
    // marked for the next attempt.
    FFieldsAreDirty = false;
    return true;
}

// Needs the header, for FieldCount, and the cipher context of an encrypted table. The area is
// deciphered as one block because WriteDefinitions enciphers it as one.
void TLarderDataFile::ReadDefinitions() {
    std::vector<uint8_t> Bytes(std::size_t{FieldDefinitionSize} * FHeader.FieldCount);
    if (!Bytes.empty()) {
        {
            TLarderFileSectionGuard Section(*this);
            Seek(DataHeaderSize);
            Read(Bytes.data(), static_cast<uint32_t>(Bytes.size()), false);
        }
        DecipherBlock(Bytes.data(), static_cast<uint32_t>(Bytes.size()));
    }
    UnpackFieldDefinitions(Bytes.data(), Bytes.size());
}

void TLarderDataFile::EncipherBlock(uint8_t* Bytes, uint32_t Size) {
    if (!GetEncrypted())
        return;
    // Never write an encrypted table's bytes in the clear.
    if (FCipherData == nullptr)
        RaiseFileError(errPasswordRequired);
    FEngineManager.Encrypt(*FCipherData, Bytes, Size);
}

void TLarderDataFile::DecipherBlock(uint8_t* Bytes, uint32_t Size) {
    if (!GetEncrypted())
        return;
    // Without a context the call fails rather than pass enciphered bytes on as plain ones.
    if (FCipherData == nullptr)
        RaiseFileError(errPasswordRequired);
    FEngineManager.Decrypt(*FCipherData, Bytes, Size);
}

// --- The cache's questions ---

std::unique_ptr<TLarderBuffer> TLarderDataFile::CreateBuffer() { return std::make_unique<TLarderRecord>(*this); }

void TLarderDataFile::BufferCorruptError() { RaiseFileError(errDataRecordCorrupt); }

void TLarderDataFile::CheckFileSpace() {
    // An engine limit of 0 or less selects the default. With a limit of 1000, a file of 999 slots
    // may take one more and a file of 1000 raises errTableFull.
    const int64_t MaxRecords =
        FEngineManager.FMaximumNumRecords > 0 ? FEngineManager.FMaximumNumRecords : DefaultMaximumNumRecords;
    const int64_t MaxSize =
        FEngineManager.FMaximumFileSize > 0 ? FEngineManager.FMaximumFileSize : DefaultMaximumFileSize;
    // The file must still be within its limit once it has grown by the record.
    if (int64_t{GetIOBlocksUsed()} >= MaxRecords || static_cast<int64_t>(GetFileSize() + GetIOBlockSize()) > MaxSize)
        RaiseFileError(errTableFull);
}

void TLarderDataFile::IncIOBlocksUsed() {
    ++FHeader.NextEndingRecord;
    SetHeaderDirty(true);
}

// NextEndingRecord is the number the next appended record gets, so 11 means 10 slots. Deleted
// slots are included, which makes this differ from RecordCount.
uint32_t TLarderDataFile::GetIOBlocksUsed() {
    return FHeader.NextEndingRecord > 1 ? static_cast<uint32_t>(FHeader.NextEndingRecord - 1) : 0;
}

uint32_t TLarderDataFile::GetMaxBuffers() {
    return MaxBuffersFor(FEngineManager.FMaxDataBufferSize, FEngineManager.FMaxDataBufferCount, FHeader.RecordLength);
}

// A quarter of the cache, but at least one block: a capacity of 64 gives 16, a capacity of 3 gives
// 1.
uint32_t TLarderDataFile::GetReadAheadBuffers() { return std::max<uint32_t>(1, BuffersCapacity() / 4); }

uint32_t TLarderDataFile::GetReadAheadCount(TLarderCacheUser* Cursor, int Direction) {
    return Cursor != nullptr ? Cursor->GetReadAheadEstimate(FReadAheadBuffers, Direction) : 1;
}

void TLarderDataFile::PrepareHeaderWrite() {
    // Stored less LastUpdatedOffset, which GetLastUpdated adds back.
    FHeader.LastUpdated = os::LocalNowDays() - LastUpdatedOffset;
    FHeader.IsDirty = HeaderDirty() ? 1 : 0;
}

// NextFreeRecord and NextEndingRecord have to be reset together: a chain head left beyond the new
// end would make TakeRecordSlot report damage. LastBlobSignature is kept, so signatures carry on
// from the old value.
void TLarderDataFile::ClearHeaderCounters() {
    FHeader.UpdateStamp = 0;
    FHeader.NextFreeRecord = 0;
    FHeader.NextEndingRecord = 1;
    FHeader.LastRecordID = 0;
    FHeader.LastAutoIncID = 0;
    FHeader.RecordCount = 0;
}

void TLarderDataFile::ReadHeader() {
    TLarderBufferedFile::ReadHeader();
    // The stored flag tells of the write that made it, not of this copy; PrepareHeaderWrite sets
    // it afresh.
    FHeader.IsDirty = 0;
}

// --- The deleted-record chain ---

bool TLarderDataFile::TakeRecordSlot(TLarderCacheUser* Cursor, TLarderBufferGuard& Guard, int32_t& RecordNumber) {
    const int32_t Head = FHeader.NextFreeRecord;
    const int32_t Used = static_cast<int32_t>(GetIOBlocksUsed());
    if (Head < 0 || Head > Used)
        BufferCorruptError();
    const int32_t End = FHeader.NextEndingRecord;
    // A head of 0 means an empty chain. With NextEndingRecord at 11 and the head at 4, slot 4 is
    // reused; with the head at 0, slot 11 is taken. NextEndingRecord is not moved here,
    // IncIOBlocksUsed does that.
    const int32_t Slot = Head != 0 ? Head : End;
    // Nothing in the header has changed yet, so the caller can start again after a false.
    if (!Guard.Get(Cursor, 0, static_cast<uint32_t>(Slot)))
        return false;
    if (Head != 0) {
        auto* Record = Guard.As<TLarderRecord>();
        // A chain that leads to an active record or out of the file is
        // damaged: reusing the slot would overwrite a live record.
        const int32_t Next = Record->GetNextFreeNumber();
        // A next number of 0 is valid and ends the chain. A record that points to itself would be
        // handed out again and again.
        if (Record->GetStatus() != RecordDeleted || Next < 0 || Next > Used || Next == Slot) {
            Guard.Release();
            BufferCorruptError();
        }
        SetNextFreeRecordNumber(Next);
    }
    RecordNumber = Slot;
    return true;
}

bool TLarderDataFile::FreeRecordSlot(TLarderCacheUser* Cursor, int32_t RecordNumber) {
    // Only slots that exist can be freed; the slot at NextEndingRecord is not yet one of them.
    if (RecordNumber < 1 || RecordNumber > static_cast<int32_t>(GetIOBlocksUsed()))
        BufferCorruptError();
    TLarderBufferGuard Guard(*this);
    if (!Guard.Get(Cursor, 0, static_cast<uint32_t>(RecordNumber)))
        return false;
    auto* Record = Guard.As<TLarderRecord>();
    // A record already on the chain would make it run in a circle.
    if (Record->GetStatus() == RecordDeleted) {
        Guard.Release();
        BufferCorruptError();
    }
    Record->SetStatus(RecordDeleted);
    // The old head must be stored in the record before the header's head moves, or the rest of the
    // chain is lost. With the head at 4, freeing 7 makes 7 point to 4 and the head 7, so the next
    // new record takes 7 and the head returns to 4.
    Record->SetNextFreeNumber(FHeader.NextFreeRecord);
    SetNextFreeRecordNumber(RecordNumber);
    return true;
}

// --- A closed table's header ---

namespace {

// An engine file whose errors name the table rather than the path.
class TClosedHeaderFile : public TLarderEngineFile {
public:
    TClosedHeaderFile(TLarderEngineBase& EngineManager, std::string TableName)
        : TLarderEngineFile(EngineManager),
          FTableName(std::move(TableName)) {}
    std::string GetProperFileName() const override { return FTableName; }
    // Lets ReadClosedHeader raise an error of its own that carries the table's name.
    void Fail(uint16_t Code) { RaiseFileError(Code); }

private:
    std::string FTableName;
};

} // namespace

// Uses a file object of its own, with no cache and no definitions. No password is needed, because
// the header is read as it stands and nothing is deciphered.
TLarderDataHeader TLarderDataFile::ReadClosedHeader(TLarderEngineBase& EngineManager, const std::string& FileName,
                                                    const std::string& TableName) {
    TClosedHeaderFile File(EngineManager, TableName);
    File.SetFileName(FileName);
    File.SetReadOnly(true);
    File.OpenFile();
    TLarderDataHeader Header{};
    try {
        {
            TLarderFileSectionGuard Section(File);
            File.Seek(0);
            File.Read(&Header, sizeof(Header), false);
        }
        Header.IsDirty = 0;
        if (Header.VersionNum >= 7 ||
            (Header.VersionNum == DataFileVersion &&
             CheckFileVersion(Header.VersionNum, Header.FileSignature, EngineManager.FSignatureDigest) != 0))
            File.Fail(errInvalidTableFile);
    } catch (...) {
        // The file is closed on failure too, and the error then goes on to the caller.
        File.CloseFile();
        throw;
    }
    File.CloseFile();
    return Header;
}

} // namespace larder
