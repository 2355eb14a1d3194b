// Turning a verified filter tree into the tree the cursor evaluates and
// rates: columns to the left, constants folded once, partial and
// case-insensitive string comparisons marked.
#include <algorithm>

#include "engine/filters/expr_evaluator.h"
#include "engine/filters/expr_value_types.h"
#include "engine/filters/expr_verifier.h"
#include "engine/types/field_types.h"

namespace larder {

namespace {

// Rebuilds a filter tree as a new one and leaves the source untouched. PrepareFilterExpression
// starts TFilterPreparer, which copies node by node and sends each operand through Operand: one
// without a column becomes a constant through FoldConstant, any other is prepared recursively.
// Once its operands are in place, a string comparison or LIKE may be rewritten as a text
// comparison with a prefix length. These rewrites look for the constant on the right, so
// OrientComparisons must already have turned the source's comparisons.
bool IsComparison(const TLarderExprToken& T) {
    if (T.FTokenType != etBINARY && T.FTokenType != etCOMPARE)
        return false;
    switch (T.FTokenOperator) {
    case eoEQ:
    case eoNE:
    case eoLT:
    case eoGT:
    case eoLE:
    case eoGE: return true;
    default: return false;
    }
}

// Gives the operator for swapped operands, which is not its negation: 5 < Age becomes Age > 5.
// Equality and inequality stay as they are.
TLarderExprOperator Mirrored(TLarderExprOperator Operator) {
    switch (Operator) {
    case eoLT: return eoGT;
    case eoGT: return eoLT;
    case eoLE: return eoGE;
    case eoGE: return eoLE;
    default: return Operator;
    }
}

// UPPER or LOWER of a single column.
bool IsCaseOfColumn(const TLarderExprToken& T) {
    return T.FTokenType == etFUNC && (T.FTokenOperator == eoUPPER || T.FTokenOperator == eoLOWER) &&
           T.ArgumentCount() == 1 && T.FArgumentExpTokens[0]->FTokenType == etFIELD;
}

// NULL is excluded because the callers go on to read and rewrite the text.
bool IsStringConstant(const TLarderExprToken& T) {
    return T.FTokenType == etCONST && !T.FIsNull && T.FDataType == dtString;
}

// A node without operands or arguments, with every other field of Source.
TLarderExprTokenPtr ShallowCopy(const TLarderExprToken& Source) {
    auto Node = std::make_unique<TLarderExprToken>();
    Node->Copy(Source);
    // The links start out empty because Prepare attaches newly built children to the copy.
    Node->FUpperExpToken = nullptr;
    Node->FLeftExpToken = nullptr;
    Node->FRightExpToken = nullptr;
    Node->FParamExpToken = nullptr;
    Node->FArgumentExpTokens.clear();
    return Node;
}

// Passes ownership of Child to the raw pointer in Slot. Whatever Slot held before is not deleted,
// so it has to be empty or already freed.
void Link(TLarderExprToken& Parent, TLarderExprToken*& Slot, TLarderExprTokenPtr Child) {
    Child->FUpperExpToken = &Parent;
    Slot = Child.release();
}

// Makes Node the comparison of TRUE with itself, keeping its operator.
void MakeTrueComparison(TLarderExprToken& Node) {
    // Frees operands and arguments alike, since the node may come from a binary comparison or from
    // LIKE. With the operator kept, eoEQ gives TRUE = TRUE, which holds, and eoNE gives TRUE <>
    // TRUE, which does not.
    delete Node.FLeftExpToken;
    delete Node.FRightExpToken;
    Node.FLeftExpToken = Node.FRightExpToken = nullptr;
    for (TLarderExprToken* A : Node.FArgumentExpTokens) delete A;
    Node.FArgumentExpTokens.clear();
    Node.FTokenType = etBINARY;
    Node.FPartialLength = 0;
    Link(Node, Node.FLeftExpToken, Node.MakeTrueConstant());
    Link(Node, Node.FRightExpToken, Node.MakeTrueConstant());
}

// The literal prefix of a LIKE pattern that is a prefix and trailing "%"
// only (escapes undone); false for any other pattern.
bool LikePrefix(std::string_view Pattern, std::string_view Escape, std::string& Prefix) {
    const bool HasEscape = !Escape.empty();
    for (size_t I = 0; I < Pattern.size(); ++I) {
        const char C = Pattern[I];
        // An escaped character is taken literally: with escape '!', the pattern 'ab!%c%' gives the
        // prefix 'ab%c'. An escape character at the very end has nothing to escape and counts as
        // itself.
        if (HasEscape && C == Escape.front() && I + 1 < Pattern.size()) {
            Prefix += Pattern[++I];
        } else if (C == '%') {
            // Only further percent signs may follow, so 'ab%%' qualifies and 'ab%c' does not.
            return Pattern.find_first_not_of('%', I) == std::string_view::npos;
        } else if (C == '_') {
            return false;
        } else {
            Prefix += C;
        }
    }
    // A pattern without any wildcard ends here and stays a LIKE.
    return false;
}

class TFilterPreparer {
public:
    TFilterPreparer(TLarderExprFieldSource* DataSource, bool NoPartialMatch, bool CaseInsensitive, uint32_t LocaleID)
        : FDataSource(DataSource),
          FNoPartialMatch(NoPartialMatch),
          FCaseInsensitive(CaseInsensitive),
          FLocaleID(LocaleID) {}

    // The node passed in is never folded itself, only its operands are. A filter 1 = 1 therefore
    // stays a comparison, now of two constants.
    TLarderExprTokenPtr Prepare(const TLarderExprToken& Source) {
        TLarderExprTokenPtr Node = ShallowCopy(Source);
        if (Node->FTokenType == etFIELD)
            Node->FDataSource = FDataSource;
        switch (Source.FTokenType) {
        case etUNARY: Link(*Node, Node->FLeftExpToken, Operand(*Source.FLeftExpToken, Source.FLeftExpToken)); break;
        case etBINARY:
        case etCOMPARE: {
            const TLarderExprToken& L = *Source.FLeftExpToken;
            const TLarderExprToken& R = *Source.FRightExpToken;
            // Each side is handed the other as type to meet, so a constant can take the type of
            // the column it is compared with.
            Link(*Node, Node->FLeftExpToken, Operand(L, &R));
            Link(*Node, Node->FRightExpToken, Operand(R, &L));
            if (IsComparison(Source)) {
                // Tested on the source operands, because in the new tree UPPER('abc') has already
                // been folded and is no longer a function.
                if (IsCaseOfColumn(L) && R.FTokenType == etFUNC && R.FTokenOperator == L.FTokenOperator)
                    Node->FCaseInsensitive = true;
                MarkStringComparison(*Node);
            }
            break;
        }
        case etEXTBINARY: {
            // The first argument is the value tested, and the others are fitted to its type.
            // UPPER(Name) against UPPER('a') and UPPER('b') marks the node as case-insensitive; a
            // single plain 'c' among them prevents it.
            const TLarderExprToken& First = *Source.FArgumentExpTokens.front();
            bool SameCase = IsCaseOfColumn(First);
            for (size_t I = 0; I < Source.FArgumentExpTokens.size(); ++I) {
                const TLarderExprToken& A = *Source.FArgumentExpTokens[I];
                if (I > 0)
                    SameCase = SameCase && A.FTokenType == etFUNC && A.FTokenOperator == First.FTokenOperator;
                Node->AddArgument(Operand(A, I == 0 ? &A : &First));
            }
            if (SameCase && Source.FArgumentExpTokens.size() > 1)
                Node->FCaseInsensitive = true;
            if (Source.FTokenOperator == eoLIKE || Source.FTokenOperator == eoNOTLIKE)
                MarkLikePrefix(*Node);
            break;
        }
        case etFUNC:
            for (const TLarderExprToken* A : Source.FArgumentExpTokens) {
                // The lists of CASE stay lists; their entries fold.
                const bool List = A->FTokenOperator == eoCASEOPTION || A->FTokenOperator == eoCASERESULT;
                Node->AddArgument(List ? Prepare(*A) : Operand(*A, A));
            }
            break;
        default: break;
        }
        return Node;
    }

private:
    // An operand or argument: folded when it refers to no column.
    TLarderExprTokenPtr Operand(const TLarderExprToken& Source, const TLarderExprToken* TypeToken) {
        if (!Source.ReferencesColumn())
            return TLarderExprVerifier::FoldConstant(TypeToken, Source, FLocaleID);
        return Prepare(Source);
    }

    // = and <> against a string constant: case-insensitive filters and
    // trailing "*" prefixes become text comparisons.
    void MarkStringComparison(TLarderExprToken& Node) {
        if (Node.FTokenOperator != eoEQ && Node.FTokenOperator != eoNE)
            return;
        TLarderExprToken& Right = *Node.FRightExpToken;
        if (!IsStringConstant(Right))
            return;
        const std::string Text(Right.StringValue());
        // Counts the trailing stars. In 'ab*' there is one, and the first star stands at 2 = 3 -
        // 1, so the match is partial. In 'a*b*' the first star stands at 1 and not at 3, so the
        // stars stay ordinary text.
        const size_t Stars = Text.size() - (Text.find_last_not_of('*') + 1);
        const bool Partial = Stars > 0 && Text.find('*') == Text.size() - Stars;
        if (!FCaseInsensitive && !Partial)
            return;
        Node.FTokenType = etCOMPARE;
        Node.FCaseInsensitive = FCaseInsensitive;
        if (!Partial || FNoPartialMatch)
            return;
        const std::string Prefix = Text.substr(0, Text.size() - Stars);
        // A text of stars only leaves no prefix to compare, so the comparison is replaced as a
        // whole. Right is deleted by that call and must not be used afterwards.
        if (Prefix.empty()) {
            MakeTrueComparison(Node);
            return;
        }
        // The constant loses its stars, and FPartialLength keeps the length of the prefix in
        // bytes.
        Right.SetString(Prefix);
        Node.FPartialLength = static_cast<int32_t>(Prefix.size());
    }

    // LIKE 'prefix%' becomes a partial = (NOT LIKE a partial <>).
    void MarkLikePrefix(TLarderExprToken& Node) {
        TLarderExprToken* Pattern = Node.GetArgumentExpToken(1);
        TLarderExprToken* Escape = Node.GetArgumentExpToken(2);
        // An escape that is not a constant cannot be undone here, so such a LIKE stays as it is.
        if (Pattern == nullptr || !IsStringConstant(*Pattern) || (Escape != nullptr && Escape->FTokenType != etCONST))
            return;
        std::string Prefix;
        if (!LikePrefix(Pattern->StringValue(), Escape != nullptr ? Escape->StringValue() : std::string_view(), Prefix))
            return;
        const TLarderExprOperator Operator = Node.FTokenOperator == eoLIKE ? eoEQ : eoNE;
        Node.FTokenOperator = Operator;
        if (Prefix.empty()) {
            MakeTrueComparison(Node);
            return;
        }
        TLarderExprToken* Value = Node.FArgumentExpTokens[0];
        Pattern->SetString(Prefix);
        // The comparison has no place for the escape, so it is freed here. The other two arguments
        // move to the left and right links, and the list is cleared so that each has a single
        // owner.
        delete Escape;
        Node.FArgumentExpTokens.clear();
        // LIKE matches case-sensitively whatever the filter's option; the
        // node stays case-insensitive only when UPPER or LOWER of a column
        // meets the same function, so a case-insensitive index may serve it.
        Node.FTokenType = etCOMPARE;
        Node.FLeftExpToken = Value;
        Node.FRightExpToken = Pattern;
        Node.FPartialLength = static_cast<int32_t>(Prefix.size());
    }

    TLarderExprFieldSource* FDataSource;
    // Applies to trailing stars only; a LIKE prefix is rewritten regardless of it.
    bool FNoPartialMatch;
    bool FCaseInsensitive;
    uint32_t FLocaleID;
};

} // namespace

// Looks through any chain of NOT and turns the one comparison below it. It does not descend into
// other operators, so the operands of an AND need calls of their own.
void TLarderExprVerifier::OrientComparisons(TLarderExprToken& Token) {
    TLarderExprToken* T = &Token;
    while (T->FTokenType == etUNARY && T->FTokenOperator == eoNOT && T->FLeftExpToken != nullptr) T = T->FLeftExpToken;
    // Swaps only when a column appears on the right and none on the left; with columns on both
    // sides the order stays.
    if (!IsComparison(*T) || T->FLeftExpToken->ReferencesColumn() || !T->FRightExpToken->ReferencesColumn())
        return;
    std::swap(T->FLeftExpToken, T->FRightExpToken);
    T->FTokenOperator = Mirrored(T->FTokenOperator);
}

TLarderExprTokenPtr TLarderExprVerifier::PrepareFilterExpression(const TLarderExprToken& Token,
                                                                 TLarderExprFieldSource* DataSource,
                                                                 bool NoPartialMatch, bool CaseInsensitive,
                                                                 uint32_t LocaleID) {
    return TFilterPreparer(DataSource, NoPartialMatch, CaseInsensitive, LocaleID).Prepare(Token);
}

// Evaluates an expression that refers to no column and returns its value as a constant with the
// literal and position of the source, so that messages still point at the text.
TLarderExprTokenPtr TLarderExprVerifier::FoldConstant(const TLarderExprToken* TypeToken,
                                                      const TLarderExprToken& ExpToken, uint32_t LocaleID) {
    // Evaluation leaves its result in the node it works on, so it runs on a clone and ExpToken
    // stays unchanged.
    const TLarderExprTokenPtr Work = ExpToken.Clone();
    ExprEvaluateNode(*Work, nullptr, nullptr, LocaleID);
    auto Constant = std::make_unique<TLarderExprToken>();
    Constant->FTokenType = etCONST;
    Constant->FTokenOperator = eoCONST;
    Constant->FTokenLiteral = ExpToken.FTokenLiteral;
    Constant->FLine = ExpToken.FLine;
    Constant->FColumn = ExpToken.FColumn;
    Constant->FSourceObject = ExpToken.FSourceObject;
    Constant->CopyValue(*Work);
    // A value of another type than what it meets takes that type when it can
    // do so exactly; otherwise it keeps its own and says so.
    if (TypeToken != nullptr && !Constant->IsStringType() && Constant->FDataType != dtUnknown &&
        TypeToken->FDataType != dtUnknown && Constant->FDataType != TypeToken->FDataType &&
        !ExprConvertValue(*Constant, *Constant, TypeToken->FDataType, TypeToken->FSubType, TypeToken->FDataSize,
                          TypeToken->FDataDecimals, true))
        Constant->FInvalidValue = true;
    return Constant;
}

} // namespace larder
