// Field values of a record buffer as SQLite values and back. Integers and
// floats keep their type, text is UTF-8, dates, times and time stamps are ISO
// text ("2024-05-31", "13:45:00.000", "2024-05-31 13:45:00.000"), booleans 0
// and 1, BCD values exact decimal text, bytes and binary BLOBs BLOBs.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "larder/cursor.h"
#include "larder/table_design.h"
#include "sql/sqlite_api.h"

namespace larder::sql {

// A value that the field cannot hold; the message says why.
class ESqlValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The declared SQLite type of a field's column.
const char* ColumnTypeName(const TLarderFieldDefinition& Field);
bool IsBlobField(const TLarderFieldDefinition& Field);
// Text-valued BLOB kinds (memos).
bool IsMemoField(const TLarderFieldDefinition& Field);

// A field name (code-page text) in UTF-8.
std::string FieldNameText(const TLarderFieldDefinition& Field);

// Sets the result of Context to the field's value in Record (NULL for a null
// field). BLOB contents are read through the cursor.
void ResultField(sqlite3_context* Context, TLarderCursor& Cursor, const TLarderFieldDefinition& Field, uint8_t* Record);

// The value bytes of a non-BLOB field for Value when they stand exactly for
// the value SQLite compares the column with; nothing otherwise (a text too
// long, a number with a fraction for an integer field, a text that is not the
// column's form of a date...). Null values give nothing.
std::optional<std::vector<uint8_t>> ExactFieldValue(const TLarderFieldDefinition& Field, sqlite3_value* Value);

// Stores Value into the field of Record (NULL blanks it); BLOB fields are
// written through the cursor and left open in OpenBlobs for the change to
// write. ESqlValueError for a value the field cannot hold.
void PutFieldValue(TLarderCursor& Cursor, const TLarderFieldDefinition& Field, uint8_t* Record, sqlite3_value* Value,
                   std::vector<uint16_t>& OpenBlobs);

} // namespace larder::sql
