/*
 * Converts a dataset field's value between its native record bytes and text, numbers, booleans and
 * date-times. Getters fetch the bytes with GetData into a shared scratch buffer and decode them by
 * field type; setters convert and check, then end in SetData or pass the value to the setter that
 * suits the type. A null reads as empty text, 0 or false. Text is UTF-8 for callers and code page
 * bytes in the record. Blob types skip the buffer and use the dataset's blob calls.
 */
#include "engine/components/field.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/components/component_errors.h"
#include "engine/components/custom_dataset.h"
#include "engine/data/field_text.h"
#include "engine/library/names.h"
#include "engine/os/locale_services.h"
#include "engine/types/bcd.h"
#include "engine/types/field_types.h"

namespace larder {

namespace {

// Bytes of a value of the type in the engine's native form.
uint16_t NativeSize(TFieldType Type, uint16_t Size) {
    switch (Type) {
    case ftString:
    // One byte more than the characters: a string of size 20 takes 21.
    case ftFixedChar: return static_cast<uint16_t>(Size + 1);
    case ftGuid: return GuidLength + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime: return 8;
    case ftBCD: return BcdDataSize;
    case ftBytes:
    case ftVarBytes: return Size;
    case ftMemo:
    case ftGraphic:
    case ftBlob: return BlobDataSize;
    // Other types have no size here; Bind can still supply one.
    default: return 0;
    }
}

std::string Trimmed(const std::string& Text) { return std::string(TrimName(Text)); }

// As "%.15g" would write it, without the cost of a formatted print.
std::string FloatText(double Value) {
    // Whole numbers (stock counts, mostly) need none of the general formatter's
    // work; below 10^15 the integer text is what 15 significant digits give.
    if (Value == std::trunc(Value) && std::fabs(Value) < 1e15 && !(Value == 0 && std::signbit(Value)))
        return std::to_string(static_cast<int64_t>(Value));
    // Wide enough for both forms written below, as the fixed form is used only under 10^15.
    char Text[400];
    // The shortest text that reads back as Value is, when it has at most 15
    // significant digits and a plain (not exponent) form, exactly the text of
    // 15 significant digits; it costs a fraction of the general formatter.
    if (std::fabs(Value) >= 1e-4 && std::fabs(Value) < 1e15) {
        const auto Shortest = std::to_chars(Text, Text + sizeof(Text), Value, std::chars_format::fixed);
        if (Shortest.ec == std::errc()) {
            // The sign is left out so that it isn't counted as a digit.
            const std::string_view Digits(Text[0] == '-' ? Text + 1 : Text, Shortest.ptr);
            const size_t Point = Digits.find('.');
            const std::string_view Whole = Digits.substr(0, Point);
            const std::string_view Fraction =
                Point == std::string_view::npos ? std::string_view() : Digits.substr(Point + 1);
            int Exponent = 0;
            size_t Significant = 0;
            // 1234.5 has Whole "1234" and Fraction "5": exponent 3, 5 significant digits. 0.00125
            // has Fraction "00125": 2 zeros, exponent -3, 3 significant digits. Both are returned
            // as they are.
            if (Whole != "0") {
                Exponent = static_cast<int>(Whole.size()) - 1;
                Significant = Whole.size() + Fraction.size();
            } else {
                // Always finds a digit: the value is at least 0.0001 and not whole, so the
                // fraction can't be empty or all zeros.
                const size_t Zeros = Fraction.find_first_not_of('0');
                Exponent = -static_cast<int>(Zeros) - 1;
                Significant = Fraction.size() - Zeros;
            }
            // The general form stays plain for exponents from -4 to 14.
            if (Significant <= 15 && Exponent >= -4 && Exponent < 15)
                return std::string(Text, Shortest.ptr);
        }
    }
    // Takes what the short ways leave: negative zero, very large or small values, infinities, NaN
    // and values of more than 15 digits. The double nearest 0.1 + 0.2 needs 17 digits in its
    // shortest form and comes out here as "0.3".
    const auto Result = std::to_chars(Text, Text + sizeof(Text), Value, std::chars_format::general, 15);
    return std::string(Text, Result.ptr);
}

std::string TwoDigits(int Value) { return (Value < 10 ? "0" : "") + std::to_string(Value); }

std::string DateText(int32_t Day) {
    int Y = 0, M = 0, D = 0;
    // A day number that can't be decoded gives empty text, not an error.
    if (!DecodeDayNumber(Day, Y, M, D))
        return std::string();
    // Padded to four digits: year 987 is written "0987".
    std::string Year = std::to_string(Y);
    while (Year.size() < 4) Year = "0" + Year;
    return Year + "-" + TwoDigits(M) + "-" + TwoDigits(D);
}

std::string TimeText(int32_t Ms) {
    // 3723004 ms gives 1 hour, 62 % 60 = 2 minutes and 3723 % 60 = 3 seconds, so "01:02:03" before
    // the fraction.
    std::string Text = TwoDigits(Ms / 3600000) + ":" + TwoDigits(Ms / 60000 % 60) + ":" + TwoDigits(Ms / 1000 % 60);
    if (Ms % 1000 != 0) {
        // Adding 1000 keeps the leading zeros: 4 ms becomes 1004, whose text without the first
        // digit is "004".
        std::string Fraction = std::to_string(1000 + Ms % 1000).substr(1);
        Text += "." + Fraction;
    }
    return Text;
}

// The engine's time stamp: milliseconds since the start of day 0.
double StampOf(TDateTime Value) { return (Value + DayNumberOf18991230) * MillisecondsPerDay; }
TDateTime DateTimeOf(double Stamp) { return Stamp / MillisecondsPerDay - DayNumberOf18991230; }

// ASCII is the same in UTF-8 and in the usual code pages: there, most text
// crosses without a converter.
bool CodePageKeepsAscii() {
    // Tested once by converting the characters 1 to 127 and comparing; the answer is then kept for
    // the life of the process.
    static const bool Keeps = [] {
        std::string Ascii;
        for (int C = 1; C < 0x80; ++C) Ascii += static_cast<char>(C);
        return os::CodePageToUTF8(Ascii) == Ascii;
    }();
    return Keeps;
}

bool IsAscii(std::string_view Text) {
    for (const char C : Text)
        if (static_cast<unsigned char>(C) >= 0x80)
            return false;
    // So the answer means "needs no converter": pure ASCII still gives false when the code page
    // changes ASCII.
    return CodePageKeepsAscii();
}

std::string ToUTF8(std::string_view Bytes) { return IsAscii(Bytes) ? std::string(Bytes) : os::CodePageToUTF8(Bytes); }

// False means the text doesn't fit the code page; the caller raises the error, as it knows the
// field name.
bool ToCodePage(const std::string& Text, std::string& Bytes) {
    if (IsAscii(Text)) {
        Bytes = Text;
        return true;
    }
    return os::UTF8ToCodePage(Text, Bytes);
}

bool ParseBool(const std::string& Text, bool& Value) {
    // Case and outer blanks don't matter, so " yes " is true. Other text returns false and leaves
    // Value untouched.
    const std::string Upper = UpperCaseName(Trimmed(Text));
    for (const char* Yes : {"TRUE", "T", "YES", "Y", "1"})
        if (Upper == Yes) {
            Value = true;
            return true;
        }
    for (const char* No : {"FALSE", "F", "NO", "N", "0"})
        if (Upper == No) {
            Value = false;
            return true;
        }
    return false;
}

} // namespace

const char* FieldTypeName(TFieldType Type) {
    // Indexed by the enum value, so the order must follow TFieldType. A value past the end reads
    // "Unknown".
    static const char* const Names[] = {"Unknown", "String",   "FixedChar", "Guid",     "Smallint", "Integer", "Word",
                                        "AutoInc", "Largeint", "Float",     "Currency", "BCD",      "Boolean", "Date",
                                        "Time",    "DateTime", "Bytes",     "VarBytes", "Memo",     "Graphic", "Blob",
                                        "ADT",     "Array",    "Reference", "DataSet"};
    return Type < std::size(Names) ? Names[Type] : "Unknown";
}

bool IsBlobType(TFieldType Type) { return Type == ftMemo || Type == ftGraphic || Type == ftBlob; }

// A Guid is kept and converted as text.
bool IsStringType(TFieldType Type) { return Type == ftString || Type == ftFixedChar || Type == ftGuid; }

// A Guid ignores the size it is given. FDataSize is computed from FSize, so FSize has to be
// declared before it in the class, as members are initialized in declaration order.
TLarderField::TLarderField(TLarderCustomDataSet& DataSet, const std::string& FieldName, TFieldType DataType,
                           uint16_t Size, TFieldKind Kind)
    : FDataSet(DataSet),
      FFieldName(FieldName),
      FDataType(DataType),
      FFieldKind(Kind),
      FSize(DataType == ftGuid ? GuidLength : Size),
      FDataSize(NativeSize(DataType, FSize)) {}

void TLarderField::Bind(uint16_t FieldNo, uint16_t DataSize, bool Required, const std::string& Origin) {
    FFieldNo = FieldNo;
    // 0 keeps the size worked out from the type.
    if (DataSize != 0)
        FDataSize = DataSize;
    // Binding can make a data field required but never lifts a requirement set earlier; other
    // kinds of field are left alone.
    if (FFieldKind == fkData)
        FRequired = FRequired || Required;
    FOrigin = Origin;
    // At least 9 bytes, so an 8-byte number always fits, and one byte beyond the data to end a
    // text.
    FScratch.assign(std::max<size_t>(FDataSize, 8) + 1, 0);
}

void TLarderField::Unbind() { FFieldNo = 0; }

// One buffer per field, shared by its getters and setters: the next call that uses it overwrites
// the contents. It is zeroed only when it has to grow, so code that builds a value in it clears it
// first.
std::vector<uint8_t>& TLarderField::Scratch() const {
    if (FScratch.size() < static_cast<size_t>(FDataSize) + 1)
        FScratch.assign(std::max<size_t>(FDataSize, 8) + 1, 0);
    return FScratch;
}

// The result is false for a null value. IsNull passes no buffer, to ask for that answer alone.
bool TLarderField::GetData(void* Buffer) const { return FDataSet.GetFieldData(*this, Buffer); }

void TLarderField::SetData(const void* Buffer) { FDataSet.SetFieldData(*this, Buffer); }

void TLarderField::Validate() {
    if (OnValidate)
        OnValidate(*this);
}

void TLarderField::Change() {
    if (OnChange)
        OnChange(*this);
}

bool TLarderField::IsNull() const {
    // A blob has no separate null state here: no content counts as null, and finding out fetches
    // the content.
    if (IsBlobType(FDataType))
        return const_cast<TLarderField*>(this)->FDataSet.GetBlobData(*this).empty();
    return !GetData(nullptr);
}

void TLarderField::Clear() {
    if (IsBlobType(FDataType))
        FDataSet.SetBlobData(*this, std::string());
    else
        SetData(nullptr);
}

// Has to throw: GetNumber and AsDateTime have nothing valid to go on with after it.
void TLarderField::AccessError(const char* TypeName) const { DatabaseError(SFieldAccessError, FFieldName, TypeName); }

// Reads a numeric value; false when the field has none.
bool TLarderField::GetNumber(double& Value, int64_t& Integer, bool& IsInteger) const {
    std::vector<uint8_t>& B = Scratch();
    if (!GetData(B.data()))
        return false;
    // For an integer type both Integer and Value are filled; for the others only Value, with
    // IsInteger false.
    IsInteger = true;
    switch (FDataType) {
    case ftSmallint: Integer = *reinterpret_cast<const int16_t*>(B.data()); break;
    case ftWord:
    case ftBoolean: Integer = *reinterpret_cast<const uint16_t*>(B.data()); break;
    case ftInteger:
    case ftAutoInc: Integer = *reinterpret_cast<const int32_t*>(B.data()); break;
    case ftLargeint: Integer = *reinterpret_cast<const int64_t*>(B.data()); break;
    case ftFloat:
    case ftCurrency:
        IsInteger = false;
        std::memcpy(&Value, B.data(), sizeof(double));
        return true;
    // Goes through the decimal text, so the result is the double parsed from those digits.
    case ftBCD: {
        TBcd Bcd{};
        std::memcpy(&Bcd, B.data(), sizeof(Bcd));
        IsInteger = false;
        Value = 0;
        ParseFloatText(BcdToString(Bcd), Value);
        return true;
    }
    default: AccessError("a number");
    }
    // A double is exact only up to 2^53, so callers that need a large integer exactly take
    // Integer.
    Value = static_cast<double>(Integer);
    return true;
}

std::string TLarderField::AsString() const {
    if (IsBlobType(FDataType)) {
        const std::string Bytes = const_cast<TLarderField*>(this)->FDataSet.GetBlobData(*this);
        // Only a memo is text; the bytes of the other blob types are returned unchanged.
        return FDataType == ftMemo ? ToUTF8(Bytes) : Bytes;
    }
    std::vector<uint8_t>& B = Scratch();
    if (IsStringType(FDataType)) {
        // The value fills the field's bytes; the spare byte after them ends it.
        if (!GetData(B.data()))
            return std::string();
        const char* Text = reinterpret_cast<const char*>(B.data());
        // strnlen stops at the first zero byte or at FDataSize, so a value that fills the field is
        // read to its end and no further.
        return ToUTF8(std::string_view(Text, strnlen(Text, FDataSize)));
    }
    // The buffer may still hold bytes of an earlier value.
    std::memset(B.data(), 0, B.size());
    if (!GetData(B.data()))
        return std::string();
    switch (FDataType) {
    // The full size is returned, zero bytes included.
    case ftBytes: return std::string(reinterpret_cast<const char*>(B.data()), FDataSize);
    case ftVarBytes: {
        // The first two bytes hold the length. It is capped to the room behind them: with 12 data
        // bytes, a stored length of 50 yields 10.
        const uint16_t Length = *reinterpret_cast<const uint16_t*>(B.data());
        return std::string(reinterpret_cast<const char*>(B.data()) + 2,
                           std::min<size_t>(Length, FDataSize > 2 ? FDataSize - 2u : 0u));
    }
    case ftBoolean: return *reinterpret_cast<const uint16_t*>(B.data()) != 0 ? "True" : "False";
    case ftDate: return DateText(*reinterpret_cast<const int32_t*>(B.data()));
    case ftTime: return TimeText(*reinterpret_cast<const int32_t*>(B.data()));
    case ftDateTime: {
        double Stamp = 0;
        std::memcpy(&Stamp, B.data(), sizeof(Stamp));
        // Rounds down, so a stamp before day 0 still gets a time that isn't negative: -1 ms is day
        // -1 with 86399999 ms.
        const auto Day = static_cast<int32_t>(std::floor(Stamp / MillisecondsPerDay));
        const auto Ms = static_cast<int32_t>(std::llround(Stamp - static_cast<double>(Day) * MillisecondsPerDay));
        // Midnight is written as the date alone.
        return DateText(Day) + (Ms != 0 ? " " + TimeText(Ms) : std::string());
    }
    case ftBCD: {
        TBcd Bcd{};
        std::memcpy(&Bcd, B.data(), sizeof(Bcd));
        return BcdToString(Bcd);
    }
    default: break;
    }
    // What remains is numeric. GetNumber reads the value again and raises the error for a type it
    // can't read.
    double Value = 0;
    int64_t Integer = 0;
    bool IsInteger = false;
    GetNumber(Value, Integer, IsInteger);
    return IsInteger ? std::to_string(Integer) : FloatText(Value);
}

void TLarderField::SetText(const std::string& CodePageText) {
    // Cut to the field's size in characters before it reaches the record.
    std::vector<uint8_t>& B = Scratch();
    std::memset(B.data(), 0, B.size());
    // Longer text is cut without an error: "ABCDE" in a field of size 3 is stored as "ABC". The
    // bytes behind it are zero from the clearing above, which ends the text.
    const size_t Length = std::min<size_t>(CodePageText.size(), FSize);
    std::memcpy(B.data(), CodePageText.data(), Length);
    SetData(B.data());
}

void TLarderField::SetAsString(const std::string& Value) {
    if (IsBlobType(FDataType)) {
        std::string Bytes = Value;
        // Only memo text is converted; for the other blob types the string is taken as raw bytes.
        if (FDataType == ftMemo && !ToCodePage(Value, Bytes))
            DatabaseError(SNotInCodePage, FFieldName);
        FDataSet.SetBlobData(*this, Bytes);
        return;
    }
    if (IsStringType(FDataType)) {
        std::string Bytes;
        if (!ToCodePage(Value, Bytes))
            DatabaseError(SNotInCodePage, FFieldName);
        // Empty text is stored as null. Blanks aren't trimmed for string fields, so a single space
        // is kept as a value.
        if (Bytes.empty())
            SetData(nullptr);
        else
            SetText(Bytes);
        return;
    }
    // For the types below, blank text means null. The trimmed copy is used for parsing.
    const std::string Text = Trimmed(Value);
    if (Text.empty()) {
        SetData(nullptr);
        return;
    }
    std::vector<uint8_t>& B = Scratch();
    std::memset(B.data(), 0, B.size());
    switch (FDataType) {
    case ftBytes:
    case ftVarBytes: {
        // Takes Value, not the trimmed text, because blanks are data here. For ftVarBytes, "ABC"
        // is stored as the length 3 in two bytes followed by the three bytes; for ftBytes, a short
        // value is followed by zeros.
        if (FDataType == ftVarBytes) {
            const auto Length = static_cast<uint16_t>(std::min<size_t>(Value.size(), FDataSize - 2u));
            std::memcpy(B.data(), &Length, 2);
            std::memcpy(B.data() + 2, Value.data(), Length);
        } else {
            std::memcpy(B.data(), Value.data(), std::min<size_t>(Value.size(), FDataSize));
        }
        SetData(B.data());
        return;
    }
    case ftBoolean: {
        bool Flag = false;
        if (!ParseBool(Text, Flag))
            DatabaseError(SInvalidBoolValue, Text, FFieldName);
        SetAsBoolean(Flag);
        return;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
        TLarderFieldDefinition Definition{};
        // The converter chooses the form by this type and writes the native value straight into
        // the buffer.
        Definition.DataType = FDataType == ftDate ? dtDate : FDataType == ftTime ? dtTime : dtTimeStamp;
        if (!FieldValueFromText(Definition, Text, B.data()))
            DatabaseError(SInvalidDateTimeValue, Text, FFieldName);
        SetData(B.data());
        return;
    }
    case ftBCD: {
        TBcd Bcd{};
        // Parsed from the text itself and not through a double, which would lose decimal digits.
        if (!StringToBcd(Text, static_cast<uint8_t>(FSize), Bcd))
            DatabaseError(SInvalidFloatValue, Text, FFieldName);
        SetData(&Bcd);
        return;
    }
    case ftFloat:
    case ftCurrency: {
        double D = 0;
        if (!ParseFloatText(Text, D))
            DatabaseError(SInvalidFloatValue, Text, FFieldName);
        SetAsFloat(D);
        return;
    }
    default: {
        int64_t I = 0;
        // Accepts the whole 64-bit range; the limits of the field's own type are checked in
        // SetAsLargeInt. "70000" for a smallint parses here and is refused there.
        if (!ParseIntegerText(Text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), I))
            DatabaseError(SInvalidIntegerValue, Text, FFieldName);
        SetAsLargeInt(I);
        return;
    }
    }
}

int64_t TLarderField::AsLargeInt() const {
    if (IsStringType(FDataType)) {
        const std::string Text = Trimmed(AsString());
        int64_t I = 0;
        if (Text.empty())
            return 0;
        if (!ParseIntegerText(Text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), I))
            DatabaseError(SInvalidIntegerValue, Text, FFieldName);
        return I;
    }
    double Value = 0;
    int64_t Integer = 0;
    bool IsInteger = false;
    if (!GetNumber(Value, Integer, IsInteger))
        return 0;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return IsInteger ? Integer : std::llround(Value);
}

int32_t TLarderField::AsInteger() const {
    const int64_t Value = AsLargeInt();
    // A value outside 32 bits is an error, never cut: 3000000000 is refused.
    if (Value < std::numeric_limits<int32_t>::min() || Value > std::numeric_limits<int32_t>::max())
        DatabaseError(SFieldOutOfRange, std::to_string(Value), FFieldName);
    return static_cast<int32_t>(Value);
}

void TLarderField::SetAsInteger(int32_t Value) { SetAsLargeInt(Value); }

void TLarderField::SetAsLargeInt(int64_t Value) {
    // Throws, and the narrowing casts below rely on that. For a word field, -1 and 65536 are
    // refused while 0 and 65535 pass.
    auto OutOfRange = [&] { DatabaseError(SFieldOutOfRange, std::to_string(Value), FFieldName); };
    switch (FDataType) {
    case ftSmallint: {
        if (Value < INT16_MIN || Value > INT16_MAX)
            OutOfRange();
        const auto V = static_cast<int16_t>(Value);
        SetData(&V);
        return;
    }
    case ftWord: {
        if (Value < 0 || Value > UINT16_MAX)
            OutOfRange();
        const auto V = static_cast<uint16_t>(Value);
        SetData(&V);
        return;
    }
    case ftInteger:
    case ftAutoInc: {
        if (Value < INT32_MIN || Value > INT32_MAX)
            OutOfRange();
        const auto V = static_cast<int32_t>(Value);
        SetData(&V);
        return;
    }
    case ftLargeint: SetData(&Value); return;
    case ftBoolean: SetAsBoolean(Value != 0); return;
    // Converted to a double, which holds integers exactly up to 2^53.
    case ftFloat:
    case ftCurrency:
    case ftBCD: SetAsFloat(static_cast<double>(Value)); return;
    default:
        // Types that are neither numeric nor string, such as dates and blobs, end in the access
        // error.
        if (IsStringType(FDataType)) {
            SetAsString(std::to_string(Value));
            return;
        }
        AccessError("an integer");
    }
}

double TLarderField::AsFloat() const {
    if (IsStringType(FDataType)) {
        const std::string Text = Trimmed(AsString());
        double D = 0;
        // An empty value reads 0.
        if (Text.empty())
            return 0;
        if (!ParseFloatText(Text, D))
            DatabaseError(SInvalidFloatValue, Text, FFieldName);
        return D;
    }
    // Dates and times read as a number of days, the form SetAsFloat takes back.
    if (FDataType == ftDate || FDataType == ftTime || FDataType == ftDateTime)
        return AsDateTime();
    double Value = 0;
    int64_t Integer = 0;
    bool IsInteger = false;
    if (!GetNumber(Value, Integer, IsInteger))
        return 0;
    return IsInteger ? static_cast<double>(Integer) : Value;
}

void TLarderField::SetAsFloat(double Value) {
    switch (FDataType) {
    case ftFloat:
    case ftCurrency: SetData(&Value); return;
    case ftBCD: {
        TBcd Bcd{};
        // Tested for finiteness first, so that the text of an infinity or NaN isn't parsed. The
        // digits come from FloatText, at most 15 of them.
        if (!std::isfinite(Value) || !StringToBcd(FloatText(Value), static_cast<uint8_t>(FSize), Bcd))
            DatabaseError(SFieldOutOfRange, FloatText(Value), FFieldName);
        SetData(&Bcd);
        return;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: SetAsDateTime(Value); return;
    default:
        if (IsStringType(FDataType)) {
            SetAsString(FloatText(Value));
            return;
        }
        // 9.2e18 lies just under the largest int64_t, about 9.223e18, so the rounding below can't
        // overflow. Integer fields then get their own range check.
        if (!std::isfinite(Value) || std::fabs(Value) > 9.2e18)
            DatabaseError(SFieldOutOfRange, FloatText(Value), FFieldName);
        SetAsLargeInt(std::llround(Value));
    }
}

bool TLarderField::AsBoolean() const {
    if (FDataType == ftBoolean) {
        std::vector<uint8_t>& B = Scratch();
        if (!GetData(B.data()))
            return false;
        return *reinterpret_cast<const uint16_t*>(B.data()) != 0;
    }
    if (IsStringType(FDataType)) {
        const std::string Text = Trimmed(AsString());
        bool Flag = false;
        if (Text.empty())
            return false;
        if (!ParseBool(Text, Flag))
            DatabaseError(SInvalidBoolValue, Text, FFieldName);
        return Flag;
    }
    // For numeric and date fields, nonzero is true; a null reads 0 and so gives false.
    return AsFloat() != 0;
}

void TLarderField::SetAsBoolean(bool Value) {
    if (FDataType == ftBoolean) {
        const uint16_t V = Value ? 1 : 0;
        SetData(&V);
        return;
    }
    if (IsStringType(FDataType)) {
        SetAsString(Value ? "True" : "False");
        return;
    }
    // Can't loop, although SetAsLargeInt sends boolean fields back here: those were handled above.
    SetAsLargeInt(Value ? 1 : 0);
}

TDateTime TLarderField::AsDateTime() const {
    std::vector<uint8_t>& B = Scratch();
    switch (FDataType) {
    case ftDate:
        if (!GetData(B.data()))
            return 0;
        // Counts days from the day DayNumberOf18991230, so a stored value equal to it reads 0, the
        // same result as a null.
        return *reinterpret_cast<const int32_t*>(B.data()) - DayNumberOf18991230;
    case ftTime:
        if (!GetData(B.data()))
            return 0;
        // The fraction of a day: 43200000 ms, noon, reads 0.5.
        return static_cast<double>(*reinterpret_cast<const int32_t*>(B.data())) / MillisecondsPerDay;
    case ftDateTime: {
        if (!GetData(B.data()))
            return 0;
        double Stamp = 0;
        std::memcpy(&Stamp, B.data(), sizeof(Stamp));
        return DateTimeOf(Stamp);
    }
    default:
        if (IsStringType(FDataType)) {
            const std::string Text = Trimmed(AsString());
            double Stamp = 0;
            if (Text.empty())
                return 0;
            // Text is parsed as a time stamp in milliseconds and then turned into days.
            if (!ParseTimeStampText(Text, Stamp))
                DatabaseError(SInvalidDateTimeValue, Text, FFieldName);
            return DateTimeOf(Stamp);
        }
        AccessError("a date and time");
    }
}

void TLarderField::SetAsDateTime(TDateTime Value) {
    // Checked before the type is looked at, because the casts to int32_t below are undefined for
    // NaN or infinity.
    if (!std::isfinite(Value))
        DatabaseError(SFieldOutOfRange, FloatText(Value), FFieldName);
    switch (FDataType) {
    case ftDate: {
        // The time is dropped by rounding down: 1.75 is day 1 and -0.25 is day -1, each counted
        // from the base day.
        const auto Day = static_cast<int32_t>(std::floor(Value)) + DayNumberOf18991230;
        SetData(&Day);
        return;
    }
    case ftTime: {
        // The date is dropped: 1.75 and -0.25 both leave 0.75, stored as 64800000 ms.
        const double Fraction = Value - std::floor(Value);
        // A time just before midnight can round up to a full day of 86400000 ms; the remainder
        // turns that into 0, so the stored time stays below one day.
        const auto Ms = static_cast<int32_t>(std::llround(Fraction * MillisecondsPerDay)) % MillisecondsPerDay;
        SetData(&Ms);
        return;
    }
    case ftDateTime: {
        const double Stamp = StampOf(Value);
        SetData(&Stamp);
        return;
    }
    default:
        if (IsStringType(FDataType)) {
            // Rounded to whole milliseconds before the split. Rounding the time afterwards could
            // give a full day's milliseconds that belong to the next date.
            const double Stamp = std::round(StampOf(Value));
            const auto Day = static_cast<int32_t>(std::floor(Stamp / MillisecondsPerDay));
            const auto Ms = static_cast<int32_t>(Stamp - static_cast<double>(Day) * MillisecondsPerDay);
            // Written in the form AsString uses for a date-time field, with the time left out at
            // midnight. SetAsString then cuts it to the field's size.
            SetAsString(DateText(Day) + (Ms != 0 ? " " + TimeText(Ms) : std::string()));
            return;
        }
        AccessError("a date and time");
    }
}

} // namespace larder
