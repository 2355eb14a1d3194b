// Primaries that begin with a word: column references, the constants TRUE,
// FALSE and NULL, the built-in functions, CAST, CASE and custom functions.
#include <array>
#include <limits>
#include <optional>

#include "engine/filters/expr_nesting_guard.h"
#include "engine/filters/expr_parser.h"
#include "engine/filters/expr_value_types.h"
#include "engine/library/names.h"
#include "engine/managers/engine_hooks.h"
#include "engine/managers/engine_manager.h"
#include "engine/types/field_types.h"

namespace larder {

namespace {

// Recognises a primary that starts with a word and builds its node, trying aggregates first, then
// the built-in word tables, TRUE, FALSE and NULL, then custom functions, and taking the word as a
// column reference last. ParseIdentifier makes that choice and hands over to ParseFunction,
// ParseCase, ParseCast or ParseCustomFunction. They share the scanner's current token: each is
// entered with its word still current and leaves the first token after the construct current.
// Arguments recurse into the grammar levels, with parse options narrowed or widened for each
// construct. Keyword and comma spellings of a function end in the same argument list, so later
// stages see one shape.
struct TFunctionWord {
    std::string_view Word;
    TLarderExprOperator Operator;
};

// Several words may share one operator, as LCASE and LOWER do, and the tree keeps only the
// operator. The array size must grow with each new entry: too small does not compile, too large
// leaves entries with an empty word at the end.
constexpr std::array<TFunctionWord, 61> FunctionWords = {{
    {"LOWER", eoLOWER},
    {"LCASE", eoLOWER},
    {"UPPER", eoUPPER},
    {"UCASE", eoUPPER},
    {"LEFT", eoLEFT},
    {"RIGHT", eoRIGHT},
    {"REPEAT", eoREPEAT},
    {"CONCAT", eoCONCAT},
    {"LENGTH", eoLENGTH},
    {"SUBSTRING", eoSUBSTRING},
    {"REPLACE", eoREPLACE},
    {"POS", eoPOS},
    {"POSITION", eoPOS},
    {"OCCURS", eoOCCURS},
    {"CAST", eoCAST},
    {"TRIM", eoTRIMBOTH},
    {"LTRIM", eoTRIMLEADING},
    {"RTRIM", eoTRIMTRAILING},
    {"ALLTRIM", eoTRIMBOTH},
    {"EXTRACT", eoEXTRACTYEAR},
    {"YEARSFROMMSECS", eoMSECSYEARS},
    {"DAYSFROMMSECS", eoMSECSDAYS},
    {"HOURSFROMMSECS", eoMSECSHOURS},
    {"MINSFROMMSECS", eoMSECSMINS},
    {"SECSFROMMSECS", eoMSECSSECS},
    {"MSECSFROMMSECS", eoMSECSMSECS},
    {"ABS", eoABS},
    {"ROUND", eoROUND},
    {"TRUNCATE", eoTRUNCATE},
    {"TRUNC", eoTRUNCATE},
    {"MOD", eoMOD},
    {"ACOS", eoACOS},
    {"ASIN", eoASIN},
    {"ATAN", eoATAN},
    {"COS", eoCOS},
    {"COT", eoCOT},
    {"DEGREES", eoDEGREES},
    {"EXP", eoEXP},
    {"LOG", eoLOG},
    {"LOG10", eoLOG10},
    {"RADIANS", eoRADIANS},
    {"SIN", eoSIN},
    {"SQRT", eoSQRT},
    {"TAN", eoTAN},
    {"ATAN2", eoATAN2},
    {"CEILING", eoCEILING},
    {"CEIL", eoCEILING},
    {"FLOOR", eoFLOOR},
    {"SIGN", eoSIGN},
    {"POWER", eoPOWER},
    {"PI", eoPI},
    {"RAND", eoRAND},
    {"IF", eoIF},
    {"IFNULL", eoIFNULL},
    {"NULLIF", eoNULLIF},
    {"COALESCE", eoCOALESCE},
    {"CASE", eoCASE},
    {"CURRENT_DATE", eoCURDATE},
    {"CURRENT_TIME", eoCURTIME},
    {"CURRENT_TIMESTAMP", eoCURTIMESTAMP},
    {"CURRENT_GUID", eoCURGUID},
}};

struct TFunctionWordTail {
    std::string_view Word;
    TLarderExprOperator Operator;
};

// Searched only after FunctionWords has given no match, with the same meaning for its entries.
constexpr std::array<TFunctionWordTail, 4> MoreFunctionWords = {{
    {"LASTAUTOINC", eoLASTAUTOINC},
    {"IDENT_CURRENT", eoIDENTCURRENT},
    {"TEXTSEARCH", eoTEXTSEARCH},
    {"TEXTOCCURS", eoTEXTOCCURS},
}};

// Parallel to AggregateOperators: ParseIdentifier uses the index of the matching word to pick the
// operator, so both arrays must keep the same order and length.
constexpr std::array<std::string_view, 8> AggregateWords = {"SUM", "RUNSUM", "AVG",   "STDDEV",
                                                            "MIN", "MAX",    "COUNT", "LIST"};
constexpr std::array<TLarderExprOperator, 8> AggregateOperators = {eoSUM, eoRUNSUM, eoAVG,   eoSTDDEV,
                                                                   eoMIN, eoMAX,    eoCOUNT, eoLIST};

struct TExtractPart {
    std::string_view Word;
    TLarderExprOperator Operator;
};

// The word after EXTRACT( selects the operator here. It replaces eoEXTRACTYEAR, which the word
// table gives for EXTRACT whatever the part turns out to be.
constexpr std::array<TExtractPart, 10> ExtractParts = {{
    {"YEAR", eoEXTRACTYEAR},
    {"MONTH", eoEXTRACTMONTH},
    {"WEEK", eoEXTRACTWEEK},
    {"DAY", eoEXTRACTDAY},
    {"DAYOFWEEK", eoEXTRACTDAYOFWEEK},
    {"DAYOFYEAR", eoEXTRACTDAYOFYEAR},
    {"HOUR", eoEXTRACTHOUR},
    {"MINUTE", eoEXTRACTMINUTE},
    {"SECOND", eoEXTRACTSECOND},
    {"MSECOND", eoEXTRACTMSECOND},
}};

// Leaves Operator untouched when neither table has the word, so the caller must go by the result
// and not by the operator.
bool FindFunctionWord(std::string_view Word, TLarderExprOperator& Operator) {
    for (const auto& F : FunctionWords)
        if (SameName(F.Word, Word)) {
            Operator = F.Operator;
            return true;
        }
    for (const auto& F : MoreFunctionWords)
        if (SameName(F.Word, Word)) {
            Operator = F.Operator;
            return true;
        }
    return false;
}

// A call without SubType also resets the subtype to stNone.
void SetType(TLarderExprToken& Node, uint8_t DataType, uint32_t Size, uint8_t SubType = stNone) {
    Node.FDataType = DataType;
    Node.FSubType = SubType;
    Node.SetDataSize(Size);
}

// Makes a constant that has no token of its own in the text, such as the blank of LTRIM or the
// missing ELSE of CASE. It borrows the position of Like so that a message about it points at the
// construct it belongs to. The caller still has to set the value or the null flag.
TLarderExprTokenPtr MakeConstant(TLarderExprToken* Like) {
    auto Node = std::make_unique<TLarderExprToken>();
    Node->FTokenType = etCONST;
    Node->FTokenOperator = eoCONST;
    if (Like != nullptr) {
        Node->FLine = Like->FLine;
        Node->FColumn = Like->FColumn;
        Node->FSourceObject = Like->FSourceObject;
    }
    return Node;
}

// Largest declared length kept; longer ones fail verification all the same.
constexpr int64_t MaxDeclaredLength = 4 * MaxStringLength;

} // namespace

// Accepts either the keyword or a comma and moves past it; What is the text shown when neither is
// there. An empty Word leaves the comma as the only choice, which is how MOD, ATAN2 and NULLIF
// call it.
void TLarderExprParser::ExpectSeparator(std::string_view Word, std::string_view What) {
    if ((!Word.empty() && CheckTokenSymbol(Word)) || CheckToken(','))
        NextToken();
    else
        ExpectedExpressionError(What, false);
}

// The parentheses are optional but must be empty: PI and PI() both pass, while an opening
// parenthesis followed by anything but a closing one raises an error.
void TLarderExprParser::SkipEmptyParentheses() {
    if (SkipToken('('))
        ErrorIfNotSkipToken(')');
}

TLarderExprTokenPtr TLarderExprParser::ParseIdentifier(TLarderParseOptions ParseOptions) {
    // Only a plain identifier is compared with the reserved words. Any other kind of token goes
    // straight to the column reference below, so a bracketed name COUNT is a column and not an
    // aggregate.
    if (FToken == tkIdentifier) {
        const std::string Word = TokenLiteralString();
        for (size_t I = 0; I < AggregateWords.size(); ++I)
            if (SameName(Word, AggregateWords[I])) {
                if (!ParseOptions.Contains(pmAllowAggregates))
                    InvalidExpressionError(false);
                TLarderExprTokenPtr Node = GetNewExpToken();
                Node->FTokenType = etFUNC;
                Node->FTokenOperator = AggregateOperators[I];
                NextToken();
                ErrorIfNotSkipToken('(');
                // Aggregates are switched off inside the argument, so SUM(MAX(X)) is refused, and
                // the all-fields form is switched on for this argument alone. The other functions
                // remove that option again for their own arguments.
                Node->AddArgument(ParseExpression1(ParseOptions.Without(pmAllowAggregates).With(pmAllowAllFields)));
                ErrorIfNotSkipToken(')');
                return Node;
            }
        TLarderExprOperator Operator = eoNOTDEFINED;
        // CASE goes its own way because it has no parentheses around its parts.
        if (FindFunctionWord(Word, Operator))
            return Operator == eoCASE ? ParseCase(ParseOptions) : ParseFunction(Operator, ParseOptions);
        if (SameName(Word, "TRUE") || SameName(Word, "FALSE")) {
            TLarderExprTokenPtr Node = GetNewConstToken();
            Node->SetBoolean(SameName(Word, "TRUE"));
            NextToken();
            return Node;
        }
        if (SameName(Word, "NULL")) {
            TLarderExprTokenPtr Node = GetNewConstToken();
            Node->FIsNull = true;
            NextToken();
            return Node;
        }
        // Custom functions are looked up after the built-in words, so one that is named like a
        // built-in function is never reached from here.
        TLarderEngineManager& Functions = FEngineManager != nullptr ? *FEngineManager : Engine();
        if (const TLarderFunctionDefinition* Definition = Functions.GetFunctionDefinitionByName(Word))
            return ParseCustomFunction(*Definition, ParseOptions);
    }
    TLarderExprTokenPtr Node = GetNewExpToken();
    Node->FTokenType = etFIELD;
    Node->FTokenOperator = eoFIELD;
    Node->FFieldName = std::string(TrimName(TokenAsString()));
    NextToken();
    // The name before a dot turns out to be a qualifier only now. For Orders.Total, FFieldName
    // first holds Orders, which then moves to FSourceAlias before Total takes its place. The
    // second name is not compared with the reserved words, so Orders.Count is a column.
    if (CheckToken('.')) {
        if (!ParseOptions.Contains(pmAllowTableQualifier))
            InvalidExpressionError(false);
        NextToken();
        if (!TokenIsSymbol())
            ExpectedExpressionError("identifier", false);
        Node->FSourceAlias = Node->FFieldName;
        Node->FFieldName = std::string(TrimName(TokenAsString()));
        NextToken();
    }
    return Node;
}

// Reads exactly ParamCount arguments: with two parameters it wants one comma, and a third argument
// fails at the closing parenthesis. A function without parameters still needs its empty
// parentheses.
TLarderExprTokenPtr TLarderExprParser::ParseCustomFunction(const TLarderFunctionDefinition& Definition,
                                                           TLarderParseOptions ParseOptions) {
    TLarderExprTokenPtr Node = GetNewExpToken();
    Node->FTokenType = etFUNC;
    Node->FTokenOperator = eoCUSTOMFUNC;
    // The node keeps the address of the definition, so the definition must outlive the tree.
    Node->FFunctionDefinition = &Definition;
    SetType(*Node, Definition.ResultType, ExprFixedDataSize(Definition.ResultType, Definition.ResultSubType),
            Definition.ResultSubType);
    NextToken();
    ErrorIfNotSkipToken('(');
    const TLarderParseOptions Arguments = ParseOptions.Without(pmAllowAllFields);
    for (uint8_t I = 0; I < Definition.ParamCount; ++I) {
        if (I > 0)
            ErrorIfNotSkipToken(',');
        Node->AddArgument(ParseExpression1(Arguments));
    }
    ErrorIfNotSkipToken(')');
    return Node;
}

// Starts with the function's word current. The first switch returns early for forms that may stand
// without parentheses and for CAST, which reads its own; the second handles functions with
// required parentheses and leaves the closing one to the common end.
TLarderExprTokenPtr TLarderExprParser::ParseFunction(TLarderExprOperator Operator, TLarderParseOptions ParseOptions) {
    const TLarderParseOptions Arguments = ParseOptions.Without(pmAllowAllFields);
    TLarderExprTokenPtr Node = GetNewExpToken();
    Node->FTokenType = etFUNC;
    Node->FTokenOperator = Operator;
    // Taken before NextToken moves on, because TRIM and ALLTRIM share one operator and only the
    // word tells their syntax apart.
    const std::string Word = TokenLiteralString();
    NextToken();
    // The helpers differ in where they enter the grammar. Argument starts at level 5 and so leaves
    // the looser operators of levels 1 to 4 unread, Primary starts at level 8, the tightest, and
    // Full starts at level 1.
    auto Argument = [&] { Node->AddArgument(ParseExpression5(Arguments)); };
    auto Primary = [&] { Node->AddArgument(ParseExpression8(Arguments)); };
    auto Full = [&](TLarderParseOptions Options) { Node->AddArgument(ParseExpression1(Options)); };

    switch (Operator) {
    case eoPI:
    case eoCURDATE:
    case eoCURTIME:
    case eoCURTIMESTAMP:
    case eoCURGUID:
        SkipEmptyParentheses();
        switch (Operator) {
        case eoPI: SetType(*Node, dtFloat, 8); break;
        case eoCURDATE: SetType(*Node, dtDate, 4); break;
        case eoCURTIME: SetType(*Node, dtTime, 4); break;
        case eoCURTIMESTAMP: SetType(*Node, dtTimeStamp, 8); break;
        default: SetType(*Node, dtString, GuidLength + 1); break;
        }
        return Node;
    case eoRAND:
        SetType(*Node, dtFloat, 8);
        // Four spellings pass: RAND, RAND(), RAND(10) and RAND(RANGE 10). The last two give the
        // same node with one argument, the first two a node with none.
        if (SkipToken('(')) {
            if (!CheckToken(')')) {
                if (CheckTokenSymbol("RANGE"))
                    NextToken();
                Argument();
            }
            ErrorIfNotSkipToken(')');
        }
        return Node;
    // Has to leave before the opening parenthesis is consumed below, since ParseCast expects to
    // find it.
    case eoCAST: return ParseCast(std::move(Node), ParseOptions);
    default: break;
    }

    ErrorIfNotSkipToken('(');
    switch (Operator) {
    case eoLOWER:
    case eoUPPER:
        // The string functions here store size 0; no length is worked out from their arguments at
        // this point.
        SetType(*Node, dtString, 0);
        Argument();
        break;
    case eoLEFT:
    case eoRIGHT:
    case eoREPEAT:
        SetType(*Node, dtString, 0);
        Argument();
        // LEFT(Name FOR 3) and LEFT(Name, 3) both give the arguments Name and 3.
        ExpectSeparator("FOR", "FOR or ,");
        Argument();
        break;
    case eoCONCAT:
        SetType(*Node, dtString, 0);
        Argument();
        ExpectSeparator("WITH", "WITH or ,");
        Argument();
        break;
    case eoLENGTH:
        SetType(*Node, dtInteger, 4);
        Argument();
        break;
    case eoSUBSTRING:
        SetType(*Node, dtString, 0);
        Argument();
        ExpectSeparator("FROM", "FROM or ,");
        Argument();
        // The length is optional: SUBSTRING(Name FROM 2 FOR 3) gives three arguments,
        // SUBSTRING(Name FROM 2) two. Readers of the node must check the count.
        if (CheckTokenSymbol("FOR") || CheckToken(',')) {
            NextToken();
            Argument();
        }
        break;
    case eoREPLACE:
        SetType(*Node, dtString, 0);
        // Arguments stay in the order of the text: REPLACE('a' WITH 'b' IN Name) stores 'a', 'b'
        // and Name, so the string worked on comes last.
        Argument();
        ExpectSeparator("WITH", "WITH or ,");
        Argument();
        ExpectSeparator("IN", "IN or ,");
        Argument();
        break;
    case eoPOS:
    case eoOCCURS:
        SetType(*Node, dtInteger, 4);
        Argument();
        ExpectSeparator("IN", "IN or ,");
        Argument();
        break;
    case eoTRIMBOTH:
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
        SetType(*Node, dtString, 0);
        // Only the word TRIM takes a direction and the text to remove, and both are required.
        // LTRIM, RTRIM and ALLTRIM already have their direction from the word table and get a
        // blank as first argument. LTRIM(Code) thus becomes the same shape as TRIM(LEADING ' '
        // FROM Code).
        if (SameName(Word, "TRIM")) {
            if (CheckTokenSymbol("LEADING"))
                Node->FTokenOperator = eoTRIMLEADING;
            else if (CheckTokenSymbol("TRAILING"))
                Node->FTokenOperator = eoTRIMTRAILING;
            else if (CheckTokenSymbol("BOTH"))
                Node->FTokenOperator = eoTRIMBOTH;
            else
                ExpectedExpressionError("LEADING, TRAILING, or BOTH", false);
            NextToken();
            Primary();
            ExpectSeparator("FROM", "FROM or ,");
        } else {
            TLarderExprTokenPtr Blank = MakeConstant(Node.get());
            Blank->SetString(" ");
            Node->AddArgument(std::move(Blank));
        }
        Argument();
        break;
    // The part becomes the operator and not an argument: EXTRACT(MONTH FROM Due) ends as
    // eoEXTRACTMONTH with Due as its single argument.
    case eoEXTRACTYEAR: {
        SetType(*Node, dtInteger, 4);
        bool Found = false;
        for (const auto& Part : ExtractParts)
            if (CheckTokenSymbol(Part.Word)) {
                Node->FTokenOperator = Part.Operator;
                Found = true;
                break;
            }
        if (!Found)
            ExpectedExpressionError("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND",
                                    false);
        NextToken();
        ExpectSeparator("FROM", "FROM or ,");
        Argument();
        break;
    }
    case eoMSECSYEARS:
    case eoMSECSDAYS:
    case eoMSECSHOURS:
    case eoMSECSMINS:
    case eoMSECSSECS:
    case eoMSECSMSECS:
    case eoSIGN:
        SetType(*Node, dtInteger, 4);
        Argument();
        break;
    // No result type is set for ABS, ROUND, TRUNCATE and MOD; the node keeps what GetNewExpToken
    // gave it.
    case eoABS: Argument(); break;
    case eoROUND:
    case eoTRUNCATE:
        Argument();
        if (CheckTokenSymbol("TO") || CheckToken(',')) {
            NextToken();
            Primary();
        }
        break;
    case eoMOD:
        Argument();
        ExpectSeparator({}, ",");
        Argument();
        break;
    case eoATAN2:
        SetType(*Node, dtFloat, 8);
        Argument();
        ExpectSeparator({}, ",");
        Argument();
        break;
    case eoPOWER:
        SetType(*Node, dtFloat, 8);
        Argument();
        ExpectSeparator("TO", "TO or ,");
        Argument();
        break;
    case eoCEILING:
    case eoFLOOR:
        SetType(*Node, dtLargeInt, 8);
        Argument();
        break;
    case eoIF:
        // The condition and both results of IF may use extended predicates even where the
        // surrounding expression may not. IFNULL passes the caller's options on without that
        // addition.
        Full(Arguments.With(pmAllowExtPredicates));
        ExpectSeparator("THEN", "THEN or ,");
        Full(Arguments.With(pmAllowExtPredicates));
        ExpectSeparator("ELSE", "ELSE or ,");
        Full(Arguments.With(pmAllowExtPredicates));
        break;
    case eoIFNULL:
        Full(Arguments);
        ExpectSeparator("THEN", "THEN or ,");
        Full(Arguments);
        ExpectSeparator("ELSE", "ELSE or ,");
        Full(Arguments);
        break;
    case eoNULLIF:
        Full(Arguments);
        ExpectSeparator({}, ",");
        Full(Arguments);
        break;
    case eoCOALESCE: {
        TLarderExprNestingGuard Nesting(*this);
        Full(Arguments);
        while (SkipToken(',')) {
            // Each argument after the first counts as a further level of nesting, so COALESCE(A,
            // B, C) calls Enter twice. This puts long lists under the same MaxExprNesting limit as
            // deep expressions.
            Nesting.Enter();
            Full(Arguments);
        }
        break;
    }
    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
        SetType(*Node, dtInteger, 4);
        Primary();
        break;
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
        if (Operator == eoTEXTSEARCH)
            SetType(*Node, dtBoolean, 2);
        else
            SetType(*Node, dtWord, 2);
        Argument();
        ExpectSeparator("IN", "IN or ,");
        Primary();
        break;
    // An operator added to the word tables without a case of its own lands here and is read as a
    // function of one argument with a float result.
    default: // the single-number functions of floats
        SetType(*Node, dtFloat, 8);
        Argument();
        break;
    }
    // Every case must stop at the closing parenthesis without consuming it; a surplus argument is
    // reported here.
    ErrorIfNotSkipToken(')');
    return Node;
}

// Receives the node made by ParseFunction, with the opening parenthesis as current token, and
// fills in the target type as the node's own type.
TLarderExprTokenPtr TLarderExprParser::ParseCast(TLarderExprTokenPtr Node, TLarderParseOptions ParseOptions) {
    ErrorIfNotSkipToken('(');
    Node->AddArgument(ParseExpression1(ParseOptions.Without(pmAllowAllFields)));
    ExpectSeparator("AS", "AS or ,");
    if (FToken != tkIdentifier)
        ExpectedExpressionError("SQL data type", false);
    const std::optional<TLarderSqlTypeName> Type = FindSqlTypeName(TokenLiteralString());
    if (!Type)
        ExpectedExpressionError("SQL data type", false);
    uint8_t SubType = Type->SubType;
    NextToken();
    // A declared length, precision or scale: an integer.
    auto ReadCount = [&]() -> int64_t {
        if (FToken != tkInteger)
            ExpectedExpressionError("numeric expression", false);
        int64_t Value = 0;
        // Clamping after every digit, and not once at the end, keeps a very long row of digits
        // from overflowing the value.
        for (char C : TokenLiteralString()) Value = std::min<int64_t>(Value * 10 + (C - '0'), MaxDeclaredLength);
        NextToken();
        return Value;
    };
    uint32_t Size = ExprFixedDataSize(Type->DataType, SubType);
    uint8_t Decimals = 0;
    // IDENTITY is accepted only after a plain integer type and changes just the subtype; Size was
    // already taken from the plain integer.
    if (Type->DataType == dtInteger && SubType == stNone && CheckTokenSymbol("IDENTITY")) {
        SubType = stAutoInc;
        NextToken();
    }
    // String and binary types must declare a length, except the GUID string, which keeps the size
    // from ExprFixedDataSize.
    if ((Type->DataType == dtString && SubType != stGuid) || Type->DataType == dtBytes ||
        Type->DataType == dtVarBytes) {
        ErrorIfNotSkipToken('(');
        const int64_t Length = ReadCount();
        ErrorIfNotSkipToken(')');
        Size = ExprDataSize(Type->DataType, SubType, static_cast<uint32_t>(Length));
    } else if (Type->DataType == dtBcd && SkipToken('(')) {
        // For dtBcd the precision is read but not stored; only the scale reaches the node. A
        // declaration of (10, 2) gives two decimals, (10) or no parentheses give zero. The cap of
        // 255 makes the scale fit its byte.
        ReadCount();
        if (SkipToken(','))
            Decimals = static_cast<uint8_t>(std::min<int64_t>(ReadCount(), 255));
        ErrorIfNotSkipToken(')');
    }
    Node->FDataType = Type->DataType;
    Node->FSubType = SubType;
    Node->FDataDecimals = Decimals;
    // The declared length is the size; the verifier checks its limits.
    Node->SetDataSize(std::max<uint32_t>(Size, 1));
    // SetDataSize is given at least 1; the field then gets the computed size back, so a size of 0
    // stays visible to the verifier.
    Node->FDataSize = Size;
    ErrorIfNotSkipToken(')');
    return Node;
}

TLarderExprTokenPtr TLarderExprParser::ParseCase(TLarderParseOptions ParseOptions) {
    const TLarderParseOptions Arguments = ParseOptions.Without(pmAllowAllFields);
    TLarderExprTokenPtr Node = GetNewExpToken();
    Node->FTokenType = etFUNC;
    Node->FTokenOperator = eoCASE;
    // Both list nodes are made while CASE is still the current token.
    TLarderExprTokenPtr Options = GetNewExpToken();
    Options->FTokenType = etFUNC;
    Options->FTokenOperator = eoCASEOPTION;
    TLarderExprTokenPtr Results = GetNewExpToken();
    Results->FTokenType = etFUNC;
    Results->FTokenOperator = eoCASERESULT;
    NextToken();
    TLarderExprTokenPtr Selector;
    // Anything other than WHEN after CASE is the selector of the short form. Without one, each
    // WHEN holds a complete condition.
    if (!CheckTokenSymbol("WHEN"))
        Selector = ParseExpression1(Arguments);
    if (!CheckTokenSymbol("WHEN"))
        ExpectedExpressionError("WHEN", false);
    TLarderExprNestingGuard Nesting(*this);
    while (CheckTokenSymbol("WHEN")) {
        // Each WHEN counts as one level of nesting, so the number of branches is limited too.
        Nesting.Enter();
        MarkSaveToken();
        // Created before NextToken, while WHEN is the current token; its type, operator and
        // literal are filled in below.
        TLarderExprTokenPtr Compare = Selector ? GetNewExpToken() : nullptr;
        NextToken();
        TLarderExprTokenPtr Condition = ParseExpression1(Arguments);
        if (Selector) {
            // selector = value, with a copy of the selector in every condition.
            Compare->FTokenType = etBINARY;
            Compare->FTokenOperator = eoEQ;
            Compare->FTokenLiteral = "=";
            Compare->FDataType = dtBoolean;
            Compare->SetDataSize(2);
            // Every comparison owns its operands through raw links, so each needs its own clone.
            // The original selector is never linked into the tree and goes away with this
            // function.
            TLarderExprTokenPtr Left = Selector->Clone();
            Left->FUpperExpToken = Compare.get();
            Condition->FUpperExpToken = Compare.get();
            Compare->FLeftExpToken = Left.release();
            Compare->FRightExpToken = Condition.release();
            Condition = std::move(Compare);
        }
        Options->AddArgument(std::move(Condition));
        if (!CheckTokenSymbol("THEN"))
            ExpectedExpressionError("THEN", false);
        NextToken();
        Results->AddArgument(ParseExpression1(Arguments));
    }
    if (CheckTokenSymbol("ELSE")) {
        NextToken();
        Results->AddArgument(ParseExpression1(Arguments));
    } else {
        // A missing ELSE becomes an explicit NULL, so Results is always one entry longer than
        // Options and the last entry is always the fallback.
        TLarderExprTokenPtr Null = MakeConstant(Node.get());
        Null->FIsNull = true;
        Results->AddArgument(std::move(Null));
    }
    if (!CheckTokenSymbol("END"))
        ExpectedExpressionError("END", false);
    NextToken();
    Node->AddArgument(std::move(Options));
    Node->AddArgument(std::move(Results));
    return Node;
}

} // namespace larder
