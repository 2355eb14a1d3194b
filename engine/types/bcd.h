// The packed-decimal value of BCD fields (34 bytes in a record) and its
// conversions. The first `Precision` digits of `Fraction`, two per byte with
// the high nibble first, hold the number most significant digit first; the
// last (SignSpecialPlaces & 63) of them are decimals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace larder {

inline constexpr uint8_t BcdPrecision = 32;
inline constexpr uint8_t BcdSignBit = 0x80;
inline constexpr uint8_t BcdPlacesMask = 0x3F;
inline constexpr std::size_t BcdMaxDigits = 64;
// Ten-thousandths per unit of the currency form (a signed 64-bit count).
inline constexpr int64_t CurrencyScale = 10000;

#pragma pack(push, 1)
struct TBcd {
    uint8_t Precision;
    uint8_t SignSpecialPlaces;
    uint8_t Fraction[32];
};
#pragma pack(pop)

static_assert(sizeof(TBcd) == 34);
static_assert(offsetof(TBcd, Precision) == 0);
static_assert(offsetof(TBcd, SignSpecialPlaces) == 1);
static_assert(offsetof(TBcd, Fraction) == 2);

// Digit Index (0 = most significant) of the fraction.
uint8_t BcdDigit(const TBcd& Value, std::size_t Index);
void SetBcdDigit(TBcd& Value, std::size_t Index, uint8_t Digit);
inline bool BcdIsNegative(const TBcd& Value) { return (Value.SignSpecialPlaces & BcdSignBit) != 0; }
inline uint8_t BcdPlaces(const TBcd& Value) { return Value.SignSpecialPlaces & BcdPlacesMask; }

// A value of Precision 32 with the given decimal places. Text: optional
// blanks, an optional sign, digits with an optional "." and digits. Extra
// decimals are rounded half away from zero. False when the text is not a
// number or the integer part does not fit into 32 − Decimals digits.
bool StringToBcd(std::string_view Text, uint8_t Decimals, TBcd& Result);
// The value as text with "." and exactly its decimal places ("-12.30");
// empty for an invalid value. A value of Precision 0 reads as "0".
std::string BcdToString(const TBcd& Value);
// The currency form (ten-thousandths) with Precision 32 and Decimals places;
// decimals beyond Decimals are rounded half away from zero.
bool CurrencyToBcd(int64_t Value, uint8_t Decimals, TBcd& Result);
// The value in ten-thousandths, rounded half away from zero. Precision 0
// counts as 0. False for a damaged value (a digit above 9, more places than
// digits, precision above 64) or one beyond the 64-bit range.
bool BcdToCurrency(const TBcd& Value, int64_t& Result);
// Whether every digit and the places fit the precision.
bool BcdIsValid(const TBcd& Value);

} // namespace larder
