// The pieces of evaluation that the preparation, the functions and the
// cursor's optimizer share: text order, comparison with the NULL rules,
// the LIKE matcher and the walk over a tree.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/filters/expr_field_source.h"
#include "engine/filters/expr_token.h"

namespace larder {

// Order of two texts: with a locale its collation (case ignored on
// request), with locale 0 their bytes (upper-cased first on request); a
// PartialLength above 0 compares only that many leading characters.
int ExprCompareText(std::string_view A, std::string_view B, uint32_t LocaleID, bool CaseInsensitive,
                    int32_t PartialLength);
// Whether "L Operator R" holds for two evaluated values, by the NULL rules
// of comparisons.
bool ExprCompare(TLarderExprOperator Operator, const TLarderExprToken& L, const TLarderExprToken& R, uint32_t LocaleID,
                 bool CaseInsensitive = false, int32_t PartialLength = 0);
// Whether Value matches the LIKE Pattern ("%", "_", and the first character
// of Escape, when given, before a literal one).
bool ExprLike(std::string_view Value, std::string_view Pattern, std::string_view Escape, uint32_t LocaleID);

void ExprEvaluateNode(TLarderExprToken& Token, const uint8_t* RecordBuffer, TLarderExprFieldSource* DataSource,
                      uint32_t LocaleID);
// A function node: its arguments, then its value.
void ExprEvaluateFunction(TLarderExprToken& Token, const uint8_t* RecordBuffer, TLarderExprFieldSource* DataSource,
                          uint32_t LocaleID);

} // namespace larder
