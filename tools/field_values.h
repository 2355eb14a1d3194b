// Field values as the texts larder-tool reads and writes (CSV cells, JSON
// values): numbers with "." as decimal point, dates yyyy-mm-dd, times
// hh:mm:ss.zzz, time stamps "yyyy-mm-dd hh:mm:ss.zzz", booleans TRUE and
// FALSE, bytes and binary BLOBs in hexadecimal, strings and memos as text.
// Texts are UTF-8; string and memo values are code-page bytes, converted at
// this boundary. Null values are not texts: callers handle them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "larder/table_design.h"

namespace larder::tool {

// A text that is no value of the field; the message says why, without the
// field's name (the caller knows where the value came from).
class EFieldValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// BLOB fields keep their content outside the record.
bool IsBlobField(const TLarderFieldDefinition& Definition);
// BLOB kinds whose content is text in the code page.
bool IsMemoField(const TLarderFieldDefinition& Definition);

// The bytes to store for a text: `DataSize` value bytes for PutField, or the
// whole content of a BLOB field. Raises EFieldValueError for a text that is
// no value of the type, that does not fit, or (strings, memos) that holds a
// character the code page cannot hold.
std::vector<uint8_t> TextToFieldValue(const TLarderFieldDefinition& Definition, std::string_view Text);

// The text of stored bytes: `DataSize` value bytes as GetField copies them,
// or a BLOB field's content of Size bytes. Raises EFieldValueError for a
// value that no text stands for (a damaged date, time or BCD value).
std::string FieldValueToText(const TLarderFieldDefinition& Definition, const uint8_t* Value, std::size_t Size);

// Whether the field's text is written as a JSON number: integers within the
// range a JSON reader holds exactly, floating-point values (their shortest
// text reads back to the same double) and BCD values of at most 15 digits.
// An even number of hexadecimal digits (ParseHexText accepts it).
bool IsHexText(std::string_view Text);
bool FieldTextIsJsonNumber(const TLarderFieldDefinition& Definition, std::string_view Text);

// Upper-case hexadecimal of bytes, and back (either letter case; false for
// an odd count or a character that is no hexadecimal digit).
std::string HexText(const uint8_t* Bytes, std::size_t Size);
bool ParseHexText(std::string_view Text, std::vector<uint8_t>& Bytes);

} // namespace larder::tool
