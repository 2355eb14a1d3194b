// Creating a new, empty table: validating its field and index definitions
// and writing its data, index and (with BLOB fields) BLOB file, each of which
// passes every header check. The rest of table maintenance (altering,
// repairing, copying) is not part of this engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/types/field_definition.h"
#include "engine/types/index_definition.h"
#include "engine/types/md5_digest.h"

namespace larder {

class TLarderEngineManager;
class TLarderTableOwner;

// One index as its creator states it: key fields by name ("RecordID" and
// "RecordHash" name the pseudo-fields).
struct TLarderIndexDesign {
    std::string Name; // empty for the primary index
    std::vector<std::string> Fields;
    std::vector<std::string> DescendingFields; // a subset of Fields
    bool Unique = false;                       // the primary index is always unique
    bool CaseInsensitive = false;
    uint8_t Compression = 0; // TLarderKeyCompression
    bool NoKeyStatistics = false;
};

inline constexpr int32_t DefaultIndexPageSize = 4096;
inline constexpr int32_t DefaultBlobBlockSize = 512;

struct TLarderTableDesign {
    // Declared members only: FieldName, Description, DataType, SubType,
    // Length, Decimals, Required, CharCase, Minimum, Maximum, Default,
    // Compression, Hidden. Numbers, sizes and offsets are derived.
    std::vector<TLarderFieldDefinition> Fields;
    bool HasPrimaryIndex = false; // without: the automatic primary index on "RecordID"
    TLarderIndexDesign PrimaryIndex;
    std::vector<TLarderIndexDesign> Indexes; // secondary indexes, at most 30
    int32_t IndexPageSize = DefaultIndexPageSize;
    int32_t BlobBlockSize = DefaultBlobBlockSize;
    int32_t LocaleID = 0;
    std::string Description;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password; // the table's password when Encrypted
};

// A field declared by name, type code and sizes: the other members zero.
TLarderFieldDefinition MakeFieldDesign(const std::string& Name, uint8_t DataType, uint8_t SubType = 0,
                                       uint16_t Length = 0, uint8_t Decimals = 0);

// Width of a field's value inside a key, without its null byte.
uint16_t FieldKeyWidth(const TLarderFieldDefinition& Definition);

// The validated table: stored field definitions (numbered, sized, laid out)
// and the 32 index definition slots.
struct TLarderTableLayout {
    std::vector<TLarderFieldDefinition> Fields;
    uint16_t RecordLength = 0;
    uint16_t BlobFieldCount = 0;
    uint8_t IndexCount = 0;
    TLarderIndexDefinition Indexes[32];
};

// Checks the definitions and lays the table out; raises the engine error of
// the first problem with the table's and the field's or index's name:
// errFieldLimits field count, errDuplicateFieldName field name, errInvalidFieldDefinition field type or sizes,
// errInvalidDefaultOrConstraint default or limits, errBlobLimits BLOB fields or BLOB block size, errMaxRecordSize
// record length, errIndexLimits page size, index count or key field count, errMissingIndexName missing index name,
// errInvalidIndexName bad index name, errIndexExists duplicate index name, errInvalidIndexField bad key field,
// errInvalidKeySize key too long, errLocaleNotAvailable unknown locale.
TLarderTableLayout ValidateTableDesign(const TLarderTableDesign& Design, const std::string& TableName);

// The bytes of an index file without pages, unenciphered: its header (no
// root, no page) and the definition area.
std::vector<uint8_t> EmptyIndexFileImage(const TLarderIndexDefinition (&Indexes)[32], uint8_t IndexCount,
                                         const TMD5Digest& Signature);

// Creates the table's files in the owner's directory. The password of an
// encrypted table must be one of the owner's session passwords, or is asked
// for (errPasswordRequired when the application gives up). Refuses a table whose data file
// exists (errTableExists). On failure no file of the table is left behind.
void CreateTable(TLarderTableOwner& Owner, const std::string& TableName, const TLarderTableDesign& Design);
void CreateTable(TLarderTableOwner& Owner, const std::string& TableName, const TLarderTableDesign& Design,
                 TLarderEngineManager& EngineManager);

} // namespace larder
