/*
 * Converts filter values between field types, renders them as text and works out their byte sizes.
 * ExprConvertValue picks a route from the source and target types: text is rendered or parsed, raw
 * bytes are copied, timestamps are split or joined, and the remaining pairs travel as a long
 * double from ExprNumberValue to ConvertNumber. With Exact set, the numeric routes refuse a result
 * that would lose part of the value; otherwise they truncate or round. Results are built in a
 * separate token and reach the target only on success.
 */
#include "engine/filters/expr_value_types.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/data/field_text.h"
#include "engine/data/record_format.h"
#include "engine/filters/expr_token.h"
#include "engine/types/bcd.h"
#include "engine/types/field_types.h"

namespace larder {

// Sizes come from DeriveDataSize, the same rule that stored fields use, through a temporary field
// definition. The length is capped before narrowing because 65546 would otherwise become 10 in 16
// bits.
uint32_t ExprDataSize(uint8_t DataType, uint8_t SubType, uint32_t Length) {
    TLarderFieldDefinition Definition{};
    Definition.DataType = DataType;
    Definition.SubType = SubType;
    // Longer declarations fail verification; they only must not wrap here.
    Definition.Length = static_cast<uint16_t>(std::min<uint32_t>(Length, 2 * MaxStringLength + 1));
    return DeriveDataSize(Definition);
}

// Gives the size when no length was declared, so string types get their longest form.
// ExprConvertValue uses it to know how many parsed bytes to keep.
uint32_t ExprFixedDataSize(uint8_t DataType, uint8_t SubType) {
    return ExprDataSize(DataType, SubType, SubType == stGuid ? GuidLength : MaxStringLength);
}

// Booleans, dates and times are left out although they are also stored as integers.
bool IsExprIntegerType(uint8_t DataType) {
    return DataType == dtSmallInt || DataType == dtInteger || DataType == dtWord || DataType == dtLargeInt;
}

bool IsExprNumberType(uint8_t DataType) {
    return IsExprIntegerType(DataType) || DataType == dtFloat || DataType == dtBcd;
}

bool IsExprDateTimeType(uint8_t DataType) {
    return DataType == dtDate || DataType == dtTime || DataType == dtTimeStamp;
}

// Yields the BCD as an integer scaled by CurrencyScale. The copy is bounded by the buffer, and
// bytes it does not reach stay zero in Bcd.
bool ExprCurrencyValue(const TLarderExprToken& Token, int64_t& Value) {
    TBcd Bcd{};
    std::memcpy(&Bcd, Token.FValue.data(), std::min<size_t>(sizeof(Bcd), Token.FValue.size()));
    return BcdToCurrency(Bcd, Value);
}

// Does not look at FIsNull: a value cleared by SetNull reads as 0, so callers test for NULL first.
// Dates give their day number, times and timestamps their milliseconds. On false, Value is left
// unchanged.
bool ExprNumberValue(const TLarderExprToken& Token, long double& Value) {
    switch (Token.FDataType) {
    case dtBoolean:
    case dtSmallInt: Value = Token.ValueAs<int16_t>(); return true;
    case dtWord: Value = Token.ValueAs<uint16_t>(); return true;
    case dtInteger:
    case dtDate:
    case dtTime: Value = Token.ValueAs<int32_t>(); return true;
    case dtLargeInt: Value = static_cast<long double>(Token.ValueAs<int64_t>()); return true;
    case dtFloat:
    case dtTimeStamp: Value = Token.ValueAs<double>(); return true;
    case dtBcd: {
        int64_t Currency = 0;
        if (!ExprCurrencyValue(Token, Currency))
            return false;
        Value = static_cast<long double>(Currency) / CurrencyScale;
        return true;
    }
    default: return false;
    }
}

namespace {

// For example 45296789 gives 12 hours, 34 minutes, 56 seconds and 789 milliseconds, printed as
// 12:34:56.789. The hours are not wrapped at 24.
std::string TimeText(int32_t Milliseconds) {
    char Buffer[32];
    std::snprintf(Buffer, sizeof(Buffer), "%02d:%02d:%02d.%03d", Milliseconds / 3600000, Milliseconds / 60000 % 60,
                  Milliseconds / 1000 % 60, Milliseconds % 1000);
    return Buffer;
}

std::string DateText(int32_t DayNumber) {
    int Year = 0, Month = 0, Day = 0;
    if (!DecodeDayNumber(DayNumber, Year, Month, Day))
        return {};
    char Buffer[32];
    std::snprintf(Buffer, sizeof(Buffer), "%04d-%02d-%02d", Year, Month, Day);
    return Buffer;
}

template <class T>
bool StoreInteger(long double Value, bool Exact, TLarderExprToken& Result) {
    if (!std::isfinite(Value))
        return false;
    // Truncation goes toward zero, so 2.9 becomes 2 and -2.9 becomes -2 unless Exact refuses them.
    const long double Whole = std::trunc(Value);
    if (Exact && Whole != Value)
        return false;
    // The range is tested before the cast because converting an out-of-range floating value to an
    // integer is undefined. Testing Whole lets 32767.9 pass as 32767 for a 16-bit target.
    if (Whole < static_cast<long double>(std::numeric_limits<T>::min()) ||
        Whole > static_cast<long double>(std::numeric_limits<T>::max()))
        return false;
    const T V = static_cast<T>(Whole);
    Result.SetBytes(&V, sizeof(V));
    return true;
}

// A number or boolean into a number or boolean type.
bool ConvertNumber(long double Value, uint8_t DataType, uint8_t Decimals, bool Exact, TLarderExprToken& Result) {
    switch (DataType) {
    case dtBoolean: {
        if (Exact && Value != 0 && Value != 1)
            return false;
        const int16_t B = Value != 0 ? 1 : 0;
        Result.SetBytes(&B, sizeof(B));
        return true;
    }
    case dtSmallInt: return StoreInteger<int16_t>(Value, Exact, Result);
    case dtWord: return StoreInteger<uint16_t>(Value, Exact, Result);
    case dtInteger:
    case dtDate:
    case dtTime: return StoreInteger<int32_t>(Value, Exact, Result);
    case dtLargeInt: return StoreInteger<int64_t>(Value, Exact, Result);
    case dtFloat:
    case dtTimeStamp: {
        const double D = static_cast<double>(Value);
        // Exact demands that the value survive the trip through double. Where long double is
        // wider, the integer 9007199254740993 is refused because double has no such value.
        if (!std::isfinite(D) || (Exact && static_cast<long double>(D) != Value))
            return false;
        Result.SetBytes(&D, sizeof(D));
        return true;
    }
    case dtBcd: {
        const long double Scaled = Value * CurrencyScale;
        // The limit lies just under the int64_t maximum of about 9.223e18, so llround cannot
        // overflow.
        if (!std::isfinite(Scaled) || std::fabs(Scaled) >= 9.2e18L)
            return false;
        const auto Currency = static_cast<int64_t>(std::llround(Scaled));
        int64_t Unit = 1;
        // Unit is the smallest step the declared decimals allow. With 2 decimals the loop runs
        // twice and gives 100, so a Currency of 12345 leaves 45 and is refused under Exact, while
        // 12300 passes. Four or more decimals give a Unit of 1.
        for (int I = std::min<int>(Decimals, 4); I < 4; ++I) Unit *= 10;
        if (Exact && (static_cast<long double>(Currency) != Scaled || Currency % Unit != 0))
            return false;
        TBcd Bcd{};
        if (!CurrencyToBcd(Currency, Decimals, Bcd))
            return false;
        Result.SetBytes(&Bcd, sizeof(Bcd));
        return true;
    }
    default: return false;
    }
}

bool IsBytesType(uint8_t DataType) { return DataType == dtBytes || DataType == dtVarBytes; }

} // namespace

// Stores in the type and decimals the token already has, truncating or rounding as needed. On
// false the token keeps its old value.
bool ExprStoreNumber(TLarderExprToken& Token, long double Value) {
    if (!ConvertNumber(Value, Token.FDataType, Token.FDataDecimals, false, Token))
        return false;
    Token.FIsNull = false;
    return true;
}

// An empty result can mean NULL, an empty text or a value that could not be rendered, such as a
// date that DecodeDayNumber rejects.
std::string ExprValueText(const TLarderExprToken& Token) {
    if (Token.FIsNull)
        return {};
    switch (Token.FDataType) {
    case dtString:
    case dtBlob: return std::string(Token.StringValue());
    case dtBoolean: return Token.BooleanValue() ? "TRUE" : "FALSE";
    case dtSmallInt: return std::to_string(Token.ValueAs<int16_t>());
    case dtWord: return std::to_string(Token.ValueAs<uint16_t>());
    case dtInteger: return std::to_string(Token.ValueAs<int32_t>());
    case dtLargeInt: return std::to_string(Token.ValueAs<int64_t>());
    case dtFloat: {
        char Buffer[64];
        // to_chars writes the shortest digits that read back as the same double and ignores the
        // locale, so 0.1 prints as 0.1.
        const auto [End, Error] = std::to_chars(Buffer, Buffer + sizeof(Buffer), Token.ValueAs<double>());
        return Error == std::errc() ? std::string(Buffer, End) : std::string();
    }
    case dtBcd: {
        TBcd Bcd{};
        std::memcpy(&Bcd, Token.FValue.data(), std::min<size_t>(sizeof(Bcd), Token.FValue.size()));
        return BcdToString(Bcd);
    }
    case dtDate: return DateText(Token.ValueAs<int32_t>());
    case dtTime: return TimeText(Token.ValueAs<int32_t>());
    case dtTimeStamp: {
        const double Ms = Token.ValueAs<double>();
        if (!std::isfinite(Ms))
            return {};
        // The quotient is the day number and the remainder the time of day: 3 days plus 1500
        // milliseconds gives the date of day 3 followed by 00:00:01.500.
        const auto Whole = static_cast<int64_t>(std::floor(Ms));
        const auto Day = static_cast<int32_t>(Whole / MillisecondsPerDay);
        return DateText(Day) + " " + TimeText(static_cast<int32_t>(Whole % MillisecondsPerDay));
    }
    default: {
        const auto* Bytes = reinterpret_cast<const char*>(Token.FValue.data());
        return std::string(Bytes, strnlen(Bytes, std::min<size_t>(Token.FDataSize, Token.FValue.size())));
    }
    }
}

// The order of the branches matters, since earlier ones catch pairs that later ones would treat
// differently. DataSize is the byte size of the target type and, for strings, includes the closing
// zero. On false Target is unchanged.
bool ExprConvertValue(const TLarderExprToken& Source, TLarderExprToken& Target, uint8_t DataType, uint8_t SubType,
                      uint32_t DataSize, uint8_t Decimals, bool Exact) {
    // Working in a separate token lets Source and Target be the same node.
    TLarderExprToken Result;
    Result.FDataType = DataType;
    Result.FSubType = SubType;
    Result.FDataDecimals = Decimals;
    const uint8_t From = Source.FDataType;
    bool Done = false;
    if (Source.FIsNull) {
        // NULL converts to any type, even under Exact, and takes on the target's size.
        Result.SetDataSize(DataSize);
        Result.SetNull();
        Done = true;
    } else if (DataType == dtString || (DataType == dtBlob && SubType == stMemo)) {
        std::string Text = ExprValueText(Source);
        // A DataSize of 4 leaves room for three bytes, so "abcd" is refused under Exact and
        // otherwise cut to "abc". A DataSize of 0 sets no limit, and memo text is not cut.
        if (DataType == dtString && DataSize > 0 && Text.size() > DataSize - 1) {
            if (Exact)
                return false;
            Text.resize(DataSize - 1);
        }
        // SetString turns an empty text into NULL, so a source that renders as nothing arrives as
        // NULL. The type set above keeps a memo a BLOB.
        Result.SetString(Text);
        Done = true;
    } else if (From == dtString || (From == dtBlob && Source.FSubType == stMemo)) {
        // Text in the literal forms of the type.
        TLarderFieldDefinition Definition{};
        Definition.DataType = DataType;
        Definition.SubType = SubType;
        Definition.Decimals = Decimals;
        Definition.Length = static_cast<uint16_t>(std::min<uint32_t>(DataSize, MaxStringLength));
        // FieldValueFromText is given no buffer size, so at least 64 bytes are provided even when
        // DataSize is small or 0.
        std::vector<uint8_t> Bytes(std::max<uint32_t>(DataSize, 64), 0);
        const std::string Text(Source.StringValue());
        // Byte types take the characters as they are, without parsing.
        if (IsBytesType(DataType)) {
            Result.SetBytes(Text.data(), static_cast<uint32_t>(std::min<size_t>(Text.size(), DataSize)));
            Done = true;
        } else if (FieldValueFromText(Definition, Text, Bytes.data())) {
            Result.SetBytes(Bytes.data(), ExprFixedDataSize(DataType, SubType));
            Done = true;
        }
    } else if (IsBytesType(From) || IsBytesType(DataType)) {
        // A byte target never grows beyond its source: 4 bytes into a 16-byte target stay 4. Other
        // targets need their full DataSize, and Exact accepts only a size equal to the source's.
        const uint32_t Size = IsBytesType(DataType) ? std::min(DataSize, Source.FDataSize) : DataSize;
        if (!Exact || Size == Source.FDataSize) {
            // The copy stops at the end of the source buffer; SetDataSize then brings the size up
            // to Size where the buffer was shorter.
            Result.SetBytes(Source.FValue.data(), std::min<uint32_t>(Size, Source.FValueBufferSize));
            Result.SetDataSize(Size);
            Done = true;
        }
    } else if (DataType == dtTimeStamp && (From == dtDate || From == dtTime)) {
        // A date becomes midnight of its day, and a time is placed on 30 December 1899. Without
        // this branch the number route would store day 5 as 5 milliseconds. The arithmetic is
        // 64-bit because 25 days of milliseconds already exceed an int32_t.
        const int64_t Days = From == dtDate ? Source.ValueAs<int32_t>() : DayNumberOf18991230;
        const int64_t Ms = From == dtTime ? Source.ValueAs<int32_t>() : 0;
        const double Value = static_cast<double>(Days * MillisecondsPerDay + Ms);
        Result.SetBytes(&Value, sizeof(Value));
        Done = true;
    } else if (From == dtTimeStamp && (DataType == dtDate || DataType == dtTime)) {
        const double Ms = Source.ValueAs<double>();
        // The bound keeps the cast to int64_t in range; values beyond it, infinities and NaN fail
        // the conversion.
        if (std::isfinite(Ms) && std::fabs(Ms) < 9e17) {
            const auto Whole = static_cast<int64_t>(std::floor(Ms));
            const int64_t Part = DataType == dtDate ? Whole / MillisecondsPerDay : Whole % MillisecondsPerDay;
            // A time target drops the day, so Exact refuses it outright. A date target loses
            // something only when there is a time of day or a fraction of a millisecond: 2 days
            // plus 1 millisecond gives day 2 without Exact and fails with it.
            const bool Loses = DataType == dtTime || Whole % MillisecondsPerDay != 0 || Whole != Ms;
            if (!(Exact && Loses)) {
                const auto V = static_cast<int32_t>(Part);
                Result.SetBytes(&V, sizeof(V));
                Done = true;
            }
        }
    } else if (IsExprDateTimeType(DataType) != IsExprDateTimeType(From) && DataType != dtBoolean && From != dtBoolean) {
        Done = false; // a number is no date and a date no number
    } else {
        // Pairs not handled above meet here as plain numbers. Types that ExprNumberValue cannot
        // read leave Done false.
        long double Value = 0;
        if (ExprNumberValue(Source, Value))
            Done = ConvertNumber(Value, DataType, Decimals, Exact, Result);
    }
    if (!Done)
        return false;
    // Only the value and its type information move; the target's links, literal and position in
    // the text stay its own.
    Target.CopyValue(Result);
    Target.FDataType = DataType;
    Target.FSubType = SubType;
    Target.FDataDecimals = Decimals;
    return true;
}

} // namespace larder
