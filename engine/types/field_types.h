// Field data types and sub-types as stored in field definitions, the
// character-case codes, and the SQL type names the engine knows them by.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace larder {

// `DataType` codes of a field definition. Codes without a name here (13, 14,
// 16, 17, 19-23) have no value encoding of their own.
enum TLarderDataType : uint8_t {
    dtUnknown = 0,
    dtString = 1,
    dtDate = 2,
    dtBlob = 3,
    dtBoolean = 4,
    dtSmallInt = 5,
    dtInteger = 6,
    dtFloat = 7,
    dtBcd = 8,
    dtBytes = 9,
    dtTime = 10,
    dtTimeStamp = 11,
    dtWord = 12,
    dtVarBytes = 15,
    dtLargeInt = 18,
};

// `SubType` codes. Their meaning depends on the data type.
enum TLarderSubType : uint8_t {
    stNone = 0,         // plain kind of every type; a binary BLOB
    stMoney = 21,       // float
    stMemo = 22,        // BLOB
    stGraphic = 26,     // BLOB
    stAutoInc = 29,     // integer
    stFixedChar = 31,   // string: trailing blanks kept
    stWideChar = 32,    // string: two bytes per declared character
    stGuid = 50,        // string: 38 characters in braces
    stRecordHash = 100, // bytes: the record hash pseudo-field
};

// `CharCase` of a field definition: the case applied to stored text.
enum TLarderFieldCharCase : uint8_t {
    fcNoChange = 0,
    fcLowerCase = 1,
    fcUpperCase = 2,
};

// Fixed value sizes of the types that have one.
inline constexpr uint16_t GuidLength = 38;
inline constexpr uint16_t BcdDataSize = 34;
inline constexpr uint16_t BlobDataSize = 8;
// Declared lengths allowed for string, bytes and variable-bytes fields.
inline constexpr uint16_t MaxStringLength = 512;
inline constexpr uint16_t MaxWideStringLength = 256;
inline constexpr uint8_t MaxBlobCompression = 9;

struct TLarderSqlTypeName {
    std::string_view Name;
    uint8_t DataType;
    uint8_t SubType;
};

// Every SQL type name with its data type and sub-type, in the order the
// engine lists them.
std::span<const TLarderSqlTypeName> SqlTypeNames();
// The type of an SQL type name, compared without regard to case.
std::optional<TLarderSqlTypeName> FindSqlTypeName(std::string_view Name);
// The first SQL type name of a data type and sub-type; BLOB kinds without a
// name of their own give "BLOB". Empty for codes without a name.
std::string_view SqlTypeNameOf(uint8_t DataType, uint8_t SubType);

} // namespace larder
