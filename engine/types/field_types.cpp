#include "engine/types/field_types.h"

#include <array>

namespace larder {

namespace {

constexpr std::array<TLarderSqlTypeName, 30> TypeNames = {{
    {"VARCHAR", dtString, stNone},      {"CHAR", dtString, stFixedChar},    {"CHARACTER", dtString, stFixedChar},
    {"WIDECHAR", dtString, stWideChar}, {"GUID", dtString, stGuid},         {"DATE", dtDate, stNone},
    {"BLOB", dtBlob, stNone},           {"LONGVARBINARY", dtBlob, stNone},  {"MEMO", dtBlob, stMemo},
    {"LONGVARCHAR", dtBlob, stMemo},    {"GRAPHIC", dtBlob, stGraphic},     {"BOOLEAN", dtBoolean, stNone},
    {"BOOL", dtBoolean, stNone},        {"BIT", dtBoolean, stNone},         {"SMALLINT", dtSmallInt, stNone},
    {"INTEGER", dtInteger, stNone},     {"INT", dtInteger, stNone},         {"AUTOINC", dtInteger, stAutoInc},
    {"FLOAT", dtFloat, stNone},         {"MONEY", dtFloat, stMoney},        {"DECIMAL", dtBcd, stNone},
    {"NUMERIC", dtBcd, stNone},         {"BYTES", dtBytes, stNone},         {"BINARY", dtBytes, stNone},
    {"TIME", dtTime, stNone},           {"TIMESTAMP", dtTimeStamp, stNone}, {"WORD", dtWord, stNone},
    {"VARBYTES", dtVarBytes, stNone},   {"VARBINARY", dtVarBytes, stNone},  {"LARGEINT", dtLargeInt, stNone},
}};

// SQL type names are ASCII keywords, not names of the table format; this
// layer lies below the library's name rule (engine/library/names.h), which
// would give the same answers for them.
char AsciiUpper(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; }

bool SameText(std::string_view A, std::string_view B) {
    if (A.size() != B.size())
        return false;
    for (std::size_t I = 0; I < A.size(); ++I)
        if (AsciiUpper(A[I]) != AsciiUpper(B[I]))
            return false;
    return true;
}

} // namespace

std::span<const TLarderSqlTypeName> SqlTypeNames() { return TypeNames; }

std::optional<TLarderSqlTypeName> FindSqlTypeName(std::string_view Name) {
    for (const auto& T : TypeNames)
        if (SameText(T.Name, Name))
            return T;
    return std::nullopt;
}

std::string_view SqlTypeNameOf(uint8_t DataType, uint8_t SubType) {
    for (const auto& T : TypeNames)
        if (T.DataType == DataType && T.SubType == SubType)
            return T.Name;
    // Sub-types without a name of their own fall back to the type's plain name.
    if (DataType == dtBlob)
        return "BLOB";
    for (const auto& T : TypeNames)
        if (T.DataType == DataType && T.SubType == stNone)
            return T.Name;
    return {};
}

} // namespace larder
