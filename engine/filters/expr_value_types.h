// The data types as expressions see them: value sizes and the type groups
// the verifier and evaluator test against.
#pragma once

#include <cstdint>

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

} // namespace larder
