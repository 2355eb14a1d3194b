// One 768-byte field definition as stored after the data header. Some members
// serve query results in memory only and are always zero on disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/types/short_string.h"

namespace larder {

// Fixes the byte layout of one stored field definition. The limits here size the short-string
// members, so they belong to the file format: changing one shifts the members behind it and fails
// the asserts. Type, sub-type and case are kept as plain bytes, with their codes listed in
// field_types.h.
inline constexpr std::size_t MaxFieldNameLength = 60;
inline constexpr std::size_t MaxFieldDescriptionLength = 100;
// Shared by Minimum, Maximum and Default, which take 101 bytes each and so start at 176, 277 and
// 378.
inline constexpr std::size_t MaxFieldValueTextLength = 100;

#pragma pack(push, 1)
// Packed to one byte, so wider members can sit at odd offsets, such as ExpressionTokens at 481;
// access them by value.
struct TLarderFieldDefinition {
    uint16_t FieldNum;                                         // 0
    // Takes 61 bytes, which is why Description starts at the odd offset 63.
    TLarderShortString<MaxFieldNameLength> FieldName;          // 2
    TLarderShortString<MaxFieldDescriptionLength> Description; // 63
    uint8_t DataType;                                          // 164
    // Has meaning only together with DataType: 22 is stMemo for a BLOB.
    uint8_t SubType;                                           // 165
    uint16_t Length;                                           // 166
    uint8_t Decimals;                                          // 168
    uint16_t DataSize;                                         // 169
    uint8_t DataDecimals;                                      // 171
    uint16_t Offset;                                           // 172
    uint8_t Required;                                          // 174
    uint8_t CharCase;                                          // 175
    TLarderShortString<MaxFieldValueTextLength> Minimum;       // 176
    TLarderShortString<MaxFieldValueTextLength> Maximum;       // 277
    TLarderShortString<MaxFieldValueTextLength> Default;       // 378
    uint8_t Compression;                                       // 479
    uint8_t ExpressionField;                                   // 480
    // Exactly 32 bits on every platform; a pointer-sized member would make the layout differ
    // between 32-bit and 64-bit builds.
    uint32_t ExpressionTokens;                                 // 481
    uint8_t Hidden;                                            // 485
    // Sized by a literal, like FieldDatabaseOrigin, so changing the constants above does not
    // resize these two.
    TLarderShortString<100> FieldOrigin;                       // 486
    uint16_t OriginFieldNum;                                   // 587
    uint16_t FieldPos;                                         // 589
    TLarderShortString<100> FieldDatabaseOrigin;               // 591
    // Pads the definition to 768 bytes (692 + 76); take the bytes for a new member from here.
    uint8_t EmptySpace[76];                                    // 692
};
#pragma pack(pop)

// Keep equal to FieldDefinitionSize in data_header.h.
static_assert(sizeof(TLarderFieldDefinition) == 768);
static_assert(offsetof(TLarderFieldDefinition, FieldNum) == 0);
static_assert(offsetof(TLarderFieldDefinition, FieldName) == 2);
static_assert(offsetof(TLarderFieldDefinition, Description) == 63);
static_assert(offsetof(TLarderFieldDefinition, DataType) == 164);
static_assert(offsetof(TLarderFieldDefinition, SubType) == 165);
static_assert(offsetof(TLarderFieldDefinition, Length) == 166);
static_assert(offsetof(TLarderFieldDefinition, Decimals) == 168);
static_assert(offsetof(TLarderFieldDefinition, DataSize) == 169);
static_assert(offsetof(TLarderFieldDefinition, DataDecimals) == 171);
static_assert(offsetof(TLarderFieldDefinition, Offset) == 172);
static_assert(offsetof(TLarderFieldDefinition, Required) == 174);
static_assert(offsetof(TLarderFieldDefinition, CharCase) == 175);
static_assert(offsetof(TLarderFieldDefinition, Minimum) == 176);
static_assert(offsetof(TLarderFieldDefinition, Maximum) == 277);
static_assert(offsetof(TLarderFieldDefinition, Default) == 378);
static_assert(offsetof(TLarderFieldDefinition, Compression) == 479);
static_assert(offsetof(TLarderFieldDefinition, ExpressionField) == 480);
static_assert(offsetof(TLarderFieldDefinition, ExpressionTokens) == 481);
static_assert(offsetof(TLarderFieldDefinition, Hidden) == 485);
static_assert(offsetof(TLarderFieldDefinition, FieldOrigin) == 486);
static_assert(offsetof(TLarderFieldDefinition, OriginFieldNum) == 587);
static_assert(offsetof(TLarderFieldDefinition, FieldPos) == 589);
static_assert(offsetof(TLarderFieldDefinition, FieldDatabaseOrigin) == 591);
// Checks the end of the named members: FieldDatabaseOrigin at 591 plus 101 bytes gives 692.
static_assert(offsetof(TLarderFieldDefinition, EmptySpace) == 692);

} // namespace larder
