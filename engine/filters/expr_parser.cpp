// Scanning, the operator levels of the grammar and the parse errors.
#include "engine/filters/expr_parser.h"

#include "engine/filters/expr_nesting_guard.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/errors/error_record.h"
#include "engine/library/names.h"
#include "engine/types/field_types.h"

namespace larder {

namespace {

// The cast comes first because plain char may be signed, and a negative value would miss the upper
// range. Bytes 128 to 254 count as letters, 255 does not.
bool IsIdentifierStart(char C) {
    const auto U = static_cast<unsigned char>(C);
    return (U >= 'A' && U <= 'Z') || (U >= 'a' && U <= 'z') || U == '_' || (U >= 128 && U <= 254);
}

// Digits, "!", "$" and "@" are accepted after the first character, so "A1$" is one token while
// "$A" begins with a one-character token.
bool IsIdentifierChar(char C) {
    const auto U = static_cast<unsigned char>(C);
    return IsIdentifierStart(C) || (U >= '0' && U <= '9') || U == '!' || U == '$' || U == '@';
}

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

bool IsLineBreak(char C) { return C == '\r' || C == '\n'; }

} // namespace

TLarderExprParser::TLarderExprParser(void* Owner) : FOwner(Owner) {}

// Stores what RaiseParseError and the message builders put into later errors. ClearExpression
// leaves these fields alone, so the context stays in force for later texts until it is set again.
void TLarderExprParser::SetFilterContext(std::string_view DatabaseName, std::string_view TableName) {
    FErrorCode = errFilterError;
    FErrorDBName = DatabaseName;
    FErrorTableName = TableName;
    FErrorContext = FilterErrorContext;
}

// Puts every position back to the start of an empty text, and the nesting count to zero. The line
// number and column offset are left to SetExpression.
void TLarderExprParser::ClearExpression() {
    FExpression.clear();
    FSize = 0;
    FPtr = FTokenPtr = FSaveTokenPtr = FStringPtr = FStatementPtr = FExpressionPtr = FLastPtr = 0;
    FLinePtr = FSaveLinePtr = 0;
    FToken = tkEnd;
    FNesting = 0;
}

// Loads a text without reading a token: FToken stays tkEnd until NextToken is called. The two
// offsets are the line and column that the first character is reported at.
void TLarderExprParser::SetExpression(std::string_view ExpressionBuffer, int32_t LineOffset, int32_t ColumnOffset) {
    ClearExpression();
    // The text ends at its first zero, as a zero-terminated buffer would.
    FExpression = ExpressionBuffer.substr(0, ExpressionBuffer.find('\0'));
    // One more than the text length, which leaves room for the closing zero.
    FSize = static_cast<int32_t>(FExpression.size()) + 1;
    FCurLine = LineOffset;
    FCurSaveTokenLine = LineOffset;
    FColumnOffset = ColumnOffset;
}

// Works because no token spans a line break, so the line start is at or before the token. A token
// at index 5 of a first line with offset 1 is in column 6.
int32_t TLarderExprParser::CurColumn() const { return static_cast<int32_t>(FTokenPtr - FLinePtr) + FColumnOffset; }

int32_t TLarderExprParser::CurSaveTokenColumn() const {
    return static_cast<int32_t>(FSaveTokenPtr - FSaveLinePtr) + FColumnOffset;
}

// Steps over one character and keeps the line data right. Any code that may cross a line break has
// to move through here rather than raise FPtr itself. At the closing zero it stays put.
void TLarderExprParser::AdvanceChar() {
    const char C = CharAt(FPtr);
    if (C == '\0')
        return;
    ++FPtr;
    // A carriage return with its line feed is one break, so such a text does not count each line
    // twice.
    if (C == '\r' && CharAt(FPtr) == '\n')
        ++FPtr;
    if (IsLineBreak(C)) {
        ++FCurLine;
        FLinePtr = FPtr;
        // The caller's column offset applies to the first line alone; later lines start at column
        // 1.
        FColumnOffset = 1;
    }
}

void TLarderExprParser::SkipBlanksAndComments() {
    for (;;) {
        const char C = CharAt(FPtr);
        const auto U = static_cast<unsigned char>(C);
        if (U >= 1 && U <= 32) {
            AdvanceChar();
        } else if (C == '-' && CharAt(FPtr + 1) == '-') {
            while (CharAt(FPtr) != '\0' && !IsLineBreak(CharAt(FPtr))) ++FPtr;
        } else if (C == '/' && CharAt(FPtr + 1) == '*') {
            const size_t End = FExpression.find("*/", FPtr + 2);
            if (End == std::string::npos) {
                // The open comment is the current token of the message.
                FTokenPtr = FPtr;
                // Moving to the end makes the literal quoted in the message cover the whole open
                // comment.
                FPtr = FExpression.size();
                ExpectedTokenError("/");
            }
            while (FPtr < End + 2) AdvanceChar();
        } else {
            return;
        }
    }
}

// Starts on the opening character and ends just behind the closing one. With DoubledEscape a
// doubled closer is content: 'it''s' is one token, and '''' is a string holding one quote. The
// pairs stay in the token and are folded later by TokenAsString.
void TLarderExprParser::ScanDelimited(char Close, uint8_t Kind, bool DoubledEscape) {
    ++FPtr;
    for (;;) {
        const char C = CharAt(FPtr);
        // Delimited tokens must close on their own line. The zero test also keeps the scan from
        // running past the text.
        if (C == '\0' || IsLineBreak(C)) {
            ExpectedTokenError(std::string(1, Close));
        }
        ++FPtr;
        if (C == Close) {
            if (DoubledEscape && CharAt(FPtr) == Close) {
                ++FPtr;
                continue;
            }
            break;
        }
    }
    FStringPtr = FPtr;
    FToken = Kind;
}

// Checks the shape loosely and leaves the verdict to ParseNumber. "1.5E-3" is one float token, but
// so is "1.2.3", which is refused when it is converted.
void TLarderExprParser::ScanNumber() {
    // An integer's digits; a ".", "E" or "e" after them makes a float, which
    // then takes any run of digits, ".", "E", "e" and a sign after an "E".
    bool Float = CharAt(FPtr) == '.';
    if (Float) {
        ++FPtr;
        while (IsDigit(CharAt(FPtr))) ++FPtr;
    } else {
        while (IsDigit(CharAt(FPtr))) ++FPtr;
        Float = CharAt(FPtr) == '.' || CharAt(FPtr) == 'E' || CharAt(FPtr) == 'e';
    }
    if (Float) {
        // A number that begins with a point takes no second one, so ".5.5" scans as two tokens,
        // ".5" and ".5".
        const bool AllowPoint = FExpression[FTokenPtr] != '.';
        for (;;) {
            const char C = CharAt(FPtr);
            if (IsDigit(C) || (C == '.' && AllowPoint)) {
                ++FPtr;
            } else if (C == 'E' || C == 'e') {
                ++FPtr;
                if (CharAt(FPtr) == '+' || CharAt(FPtr) == '-')
                    ++FPtr;
            } else {
                break;
            }
        }
    }
    FToken = Float ? tkFloat : tkInteger;
}

// Reads the next token, whose text afterwards lies between FTokenPtr and FPtr. Comments are
// skipped first, so in "5--3" the rest of the line vanishes instead of becoming two minus signs.
uint8_t TLarderExprParser::NextToken() {
    // Keeps where the previous token ended, before any blanks are skipped.
    FLastPtr = FPtr;
    SkipBlanksAndComments();
    FTokenPtr = FPtr;
    const char C = CharAt(FPtr);
    if (C == '\0') {
        FToken = tkEnd;
    } else if (IsIdentifierStart(C)) {
        while (IsIdentifierChar(CharAt(FPtr))) ++FPtr;
        FToken = tkIdentifier;
    } else if (C == '#') {
        ++FPtr;
        while (IsDigit(CharAt(FPtr))) ++FPtr;
        // A "#" without digits is still this token; ParseExpression8 refuses it.
        FToken = tkCharCode;
    } else if (C == '\'') {
        ScanDelimited('\'', tkString, true);
    } else if (C == '"') {
        ScanDelimited('"', tkQuotedName, true);
    } else if (C == '[') {
        ScanDelimited(']', tkBracketedName, false);
    } else if (IsDigit(C) || (C == '.' && IsDigit(CharAt(FPtr + 1)))) {
        // A point starts a number only when a digit follows; otherwise it becomes a token of its
        // own.
        ScanNumber();
    } else {
        ++FPtr;
        // Any other character is its own token kind, which is why callers can compare FToken with
        // '(' or ','. Operators of two characters are put together by the grammar levels.
        FToken = static_cast<uint8_t>(C);
    }
    return FToken;
}

// Quoted and bracketed names do not match here, so a field named "OR" in quotes is not taken for
// the operator.
bool TLarderExprParser::CheckTokenSymbol(std::string_view Value) const {
    return FToken == tkIdentifier && SameName(TokenLiteralString(), Value);
}

bool TLarderExprParser::CheckTokenString(std::string_view Value) const {
    return FToken == tkString && SameName(TokenAsString(), Value);
}

bool TLarderExprParser::TokenIsSymbol() const {
    return FToken == tkIdentifier || FToken == tkBracketedName || FToken == tkQuotedName;
}

// Moves on only when the token matches; on false nothing has been consumed, so callers can use it
// to test for an optional token.
bool TLarderExprParser::SkipToken(uint8_t Value) {
    if (FToken != Value)
        return false;
    NextToken();
    return true;
}

void TLarderExprParser::ErrorIfNotToken(uint8_t Value) {
    if (FToken != Value)
        ExpectedTokenError(std::string(1, static_cast<char>(Value)));
}

void TLarderExprParser::ErrorIfNotSkipToken(uint8_t Value) {
    ErrorIfNotToken(Value);
    NextToken();
}

void TLarderExprParser::ErrorIfNotSymbol(std::string_view Value) {
    if (!CheckTokenSymbol(Value))
        ExpectedExpressionError(Value, false);
}

// Gives the raw text with its quotes or brackets. The comparison keeps the unsigned subtraction
// from wrapping.
std::string TLarderExprParser::TokenLiteralString() const {
    return FExpression.substr(FTokenPtr, FPtr > FTokenPtr ? FPtr - FTokenPtr : 0);
}

// Runs from the saved token to the current scan position, so the result grows as tokens are read.
// After MarkSaveToken on NOT and one NextToken it gives "NOT LIKE".
std::string TLarderExprParser::SaveTokenLiteralString() const {
    return FExpression.substr(FSaveTokenPtr, FPtr > FSaveTokenPtr ? FPtr - FSaveTokenPtr : 0);
}

// Strips the delimiters and folds doubled quotes: 'it''s' gives it's. Bracketed names come back
// unfolded, since "]" has no doubled form. In other tokens a pair of either quote character is
// folded.
std::string TLarderExprParser::TokenAsString() const {
    const std::string Literal = TokenLiteralString();
    std::string Text;
    char Doubled = 0;
    std::string_view Inner = Literal;
    switch (FToken) {
    case tkBracketedName: return Literal.substr(1, Literal.size() >= 2 ? Literal.size() - 2 : 0);
    case tkString:
    case tkQuotedName:
        Doubled = Literal[0];
        Inner = std::string_view(Literal).substr(1, Literal.size() >= 2 ? Literal.size() - 2 : 0);
        break;
    default: break;
    }
    for (size_t I = 0; I < Inner.size(); ++I) {
        const char C = Inner[I];
        const bool Quote = Doubled != 0 ? C == Doubled : (C == '\'' || C == '"');
        if (Quote && I + 1 < Inner.size() && Inner[I + 1] == C)
            ++I;
        Text += C;
    }
    return Text;
}

// Remembers a token's place for nodes and errors made after the scan has moved on. There is one
// slot, and ParseExpression8 overwrites it for each operand, so anything that needs the saved
// token must use it before the next operand is parsed.
void TLarderExprParser::MarkSaveToken() {
    FSaveTokenPtr = FTokenPtr;
    FCurSaveTokenLine = FCurLine;
    FSaveLinePtr = FLinePtr;
}

// Builds a node whose literal, line and column come from the saved token. The caller sets type,
// operator and children.
TLarderExprTokenPtr TLarderExprParser::GetNewExpToken() {
    auto Token = std::make_unique<TLarderExprToken>();
    Token->FTokenLiteral = SaveTokenLiteralString();
    Token->FLine = FCurSaveTokenLine;
    Token->FColumn = CurSaveTokenColumn();
    Token->FSourceObject = FObjectContext;
    return Token;
}

TLarderExprTokenPtr TLarderExprParser::GetNewConstToken() {
    TLarderExprTokenPtr Token = GetNewExpToken();
    Token->FTokenType = etCONST;
    Token->FTokenOperator = eoCONST;
    return Token;
}

// Callers rely on this not returning: they carry no else branch or return value after an error.
// Negative positions are raised to 0 before the conversion to unsigned.
void TLarderExprParser::RaiseParseError(const std::string& Message, int32_t Line, int32_t Column) {
    TLarderErrorContext Context;
    Context.Message = Message;
    Context.Line = static_cast<uint32_t>(std::max(Line, 0));
    Context.Column = static_cast<uint32_t>(std::max(Column, 0));
    Context.TableName = FErrorTableName;
    Context.DatabaseName = FErrorDBName;
    RaiseError(FErrorCode, Context);
}

void TLarderExprParser::ExpectedTokenError(std::string_view ExpectedToken) {
    const char Start = CharAt(FTokenPtr);
    std::string Message;
    if (Start == '\0' || IsLineBreak(Start))
        Message = "Missing " + std::string(ExpectedToken) + " in " + FErrorContext;
    else
        Message = "Expected " + std::string(ExpectedToken) + " but instead found " + TokenLiteralString() + " in " +
                  FErrorContext;
    RaiseParseError(Message, FCurLine, CurColumn());
}

// Saved selects which token's text and position are reported, while the current token decides
// between "Missing" and "Expected".
void TLarderExprParser::ExpectedExpressionError(std::string_view ExpectedExpression, bool Saved) {
    std::string Message;
    if (CharAt(FTokenPtr) == '\0')
        Message = "Missing " + std::string(ExpectedExpression) + " in " + FErrorContext;
    else
        Message = "Expected " + std::string(ExpectedExpression) + " but instead found " +
                  (Saved ? SaveTokenLiteralString() : TokenLiteralString()) + " in " + FErrorContext;
    if (Saved)
        RaiseParseError(Message, FCurSaveTokenLine, CurSaveTokenColumn());
    RaiseParseError(Message, FCurLine, CurColumn());
}

void TLarderExprParser::InvalidExpressionError(bool Saved) {
    const std::string Message = "Invalid expression " + (Saved ? SaveTokenLiteralString() : TokenLiteralString()) +
                                " found " + " in " + FErrorContext;
    if (Saved)
        RaiseParseError(Message, FCurSaveTokenLine, CurSaveTokenColumn());
    RaiseParseError(Message, FCurLine, CurColumn());
}

// A "*" for all fields may stand alone but not be an operand. Operators test their left side here,
// after marking their own token for the message; the right side is parsed without
// pmAllowAllFields.
void TLarderExprParser::CheckNotAllFields(const TLarderExprToken* Token) {
    if (Token != nullptr && Token->FTokenType == etFIELD && Token->FFieldName == "*")
        InvalidExpressionError(true);
}

// Counts entered grammar levels, not parentheses. Each parenthesis runs through all eight, so the
// operand in "((a))" is read at level 24. The guard counts before it calls, so the level that
// raises the error is given back too.
void TLarderExprParser::EnterNesting() {
    if (++FNesting > MaxExprNesting)
        ExpectedExpressionError("a less deeply nested expression", false);
}

// Reads the first token and starts at the loosest-binding level. Parsing ends at the first token
// that cannot continue the expression and leaves it current.
TLarderExprTokenPtr TLarderExprParser::Parse(std::string_view Text, TLarderParseOptions ParseOptions) {
    SetExpression(Text, 1, 1);
    NextToken();
    return ParseExpression1(ParseOptions);
}

// Allows IS, LIKE, BETWEEN and IN, but neither "*" as an operand nor "?" parameters.
TLarderExprTokenPtr TLarderExprParser::ParseFilter(std::string_view Text) {
    return Parse(Text, {pmAllowExtPredicates});
}

namespace {

// Links Left and Right under Node as a binary operation.
TLarderExprTokenPtr MakeBinary(TLarderExprTokenPtr Node, TLarderExprOperator Operator, TLarderExprTokenPtr Left,
                               TLarderExprTokenPtr Right) {
    Node->FTokenType = etBINARY;
    Node->FTokenOperator = Operator;
    // The parent links are set before release() empties the two pointers. From then on Node owns
    // both children; neither may be null.
    Left->FUpperExpToken = Node.get();
    Right->FUpperExpToken = Node.get();
    Node->FLeftExpToken = Left.release();
    Node->FRightExpToken = Right.release();
    return Node;
}

void MakeBoolean(TLarderExprToken& Node) {
    Node.FDataType = dtBoolean;
    Node.FSubType = stNone;
    Node.SetDataSize(2);
}

} // namespace

// OR binds loosest: "a OR b AND c" becomes OR(a, AND(b, c)). The loop groups to the left, so "a OR
// b OR c" is OR(OR(a, b), c).
TLarderExprTokenPtr TLarderExprParser::ParseExpression1(TLarderParseOptions ParseOptions) {
    TLarderExprNestingGuard Nesting(*this);
    Nesting.Enter();
    TLarderExprTokenPtr Left = ParseExpression2(ParseOptions);
    while (CheckTokenSymbol("OR")) {
        // Each further operator pushes the tree on the left one level deeper without any recursion
        // here. Counting it makes the limit cover the depth of the finished tree as well.
        Nesting.Enter();
        MarkSaveToken();
        CheckNotAllFields(Left.get());
        // The node has to be made before the right operand is parsed, because that parse
        // overwrites the saved token.
        TLarderExprTokenPtr Node = GetNewExpToken();
        NextToken();
        TLarderExprTokenPtr Right = ParseExpression2(ParseOptions.Without(pmAllowAllFields));
        Left = MakeBinary(std::move(Node), eoOR, std::move(Left), std::move(Right));
        MakeBoolean(*Left);
    }
    return Left;
}

// Works like the OR level, one step tighter. The AND inside a BETWEEN does not reach this loop,
// since ParsePredicate consumes it.
TLarderExprTokenPtr TLarderExprParser::ParseExpression2(TLarderParseOptions ParseOptions) {
    TLarderExprNestingGuard Nesting(*this);
    Nesting.Enter();
    TLarderExprTokenPtr Left = ParseExpression3(ParseOptions);
    while (CheckTokenSymbol("AND")) {
        Nesting.Enter();
        MarkSaveToken();
        CheckNotAllFields(Left.get());
        TLarderExprTokenPtr Node = GetNewExpToken();
        NextToken();
        TLarderExprTokenPtr Right = ParseExpression3(ParseOptions.Without(pmAllowAllFields));
        Left = MakeBinary(std::move(Node), eoAND, std::move(Left), std::move(Right));
        MakeBoolean(*Left);
    }
    return Left;
}

TLarderExprTokenPtr TLarderExprParser::ParseExpression3(TLarderParseOptions ParseOptions) {
    TLarderExprNestingGuard Nesting(*this);
    Nesting.Enter();
    if (!CheckTokenSymbol("NOT"))
        return ParseExpression4(ParseOptions);
    MarkSaveToken();
    TLarderExprTokenPtr Node = GetNewExpToken();
    NextToken();
    // The operand starts at the comparison level, so "NOT a = 1" negates the whole comparison and
    // "NOT a AND b" negates only a.
    TLarderExprTokenPtr Operand = ParseExpression4(ParseOptions.Without(pmAllowAllFields));
    Node->FTokenType = etUNARY;
    Node->FTokenOperator = eoNOT;
    MakeBoolean(*Node);
    Operand->FUpperExpToken = Node.get();
    Node->FLeftExpToken = Operand.release();
    return Node;
}

// Takes at most one comparison or predicate. There is no loop, so in "a = b = c" the second "=" is
// left unread.
TLarderExprTokenPtr TLarderExprParser::ParseExpression4(TLarderParseOptions ParseOptions) {
    TLarderExprNestingGuard Nesting(*this);
    Nesting.Enter();
    TLarderExprTokenPtr Left = ParseExpression5(ParseOptions);
    TLarderExprOperator Operator = eoNOTDEFINED;
    if (CheckToken('=')) {
        Operator = eoEQ;
    } else if (CheckToken('<')) {
        Operator = eoLT;
        // The second character must follow directly. Raising FPtr widens the current token, so the
        // node's literal becomes "<>" and NextToken continues behind it. "< =" with a blank is not
        // joined.
        if (CharAt(FPtr) == '>') {
            Operator = eoNE;
            ++FPtr;
        } else if (CharAt(FPtr) == '=') {
            Operator = eoLE;
            ++FPtr;
        }
    } else if (CheckToken('>')) {
        Operator = eoGT;
        // "><" is accepted as another spelling of "<>".
        if (CharAt(FPtr) == '<') {
            Operator = eoNE;
            ++FPtr;
        } else if (CharAt(FPtr) == '=') {
            Operator = eoGE;
            ++FPtr;
        }
    }
    if (Operator != eoNOTDEFINED) {
        MarkSaveToken();
        CheckNotAllFields(Left.get());
        TLarderExprTokenPtr Node = GetNewExpToken();
        NextToken();
        TLarderExprTokenPtr Right = ParseExpression5(ParseOptions.Without(pmAllowAllFields));
        Node = MakeBinary(std::move(Node), Operator, std::move(Left), std::move(Right));
        MakeBoolean(*Node);
        return Node;
    }
    // A NOT found here follows an operand, as in "a NOT IN (1)"; the leading NOT was handled by
    // ParseExpression3.
    if (CheckTokenSymbol("IS") || CheckTokenSymbol("NOT") || CheckTokenSymbol("LIKE") || CheckTokenSymbol("BETWEEN") ||
        CheckTokenSymbol("IN"))
        return ParsePredicate(std::move(Left), ParseOptions);
    return Left;
}

// Turns IS [NOT] NULL into an equality or inequality with a null constant. LIKE, BETWEEN and IN
// become etEXTBINARY nodes whose argument list starts with the tested value.
TLarderExprTokenPtr TLarderExprParser::ParsePredicate(TLarderExprTokenPtr Left, TLarderParseOptions ParseOptions) {
    const TLarderParseOptions Operands = ParseOptions.Without(pmAllowAllFields);
    const bool Extended = ParseOptions.Contains(pmAllowExtPredicates);
    MarkSaveToken();
    CheckNotAllFields(Left.get());
    if (CheckTokenSymbol("IS")) {
        if (!Extended)
            InvalidExpressionError(true);
        NextToken();
        TLarderExprOperator Operator = eoEQ;
        if (CheckTokenSymbol("NOT")) {
            Operator = eoNE;
            NextToken();
            if (!CheckTokenSymbol("NULL"))
                ExpectedExpressionError("NULL", false);
        } else if (!CheckTokenSymbol("NULL")) {
            ExpectedExpressionError("NULL or NOT", false);
        }
        // Made while NULL is the current token, so the literal covers all of "IS NOT NULL" and the
        // position is that of IS.
        TLarderExprTokenPtr Node = GetNewExpToken();
        auto Null = std::make_unique<TLarderExprToken>();
        Null->FTokenType = etCONST;
        Null->FTokenOperator = eoCONST;
        Null->FIsNull = true;
        // Takes the current token's position, because the saved one still belongs to IS.
        Null->FLine = FCurLine;
        Null->FColumn = CurColumn();
        Null->FSourceObject = FObjectContext;
        NextToken();
        Node = MakeBinary(std::move(Node), Operator, std::move(Left), std::move(Null));
        MakeBoolean(*Node);
        return Node;
    }
    bool Negated = false;
    if (CheckTokenSymbol("NOT")) {
        Negated = true;
        NextToken();
        if (!CheckTokenSymbol("LIKE") && !CheckTokenSymbol("BETWEEN") && !CheckTokenSymbol("IN"))
            ExpectedExpressionError("expression", false);
        if (!Extended)
            InvalidExpressionError(true);
    } else if (!Extended) {
        InvalidExpressionError(false);
    }
    // Made after an optional NOT was read, so the literal is "NOT LIKE" rather than "NOT".
    TLarderExprTokenPtr Node = GetNewExpToken();
    Node->FTokenType = etEXTBINARY;
    MakeBoolean(*Node);
    if (CheckTokenSymbol("LIKE")) {
        Node->FTokenOperator = Negated ? eoNOTLIKE : eoLIKE;
        NextToken();
        Node->AddArgument(std::move(Left));
        Node->AddArgument(ParseExpression5(Operands));
        // A third argument is present only when ESCAPE was written. It is a single operand, read
        // without signs or operators unless in parentheses.
        if (CheckTokenSymbol("ESCAPE")) {
            NextToken();
            Node->AddArgument(ParseExpression8(Operands));
        }
    } else if (CheckTokenSymbol("BETWEEN")) {
        Node->FTokenOperator = Negated ? eoNOTBETWEEN : eoBETWEEN;
        NextToken();
        Node->AddArgument(std::move(Left));
        // The bounds are parsed below the level of AND, so the first AND is left for the check
        // here. In "a BETWEEN 1 AND 5 AND b" the second AND goes to ParseExpression2.
        Node->AddArgument(ParseExpression5(Operands));
        if (!CheckTokenSymbol("AND"))
            ExpectedExpressionError("AND", false);
        NextToken();
        Node->AddArgument(ParseExpression5(Operands));
    } else {
        Node->FTokenOperator = Negated ? eoNOTIN : eoIN;
        NextToken();
        ErrorIfNotSkipToken('(');
        // A subquery is refused here by name, before its words could be read as list items.
        if (CheckTokenSymbol("SELECT"))
            InvalidExpressionError(false);
        Node->AddArgument(std::move(Left));
        // Each item after the first counts as a level, so the nesting limit also bounds the list
        // length. "(1, 2, 3)" holds two extra levels until the list is done. An empty list fails,
        // as one item is required.
        TLarderExprNestingGuard Nesting(*this);
        Node->AddArgument(ParseExpression5(Operands));
        while (SkipToken(',')) {
            Nesting.Enter();
            Node->AddArgument(ParseExpression5(Operands));
        }
        ErrorIfNotSkipToken(')');
    }
    return Node;
}

// Handles "+", "-" and "||", grouping to the left: "a - b - c" is (a - b) - c. Concatenation
// yields the same eoADD operator as "+".
TLarderExprTokenPtr TLarderExprParser::ParseExpression5(TLarderParseOptions ParseOptions) {
    TLarderExprNestingGuard Nesting(*this);
    Nesting.Enter();
    TLarderExprTokenPtr Left = ParseExpression6(ParseOptions);
    for (;;) {
        TLarderExprOperator Operator;
        if (CheckToken('+') || CheckToken('|'))
            Operator = eoADD;
        else if (CheckToken('-'))
            Operator = eoSUB;
        else
            break;
        Nesting.Enter();
        MarkSaveToken();
        CheckNotAllFields(Left.get());
        if (CheckToken('|')) {
            // The scanner delivers "||" as two tokens. The first is dropped and the second must
            // follow; the node is made after that so its literal holds both.
            NextToken();
            ErrorIfNotToken('|');
        }
        TLarderExprTokenPtr Node = GetNewExpToken();
        NextToken();
        TLarderExprTokenPtr Right = ParseExpression6(ParseOptions.Without(pmAllowAllFields));
        // Read before Left is moved into the new node. The result takes the left operand's type.
        const uint8_t Type = Left->FDataType;
        Left = MakeBinary(std::move(Node), Operator, std::move(Left), std::move(Right));
        Left->FDataType = Type;
    }
    return Left;
}

// A "*" seen here follows an operand and so means multiplication; in operand position
// ParseExpression8 reads it as all fields.
TLarderExprTokenPtr TLarderExprParser::ParseExpression6(TLarderParseOptions ParseOptions) {
    TLarderExprNestingGuard Nesting(*this);
    Nesting.Enter();
    TLarderExprTokenPtr Left = ParseExpression7(ParseOptions);
    for (;;) {
        TLarderExprOperator Operator;
        if (CheckToken('*'))
            Operator = eoMUL;
        else if (CheckToken('/'))
            Operator = eoDIV;
        else if (CheckTokenSymbol("MOD"))
            Operator = eoMOD;
        else
            break;
        Nesting.Enter();
        MarkSaveToken();
        CheckNotAllFields(Left.get());
        TLarderExprTokenPtr Node = GetNewExpToken();
        NextToken();
        TLarderExprTokenPtr Right = ParseExpression7(ParseOptions.Without(pmAllowAllFields));
        const uint8_t Type = Left->FDataType;
        Left = MakeBinary(std::move(Node), Operator, std::move(Left), std::move(Right));
        Left->FDataType = Type;
    }
    return Left;
}

// Takes one sign, which binds tighter than "*": "-2 * 3" is (-2) * 3. The operand comes from
// ParseExpression8, so a second sign directly behind the first is an error.
TLarderExprTokenPtr TLarderExprParser::ParseExpression7(TLarderParseOptions ParseOptions) {
    TLarderExprNestingGuard Nesting(*this);
    Nesting.Enter();
    if (!CheckToken('+') && !CheckToken('-'))
        return ParseExpression8(ParseOptions);
    MarkSaveToken();
    TLarderExprTokenPtr Node = GetNewExpToken();
    Node->FTokenType = etUNARY;
    Node->FTokenOperator = CheckToken('+') ? eoPLUS : eoMINUS;
    NextToken();
    TLarderExprTokenPtr Operand = ParseExpression8(ParseOptions.Without(pmAllowAllFields));
    Node->FDataType = Operand->FDataType;
    Node->FSubType = Operand->FSubType;
    Operand->FUpperExpToken = Node.get();
    Node->FLeftExpToken = Operand.release();
    return Node;
}

// The sign is not part of the token. 2147483647 becomes an integer, 2147483648 a large integer,
// and 9223372036854775808 overflows the first conversion and falls through to a float. So
// "-2147483648" is a minus over a large integer.
TLarderExprTokenPtr TLarderExprParser::ParseNumber() {
    TLarderExprTokenPtr Node = GetNewConstToken();
    const std::string Text = TokenLiteralString();
    const char* Begin = Text.data();
    const char* End = Begin + Text.size();
    if (FToken == tkInteger) {
        int64_t Value = 0;
        const auto [Ptr, Error] = std::from_chars(Begin, End, Value);
        if (Error == std::errc() && Ptr == End) {
            if (Value >= std::numeric_limits<int32_t>::min() && Value <= std::numeric_limits<int32_t>::max())
                Node->SetInteger(static_cast<int32_t>(Value));
            else
                Node->SetLargeInt(Value);
            NextToken();
            return Node;
        }
    }
    // "." is the decimal point whatever the user's locale.
    double Value = 0;
    const auto [Ptr, Error] = std::from_chars(Begin, End, Value);
    // The end check refuses text that converts only in part, such as "1.2.3" or "1E"; a value out
    // of range, such as "1E400", fails as well.
    if (Error != std::errc() || Ptr != End || !std::isfinite(Value))
        ExpectedExpressionError("numeric expression", false);
    Node->SetFloat(Value);
    NextToken();
    return Node;
}

TLarderExprTokenPtr TLarderExprParser::ParseExpression8(TLarderParseOptions ParseOptions) {
    TLarderExprNestingGuard Nesting(*this);
    Nesting.Enter();
    // Marks this operand's token so its node gets its own position. This replaces whatever an
    // outer level had saved.
    MarkSaveToken();
    switch (FToken) {
    case tkIdentifier:
    case tkBracketedName:
    case tkQuotedName: return ParseIdentifier(ParseOptions);
    case tkString: {
        TLarderExprTokenPtr Node = GetNewConstToken();
        const std::string Text = TokenAsString();
        // '' is the NULL constant, exactly like the one of IS NULL.
        if (Text.empty())
            Node->FIsNull = true;
        else
            Node->SetString(Text);
        NextToken();
        return Node;
    }
    case tkCharCode: {
        const std::string Text = TokenLiteralString();
        // Starts at -1 when no digit follows the "#", so the range check below refuses it.
        int Code = Text.size() > 1 ? 0 : -1;
        // The cap at 1000 keeps a long digit run from overflowing int while staying out of range.
        // "#65" goes 6, 65; "#99999" goes 9, 99, 999, 1000, 1000 and is refused.
        for (size_t I = 1; I < Text.size(); ++I) Code = std::min(Code * 10 + (Text[I] - '0'), 1000);
        if (Code < 0 || Code > 255)
            ExpectedExpressionError("character constant", false);
        TLarderExprTokenPtr Node = GetNewConstToken();
        const char C = static_cast<char>(Code);
        // The explicit length of 1 keeps "#0" as a string of one zero byte.
        Node->SetString(std::string_view(&C, 1));
        NextToken();
        return Node;
    }
    case tkInteger:
    case tkFloat: return ParseNumber();
    case '(': {
        NextToken();
        // Restarts at the loosest level. Parentheses leave no node of their own; the shape of the
        // tree carries the grouping.
        TLarderExprTokenPtr Node = ParseExpression1(ParseOptions.Without(pmAllowAllFields));
        ErrorIfNotSkipToken(')');
        return Node;
    }
    case '*': {
        if (!ParseOptions.Contains(pmAllowAllFields))
            InvalidExpressionError(false);
        TLarderExprTokenPtr Node = GetNewExpToken();
        Node->FTokenType = etFIELD;
        Node->FTokenOperator = eoFIELD;
        Node->FFieldName = "*";
        NextToken();
        return Node;
    }
    case '?': {
        // A parameter becomes a null constant, and only where the options allow it.
        if (!ParseOptions.Contains(pmAllowParameters))
            InvalidExpressionError(false);
        TLarderExprTokenPtr Node = GetNewConstToken();
        Node->FIsNull = true;
        NextToken();
        return Node;
    }
    // Reached by the end of the text too, so "a =" reports a missing expression. The error does
    // not return, so no value follows.
    default: ExpectedExpressionError("expression", false);
    }
}

} // namespace larder
