// The verifier checks and types a parsed expression tree, prepares a filter
// tree for evaluation (orientation, constant folding, partial and
// case-insensitive string comparison) and evaluates a tree for one record.
// Evaluation raises nothing for ordinary data: a result that cannot be
// computed is NULL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/errors/error_codes.h"
#include "engine/filters/expr_field_source.h"
#include "engine/filters/expr_parser.h"
#include "engine/filters/expr_token.h"
#include "engine/library/base_object.h"

namespace larder {

// Resolves the column name of a field node (FFieldName): fills FFieldNumber,
// FDataType, FSubType, FDataSize and FDataDecimals; false for an unknown name.
using TLarderExprFieldCallback = bool (*)(void* ClientData, TLarderExprToken& FieldToken);

// The truth of a boolean expression for one record.
enum class TLarderExprResult : uint8_t {
    erFalse,
    erTrue,
    erNull,
};

// The message the cursor raises for a filter that is not a truth value.
inline constexpr std::string_view NotBooleanFilterMessage = "filter expression must be a boolean expression";

class TLarderExprVerifier : public TLarderBaseObject {
public:
    explicit TLarderExprVerifier(void* Owner = nullptr);

    void SetFieldCallback(void* ClientData, TLarderExprFieldCallback FieldCallback);
    // Resolves columns through the source's FindExprField.
    void SetFieldSource(TLarderExprFieldSource* Source);
    // Sets the code, names and context for a filter of the table: 10051 and
    // "filter expression".
    void SetFilterContext(std::string_view DatabaseName, std::string_view TableName);

    // Checks and types the tree in place and sets the parent links. With
    // TransformBooleans, bare truth values become comparisons with TRUE; with
    // AllowUnknownTypes an untyped NULL constant passes every type check.
    void VerifyExpression(TLarderExprToken& Expression, bool TransformBooleans, bool AllowUnknownTypes);

    // Mirrors a comparison at the root (below a chain of NOTs) whose column
    // stands on the right, so that columns stand on the left.
    static void OrientComparisons(TLarderExprToken& Token);

    // A new tree ready for evaluation: constants folded, partial and
    // case-insensitive string comparisons marked. Column nodes read through
    // DataSource.
    TLarderExprTokenPtr PrepareFilterExpression(const TLarderExprToken& Token, TLarderExprFieldSource* DataSource,
                                                bool NoPartialMatch, bool CaseInsensitive, uint32_t LocaleID);

    // Evaluates ExpToken once without a record into a new constant node; when
    // TypeToken is given and the result (not a string) has another type, the
    // value is converted to TypeToken's type (FInvalidValue when it fails).
    static TLarderExprTokenPtr FoldConstant(const TLarderExprToken* TypeToken, const TLarderExprToken& ExpToken,
                                            uint32_t LocaleID);

    // Evaluates the subtree in place for the record. Column nodes are read
    // through DataSource; without one a column raises 11949.
    static void EvaluateExpression(TLarderExprToken& Token, const uint8_t* RecordBuffer,
                                   TLarderExprFieldSource* DataSource, uint32_t LocaleID);
    // EvaluateExpression of a boolean tree, answered as its truth.
    static TLarderExprResult Evaluate(TLarderExprToken& Token, const uint8_t* RecordBuffer,
                                      TLarderExprFieldSource* DataSource, uint32_t LocaleID);

    static void FreeExpression(TLarderExprToken* Token) { delete Token; }

    // --- Errors; they raise FErrorCode and never return.
    [[noreturn]] void ExpectedTypesError(const TLarderExprToken& ExpToken, const uint8_t* ValidDataTypes,
                                         size_t DataTypeCount, const uint8_t* ValidSubTypes, size_t SubTypeCount);
    [[noreturn]] void ExpectedTokenTypesError(const TLarderExprToken& ExpToken, std::string_view Expected);
    [[noreturn]] void GeneralError(const TLarderExprToken& ExpToken, const std::string& Message);

    // --- Fields.
    void* FOwner = nullptr;
    uint16_t FErrorCode = errFilterError;
    std::string FErrorDBName;
    std::string FErrorTableName;
    std::string FErrorContext{FilterErrorContext};
    TLarderExprFieldCallback FFieldCallback = nullptr;
    void* FFieldClientData = nullptr;

private:
    void Verify(TLarderExprToken& Token, bool TransformBooleans, bool AllowUnknownTypes);
    void VerifyFunction(TLarderExprToken& Token, bool AllowUnknownTypes);
    void TransformBoolean(TLarderExprToken& Token);
    void VerifyDateTimeLiteral(const TLarderExprToken& LeftToken, TLarderExprToken& RightToken);
    void CheckBinaryTypes(TLarderExprOperator Operator, const TLarderExprToken& Left, const TLarderExprToken& Right,
                          bool AllowUnknownTypes);
    TLarderExprFieldSource* FFieldSource = nullptr;
};

} // namespace larder
