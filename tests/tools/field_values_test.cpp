/*
 * Sends texts through the conversion into stored field bytes and back, and checks either the text
 * that returns or the reason given for a refusal. Most of this is driven by one table of cases,
 * each with a field definition whose sizes are derived before use. The remaining tests look at one
 * direction alone: the exact bytes produced, damaged bytes that must not turn into text, and the
 * texts that may stand as numbers in JSON. Refusals arrive as EFieldValueError in both directions.
 * The tests share no state, so they can run in any order.
 */
#include "tools/field_values.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/data/record_format.h"
#include "engine/managers/table_creation.h"
#include "engine/types/bcd.h"
#include "engine/types/field_types.h"

namespace larder::tool {
namespace {

// The sizes must be derived before the definition is used, since RoundTrip compares the bytes with
// DataSize. Length and Decimals stay 0 for types that need neither.
TLarderFieldDefinition Field(uint8_t DataType, uint8_t SubType = 0, uint16_t Length = 0, uint8_t Decimals = 0) {
    TLarderFieldDefinition D = MakeFieldDesign("F", DataType, SubType, Length, Decimals);
    DeriveFieldSizes(D);
    return D;
}

// A value must fill its field exactly, except for BLOBs, whose size follows their content. The
// check is an EXPECT because an ASSERT cannot be used in a function that returns a value. The
// unary plus hands the macro a promoted copy of DataSize instead of a reference to the member.
std::string RoundTrip(const TLarderFieldDefinition& D, const std::string& Text) {
    const std::vector<uint8_t> Value = TextToFieldValue(D, Text);
    if (!IsBlobField(D)) {
        EXPECT_EQ(Value.size(), +D.DataSize) << Text;
    }
    return FieldValueToText(D, Value.data(), Value.size());
}

// Output decides what is tested. If it is null the input must be refused, and Problem must then be
// set because it is searched for in the message. Otherwise Problem is not read.
struct TCase {
    const char* What;
    TLarderFieldDefinition Definition;
    // A std::string and not a char pointer, so that an input can carry a NUL in its middle.
    std::string Input;
    const char* Output;  // the text read back; nullptr when the input is refused
    const char* Problem; // part of the refusal's message
};

TEST(FieldValues, EveryTypeReadsBackOrIsRefusedWithAReason) {
    // Limits are tested from both sides where possible: five characters fit a string of length 5
    // and six do not, and -32768 is a small integer while 32768 is not. The output is the normal
    // form and may differ from the input: "7:05" returns as "07:05:00.000", and "12.3" with two
    // places as "12.30". Digits are never rounded away, so "1.2500" passes with two places and
    // "12.345" is refused. Wide strings count characters and not bytes. The escaped texts are
    // UTF-8, for example E6 97 A5 for U+65E5.
    const TCase Cases[] = {
        {"string", Field(dtString, 0, 5), "abc", "abc", nullptr},
        {"string at its length", Field(dtString, 0, 5), "abcde", "abcde", nullptr},
        {"string too long", Field(dtString, 0, 5), "abcdef", nullptr, "holds 5"},
        {"string in the code page", Field(dtString, 0, 10), "Grün €5", "Grün €5", nullptr},
        {"character beyond the code page", Field(dtString, 0, 10), "ab\xE6\x97\xA5", nullptr, "U+65E5"},
        {"Greek beyond the code page", Field(dtString, 0, 10), "\xCE\xA9", nullptr, "cannot be held"},
        {"invalid UTF-8", Field(dtString, 0, 10), "a\xFF", nullptr, "UTF-8"},
        {"NUL inside a string", Field(dtString, 0, 10), std::string("a\0b", 3), nullptr, "NUL"},
        {"fixed string", Field(dtString, stFixedChar, 4), "ab  ", "ab  ", nullptr},
        {"wide string at its length", Field(dtString, stWideChar, 2), "ab", "ab", nullptr},
        {"wide string beyond its length", Field(dtString, stWideChar, 2), "abc", nullptr, "holds 2"},
        {"wide string of twice its length", Field(dtString, stWideChar, 10), std::string(20, 'w'), nullptr, "holds 10"},
        {"GUID", Field(dtString, stGuid, GuidLength), "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}",
         "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", nullptr},
        {"GUID in lower case", Field(dtString, stGuid, GuidLength), "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}",
         "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", nullptr},
        {"no GUID", Field(dtString, stGuid, GuidLength), "notaguid", nullptr, "GUID"},
        {"GUID without braces", Field(dtString, stGuid, GuidLength), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", nullptr,
         "GUID"},
        {"GUID with a bad digit", Field(dtString, stGuid, GuidLength), "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG}",
         nullptr, "GUID"},
        {"date", Field(dtDate), "2024-02-29", "2024-02-29", nullptr},
        {"first date", Field(dtDate), "0001-01-01", "0001-01-01", nullptr},
        {"last date", Field(dtDate), "9999-12-31", "9999-12-31", nullptr},
        {"no such day", Field(dtDate), "2023-02-29", nullptr, "not a valid date"},
        {"date in another order", Field(dtDate), "29.02.2024", nullptr, "not a valid date"},
        {"two-digit year", Field(dtDate), "23-01-01", nullptr, "not a valid date"},
        {"three-digit year", Field(dtDate), "923-01-01", nullptr, "not a valid date"},
        {"time stamp with a two-digit year", Field(dtTimeStamp), "23-01-01 10:00:00", nullptr, "time stamp"},
        {"time", Field(dtTime), "13:45:07.250", "13:45:07.250", nullptr},
        {"short time", Field(dtTime), "7:05", "07:05:00.000", nullptr},
        {"hour 24", Field(dtTime), "24:00:00.000", nullptr, "not a valid time"},
        {"time stamp", Field(dtTimeStamp), "2024-05-06 07:08:09.010", "2024-05-06 07:08:09.010", nullptr},
        {"time stamp of a date", Field(dtTimeStamp), "2024-05-06", "2024-05-06 00:00:00.000", nullptr},
        {"time stamp of a time alone", Field(dtTimeStamp), "07:08:09", nullptr, "time stamp"},
        {"true", Field(dtBoolean), "TRUE", "TRUE", nullptr},
        {"false in lower case", Field(dtBoolean), "false", "FALSE", nullptr},
        {"yes is no boolean", Field(dtBoolean), "yes", nullptr, "boolean"},
        {"smallest small integer", Field(dtSmallInt), "-32768", "-32768", nullptr},
        {"small integer overflow", Field(dtSmallInt), "32768", nullptr, "-32768 to 32767"},
        {"word", Field(dtWord), "65535", "65535", nullptr},
        {"negative word", Field(dtWord), "-1", nullptr, "0 to 65535"},
        {"integer", Field(dtInteger), "-2147483648", "-2147483648", nullptr},
        {"integer with a fraction", Field(dtInteger), "1.5", nullptr, "whole number"},
        {"auto-increment", Field(dtInteger, stAutoInc), "17", "17", nullptr},
        {"large integer", Field(dtLargeInt), "-9223372036854775808", "-9223372036854775808", nullptr},
        {"large integer overflow", Field(dtLargeInt), "9223372036854775808", nullptr, "64-bit"},
        {"float", Field(dtFloat), "12.345", "12.345", nullptr},
        {"negative float", Field(dtFloat), "-0.001", "-0.001", nullptr},
        {"float with exponent", Field(dtFloat), "1e300", "1e+300", nullptr},
        {"float with a comma", Field(dtFloat), "1,5", nullptr, "not a valid number"},
        {"not a number", Field(dtFloat), "nan", nullptr, "not a valid number"},
        {"money", Field(dtFloat, stMoney), "19.99", "19.99", nullptr},
        {"decimal", Field(dtBcd, 0, 0, 2), "12.3", "12.30", nullptr},
        {"negative decimal", Field(dtBcd, 0, 0, 2), "-12.3", "-12.30", nullptr},
        {"negative decimal below one", Field(dtBcd, 0, 0, 4), "-0.0001", "-0.0001", nullptr},
        {"decimal without places", Field(dtBcd, 0, 0, 0), "-42", "-42", nullptr},
        {"decimal trailing zeros beyond its places", Field(dtBcd, 0, 0, 2), "1.2500", "1.25", nullptr},
        {"decimal places that would be rounded", Field(dtBcd, 0, 0, 2), "12.345", nullptr, "more than 2 decimal"},
        {"decimal with a comma", Field(dtBcd, 0, 0, 2), "12,3", nullptr, "not a valid number"},
        {"bytes", Field(dtBytes, 0, 4), "DEADBEEF", "DEADBEEF", nullptr},
        {"short bytes are zero-filled", Field(dtBytes, 0, 4), "dead", "DEAD0000", nullptr},
        {"too many bytes", Field(dtBytes, 0, 4), "DEADBEEF00", nullptr, "holds 4"},
        {"odd hexadecimal", Field(dtBytes, 0, 4), "ABC", nullptr, "hexadecimal"},
        {"no hexadecimal", Field(dtVarBytes, 0, 4), "XY", nullptr, "hexadecimal"},
        {"variable bytes", Field(dtVarBytes, 0, 3), "0102FF", "0102FF", nullptr},
        {"memo", Field(dtBlob, stMemo), "line 1\r\nline 2, \"ü\"", "line 1\r\nline 2, \"ü\"", nullptr},
        {"memo beyond the code page", Field(dtBlob, stMemo), "\xE6\x97\xA5", nullptr, "cannot be held"},
        {"binary BLOB", Field(dtBlob), "00FF10", "00FF10", nullptr},
        {"empty binary BLOB", Field(dtBlob), "", "", nullptr},
        {"graphic BLOB", Field(dtBlob, stGraphic), "89504E47", "89504E47", nullptr},
        {"BLOB that is no hexadecimal", Field(dtBlob), "hello", nullptr, "hexadecimal"},
    };
    for (const TCase& C : Cases) {
        // Adds the case's description to every failure in this pass, since all cases share the
        // same lines.
        SCOPED_TRACE(C.What);
        if (C.Output != nullptr) {
            EXPECT_EQ(RoundTrip(C.Definition, C.Input), C.Output);
        } else {
            try {
                // Only the first direction is called, so the refusal must come from reading the
                // text and not from turning bytes back into text.
                TextToFieldValue(C.Definition, C.Input);
                ADD_FAILURE() << "accepted " << C.Input;
            } catch (const EFieldValueError& E) {
                // Another exception type is not caught here and would end the test before the
                // remaining cases.
                EXPECT_NE(std::string(E.what()).find(C.Problem), std::string::npos) << E.what();
            }
        }
    }
}

TEST(FieldValues, StoredEncodings) {
    // The bytes are those of the record format, so PutField stores them as they are.
    int32_t Day = 0;
    // Copying the bytes avoids reading them through a pointer of another type. The temporary
    // vector lives until the end of the statement, so data() stays valid during the copy.
    std::memcpy(&Day, TextToFieldValue(Field(dtDate), "1899-12-30").data(), 4);
    // Days are counted with 0001-01-01 as day 1, which makes 1899-12-30 day 693594.
    EXPECT_EQ(Day, 693594);
    double Stamp = 0;
    std::memcpy(&Stamp, TextToFieldValue(Field(dtTimeStamp), "0001-01-01 00:00:01.000").data(), 8);
    // A time stamp is the day number times the 86400000 milliseconds of a day, plus the time of
    // day. Day 1 and one second give 86401000. Whole numbers of this size are exact in a double,
    // so they can be compared directly.
    EXPECT_EQ(Stamp, 86400000.0 + 1000.0);
    TBcd Bcd{};
    // The field has two places, so -1.5 is stored with both and reads back as -1.50.
    std::memcpy(&Bcd, TextToFieldValue(Field(dtBcd, 0, 0, 2), "-1.5").data(), sizeof Bcd);
    EXPECT_TRUE(BcdIsNegative(Bcd));
    EXPECT_EQ(BcdPlaces(Bcd), 2);
    EXPECT_EQ(BcdToString(Bcd), "-1.50");
    // The literal is split because "a" is also a hexadecimal digit and would otherwise be taken
    // into the \xBC escape.
    const std::vector<uint8_t> Text = TextToFieldValue(Field(dtString, 0, 6), "\xC3\xBC"
                                                                              "a");
    // The two UTF-8 bytes of the first character become the single byte FC. A string of length 6
    // takes 7 bytes, and those after the text are zero.
    EXPECT_EQ(Text, (std::vector<uint8_t>{0xFC, 'a', 0, 0, 0, 0, 0}));
}

TEST(FieldValues, DamagedStoredValuesAreRefused) {
    // Day numbers start at 1, so a negative one has no date.
    const int32_t NoDay = -5;
    EXPECT_THROW(FieldValueToText(Field(dtDate), reinterpret_cast<const uint8_t*>(&NoDay), 4), EFieldValueError);
    // A day has 24 * 60 * 60 * 1000 = 86400000 milliseconds, so the last valid time is 86399999
    // and this value is one too many.
    const int32_t LateTime = 86400000;
    EXPECT_THROW(FieldValueToText(Field(dtTime), reinterpret_cast<const uint8_t*>(&LateTime), 4), EFieldValueError);
    TBcd Bcd{};
    // The fraction packs two decimal digits into each byte. With a precision of 32 the first byte
    // counts, and its halves A and B are no decimal digits.
    Bcd.Precision = 32;
    Bcd.Fraction[0] = 0xAB;
    EXPECT_THROW(FieldValueToText(Field(dtBcd, 0, 0, 2), reinterpret_cast<const uint8_t*>(&Bcd), sizeof Bcd),
                 EFieldValueError);
}

TEST(FieldValues, JsonNumbersOnlyWhereExact) {
    EXPECT_TRUE(FieldTextIsJsonNumber(Field(dtInteger), "-12"));
    // This is 2^53, up to which a double holds every whole number. The next one, 2^53 + 1, has no
    // double of its own, so a JSON reader that uses doubles would change it.
    EXPECT_TRUE(FieldTextIsJsonNumber(Field(dtLargeInt), "9007199254740992"));
    EXPECT_FALSE(FieldTextIsJsonNumber(Field(dtLargeInt), "9007199254740993"));
    // The exponent form that a float field gives back is also valid JSON.
    EXPECT_TRUE(FieldTextIsJsonNumber(Field(dtFloat), "1e+300"));
    // Here 11 digits before the point and 4 after it make 15, which a double always keeps. The
    // next value has 12 and 4, and 16 digits are not certain to survive.
    EXPECT_TRUE(FieldTextIsJsonNumber(Field(dtBcd, 0, 0, 4), "-12345678901.2345"));
    EXPECT_FALSE(FieldTextIsJsonNumber(Field(dtBcd, 0, 0, 4), "123456789012.3456"));
    // The field's type decides and not the look of the text, so a string field holding "12" stays
    // a string.
    EXPECT_FALSE(FieldTextIsJsonNumber(Field(dtString, 0, 5), "12"));
    EXPECT_FALSE(FieldTextIsJsonNumber(Field(dtBoolean), "TRUE"));
    EXPECT_FALSE(FieldTextIsJsonNumber(Field(dtDate), "2024-01-01"));
}

} // namespace
} // namespace larder::tool
