/*
 * Lays out records and reads and writes their parts as raw bytes. InstallFieldDefinitions gives
 * each stored field an offset, and the value functions later rely on that offset: a flag byte
 * stands there, with the value right behind it. The pseudo-fields break this pattern, having no
 * flag byte and pointing straight at their value in the fixed part. The hash functions work on a
 * copy of the field area, so they leave the record itself unchanged. No state is kept between
 * calls.
 */
#include "engine/data/record_format.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/crypto/md5.h"
#include "engine/files/engine_base.h"
#include "engine/types/field_types.h"

namespace larder {

namespace {

// Copies bytes because record values sit at unaligned positions such as 1 and 5, where reading
// through a cast pointer would be undefined behaviour. The byte order is that of the machine.
template <typename T>
T Load(const uint8_t* P) {
    T V;
    std::memcpy(&V, P, sizeof(V));
    return V;
}

template <typename T>
void Save(uint8_t* P, T V) {
    std::memcpy(P, &V, sizeof(V));
}

// BLOB value bytes keep their content when the field is blanked; only the
// null flag says whether a BLOB field has a value.
constexpr uint32_t BlobBlockNumberSize = 4;

} // namespace

uint16_t DeriveDataSize(const TLarderFieldDefinition& Definition) {
    switch (Definition.DataType) {
    case dtString:
        // The added byte leaves room for a terminator: Length 10 gives 11 bytes, or 21 for wide
        // characters.
        return static_cast<uint16_t>(Definition.SubType == stWideChar ? 2u * Definition.Length + 1u
                                                                      : Definition.Length + 1u);
    case dtDate:
    case dtInteger:
    case dtTime: return 4;
    // A BLOB field's 8 bytes are its block number and its signature, 4 bytes each.
    case dtBlob:
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt: return 8;
    case dtBoolean:
    case dtSmallInt:
    case dtWord: return 2;
    case dtBcd: return BcdDataSize;
    default: return Definition.Length;
    }
}

void DeriveFieldSizes(TLarderFieldDefinition& Definition) {
    Definition.DataSize = DeriveDataSize(Definition);
    Definition.DataDecimals = Definition.Decimals;
}

uint32_t RoundUpRecordLength(uint32_t FieldsEnd) {
    // Integer division drops the remainder, so 25 becomes 32, 32 stays 32 and 33 becomes 40.
    return (FieldsEnd + RecordLengthMultiple - 1) / RecordLengthMultiple * RecordLengthMultiple;
}

TLarderRecordShape InstallFieldDefinitions(std::span<TLarderFieldDefinition> Definitions,
                                           const std::string& TableName) {
    if (Definitions.size() > MaxFieldCount)
        RaiseError(errFieldLimits, {.TableName = TableName});
    TLarderRecordShape Shape;
    uint32_t Offset = RecordFieldsOffset;
    uint32_t BlobFields = 0;
    for (std::size_t I = 0; I < Definitions.size(); ++I) {
        TLarderFieldDefinition& D = Definitions[I];
        D.FieldNum = static_cast<uint16_t>(I + 1);
        DeriveFieldSizes(D);
        if (D.DataType == dtBlob)
            ++BlobFields;
        // Expression fields take no bytes in the record, yet they keep their number and count
        // towards FieldCount and, when of BLOB type, towards the BLOB limit.
        if (D.ExpressionField) {
            D.Offset = 0;
            continue;
        }
        // The offset is checked against the limit before it is narrowed.
        if (Offset > MaxRecordLength)
            RaiseError(errMaxRecordSize, {.TableName = TableName});
        D.Offset = static_cast<uint16_t>(Offset);
        // The extra byte is the flag. An integer followed by a string of Length 10 gives offsets
        // 25 and 30 and a fields' end of 42, which rounds up to a record of 48 bytes.
        Offset += D.DataSize + 1u;
    }
    if (BlobFields > MaxBlobFieldCount)
        RaiseError(errBlobLimits, {.TableName = TableName});
    const uint32_t Length = RoundUpRecordLength(Offset);
    // The loop checks only where a field starts, so this is what catches a last field running past
    // the limit. It tests the rounded length, before narrowing to 16 bits.
    if (Length > MaxRecordLength)
        RaiseError(errMaxRecordSize, {.TableName = TableName});
    Shape.RecordLength = static_cast<uint16_t>(Length);
    Shape.FieldCount = static_cast<uint16_t>(Definitions.size());
    Shape.BlobFieldCount = static_cast<uint16_t>(BlobFields);
    return Shape;
}

// DataSize is set directly, and the offset is that of the value itself, with no flag byte before
// it.
TLarderFieldDefinition MakeRecordIDFieldDefinition() {
    TLarderFieldDefinition D{};
    D.FieldNum = RecordIDFieldNum;
    D.FieldName.Set(RecordIDFieldName);
    D.DataType = dtInteger;
    D.DataSize = 4;
    D.Offset = RecordIDOffset;
    return D;
}

TLarderFieldDefinition MakeRecordHashFieldDefinition() {
    TLarderFieldDefinition D{};
    D.FieldNum = RecordHashFieldNum;
    D.FieldName.Set(RecordHashFieldName);
    D.DataType = dtBytes;
    D.SubType = stRecordHash;
    D.Length = sizeof(TMD5Digest);
    D.DataSize = sizeof(TMD5Digest);
    D.Offset = RecordHashOffset;
    return D;
}

// Ordinary fields are numbered from 1 up to at most MaxFieldCount, so they can't collide with
// these two numbers.
bool IsPseudoField(const TLarderFieldDefinition& Definition) {
    return Definition.FieldNum == RecordIDFieldNum || Definition.FieldNum == RecordHashFieldNum;
}

// Members are copied one by one into a zeroed definition, so a new stored member has to be added
// here or it is lost. ExpressionField is not copied and comes out false.
TLarderFieldDefinition StoredPart(const TLarderFieldDefinition& D) {
    TLarderFieldDefinition S{};
    S.FieldNum = D.FieldNum;
    S.FieldName = D.FieldName;
    S.Description = D.Description;
    S.DataType = D.DataType;
    S.SubType = D.SubType;
    S.Length = D.Length;
    S.Decimals = D.Decimals;
    S.DataSize = D.DataSize;
    S.DataDecimals = D.DataDecimals;
    S.Offset = D.Offset;
    S.Required = D.Required;
    S.CharCase = D.CharCase;
    S.Minimum = D.Minimum;
    S.Maximum = D.Maximum;
    S.Default = D.Default;
    S.Compression = D.Compression;
    S.Hidden = D.Hidden;
    return S;
}

uint8_t GetRecordStatus(const uint8_t* Record) { return Record[RecordStatusOffset]; }
void SetRecordStatus(uint8_t* Record, uint8_t Status) { Record[RecordStatusOffset] = Status; }
int32_t GetRecordNo(const uint8_t* Record) { return Load<int32_t>(Record + RecordNextFreeOffset); }
void SetRecordNo(uint8_t* Record, int32_t Number) { Save(Record + RecordNextFreeOffset, Number); }
int32_t GetRecordID(const uint8_t* Record) { return Load<int32_t>(Record + RecordIDOffset); }
void SetRecordID(uint8_t* Record, int32_t ID) { Save(Record + RecordIDOffset, ID); }

TMD5Digest GetRecordHash(const uint8_t* Record) {
    TMD5Digest H;
    std::memcpy(H.Bytes, Record + RecordHashOffset, sizeof(H.Bytes));
    return H;
}

void SetRecordHash(uint8_t* Record, const TMD5Digest& Hash) {
    std::memcpy(Record + RecordHashOffset, Hash.Bytes, sizeof(Hash.Bytes));
}

std::vector<uint8_t> RecordHashImage(std::span<const TLarderFieldDefinition> Definitions, const uint8_t* Record,
                                     uint16_t RecordLength, bool HasBlobFields) {
    if (RecordLength <= RecordFieldsOffset)
        return {};
    // Starting behind the fixed parts keeps status, number, ID and the hash itself out of the
    // hash, so changing them doesn't alter it.
    std::vector<uint8_t> Image(Record + RecordFieldsOffset, Record + RecordLength);
    if (!HasBlobFields)
        return Image;
    for (const TLarderFieldDefinition& D : Definitions) {
        if (D.DataType != dtBlob && !D.Hidden)
            continue;
        // Expression fields have offset 0, and subtracting 25 from that would give a bogus start.
        // The offset test also covers definitions whose ExpressionField was cleared by StoredPart.
        if (D.ExpressionField || D.Offset < RecordFieldsOffset)
            continue;
        const std::size_t Start = D.Offset - RecordFieldsOffset;
        // The range takes in the flag byte: a BLOB field at offset 30 clears image bytes 5 to 13.
        // It is cut at the end of the image.
        const std::size_t End = std::min<std::size_t>(Start + D.DataSize + 1u, Image.size());
        if (Start < End)
            std::fill(Image.begin() + static_cast<std::ptrdiff_t>(Start),
                      Image.begin() + static_cast<std::ptrdiff_t>(End), 0);
    }
    return Image;
}

TMD5Digest ComputeRecordHash(std::span<const TLarderFieldDefinition> Definitions, const uint8_t* Record,
                             uint16_t RecordLength, bool HasBlobFields) {
    const std::vector<uint8_t> Image = RecordHashImage(Definitions, Record, RecordLength, HasBlobFields);
    return MD5Digest(Image.data(), Image.size());
}

bool GetFieldValue(const TLarderFieldDefinition& Definition, const uint8_t* Record, void* FieldBuffer) {
    if (IsPseudoField(Definition)) {
        if (FieldBuffer != nullptr)
            std::memcpy(FieldBuffer, Record + Definition.Offset, Definition.DataSize);
        return false;
    }
    const uint8_t* Flag = Record + Definition.Offset;
    if (FieldBuffer != nullptr) {
        // A BLOB field hands out only its block number, so the caller's buffer needs 4 bytes
        // although DataSize is 8.
        const std::size_t N = Definition.DataType == dtBlob ? BlobBlockNumberSize : Definition.DataSize;
        std::memcpy(FieldBuffer, Flag + 1, N);
    }
    return *Flag == 0;
}

void PutFieldValue(const TLarderFieldDefinition& Definition, uint8_t* Record, const void* FieldBuffer,
                   const TLarderPutFieldOptions& Options) {
    // Pseudo-fields are ignored silently here; they are written through SetRecordID and
    // SetRecordHash.
    if (IsPseudoField(Definition))
        return;
    if (Definition.ExpressionField && !Options.WriteToExpressions)
        return;
    uint8_t* Flag = Record + Definition.Offset;
    uint8_t* Value = Flag + 1;
    const std::size_t Size = Definition.DataSize;

    if (FieldBuffer == nullptr) {
        // Zeroing makes blank fields of the same type and size identical whatever they held
        // before, which matters because these bytes enter the record hash.
        if (Definition.DataType != dtBlob)
            std::memset(Value, 0, Size);
        *Flag = 0;
        return;
    }
    switch (Definition.DataType) {
    case dtString: {
        // Clears the tail of a longer earlier value. At most Size - 1 characters are copied below,
        // so the last byte stays zero as terminator.
        std::memset(Value, 0, Size);
        if (Size == 0) {
            *Flag = 0;
            return;
        }
        const char* Text = static_cast<const char*>(FieldBuffer);
        // The caller's text ends at its terminator or at the field's width.
        std::size_t N = 0;
        while (N < Size - 1 && Text[N] != '\0') ++N;
        // Text of blanks only shrinks to length 0 here, and the field is then stored as blank.
        // Fixed-length strings keep their trailing blanks.
        if (Definition.SubType != stFixedChar && !Options.NoTrim)
            while (N > 0 && Text[N - 1] == ' ') --N;
        std::memcpy(Value, Text, N);
        // Casing runs on the stored copy, so the caller's text stays untouched.
        if (Options.Caser != nullptr && N > 0) {
            char* Stored = reinterpret_cast<char*>(Value);
            if (Definition.CharCase == fcUpperCase)
                Options.Caser->UpperCase(Stored, N);
            if (Definition.CharCase == fcLowerCase)
                Options.Caser->LowerCase(Stored, N);
        }
        *Flag = N > 0 ? 1 : 0;
        return;
    }
    case dtBlob: {
        // Only the block number is replaced; the signature in the next 4 bytes stays as it was.
        std::memcpy(Value, FieldBuffer, BlobBlockNumberSize);
        // A BLOB held open in memory has a negative handle: its flag says
        // whether it has content. Other handles leave the flag alone.
        if (Load<int32_t>(Value) < 0)
            *Flag = Options.BlobEmpty ? 0 : 1;
        return;
    }
    case dtBoolean: {
        // Any nonzero value is stored as 1, so 65535 reads back as 1.
        uint16_t B = Load<uint16_t>(static_cast<const uint8_t*>(FieldBuffer));
        Save<uint16_t>(Value, B > 1 ? 1 : B);
        *Flag = 1;
        return;
    }
    default:
        // Reads the full DataSize from the caller's buffer. A value of zero still counts as a
        // value: the integer 0 is not blank.
        std::memcpy(Value, FieldBuffer, Size);
        *Flag = 1;
        return;
    }
}

int32_t GetBlobBlockNumber(const TLarderFieldDefinition& Definition, const uint8_t* Record) {
    return Load<int32_t>(Record + Definition.Offset + 1);
}

int32_t GetBlobSignature(const TLarderFieldDefinition& Definition, const uint8_t* Record) {
    // Skips the flag and the block number: for a field at offset 30 the signature occupies bytes
    // 35 to 38.
    return Load<int32_t>(Record + Definition.Offset + 1 + BlobBlockNumberSize);
}

void PutBlobSignature(const TLarderFieldDefinition& Definition, uint8_t* Record, int32_t Signature) {
    Save(Record + Definition.Offset + 1 + BlobBlockNumberSize, Signature);
}

void ResetBlobNull(const TLarderFieldDefinition& Definition, uint8_t* Record) { Record[Definition.Offset] = 1; }

// The maximum is tested before adding, since signed overflow is undefined behaviour.
int32_t NextCounterValue(int32_t Last) { return Last == std::numeric_limits<int32_t>::max() ? 1 : Last + 1; }

std::string VersionToStr(uint8_t VersionByte) {
    static constexpr const char* Names[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
    return VersionByte < std::size(Names) ? Names[VersionByte] : std::string();
}

// The bound equals the number of names in VersionToStr, so both have to change together.
bool ValidVersion(uint8_t VersionByte) { return VersionByte < 7; }

} // namespace larder
