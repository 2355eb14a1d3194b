// The expression parser: trees, precedence, lexical forms and every parse
// error with its message, line and column.
#include <gtest/gtest.h>

#include <string>

#include "engine/errors/engine_error.h"
#include "engine/filters/expr_parser.h"
#include "engine/types/field_types.h"
#include "tests/filters/expr_test_support.h"

namespace larder {
namespace {

using test::TreeText;

// Runs one text through a fresh parser and hands back the tree, with ELarderEngineError passing
// straight through to the caller. The parser dies on return, and in many calls so does the
// temporary string made from a literal, so the nodes must own their names, literals and values.
// The two context names come back in errors as ErrorDatabaseName "Quor" and ErrorTableName
// "Codes". By default just the extended predicates (LIKE, IN, BETWEEN, IS) are switched on; other
// optional forms must be asked for through Options.
TLarderExprTokenPtr ParseText(const std::string& Text, TLarderParseOptions Options = {pmAllowExtPredicates}) {
    TLarderExprParser Parser;
    Parser.SetFilterContext("Quor", "Codes");
    return Parser.Parse(Text, Options);
}

TEST(ExprParserTest, ComparisonWithStringConstant) {
    const TLarderExprTokenPtr Root = ParseText("CodeType = 'WL'");
    ASSERT_EQ(Root->FTokenType, etBINARY);
    EXPECT_EQ(Root->FTokenOperator, eoEQ);
    EXPECT_EQ(Root->FDataType, dtBoolean);
    EXPECT_EQ(Root->FTokenLiteral, "=");
    // Columns count from 1 and a binary node sits at its operator, not at its left operand:
    // CodeType fills columns 1 to 8, a space follows, and the = is at 10.
    EXPECT_EQ(Root->FColumn, 10);
    // Plain pointers into the tree that Root owns, so they are valid just as long as Root is.
    const TLarderExprToken* Left = Root->FLeftExpToken;
    const TLarderExprToken* Right = Root->FRightExpToken;
    EXPECT_EQ(Left->FTokenType, etFIELD);
    EXPECT_EQ(Left->FFieldName, "CodeType");
    EXPECT_EQ(Left->FColumn, 1);
    // Children link back to their parent, so code that moves or replaces a node has to update this
    // pointer too.
    EXPECT_EQ(Left->FUpperExpToken, Root.get());
    EXPECT_EQ(Right->FTokenType, etCONST);
    EXPECT_EQ(Right->FDataType, dtString);
    // Two characters plus one for the terminator, the same rule that makes CHAR(10) 11 bytes in
    // the cast test below.
    EXPECT_EQ(Right->FDataSize, 3u);
    EXPECT_EQ(Right->StringValue(), "WL");
    // The literal keeps the quotes as they were typed, while StringValue gives the bare contents.
    EXPECT_EQ(Right->FTokenLiteral, "'WL'");
    EXPECT_EQ(Right->FColumn, 12);
}

TEST(ExprParserTest, TreesOfPrecedenceGroupingAndForms) {
    struct Case {
        const char* Text;
        // Prefix form: the operator, then its operands from left to right. "A - B - C" gives (- (-
        // A B) C), which shows that equal precedence groups to the left.
        const char* Tree;
    };
    // Several spellings share one tree, so later stages see fewer forms. IS NULL becomes = NULL,
    // || becomes +, LTRIM(A) gets the ' ' that TRIM(LEADING ...) would spell out, and CASE A WHEN
    // 1 becomes a WHEN of (= A 1). A CASE without ELSE gains a NULL result. Integers widen by
    // size: 2147483647 stays plain, 3000000000 no longer fits 32 bits and gets L, and twenty nines
    // exceed 64 bits and turn into a float. The opNN names carry operator numbers, so renumbering
    // the operators means changing these strings.
    const Case Cases[] = {
        {"A = 1 OR B = 2 AND C = 3", "(OR (= A 1) (AND (= B 2) (= C 3)))"},
        {"NOT A = 1 AND B = 2", "(AND (NOT (= A 1)) (= B 2))"},
        {"(A = 1 OR B = 2) AND C = 3", "(AND (OR (= A 1) (= B 2)) (= C 3))"},
        {"A OR B OR C", "(OR (OR A B) C)"},
        {"-2 * 3 + 4", "(+ (* (neg 2) 3) 4)"},
        {"A - B - C", "(- (- A B) C)"},
        {"A || B + C", "(+ (+ A B) C)"},
        {"A + B * C / D MOD 2", "(+ A (MOD (/ (* B C) D) 2))"},
        {"+A < B", "(< (pos A) B)"},
        {"A <> 1", "(<> A 1)"},
        {"A >< 1", "(<> A 1)"},
        {"A <= 1", "(<= A 1)"},
        {"A >= 1", "(>= A 1)"},
        {"A = 1 B = 2", "(= A 1)"},
        {"A IS NULL", "(= A NULL)"},
        {"A is not null", "(<> A NULL)"},
        {"Name = ''", "(= Name NULL)"},
        {"Name = 'O''Brien'", "(= Name 'O'Brien')"},
        {"A = #65", "(= A 'A')"},
        {"A = #00066", "(= A 'B')"},
        {"Name LIKE 'A%' ESCAPE '\\'", "(LIKE Name 'A%' '\\')"},
        {"Name NOT LIKE 'x%'", "(NOTLIKE Name 'x%')"},
        {"A NOT BETWEEN 1 AND 5 AND B IN (1, 2)", "(AND (NOTBETWEEN A 1 5) (IN B 1 2))"},
        {"A NOT IN (3)", "(NOTIN A 3)"},
        {"A BETWEEN B + 1 AND 2 * C", "(BETWEEN A (+ B 1) (* 2 C))"},
        {"codetype = 'WL'", "(= codetype 'WL')"},
        {"[ Code Type ] = 'WL'", "(= Code Type 'WL')"},
        {"\"Code\"\"Type\" = 'WL'", "(= Code\"Type 'WL')"},
        {"[Length] > 5", "(> Length 5)"},
        {"Active", "Active"},
        {"TRUE AND false", "(AND TRUE FALSE)"},
        {"Qty > 3000000000", "(> Qty 3000000000L)"},
        {"Qty > 2147483647", "(> Qty 2147483647)"},
        {"Qty > 1e3", "(> Qty 1000F)"},
        {"Qty > .5", "(> Qty 0.5F)"},
        {"Qty > 2.5E-1", "(> Qty 0.25F)"},
        {"Qty > 99999999999999999999", "(> Qty 1e+20F)"},
        {"A = 1 -- the rest\n OR B = 2", "(OR (= A 1) (= B 2))"},
        {"A /* x\n y */ = /**/ 1", "(= A 1)"},
        {"LTRIM(A) = 'x'", "(= (op42 ' ' A) 'x')"},
        {"RTRIM(A) = 'x'", "(= (op43 ' ' A) 'x')"},
        {"TRIM(LEADING 'x' FROM A) = 'y'", "(= (op42 'x' A) 'y')"},
        {"TRIM(BOTH 'x', A) = 'y'", "(= (op44 'x' A) 'y')"},
        {"SUBSTRING(A FROM 2 FOR 3) = 'y'", "(= (op38 A 2 3) 'y')"},
        {"SUBSTRING(A, 2) = 'y'", "(= (op38 A 2) 'y')"},
        {"REPLACE('a' WITH 'b' IN A) = 'y'", "(= (op39 'a' 'b' A) 'y')"},
        {"EXTRACT(week FROM D) = 1", "(= (op53 D) 1)"},
        {"ROUND(A TO 2) = 1", "(= (op71 A 2) 1)"},
        {"MOD(A, 3) = 1", "(= (MOD A 3) 1)"},
        {"POWER(A TO 2) > PI()", "(> (op86 A 2) (op85))"},
        {"RAND(RANGE 10) < 5", "(< (op88 10) 5)"},
        {"CURRENT_DATE - D > 365", "(> (- (op99) D) 365)"},
        {"IF(A > 1 THEN 'x' ELSE 'y') = 'x'", "(= (op67 (> A 1) 'x' 'y') 'x')"},
        {"COALESCE(A, B, 0) = 0", "(= (op68 A B 0) 0)"},
        {"CASE WHEN A = 1 THEN 'x' END = 'x'", "(= (CASE (WHEN (= A 1)) (THEN 'x' NULL)) 'x')"},
        {"CASE A WHEN 1 THEN 'x' WHEN 2 THEN 'y' ELSE 'z' END = 'x'",
         "(= (CASE (WHEN (= A 1) (= A 2)) (THEN 'x' 'y' 'z')) 'x')"},
        {"CAST(A AS VARCHAR(10)) = 'x'", "(= (op50 A) 'x')"},
    };
    for (const Case& C : Cases) {
        // Names the filter text in a failure, as the expected tree alone may not tell which case
        // broke. A mismatch lets the loop go on, but an exception from ParseText ends the test at
        // that case.
        SCOPED_TRACE(C.Text);
        EXPECT_EQ(TreeText(ParseText(C.Text).get()), C.Tree);
    }
}

TEST(ExprParserTest, NodesRecordTheirOperatorTextAndPosition) {
    const TLarderExprTokenPtr Root = ParseText("A NOT  LIKE 'x'\n  AND B IS NOT NULL");
    EXPECT_EQ(Root->FTokenLiteral, "AND");
    EXPECT_EQ(Root->FLine, 2);
    EXPECT_EQ(Root->FColumn, 3);
    EXPECT_EQ(Root->FLeftExpToken->FTokenLiteral, "NOT  LIKE");
    // An operator of several words is placed at its first word, here NOT, and not at LIKE.
    EXPECT_EQ(Root->FLeftExpToken->FColumn, 3);
    EXPECT_EQ(Root->FRightExpToken->FTokenLiteral, "IS NOT NULL");
    EXPECT_EQ(Root->FRightExpToken->FLine, 2);
    EXPECT_EQ(Root->FRightExpToken->FColumn, 9);
}

TEST(ExprParserTest, CastTypesAndFunctionTypes) {
    struct Case {
        const char* Text;
        uint8_t DataType;
        uint8_t SubType;
        // Bytes, not characters. CHAR(10) takes 10 + 1 = 11, WIDECHAR(4) takes 4 * 2 + 1 = 9, and
        // a GUID takes 38 characters of text plus 1, so 39. BYTES(16) has no terminator and stays
        // 16.
        uint32_t DataSize;
        uint8_t Decimals;
    };
    // The target type of a CAST decides the node's type, so no table is needed to resolve A. Type
    // names ignore case, a comma may stand for AS, and the second number of DECIMAL(10, 2) ends up
    // in Decimals.
    const Case Cases[] = {
        {"CAST(A AS CHAR(10))", dtString, stFixedChar, 11, 0},
        {"CAST(A AS WIDECHAR(4))", dtString, stWideChar, 9, 0},
        {"CAST(A AS INTEGER IDENTITY)", dtInteger, stAutoInc, 4, 0},
        {"CAST(A AS DECIMAL(10, 2))", dtBcd, stNone, 34, 2},
        {"CAST(A, MONEY)", dtFloat, stMoney, 8, 0},
        {"CAST(A AS BYTES(16))", dtBytes, stNone, 16, 0},
        {"CAST(A AS memo)", dtBlob, stMemo, 8, 0},
        {"CAST(A AS GUID)", dtString, stGuid, 39, 0},
        {"LENGTH(A)", dtInteger, stNone, 4, 0},
        {"FLOOR(A)", dtLargeInt, stNone, 8, 0},
        {"SQRT(A)", dtFloat, stNone, 8, 0},
        {"CURRENT_TIMESTAMP", dtTimeStamp, stNone, 8, 0},
        {"CURRENT_GUID()", dtString, stNone, 39, 0},
        {"TEXTOCCURS('a' IN B)", dtWord, stNone, 2, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        const TLarderExprTokenPtr Root = ParseText(C.Text);
        // A cast is a function node like the others, and so is CURRENT_TIMESTAMP, which is written
        // without parentheses.
        EXPECT_EQ(Root->FTokenType, etFUNC);
        EXPECT_EQ(Root->FDataType, C.DataType);
        EXPECT_EQ(Root->FSubType, C.SubType);
        EXPECT_EQ(Root->FDataSize, C.DataSize);
        EXPECT_EQ(Root->FDataDecimals, C.Decimals);
    }
}

// One rejected text with the error it must raise. Message is matched in full but without the
// position, which the exception holds in fields of its own. Line and Column count from 1.
struct ErrorCase {
    const char* Text;
    const char* Message;
    uint32_t Line;
    uint32_t Column;
};

// Parses the text and compares the error's fields one by one, so a single run shows each field
// that differs. An exception of another type is not caught here and ends the calling test.
void ExpectParseError(const ErrorCase& C, TLarderParseOptions Options) {
    SCOPED_TRACE(C.Text);
    try {
        ParseText(C.Text, Options);
        // Reached when nothing was thrown. It records the failure and carries on, so the remaining
        // cases still run.
        ADD_FAILURE() << "parsed without an error";
    } catch (const ELarderEngineError& E) {
        EXPECT_EQ(E.ErrorCode, errFilterError);
        EXPECT_EQ(E.ErrorMessage, C.Message);
        EXPECT_EQ(E.ErrorLine, C.Line);
        EXPECT_EQ(E.ErrorColumn, C.Column);
        EXPECT_EQ(E.ErrorTableName, "Codes");
        EXPECT_EQ(E.ErrorDatabaseName, "Quor");
    }
}

TEST(ExprParserTest, ParseErrorsOfFilters) {
    const ErrorCase Cases[] = {
        {"CodeType = ", "Missing expression in filter expression", 1, 12},
        {"", "Missing expression in filter expression", 1, 1},
        {"A = )", "Expected expression but instead found ) in filter expression", 1, 5},
        {"A = 1 OR", "Missing expression in filter expression", 1, 9},
        {"Name = 'abc", "Expected ' but instead found 'abc in filter expression", 1, 8},
        {"[Name = 1", "Expected ] but instead found [Name = 1 in filter expression", 1, 1},
        {"\"Name = 1", "Expected \" but instead found \"Name = 1 in filter expression", 1, 1},
        {"A = 1 /* open", "Expected / but instead found /* open in filter expression", 1, 7},
        {"Qty > 1.5.5", "Expected numeric expression but instead found 1.5.5 in filter expression", 1, 7},
        {"Qty > 1e", "Expected numeric expression but instead found 1e in filter expression", 1, 7},
        {"Length > 5", "Expected ( but instead found > in filter expression", 1, 8},
        {"A NOT = 1", "Expected expression but instead found = in filter expression", 1, 7},
        {"A IS 1", "Expected NULL or NOT but instead found 1 in filter expression", 1, 6},
        {"A IS NOT 1", "Expected NULL but instead found 1 in filter expression", 1, 10},
        {"A BETWEEN 1 OR 2", "Expected AND but instead found OR in filter expression", 1, 13},
        {"LEFT(A, 2", "Missing ) in filter expression", 1, 10},
        {"A = (1", "Missing ) in filter expression", 1, 7},
        {"A IN 1", "Expected ( but instead found 1 in filter expression", 1, 6},
        {"A IN (1 2)", "Expected ) but instead found 2 in filter expression", 1, 9},
        {"A | B = 'x'", "Expected | but instead found B in filter expression", 1, 5},
        {"LEFT(A 2)", "Expected FOR or , but instead found 2 in filter expression", 1, 8},
        {"CONCAT(A B)", "Expected WITH or , but instead found B in filter expression", 1, 10},
        {"SUBSTRING(A 1)", "Expected FROM or , but instead found 1 in filter expression", 1, 13},
        {"POS('a' A)", "Expected IN or , but instead found A in filter expression", 1, 9},
        {"CAST(A INTEGER)", "Expected AS or , but instead found INTEGER in filter expression", 1, 8},
        {"POWER(A 2)", "Expected TO or , but instead found 2 in filter expression", 1, 9},
        {"IF(A 1 ELSE 2)", "Expected THEN or , but instead found 1 in filter expression", 1, 6},
        {"IFNULL(A THEN 1 2)", "Expected ELSE or , but instead found 2 in filter expression", 1, 17},
        {"MOD(A 2)", "Expected , but instead found 2 in filter expression", 1, 7},
        {"TRIM(A FROM B) = 'x'", "Expected LEADING, TRAILING, or BOTH but instead found A in filter expression", 1, 6},
        {"EXTRACT(CENTURY FROM D) = 1",
         "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but instead found "
         "CENTURY in filter expression",
         1, 9},
        {"CASE A THEN 1 END = 1", "Expected WHEN but instead found THEN in filter expression", 1, 8},
        {"CASE WHEN A = 1 ELSE 2 END = 1", "Expected THEN but instead found ELSE in filter expression", 1, 17},
        {"CASE WHEN A = 1 THEN 2 = 1", "Missing END in filter expression", 1, 27},
        {"CAST(A AS TEXT) = 1", "Expected SQL data type but instead found TEXT in filter expression", 1, 11},
        {"A = #256", "Expected character constant but instead found #256 in filter expression", 1, 5},
        {"A = #", "Expected character constant but instead found # in filter expression", 1, 5},
        {"A = #99999999999", "Expected character constant but instead found #99999999999 in filter expression", 1, 5},
        {"T.A = 1", "Invalid expression . found  in filter expression", 1, 2},
        {"SUM(A) > 1", "Invalid expression SUM found  in filter expression", 1, 1},
        {"* = 1", "Invalid expression * found  in filter expression", 1, 1},
        {"A = ?", "Invalid expression ? found  in filter expression", 1, 5},
        {"A IN (SELECT B FROM T)", "Invalid expression SELECT found  in filter expression", 1, 7},
        {"A = 1\nAND B = ", "Missing expression in filter expression", 2, 9},
        {"A = 1\r\n  AND [B = 2", "Expected ] but instead found [B = 2 in filter expression", 2, 7},
        {"A = 1\rOR\r\rB = 'x", "Expected ' but instead found 'x in filter expression", 4, 5},
        {"-- note\nA = 'x", "Expected ' but instead found 'x in filter expression", 2, 5},
        {"/* a\n b */ A = )", "Expected expression but instead found ) in filter expression", 2, 11},
        {"A = 'x\nB'", "Expected ' but instead found 'x in filter expression", 1, 5},
    };
    // With this one option, table qualifiers, aggregates, * and ? count as invalid expressions.
    // Passing more options here would make some of the cases above parse.
    for (const ErrorCase& C : Cases) ExpectParseError(C, {pmAllowExtPredicates});
}

TEST(ExprParserTest, ParseErrorsOfOptions) {
    // With an empty option set the predicates are refused at their operator, column 3, and not at
    // the operand before it. NOT IN is named as one operator.
    const ErrorCase WithoutPredicates[] = {
        {"A LIKE 'x'", "Invalid expression LIKE found  in filter expression", 1, 3},
        {"A NOT IN (1)", "Invalid expression NOT IN found  in filter expression", 1, 3},
        {"A BETWEEN 1 AND 2", "Invalid expression BETWEEN found  in filter expression", 1, 3},
        {"A IS NULL", "Invalid expression IS found  in filter expression", 1, 3},
    };
    for (const ErrorCase& C : WithoutPredicates) ExpectParseError(C, {});
    // Allowing * does not make it an operand: alone it parses, but an operator after it is refused
    // at that operator, and a * on the right side at the * itself. After "T." the qualifier form
    // demands a name, so the = in column 4 is the error.
    const ErrorCase WithAllFields[] = {
        {"* = 1", "Invalid expression = found  in filter expression", 1, 3},
        {"* LIKE 'x'", "Invalid expression LIKE found  in filter expression", 1, 3},
        {"A = *", "Invalid expression * found  in filter expression", 1, 5},
        {"T. = 1", "Expected identifier but instead found = in filter expression", 1, 4},
    };
    for (const ErrorCase& C : WithAllFields)
        ExpectParseError(C, {pmAllowExtPredicates, pmAllowAllFields, pmAllowTableQualifier});
}

TEST(ExprParserTest, OptionsOpenTheirForms) {
    const TLarderParseOptions All = {pmAllowExtPredicates, pmAllowAllFields, pmAllowTableQualifier, pmAllowParameters,
                                     pmAllowAggregates};
    // The alias and the field name are stored apart, and the brackets are dropped from the name.
    const TLarderExprTokenPtr Qualified = ParseText("T.[A] = ?", All);
    EXPECT_EQ(Qualified->FLeftExpToken->FSourceAlias, "T");
    EXPECT_EQ(Qualified->FLeftExpToken->FFieldName, "A");
    // A parameter has no value at parse time, so its node starts out as NULL.
    EXPECT_TRUE(Qualified->FRightExpToken->FIsNull);
    EXPECT_EQ(TreeText(ParseText("*", All).get()), "*");
    EXPECT_EQ(TreeText(ParseText("COUNT(*) > 1", All).get()), "(> (op23 *) 1)");
}

TEST(ExprParserTest, HostileNestingFailsCleanly) {
    // Two ways to a deep tree. The first nests 5000 parentheses and must hit the limit before the
    // parser notices that none is closed. The second has no parentheses at all, but OR groups to
    // the left, so each further OR pushes the tree before it one level down. A limit on
    // parentheses alone would let the second through.
    for (const std::string& Text : {std::string(5000, '(') + "A", [] {
                                        std::string Chain = "A = 0";
                                        for (int I = 1; I < 5000; ++I) Chain += " OR A = " + std::to_string(I);
                                        return Chain;
                                    }()}) {
        try {
            ParseText(Text);
            ADD_FAILURE() << "a hostile nesting parsed";
        } catch (const ELarderEngineError& E) {
            EXPECT_EQ(E.ErrorCode, errFilterError);
            // Checks one word of the message, so the wording around it and the limit itself can
            // change without touching this test.
            EXPECT_NE(E.ErrorMessage.find("nested"), std::string::npos) << E.ErrorMessage;
        }
    }
    // A long chain below the limit still parses.
    std::string Chain = "A = 0";
    // 300 comparisons joined by 299 ORs. Together with the chain above, this places the limit
    // between 299 and 4999 ORs; lowering it under 299 breaks filters that must keep working.
    for (int I = 1; I < 300; ++I) Chain += " OR A = " + std::to_string(I);
    EXPECT_EQ(ParseText(Chain)->FTokenOperator, eoOR);
}

// Where the other tests read the separate fields, this one pins the sentence that what() builds
// from them: error number, table name from the filter context, message, then line and column.
TEST(ExprParserTest, EngineMessageCarriesTheFilterText) {
    try {
        ParseText("CodeType = ");
        FAIL();
    } catch (const ELarderEngineError& E) {
        // Compares the characters, since what() returns a C string and a plain equality check
        // would compare addresses.
        EXPECT_STREQ(E.what(), "Larder Engine Error # 10051 Filter error for the table 'Codes' - Missing expression in "
                               "filter expression at line 1, column 12");
    }
}

} // namespace
} // namespace larder
