#include "engine/filters/expr_verifier.h"

#include "engine/errors/error_record.h"

namespace larder {

TLarderExprVerifier::TLarderExprVerifier(void* Owner) : FOwner(Owner) {}

void TLarderExprVerifier::SetFieldCallback(void* ClientData, TLarderExprFieldCallback FieldCallback) {
    FFieldClientData = ClientData;
    FFieldCallback = FieldCallback;
}

void TLarderExprVerifier::SetFieldSource(TLarderExprFieldSource* Source) { FFieldSource = Source; }

void TLarderExprVerifier::SetFilterContext(std::string_view DatabaseName, std::string_view TableName) {
    FErrorCode = errFilterError;
    FErrorDBName = DatabaseName;
    FErrorTableName = TableName;
    FErrorContext = FilterErrorContext;
}

void TLarderExprVerifier::VerifyExpression(TLarderExprToken&, bool, bool) {}

void TLarderExprVerifier::OrientComparisons(TLarderExprToken&) {}

TLarderExprTokenPtr TLarderExprVerifier::PrepareFilterExpression(const TLarderExprToken& Token, TLarderExprFieldSource*,
                                                                 bool, bool, uint32_t) {
    return Token.Clone();
}

TLarderExprTokenPtr TLarderExprVerifier::FoldConstant(const TLarderExprToken*, const TLarderExprToken& ExpToken,
                                                      uint32_t) {
    return ExpToken.Clone();
}

void TLarderExprVerifier::EvaluateExpression(TLarderExprToken&, const uint8_t*, TLarderExprFieldSource*, uint32_t) {}

TLarderExprResult TLarderExprVerifier::Evaluate(TLarderExprToken& Token, const uint8_t* RecordBuffer,
                                                TLarderExprFieldSource* DataSource, uint32_t LocaleID) {
    EvaluateExpression(Token, RecordBuffer, DataSource, LocaleID);
    if (Token.FIsNull)
        return TLarderExprResult::erNull;
    return Token.BooleanValue() ? TLarderExprResult::erTrue : TLarderExprResult::erFalse;
}

void TLarderExprVerifier::GeneralError(const TLarderExprToken& ExpToken, const std::string& Message) {
    TLarderErrorContext Context;
    Context.Message = Message + " in " + FErrorContext;
    Context.Line = static_cast<uint32_t>(ExpToken.FLine);
    Context.Column = static_cast<uint32_t>(ExpToken.FColumn);
    Context.TableName = FErrorTableName;
    Context.DatabaseName = FErrorDBName;
    RaiseError(FErrorCode, Context);
}

void TLarderExprVerifier::ExpectedTokenTypesError(const TLarderExprToken& ExpToken, std::string_view Expected) {
    GeneralError(ExpToken, "Expected " + std::string(Expected) + " but instead found " + ExpToken.FTokenLiteral);
}

void TLarderExprVerifier::ExpectedTypesError(const TLarderExprToken& ExpToken, const uint8_t*, size_t, const uint8_t*,
                                             size_t) {
    ExpectedTokenTypesError(ExpToken, "NULL expression");
}

} // namespace larder
