// Evaluation of a verified tree for one record: NULL rules, comparisons,
// LIKE, IN, BETWEEN, logic and arithmetic. Nothing here raises for ordinary
// data; a value that cannot be computed is NULL.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/data/field_text.h"
#include "engine/errors/error_record.h"
#include "engine/filters/expr_evaluator.h"
#include "engine/filters/expr_value_types.h"
#include "engine/filters/expr_verifier.h"
#include "engine/os/locale_services.h"
#include "engine/types/field_types.h"

namespace larder {

namespace {

// Bytes compare as unsigned values, and length breaks a tie, so "ab" comes before "abc". Only the
// sign of the result has a meaning, since memcmp may return any magnitude.
int ByteCompare(std::string_view A, std::string_view B) {
    const size_t N = std::min(A.size(), B.size());
    // An empty view may hold a null pointer, which memcmp must not be given. The sizes then
    // decide.
    const int C = N == 0 ? 0 : std::memcmp(A.data(), B.data(), N);
    if (C != 0)
        return C;
    return A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
}

bool BothText(const TLarderExprToken& L, const TLarderExprToken& R) { return L.IsStringType() && R.IsStringType(); }

bool IsBytes(uint8_t DataType) { return DataType == dtBytes || DataType == dtVarBytes; }

// Order of two non-NULL values that are not both texts.
int CompareNonText(const TLarderExprToken& L, const TLarderExprToken& R) {
    // Raw bytes skip the number and text paths. The length is the smaller of the declared size and
    // the bytes really held, so the views stay inside FValue.
    if (IsBytes(L.FDataType) && IsBytes(R.FDataType)) {
        const auto* A = reinterpret_cast<const char*>(L.FValue.data());
        const auto* B = reinterpret_cast<const char*>(R.FValue.data());
        return ByteCompare({A, std::min<size_t>(L.FDataSize, L.FValue.size())},
                           {B, std::min<size_t>(R.FDataSize, R.FValue.size())});
    }
    long double A = 0, B = 0;
    // One side without a number is enough to leave the numeric path. The text order used then is
    // bytewise: locale, case and partial length play no part in it.
    if (!ExprNumberValue(L, A) || !ExprNumberValue(R, B)) {
        // Texts against anything else compare as texts.
        return ByteCompare(ExprValueText(L), ExprValueText(R));
    }
    // A date against a time stamp: its day number in milliseconds.
    if (L.FDataType == dtDate && R.FDataType == dtTimeStamp)
        A *= MillisecondsPerDay;
    else if (R.FDataType == dtDate && L.FDataType == dtTimeStamp)
        B *= MillisecondsPerDay;
    return A < B ? -1 : (B < A ? 1 : 0);
}

// Turns a three-way order into the answer of one operator. Only the sign of Order is read, so the
// raw results of memcmp or a collation fit. Operators that are not comparisons hold for nothing.
bool Holds(TLarderExprOperator Operator, int Order) {
    switch (Operator) {
    case eoEQ: return Order == 0;
    case eoNE: return Order != 0;
    case eoLT: return Order < 0;
    case eoGT: return Order > 0;
    case eoLE: return Order <= 0;
    case eoGE: return Order >= 0;
    default: return false;
    }
}

} // namespace

int ExprCompareText(std::string_view A, std::string_view B, uint32_t LocaleID, bool CaseInsensitive,
                    int32_t PartialLength) {
    // The cut comes before collation or upper-casing and counts bytes. With length 2, "Smith" and
    // "Smythe" both become "Sm" and are equal; with 3, "Smi" and "Smy" differ. Zero or less
    // compares the whole texts.
    if (PartialLength > 0) {
        A = A.substr(0, std::min<size_t>(A.size(), static_cast<size_t>(PartialLength)));
        B = B.substr(0, std::min<size_t>(B.size(), static_cast<size_t>(PartialLength)));
    }
    // With a locale, the collation also decides about case. The upper-casing further down serves
    // byte order alone.
    if (LocaleID != 0)
        return os::CompareString(LocaleID, CaseInsensitive ? os::ckCaseInsensitive : os::ckKey, A, B);
    if (!CaseInsensitive)
        return ByteCompare(A, B);
    // Upper-casing works in place, so it needs copies; the views point into the callers' values.
    std::string UA(A), UB(B);
    os::CharUpper(UA);
    os::CharUpper(UB);
    return ByteCompare(UA, UB);
}

// Gives a plain true or false even for NULLs, so the logic nodes above need no third state. The
// order of the tests matters: text ordering first, then the NULL rules, then the values
// themselves.
bool ExprCompare(TLarderExprOperator Operator, const TLarderExprToken& L, const TLarderExprToken& R, uint32_t LocaleID,
                 bool CaseInsensitive, int32_t PartialLength) {
    const bool Text = BothText(L, R);
    const bool Ordering = Operator != eoEQ && Operator != eoNE;
    // Equality is left out on purpose: NULL < 'a' and NULL <= '' hold because NULL stands for
    // empty text, while NULL = '' falls through to the rules below and fails.
    if (Text && Ordering) // a NULL text is the empty text
        return Holds(Operator,
                     ExprCompareText(L.StringValue(), R.StringValue(), LocaleID, CaseInsensitive, PartialLength));
    if (L.FIsNull || R.FIsNull) {
        // Two NULLs count as equal, so =, <= and >= hold while <, > and <> do not.
        if (L.FIsNull && R.FIsNull)
            return Operator == eoEQ || Operator == eoLE || Operator == eoGE;
        // With a single NULL only <> holds: 5 < NULL and 5 > NULL are both false.
        return Operator == eoNE;
    }
    const int Order = Text ? ExprCompareText(L.StringValue(), R.StringValue(), LocaleID, CaseInsensitive, PartialLength)
                           : CompareNonText(L, R);
    return Holds(Operator, Order);
}

// Greedy matching with one point of return. For "abcbd" LIKE "a%bd", the % first takes nothing and
// "b" matches, but "c" is not "d". The % then grows to "b" and on to "bc", after which "bd"
// matches to the end.
bool ExprLike(std::string_view Value, std::string_view Pattern, std::string_view Escape, uint32_t LocaleID) {
    const bool HasEscape = !Escape.empty();
    const char EscapeChar = HasEscape ? Escape.front() : '\0';
    // Identical bytes match without a collation call. With a locale, two different characters that
    // its collation calls equal match as well.
    auto Same = [&](char A, char B) {
        if (A == B)
            return true;
        return LocaleID != 0 && os::CompareString(LocaleID, os::ckKey, {&A, 1}, {&B, 1}) == 0;
    };
    size_t V = 0, P = 0;
    size_t StarP = std::string_view::npos, StarV = 0;
    while (V < Value.size()) {
        if (P < Pattern.size()) {
            char C = Pattern[P];
            if (C == '%') {
                // Remembers the pattern just after the % and the value position where it starts
                // out empty. A later % replaces the earlier one, which is enough: the part before
                // it has already matched at its earliest place.
                StarP = ++P;
                StarV = V;
                continue;
            }
            // The escape works only with a character after it, so one that ends the pattern
            // matches as itself. With escape "!", the pattern "50!%" matches just "50%", and the
            // pair moves P by 2.
            const bool Literal = HasEscape && C == EscapeChar && P + 1 < Pattern.size();
            if (Literal)
                C = Pattern[P + 1];
            if ((!Literal && C == '_') || Same(C, Value[V])) {
                P += Literal ? 2 : 1;
                ++V;
                continue;
            }
        }
        // Reached on a mismatch and also when the pattern ends before the value. Without an
        // earlier % nothing can absorb the difference.
        if (StarP == std::string_view::npos)
            return false;
        P = StarP;
        V = ++StarV;
    }
    while (P < Pattern.size() && Pattern[P] == '%') ++P;
    // The value is used up, so only % signs may be left over: "ab" matches "ab%%" but not "ab_".
    return P == Pattern.size();
}

namespace {

void EvaluateNode(TLarderExprToken& Token, const uint8_t* RecordBuffer, TLarderExprFieldSource* DataSource,
                  uint32_t LocaleID);

void SetNullResult(TLarderExprToken& Token) { Token.SetNull(); }

// + − × ÷ MOD of two evaluated operands, in the node's result type.
void EvaluateArithmetic(TLarderExprToken& Token, const TLarderExprToken& L, const TLarderExprToken& R) {
    const TLarderExprOperator Operator = Token.FTokenOperator;
    // Concatenation comes before the NULL test below, so 'a' + NULL is 'a', whereas 1 + NULL is
    // NULL.
    if (Operator == eoADD && Token.IsStringType()) {
        // A NULL string counts as empty here.
        std::string Text(L.StringValue());
        Text += R.StringValue();
        Token.SetString(Text);
        return;
    }
    if (L.FIsNull || R.FIsNull || Token.FDataType == dtUnknown) {
        SetNullResult(Token);
        return;
    }
    long double A = 0, B = 0;
    if (!ExprNumberValue(L, A) || !ExprNumberValue(R, B)) {
        SetNullResult(Token);
        return;
    }
    // Time stamp arithmetic works in milliseconds, a date operand included.
    if (L.FDataType == dtTimeStamp || R.FDataType == dtTimeStamp) {
        if (L.FDataType == dtDate)
            A *= MillisecondsPerDay;
        if (R.FDataType == dtDate)
            B *= MillisecondsPerDay;
    }
    long double Result = 0;
    // Date and time nodes hold whole numbers like integers do, so their quotient is cut toward
    // zero: 7 / 2 gives 3 and -7 / 2 gives -3, where a float node keeps 3.5.
    const bool Integral = IsExprIntegerType(Token.FDataType) || Token.FDataType == dtDate || Token.FDataType == dtTime;
    switch (Operator) {
    case eoADD: Result = A + B; break;
    case eoSUB: Result = A - B; break;
    case eoMUL: Result = A * B; break;
    case eoDIV:
        // Division by zero gives NULL, which keeps infinity and NaN out of the tree and does not
        // stop the scan with an error.
        if (B == 0) {
            SetNullResult(Token);
            return;
        }
        Result = Integral ? std::trunc(A / B) : A / B;
        break;
    case eoMOD:
        if (B == 0) {
            SetNullResult(Token);
            return;
        }
        // The remainder takes the sign of the dividend: -7 MOD 3 is -1 and 7 MOD -3 is 1.
        Result = std::fmod(A, B);
        break;
    default: SetNullResult(Token); return;
    }
    // An overflow to infinity and a number the node's type refuses both end as NULL.
    if (!std::isfinite(Result) || !ExprStoreNumber(Token, Result))
        SetNullResult(Token);
}

// Expects evaluated arguments, with the tested value first: LIKE needs at least two and BETWEEN
// three. The NOT forms negate the finished boolean, so a NULL that fails the plain form satisfies
// the negated one.
bool EvaluateExtended(TLarderExprToken& Token, uint32_t LocaleID) {
    const auto& Args = Token.FArgumentExpTokens;
    const TLarderExprToken& First = *Args[0];
    switch (Token.FTokenOperator) {
    case eoLIKE:
    case eoNOTLIKE: {
        const TLarderExprToken& Pattern = *Args[1];
        bool Match = false;
        if (!First.FIsNull && !Pattern.FIsNull) {
            const std::string_view Escape = Args.size() > 2 ? Args[2]->StringValue() : std::string_view();
            Match = ExprLike(First.StringValue(), Pattern.StringValue(), Escape, LocaleID);
        }
        return Token.FTokenOperator == eoLIKE ? Match : !Match;
    }
    case eoIN:
    case eoNOTIN: {
        bool Found = false;
        // Stops at the first hit. By the NULL rules of ExprCompare, NULL IN (1, NULL) is true.
        for (size_t I = 1; I < Args.size() && !Found; ++I) Found = ExprCompare(eoEQ, First, *Args[I], LocaleID);
        return Token.FTokenOperator == eoIN ? Found : !Found;
    }
    case eoBETWEEN:
    case eoNOTBETWEEN: {
        // Both bounds are included and are not swapped: 5 BETWEEN 9 AND 1 is false because 5 >= 9
        // fails.
        const bool Inside =
            ExprCompare(eoGE, First, *Args[1], LocaleID) && ExprCompare(eoLE, First, *Args[2], LocaleID);
        return Token.FTokenOperator == eoBETWEEN ? Inside : !Inside;
    }
    default: return false;
    }
}

// Walks depth first and stores each result in the node itself, where the parent reads it. The tree
// is therefore working memory, overwritten record by record, and must not be evaluated by two
// threads at once.
void EvaluateNode(TLarderExprToken& Token, const uint8_t* RecordBuffer, TLarderExprFieldSource* DataSource,
                  uint32_t LocaleID) {
    auto Eval = [&](TLarderExprToken* Child) {
        if (Child != nullptr)
            EvaluateNode(*Child, RecordBuffer, DataSource, LocaleID);
    };
    switch (Token.FTokenType) {
    case etCONST: return; // a folded constant keeps its flags
    case etFIELD: {
        Token.FInvalidValue = false;
        // A tree of constants and functions can run without a data source; a column cannot, and
        // this is an error of the caller, not of the data.
        if (DataSource == nullptr) {
            TLarderErrorContext Context;
            Context.Message = "Internal error: Column \"" + Token.FFieldName + "\" specified illegally";
            RaiseError(errSqlParseError, Context);
        }
        DataSource->ReadExprField(RecordBuffer, Token);
        return;
    }
    default: break;
    }
    // The node still carries the flags of its previous evaluation. They are cleared before the
    // branches below set a value or NULL.
    Token.FInvalidValue = false;
    Token.FIsNull = false;
    switch (Token.FTokenType) {
    case etUNARY: {
        TLarderExprToken& Operand = *Token.FLeftExpToken;
        Eval(&Operand);
        // NOT is handled ahead of the NULL test, so its result is a boolean, while a sign before a
        // NULL stays NULL.
        if (Token.FTokenOperator == eoNOT) {
            Token.SetBoolean(!Operand.BooleanValue());
        } else if (Operand.FIsNull) {
            SetNullResult(Token);
        } else {
            long double V = 0;
            ExprNumberValue(Operand, V);
            if (!ExprStoreNumber(Token, Token.FTokenOperator == eoMINUS ? -V : V))
                SetNullResult(Token);
        }
        return;
    }
    case etBINARY:
    case etCOMPARE: {
        TLarderExprToken& L = *Token.FLeftExpToken;
        TLarderExprToken& R = *Token.FRightExpToken;
        switch (Token.FTokenOperator) {
        case eoAND:
            // The right side runs only when the left is true. Otherwise its nodes keep their old
            // values, which nothing reads for this record.
            Eval(&L);
            if (L.BooleanValue()) {
                Eval(&R);
                Token.SetBoolean(R.BooleanValue());
            } else {
                Token.SetBoolean(false);
            }
            return;
        case eoOR:
            Eval(&L);
            if (!L.BooleanValue()) {
                Eval(&R);
                Token.SetBoolean(R.BooleanValue());
            } else {
                Token.SetBoolean(true);
            }
            return;
        case eoEQ:
        case eoNE:
        case eoLT:
        case eoGT:
        case eoLE:
        case eoGE:
            Eval(&L);
            Eval(&R);
            // Only compare nodes pass on their case and partial-length settings. A binary node
            // uses the defaults: case counts and the whole text is compared.
            if (Token.FTokenType == etCOMPARE)
                Token.SetBoolean(
                    ExprCompare(Token.FTokenOperator, L, R, LocaleID, Token.FCaseInsensitive, Token.FPartialLength));
            else
                Token.SetBoolean(ExprCompare(Token.FTokenOperator, L, R, LocaleID));
            return;
        default:
            Eval(&L);
            Eval(&R);
            EvaluateArithmetic(Token, L, R);
            return;
        }
    }
    case etEXTBINARY:
        // Every argument is evaluated up front, including IN items behind the first hit.
        for (TLarderExprToken* Argument : Token.FArgumentExpTokens) Eval(Argument);
        Token.SetBoolean(EvaluateExtended(Token, LocaleID));
        return;
    case etFUNC: ExprEvaluateFunction(Token, RecordBuffer, DataSource, LocaleID); return;
    default: return;
    }
}

} // namespace

// Lets the functions, which live in another source, walk their arguments with the same code. The
// recursion runs from a function node to this call and back down.
void ExprEvaluateNode(TLarderExprToken& Token, const uint8_t* RecordBuffer, TLarderExprFieldSource* DataSource,
                      uint32_t LocaleID) {
    EvaluateNode(Token, RecordBuffer, DataSource, LocaleID);
}

void TLarderExprVerifier::EvaluateExpression(TLarderExprToken& Token, const uint8_t* RecordBuffer,
                                             TLarderExprFieldSource* DataSource, uint32_t LocaleID) {
    EvaluateNode(Token, RecordBuffer, DataSource, LocaleID);
}

TLarderExprResult TLarderExprVerifier::Evaluate(TLarderExprToken& Token, const uint8_t* RecordBuffer,
                                                TLarderExprFieldSource* DataSource, uint32_t LocaleID) {
    EvaluateExpression(Token, RecordBuffer, DataSource, LocaleID);
    // NULL must be tested first, because BooleanValue knows only two answers. It can come from a
    // bare column, arithmetic or a function at the root.
    if (Token.FIsNull)
        return TLarderExprResult::erNull;
    return Token.BooleanValue() ? TLarderExprResult::erTrue : TLarderExprResult::erFalse;
}

} // namespace larder
