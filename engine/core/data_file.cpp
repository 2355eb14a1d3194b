/*
 * Keeps a table's data header and field definitions in memory and converts the definitions to and
 * from their stored bytes. It does no file access: changes raise the header's own IsDirty member
 * or FFieldsAreDirty, which tell the two areas apart for whoever writes them. For a new table
 * InitNewHeader must come first, because it resets the header and empties the list that
 * UpdateHeader and InstallFieldDefinitions then fill. Lookups return pointers into that list, so a
 * pointer must not be kept across a call that replaces or clears it.
 */
#include "engine/core/data_file.h"

#include <cstring>

#include "engine/core/data_header_check.h"
#include "engine/core/engine_manager.h"

namespace larder {

// The two pseudo-fields live outside FFieldDefinitions, so they are not packed with it and survive
// its clearing.
TLarderDataFile::TLarderDataFile()
    : FRecordIDField(MakeRecordIDFieldDefinition()), FRecordHashField(MakeRecordHashFieldDefinition()) {}

void TLarderDataFile::UpdateHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion, int32_t NewLastAutoIncID,
                                   int32_t NewBlobBlockSize, int32_t NewIndexPageSize,
                                   const std::string& NewDescription, const TMD5Digest& NewDigest,
                                   bool NewEncrypted, uint16_t NewUserMinorVersion) {
    FHeader.LocaleID = NewLocaleID;
    FHeader.UserMajorVersion = NewUserMajorVersion;
    FHeader.LastAutoIncID = NewLastAutoIncID;
    FHeader.BlobBlockSize = NewBlobBlockSize;
    FHeader.IndexPageSize = NewIndexPageSize;
    FHeader.Description.Set(NewDescription);
    FHeader.Digest = NewDigest;
    FHeader.Encrypted = NewEncrypted ? 1 : 0;
    FHeader.UserMinorVersion = NewUserMinorVersion;
    // Set without comparing old and new values, unlike the counter setters. Record and field
    // counts and the record length are left as they were.
    SetHeaderDirty();
}

uint64_t TLarderDataFile::GetDataHeaderSize() const {
    // Relies on the header's FieldCount, not on the list's size. Ten fields give 512 + 7680 =
    // 8192.
    return DataHeaderSize + uint64_t{FieldDefinitionSize} * FHeader.FieldCount;
}

// The header is packed: its members are compared and stored in place, never
// bound to references.
void TLarderDataFile::SetRecordCount(int32_t Value) {
    if (FHeader.RecordCount == Value) return;
    FHeader.RecordCount = Value;
    SetHeaderDirty();
}

void TLarderDataFile::SetLastRecordID(int32_t Value) {
    if (FHeader.LastRecordID == Value) return;
    FHeader.LastRecordID = Value;
    SetHeaderDirty();
}

void TLarderDataFile::SetLastAutoIncID(int32_t Value) {
    if (FHeader.LastAutoIncID == Value) return;
    FHeader.LastAutoIncID = Value;
    SetHeaderDirty();
}

void TLarderDataFile::SetLastBlobSignature(int32_t Value) {
    if (FHeader.LastBlobSignature == Value) return;
    FHeader.LastBlobSignature = Value;
    SetHeaderDirty();
}

void TLarderDataFile::SetNextFreeRecordNumber(int32_t Value) {
    if (FHeader.NextFreeRecord == Value) return;
    FHeader.NextFreeRecord = Value;
    SetHeaderDirty();
}

void TLarderDataFile::IncRecordCount() {
    ++FHeader.RecordCount;
    SetHeaderDirty();
}

void TLarderDataFile::DecRecordCount() {
    --FHeader.RecordCount;
    SetHeaderDirty();
}

int32_t TLarderDataFile::GetNextRecordID() {
    // The header holds the last ID handed out, so the new one is stored before it is returned: 41
    // becomes 42 and the caller gets 42.
    SetLastRecordID(NextCounterValue(FHeader.LastRecordID));
    return FHeader.LastRecordID;
}

int32_t TLarderDataFile::GetNextBlobSignature() {
    SetLastBlobSignature(NextCounterValue(FHeader.LastBlobSignature));
    return FHeader.LastBlobSignature;
}

TLarderFieldDefinition* TLarderDataFile::GetFieldDefinitionByPos(int Pos) {
    // The negative positions must be tested before the range check below, which would turn them
    // into null.
    if (Pos == RecordIDFieldPos) return &FRecordIDField;
    if (Pos == RecordHashFieldPos) return &FRecordHashField;
    if (Pos < 1 || Pos > static_cast<int>(FFieldDefinitions.size())) return nullptr;
    return &FFieldDefinitions[static_cast<std::size_t>(Pos - 1)];
}

TLarderFieldDefinition* TLarderDataFile::GetFieldDefinitionByNumber(uint16_t FieldNum) {
    if (FieldNum == RecordIDFieldNum) return &FRecordIDField;
    if (FieldNum == RecordHashFieldNum) return &FRecordHashField;
    for (std::size_t I = 0; I < FFieldDefinitions.size(); ++I) {
        if (FFieldDefinitions[I].FieldNum == FieldNum) {
            // Refreshed on each hit, so it reflects the current order of the list: a match at
            // index 2 gets position 3.
            FFieldDefinitions[I].FieldPos = static_cast<uint16_t>(I + 1);
            return &FFieldDefinitions[I];
        }
    }
    return nullptr;
}

TLarderFieldDefinition* TLarderDataFile::GetFieldDefinitionByName(const std::string& Name) {
    const int Pos = GetFieldNumber(Name);
    if (Pos == 0) return nullptr;
    TLarderFieldDefinition* D = GetFieldDefinitionByPos(Pos);
    // Skipped for the pseudo-fields, whose −1 would become 65535 in the unsigned member.
    if (Pos > 0) D->FieldPos = static_cast<uint16_t>(Pos);
    return D;
}

int TLarderDataFile::GetFieldNumber(const std::string& Name) {
    // The pseudo-field names are tested first, so they win over a table field of the same name.
    if (SameFieldName(std::string(RecordIDFieldName), Name)) return RecordIDFieldPos;
    if (SameFieldName(std::string(RecordHashFieldName), Name)) return RecordHashFieldPos;
    for (std::size_t I = 0; I < FFieldDefinitions.size(); ++I)
        if (SameFieldName(FFieldDefinitions[I].FieldName.Get(), Name)) return static_cast<int>(I + 1);
    return 0;
}

void TLarderDataFile::UpdateFieldDefinitionByPos(int Pos, const TLarderFieldDefinition& Definition) {
    // Positions outside the list, including those of the pseudo-fields, are ignored without an
    // error.
    if (Pos < 1 || Pos > static_cast<int>(FFieldDefinitions.size())) return;
    TLarderFieldDefinition& D = FFieldDefinitions[static_cast<std::size_t>(Pos - 1)];
    D.FieldNum = Definition.FieldNum;
    D.FieldName = Definition.FieldName;
    D.SubType = Definition.SubType;
    D.Description = Definition.Description;
    D.Required = Definition.Required;
    D.Minimum = Definition.Minimum;
    D.Maximum = Definition.Maximum;
    D.Default = Definition.Default;
    // The header is not marked, because its field counts and record length are not recomputed
    // here.
    FFieldsAreDirty = true;
}

void TLarderDataFile::InstallFieldDefinitions(std::vector<TLarderFieldDefinition> Definitions) {
    // The qualifier picks the free function; the bare name would find this method. It runs before
    // any member is assigned, so an exception from it leaves the old definitions and header
    // intact.
    const TLarderRecordShape Shape = larder::InstallFieldDefinitions(Definitions);
    FFieldDefinitions = std::move(Definitions);
    FHeader.FieldCount = Shape.FieldCount;
    FHeader.BlobFieldCount = Shape.BlobFieldCount;
    FHeader.RecordLength = Shape.RecordLength;
    FFieldsAreDirty = true;
    SetHeaderDirty();
}

std::vector<uint8_t> TLarderDataFile::PackFieldDefinitions() const {
    std::vector<uint8_t> Bytes(FFieldDefinitions.size() * FieldDefinitionSize);
    for (std::size_t I = 0; I < FFieldDefinitions.size(); ++I) {
        const TLarderFieldDefinition Stored = StoredPart(FFieldDefinitions[I]);
        std::memcpy(Bytes.data() + I * FieldDefinitionSize, &Stored, FieldDefinitionSize);
    }
    return Bytes;
}

void TLarderDataFile::UnpackFieldDefinitions(const uint8_t* Bytes, std::size_t Size) {
    // Whole definitions are counted and a partial tail is dropped: 2000 bytes give 2. The header's
    // FieldCount is not updated from this.
    const std::size_t Count = Size / FieldDefinitionSize;
    FFieldDefinitions.assign(Count, TLarderFieldDefinition{});
    for (std::size_t I = 0; I < Count; ++I) {
        TLarderFieldDefinition Raw;
        std::memcpy(&Raw, Bytes + I * FieldDefinitionSize, FieldDefinitionSize);
        // The same filter as in packing, so members outside the stored part are not taken from the
        // bytes.
        FFieldDefinitions[I] = StoredPart(Raw);
    }
    // The list now matches the bytes it came from, so there is nothing to write back.
    FFieldsAreDirty = false;
}

void TLarderDataFile::InitNewHeader(const TMD5Digest& Signature) {
    FHeader = TLarderDataHeader{};
    FHeader.VersionNum = DataFileVersion;
    FHeader.FileSignature = Signature;
    FHeader.NextEndingRecord = 1;
    FFieldDefinitions.clear();
    // An empty list has nothing to write; InstallFieldDefinitions raises the flag again.
    FFieldsAreDirty = false;
    SetHeaderDirty();
}

} // namespace larder
