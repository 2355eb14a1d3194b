// Field values as SQLite values and back.
#include "sql/sql_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "larder/errors.h"
#include "larder/records.h"
#include "larder/text.h"
#include "sql/blob_read_guard.h"
#include "sql/value_text.h"

namespace larder::sql {

namespace {

// BLOB contents are read and written in pieces of this size.
constexpr int32_t BlobPiece = 65536;
// Sub-types of the text BLOB kinds besides the memo: formatted and wide memos.
constexpr uint8_t stFormattedMemo = 24;
constexpr uint8_t stWideMemo = 33;

template <class T>
T Load(const uint8_t* Bytes) {
    T Value;
    std::memcpy(&Value, Bytes, sizeof(T));
    return Value;
}

template <class T>
std::vector<uint8_t> Stored(T Value) {
    std::vector<uint8_t> Bytes(sizeof(T));
    std::memcpy(Bytes.data(), &Value, sizeof(T));
    return Bytes;
}

std::string DateText(int32_t DayNumber) {
    if (std::optional<std::string> Text = DateValueText(DayNumber))
        return *Text;
    throw ESqlValueError("the stored date " + std::to_string(DayNumber) + " is no calendar date");
}

std::string TimeText(int64_t Milliseconds) {
    if (std::optional<std::string> Text = TimeValueText(Milliseconds))
        return *Text;
    throw ESqlValueError("the stored time " + std::to_string(Milliseconds) + " is no time of day");
}

std::string TimeStampText(double Milliseconds) {
    if (std::optional<std::string> Text = TimeStampValueText(Milliseconds))
        return *Text;
    throw ESqlValueError("the stored time stamp is out of range");
}

// ASCII is the same in UTF-8 and in every code page, and needs no converter.
bool IsAscii(std::string_view Text) {
    return std::all_of(Text.begin(), Text.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; });
}

std::string_view ValueText(sqlite3_value* Value) {
    const auto* Text = reinterpret_cast<const char*>(sqlite3_value_text(Value));
    return Text == nullptr ? std::string_view() : std::string_view(Text, sqlite3_value_bytes(Value));
}

// A number as text: integers in decimal, floats in their shortest exact form.
std::string NumberText(sqlite3_value* Value) {
    if (sqlite3_value_type(Value) == SQLITE_INTEGER)
        return std::to_string(sqlite3_value_int64(Value));
    if (sqlite3_value_type(Value) == SQLITE_FLOAT) {
        char Buffer[64];
        const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, sqlite3_value_double(Value));
        return std::string(Buffer, Result.ptr);
    }
    return std::string(ValueText(Value));
}

std::optional<int64_t> IntegerOf(sqlite3_value* Value, int64_t Min, int64_t Max) {
    int64_t I = 0;
    switch (sqlite3_value_type(Value)) {
    case SQLITE_INTEGER: I = sqlite3_value_int64(Value); break;
    case SQLITE_FLOAT: {
        const double D = sqlite3_value_double(Value);
        if (!(D >= -9.2e18 && D <= 9.2e18) || std::trunc(D) != D)
            return std::nullopt;
        I = static_cast<int64_t>(D);
        break;
    }
    case SQLITE_TEXT:
        if (!ParseIntegerText(ValueText(Value), Min, Max, I))
            return std::nullopt;
        break;
    default: return std::nullopt;
    }
    if (I < Min || I > Max)
        return std::nullopt;
    return I;
}

std::optional<double> FloatOf(sqlite3_value* Value) {
    double D = 0;
    switch (sqlite3_value_type(Value)) {
    case SQLITE_INTEGER: {
        const int64_t I = sqlite3_value_int64(Value);
        D = static_cast<double>(I);
        if (static_cast<int64_t>(D) != I)
            return std::nullopt;
        return D;
    }
    case SQLITE_FLOAT:
        D = sqlite3_value_double(Value);
        return std::isfinite(D) ? std::optional<double>(D) : std::nullopt;
    case SQLITE_TEXT: return ParseFloatText(ValueText(Value), D) ? std::optional<double>(D) : std::nullopt;
    default: return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> StringValue(const TLarderFieldDefinition& Field, sqlite3_value* Value, bool Exact,
                                                std::string* Why) {
    // SQLite's own text of a float may differ from ours.
    if (Exact && sqlite3_value_type(Value) == SQLITE_FLOAT)
        return std::nullopt;
    if (sqlite3_value_type(Value) == SQLITE_BLOB) {
        if (Why)
            *Why = "a BLOB is no text";
        return std::nullopt;
    }
    std::string Converted;
    std::string_view Bytes;
    if (sqlite3_value_type(Value) == SQLITE_TEXT && IsAscii(ValueText(Value))) {
        Bytes = ValueText(Value);
    } else {
        if (!larder::os::UTF8ToCodePage(NumberText(Value), Converted)) {
            if (Why)
                *Why = "the text holds a character the code page " + larder::os::CodePageName() + " cannot hold";
            return std::nullopt;
        }
        Bytes = Converted;
    }
    if (Bytes.find('\0') != std::string_view::npos) {
        if (Why)
            *Why = "the text holds a NUL character";
        return std::nullopt;
    }
    // A wide field has two bytes of room per declared character; the length
    // it declares is what it holds.
    std::size_t Room = Field.DataSize > 0 ? Field.DataSize - 1u : 0;
    if (Field.SubType == stWideChar || Field.SubType == stGuid)
        Room = std::min<std::size_t>(Room, Field.Length);
    if (Bytes.size() > Room) {
        if (Why)
            *Why =
                "the text has " + std::to_string(Bytes.size()) + " characters, the field holds " + std::to_string(Room);
        return std::nullopt;
    }
    std::vector<uint8_t> Result(Field.DataSize, 0);
    std::memcpy(Result.data(), Bytes.data(), Bytes.size());
    return Result;
}

// Dates, times and time stamps from text. Exact: the text must be the very
// form the column shows, so that comparing texts and comparing values agree.
std::optional<std::vector<uint8_t>> TemporalValue(const TLarderFieldDefinition& Field, sqlite3_value* Value,
                                                  bool Exact) {
    if (sqlite3_value_type(Value) != SQLITE_TEXT)
        return std::nullopt;
    std::string Text(ValueText(Value));
    std::vector<uint8_t> Result;
    std::string Shown;
    if (Field.DataType == dtDate) {
        int32_t Day = 0;
        if (Text.size() < 10 || Text[4] != '-' || !ParseDateText(Text, Day))
            return std::nullopt;
        Result = Stored<int32_t>(Day);
        Shown = DateText(Day);
    } else if (Field.DataType == dtTime) {
        int32_t Ms = 0;
        if (!ParseTimeText(Text, Ms))
            return std::nullopt;
        Result = Stored<int32_t>(Ms);
        Shown = TimeText(Ms);
    } else {
        if (!Exact && Text.size() > 10 && Text[10] == 'T')
            Text[10] = ' ';
        double Ms = 0;
        // A time alone would become a time on 30 December 1899.
        if (Text.size() < 10 || Text[4] != '-' || !ParseTimeStampText(Text, Ms))
            return std::nullopt;
        Result = Stored<double>(Ms);
        Shown = TimeStampText(Ms);
    }
    if (Exact && Shown != Text)
        return std::nullopt;
    return Result;
}

std::optional<std::vector<uint8_t>> BcdValue(const TLarderFieldDefinition& Field, sqlite3_value* Value,
                                             std::string* Why) {
    if (sqlite3_value_type(Value) == SQLITE_BLOB)
        return std::nullopt;
    const std::string Text = NumberText(Value);
    // The engine rounds extra decimals away; a write must not lose them.
    if (const std::size_t Point = Text.find('.'); Point != std::string::npos) {
        std::string_view Fraction = std::string_view(Text).substr(Point + 1);
        while (!Fraction.empty() && (Fraction.back() == '0' || Fraction.back() == ' ')) Fraction.remove_suffix(1);
        if (Fraction.size() > Field.Decimals) {
            if (Why)
                *Why = "'" + Text + "' has more than " + std::to_string(Field.Decimals) + " decimal places";
            return std::nullopt;
        }
    }
    TBcd Bcd{};
    if (!StringToBcd(Text, Field.Decimals, Bcd))
        return std::nullopt;
    return Stored<TBcd>(Bcd);
}

std::optional<std::vector<uint8_t>> FieldValue(const TLarderFieldDefinition& Field, sqlite3_value* Value, bool Exact,
                                               std::string* Why) {
    if (sqlite3_value_type(Value) == SQLITE_NULL)
        return std::nullopt;
    auto Integer = [&](int64_t Min, int64_t Max, auto Tag) -> std::optional<std::vector<uint8_t>> {
        const std::optional<int64_t> I = IntegerOf(Value, Min, Max);
        if (!I)
            return std::nullopt;
        return Stored<decltype(Tag)>(static_cast<decltype(Tag)>(*I));
    };
    switch (Field.DataType) {
    case dtString: return StringValue(Field, Value, Exact, Why);
    case dtDate:
    case dtTime:
    case dtTimeStamp: return TemporalValue(Field, Value, Exact);
    case dtBoolean: {
        const std::optional<int64_t> I = IntegerOf(Value, 0, 1);
        if (I)
            return Stored<uint16_t>(static_cast<uint16_t>(*I));
        bool B = false;
        if (!Exact && sqlite3_value_type(Value) == SQLITE_TEXT && ParseBooleanText(ValueText(Value), B))
            return Stored<uint16_t>(B ? 1 : 0);
        return std::nullopt;
    }
    case dtSmallInt:
        return Integer(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max(), int16_t{});
    case dtWord: return Integer(0, std::numeric_limits<uint16_t>::max(), uint16_t{});
    case dtInteger: return Integer(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), int32_t{});
    case dtLargeInt:
        return Integer(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), int64_t{});
    case dtFloat: {
        const std::optional<double> D = FloatOf(Value);
        return D ? std::optional(Stored<double>(*D)) : std::nullopt;
    }
    case dtBcd: return BcdValue(Field, Value, Why);
    default: {
        // Bytes and variable bytes.
        if (sqlite3_value_type(Value) != SQLITE_BLOB)
            return std::nullopt;
        const int Size = sqlite3_value_bytes(Value);
        if (Size > Field.DataSize) {
            if (Why)
                *Why = "the value has " + std::to_string(Size) + " bytes, the field holds " +
                       std::to_string(Field.DataSize);
            return std::nullopt;
        }
        std::vector<uint8_t> Bytes(Field.DataSize, 0);
        if (Size > 0)
            std::memcpy(Bytes.data(), sqlite3_value_blob(Value), static_cast<std::size_t>(Size));
        return Bytes;
    }
    }
}

std::vector<uint8_t> ReadBlob(TLarderCursor& Cursor, uint16_t FieldNum, uint8_t* Record) {
    const int32_t Size = Cursor.OpenBlob(FieldNum, Record, bmRead);
    TBlobReadGuard Guard(Cursor, FieldNum, Record);
    std::vector<uint8_t> Content(static_cast<std::size_t>(std::max(Size, 0)));
    int32_t Done = 0;
    while (Done < Size) {
        int32_t Actual = 0;
        Cursor.GetBlob(FieldNum, Record, Done, Content.data() + Done, std::min(BlobPiece, Size - Done), Actual);
        if (Actual <= 0)
            break;
        Done += Actual;
    }
    Content.resize(static_cast<std::size_t>(Done));
    return Content;
}

void ResultText(sqlite3_context* Context, const std::string& Text) {
    sqlite3_result_text64(Context, Text.data(), Text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

} // namespace

bool IsBlobField(const TLarderFieldDefinition& Field) { return Field.DataType == dtBlob; }

bool IsMemoField(const TLarderFieldDefinition& Field) {
    return Field.DataType == dtBlob &&
           (Field.SubType == stMemo || Field.SubType == stFormattedMemo || Field.SubType == stWideMemo);
}

const char* ColumnTypeName(const TLarderFieldDefinition& Field) {
    switch (Field.DataType) {
    case dtString:
    case dtDate:
    case dtTime:
    case dtTimeStamp:
    case dtBcd: return "TEXT";
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt: return "INTEGER";
    case dtFloat: return "REAL";
    case dtBlob: return IsMemoField(Field) ? "TEXT" : "BLOB";
    default: return "BLOB";
    }
}

std::string FieldNameText(const TLarderFieldDefinition& Field) {
    return larder::os::CodePageToUTF8(Field.FieldName.Get());
}

void ResultField(sqlite3_context* Context, TLarderCursor& Cursor, const TLarderFieldDefinition& Field,
                 uint8_t* Record) {
    // Most values are read on the stack: a scan reads millions of them.
    alignas(8) uint8_t Small[64];
    std::vector<uint8_t> Large;
    const std::size_t Size = std::max<std::size_t>(Field.DataSize, 8);
    uint8_t* V = Small;
    if (Size > sizeof Small) {
        Large.resize(Size);
        V = Large.data();
    }
    std::memset(V, 0, Size);
    // The definition is at hand: the record format reads the value directly.
    if (GetFieldValue(Field, Record, V)) {
        sqlite3_result_null(Context);
        return;
    }
    switch (Field.DataType) {
    case dtString: {
        const auto* Chars = reinterpret_cast<const char*>(V);
        std::size_t Length = 0;
        bool Ascii = true;
        for (; Length < Field.DataSize && Chars[Length] != '\0'; ++Length)
            Ascii = Ascii && static_cast<unsigned char>(Chars[Length]) < 0x80;
        const std::string_view Text(Chars, Length);
        if (Ascii)
            sqlite3_result_text64(Context, Text.data(), Text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        else
            ResultText(Context, larder::os::CodePageToUTF8(Text));
        return;
    }
    case dtBlob: {
        const std::vector<uint8_t> Content = ReadBlob(Cursor, Field.FieldNum, Record);
        if (IsMemoField(Field))
            ResultText(Context, larder::os::CodePageToUTF8(
                                    std::string_view(reinterpret_cast<const char*>(Content.data()), Content.size())));
        else
            sqlite3_result_blob64(Context, Content.data(), Content.size(), SQLITE_TRANSIENT);
        return;
    }
    case dtDate: ResultText(Context, DateText(Load<int32_t>(V))); return;
    case dtTime: ResultText(Context, TimeText(Load<int32_t>(V))); return;
    case dtTimeStamp: ResultText(Context, TimeStampText(Load<double>(V))); return;
    case dtBoolean: sqlite3_result_int(Context, Load<uint16_t>(V) != 0 ? 1 : 0); return;
    case dtSmallInt: sqlite3_result_int(Context, Load<int16_t>(V)); return;
    case dtWord: sqlite3_result_int(Context, Load<uint16_t>(V)); return;
    case dtInteger: sqlite3_result_int(Context, Load<int32_t>(V)); return;
    case dtLargeInt: sqlite3_result_int64(Context, Load<int64_t>(V)); return;
    case dtFloat: sqlite3_result_double(Context, Load<double>(V)); return;
    case dtBcd: {
        const std::string Text = BcdToString(Load<TBcd>(V));
        if (Text.empty())
            throw ESqlValueError("the stored decimal value is damaged");
        ResultText(Context, Text);
        return;
    }
    default: sqlite3_result_blob64(Context, V, Field.DataSize, SQLITE_TRANSIENT); return;
    }
}

std::optional<std::vector<uint8_t>> ExactFieldValue(const TLarderFieldDefinition& Field, sqlite3_value* Value) {
    if (IsBlobField(Field))
        return std::nullopt;
    return FieldValue(Field, Value, true, nullptr);
}

void PutFieldValue(TLarderCursor& Cursor, const TLarderFieldDefinition& Field, uint8_t* Record, sqlite3_value* Value,
                   std::vector<uint16_t>& OpenBlobs) {
    const std::string Name = FieldNameText(Field);
    const bool Open = std::find(OpenBlobs.begin(), OpenBlobs.end(), Field.FieldNum) != OpenBlobs.end();
    if (sqlite3_value_type(Value) == SQLITE_NULL) {
        if (Open)
            Cursor.TruncateBlob(Field.FieldNum, Record, 0);
        else
            Cursor.PutField(Field.FieldNum, Record, nullptr);
        return;
    }
    if (!IsBlobField(Field)) {
        std::string Why;
        const std::optional<std::vector<uint8_t>> Bytes = FieldValue(Field, Value, false, &Why);
        if (!Bytes)
            throw ESqlValueError("field '" + Name +
                                 "': " + (Why.empty() ? "'" + NumberText(Value) + "' is no value of its type" : Why));
        Cursor.PutField(Field.FieldNum, Record, Bytes->data());
        return;
    }
    std::string Content;
    if (IsMemoField(Field)) {
        if (!larder::os::UTF8ToCodePage(NumberText(Value), Content))
            throw ESqlValueError("field '" + Name + "': the text holds a character the code page " +
                                 larder::os::CodePageName() + " cannot hold");
    } else {
        if (sqlite3_value_type(Value) != SQLITE_BLOB && sqlite3_value_type(Value) != SQLITE_TEXT)
            throw ESqlValueError("field '" + Name + "': a number is no BLOB");
        const auto* Bytes = static_cast<const char*>(sqlite3_value_blob(Value));
        Content.assign(Bytes == nullptr ? "" : Bytes, static_cast<std::size_t>(sqlite3_value_bytes(Value)));
    }
    if (Content.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        throw ESqlValueError("field '" + Name + "': the value is larger than a BLOB holds");
    if (Open) {
        Cursor.TruncateBlob(Field.FieldNum, Record, 0);
    } else {
        Cursor.OpenBlob(Field.FieldNum, Record, bmReadWrite);
        OpenBlobs.push_back(Field.FieldNum);
    }
    if (!Content.empty())
        Cursor.PutBlob(Field.FieldNum, Record, 0, Content.data(), static_cast<int32_t>(Content.size()));
}

} // namespace larder::sql
