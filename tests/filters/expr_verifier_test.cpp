// The verifier: column resolution, type rules and their messages, result
// types, date literals, the boolean transformation and the preparation of
// filter trees.
#include <gtest/gtest.h>

#include <string>

#include "engine/errors/engine_error.h"
#include "tests/filters/expr_test_support.h"
#include "tests/filters/memory_field_source.h"

namespace larder {
namespace {

using test::TMemoryColumn;
using test::TMemoryFieldSource;
using test::TreeText;

// The order matters: a column's field number is its position counted from 1, so Name is 1 and Qty
// is 2. Tests state these numbers and build records of 15 values by position, so a new column
// belongs at the end, and the record size must then grow with it.
std::vector<TMemoryColumn> StockColumns() {
    return {
        {"Name", dtString, stNone, 20},
        {"Qty", dtInteger},
        {"Other", dtInteger},
        {"Small", dtSmallInt},
        {"Big", dtLargeInt},
        {"Price", dtFloat},
        {"Cost", dtFloat, stMoney},
        {"Amount", dtBcd, 0, 0, 2},
        {"Active", dtBoolean},
        {"Born", dtDate},
        {"At", dtTime},
        {"Stamp", dtTimeStamp},
        {"Notes", dtBlob, stMemo},
        {"Data", dtBytes, 0, 4},
        {"Id", dtInteger, stAutoInc},
    };
}

// Tests here use one of two paths. Verified stops after the verifier, so types, errors and the
// boolean transformation can be seen before anything is folded. PrepareFilter from the memory
// source goes on to the tree that is evaluated. Both read the columns from FSource, which is new
// for each test.
class ExprVerifierTest : public ::testing::Test {
protected:
    // The verifier changes the parsed tree in place, and that same tree is returned. Errors of the
    // parser or the verifier pass through to the caller. With TransformBooleans false the root may
    // be a plain value such as Qty + Small, whose result type can then be read from the root
    // itself.
    TLarderExprTokenPtr Verified(const std::string& Text, bool TransformBooleans = true) {
        TLarderExprParser Parser;
        Parser.SetFilterContext("Quor", "Stock");
        TLarderExprTokenPtr Tree = Parser.ParseFilter(Text);
        TLarderExprVerifier Verifier;
        // The context is given to the verifier as well as the parser, since the errors checked
        // below must name the table Stock.
        Verifier.SetFilterContext("Quor", "Stock");
        Verifier.SetFieldSource(&FSource);
        Verifier.VerifyExpression(*Tree, TransformBooleans, true);
        return Tree;
    }

    TMemoryFieldSource FSource{StockColumns()};
};

// Each case gives the full message and the column of the operand at fault, counted from 1. In
// Price = 'abc' the literal starts at the ninth character, so the column is 9. Errors that concern
// a whole function, such as an IF with only NULL results or a CAST with a bad length, point at its
// first character, column 1 here.
TEST_F(ExprVerifierTest, TypeErrorsNameTheTypesAllowed) {
    struct Case {
        const char* Text;
        std::string Message;
        uint32_t Column;
    };
    // The order of the type names is part of the compared message, so a change in the verifier's
    // wording must be repeated here. Numbers holds bare names because the cases put NULL or
    // Boolean in front of it; the other three lists already end with the word expression.
    const std::string Numbers = "SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD";
    const std::string NumbersAndDates =
        "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, or Timestamp expression";
    const std::string Strings = "NULL, FixedChar, GUID, String, Memo, or BLOB expression";
    const std::string Integers = "NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression";
    // A text literal next to a date or time column is read as a date or time, so '2024-02-30' and
    // '25:99' fail as values, not as strings. The operand blamed is not always the right one:
    // Active < TRUE names Active, as Boolean columns have no order. The length cases sit outside
    // the limits on both sides: 0 and 600 for a range of 1 to 512, and 300 for WIDECHAR, which
    // ends at 256.
    const Case Cases[] = {
        {"Price = 'abc'", ("Expected NULL, " + Numbers + " expression but instead found 'abc'"), 9},
        {"Qty = 'abc'", ("Expected NULL, Boolean, " + Numbers + " expression but instead found 'abc'"), 7},
        {"Nope = 1", "Expected column name but instead found Nope", 1},
        {"[No pe] = 1", "Expected column name but instead found [No pe]", 1},
        {"Born = '2024-02-30'", "Expected NULL, Date, Time, or Timestamp expression but instead found '2024-02-30'", 8},
        {"At = '25:99'", "Expected NULL, Date, Time, or Timestamp expression but instead found '25:99'", 6},
        {"NOT Name", "Expected NULL, Boolean expression but instead found Name", 5},
        {"Name LIKE 5", ("Expected " + Strings + " but instead found 5"), 11},
        {"Notes = 1", ("Expected " + Strings + " but instead found 1"), 9},
        {"Qty MOD 1.5 = 1", ("Expected " + Integers + " but instead found 1.5"), 9},
        {"Active = 1.5",
         ("Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
          "instead found 1.5"),
         10},
        {"Data = 1", "Expected NULL, Bytes, or VarBytes expression but instead found 1", 8},
        {"At = Born", "Expected NULL, Time expression but instead found Born", 6},
        {"Born < Qty", "Expected NULL, Date, or Timestamp expression but instead found Qty", 8},
        {"Active < TRUE",
         "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, Integer, LargeInt, "
         "Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression but instead found Active",
         1},
        {"Qty + 'x' = 1", "Expected " + NumbersAndDates + " but instead found 'x'", 7},
        {"Name - 1 = 'x'", "Expected " + NumbersAndDates + " but instead found Name", 1},
        {"Qty IN (1, 'a')", ("Expected NULL, Boolean, " + Numbers + " expression but instead found 'a'"), 12},
        {"Born BETWEEN '2024-01-01' AND 'soon'",
         "Expected NULL, Date, Time, or Timestamp expression but instead found 'soon'", 31},
        {"UPPER(Qty) = 'A'", ("Expected " + Strings + " but instead found Qty"), 7},
        {"SUBSTRING(Name FROM 'a') = 'x'", ("Expected " + Integers + " but instead found 'a'"), 21},
        {"SQRT(Name) = 1", ("Expected NULL, " + Numbers + " expression but instead found Name"), 6},
        {"EXTRACT(YEAR FROM 'xyz') = 1", "Expected NULL, Date, Time, or Timestamp expression but instead found 'xyz'",
         19},
        {"CAST(Born AS TIME) = At",
         "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Time, or Timestamp expression but instead found "
         "Born",
         6},
        {"IF(Name THEN 1 ELSE 2) = 1",
         "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found Name", 4},
        {"IF(Qty > 1 THEN 1 ELSE 'a') = 1",
         ("Expected NULL, Boolean, " + Numbers + " expression but instead found 'a'"), 24},
        {"IF(Qty > 1 THEN NULL ELSE NULL) = 1", "At least one of the IF expression arguments must be a non-NULL value",
         1},
        {"IFNULL(Qty THEN NULL ELSE NULL) = 1",
         "At least one of the IFNULL expression arguments must be a non-NULL value", 1},
        {"COALESCE(NULL, NULL) = 1", "At least one of the COALESCE expression arguments must be a non-NULL value", 1},
        {"NULLIF(NULL, NULL) = 1", "At least one of the NULLIF expression arguments must be a non-NULL value", 1},
        {"CASE WHEN Qty = 1 THEN NULL END = 1",
         "At least one of the CASE..THEN expression arguments must be a non-NULL value", 1},
        {"CAST(Qty AS VARCHAR(600)) = 'x'", "Length argument must be greater than 0 and less than or equal to 512", 1},
        {"CAST(Qty AS CHAR(0)) = 'x'", "Length argument must be greater than 0 and less than or equal to 512", 1},
        {"CAST(Qty AS WIDECHAR(300)) = 'x'", "Length argument must be greater than 0 and less than or equal to 256", 1},
        {"CAST(Name AS BYTES(513)) = Data", "Length argument must be greater than 0 and less than or equal to 512", 1},
        {"CAST(Qty AS DECIMAL(10, 5)) = 1",
         "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0", 1},
        {"LASTAUTOINC(Name) = 1", "Expected constant value but instead found Name", 13},
        {"TEXTSEARCH('a' IN 'b')", "Expected column name but instead found 'b'", 19},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        try {
            Verified(C.Text);
            // This records a failure without leaving the loop, so one filter that wrongly verifies
            // does not hide the cases after it.
            ADD_FAILURE() << "verified without an error";
        } catch (const ELarderEngineError& E) {
            EXPECT_EQ(E.ErrorCode, errFilterError);
            // The ending is common to all cases and is added here, so the table holds only the
            // part that differs.
            EXPECT_EQ(E.ErrorMessage, C.Message + " in filter expression");
            EXPECT_EQ(E.ErrorLine, 1u);
            EXPECT_EQ(E.ErrorColumn, C.Column);
            EXPECT_EQ(E.ErrorTableName, "Stock");
        }
    }
}

// The filter writes qty in lower case and Name in brackets, and both must still find their
// columns. The definition is then copied into the column node, and the parent links are checked up
// to the root.
TEST_F(ExprVerifierTest, ColumnsTakeTheirDefinitionsAndParents) {
    const TLarderExprTokenPtr Tree = Verified("qty > 1 AND [Name] = 'x'");
    // The root is the AND, its left operand the > comparison, and the left operand of that the
    // column.
    const TLarderExprToken* Qty = Tree->FLeftExpToken->FLeftExpToken;
    EXPECT_EQ(Qty->FFieldNumber, 2);
    EXPECT_EQ(Qty->FDataType, dtInteger);
    EXPECT_EQ(Qty->FDataSize, 4u);
    EXPECT_EQ(Qty->FUpperExpToken, Tree->FLeftExpToken);
    EXPECT_EQ(Tree->FLeftExpToken->FUpperExpToken, Tree.get());
    const TLarderExprToken* Name = Tree->FRightExpToken->FLeftExpToken;
    EXPECT_EQ(Name->FFieldNumber, 1);
    // VARCHAR length 20 and the closing zero.
    EXPECT_EQ(Name->FDataSize, 21u);
}

TEST_F(ExprVerifierTest, ResultTypesOfOperationsAndFunctions) {
    struct Case {
        const char* Text;
        uint8_t DataType;
        uint8_t SubType;
        uint32_t DataSize;
        uint8_t Decimals;
    };
    // Text sizes count one closing zero for the whole result: Name + Name is 20 + 20 + 1 = 41,
    // REPEAT for 3 is 3 * 20 + 1 = 61, and CONCAT with 'ab' is 20 + 2 + 1 = 23. Among numbers the
    // wider type wins, Float wins over BCD, and / on two integers gives Float. A NULL argument of
    // COALESCE has no say in the type. The literal in Born - '2024-01-01' counts as a date, so the
    // result is the same as for Born - Born.
    const Case Cases[] = {
        {"Qty + Small", dtInteger, stNone, 4, 0},
        {"Qty + Big", dtLargeInt, stNone, 8, 0},
        {"Qty * Big", dtLargeInt, stNone, 8, 0},
        {"Qty + Price", dtFloat, stNone, 8, 0},
        {"Qty + Amount", dtBcd, stNone, 34, 2},
        {"Amount + Price", dtFloat, stNone, 8, 0},
        {"Qty / Other", dtFloat, stNone, 8, 0},
        {"Amount / Qty", dtBcd, stNone, 34, 2},
        {"Qty MOD Small", dtInteger, stNone, 4, 0},
        {"Cost * 2", dtFloat, stMoney, 8, 0},
        {"Born - Born", dtInteger, stNone, 4, 0},
        {"Born + 1", dtDate, stNone, 4, 0},
        {"1 + Born", dtDate, stNone, 4, 0},
        {"At - At", dtInteger, stNone, 4, 0},
        {"Stamp - Born", dtFloat, stNone, 8, 0},
        {"Stamp + 1", dtTimeStamp, stNone, 8, 0},
        {"Name + Name", dtString, stNone, 41, 0},
        {"Name + Notes", dtBlob, stMemo, 8, 0},
        {"-Small", dtSmallInt, stNone, 2, 0},
        {"Born - '2024-01-01'", dtInteger, stNone, 4, 0},
        {"UPPER(Name)", dtString, stNone, 21, 0},
        {"UPPER(Notes)", dtBlob, stMemo, 8, 0},
        {"REPEAT(Name FOR 3)", dtString, stNone, 61, 0},
        {"CONCAT(Name WITH 'ab')", dtString, stNone, 23, 0},
        {"ROUND(Amount TO 1)", dtBcd, stNone, 34, 2},
        {"MOD(Big, 2)", dtLargeInt, stNone, 8, 0},
        {"IF(Active THEN Name ELSE 'a')", dtString, stNone, 21, 0},
        {"COALESCE(Small, Big, NULL)", dtLargeInt, stNone, 8, 0},
        {"EXTRACT(WEEK FROM Born)", dtInteger, stNone, 4, 0},
        {"CAST(Qty AS NUMERIC(8, 3))", dtBcd, stNone, 34, 3},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        // These texts are values, not conditions. With the transformation on, the root would
        // become a comparison with TRUE and its type would be Boolean in every case.
        const TLarderExprTokenPtr Tree = Verified(C.Text, false);
        EXPECT_EQ(Tree->FDataType, C.DataType);
        EXPECT_EQ(Tree->FSubType, C.SubType);
        EXPECT_EQ(Tree->FDataSize, C.DataSize);
        EXPECT_EQ(Tree->FDataDecimals, C.Decimals);
    }
}

// A bare value that stands where a condition is needed is compared with TRUE, at the root as well
// as below NOT, AND and OR. Comparisons are conditions already and stay as they are, so Active =
// FALSE gets no second comparison. The result branches of IF are not conditions either: Active
// stays bare there, and the IF as a whole is compared.
TEST_F(ExprVerifierTest, BooleanTransformationOfTruthValues) {
    struct Case {
        const char* Text;
        const char* Tree;
    };
    const Case Cases[] = {
        {"Active", "(= Active TRUE)"},
        {"NOT Active", "(NOT (= Active TRUE))"},
        {"Qty", "(= Qty TRUE)"},
        {"Active AND Qty > 1 OR Big", "(OR (AND (= Active TRUE) (> Qty 1)) (= Big TRUE))"},
        {"TRUE", "(= TRUE TRUE)"},
        {"IF(Qty > 1 THEN Active ELSE FALSE)", "(= (op67 (> Qty 1) Active FALSE) TRUE)"},
        {"Active = FALSE", "(= Active FALSE)"},
        {"Qty + 1 > 2", "(> (+ Qty 1) 2)"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        const TLarderExprTokenPtr Tree = Verified(C.Text);
        EXPECT_EQ(TreeText(Tree.get()), C.Tree);
        EXPECT_EQ(Tree->FDataType, dtBoolean);
        // The caller's pointer must still refer to the root after a comparison is put on top, so
        // for the filter Active the column ends up one level lower. Its parent link has to follow,
        // which is checked here.
        if (Tree->FLeftExpToken != nullptr) {
            EXPECT_EQ(Tree->FLeftExpToken->FUpperExpToken, Tree.get());
        }
    }
}

TEST_F(ExprVerifierTest, DateAndTimeLiteralsConvertOnce) {
    // AND groups to the left, so the first two comparisons sit below the left operand of the root
    // and the Stamp comparison is its right operand.
    const TLarderExprTokenPtr Tree = Verified("Born = '2024-02-29' AND At > '1:30 PM' AND Stamp < '2024-03-01 08:00'");
    const TLarderExprToken* Born = Tree->FLeftExpToken->FLeftExpToken->FRightExpToken;
    EXPECT_EQ(Born->FDataType, dtDate);
    EXPECT_EQ(Born->ValueAs<int32_t>(), EncodeDayNumber(2024, 2, 29));
    const TLarderExprToken* At = Tree->FLeftExpToken->FRightExpToken->FRightExpToken;
    EXPECT_EQ(At->FDataType, dtTime);
    // Times are milliseconds since midnight: 1:30 PM is 13 * 60 + 30 = 810 minutes, or 48600000.
    EXPECT_EQ(At->ValueAs<int32_t>(), (13 * 60 + 30) * 60000);
    const TLarderExprToken* Stamp = Tree->FRightExpToken->FRightExpToken;
    EXPECT_EQ(Stamp->FDataType, dtTimeStamp);
    // Time stamps are milliseconds held in a double: the day number times 86400000, and 28800000
    // more for eight o'clock.
    EXPECT_EQ(Stamp->ValueAs<double>(), EncodeDayNumber(2024, 3, 1) * 86400000.0 + 8 * 3600000.0);
}

// Runs the full path to a tree ready for evaluation. Constants move to the right and the operator
// turns with them, so 5 < Qty becomes Qty > 5, also below NOT. Constant parts are folded, so 2 + 3
// becomes 5. Text comparisons with a wildcard at the end become comparisons of a prefix.
TEST_F(ExprVerifierTest, PreparationOrientsFoldsAndMarks) {
    struct Case {
        const char* Text;
        bool CaseInsensitive;
        // With this set a star is an ordinary character, so 'Sm*' stays whole and the partial
        // length is 0.
        bool NoPartialMatch;
        const char* Tree;
        // Prefix and case-insensitive matches turn the root into etCOMPARE. A plain comparison
        // stays etBINARY, and a LIKE that cannot be reduced to a prefix stays etEXTBINARY.
        TLarderExprTokenType RootType;
        // The length of the text left once the wildcards at the end are gone: 2 for 'Sm*' and also
        // for 'Sm**', and 3 for 'S\%x%' with an escape, which leaves S%x. It is 0 when the whole
        // text is compared.
        int32_t PartialLength;
        // This is not a copy of CaseInsensitive. LIKE does not take up that option, so Name LIKE
        // 'Sm%' gives false even with it on. The same function, UPPER or LOWER, on the column and
        // on the constants gives true without it, while UPPER against LOWER does not.
        bool RootCaseInsensitive;
    };
    // A wildcard counts only at the end: 'S*m*' with =, and 'S%x', '%th' or 'S_%' with LIKE, keep
    // their text unchanged. A pattern made of nothing but the wildcard leaves no text to compare,
    // so both sides become TRUE and the operator decides the outcome.
    const Case Cases[] = {
        {"5 < Qty", false, false, "(> Qty 5)", etBINARY, 0, false},
        {"NOT 5 <= Qty", false, false, "(NOT (>= Qty 5))", etUNARY, 0, false},
        {"Qty = 2 + 3", false, false, "(= Qty 5)", etBINARY, 0, false},
        {"Name = 'Sm*'", false, false, "(= Name 'Sm')", etCOMPARE, 2, false},
        {"Name = 'Sm**'", false, false, "(= Name 'Sm')", etCOMPARE, 2, false},
        {"Name = 'Sm*'", false, true, "(= Name 'Sm*')", etCOMPARE, 0, false},
        {"Name = 'S*m*'", false, false, "(= Name 'S*m*')", etBINARY, 0, false},
        {"Name = 'abc'", true, false, "(= Name 'abc')", etCOMPARE, 0, true},
        {"Name <> 'ab*'", true, false, "(<> Name 'ab')", etCOMPARE, 2, true},
        {"Name = '*'", false, false, "(= TRUE TRUE)", etBINARY, 0, false},
        {"Name <> '*'", false, false, "(<> TRUE TRUE)", etBINARY, 0, false},
        {"Name = 'abc'", false, false, "(= Name 'abc')", etBINARY, 0, false},
        {"Name LIKE 'Sm%'", false, false, "(= Name 'Sm')", etCOMPARE, 2, false},
        {"Name NOT LIKE 'Sm%%'", false, false, "(<> Name 'Sm')", etCOMPARE, 2, false},
        {"Name LIKE 'S\\%x%' ESCAPE '\\'", false, false, "(= Name 'S%x')", etCOMPARE, 3, false},
        {"Name LIKE 'Sm%'", true, false, "(= Name 'Sm')", etCOMPARE, 2, false},
        {"UPPER(Name) LIKE UPPER('sm%')", false, false, "(= (op31 Name) 'SM')", etCOMPARE, 2, true},
        {"UPPER(Name) NOT LIKE 'SM%'", true, false, "(<> (op31 Name) 'SM')", etCOMPARE, 2, false},
        {"Name LIKE '%'", false, false, "(= TRUE TRUE)", etBINARY, 0, false},
        {"Name LIKE '%th'", false, false, "(LIKE Name '%th')", etEXTBINARY, 0, false},
        {"Name LIKE 'S_%'", false, false, "(LIKE Name 'S_%')", etEXTBINARY, 0, false},
        {"Name LIKE 'S%x'", false, false, "(LIKE Name 'S%x')", etEXTBINARY, 0, false},
        {"UPPER(Name) = UPPER('abc')", false, false, "(= (op31 Name) 'ABC')", etBINARY, 0, true},
        {"LOWER(Name) IN (LOWER('A'), LOWER('B'))", false, false, "(IN (op32 Name) 'a' 'b')", etEXTBINARY, 0, true},
        {"UPPER(Name) = LOWER('abc')", false, false, "(= (op31 Name) 'abc')", etBINARY, 0, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        test::TPreparedFilter Filter = test::PrepareFilter(FSource, C.Text, C.CaseInsensitive, C.NoPartialMatch);
        EXPECT_EQ(TreeText(Filter.Tree.get()), C.Tree);
        EXPECT_EQ(Filter.Tree->FTokenType, C.RootType);
        EXPECT_EQ(Filter.Tree->FPartialLength, C.PartialLength);
        EXPECT_EQ(Filter.Tree->FCaseInsensitive, C.RootCaseInsensitive);
    }
}

// A constant compared with a column is converted to the type of that column if its value survives
// unchanged. Otherwise FInvalidValue is set, so that a rounded or cut value cannot match a record.
TEST_F(ExprVerifierTest, FoldedConstantsTakeTheColumnTypeOnlyWhenExact) {
    test::TPreparedFilter Small = test::PrepareFilter(FSource, "Small = 5");
    EXPECT_EQ(Small.Tree->FRightExpToken->FDataType, dtSmallInt);
    EXPECT_EQ(Small.Tree->FRightExpToken->ValueAs<int16_t>(), 5);
    EXPECT_FALSE(Small.Tree->FRightExpToken->FInvalidValue);

    // The CAST is folded to a date first, then widened to the time stamp of midnight on that day,
    // so no hours are added.
    test::TPreparedFilter Stamp = test::PrepareFilter(FSource, "Stamp >= CAST('2024-03-01' AS DATE)");
    EXPECT_EQ(Stamp.Tree->FRightExpToken->FDataType, dtTimeStamp);
    EXPECT_EQ(Stamp.Tree->FRightExpToken->ValueAs<double>(), EncodeDayNumber(2024, 3, 1) * 86400000.0);

    // 1.5 is no integer: the constant keeps its value, so no record of an
    // integer column equals it.
    test::TPreparedFilter Fraction = test::PrepareFilter(FSource, "Qty = 1.5");
    EXPECT_TRUE(Fraction.Tree->FRightExpToken->FInvalidValue);
    EXPECT_EQ(Fraction.Tree->FRightExpToken->FDataType, dtFloat);
    // One value for each of the 15 columns, all NULL at first. Index 1 is Qty, whose field number
    // is 2.
    test::TMemoryRecord Record(15);
    Record[1] = test::Int(1);
    EXPECT_FALSE(Fraction.Passes(Record));
    // 1 and 2 are what cutting or rounding 1.5 would give, so a conversion that loses the fraction
    // would let one of these records pass.
    Record[1] = test::Int(2);
    EXPECT_FALSE(Fraction.Passes(Record));

    // A SmallInt ends at 32767. Cut to 16 bits, 70000 would turn into 4464 and match records with
    // that value.
    test::TPreparedFilter Word = test::PrepareFilter(FSource, "Small = 70000");
    EXPECT_TRUE(Word.Tree->FRightExpToken->FInvalidValue);
}

} // namespace
} // namespace larder
