// The data types as expressions see them: value sizes and the type groups
// the verifier and evaluator test against.
#pragma once

#include <cstdint>
#include <string>

namespace larder {

// The value size of a type with a declared Length (strings and bytes; the
// other types have fixed sizes and ignore it).
uint32_t ExprDataSize(uint8_t DataType, uint8_t SubType, uint32_t Length);
// The value size of a type without a declared length: strings take their
// largest length.
uint32_t ExprFixedDataSize(uint8_t DataType, uint8_t SubType);

// small integer, integer, word, large integer
bool IsExprIntegerType(uint8_t DataType);
// the integers, float and BCD
bool IsExprNumberType(uint8_t DataType);
// date, time, time stamp
bool IsExprDateTimeType(uint8_t DataType);

class TLarderExprToken;

// The value of a number, boolean, date, time or time stamp node as one wide
// number (a BCD value exactly, since it carries at most four decimals);
// false for other types.
bool ExprNumberValue(const TLarderExprToken& Token, long double& Value);
// A BCD node's value in ten-thousandths; false for a damaged value.
bool ExprCurrencyValue(const TLarderExprToken& Token, int64_t& Value);

// Converts Source's value to the type into Target (which may be Source).
// With Exact, a conversion that would lose anything (a fraction, a value out
// of range, decimals beyond the target's) fails. On failure Target is left
// as it was and the answer is false. A NULL source gives NULL.
bool ExprConvertValue(const TLarderExprToken& Source, TLarderExprToken& Target, uint8_t DataType, uint8_t SubType,
                      uint32_t DataSize, uint8_t Decimals, bool Exact);

// Stores a number into the token in the token's own type (integers
// truncated, BCD rounded to its decimals); false when it does not fit.
bool ExprStoreNumber(TLarderExprToken& Token, long double Value);

// A value as text in the forms the parser and the date literals accept.
std::string ExprValueText(const TLarderExprToken& Token);

} // namespace larder
