// Verification: column resolution, the type rules of operators and
// functions, result types, date and time literals and the boolean
// transformation.
#include "engine/filters/expr_verifier.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "engine/data/field_text.h"
#include "engine/errors/error_record.h"
#include "engine/filters/expr_value_types.h"
#include "engine/types/field_types.h"

namespace larder {

namespace {

// A set of data types or sub-types.
class TTypeSet {
public:
    // Accepts an empty list as well, which gives a set that matches no code; NoTypes relies on
    // that.
    TTypeSet(std::initializer_list<uint8_t> Codes) {
        for (uint8_t C : Codes) Add(C);
    }
    // A code picks word C / 64 and bit C % 64, so code 70 lands in word 1, bit 6. Four words of 64
    // bits cover all 256 values of uint8_t, which is why neither Add nor Has needs a range test.
    void Add(uint8_t C) { FBits[C / 64] |= uint64_t{1} << (C % 64); }
    bool Has(uint8_t C) const { return (FBits[C / 64] >> (C % 64)) & 1; }
    // A union made on a copy, so the shared constant sets below can be combined freely without
    // changing them.
    TTypeSet operator+(const TTypeSet& Other) const {
        TTypeSet R = *this;
        for (size_t I = 0; I < 4; ++I) R.FBits[I] |= Other.FBits[I];
        return R;
    }

private:
    std::array<uint64_t, 4> FBits{};
};

const TTypeSet Integers = {dtSmallInt, dtInteger, dtWord, dtLargeInt};
// Built from Integers, so it must stay below it: objects in one file are initialised from top to
// bottom, and a set read too early could still be empty. TextSubTypes depends on StringSubTypes in
// the same way.
const TTypeSet Numbers = Integers + TTypeSet{dtFloat, dtBcd};
const TTypeSet Strings = {dtString};
const TTypeSet StringsAndBlobs = {dtString, dtBlob};
const TTypeSet DateTimes = {dtDate, dtTime, dtTimeStamp};
// As a rule this refuses every typed node; an untyped one can still pass when unknown types are
// allowed.
const TTypeSet NoTypes = {};
// Wide strings count as strings wherever strings are allowed.
const TTypeSet StringSubTypes = {stNone, stFixedChar, stGuid, stWideChar};
const TTypeSet TextSubTypes = StringSubTypes + TTypeSet{stMemo};
const TTypeSet NumberSubTypes = {stNone, stMoney, stAutoInc};
const TTypeSet IntegerSubTypes = {stNone, stAutoInc};
const TTypeSet AnySubTypes = {stNone, stMoney, stMemo, stGraphic, stAutoInc, stFixedChar, stWideChar, stGuid};
const TTypeSet PlainSubTypes = {stNone};

// The names of the types error, in their order.
struct TTypeName {
    const char* Name;
    uint8_t DataType;
    uint8_t SubType;
};
// TypeList walks this table from top to bottom, so the row order is the order of names in the
// message. No name may contain a blank, because TypeList finds the start of the last name by
// searching for the last blank.
constexpr std::array<TTypeName, 20> TypeNames = {{
    {"FixedChar", dtString, stFixedChar},
    {"GUID", dtString, stGuid},
    {"String", dtString, stNone},
    {"Bytes", dtBytes, stNone},
    {"VarBytes", dtVarBytes, stNone},
    {"Boolean", dtBoolean, stNone},
    {"SmallInt", dtSmallInt, stNone},
    {"Word", dtWord, stNone},
    {"AutoInc", dtInteger, stAutoInc},
    {"Integer", dtInteger, stNone},
    {"LargeInt", dtLargeInt, stNone},
    {"Currency", dtFloat, stMoney},
    {"Float", dtFloat, stNone},
    {"BCD", dtBcd, stNone},
    {"Date", dtDate, stNone},
    {"Time", dtTime, stNone},
    {"Timestamp", dtTimeStamp, stNone},
    {"Memo", dtBlob, stMemo},
    {"Graphic", dtBlob, stGraphic},
    {"BLOB", dtBlob, stNone},
}};

// A name is listed when both its type and its sub-type are in the sets. Integers with
// IntegerSubTypes gives "NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression".
std::string TypeList(const TTypeSet& Types, const TTypeSet& SubTypes) {
    std::string List = "NULL";
    int Added = 0;
    for (const TTypeName& T : TypeNames)
        if (Types.Has(T.DataType) && SubTypes.Has(T.SubType)) {
            List += ", ";
            List += T.Name;
            ++Added;
        }
    // With two or more names the blank before the last one becomes " or ", and the comma stays.
    // With a single name the text remains in the form "NULL, Boolean expression".
    if (Added >= 2) {
        const size_t Blank = List.rfind(' ');
        List.replace(Blank, 1, " or ");
    }
    return List + " expression";
}

// A blob of any other sub-type is not text to the callers: it cannot be joined with + and has no
// equality rule of its own.
bool IsMemo(const TLarderExprToken& T) { return T.FDataType == dtBlob && T.FSubType == stMemo; }

bool IsNullConstant(const TLarderExprToken& T) { return T.FTokenType == etCONST && T.FIsNull; }

// An untyped NULL has this type. The checks let it through only when the caller allows unknown
// types.
bool Unknown(const TLarderExprToken& T) { return T.FDataType == dtUnknown; }

uint32_t FixedSize(uint8_t DataType) { return ExprFixedDataSize(DataType, stNone); }

// The result of two numbers for + − × and MOD, in either order; 0 for none.
uint8_t NumberPair(uint8_t L, uint8_t R) {
    // Small integer, integer and word all widen to integer, so two small integers already give
    // dtInteger. A large integer on either side falls through to the next test and gives
    // dtLargeInt.
    const bool SmallL = L == dtSmallInt || L == dtInteger || L == dtWord;
    const bool SmallR = R == dtSmallInt || R == dtInteger || R == dtWord;
    if (SmallL && SmallR)
        return dtInteger;
    if (Integers.Has(L) && Integers.Has(R))
        return dtLargeInt;
    // Must come before the BCD test: a float with a BCD value matches both, and float wins.
    if ((L == dtFloat && Numbers.Has(R)) || (R == dtFloat && Numbers.Has(L)))
        return dtFloat;
    if ((L == dtBcd && Numbers.Has(R)) || (R == dtBcd && Numbers.Has(L)))
        return dtBcd;
    return dtUnknown;
}

// The result type of an arithmetic operation; false when the pair has none.
bool PairResult(TLarderExprOperator Operator, const TLarderExprToken& Left, const TLarderExprToken& Right,
                uint8_t& Result, uint8_t& SubType) {
    const uint8_t L = Left.FDataType, R = Right.FDataType;
    SubType = stNone;
    Result = dtUnknown;
    // Text means a string or a memo. Joining two strings gives a string, while a memo on either
    // side makes the result a memo.
    const bool LText = L == dtString || IsMemo(Left), RText = R == dtString || IsMemo(Right);
    if (Operator == eoADD && LText && RText) {
        const bool Memo = IsMemo(Left) || IsMemo(Right);
        Result = Memo ? dtBlob : dtString;
        SubType = Memo ? stMemo : stNone;
        return true;
    }
    // The order of cases matters, as the last one hands whatever is left to NumberPair, which
    // knows numbers alone. Date minus date gives whole units as dtInteger, a time stamp minus any
    // date or time type gives dtFloat, and a date plus or minus an integer stays a date. An
    // integer minus a date reaches NumberPair and has no result.
    if (Operator == eoSUB && ((L == dtDate && R == dtDate) || (L == dtTime && R == dtTime)))
        Result = dtInteger;
    else if (Operator == eoSUB && L == dtTimeStamp && DateTimes.Has(R))
        Result = dtFloat;
    else if ((Operator == eoADD || Operator == eoSUB) && DateTimes.Has(L) && Integers.Has(R))
        Result = L;
    else if (Operator == eoADD && DateTimes.Has(R) && Integers.Has(L))
        Result = R;
    else if (Operator == eoDIV && Integers.Has(L) && Integers.Has(R))
        Result = dtFloat;
    else if (Operator == eoADD || Operator == eoSUB || Operator == eoMUL || Operator == eoDIV || Operator == eoMOD)
        Result = NumberPair(L, R);
    return Result != dtUnknown;
}

bool IsComparison(TLarderExprOperator Operator) {
    return Operator == eoEQ || Operator == eoNE || Operator == eoLT || Operator == eoGT || Operator == eoLE ||
           Operator == eoGE;
}

// Nodes that the boolean transformation turns into "node = TRUE".
bool IsTransformable(const TLarderExprToken& T) {
    // Plain values and functions that may yield a truth value qualify. Comparisons and logical
    // operators are etBINARY and do not, which also keeps a node that is already "node = TRUE"
    // from being wrapped again.
    switch (T.FTokenType) {
    case etFIELD:
    case etCONST: break;
    case etFUNC:
        switch (T.FTokenOperator) {
        case eoCAST:
        case eoIF:
        case eoIFNULL:
        case eoCOALESCE:
        case eoNULLIF:
        case eoCUSTOMFUNC:
        case eoTEXTSEARCH: break;
        default: return false;
        }
        break;
    default: return false;
    }
    // Integers count as truth values here, so an integer column may stand directly beside AND.
    return T.FDataType == dtBoolean || T.FDataType == dtSmallInt || T.FDataType == dtInteger || T.FDataType == dtWord ||
           T.FDataType == dtLargeInt;
}

// No parent means the node is the whole expression, which also stands where a condition is
// expected. Both the operator and the node kind are tested, so a function argument is not a
// logical position.
bool IsLogicalParent(const TLarderExprToken* Parent) {
    if (Parent == nullptr)
        return true;
    const bool Logical =
        Parent->FTokenOperator == eoNOT || Parent->FTokenOperator == eoAND || Parent->FTokenOperator == eoOR;
    return Logical && (Parent->FTokenType == etUNARY || Parent->FTokenType == etBINARY);
}

} // namespace

// The rule of one type check, kept as two sets.
struct TLarderTypeRule {
    // The two sets are tested separately: a node passes when its type is in Types and its sub-type
    // is in SubTypes, whatever the pairing. A sub-type added for one type is therefore accepted
    // for the others in the rule too.
    TTypeSet Types;
    TTypeSet SubTypes;
};

TLarderExprVerifier::TLarderExprVerifier(void* Owner) : FOwner(Owner) {}

// Setting a callback drops a field source and SetFieldSource drops the callback, so one way of
// resolving columns is in force at a time.
void TLarderExprVerifier::SetFieldCallback(void* ClientData, TLarderExprFieldCallback FieldCallback) {
    FFieldClientData = ClientData;
    FFieldCallback = FieldCallback;
    FFieldSource = nullptr;
}

void TLarderExprVerifier::SetFieldSource(TLarderExprFieldSource* Source) {
    // The pointer is used on each column lookup and is also stored in every node resolved through
    // it, so the source must stay alive while expressions are verified.
    FFieldSource = Source;
    FFieldCallback = nullptr;
    FFieldClientData = nullptr;
}

// Changes how later errors are reported: their code, the database and table they name, and the
// words after " in " at the end of the message. Call it before verifying.
void TLarderExprVerifier::SetFilterContext(std::string_view DatabaseName, std::string_view TableName) {
    FErrorCode = errFilterError;
    FErrorDBName = DatabaseName;
    FErrorTableName = TableName;
    FErrorContext = FilterErrorContext;
}

void TLarderExprVerifier::GeneralError(const TLarderExprToken& ExpToken, const std::string& Message) {
    TLarderErrorContext Context;
    Context.Message = Message + " in " + FErrorContext;
    // A negative position becomes 0. Without this the cast to unsigned would turn -1 into
    // 4294967295.
    Context.Line = static_cast<uint32_t>(std::max(ExpToken.FLine, 0));
    Context.Column = static_cast<uint32_t>(std::max(ExpToken.FColumn, 0));
    Context.TableName = FErrorTableName;
    Context.DatabaseName = FErrorDBName;
    RaiseError(FErrorCode, Context);
}

void TLarderExprVerifier::ExpectedTokenTypesError(const TLarderExprToken& ExpToken, std::string_view Expected) {
    GeneralError(ExpToken, "Expected " + std::string(Expected) + " but instead found " + ExpToken.FTokenLiteral);
}

void TLarderExprVerifier::ExpectedTypesError(const TLarderExprToken& ExpToken, const uint8_t* ValidDataTypes,
                                             size_t DataTypeCount, const uint8_t* ValidSubTypes, size_t SubTypeCount) {
    // Turns the caller's arrays into sets so that the wording comes from the same TypeList as the
    // checks here. The order of the codes and any duplicates have no effect on the message.
    TTypeSet Types = NoTypes, SubTypes = NoTypes;
    for (size_t I = 0; I < DataTypeCount; ++I) Types.Add(ValidDataTypes[I]);
    for (size_t I = 0; I < SubTypeCount; ++I) SubTypes.Add(ValidSubTypes[I]);
    ExpectedTokenTypesError(ExpToken, TypeList(Types, SubTypes));
}

namespace {

// Raises the types error through the verifier unless the node fits.
template <class TVerifier>
void CheckTypes(TVerifier& Verifier, const TLarderExprToken& Token, const TTypeSet& Types, bool AllowUnknownTypes,
                const TTypeSet& SubTypes) {
    // An untyped node skips both sets when allowed. Otherwise it fails, since no rule lists
    // dtUnknown.
    if (AllowUnknownTypes && Unknown(Token))
        return;
    if (Types.Has(Token.FDataType) && SubTypes.Has(Token.FSubType))
        return;
    Verifier.ExpectedTokenTypesError(Token, TypeList(Types, SubTypes));
}

// What the right operand of = (and of the ordering operators) must be.
TLarderTypeRule EqualRightRule(const TLarderExprToken& L, const TLarderExprToken& R, bool Ordering, bool& Checked) {
    // The rule depends on the left type. Checked tells the caller whether there is a rule at all,
    // which an empty rule could not express because that one refuses everything.
    Checked = true;
    const uint8_t T = L.FDataType;
    // Strings are absent because a text constant beside a date has already been converted by
    // VerifyDateTimeLiteral. A string column compared with a date is therefore an error.
    if (T == dtDate || T == dtTimeStamp)
        return {{dtDate, dtTimeStamp}, NumberSubTypes};
    if (T == dtString || IsMemo(L)) {
        if (R.FDataType == dtString)
            return {Strings, StringSubTypes};
        return {StringsAndBlobs, TextSubTypes};
    }
    // A blob that is not a memo can be compared with nothing but an untyped value, and with that
    // only when unknown types are allowed.
    if (T == dtBlob)
        return {NoTypes, NoTypes};
    // Integers are accepted beside a boolean, and the integer case below accepts a boolean for
    // equality, so the two can be compared in either order. Ordering them is refused.
    if (T == dtBoolean)
        return {TTypeSet{dtBoolean} + Integers, IntegerSubTypes};
    if (Integers.Has(T))
        return {Ordering ? Numbers : Numbers + TTypeSet{dtBoolean}, NumberSubTypes};
    if (T == dtFloat || T == dtBcd)
        return {Numbers, NumberSubTypes};
    if ((T == dtBytes || T == dtVarBytes) && !Ordering)
        return {{dtBytes, dtVarBytes}, PlainSubTypes};
    if (T == dtTime)
        return {{dtTime}, PlainSubTypes};
    // The caller skips the right operand here. An untyped left operand is such a case, as it gives
    // nothing to compare with.
    Checked = false;
    return {NoTypes, NoTypes};
}

} // namespace

void TLarderExprVerifier::CheckBinaryTypes(TLarderExprOperator Operator, const TLarderExprToken& Left,
                                           const TLarderExprToken& Right, bool AllowUnknownTypes) {
    // Each operator sets a rule for the left operand and, mostly depending on the left type, one
    // for the right. These rules must agree with PairResult: a pair let through here without a
    // result there falls back to one operand's type in Verify.
    TLarderTypeRule LeftRule{NoTypes, NoTypes};
    TLarderTypeRule RightRule{NoTypes, NoTypes};
    bool CheckRight = true;
    const uint8_t L = Left.FDataType;
    switch (Operator) {
    case eoEQ:
    case eoNE:
    case eoLT:
    case eoGT:
    case eoLE:
    case eoGE: {
        const bool Ordering = Operator != eoEQ && Operator != eoNE;
        if (Ordering)
            LeftRule = {TTypeSet{dtString, dtDate, dtBlob, dtSmallInt, dtInteger, dtFloat, dtBcd, dtBytes, dtTime,
                                 dtTimeStamp, dtWord, dtVarBytes, dtLargeInt},
                        {stNone, stMoney, stMemo, stAutoInc, stFixedChar, stWideChar, stGuid}};
        else
            LeftRule = {TTypeSet{dtString, dtDate, dtBlob, dtBoolean, dtSmallInt, dtInteger, dtFloat, dtBcd, dtBytes,
                                 dtTime, dtTimeStamp, dtWord, dtVarBytes, dtLargeInt},
                        AnySubTypes};
        // The right operand must suit the left, so the arguments are not interchangeable when the
        // rule is widened.
        RightRule = EqualRightRule(Left, Right, Ordering, CheckRight);
        break;
    }
    // No integers here. When the boolean transformation is on, an integer column has already
    // become a comparison by the time its parent is checked; when it is off, the column is
    // refused.
    case eoAND:
    case eoOR: LeftRule = RightRule = {{dtBoolean}, PlainSubTypes}; break;
    case eoADD:
        LeftRule = {TTypeSet{dtString, dtDate, dtBlob, dtSmallInt, dtInteger, dtFloat, dtBcd, dtTime, dtTimeStamp,
                             dtWord, dtLargeInt},
                    AnySubTypes};
        // Date plus integer and integer plus date both pass, but float plus date does not. Text on
        // the left uses the equality rule, so text can be joined with text but not with a number.
        if (DateTimes.Has(L))
            RightRule = {Integers, IntegerSubTypes};
        else if (L == dtString || L == dtBlob)
            RightRule = EqualRightRule(Left, Right, false, CheckRight);
        else if (Integers.Has(L))
            RightRule = {Numbers + DateTimes, NumberSubTypes};
        else
            RightRule = {Numbers, NumberSubTypes};
        break;
    case eoSUB:
        LeftRule = {Numbers + DateTimes, NumberSubTypes};
        // The order of operands counts: a time stamp minus a date passes, a date minus a time
        // stamp does not. This matches the pairs PairResult has results for.
        if (L == dtDate)
            RightRule = {TTypeSet{dtDate} + Integers, NumberSubTypes};
        else if (L == dtTime)
            RightRule = {TTypeSet{dtTime} + Integers, NumberSubTypes};
        else if (L == dtTimeStamp)
            RightRule = {DateTimes + Integers, NumberSubTypes};
        else
            RightRule = {Numbers, NumberSubTypes};
        break;
    case eoMUL:
    case eoDIV: LeftRule = RightRule = {Numbers, NumberSubTypes}; break;
    case eoMOD: LeftRule = RightRule = {Integers, IntegerSubTypes}; break;
    default: return;
    }
    // The left operand is checked first, so when both are wrong the message names the left one.
    CheckTypes(*this, Left, LeftRule.Types, AllowUnknownTypes, LeftRule.SubTypes);
    // With an untyped left operand the right rule was chosen from no real type, so applying it
    // could refuse a valid expression such as NULL + a date column.
    if (CheckRight && !Unknown(Left))
        CheckTypes(*this, Right, RightRule.Types, AllowUnknownTypes, RightRule.SubTypes);
}

void TLarderExprVerifier::VerifyDateTimeLiteral(const TLarderExprToken& LeftToken, TLarderExprToken& RightToken) {
    // Only a non-NULL text constant is converted. Columns and computed strings are left for the
    // type check to judge, and the function looks one way, so callers call it twice with the
    // operands swapped.
    if (!IsExprDateTimeType(LeftToken.FDataType) || RightToken.FTokenType != etCONST ||
        RightToken.FDataType != dtString || RightToken.FIsNull)
        return;
    // A failed conversion leaves the constant a string, which is not in DateTimes, so the check
    // that follows reports it at the constant's own position.
    if (!ExprConvertValue(RightToken, RightToken, LeftToken.FDataType, stNone,
                          ExprFixedDataSize(LeftToken.FDataType, stNone), 0, false))
        CheckTypes(*this, RightToken, DateTimes, false, PlainSubTypes);
    RightToken.SetDataSize(ExprFixedDataSize(LeftToken.FDataType, stNone));
}

void TLarderExprVerifier::TransformBoolean(TLarderExprToken& Token) {
    // The node's contents move to a new node below; Token becomes the
    // comparison in place, so links to it stay valid.
    auto Copy = std::make_unique<TLarderExprToken>();
    Copy->Copy(Token);
    // The parent links need repair on both levels: the copy hangs below Token, and the children
    // and arguments that pointed up at Token must now point at the copy.
    Copy->FUpperExpToken = &Token;
    for (TLarderExprToken* Child : {Copy->FLeftExpToken, Copy->FRightExpToken, Copy->FParamExpToken})
        if (Child != nullptr)
            Child->FUpperExpToken = Copy.get();
    for (TLarderExprToken* Argument : Copy->FArgumentExpTokens)
        if (Argument != nullptr)
            Argument->FUpperExpToken = Copy.get();
    // The subtrees now belong to the copy. If Token kept these links, two nodes would refer to the
    // same children, and the argument list would remain on what is now a binary node.
    Token.FLeftExpToken = nullptr;
    Token.FRightExpToken = nullptr;
    Token.FParamExpToken = nullptr;
    Token.FArgumentExpTokens.clear();
    // From here Token takes on its new role, so whatever described the old column, constant or
    // function is reset. The values live on in the copy, which is why the copy has to be made
    // first.
    Token.FTokenType = etBINARY;
    Token.FTokenOperator = eoEQ;
    Token.FFieldName.clear();
    Token.FFunctionDefinition = nullptr;
    Token.FIsNull = false;
    Token.FDataType = dtBoolean;
    Token.FSubType = stNone;
    Token.SetDataSize(2);
    auto True = Token.MakeTrueConstant();
    True->FUpperExpToken = &Token;
    // The unique pointers give up their nodes to Token's plain links, which hold them from now on.
    // Releasing last means that if building the constant throws, the copy is still freed.
    Token.FLeftExpToken = Copy.release();
    Token.FRightExpToken = True.release();
}

void TLarderExprVerifier::VerifyExpression(TLarderExprToken& Expression, bool TransformBooleans,
                                           bool AllowUnknownTypes) {
    Verify(Expression, TransformBooleans, AllowUnknownTypes);
}

// Works from the bottom up: the children are verified first, so their types are final when the
// node's own rule is applied. A child may be rewritten by TransformBoolean during its visit, but
// at the same address, so links and references to it hold.
void TLarderExprVerifier::Verify(TLarderExprToken& Token, bool TransformBooleans, bool AllowUnknownTypes) {
    auto Child = [&](TLarderExprToken* C) {
        if (C == nullptr)
            return;
        // Must precede the recursive call, because at the end of its visit the child asks its
        // parent whether it stands in a logical position.
        C->FUpperExpToken = &Token;
        Verify(*C, TransformBooleans, AllowUnknownTypes);
    };
    switch (Token.FTokenType) {
    case etUNARY: {
        Child(Token.FLeftExpToken);
        TLarderExprToken& Operand = *Token.FLeftExpToken;
        if (Token.FTokenOperator == eoNOT) {
            CheckTypes(*this, Operand, {dtBoolean}, AllowUnknownTypes, PlainSubTypes);
            Token.FDataType = dtBoolean;
            Token.FSubType = stNone;
            Token.SetDataSize(2);
        } else {
            // Operators other than NOT keep the operand's type, size and decimals, so a BCD
            // operand with 2 decimals gives a BCD result with 2.
            CheckTypes(*this, Operand, Numbers, AllowUnknownTypes, NumberSubTypes);
            Token.FDataType = Operand.FDataType;
            Token.FSubType = Operand.FSubType;
            Token.SetDataSize(Operand.FDataSize);
            Token.FDataDecimals = Operand.FDataDecimals;
        }
        break;
    }
    case etBINARY:
    case etCOMPARE: {
        Child(Token.FLeftExpToken);
        Child(Token.FRightExpToken);
        TLarderExprToken& L = *Token.FLeftExpToken;
        TLarderExprToken& R = *Token.FRightExpToken;
        // Both directions run before the type check, which would otherwise see a string beside a
        // date and refuse it. This covers arithmetic as well as comparisons.
        VerifyDateTimeLiteral(L, R);
        VerifyDateTimeLiteral(R, L);
        CheckBinaryTypes(Token.FTokenOperator, L, R, AllowUnknownTypes);
        if (IsComparison(Token.FTokenOperator) || Token.FTokenOperator == eoAND || Token.FTokenOperator == eoOR) {
            Token.FDataType = dtBoolean;
            Token.FSubType = stNone;
            Token.SetDataSize(2);
            break;
        }
        uint8_t Result = 0, SubType = stNone;
        // The fallback keeps the known type without widening: a small integer column plus NULL
        // stays dtSmallInt, while two small integers give dtInteger.
        if (!PairResult(Token.FTokenOperator, L, R, Result, SubType)) {
            // An untyped NULL operand: the other operand's type.
            const TLarderExprToken& Known = Unknown(L) ? R : L;
            Result = Known.FDataType;
            SubType = Known.FSubType;
        }
        // Money carries over from either operand to a numeric result, so a Currency column times
        // an integer is again Currency. The sub-type is left alone when the result is text or a
        // date.
        if (SubType == stNone && Token.FTokenOperator != eoMOD && Numbers.Has(Result) &&
            (L.FSubType == stMoney || R.FSubType == stMoney))
            SubType = stMoney;
        Token.FDataType = Result;
        Token.FSubType = SubType;
        Token.FDataDecimals = 0;
        if (Result == dtString || Result == dtBlob) {
            // A string's size is its length plus one, so one of the two extra bytes is dropped:
            // sizes 11 and 21 (10 and 20 characters) give 31.
            if (Token.FTokenOperator == eoADD && Result == dtString)
                Token.SetDataSize(L.FDataSize + R.FDataSize - 1);
            else
                Token.SetDataSize(Result == dtBlob ? FixedSize(dtBlob) : std::max(L.FDataSize, R.FDataSize));
        } else {
            Token.SetDataSize(FixedSize(Result));
            // The result keeps the finer scale: 2 and 4 decimals give 4. Other types stay at the 0
            // set above.
            if (Result == dtBcd)
                Token.FDataDecimals = std::max(L.FDataDecimals, R.FDataDecimals);
        }
        break;
    }
    case etEXTBINARY: {
        for (TLarderExprToken* Argument : Token.FArgumentExpTokens) Child(Argument);
        // Needs at least one argument; front() on an empty list is undefined. The first argument
        // is the value that the others are compared with.
        TLarderExprToken& First = *Token.FArgumentExpTokens.front();
        if (Token.FTokenOperator == eoLIKE || Token.FTokenOperator == eoNOTLIKE) {
            for (TLarderExprToken* Argument : Token.FArgumentExpTokens)
                CheckTypes(*this, *Argument, StringsAndBlobs, AllowUnknownTypes, TextSubTypes);
        } else {
            // Each further argument must be comparable with the first, as for =. Literals are
            // converted both ways, so a text constant in first place becomes a date when it meets
            // a date column, and later arguments are then checked against that date.
            for (size_t I = 1; I < Token.FArgumentExpTokens.size(); ++I) {
                TLarderExprToken& Other = *Token.FArgumentExpTokens[I];
                VerifyDateTimeLiteral(First, Other);
                VerifyDateTimeLiteral(Other, First);
                CheckBinaryTypes(eoEQ, First, Other, AllowUnknownTypes);
            }
        }
        Token.FDataType = dtBoolean;
        Token.FSubType = stNone;
        Token.SetDataSize(2);
        break;
    }
    case etFIELD: {
        // The star stands for no single column, so it is not looked up and gets no type here.
        if (Token.FFieldName == "*")
            break;
        bool Found = false;
        // A field source fills in a separate record that is copied to the node, while a callback
        // receives the node and has to set the type itself. With neither in place the column
        // counts as not found.
        if (FFieldSource != nullptr) {
            TLarderExprFieldInfo Info;
            Found = FFieldSource->FindExprField(Token.FFieldName, Info);
            if (Found) {
                Token.FFieldNumber = Info.FieldNumber;
                Token.FSourceAlias.clear();
                Token.FDataType = Info.DataType;
                Token.FSubType = Info.SubType;
                Token.SetDataSize(Info.DataSize);
                Token.FDataDecimals = Info.DataDecimals;
                Token.FDataSource = FFieldSource;
            }
        } else if (FFieldCallback != nullptr) {
            Found = FFieldCallback(FFieldClientData, Token);
        }
        if (!Found)
            ExpectedTokenTypesError(Token, "column name");
        break;
    }
    case etFUNC:
        for (TLarderExprToken* Argument : Token.FArgumentExpTokens) Child(Argument);
        VerifyFunction(Token, AllowUnknownTypes);
        break;
    default: break;
    }
    // Comes last because the test reads the node's final type, yet still before the parent checks
    // its operands. In "A AND B" with an integer column A, the parent already finds the boolean "A
    // = TRUE".
    if (TransformBooleans && IsTransformable(Token) && IsLogicalParent(Token.FUpperExpToken))
        TransformBoolean(Token);
}

namespace {

// The widest of the result arguments (largest size, then decimals); none
// when every one is a NULL constant.
const TLarderExprToken* Widest(const std::vector<TLarderExprToken*>& Results) {
    // Compares sizes, not types, and on a full tie the earlier argument stays. Two BCD values of
    // equal size with 2 and 4 decimals give the one with 4.
    const TLarderExprToken* Best = nullptr;
    for (const TLarderExprToken* R : Results) {
        if (R == nullptr || IsNullConstant(*R))
            continue;
        if (Best == nullptr || R->FDataSize > Best->FDataSize ||
            (R->FDataSize == Best->FDataSize && R->FDataDecimals > Best->FDataDecimals))
            Best = R;
    }
    return Best;
}

const char* ResultFunctionName(TLarderExprOperator Operator) {
    switch (Operator) {
    case eoIF: return "IF";
    case eoIFNULL: return "IFNULL";
    case eoCOALESCE: return "COALESCE";
    case eoNULLIF: return "NULLIF";
    default: return "CASE..THEN";
    }
}

} // namespace

void TLarderExprVerifier::VerifyFunction(TLarderExprToken& Token, bool AllowUnknownTypes) {
    // Does not test the index, so a direct use needs the argument to be present. The Check helpers
    // below compare with Count first and pass over an omitted optional argument.
    auto Arg = [&](int32_t I) -> TLarderExprToken& { return *Token.FArgumentExpTokens[static_cast<size_t>(I)]; };
    const int32_t Count = Token.ArgumentCount();
    auto CheckString = [&](int32_t I) {
        if (I < Count)
            CheckTypes(*this, Arg(I), StringsAndBlobs, AllowUnknownTypes, TextSubTypes);
    };
    auto CheckInteger = [&](int32_t I) {
        if (I < Count)
            CheckTypes(*this, Arg(I), Integers, AllowUnknownTypes, IntegerSubTypes);
    };
    auto CheckNumber = [&](int32_t I) {
        if (I < Count)
            CheckTypes(*this, Arg(I), Numbers, AllowUnknownTypes, NumberSubTypes);
    };
    // Copies the result type from an argument. An untyped one gives a string, and a size of 0 is
    // replaced by the largest string size, so the result has a usable type even for NULL. With
    // MemoForBlob any blob result is marked as a memo.
    auto TakeType = [&](const TLarderExprToken& From, bool MemoForBlob) {
        Token.FDataType = From.FDataType == dtUnknown ? uint8_t{dtString} : From.FDataType;
        Token.FSubType = MemoForBlob && From.FDataType == dtBlob ? uint8_t{stMemo} : From.FSubType;
        Token.SetDataSize(From.FDataSize == 0 ? FixedSize(dtString) : From.FDataSize);
        Token.FDataDecimals = From.FDataDecimals;
    };
    auto SetResult = [&](uint8_t DataType) {
        Token.FDataType = DataType;
        Token.FSubType = stNone;
        Token.FDataDecimals = 0;
        Token.SetDataSize(FixedSize(DataType));
    };
    // The result arguments must be compatible with each other, as for =.
    auto CheckResults = [&](const std::vector<TLarderExprToken*>& Results) {
        const TLarderExprToken* Best = Widest(Results);
        // Best is dereferenced below, so this relies on GeneralError not returning.
        if (Best == nullptr)
            GeneralError(Token, std::string("At least one of the ") + ResultFunctionName(Token.FTokenOperator) +
                                    " expression arguments must be a non-NULL value");
        for (TLarderExprToken* R : Results)
            if (R != Best) {
                VerifyDateTimeLiteral(*Best, *R);
                // Unknown types are allowed whatever the caller asked for, so NULL may stand among
                // the results as long as one of them has a value.
                CheckBinaryTypes(eoEQ, *Best, *R, true);
            }
        TakeType(*Best, false);
    };

    switch (Token.FTokenOperator) {
    case eoUPPER:
    case eoLOWER:
        CheckString(0);
        TakeType(Arg(0), true);
        break;
    case eoSUBSTRING:
        CheckString(0);
        CheckInteger(1);
        // The third argument may be missing, in which case this check does nothing.
        CheckInteger(2);
        TakeType(Arg(0), false);
        break;
    case eoREPLACE:
        for (int32_t I = 0; I < 3; ++I) CheckString(I);
        // The result takes its type from the third argument, not the first.
        TakeType(Arg(2), true);
        break;
    case eoPOS:
    case eoOCCURS:
        CheckString(0);
        CheckString(1);
        SetResult(dtInteger);
        break;
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH:
        CheckString(0);
        CheckString(1);
        // The second argument gives the result type; the first is just checked to be text.
        TakeType(Arg(1), false);
        break;
    case eoLENGTH:
        CheckString(0);
        SetResult(dtInteger);
        break;
    case eoLEFT:
    case eoRIGHT:
        CheckString(0);
        CheckInteger(1);
        TakeType(Arg(0), false);
        break;
    case eoREPEAT: {
        CheckString(0);
        CheckInteger(1);
        TakeType(Arg(0), false);
        const TLarderExprToken& Times = Arg(1);
        // With a constant count the size can be worked out: size 11 repeated 3 times gives 10 * 3
        // + 1 = 31. A negative count is taken as 0 and gives size 1. The sum is done in long
        // double and capped at 16777216 before the cast, so a huge count cannot overflow the
        // 32-bit size.
        if (Times.FTokenType == etCONST && !Times.FIsNull) {
            long double N = 0;
            ExprNumberValue(Times, N);
            const long double Size = (static_cast<long double>(Token.FDataSize) - 1) * std::max<long double>(N, 0) + 1;
            Token.SetDataSize(static_cast<uint32_t>(std::min<long double>(Size, 1 << 24)));
        }
        break;
    }
    case eoCONCAT: {
        CheckString(0);
        CheckString(1);
        uint8_t Result = dtString, SubType = stNone;
        // Uses the same pairing as the + operator, so a memo in either argument makes the result a
        // memo.
        PairResult(eoADD, Arg(0), Arg(1), Result, SubType);
        Token.FDataType = Result;
        Token.FSubType = SubType;
        Token.SetDataSize(Result == dtBlob ? FixedSize(dtBlob) : Arg(0).FDataSize + Arg(1).FDataSize - 1);
        break;
    }
    case eoCAST: {
        // The node already carries the target type, size and decimals on entry; this case checks
        // them and the operand but does not choose them. A time cannot be cast to a date or a date
        // to a time, while a time stamp can be cast to both.
        const uint8_t Target = Token.FDataType;
        const TTypeSet Bytes = {dtBytes, dtVarBytes};
        const TTypeSet AllSubTypes = AnySubTypes;
        if (Target == dtDate)
            CheckTypes(*this, Arg(0), Strings + Bytes + TTypeSet{dtDate, dtTimeStamp}, AllowUnknownTypes, AllSubTypes);
        else if (Numbers.Has(Target) || Target == dtBoolean)
            CheckTypes(*this, Arg(0), Strings + Bytes + Numbers + TTypeSet{dtBoolean}, AllowUnknownTypes, AllSubTypes);
        else if (Target == dtTime)
            CheckTypes(*this, Arg(0), Strings + Bytes + TTypeSet{dtTime, dtTimeStamp}, AllowUnknownTypes, AllSubTypes);
        else if (Target == dtTimeStamp)
            CheckTypes(*this, Arg(0), Strings + Bytes + DateTimes, AllowUnknownTypes, AllSubTypes);
        // A GUID string is exempt from the length test. For other strings the length is recovered
        // from the size: size 21 means 20 characters, and a wide string of size 41 means (41 - 1)
        // / 2 = 20.
        if (Target == dtString && Token.FSubType != stGuid) {
            const uint32_t Limit = Token.FSubType == stWideChar ? MaxWideStringLength : MaxStringLength;
            const uint32_t Length = Token.FSubType == stWideChar ? (Token.FDataSize - 1) / 2 : Token.FDataSize - 1;
            // The size test also covers 0, where the subtraction above wraps around to a huge
            // unsigned length.
            if (Token.FDataSize < 2 || Length > Limit)
                GeneralError(Token, "Length argument must be greater than 0 and less than or equal to " +
                                        std::to_string(Limit));
        } else if ((Target == dtBytes || Target == dtVarBytes) &&
                   (Token.FDataSize < 1 || Token.FDataSize > MaxStringLength)) {
            GeneralError(Token, "Length argument must be greater than 0 and less than or equal to " +
                                    std::to_string(MaxStringLength));
        } else if (Target == dtBcd && Token.FDataDecimals > 4) {
            GeneralError(Token,
                         "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0");
        }
        Token.SetDataSize(Token.FDataSize);
        break;
    }
    case eoEXTRACTYEAR:
    case eoEXTRACTMONTH:
    case eoEXTRACTWEEK:
    case eoEXTRACTDAY:
    case eoEXTRACTDAYOFWEEK:
    case eoEXTRACTDAYOFYEAR:
    case eoEXTRACTHOUR:
    case eoEXTRACTMINUTE:
    case eoEXTRACTSECOND:
    case eoEXTRACTMSECOND: {
        TLarderExprToken& Operand = Arg(0);
        // No second operand is there to tell the type of a text constant, so the text itself
        // decides. The forms are tried in turn and the constant is converted in place; text that
        // fits none stays a string and is refused by the check below.
        if (Operand.FTokenType == etCONST && Operand.FDataType == dtString && !Operand.FIsNull) {
            // Whichever of date, time and time stamp the text is.
            const std::string Text(Operand.StringValue());
            int32_t Value = 0;
            double Stamp = 0;
            if (ParseDateText(Text, Value))
                ExprConvertValue(Operand, Operand, dtDate, stNone, 4, 0, false);
            else if (ParseTimeText(Text, Value))
                ExprConvertValue(Operand, Operand, dtTime, stNone, 4, 0, false);
            else if (ParseTimeStampText(Text, Stamp))
                ExprConvertValue(Operand, Operand, dtTimeStamp, stNone, 8, 0, false);
        }
        CheckTypes(*this, Operand, DateTimes, AllowUnknownTypes, PlainSubTypes);
        SetResult(dtInteger);
        break;
    }
    case eoMSECSYEARS:
    case eoMSECSDAYS:
    case eoMSECSHOURS:
    case eoMSECSMINS:
    case eoMSECSSECS:
    case eoMSECSMSECS:
        CheckNumber(0);
        SetResult(dtInteger);
        break;
    case eoABS:
    case eoROUND:
    case eoTRUNCATE:
        CheckNumber(0);
        CheckInteger(1);
        TakeType(Arg(0), false);
        // TakeType turns an untyped argument into a string, which would be wrong for a numeric
        // function, so the result is set to float instead.
        if (Unknown(Arg(0)))
            SetResult(dtFloat);
        break;
    case eoMOD: {
        CheckBinaryTypes(eoMOD, Arg(0), Arg(1), AllowUnknownTypes);
        uint8_t Result = dtInteger, SubType = stNone;
        // PairResult clears Result when it fails, so an untyped NULL argument needs the explicit
        // dtInteger. With a large integer on either side the result is dtLargeInt.
        SetResult(PairResult(eoMOD, Arg(0), Arg(1), Result, SubType) ? Result : uint8_t{dtInteger});
        break;
    }
    case eoACOS:
    case eoASIN:
    case eoATAN:
    case eoCOS:
    case eoCOT:
    case eoDEGREES:
    case eoEXP:
    case eoLOG:
    case eoLOG10:
    case eoRADIANS:
    case eoSIN:
    case eoSQRT:
    case eoTAN:
    case eoATAN2:
    case eoPOWER:
        // Shared by functions of one and two arguments; for the former the second check finds no
        // argument and passes.
        CheckNumber(0);
        CheckNumber(1);
        SetResult(dtFloat);
        break;
    case eoCEILING:
    case eoFLOOR:
        CheckNumber(0);
        SetResult(dtLargeInt);
        break;
    case eoSIGN:
        CheckNumber(0);
        SetResult(dtInteger);
        break;
    case eoPI: SetResult(dtFloat); break;
    case eoRAND:
        CheckInteger(0);
        SetResult(dtFloat);
        break;
    case eoIF:
        // Integers are accepted as the condition because a function argument is not in a logical
        // position, so the boolean transformation does not turn it into a comparison.
        CheckTypes(*this, Arg(0), TTypeSet{dtBoolean} + Integers, AllowUnknownTypes, IntegerSubTypes);
        CheckResults({&Arg(1), &Arg(2)});
        break;
    // The first argument is not checked here and has no say in the result type, which comes from
    // the second and third.
    case eoIFNULL: CheckResults({&Arg(1), &Arg(2)}); break;
    case eoNULLIF:
    case eoCOALESCE: CheckResults(Token.FArgumentExpTokens); break;
    // The two arguments are lists: the conditions in the first, the results in the second. Unlike
    // the condition of IF, each condition must already be boolean, and the results must agree with
    // each other.
    case eoCASE: {
        TLarderExprToken& Options = Arg(0);
        TLarderExprToken& Results = Arg(1);
        for (TLarderExprToken* Condition : Options.FArgumentExpTokens)
            CheckTypes(*this, *Condition, {dtBoolean}, AllowUnknownTypes, PlainSubTypes);
        CheckResults(Results.FArgumentExpTokens);
        break;
    }
    // Their contents are checked from the eoCASE node, which sees both lists together.
    case eoCASEOPTION:
    case eoCASERESULT: break;
    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
        // The argument must be a constant as well as text, so a column or a computed string is
        // refused even when its type fits.
        if (Arg(0).FTokenType != etCONST)
            ExpectedTokenTypesError(Arg(0), "constant value");
        CheckString(0);
        SetResult(dtInteger);
        break;
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
        CheckString(0);
        // Only a column will do as the second argument; an expression that yields text is refused.
        // The search gives a boolean, which may stand alone as a condition, while the count gives
        // a word.
        if (Arg(1).FTokenType != etFIELD)
            ExpectedTokenTypesError(Arg(1), "column name");
        CheckString(1);
        SetResult(Token.FTokenOperator == eoTEXTSEARCH ? dtBoolean : dtWord);
        break;
    default: break; // custom functions and the CURRENT_ words keep their parse-time types
    }
}

} // namespace larder
