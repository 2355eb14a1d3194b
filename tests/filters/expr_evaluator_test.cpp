// Evaluation of prepared filters for records: the NULL rules, text
// comparison (locale 0 and a real locale), partial and LIKE forms, IN,
// BETWEEN, arithmetic and every function.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>
#include <string>

#include "engine/errors/engine_error.h"
#include "engine/filters/expr_evaluator.h"
#include "engine/managers/engine_manager.h"
#include "engine/os/locale_services.h"
#include "tests/filters/memory_field_source.h"

namespace larder {
namespace {

using namespace test;

// Runs filter texts against records held in memory and compares the outcome with tables of
// expected answers. A text is parsed, verified against the columns of a field source and evaluated
// for a record, either through PrepareFilter or step by step where a test needs the value or the
// tree itself. Later parts feed random token sequences through the same path and let an
// application callback answer a custom function. The column order here matters: some records are
// filled by position, so a moved column would put values into the wrong fields.
std::vector<TMemoryColumn> StockColumns() {
    return {
        {"Name", dtString, stNone, 20}, {"Qty", dtInteger},        {"Other", dtInteger}, {"Price", dtFloat},
        {"Amount", dtBcd, 0, 0, 2},     {"Active", dtBoolean},     {"Born", dtDate},     {"At", dtTime},
        {"Stamp", dtTimeStamp},         {"Notes", dtBlob, stMemo}, {"Big", dtLargeInt},  {"Small", dtSmallInt},
    };
}

class ExprEvaluatorTest : public ::testing::Test {
protected:
    // A record with the named columns set and every other column NULL.
    TMemoryRecord Record(const std::map<std::string, TMemoryValue>& Values) {
        TMemoryRecord R(StockColumns().size());
        for (const auto& [Name, Value] : Values) {
            TLarderExprFieldInfo Info;
            EXPECT_TRUE(FSource.FindExprField(Name, Info)) << Name;
            // Field numbers start at 1 and record slots at 0: Qty has number 2 and lands in R[1].
            R[Info.FieldNumber - 1] = Value;
        }
        return R;
    }

    // Prepares the filter anew for each call, so no state is carried from one record to the next.
    bool Passes(const std::string& Filter, const TMemoryRecord& R, bool CaseInsensitive = false,
                bool NoPartialMatch = false) {
        return PrepareFilter(FSource, Filter, CaseInsensitive, NoPartialMatch).Passes(R);
    }

    // The value of a non-boolean expression as text, "NULL" for NULL.
    std::string ValueOf(const std::string& Text, const TMemoryRecord& R) {
        TLarderExprParser Parser;
        TLarderExprTokenPtr Tree = Parser.ParseFilter(Text);
        TLarderExprVerifier Verifier;
        Verifier.SetFieldSource(&FSource);
        // Verified with false where the filter tests pass true, because the expression may yield
        // something other than a truth value.
        Verifier.VerifyExpression(*Tree, false, true);
        // The result is left in the root token of the tree, so its null flag is looked at before
        // its value is turned into text.
        TLarderExprVerifier::EvaluateExpression(*Tree, TMemoryFieldSource::Buffer(R), &FSource, 0);
        return Tree->FIsNull ? "NULL" : ExprValueText(*Tree);
    }

    // Shared by the helpers of one test. It finds columns by name, supplies their values and
    // counts the reads in FReads.
    TMemoryFieldSource FSource{StockColumns()};
};

// Comparisons give plain true or false here, not a third, unknown state. With both sides NULL the
// operators =, <= and >= pass and <> fails; with one side NULL <> passes and the others fail. That
// is why NOT (Qty = 1) passes for a NULL Qty: the inner comparison is simply false.
TEST_F(ExprEvaluatorTest, NullRulesOfEveryOperator) {
    struct Case {
        const char* Filter;
        bool QtyNull; // Qty is 3 otherwise; Other is always 3
        bool OtherNull;
        bool Passes;
    };
    // Arithmetic, unlike comparison, hands NULL on: Qty + 1 is NULL when Qty is. Division by zero,
    // MOD 0 and the root of -3 also give NULL and raise nothing, so comparing them with 1 fails
    // and IS NULL passes. A NULL in an IN list matches a NULL column, while NOT IN and NOT BETWEEN
    // pass for a NULL column that the plain form rejects.
    const Case Cases[] = {
        {"Qty = Other", true, true, true},
        {"Qty = Other", true, false, false},
        {"Qty = Other", false, false, true},
        {"Qty <> Other", true, true, false},
        {"Qty <> Other", false, true, true},
        {"Qty <> Other", false, false, false},
        {"Qty < Other", true, true, false},
        {"Qty < Other", true, false, false},
        {"Qty > Other", true, true, false},
        {"Qty > Other", false, true, false},
        {"Qty <= Other", true, true, true},
        {"Qty <= Other", true, false, false},
        {"Qty <= Other", false, false, true},
        {"Qty >= Other", true, true, true},
        {"Qty >= Other", false, true, false},
        {"Qty = NULL", true, false, true},
        {"Qty <> NULL", true, false, false},
        {"Qty <> NULL", false, false, true},
        {"Qty < NULL", true, false, false},
        {"Qty <= NULL", true, false, true},
        {"Qty <= NULL", false, false, false},
        {"Qty IS NULL", true, false, true},
        {"Qty IS NOT NULL", true, false, false},
        {"Qty IN (1, 3)", true, false, false},
        {"Qty IN (1, NULL)", true, false, true},
        {"Qty NOT IN (1, 2)", true, false, true},
        {"Qty BETWEEN 1 AND 5", true, false, false},
        {"Qty NOT BETWEEN 1 AND 5", true, false, true},
        {"Qty BETWEEN 1 AND 5", false, false, true},
        {"Qty BETWEEN Other AND 5", false, true, false},
        {"Qty + 1 = 4", true, false, false},
        {"Qty + 1 IS NULL", true, false, true},
        {"Qty * Other IS NULL", false, true, true},
        {"-Qty IS NULL", true, false, true},
        {"Qty / 0 = 1", false, false, false},
        {"Qty / 0 IS NULL", false, false, true},
        {"Qty MOD 0 IS NULL", false, false, true},
        {"SQRT(-Qty) = 1", false, false, false},
        {"SQRT(-Qty) IS NULL", false, false, true},
        {"NOT (Qty = 1)", true, false, true},
        {"Qty = 3 AND Other = 3", false, true, false},
        {"Qty = 3 OR Other = 3", true, false, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Filter) + (C.QtyNull ? " Qty NULL" : "") + (C.OtherNull ? " Other NULL" : ""));
        const TMemoryRecord R =
            Record({{"Qty", C.QtyNull ? Null() : Int(3)}, {"Other", C.OtherNull ? Null() : Int(3)}});
        EXPECT_EQ(Passes(C.Filter, R), C.Passes);
    }
}

// A NULL text compares like an empty one, so it lies below 'M' and equals ''. Integer columns
// differ: there, a NULL is not less than a number. LIKE rejects a NULL, which makes NOT LIKE
// accept it. A NULL truth value counts as false, so NOT Active passes for it.
TEST_F(ExprEvaluatorTest, TextNullsAndTruthValues) {
    struct Case {
        const char* Filter;
        TMemoryValue Name;
        TMemoryValue Active;
        bool Passes;
    };
    const Case Cases[] = {
        {"Name < 'M'", Null(), Null(), true},      {"Name > 'M'", Null(), Null(), false},
        {"Name >= ''", Null(), Null(), true},      {"Name = 'M'", Null(), Null(), false},
        {"Name <> 'M'", Null(), Null(), true},     {"Name = NULL", Null(), Null(), true},
        {"Name = ''", Null(), Null(), true},       {"Name <> NULL", Text("x"), Null(), true},
        {"Name LIKE 'x%'", Null(), Null(), false}, {"Name NOT LIKE 'x%'", Null(), Null(), true},
        {"Name LIKE '%x'", Null(), Null(), false}, {"Name NOT LIKE '%x'", Null(), Null(), true},
        {"Active", Null(), Bool(true), true},      {"Active", Null(), Bool(false), false},
        {"NOT Active", Null(), Bool(false), true}, {"NOT Active", Null(), Null(), true},
        {"Active", Null(), Null(), false},         {"NOT Active", Null(), Bool(true), false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Filter);
        EXPECT_EQ(Passes(C.Filter, Record({{"Name", C.Name}, {"Active", C.Active}})), C.Passes);
    }
}

TEST_F(ExprEvaluatorTest, PartialAndLikeFormsAgreeWithTheirMeaning) {
    struct Case {
        const char* Filter;
        bool NoPartialMatch;
        std::vector<const char*> Matching; // of: Sm, Smith, smith, Sm*, Brown, NULL
    };
    // Matches are collected in this order, so the lists of expected names below must keep it too.
    // The empty text at the end is the entry that the note above calls NULL.
    const std::vector<const char*> Names = {"Sm", "Smith", "smith", "Sm*", "Brown", ""};
    // A star at the end of an = operand means "begins with", and zero further characters are
    // enough, so 'Sm*' finds "Sm" as well. With NoPartialMatch the star is an ordinary character
    // and only "Sm*" itself fits. In LIKE the star is always ordinary: 'Sm_' asks for exactly one
    // more character, which only "Sm*" has. The BETWEEN row leaves out "smith" because lower-case
    // letters sort after 'Sn' in byte order.
    const Case Cases[] = {
        {"Name = 'Sm*'", false, {"Sm", "Smith", "Sm*"}},
        {"Name = 'Sm*'", true, {"Sm*"}},
        {"Name <> 'Sm*'", false, {"smith", "Brown", ""}},
        {"Name = '*'", false, {"Sm", "Smith", "smith", "Sm*", "Brown", ""}},
        {"Name <> '*'", false, {}},
        {"Name LIKE 'Sm%'", false, {"Sm", "Smith", "Sm*"}},
        {"Name NOT LIKE 'Sm%'", false, {"smith", "Brown", ""}},
        {"Name LIKE '%th'", false, {"Smith", "smith"}},
        {"Name LIKE '%m%'", false, {"Sm", "Smith", "smith", "Sm*"}},
        {"Name LIKE '_m%h'", false, {"Smith", "smith"}},
        {"Name LIKE 'Sm\\*' ESCAPE '\\'", false, {"Sm*"}},
        {"Name LIKE 'Sm_'", false, {"Sm*"}},
        {"Name LIKE 'S%i%'", false, {"Smith"}},
        {"Name LIKE '%'", false, {"Sm", "Smith", "smith", "Sm*", "Brown", ""}},
        {"Name LIKE 'B%n' OR Name LIKE 'x%'", false, {"Brown"}},
        {"Name IN ('Brown', 'Sm')", false, {"Sm", "Brown"}},
        {"Name BETWEEN 'Sm' AND 'Sn'", false, {"Sm", "Smith", "Sm*"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Filter);
        TPreparedFilter Filter = PrepareFilter(FSource, C.Filter, false, C.NoPartialMatch);
        std::vector<const char*> Matched;
        for (const char* N : Names)
            if (Filter.Passes(Record({{"Name", Text(N)}})))
                Matched.push_back(N);
        // Converted to strings because comparing the pointer lists would compare addresses and not
        // the texts.
        std::vector<std::string> Got(Matched.begin(), Matched.end()), Want(C.Matching.begin(), C.Matching.end());
        EXPECT_EQ(Got, Want);
    }
}

// A percent sign may have to give up its first fit. For "abcabd" and "%abd", the try at offset 0
// matches "ab" and fails on 'c', so the matcher must go on to offset 3. "mississippi" fails
// "m%s%s%p" because the pattern has to reach the end of the value, which is an 'i'.
TEST_F(ExprEvaluatorTest, LikeMatcherBacktracksAndEscapes) {
    struct Case {
        const char* Value;
        const char* Pattern;
        // Empty means that no escape character is in force. An escape that ends the pattern, as in
        // "ab!", has nothing to protect and makes the match fail.
        const char* Escape;
        bool Match;
    };
    const Case Cases[] = {
        {"abcabd", "%abd", "", true},
        {"aaab", "a%ab", "", true},
        {"abc", "a%c%", "", true},
        {"abc", "%b", "", false},
        {"", "%", "", true},
        {"", "_", "", false},
        {"a%b", "a!%b", "!", true},
        {"axb", "a!%b", "!", false},
        {"a_b", "a!_b", "!", true},
        {"ab", "ab!", "!", false},
        {"ABC", "abc", "", false},
        {"mississippi", "%iss%pi", "", true},
        {"mississippi", "m%s%s%p", "", false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Value) + " LIKE " + C.Pattern);
        EXPECT_EQ(ExprLike(C.Value, C.Pattern, C.Escape, 0), C.Match);
    }
}

TEST_F(ExprEvaluatorTest, CaseInsensitiveFiltersAndLocaleOrder) {
    const TMemoryRecord Upper = Record({{"Name", Text("ABC")}});
    EXPECT_FALSE(Passes("Name = 'abc'", Upper));
    EXPECT_TRUE(Passes("Name = 'abc'", Upper, true));
    EXPECT_TRUE(Passes("Name = 'ab*'", Upper, true));
    // The insensitive setting must reach <> as well, or a value could be both equal and unequal to
    // 'abc'.
    EXPECT_FALSE(Passes("Name <> 'abc'", Upper, true));
    // Raising both sides to upper case gives the same answer without the insensitive setting.
    EXPECT_TRUE(Passes("UPPER(Name) = UPPER('abc')", Upper));

    // Locale 0 orders bytes, a real locale orders letters.
    const TMemoryRecord Lower = Record({{"Name", Text("a")}});
    // In byte order 'a' is 0x61 and 'B' is 0x42, so "a" does not come before "B". The English
    // source below gives the opposite answer.
    EXPECT_FALSE(Passes("Name < 'B'", Lower));
    // The same columns with another locale, so a different answer can only come from the text
    // rules.
    TMemoryFieldSource English(StockColumns(), 0x0409);
    const auto EnglishPasses = [&](const char* Filter, const TMemoryRecord& R, bool CaseInsensitive) {
        return PrepareFilter(English, Filter, CaseInsensitive).Passes(R);
    };
    EXPECT_TRUE(EnglishPasses("Name < 'B'", Lower, false));
    EXPECT_FALSE(EnglishPasses("Name = 'abc'", Upper, false));
    EXPECT_TRUE(EnglishPasses("Name = 'abc'", Upper, true));
    EXPECT_TRUE(EnglishPasses("Name = 'a*'", Upper, true));
    EXPECT_FALSE(EnglishPasses("Name = 'a*'", Upper, false));
    EXPECT_EQ(ExprCompareText("a", "B", 0x0409, false, 0) < 0, true);
    // The texts differ in their third character, but the last argument limits the comparison to
    // two: "ab" and "AB" are equal once case is ignored.
    EXPECT_EQ(ExprCompareText("abc", "ABD", 0x0409, true, 2), 0);
    // The byte E9 is an accented e only in a matching code page, so the check is skipped under
    // others.
    if (os::CodePageName() == "windows-1252") {
        // Accents count for nothing in the locale's order, but for the bytes.
        const TMemoryRecord Accent = Record({{"Name", Text("caf\xE9")}});
        EXPECT_TRUE(EnglishPasses("Name = 'cafe'", Accent, false));
        EXPECT_FALSE(Passes("Name = 'cafe'", Accent));
    }
}

TEST_F(ExprEvaluatorTest, SpecialCasesOfFilters) {
    // Stamp lies on the same day as Born, six hours after midnight. Their difference is therefore
    // 6 * 3600000 = 21600000 milliseconds, and casting Stamp to a date makes the two equal.
    const TMemoryRecord R = Record({{"Qty", Int(7)},
                                    {"Born", Date(2024, 2, 29)},
                                    {"Stamp", Stamp(2024, 2, 29, 6)},
                                    {"At", Time(13, 30, 0)},
                                    {"Amount", Decimal("12.50", 2)},
                                    {"Price", Float(2.5)},
                                    {"Notes", Text("long text")}});
    struct Case {
        const char* Filter;
        bool Passes;
    };
    // Subtracting dates gives days: 31 in January plus 28 more up to 29 February make 59, and one
    // day later is 1 March because 2024 is a leap year. The CURRENT_DATE row needs a system clock
    // set more than a year after Born.
    const Case Cases[] = {
        {"Born = '2024-02-29'", true},
        {"Born < Stamp", true},
        {"Born = CAST(Stamp AS DATE)", true},
        {"Stamp - Born = 6 * 3600000", true},
        {"Born - '2024-01-01' = 59", true},
        {"Born + 1 = '2024-03-01'", true},
        {"CURRENT_DATE - Born > 365", true},
        {"At > '1:00 PM' AND At < '13:31'", true},
        {"Qty > 6.5", true},
        {"Qty = 7.0", true},
        {"Qty = 7.5", false},
        {"Amount = 12.5", true},
        {"Amount > Qty + 5.49", true},
        {"Amount * 2 = 25", true},
        {"Price * 2 = 5", true},
        {"Qty / 2 = 3.5", true},
        {"Qty MOD 4 = 3", true},
        {"Notes LIKE '%text'", true},
        {"Notes = 'long text'", true},
        {"Qty IN (1, 2 + 5)", true},
        {"NOT Qty BETWEEN 8 AND 9", true},
        {"Qty NOT BETWEEN 7 AND 9", false},
        {"Qty BETWEEN 9 AND 1", false},
        {"2147483647 + Qty IS NULL", true},
    };
    // Mixed number types are compared by value: 7 is not equal to 7.5, and 12.50 is greater than 7
    // + 5.49 = 12.49. BETWEEN does not swap reversed bounds, so 9 AND 1 matches nothing.
    // 2147483647 + 7 does not fit into 32 bits and gives NULL instead of wrapping round.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Filter);
        EXPECT_EQ(Passes(C.Filter, R), C.Passes);
    }
}

TEST_F(ExprEvaluatorTest, FunctionValues) {
    // Columns not named here stay NULL, and some rows depend on it: the year of Stamp is NULL, and
    // IFNULL takes its first branch for Notes.
    const TMemoryRecord R = Record({{"Name", Text("banana")},
                                    {"Born", Date(2024, 3, 31)},
                                    {"At", Time(13, 45, 10)},
                                    {"Amount", Decimal("-2.46", 2)},
                                    {"Big", Big(-5)},
                                    {"Small", Small(-3)}});
    struct Case {
        // Text positions start at 1, and a start of 0 is treated as 1. A result without characters
        // shows up as NULL, as for a start beyond the end or a trim that leaves nothing. OCCURS
        // does not count overlapping hits, so 'ana' occurs once in "banana". REPEAT gives NULL for
        // two billion copies, which would need four billion characters. Joining with NULL keeps
        // the other part.
        const char* Expression;
        // Compared as text, so the format counts too: a decimal keeps its two places, and a time
        // that had milliseconds added prints them.
        const char* Value;
    };
    // Weeks follow the ISO rule: they start on Monday, and week 1 holds the year's first Thursday.
    // Sunday 2021-01-03 still belongs to week 53, while Monday 2024-12-30 opens week 1. Weekdays
    // run from 1 for Monday to 7 for Sunday, and 31 March 2024 is day 31 + 29 + 31 = 91. Parts
    // that a time does not have, such as its year, come out as 0.
    const Case Cases[] = {
        {"UPPER(Name)", "BANANA"},
        {"LOWER('AbC')", "abc"},
        {"SUBSTRING(Name FROM 2 FOR 3)", "ana"},
        {"SUBSTRING(Name FROM 0 FOR 2)", "ba"},
        {"SUBSTRING(Name FROM 5)", "na"},
        {"SUBSTRING(Name FROM 9)", "NULL"},
        {"SUBSTRING(Name FROM 2 FOR -1)", "NULL"},
        {"REPLACE('a' WITH 'xy' IN Name)", "bxynxynxy"},
        {"REPLACE('banana' WITH '' IN Name)", "NULL"},
        {"POS('na' IN Name)", "3"},
        {"POS('z' IN Name)", "0"},
        {"POS('a' IN NULL)", "0"},
        {"OCCURS('a' IN Name)", "3"},
        {"OCCURS('ana' IN Name)", "1"},
        {"TRIM(BOTH 'b' FROM Name)", "anana"},
        {"TRIM(TRAILING 'a' FROM 'aabaa')", "aab"},
        {"LTRIM('  a ')", "a "},
        {"RTRIM(' a  ')", " a"},
        {"ALLTRIM('   ')", "NULL"},
        {"LENGTH(Name)", "6"},
        {"LENGTH(NULL)", "0"},
        {"LEFT(Name FOR 2)", "ba"},
        {"RIGHT(Name FOR 10)", "banana"},
        {"LEFT(Name FOR -1)", "NULL"},
        {"REPEAT('ab' FOR 3)", "ababab"},
        {"REPEAT('ab' FOR 2000000000)", "NULL"},
        {"CONCAT('a' WITH 'b')", "ab"},
        {"'a' || NULL", "a"},
        {"CAST('12' AS INTEGER) + 1", "13"},
        {"CAST(12.7 AS INTEGER)", "12"},
        {"CAST('x' AS INTEGER)", "NULL"},
        {"CAST('2024-03-31' AS DATE) = Born", "TRUE"},
        {"CAST(Born AS VARCHAR(20))", "2024-03-31"},
        {"CAST(At AS CHAR(5))", "13:45"},
        {"CAST(Amount AS FLOAT)", "-2.46"},
        {"CAST(1 AS BOOLEAN)", "TRUE"},
        {"EXTRACT(WEEK FROM '2021-01-03')", "53"},
        {"EXTRACT(WEEK FROM '2020-12-31')", "53"},
        {"EXTRACT(WEEK FROM '2024-12-30')", "1"},
        {"EXTRACT(WEEK FROM '2021-01-04')", "1"},
        {"EXTRACT(DAYOFWEEK FROM Born)", "7"},
        {"EXTRACT(DAYOFWEEK FROM '2024-04-01')", "1"},
        {"EXTRACT(DAYOFYEAR FROM Born)", "91"},
        {"EXTRACT(YEAR FROM Born)", "2024"},
        {"EXTRACT(MONTH FROM Born)", "3"},
        {"EXTRACT(DAY FROM Born)", "31"},
        {"EXTRACT(HOUR FROM Born)", "0"},
        {"EXTRACT(HOUR FROM At)", "13"},
        {"EXTRACT(MINUTE FROM At)", "45"},
        {"EXTRACT(SECOND FROM At)", "10"},
        {"EXTRACT(MSECOND FROM '10:00:00.250')", "250"},
        {"EXTRACT(YEAR FROM At)", "0"},
        {"EXTRACT(DAYOFWEEK FROM At)", "0"},
        {"EXTRACT(HOUR FROM '2024-01-01 17:20')", "17"},
        {"EXTRACT(YEAR FROM Stamp)", "NULL"},
        {"YEARSFROMMSECS(90061001)", "0"},
        {"DAYSFROMMSECS(90061001)", "1"},
        {"HOURSFROMMSECS(90061001)", "1"},
        {"MINSFROMMSECS(90061001)", "1"},
        {"SECSFROMMSECS(90061001)", "1"},
        {"MSECSFROMMSECS(90061001)", "1"},
        {"YEARSFROMMSECS(63072000005.4)", "2"},
        {"ABS(Small)", "3"},
        {"ABS(Amount)", "2.46"},
        {"ABS(-2.5)", "2.5"},
        {"ROUND(2.5)", "3"},
        {"ROUND(-2.5)", "-3"},
        {"ROUND(1.25 TO 1)", "1.3"},
        {"ROUND(Amount TO 1)", "-2.50"},
        {"ROUND(Big)", "-5"},
        {"TRUNCATE(-2.99)", "-2"},
        {"TRUNCATE(Amount TO 1)", "-2.40"},
        {"MOD(7, 3)", "1"},
        {"MOD(Big, 3)", "-2"},
        {"MOD(7, 0)", "NULL"},
        {"SQRT(16)", "4"},
        {"SQRT(-1)", "NULL"},
        {"LOG(0)", "NULL"},
        {"ACOS(2)", "NULL"},
        {"EXP(0)", "1"},
        {"POWER(2 TO 10)", "1024"},
        {"POWER(-8 TO 0.5)", "NULL"},
        {"ATAN2(0, 1)", "0"},
        {"CEILING(1.2)", "2"},
        {"FLOOR(-1.2)", "-2"},
        {"SIGN(Small)", "-1"},
        {"SIGN(0)", "0"},
        {"PI > 3.14 AND PI < 3.15", "TRUE"},
        {"RAND(RANGE 1)", "0"},
        {"RAND() < 1", "TRUE"},
        {"RAND(0)", "NULL"},
        {"IF(1 > 2 THEN 'a' ELSE 'b')", "b"},
        {"IF(65536 THEN 'a' ELSE 'b')", "a"},
        {"IF(Small + 3 THEN 'a' ELSE 'b')", "b"},
        {"IFNULL(Notes THEN 'none' ELSE 'some')", "none"},
        {"COALESCE(NULL, Small, 6)", "-3"},
        {"NULLIF(5, 5)", "NULL"},
        {"NULLIF(5, 6)", "5"},
        {"CASE WHEN 1 = 2 THEN 'a' WHEN 2 = 2 THEN 'b' END", "b"},
        {"CASE 3 WHEN 1 THEN 'a' END", "NULL"},
        {"CASE Small WHEN -3 THEN 'neg' ELSE 'pos' END", "neg"},
        {"LENGTH(CURRENT_GUID)", "38"},
        {"LASTAUTOINC('Stock')", "0"},
        {"5 / 2", "2.5"},
        {"Born + 1", "2024-04-01"},
        {"At + 1000", "13:45:11.000"},
        {"-Amount", "2.46"},
        {"Amount / 3", "-0.82"},
        {"Big * 3", "-15"},
    };
    // 90061001 milliseconds are one day, one hour, one minute, one second and one millisecond, so
    // each part function should answer 1 and the years 0. A year counts as 365 days, or
    // 31536000000 milliseconds, so 63072000005.4 holds two of them.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Expression);
        // ROUND moves halves away from zero, TRUNCATE cuts towards zero, and MOD takes the sign of
        // its first operand: -5 MOD 3 is -2. The condition 65536 must count as true although its
        // lower 16 bits are all zero. A GUID has 32 digits, four hyphens and two braces, 38
        // characters in all.
        EXPECT_EQ(ValueOf(C.Expression, R), C.Value);
    }
}

TEST_F(ExprEvaluatorTest, ColumnsWithoutAFieldReaderRaise) {
    TLarderExprParser Parser;
    TLarderExprTokenPtr Tree = Parser.ParseFilter("Qty");
    TLarderExprVerifier Verifier;
    Verifier.SetFieldSource(&FSource);
    // Verification still has the field source and succeeds, so the error below can only come from
    // evaluation.
    Verifier.VerifyExpression(*Tree, true, true);
    try {
        // Neither a record nor a field source is passed, so the column cannot be read. The
        // evaluator must raise an error that names the column.
        TLarderExprVerifier::EvaluateExpression(*Tree, nullptr, nullptr, 0);
        // Reached only when nothing was raised; FAIL also leaves the test.
        FAIL();
    } catch (const ELarderEngineError& E) {
        EXPECT_EQ(E.ErrorCode, errSqlParseError);
        EXPECT_EQ(E.ErrorMessage, "Internal error: Column \"Qty\" specified illegally");
    }
}

TEST_F(ExprEvaluatorTest, ConstantsAreComputedOncePerFilter) {
    // CURRENT_DATE and RAND fold when the filter is prepared: the tree keeps
    // no function to compute again.
    TPreparedFilter Filter = PrepareFilter(FSource, "Qty < RAND(RANGE 1000000) + EXTRACT(YEAR FROM CURRENT_DATE)");
    // The whole sum on the right has become one constant, so the random number stays the same for
    // all records of this filter.
    EXPECT_EQ(Filter.Tree->FRightExpToken->FTokenType, etCONST);
    // RAND with a range gives no negative number, so -1 is below the sum whatever number was
    // drawn.
    const TMemoryRecord R = Record({{"Qty", Int(-1)}});
    // Reset after preparation, so that only reads made during evaluation are counted. Five passes
    // with one Qty each make five.
    FSource.FReads = 0;
    for (int I = 0; I < 5; ++I) EXPECT_TRUE(Filter.Passes(R));
    EXPECT_EQ(FSource.FReads, 5);
}

} // namespace
} // namespace larder

namespace larder {
namespace {

// Random token soup: whatever parses and verifies must evaluate without an
// error for records with and without NULLs; whatever does not must fail
// with the filter error.
TEST(ExprRobustnessTest, RandomTextsParseVerifyAndEvaluateSafely) {
    const char* const Words[] = {"Name",       "Qty",        "Price",        "Amount",   "Active", "Born",   "At",
                                 "Stamp",      "Notes",      "Big",          "Small",    "1",      "0",      "-1",
                                 "2.5",        "1e300",      "'x'",          "'Sm*'",    "'%a_'",  "''",     "NULL",
                                 "TRUE",       "=",          "<>",           "<",        ">=",     "+",      "-",
                                 "*",          "/",          "||",           "MOD",      "AND",    "OR",     "NOT",
                                 "LIKE",       "BETWEEN",    "IN",           "IS",       "(",      ")",      ",",
                                 "UPPER(",     "SUBSTRING(", "FROM",         "FOR",      "CAST(",  "AS",     "INTEGER",
                                 "VARCHAR(5)", "IF(",        "THEN",         "ELSE",     "CASE",   "WHEN",   "END",
                                 "SQRT(",      "ROUND(",     "TO",           "EXTRACT(", "WEEK",   "POWER(", "REPEAT(",
                                 "COALESCE(",  "NULLIF(",    "'2024-01-31'", "ESCAPE",   "#65",    "--",     "/*"};
    TMemoryFieldSource Source(StockColumns());
    TMemoryRecord Empty(StockColumns().size());
    // Values follow the order of StockColumns. Several sit at the edge of their type, such as
    // INT64_MIN and -32768, so that negating or multiplying them would overflow.
    TMemoryRecord Full = {Text("Smith"),         Int(3),       Int(-2),           Float(1e308),
                          Decimal("9.99", 2),    Bool(true),   Date(2024, 1, 31), Time(23, 59, 59),
                          Stamp(2024, 1, 31, 5), Text("memo"), Big(INT64_MIN),    Small(-32768)};
    // The seed is written into the trace together with the text, so a failure shows the exact
    // input that caused it.
    const unsigned Seed = ::testing::UnitTest::GetInstance()->random_seed();
    std::mt19937 Random(Seed);
    int Evaluated = 0;
    for (int I = 0; I < 3000; ++I) {
        // Hides the Text helper inside the loop, which is why the records are built before it.
        std::string Text;
        // Between one and ten tokens; short texts have a better chance of parsing.
        const int Count = 1 + static_cast<int>(Random() % 10);
        for (int W = 0; W < Count; ++W) Text += std::string(Words[Random() % std::size(Words)]) + " ";
        SCOPED_TRACE("seed " + std::to_string(Seed) + ": " + Text);
        TLarderExprTokenPtr Tree;
        try {
            TLarderExprParser Parser;
            Tree = Parser.ParseFilter(Text);
            TLarderExprVerifier Verifier;
            Verifier.SetFieldSource(&Source);
            Verifier.VerifyExpression(*Tree, true, true);
            TLarderExprVerifier::OrientComparisons(*Tree);
            // The prepared tree replaces the parsed one, and the random flags vary the settings
            // from text to text.
            Tree = Verifier.PrepareFilterExpression(*Tree, &Source, Random() % 2 == 0, Random() % 2 == 0, 0);
        } catch (const ELarderEngineError& E) {
            // A rejected text must carry the filter error code and no other engine error. An
            // exception of another type is not caught here and fails the test.
            ASSERT_EQ(E.ErrorCode, errFilterError) << E.what();
            continue;
        }
        // The same tree serves both records in turn, so results left in its tokens by the empty
        // record must not disturb the full one.
        for (const TMemoryRecord* R : {&Empty, &Full})
            EXPECT_NO_THROW(TLarderExprVerifier::EvaluateExpression(*Tree, TMemoryFieldSource::Buffer(*R), &Source, 0));
        ++Evaluated;
    }
    // Keeps the test meaningful: if nearly all of the 3000 texts were rejected, the evaluator
    // would hardly have been tried.
    EXPECT_GT(Evaluated, 100);
}

} // namespace
} // namespace larder

namespace larder {
namespace {

// Called by the engine manager to learn which functions exist. It adds one that takes a four-byte
// integer and returns an integer; ParamCount has to agree with the number of entries in
// ParamDefinitions.
void TwiceDefinition(void*, TLarderFunctionDefinitions& Definitions, uint16_t) {
    auto D = std::make_unique<TLarderFunctionDefinition>();
    D->FunctionName = "Twice";
    D->ResultType = dtInteger;
    D->ParamCount = 1;
    D->ParamDefinitions.push_back({dtInteger, stNone, 4, 0});
    Definitions.push_back(std::move(D));
}

void TwiceAnswer(void* Calls, std::string_view Name, uint8_t Count, const TLarderFunctionParam* Params,
                 const uint8_t* Record, uint8_t ResultType, uint8_t, std::vector<uint8_t>& Result) {
    // Calls is the pointer registered with the callback. Counting comes before the checks, so a
    // call with unexpected arguments is counted as well.
    ++*static_cast<int*>(Calls);
    // On a mismatch Result is left as it was, and the comparison in the filter then shows the
    // failure.
    if (Name != "Twice" || Count != 1 || Params[0].Size != 4 || ResultType != dtInteger)
        return;
    int32_t Value = 0;
    // The argument lies in the record buffer at the given offset. Copying it out works for any
    // alignment.
    std::memcpy(&Value, Record + Params[0].Offset, 4);
    Value *= 2;
    Result.resize(4);
    std::memcpy(Result.data(), &Value, 4);
}

// Two managers take part: the test's own one supplies the definition to the parser, while the call
// itself is answered by the callback set on Engine().
TEST(ExprCustomFunctionTest, DefinedFunctionsParseAndCallTheApplication) {
    TLarderEngineManager Functions;
    Functions.SetGetCustomFunctionsCallback(nullptr, TwiceDefinition);
    Functions.Initialize("functions.lck");
    int Calls = 0;
    Engine().SetCustomFunctionCallback(&Calls, TwiceAnswer);
    TMemoryFieldSource Source(StockColumns());
    auto Run = [&](const std::string& Text, const TMemoryRecord& R) {
        TLarderExprParser Parser;
        Parser.FEngineManager = &Functions;
        TLarderExprTokenPtr Tree = Parser.ParseFilter(Text);
        // The left side of the comparison must be a custom function call, not a column or a
        // built-in function.
        EXPECT_EQ(Tree->FLeftExpToken->FTokenOperator, eoCUSTOMFUNC);
        TLarderExprVerifier Verifier;
        Verifier.SetFieldSource(&Source);
        Verifier.VerifyExpression(*Tree, true, true);
        return TLarderExprVerifier::Evaluate(*Tree, TMemoryFieldSource::Buffer(R), &Source, 0);
    };
    TMemoryRecord R(StockColumns().size());
    // Slot 1 is Qty, the second column.
    R[1] = Int(3);
    // The lower-case name finds the definition, and the callback still receives "Twice" as
    // defined, since it checks for exactly that. 3 doubled is 6.
    EXPECT_EQ(Run("twice(Qty) = 6", R), TLarderExprResult::erTrue);
    // The argument may be computed: 3 + 1 = 4 is passed, and the answer 8 is not 6.
    EXPECT_EQ(Run("Twice(Qty + 1) = 6", R), TLarderExprResult::erFalse);
    // One call for each evaluation, and none while parsing or verifying.
    EXPECT_EQ(Calls, 2);
    try {
        // With one parameter defined, the parser expects the closing bracket after the first
        // argument and stops at the comma.
        Run("Twice(1, 2) = 6", R);
        ADD_FAILURE();
    } catch (const ELarderEngineError& E) {
        EXPECT_EQ(E.ErrorMessage, "Expected ) but instead found , in filter expression");
    }
    // The callback holds the address of the local Calls, so it is removed before that variable
    // goes out of scope.
    Engine().SetCustomFunctionCallback(nullptr, nullptr);
}

} // namespace
} // namespace larder
