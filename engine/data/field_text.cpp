/*
 * Turns text into field values and calendar dates into day numbers and back. FieldValueFromText
 * picks a parser by the field's data type and stores the result as raw bytes;
 * IsValidFieldValueText runs the same conversion into a scratch buffer to learn whether a text
 * would be accepted. The CURRENT_ constants are recognised before normal parsing, since they need
 * a clock reading instead of a parser. The parsers report failure by returning false, and the only
 * state kept between calls is the random generator behind NewGuidText.
 */
#include "engine/data/field_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "engine/types/bcd.h"
#include "engine/types/field_types.h"

namespace larder {

namespace {

// Changes only the letters a to z and ignores the locale, so keywords compare the same on every
// system.
char AsciiUpper(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; }

// Removes blanks only, not tabs or line ends. The result is a view into the caller's text and must
// not outlive it.
std::string_view Trim(std::string_view Text) {
    while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
    while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
    return Text;
}

// 1900 is no leap year because it divides by 100 but not by 400; 2000 is one.
bool IsLeapYear(int Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

int DaysInMonth(int Year, int Month) {
    static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month indexes the array, so callers must have made sure that it is 1 to 12.
    return Month == 2 && IsLeapYear(Year) ? 29 : Days[Month - 1];
}

// Reads an unsigned decimal number of at most MaxDigits digits at Pos.
bool ReadNumber(std::string_view Text, std::size_t& Pos, int MaxDigits, int& Value) {
    std::size_t Start = Pos;
    Value = 0;
    while (Pos < Text.size() && Text[Pos] >= '0' && Text[Pos] <= '9') {
        // A digit too many is a failure, not a place to stop: "12345" with MaxDigits 4 returns
        // false. The limit also keeps Value from overflowing.
        if (static_cast<int>(Pos - Start) >= MaxDigits)
            return false;
        Value = Value * 10 + (Text[Pos] - '0');
        ++Pos;
    }
    return Pos > Start;
}

template <typename T>
void Store(uint8_t* Value, T V) {
    // Copying bytes works at any alignment of Value. The type T fixes how many bytes are written,
    // so callers name it explicitly.
    std::memcpy(Value, &V, sizeof(V));
}

} // namespace

bool IsCurrentConstant(std::string_view Text, std::string_view Constant) {
    Text = Trim(Text);
    if (Text.size() != Constant.size())
        return false;
    // Only Text is converted to upper case, so Constant must be passed in upper case to match at
    // all.
    for (std::size_t I = 0; I < Text.size(); ++I)
        if (AsciiUpper(Text[I]) != Constant[I])
            return false;
    return true;
}

int32_t EncodeDayNumber(int Year, int Month, int Day) {
    // DaysInMonth comes last so that it is reached only with a valid month.
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
        return 0;
    const int Y = Year - 1;
    // Counts the days of the full years before Year, with their leap days. For 30 December 1899, Y
    // is 1898 and gives 692770 + 474 - 18 + 4 = 693230; the 334 days before December and the 30
    // days make 693594.
    int32_t Days = Y * 365 + Y / 4 - Y / 100 + Y / 400;
    for (int M = 1; M < Month; ++M) Days += DaysInMonth(Year, M);
    return Days + Day;
}

bool DecodeDayNumber(int32_t DayNumber, int& Year, int& Month, int& Day) {
    if (DayNumber < 1 || DayNumber > EncodeDayNumber(9999, 12, 31))
        return false;
    int32_t D = DayNumber - 1;
    // 146097 days per 400 years, 36524 per 100, 1461 per 4.
    int Y = 1 + 400 * (D / 146097);
    D %= 146097;
    int C = D / 36524;
    // The last day of a 400-year cycle gives 4 here, because the fourth century is one day longer.
    // For 31 December 400, D is 146096 and 146096 / 36524 is 4, so it must stay in century 3.
    if (C == 4)
        C = 3;
    Y += 100 * C;
    D -= C * 36524;
    Y += 4 * (D / 1461);
    D %= 1461;
    int K = D / 365;
    // The same applies to the last day of a leap year: for 31 December of year 4, D is 1460 and
    // 1460 / 365 is 4, which would give year 5.
    if (K == 4)
        K = 3;
    Y += K;
    D -= K * 365;
    // D is now the zero-based day within the year, so taking off whole months ends by December at
    // the latest.
    int M = 1;
    while (D >= DaysInMonth(Y, M)) D -= DaysInMonth(Y, M++);
    Year = Y;
    Month = M;
    Day = D + 1;
    return true;
}

bool ParseDateText(std::string_view Text, int32_t& DayNumber) {
    Text = Trim(Text);
    std::size_t P = 0;
    int Y = 0, M = 0, D = 0;
    // The position is checked against the end before the separator is read. Years are taken as
    // written, so "24-1-5" is in year 24.
    if (!ReadNumber(Text, P, 4, Y) || P >= Text.size() || Text[P++] != '-')
        return false;
    if (!ReadNumber(Text, P, 2, M) || P >= Text.size() || Text[P++] != '-')
        return false;
    if (!ReadNumber(Text, P, 2, D) || P != Text.size())
        return false;
    // An impossible date such as 2024-02-30 encodes to 0, which makes the result false.
    DayNumber = EncodeDayNumber(Y, M, D);
    return DayNumber != 0;
}

bool ParseTimeText(std::string_view Text, int32_t& Milliseconds) {
    // Take the AM or PM marker out wherever it stands.
    std::string Rest;
    int Meridiem = 0; // 1 AM, 2 PM
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (I + 1 < Text.size() && AsciiUpper(Text[I + 1]) == 'M' &&
            (AsciiUpper(Text[I]) == 'A' || AsciiUpper(Text[I]) == 'P')) {
            // A second marker makes the text invalid, even if it repeats the first.
            if (Meridiem != 0)
                return false;
            Meridiem = AsciiUpper(Text[I]) == 'A' ? 1 : 2;
            ++I;
            continue;
        }
        Rest.push_back(Text[I]);
    }
    std::string_view T = Trim(Rest);
    std::size_t P = 0;
    int H = 0, Mi = 0, S = 0, Ms = 0;
    if (!ReadNumber(T, P, 2, H) || P >= T.size() || T[P++] != ':')
        return false;
    if (!ReadNumber(T, P, 2, Mi))
        return false;
    if (P < T.size() && T[P] == ':') {
        ++P;
        if (!ReadNumber(T, P, 2, S))
            return false;
        if (P < T.size() && T[P] == '.') {
            ++P;
            // The digits are a count of milliseconds, not a decimal fraction: ".5" is 5 ms and
            // ".500" is half a second.
            if (!ReadNumber(T, P, 3, Ms))
                return false;
        }
    }
    if (P != T.size())
        return false;
    if (Meridiem != 0) {
        // With a marker the hour must be 1 to 12. 12 AM becomes 0 and 12 PM stays 12, so "1:30 PM"
        // is 13:30, or 48600000 ms.
        if (H < 1 || H > 12)
            return false;
        if (Meridiem == 1 && H == 12)
            H = 0;
        if (Meridiem == 2 && H != 12)
            H += 12;
    }
    if (H > 23 || Mi > 59 || S > 59)
        return false;
    Milliseconds = ((H * 60 + Mi) * 60 + S) * 1000 + Ms;
    return true;
}

bool ParseTimeStampText(std::string_view Text, double& Milliseconds) {
    Text = Trim(Text);
    // Only the first blank splits the text, so "2024-01-05 1:30 PM" works. A time without a date
    // must have no blank before its marker: "1:30PM" is accepted, "1:30 PM" is not.
    const std::size_t Blank = Text.find(' ');
    int32_t Day = 0, Time = 0;
    if (Blank != std::string_view::npos) {
        if (!ParseDateText(Text.substr(0, Blank), Day) || !ParseTimeText(Text.substr(Blank + 1), Time))
            return false;
    } else if (Text.find(':') != std::string_view::npos) {
        Day = DayNumberOf18991230;
        if (!ParseTimeText(Text, Time))
            return false;
    } else if (!ParseDateText(Text, Day)) {
        return false;
    }
    // The cast comes before the multiplication because the product is far beyond 32 bits. A double
    // holds whole milliseconds exactly up to year 9999.
    Milliseconds = static_cast<double>(Day) * MillisecondsPerDay + Time;
    return true;
}

bool ParseIntegerText(std::string_view Text, int64_t Min, int64_t Max, int64_t& Value) {
    Text = Trim(Text);
    // std::from_chars accepts a minus but no plus, so the plus is removed here, and "+-5" is
    // refused explicitly.
    if (!Text.empty() && Text[0] == '+') {
        Text.remove_prefix(1);
        if (!Text.empty() && Text[0] == '-')
            return false;
    }
    if (Text.empty())
        return false;
    int64_t V = 0;
    auto [Ptr, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), V);
    // Requiring Ptr to reach the end refuses trailing characters such as in "12x". Value is
    // written only on success.
    if (Ec != std::errc() || Ptr != Text.data() + Text.size() || V < Min || V > Max)
        return false;
    Value = V;
    return true;
}

bool ParseFloatText(std::string_view Text, double& Value) {
    Text = Trim(Text);
    if (!Text.empty() && Text[0] == '+')
        Text.remove_prefix(1);
    if (Text.empty())
        return false;
    double V = 0;
    auto [Ptr, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), V, std::chars_format::general);
    // std::from_chars also reads "inf" and "nan", which the isfinite test turns away.
    if (Ec != std::errc() || Ptr != Text.data() + Text.size() || !std::isfinite(V))
        return false;
    Value = V;
    return true;
}

bool ParseBooleanText(std::string_view Text, bool& Value) {
    if (IsCurrentConstant(Text, "TRUE")) {
        Value = true;
        return true;
    }
    if (IsCurrentConstant(Text, "FALSE")) {
        Value = false;
        return true;
    }
    return false;
}

bool IsValidFieldValueText(const TLarderFieldDefinition& Definition, std::string_view Text) {
    // Only a text of no characters counts as empty; one made of blanks goes on to the conversion
    // and fails for a number or a date.
    if (Text.empty())
        return true;
    switch (Definition.DataType) {
    case dtBlob: return false;
    case dtString:
    case dtBytes:
    case dtVarBytes: return true;
    case dtDate:
        if (IsCurrentConstant(Text, CurrentDateText))
            return true;
        break;
    case dtTime:
        if (IsCurrentConstant(Text, CurrentTimeText))
            return true;
        break;
    case dtTimeStamp:
        if (IsCurrentConstant(Text, CurrentTimeStampText) || IsCurrentConstant(Text, CurrentDateText) ||
            IsCurrentConstant(Text, CurrentTimeText))
            return true;
        break;
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtFloat:
    case dtBcd:
    case dtWord:
    case dtLargeInt: break;
    default:
        // Types without a value encoding of their own take any text.
        return true;
    }
    // Large enough for every value type that reaches this point.
    uint8_t Scratch[BcdDataSize] = {};
    // No clock reading is needed, because the constants that fit the type have returned above.
    // String and bytes types have returned as well, so a large DataSize cannot overrun Scratch.
    return FieldValueFromText(Definition, Text, Scratch);
}

bool FieldValueFromText(const TLarderFieldDefinition& Definition, std::string_view Text, uint8_t* Value,
                        const TLarderClockReading* Now) {
    // In each case below the text is accepted before anything is written, so Value is untouched
    // when the result is false. It must have room for the field's DataSize bytes.
    int64_t I = 0;
    switch (Definition.DataType) {
    case dtString: {
        // With a DataSize of 0 the subtraction below would wrap to a huge limit and the copy would
        // overrun Value.
        if (Definition.DataSize == 0)
            return false;
        // The last byte is reserved for the terminator: with DataSize 21, a text of 30 bytes is
        // cut to 20.
        const std::size_t N = std::min<std::size_t>(Text.size(), Definition.DataSize - 1u);
        std::memset(Value, 0, Definition.DataSize);
        std::memcpy(Value, Text.data(), N);
        return true;
    }
    case dtBytes:
    case dtVarBytes: {
        // Unlike strings, bytes fields use the whole DataSize; a shorter text is filled up with
        // zeros and a longer one is cut.
        std::memset(Value, 0, Definition.DataSize);
        std::memcpy(Value, Text.data(), std::min<std::size_t>(Text.size(), Definition.DataSize));
        return true;
    }
    case dtDate: {
        int32_t Day = 0;
        if (IsCurrentConstant(Text, CurrentDateText)) {
            if (Now == nullptr)
                return false;
            Day = Now->DayNumber;
        } else if (!ParseDateText(Text, Day)) {
            return false;
        }
        Store<int32_t>(Value, Day);
        return true;
    }
    case dtTime: {
        int32_t Ms = 0;
        if (IsCurrentConstant(Text, CurrentTimeText)) {
            if (Now == nullptr)
                return false;
            Ms = Now->Milliseconds;
        } else if (!ParseTimeText(Text, Ms)) {
            return false;
        }
        Store<int32_t>(Value, Ms);
        return true;
    }
    case dtTimeStamp: {
        double Ms = 0;
        if (IsCurrentConstant(Text, CurrentTimeStampText) || IsCurrentConstant(Text, CurrentDateText) ||
            IsCurrentConstant(Text, CurrentTimeText)) {
            if (Now == nullptr)
                return false;
            // CURRENT_TIMESTAMP takes both parts, CURRENT_DATE means midnight of the current day,
            // and CURRENT_TIME is placed on 30 December 1899, as ParseTimeStampText does for a
            // time alone.
            const bool WithDate = !IsCurrentConstant(Text, CurrentTimeText);
            const bool WithTime = !IsCurrentConstant(Text, CurrentDateText);
            const int32_t Day = WithDate ? Now->DayNumber : DayNumberOf18991230;
            Ms = static_cast<double>(Day) * MillisecondsPerDay + (WithTime ? Now->Milliseconds : 0);
        } else if (!ParseTimeStampText(Text, Ms)) {
            return false;
        }
        Store<double>(Value, Ms);
        return true;
    }
    case dtBoolean: {
        bool B = false;
        if (!ParseBooleanText(Text, B))
            return false;
        Store<uint16_t>(Value, B ? 1 : 0);
        return true;
    }
    case dtSmallInt:
        // The range is checked on the 64-bit value before the cast narrows it, so "40000" fails
        // here but fits a dtWord field.
        if (!ParseIntegerText(Text, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max(), I))
            return false;
        Store<int16_t>(Value, static_cast<int16_t>(I));
        return true;
    case dtWord:
        if (!ParseIntegerText(Text, 0, std::numeric_limits<uint16_t>::max(), I))
            return false;
        Store<uint16_t>(Value, static_cast<uint16_t>(I));
        return true;
    case dtInteger:
        if (!ParseIntegerText(Text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), I))
            return false;
        Store<int32_t>(Value, static_cast<int32_t>(I));
        return true;
    case dtLargeInt:
        if (!ParseIntegerText(Text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), I))
            return false;
        Store<int64_t>(Value, I);
        return true;
    case dtFloat: {
        double D = 0;
        if (!ParseFloatText(Text, D))
            return false;
        Store<double>(Value, D);
        return true;
    }
    case dtBcd: {
        TBcd B{};
        if (!StringToBcd(Text, Definition.Decimals, B))
            return false;
        std::memcpy(Value, &B, sizeof(B));
        return true;
    }
    // BLOB fields and types without a value encoding end here, as there are no bytes to write for
    // them.
    default: return false;
    }
}

std::string NewGuidText() {
    // Each thread has its own generator, seeded on that thread's first call, so no lock is needed.
    thread_local std::mt19937_64 Generator{std::random_device{}()};
    uint8_t Bytes[16];
    for (int I = 0; I < 16; I += 8) {
        const uint64_t Value = Generator();
        std::memcpy(Bytes + I, &Value, 8);
    }
    // The low four bits stay random and the high four become 4: 0xAB turns into 0x4B.
    Bytes[6] = uint8_t((Bytes[6] & 0x0F) | 0x40); // version 4
    Bytes[8] = uint8_t((Bytes[8] & 0x3F) | 0x80); // variant 1
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string Text = "{";
    for (int I = 0; I < 16; ++I) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits; with the
        // braces that makes 38 characters.
        if (I == 4 || I == 6 || I == 8 || I == 10)
            Text += '-';
        Text += Hex[Bytes[I] >> 4];
        Text += Hex[Bytes[I] & 0x0F];
    }
    Text += '}';
    return Text;
}

} // namespace larder
