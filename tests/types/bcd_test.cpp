// Packed decimal values: digit placement, rounding, limits and the currency form.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "engine/types/bcd.h"

namespace larder {
namespace {

// Checks packed decimals by converting text and 64-bit currency amounts to TBcd and back. Digits
// sit two to a byte, high nibble first, while SignSpecialPlaces holds the sign in bit 0x80 and the
// count of decimals below it. StringToBcd fills 32 digits aligned to the right, so 12.34 leaves
// fourteen zero bytes before 0x12 0x34. Later tests patch the members directly to reach shapes and
// damage that the text conversion does not produce.
TEST(Bcd, DigitsFillTheFirstSixteenBytesMostSignificantFirst) {
    TBcd B{};
    ASSERT_TRUE(StringToBcd("12.34", 2, B));
    // The unary plus turns the byte into an int temporary, so the assertion binds no reference to
    // the member and a failure prints a number instead of a character.
    EXPECT_EQ(+B.Precision, 32);
    EXPECT_EQ(+B.SignSpecialPlaces, 2);
    for (int I = 0; I < 14; ++I) EXPECT_EQ(B.Fraction[I], 0) << I;
    EXPECT_EQ(B.Fraction[14], 0x12);
    EXPECT_EQ(B.Fraction[15], 0x34);
    for (int I = 16; I < 32; ++I) EXPECT_EQ(B.Fraction[I], 0) << "beyond the precision stays zero: " << I;

    ASSERT_TRUE(StringToBcd("-0.5", 4, B));
    // 0x84 is the sign bit 0x80 plus 4 places; -0.5 at four decimals is stored as the digits 5000.
    EXPECT_EQ(+B.SignSpecialPlaces, 0x84);
    EXPECT_EQ(B.Fraction[14], 0x50);
    EXPECT_EQ(B.Fraction[15], 0x00);

    // Thirty integer digits and two decimals use every digit of precision 32.
    ASSERT_TRUE(StringToBcd("123456789012345678901234567890.12", 2, B));
    EXPECT_EQ(B.Fraction[0], 0x12);
    EXPECT_EQ(B.Fraction[15], 0x12);
    EXPECT_EQ(BcdToString(B), "123456789012345678901234567890.12");
}

TEST(Bcd, TextConversions) {
    struct Case {
        const char* Text;
        uint8_t Decimals;
        bool Ok;
        const char* Back;
    };
    // Decimals are padded before the length is judged: 31 integer digits plus one decimal just fit
    // 32, while 32 integer digits plus one decimal need 33 and are refused.
    const Case Cases[] = {
        {"0", 0, true, "0"},
        {" 42 ", 0, true, "42"},
        {"+7.5", 1, true, "7.5"},
        {"7.5", 3, true, "7.500"},
        {"1.235", 2, true, "1.24"}, // half away from zero
        {"-1.235", 2, true, "-1.24"},
        {"-1.234", 2, true, "-1.23"},
        {"9.999", 2, true, "10.00"}, // rounding carries into the integer part
        {".25", 2, true, "0.25"},
        {"-0.00", 2, true, "0.00"}, // no negative zero
        {"1234567890123456789012345678901", 1, true, "1234567890123456789012345678901.0"},
        {"12345678901234567890123456789012", 1, false, ""},
        {"99999999999999999999999999999999", 0, true, "99999999999999999999999999999999"},
        {"", 2, false, ""},
        {"-", 2, false, ""},
        {"abc", 2, false, ""},
        {"1.2.3", 2, false, ""},
        {"1e3", 2, false, ""},
        {"1,5", 2, false, ""},
    };
    for (const Case& C : Cases) {
        TBcd B{};
        EXPECT_EQ(StringToBcd(C.Text, C.Decimals, B), C.Ok) << C.Text;
        if (C.Ok) {
            EXPECT_EQ(BcdToString(B), C.Back) << C.Text;
        }
    }
    // Rounding 99…9.9 up overflows the precision.
    TBcd B{};
    EXPECT_FALSE(StringToBcd("99999999999999999999999999999999.9", 0, B));
}

TEST(Bcd, CurrencyForm) {
    struct Case {
        int64_t Currency;
        uint8_t Decimals;
        const char* Text;
        int64_t Back;
    };
    // Currency counts ten-thousandths, so 123400 is 12.34. Rounding to fewer decimals loses value
    // for good, which is why Back differs from Currency in some rows: -12350 is -1.235, becomes -1
    // at zero decimals and returns as -10000.
    const Case Cases[] = {
        {123400, 2, "12.34", 123400},
        {-5000, 4, "-0.5000", -5000},
        {12345, 2, "1.23", 12300}, // 1.2345 rounds to 1.23
        {12350, 2, "1.24", 12400},
        {-12350, 0, "-1", -10000},
        {0, 0, "0", 0},
        {std::numeric_limits<int64_t>::max(), 4, "922337203685477.5807", std::numeric_limits<int64_t>::max()},
        {std::numeric_limits<int64_t>::min(), 4, "-922337203685477.5808", std::numeric_limits<int64_t>::min()},
    };
    for (const Case& C : Cases) {
        TBcd B{};
        ASSERT_TRUE(CurrencyToBcd(C.Currency, C.Decimals, B)) << C.Currency;
        EXPECT_EQ(BcdToString(B), C.Text);
        // Starting at 1 lets the zero row prove that the result is really written.
        int64_t Back = 1;
        ASSERT_TRUE(BcdToCurrency(B, Back)) << C.Text;
        EXPECT_EQ(Back, C.Back) << C.Text;
    }
}

TEST(Bcd, CurrencyOfUnusualAndDamagedValues) {
    int64_t V = 1;
    TBcd Empty{};
    ASSERT_TRUE(BcdToCurrency(Empty, V));
    EXPECT_EQ(V, 0) << "precision 0 counts as 0";

    TBcd Six{};
    ASSERT_TRUE(StringToBcd("1.234567", 6, Six));
    ASSERT_TRUE(BcdToCurrency(Six, V));
    // 1.234567 is 12345.67 ten-thousandths, which rounds up to 12346.
    EXPECT_EQ(V, 12346);

    // Precision 4 with one decimal: digits 1 2 3 4 are 123.4.
    TBcd Short{};
    Short.Precision = 4;
    Short.SignSpecialPlaces = 0x81;
    Short.Fraction[0] = 0x12;
    Short.Fraction[1] = 0x34;
    ASSERT_TRUE(BcdToCurrency(Short, V));
    EXPECT_EQ(V, -1234000);
    EXPECT_EQ(BcdToString(Short), "-123.4");

    TBcd Bad{};
    ASSERT_TRUE(StringToBcd("1", 0, Bad));
    // The high nibble 0xA is no decimal digit, and byte 3 lies within the 16 bytes that precision
    // 32 covers.
    Bad.Fraction[3] = 0xA0;
    EXPECT_FALSE(BcdIsValid(Bad));
    EXPECT_FALSE(BcdToCurrency(Bad, V));
    EXPECT_EQ(BcdToString(Bad), "");

    TBcd TooManyPlaces{};
    TooManyPlaces.Precision = 2;
    // Three decimal places cannot come out of two digits, so the conversion refuses the value.
    TooManyPlaces.SignSpecialPlaces = 3;
    EXPECT_FALSE(BcdToCurrency(TooManyPlaces, V));

    TBcd Huge{};
    // 10^15 times 10000 is 10^19, above the int64_t maximum of about 9.22 * 10^18, although the
    // decimal itself is valid.
    ASSERT_TRUE(StringToBcd("1000000000000000", 0, Huge));
    EXPECT_FALSE(BcdToCurrency(Huge, V)) << "beyond the 64-bit currency range";
}

} // namespace
} // namespace larder
