// Text to field value and back, for every field type.
#include "tools/field_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "larder/records.h"
#include "larder/text.h"
#include "sql/value_text.h"

namespace larder::tool {

namespace {

// A JSON reader holds integers up to 2^53 exactly.
constexpr int64_t JsonExactInteger = int64_t{1} << 53;
// Decimal digits a double holds exactly.
constexpr std::size_t JsonExactDigits = 15;

// Makes the value exactly sizeof(T) bytes long and copies them in the machine's own byte order.
// The type argument alone fixes the stored width, so each caller in TextToFieldValue names it
// explicitly, and Load must be called with the same type to read the value back.
template <class T>
void Store(std::vector<uint8_t>& Bytes, T Value) {
    Bytes.resize(sizeof(T));
    std::memcpy(Bytes.data(), &Value, sizeof(T));
}

// The counterpart of Store. It copies through memcpy because Bytes points into a raw buffer that
// need not be aligned for T. There is no length to check against, so the caller must supply at
// least sizeof(T) bytes.
template <class T>
T Load(const uint8_t* Bytes) {
    T Value;
    std::memcpy(&Value, Bytes, sizeof(T));
    return Value;
}

std::string Quoted(std::string_view Text) { return "'" + std::string(Text) + "'"; }

// Never returns, so callers use it as the last statement of a failed check and carry on below as
// if the text had parsed.
[[noreturn]] void NotA(std::string_view Text, const char* What) {
    throw EFieldValueError(Quoted(Text) + " is not a valid " + What);
}

// UTF-8 to code-page bytes, or an error naming the character that has no place there.
std::string ToCodePage(std::string_view Text) {
    std::string Bytes;
    // The whole text is converted in one call first; the character-by-character search below runs
    // only after that has failed, purely to build a better message.
    if (larder::os::UTF8ToCodePage(Text, Bytes))
        return Bytes;
    // Find the first character that fails on its own, to name it.
    std::size_t I = 0;
    while (I < Text.size()) {
        const auto Lead = static_cast<unsigned char>(Text[I]);
        // The lead byte gives the length of the UTF-8 sequence: below 0x80 one byte, from 0xC0
        // two, from 0xE0 three, from 0xF0 four. A continuation byte (0x80 to 0xBF) cannot start a
        // character and yields 0.
        const std::size_t Length = Lead < 0x80 ? 1 : Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 0;
        // A stray continuation byte or a sequence cut off by the end of the text ends the search,
        // because no whole character is left to name. The generic message at the end covers it.
        if (Length == 0 || I + Length > Text.size())
            break;
        std::string One;
        if (!larder::os::UTF8ToCodePage(Text.substr(I, Length), One)) {
            if (Length == 1)
                break;
            // The mask keeps the payload bits of the lead byte, and each further byte adds six.
            // For the euro sign, E2 82 AC: 0xE2 & 0x0F is 2, then 2 * 64 + 2 = 130, then 130 * 64
            // + 44 = 8364, printed as U+20AC.
            uint32_t CodePoint = Lead & (0x7F >> Length);
            for (std::size_t K = 1; K < Length; ++K)
                CodePoint = (CodePoint << 6) | (static_cast<unsigned char>(Text[I + K]) & 0x3F);
            char Number[16];
            std::snprintf(Number, sizeof Number, "U+%04X", static_cast<unsigned>(CodePoint));
            throw EFieldValueError("the character '" + std::string(Text.substr(I, Length)) + "' (" + Number +
                                   ") cannot be held in the code page " + larder::os::CodePageName());
        }
        I += Length;
    }
    // Reached when the search broke off, or when each character converted on its own although the
    // whole text did not.
    throw EFieldValueError("the text is not valid UTF-8");
}

std::string Text8(std::string_view CodePageBytes) { return larder::os::CodePageToUTF8(CodePageBytes); }

// The braced form, 38 characters, hexadecimal digits in groups 8-4-4-4-12.
bool IsGuidText(std::string_view Text) {
    // An x stands for one hexadecimal digit in either case; the braces and hyphens must match
    // literally. The size comparison comes first, so both strings can be indexed with the same I.
    static constexpr std::string_view Pattern = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    if (Text.size() != Pattern.size())
        return false;
    for (std::size_t I = 0; I < Text.size(); ++I)
        if (Pattern[I] == 'x' ? !std::isxdigit(static_cast<unsigned char>(Text[I])) : Text[I] != Pattern[I])
            return false;
    return true;
}

// Years have four digits: "23-01-01" is no date of the year 23 but a typo.
bool HasFourDigitYear(std::string_view Text) {
    while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
    // The size test guards the access to Text[4]. Only the year and its hyphen are looked at here;
    // the month, the day and the rest are left to the parser the caller runs next.
    return Text.size() > 4 && std::isdigit(static_cast<unsigned char>(Text[0])) &&
           std::isdigit(static_cast<unsigned char>(Text[1])) && std::isdigit(static_cast<unsigned char>(Text[2])) &&
           std::isdigit(static_cast<unsigned char>(Text[3])) && Text[4] == '-';
}

std::vector<uint8_t> StringValue(const TLarderFieldDefinition& D, std::string_view Text) {
    // The conversion comes first because the limits below are in stored bytes, not UTF-8 bytes: a
    // letter that takes two bytes in UTF-8 may take only one in the code page.
    const std::string Bytes = ToCodePage(Text);
    // A NUL inside the text would cut the value short on reading, since FieldValueToText stops at
    // the first one.
    if (Bytes.find('\0') != std::string::npos)
        throw EFieldValueError("the text holds a NUL character");
    // A wide field has two bytes of room per declared character; the length
    // it declares is what it holds.
    std::size_t Room = D.DataSize > 0 ? D.DataSize - 1u : 0;
    if (D.SubType == stWideChar || D.SubType == stGuid)
        Room = std::min<std::size_t>(Room, D.Length);
    if (D.SubType == stGuid && !IsGuidText(Bytes))
        NotA(Text, "GUID ({xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx})");
    if (Bytes.size() > Room)
        throw EFieldValueError("the text has " + std::to_string(Bytes.size()) + " characters, the field holds " +
                               std::to_string(Room));
    // The zero fill supplies the terminator and blanks the rest of the field, so no stray bytes
    // reach the record.
    std::vector<uint8_t> Value(D.DataSize, 0);
    std::memcpy(Value.data(), Bytes.data(), Bytes.size());
    return Value;
}

std::vector<uint8_t> BytesValue(const TLarderFieldDefinition& D, std::string_view Text) {
    std::vector<uint8_t> Bytes;
    if (!ParseHexText(Text, Bytes))
        NotA(Text, "hexadecimal byte string");
    if (Bytes.size() > D.DataSize)
        throw EFieldValueError("the value has " + std::to_string(Bytes.size()) + " bytes, the field holds " +
                               std::to_string(D.DataSize));
    // A shorter value is padded with zero bytes on the right, so "0AFF" in a four-byte field is
    // stored as 0A FF 00 00 and reads back as "0AFF0000".
    Bytes.resize(D.DataSize, 0);
    return Bytes;
}

std::vector<uint8_t> BcdValue(const TLarderFieldDefinition& D, std::string_view Text) {
    // The engine rounds extra decimals away; an import must not lose them.
    std::string_view T = Text;
    while (!T.empty() && T.back() == ' ') T.remove_suffix(1);
    // Zeros at the end of the fraction carry no value and do not count. With two decimals,
    // "12.3400" passes because "34" remains, while "12.345" is refused.
    if (const std::size_t Point = T.find('.'); Point != std::string_view::npos) {
        std::string_view Fraction = T.substr(Point + 1);
        while (!Fraction.empty() && Fraction.back() == '0') Fraction.remove_suffix(1);
        // A fraction with anything but digits in it, such as an exponent, is not judged here;
        // StringToBcd decides whether the text is a number at all.
        if (Fraction.size() > D.Decimals && Fraction.find_first_not_of("0123456789") == std::string_view::npos)
            throw EFieldValueError(Quoted(Text) + " has more than " + std::to_string(D.Decimals) + " decimal places");
    }
    TBcd Bcd{};
    if (!StringToBcd(Text, D.Decimals, Bcd))
        NotA(Text, "number for this field");
    std::vector<uint8_t> Value(sizeof Bcd);
    std::memcpy(Value.data(), &Bcd, sizeof Bcd);
    return Value;
}

// The sql helper returns no text for a day number it cannot express. That becomes an error naming
// the raw number, so a damaged value is reported instead of written out as some date.
std::string DateText(int32_t DayNumber) {
    if (std::optional<std::string> Text = sql::DateValueText(DayNumber))
        return *Text;
    throw EFieldValueError("the stored date " + std::to_string(DayNumber) + " is no calendar date");
}

std::string TimeText(int64_t Milliseconds) {
    if (std::optional<std::string> Text = sql::TimeValueText(Milliseconds))
        return *Text;
    throw EFieldValueError("the stored time " + std::to_string(Milliseconds) + " is no time of day");
}

std::string TimeStampText(double Milliseconds) {
    if (std::optional<std::string> Text = sql::TimeStampValueText(Milliseconds))
        return *Text;
    throw EFieldValueError("the stored time stamp is out of range");
}

// Without a precision, to_chars writes the shortest text that reads back to the same double, so
// 0.1 stays "0.1". Such a text needs at most 24 characters, well within the buffer. Infinities and
// NaN are refused first, because FieldTextIsJsonNumber declares every float text a JSON number.
std::string FloatText(double Value) {
    if (!std::isfinite(Value))
        throw EFieldValueError("the stored number is not finite");
    char Buffer[64];
    const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
    return std::string(Buffer, Result.ptr);
}

bool IsIntegerType(uint8_t DataType) {
    return DataType == dtSmallInt || DataType == dtInteger || DataType == dtWord || DataType == dtLargeInt;
}

} // namespace

bool IsBlobField(const TLarderFieldDefinition& Definition) { return Definition.DataType == dtBlob; }

bool IsMemoField(const TLarderFieldDefinition& Definition) {
    // The memo kinds of the dataset layer: memo, formatted memo, wide memo.
    return Definition.DataType == dtBlob &&
           (Definition.SubType == stMemo || Definition.SubType == 24 || Definition.SubType == 33);
}

std::string HexText(const uint8_t* Bytes, std::size_t Size) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string Text;
    Text.reserve(Size * 2);
    for (std::size_t I = 0; I < Size; ++I) {
        // The high half of the byte comes first, so 0xAF becomes "AF".
        Text.push_back(Digits[Bytes[I] >> 4]);
        Text.push_back(Digits[Bytes[I] & 15]);
    }
    return Text;
}

// Follows the same rules as ParseHexText without producing bytes. The empty text passes, as zero
// bytes.
bool IsHexText(std::string_view Text) {
    if (Text.size() % 2 != 0)
        return false;
    for (char C : Text)
        if (!std::isxdigit(static_cast<unsigned char>(C)))
            return false;
    return true;
}

// An odd length returns before Bytes is touched, but a bad digit further on leaves the bytes
// parsed up to there, so callers must use Bytes only when the result is true.
bool ParseHexText(std::string_view Text, std::vector<uint8_t>& Bytes) {
    auto Nibble = [](char C) -> int {
        if (C >= '0' && C <= '9')
            return C - '0';
        if (C >= 'A' && C <= 'F')
            return C - 'A' + 10;
        if (C >= 'a' && C <= 'f')
            return C - 'a' + 10;
        return -1;
    };
    if (Text.size() % 2 != 0)
        return false;
    Bytes.clear();
    Bytes.reserve(Text.size() / 2);
    for (std::size_t I = 0; I < Text.size(); I += 2) {
        const int High = Nibble(Text[I]), Low = Nibble(Text[I + 1]);
        if (High < 0 || Low < 0)
            return false;
        // Two digits make one byte: "7f" gives 7 * 16 + 15 = 127.
        Bytes.push_back(static_cast<uint8_t>(High * 16 + Low));
    }
    return true;
}

// Each type either returns a complete value or throws EFieldValueError; no partly filled value
// gets out. The fixed-width types go through Store, whose type argument must agree with the one
// FieldValueToText loads for the same case.
std::vector<uint8_t> TextToFieldValue(const TLarderFieldDefinition& D, std::string_view Text) {
    std::vector<uint8_t> Value;
    int64_t I = 0;
    switch (D.DataType) {
    case dtString: return StringValue(D, Text);
    case dtBlob:
        // Memo content is stored at its own length, with no terminator, padding or size limit,
        // unlike the string fields.
        if (IsMemoField(D)) {
            const std::string Bytes = ToCodePage(Text);
            return std::vector<uint8_t>(Bytes.begin(), Bytes.end());
        }
        if (!ParseHexText(Text, Value))
            NotA(Text, "hexadecimal byte string");
        return Value;
    case dtDate: {
        int32_t Day = 0;
        // The year check runs before the parser, so a short year is refused whatever ParseDateText
        // would make of it.
        if (!HasFourDigitYear(Text) || !ParseDateText(Text, Day))
            NotA(Text, "date (yyyy-mm-dd)");
        Store<int32_t>(Value, Day);
        return Value;
    }
    case dtTime: {
        int32_t Ms = 0;
        if (!ParseTimeText(Text, Ms))
            NotA(Text, "time (hh:mm:ss.zzz)");
        Store<int32_t>(Value, Ms);
        return Value;
    }
    case dtTimeStamp: {
        double Ms = 0;
        // A time alone would silently become a time on 30 December 1899.
        if (Text.find(':') != std::string_view::npos && Text.find(' ') == std::string_view::npos)
            NotA(Text, "time stamp (yyyy-mm-dd hh:mm:ss.zzz)");
        // Also stops a time with a space in front of it, which passes the test above because it
        // does contain a space.
        if (!HasFourDigitYear(Text) || !ParseTimeStampText(Text, Ms))
            NotA(Text, "time stamp (yyyy-mm-dd hh:mm:ss.zzz)");
        Store<double>(Value, Ms);
        return Value;
    }
    case dtBoolean: {
        bool B = false;
        if (!ParseBooleanText(Text, B))
            NotA(Text, "boolean (TRUE or FALSE)");
        // A boolean takes two bytes and is written as 1 or 0; on reading, any value other than 0
        // counts as TRUE.
        Store<uint16_t>(Value, B ? 1 : 0);
        return Value;
    }
    case dtSmallInt:
        // The limits passed to the parser are those of the stored type, so the narrowing cast
        // below cannot change the number. The word and integer cases rely on the same rule.
        if (!ParseIntegerText(Text, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max(), I))
            NotA(Text, "whole number from -32768 to 32767");
        Store<int16_t>(Value, static_cast<int16_t>(I));
        return Value;
    case dtWord:
        if (!ParseIntegerText(Text, 0, std::numeric_limits<uint16_t>::max(), I))
            NotA(Text, "whole number from 0 to 65535");
        Store<uint16_t>(Value, static_cast<uint16_t>(I));
        return Value;
    case dtInteger:
        if (!ParseIntegerText(Text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), I))
            NotA(Text, "whole number from -2147483648 to 2147483647");
        Store<int32_t>(Value, static_cast<int32_t>(I));
        return Value;
    case dtLargeInt:
        if (!ParseIntegerText(Text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), I))
            NotA(Text, "64-bit whole number");
        Store<int64_t>(Value, I);
        return Value;
    case dtFloat: {
        double F = 0;
        if (!ParseFloatText(Text, F))
            NotA(Text, "number");
        Store<double>(Value, F);
        return Value;
    }
    case dtBcd: return BcdValue(D, Text);
    default:
        // Bytes, variable bytes, and the codes without an encoding of their own.
        return BytesValue(D, Text);
    }
}

// Size matters only for strings, BLOBs and the hexadecimal default. The other types read their
// fixed width whatever Size says, so Value must hold that many bytes.
std::string FieldValueToText(const TLarderFieldDefinition& D, const uint8_t* Value, std::size_t Size) {
    switch (D.DataType) {
    case dtString: {
        const auto* Chars = reinterpret_cast<const char*>(Value);
        // strnlen stops at the first NUL or after Size bytes, so a value that fills the field
        // without a terminator is not read past its end.
        return Text8(std::string_view(Chars, strnlen(Chars, Size)));
    }
    case dtBlob:
        if (IsMemoField(D))
            return Text8(std::string_view(reinterpret_cast<const char*>(Value), Size));
        return HexText(Value, Size);
    case dtDate: return DateText(Load<int32_t>(Value));
    case dtTime: return TimeText(Load<int32_t>(Value));
    case dtTimeStamp: return TimeStampText(Load<double>(Value));
    case dtBoolean: return Load<uint16_t>(Value) != 0 ? "TRUE" : "FALSE";
    case dtSmallInt: return std::to_string(Load<int16_t>(Value));
    case dtWord: return std::to_string(Load<uint16_t>(Value));
    case dtInteger: return std::to_string(Load<int32_t>(Value));
    case dtLargeInt: return std::to_string(Load<int64_t>(Value));
    case dtFloat: return FloatText(Load<double>(Value));
    case dtBcd: {
        TBcd Bcd;
        std::memcpy(&Bcd, Value, sizeof Bcd);
        std::string Text = BcdToString(Bcd);
        // BcdToString signals a value it cannot decode with an empty text, which must not pass for
        // an empty cell.
        if (Text.empty())
            throw EFieldValueError("the stored decimal value is damaged");
        return Text;
    }
    default: return HexText(Value, Size);
    }
}

bool FieldTextIsJsonNumber(const TLarderFieldDefinition& D, std::string_view Text) {
    if (D.DataType == dtFloat)
        return true;
    if (IsIntegerType(D.DataType)) {
        int64_t V = 0;
        // The text is parsed against plus and minus 2^53, so 9007199254740992 is written as a
        // number, while 9007199254740993 fails the range and is left to be a JSON string.
        return ParseIntegerText(Text, -JsonExactInteger, JsonExactInteger, V);
    }
    if (D.DataType == dtBcd) {
        // Counts significant digits only. The sign, the point and leading zeros are skipped, but
        // zeros after the first other digit count: "0.0012" has 2 digits, "-1200.50" has 6.
        std::size_t Digits = 0;
        bool Leading = true;
        for (char C : Text) {
            if (C < '0' || C > '9')
                continue;
            if (Leading && C == '0')
                continue;
            Leading = false;
            ++Digits;
        }
        return Digits <= JsonExactDigits;
    }
    return false;
}

} // namespace larder::tool
