#include "engine/filters/expr_value_types.h"

#include <algorithm>

#include "engine/data/record_format.h"
#include "engine/types/field_types.h"

namespace larder {

uint32_t ExprDataSize(uint8_t DataType, uint8_t SubType, uint32_t Length) {
    TLarderFieldDefinition Definition{};
    Definition.DataType = DataType;
    Definition.SubType = SubType;
    // Longer declarations fail verification; they only must not wrap here.
    Definition.Length = static_cast<uint16_t>(std::min<uint32_t>(Length, 2 * MaxStringLength + 1));
    return DeriveDataSize(Definition);
}

uint32_t ExprFixedDataSize(uint8_t DataType, uint8_t SubType) {
    return ExprDataSize(DataType, SubType, SubType == stGuid ? GuidLength : MaxStringLength);
}

bool IsExprIntegerType(uint8_t DataType) {
    return DataType == dtSmallInt || DataType == dtInteger || DataType == dtWord || DataType == dtLargeInt;
}

bool IsExprNumberType(uint8_t DataType) {
    return IsExprIntegerType(DataType) || DataType == dtFloat || DataType == dtBcd;
}

bool IsExprDateTimeType(uint8_t DataType) {
    return DataType == dtDate || DataType == dtTime || DataType == dtTimeStamp;
}

} // namespace larder
