// The record format of the data file: sizes and offsets derived from the
// field definitions, the fixed record parts, the pseudo-fields and the
// encoding of field values inside a record buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types/data_header.h"
#include "engine/types/field_definition.h"
#include "engine/types/md5_digest.h"

namespace larder {

// Fixed parts of every record.
inline constexpr uint32_t RecordStatusOffset = 0;
inline constexpr uint32_t RecordNextFreeOffset = 1;
inline constexpr uint32_t RecordIDOffset = 5;
inline constexpr uint32_t RecordHashOffset = 9;
inline constexpr uint32_t RecordFieldsOffset = 25;
inline constexpr uint32_t RecordLengthMultiple = 8;

// Record status byte.
inline constexpr uint8_t RecordActive = 0;
inline constexpr uint8_t RecordDeleted = 1;

// The pseudo-fields: field numbers as stored in keys and their positions.
inline constexpr uint16_t RecordIDFieldNum = 65535;
inline constexpr uint16_t RecordHashFieldNum = 65534;
inline constexpr int RecordIDFieldPos = -1;
inline constexpr int RecordHashFieldPos = -2;
inline constexpr std::string_view RecordIDFieldName = "RecordID";
inline constexpr std::string_view RecordHashFieldName = "RecordHash";

// --- Definitions -----------------------------------------------------------

// `DataSize` of a definition from its type, sub-type and `Length`.
uint16_t DeriveDataSize(const TLarderFieldDefinition& Definition);
// Sets `DataSize` and `DataDecimals` from the declared values.
void DeriveFieldSizes(TLarderFieldDefinition& Definition);
// End of the fields rounded up to a whole record.
uint32_t RoundUpRecordLength(uint32_t FieldsEnd);

struct TLarderRecordShape {
    uint16_t RecordLength = 0;
    uint16_t FieldCount = 0;
    uint16_t BlobFieldCount = 0;
};
// Prepares definitions for a new table: numbers fields by position, derives
// sizes and lays the fields out from offset 25. Raises errFieldLimits for more than
// 1024 fields, errBlobLimits for more than 256 BLOB fields and errMaxRecordSize when the record
// would be longer than 65534 bytes.
TLarderRecordShape InstallFieldDefinitions(std::span<TLarderFieldDefinition> Definitions,
                                           const std::string& TableName = {});

TLarderFieldDefinition MakeRecordIDFieldDefinition();
TLarderFieldDefinition MakeRecordHashFieldDefinition();
bool IsPseudoField(const TLarderFieldDefinition& Definition);

// Clears the members that live in memory only, as definitions are written
// and read: everything but the stored members becomes zero.
TLarderFieldDefinition StoredPart(const TLarderFieldDefinition& Definition);

// --- Fixed record parts ----------------------------------------------------

uint8_t GetRecordStatus(const uint8_t* Record);
void SetRecordStatus(uint8_t* Record, uint8_t Status);
// Bytes 1-4: the next deleted record of a deleted one, else the record's own
// number or 0.
int32_t GetRecordNo(const uint8_t* Record);
void SetRecordNo(uint8_t* Record, int32_t Number);
int32_t GetRecordID(const uint8_t* Record);
void SetRecordID(uint8_t* Record, int32_t ID);
TMD5Digest GetRecordHash(const uint8_t* Record);
void SetRecordHash(uint8_t* Record, const TMD5Digest& Hash);

// The bytes the record hash is taken over (bytes 25 to RecordLength − 1);
// with BLOB fields, every BLOB and every hidden field is zeroed in the copy.
std::vector<uint8_t> RecordHashImage(std::span<const TLarderFieldDefinition> Definitions, const uint8_t* Record,
                                     uint16_t RecordLength, bool HasBlobFields);
// The record hash: the MD5 digest of that image.
TMD5Digest ComputeRecordHash(std::span<const TLarderFieldDefinition> Definitions, const uint8_t* Record,
                             uint16_t RecordLength, bool HasBlobFields);

// --- Field values ----------------------------------------------------------

// Upper- and lower-casing of 8-bit text under a table's locale, length
// preserving; the locale layer supplies it.
class TLarderTextCaser {
public:
    virtual ~TLarderTextCaser() = default;
    virtual void UpperCase(char* Text, std::size_t Length) const = 0;
    virtual void LowerCase(char* Text, std::size_t Length) const = 0;
};

struct TLarderPutFieldOptions {
    // Expression fields are written only by the expression evaluation.
    bool WriteToExpressions = false;
    // A BLOB held open in memory that has no content.
    bool BlobEmpty = false;
    // The cursor keeps trailing blanks of every string.
    bool NoTrim = false;
    // Applies `CharCase`; without it the text keeps its case.
    const TLarderTextCaser* Caser = nullptr;
};

// Copies the value bytes (4 for a BLOB field: its first block number) into
// FieldBuffer when given and returns whether the field is blank. The
// pseudo-fields come from their fixed offsets and are never blank.
bool GetFieldValue(const TLarderFieldDefinition& Definition, const uint8_t* Record, void* FieldBuffer);
// Stores a value (FieldBuffer holds `DataSize` bytes, or 4 for a BLOB field)
// or, with a nil FieldBuffer, blanks the field.
void PutFieldValue(const TLarderFieldDefinition& Definition, uint8_t* Record, const void* FieldBuffer,
                   const TLarderPutFieldOptions& Options = {});

// Value bytes 0-3 and 4-7 of a BLOB field.
int32_t GetBlobBlockNumber(const TLarderFieldDefinition& Definition, const uint8_t* Record);
int32_t GetBlobSignature(const TLarderFieldDefinition& Definition, const uint8_t* Record);
void PutBlobSignature(const TLarderFieldDefinition& Definition, uint8_t* Record, int32_t Signature);
// Marks a BLOB field as having a value.
void ResetBlobNull(const TLarderFieldDefinition& Definition, uint8_t* Record);

// --- Header values ---------------------------------------------------------

// The value after Last for record IDs, BLOB signatures and auto-increment
// values: 2147483647 is followed by 1.
int32_t NextCounterValue(int32_t Last);
// Version byte as text: 0 "1.00" … 6 "4.00", otherwise empty.
std::string VersionToStr(uint8_t VersionByte);
// Versions this engine recognises (it opens only version 6).
bool ValidVersion(uint8_t VersionByte);

} // namespace larder
