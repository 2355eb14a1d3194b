// Value texts of defaults and limits: dates, times, numbers and booleans.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/data/field_text.h"
#include "engine/data/record_format.h"
#include "engine/types/bcd.h"
#include "engine/types/field_types.h"

namespace larder {
namespace {

// Checks the conversions between text and stored field values, from the lowest layer up. Day
// numbers come first, then the parsers for dates, times, time stamps, numbers and booleans, and
// last FieldValueFromText, which yields the raw bytes of a field's type. Dates are day counts
// starting at 1 for 0001-01-01, times are milliseconds since midnight, and a time stamp combines
// both in one double. Each parser reports refusal through its bool result.
TEST(FieldText, DayNumbers) {
    EXPECT_EQ(EncodeDayNumber(1, 1, 1), 1);
    // Day 693594 is also the date a time stamp gets when its text holds only a time.
    EXPECT_EQ(EncodeDayNumber(1899, 12, 30), 693594);
    EXPECT_EQ(EncodeDayNumber(2000, 3, 1) - EncodeDayNumber(2000, 2, 28), 2) << "2000 is a leap year";
    EXPECT_EQ(EncodeDayNumber(1900, 3, 1) - EncodeDayNumber(1900, 2, 28), 1) << "1900 is not";
    // Zero is the answer for a date that does not exist or lies outside the years 1 to 9999, so it
    // can never be a valid day number.
    EXPECT_EQ(EncodeDayNumber(2024, 2, 30), 0);
    EXPECT_EQ(EncodeDayNumber(0, 1, 1), 0);
    EXPECT_EQ(EncodeDayNumber(10000, 1, 1), 0);
    // Every day of a few centuries decodes to the date it came from.
    for (int32_t Day = EncodeDayNumber(1599, 12, 1); Day < EncodeDayNumber(2401, 3, 1); ++Day) {
        int Y = 0, M = 0, D = 0;
        ASSERT_TRUE(DecodeDayNumber(Day, Y, M, D));
        ASSERT_EQ(EncodeDayNumber(Y, M, D), Day);
    }
    int Y, M, D;
    EXPECT_TRUE(DecodeDayNumber(EncodeDayNumber(9999, 12, 31), Y, M, D));
    // Packing the three parts into one decimal number compares them at once: 9999 * 10000 + 12 *
    // 100 + 31 = 99991231.
    EXPECT_EQ(Y * 10000 + M * 100 + D, 99991231);
    EXPECT_FALSE(DecodeDayNumber(0, Y, M, D));
}

TEST(FieldText, DatesAndTimes) {
    int32_t Day = 0;
    EXPECT_TRUE(ParseDateText("2024-03-31", Day));
    EXPECT_EQ(Day, EncodeDayNumber(2024, 3, 31));
    // Blanks around the text are accepted, while the list below shows that anything else left over
    // after the day, even a time, is refused.
    EXPECT_TRUE(ParseDateText(" 1899-12-30 ", Day));
    EXPECT_EQ(Day, 693594);
    for (const char* Bad : {"2024-02-30", "2024/03/31", "2024-3", "31-03-2024x", "", "2024-03-31 10:00"})
        EXPECT_FALSE(ParseDateText(Bad, Day)) << Bad;

    struct TimeCase {
        const char* Text;
        bool Ok;
        int32_t Ms;
    };
    // A marker may stand before or after the time, with or without a blank. With one, hour 12
    // counts as 0 before noon, so "12:00 AM" is 0 and "12:00 pm" is 43200000. Minutes are
    // required, hours above 12 clash with a marker, and a fraction of four digits is refused.
    const TimeCase Times[] = {
        {"12:34", true, (12 * 60 + 34) * 60000},
        {"12:34:56", true, ((12 * 60 + 34) * 60 + 56) * 1000},
        {"12:34:56.789", true, ((12 * 60 + 34) * 60 + 56) * 1000 + 789},
        {"12:00 AM", true, 0},
        {"12:00 pm", true, 12 * 3600000},
        {"PM 1:30", true, (13 * 60 + 30) * 60000},
        {"11:59:59.999PM", true, 86399999},
        {"24:00", false, 0},
        {"13:00 PM", false, 0},
        {"12:60", false, 0},
        {"12", false, 0},
        {"12:34:56.7890", false, 0},
        {"AM", false, 0},
    };
    for (const TimeCase& C : Times) {
        int32_t Ms = -1;
        EXPECT_EQ(ParseTimeText(C.Text, Ms), C.Ok) << C.Text;
        // The output is compared only after success; nothing is expected of it when the text is
        // refused.
        if (C.Ok) {
            EXPECT_EQ(Ms, C.Ms) << C.Text;
        }
    }

    double Stamp = 0;
    EXPECT_TRUE(ParseTimeStampText("0001-01-01 00:00:01", Stamp));
    // Day 1 adds 1 * 86400000 and one second adds 1000, so the stamp is 86401000.
    EXPECT_EQ(Stamp, 86400000.0 + 1000.0);
    EXPECT_TRUE(ParseTimeStampText("2024-03-31", Stamp));
    EXPECT_EQ(Stamp, double(EncodeDayNumber(2024, 3, 31)) * 86400000.0);
    EXPECT_TRUE(ParseTimeStampText("06:00", Stamp));
    EXPECT_EQ(Stamp, 693594.0 * 86400000.0 + 6 * 3600000.0);
    // A valid date does not rescue a bad time: the whole text is refused.
    EXPECT_FALSE(ParseTimeStampText("2024-03-31 25:00", Stamp));
    EXPECT_FALSE(ParseTimeStampText("tomorrow", Stamp));
}

TEST(FieldText, Numbers) {
    int64_t I = 0;
    // Both limits are inclusive, so -32768 passes here and 32768 fails below.
    EXPECT_TRUE(ParseIntegerText("-32768", -32768, 32767, I));
    EXPECT_EQ(I, -32768);
    EXPECT_TRUE(ParseIntegerText("+12", -32768, 32767, I));
    EXPECT_EQ(I, 12);
    EXPECT_FALSE(ParseIntegerText("32768", -32768, 32767, I));
    EXPECT_FALSE(ParseIntegerText("1.0", -32768, 32767, I));
    EXPECT_FALSE(ParseIntegerText("+-1", -32768, 32767, I));
    EXPECT_FALSE(ParseIntegerText("", -32768, 32767, I));
    // Twenty digits do not fit in 64 bits, so the overflow has to be noticed during conversion; a
    // range check on a wrapped result could miss it.
    EXPECT_FALSE(ParseIntegerText("99999999999999999999", INT64_MIN, INT64_MAX, I));

    double D = 0;
    EXPECT_TRUE(ParseFloatText("1.5", D));
    EXPECT_EQ(D, 1.5);
    EXPECT_TRUE(ParseFloatText("-2.5e3", D));
    EXPECT_EQ(D, -2500.0);
    EXPECT_FALSE(ParseFloatText("1,5", D)) << "the separator is always '.'";
    EXPECT_FALSE(ParseFloatText("inf", D));
    EXPECT_FALSE(ParseFloatText("nan", D));
    // A number too large for a double is refused instead of becoming infinity, in line with the
    // refusal of "inf" above.
    EXPECT_FALSE(ParseFloatText("1e999", D));

    bool B = false;
    EXPECT_TRUE(ParseBooleanText("True", B));
    EXPECT_TRUE(B);
    EXPECT_TRUE(ParseBooleanText("FALSE", B));
    EXPECT_FALSE(B);
    EXPECT_FALSE(ParseBooleanText("1", B));
}

TEST(FieldText, ValuesFromTextForEveryType) {
    // Builds a zeroed definition and derives its sizes from type, length and decimals, without
    // installing it in a record.
    auto Def = [](uint8_t Type, uint16_t Length = 0, uint8_t Decimals = 0) {
        TLarderFieldDefinition D{};
        D.DataType = Type;
        D.Length = Length;
        D.Decimals = Decimals;
        DeriveFieldSizes(D);
        return D;
    };
    // The largest value written here is the BCD with 34 bytes.
    uint8_t V[64];
    // The argument only supplies the type to read. Copying the bytes avoids reading the array
    // through a pointer of another type, which alignment and aliasing rules forbid.
    auto As = [&](auto Sample) {
        decltype(Sample) Out;
        std::memcpy(&Out, V, sizeof(Out));
        return Out;
    };
    ASSERT_TRUE(FieldValueFromText(Def(dtString, 4), "abcdef", V));
    // Building the string relies on a terminator after the fourth character.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(V)), "abcd");
    ASSERT_TRUE(FieldValueFromText(Def(dtDate), "1899-12-30", V));
    EXPECT_EQ(As(int32_t{}), 693594);
    ASSERT_TRUE(FieldValueFromText(Def(dtTime), "00:00:01", V));
    EXPECT_EQ(As(int32_t{}), 1000);
    ASSERT_TRUE(FieldValueFromText(Def(dtBoolean), "true", V));
    EXPECT_EQ(As(uint16_t{}), 1);
    ASSERT_TRUE(FieldValueFromText(Def(dtSmallInt), "-7", V));
    EXPECT_EQ(As(int16_t{}), -7);
    ASSERT_TRUE(FieldValueFromText(Def(dtWord), "65535", V));
    EXPECT_EQ(As(uint16_t{}), 65535);
    EXPECT_FALSE(FieldValueFromText(Def(dtWord), "-1", V));
    ASSERT_TRUE(FieldValueFromText(Def(dtInteger), "2147483647", V));
    EXPECT_EQ(As(int32_t{}), 2147483647);
    // 3000000000 is beyond the 32-bit maximum of 2147483647, so a narrower step on the way would
    // show.
    ASSERT_TRUE(FieldValueFromText(Def(dtLargeInt), "3000000000", V));
    EXPECT_EQ(As(int64_t{}), 3000000000LL);
    ASSERT_TRUE(FieldValueFromText(Def(dtFloat), "0.25", V));
    EXPECT_EQ(As(double{}), 0.25);
    // The field's two decimals limit the value, so 3.14159 is stored as 3.14.
    ASSERT_TRUE(FieldValueFromText(Def(dtBcd, 0, 2), "3.14159", V));
    TBcd B;
    std::memcpy(&B, V, sizeof(B));
    EXPECT_EQ(BcdToString(B), "3.14");
    EXPECT_FALSE(FieldValueFromText(Def(dtBlob), "x", V));

    // The CURRENT_ constants need a clock reading.
    EXPECT_FALSE(FieldValueFromText(Def(dtDate), "CURRENT_DATE", V));
    // The time part is 3600000 ms, one hour after midnight, so a date-only result differs from a
    // full time stamp.
    const TLarderClockReading Now{EncodeDayNumber(2024, 3, 31), 3600000};
    ASSERT_TRUE(FieldValueFromText(Def(dtDate), "CURRENT_DATE", V, &Now));
    EXPECT_EQ(As(int32_t{}), Now.DayNumber);
    // In a time stamp field CURRENT_DATE means midnight of that day; the clock's time part must
    // not leak in.
    ASSERT_TRUE(FieldValueFromText(Def(dtTimeStamp), "CURRENT_DATE", V, &Now));
    EXPECT_EQ(As(double{}), double(Now.DayNumber) * 86400000.0);
    ASSERT_TRUE(FieldValueFromText(Def(dtTimeStamp), "CURRENT_TIMESTAMP", V, &Now));
    EXPECT_EQ(As(double{}), double(Now.DayNumber) * 86400000.0 + 3600000.0);
    ASSERT_TRUE(FieldValueFromText(Def(dtTime), "CURRENT_TIME", V, &Now));
    EXPECT_EQ(As(int32_t{}), 3600000);
}

} // namespace
} // namespace larder
