// What an expression needs from the table it filters: the columns by name and
// their values in a record buffer. The cursor implements it; this layer lies
// below the cursor and knows it only through this interface.
#pragma once

#include <cstdint>
#include <string_view>

namespace larder {

class TLarderExprToken;

// A column as the verifier types it.
struct TLarderExprFieldInfo {
    uint16_t FieldNumber = 0;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint32_t DataSize = 0;
    uint8_t DataDecimals = 0;
};

class TLarderExprFieldSource {
public:
    virtual ~TLarderExprFieldSource() = default;

    // Number of columns a filter may name.
    virtual int32_t ExprFieldCount() const = 0;
    // The column of that name (compared as field names are); false when the
    // table has none.
    virtual bool FindExprField(std::string_view Name, TLarderExprFieldInfo& Info) const = 0;
    // The table's locale; 0 is plain byte order.
    virtual uint32_t ExprLocaleID() const = 0;
    // Whether the column's null flag in the record says NULL.
    virtual bool IsExprFieldNull(const uint8_t* RecordBuffer, uint16_t FieldNumber) const = 0;
    // Fills the column node FieldToken (FFieldNumber set) from the record:
    // FIsNull from the null flag; a string column as its text (SetString); a
    // BLOB column read whole, a memo as its text (a NULL memo reads as the
    // empty text); any other column as its raw bytes (SetBytes).
    virtual void ReadExprField(const uint8_t* RecordBuffer, TLarderExprToken& FieldToken) = 0;
};

} // namespace larder
