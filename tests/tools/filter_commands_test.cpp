// export with filters, count and explain of larder-tool, end to end.
#include "tools/tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "tests/helpers/temp_dir.h"
#include "tests/tools/tool_run.h"
#include "tools/csv.h"
#include "tools/json.h"

namespace larder::tool {
namespace {

using test::TTempDir;

// The primary index leads with CodeType; Descr has a case-insensitive index,
// Qty none.
constexpr const char* CodesSchema = R"({
  "fields": [
    {"name": "CodeType", "type": "VARCHAR", "length": 2, "required": true},
    {"name": "Code", "type": "VARCHAR", "length": 6, "required": true},
    {"name": "Descr", "type": "VARCHAR", "length": 20},
    {"name": "Qty", "type": "INTEGER"}
  ],
  "primaryIndex": {"fields": ["CodeType", "Code"]},
  "indexes": [{"name": "ByDescr", "fields": ["Descr"], "unique": false, "caseInsensitive": true}]
})";

// The rows stand out of primary key order on purpose: the three WL rows come as B02, A01, A00, so
// a sorted export shows that an index gave the order. D04 leaves Qty empty, which the IS NULL
// filter below relies on. The other descriptions mix upper and lower case to tell exact from
// case-insensitive comparison.
constexpr const char* CodesCsv = "CodeType,Code,Descr,Qty\n"
                                 "WL,B02,Gr\xC3\xBCn bay,4\n"
                                 "BY,C03,aisle three,1\n"
                                 "WL,A01,Aisle one,7\n"
                                 "LC,D04,Smithers,\n"
                                 "WL,A00,Smith,2\n";

// Each test starts from a table Codes holding the five CSV rows, made with the tool's own create
// and import commands. If either fails, the fatal assertion in SetUp keeps the test body from
// running.
class FilterCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("LARDER_PASSWORD");
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the tool reads it.
        std::ofstream(FDir / "codes.json", std::ios::binary) << CodesSchema;
        std::ofstream(FDir / "codes.csv", std::ios::binary) << CodesCsv;
        ASSERT_EQ(Tool({"create", FDir.Path(), "Codes", "--schema", FDir / "codes.json"}).Code, 0);
        const TRun Imported = Tool({"import", FDir.Path(), "Codes", FDir / "codes.csv"});
        ASSERT_EQ(Imported.Code, 0) << Imported.Err;
    }

    // The Code column of an export with these options, in output order.
    std::vector<std::string> ExportedCodes(const std::vector<std::string>& Options) {
        // The options go after the table name, so a caller passes just the part that varies.
        std::vector<std::string> Args = {"export", FDir.Path(), "Codes"};
        Args.insert(Args.end(), Options.begin(), Options.end());
        const TRun R = Tool(Args);
        // A fatal ASSERT cannot stand in a function that returns a value, so a failed export is
        // recorded here and the rows are still read.
        EXPECT_EQ(R.Code, 0) << R.Err;
        std::istringstream In(R.Out);
        TCsvReader Reader(In);
        // The first record is the header line. It is dropped so that its column name does not
        // count as a code.
        Reader.ReadRecord();
        std::vector<std::string> Codes;
        while (const auto Row = Reader.ReadRecord()) Codes.push_back((*Row)[1].Text);
        return Codes;
    }

    // gtest builds a new fixture object for each test, so each one has its own directory and
    // table.
    TTempDir FDir;
};

using TCodes = std::vector<std::string>;

// The whole text is compared once, for the header, the CRLF line ends and the order by CodeType
// and Code. The cases after it compare just the codes.
TEST_F(FilterCommandsTest, ExportWritesThePassingRecordsInIndexOrder) {
    const TRun All = Tool({"export", FDir.Path(), "Codes", "--filter", "CodeType = 'WL'"});
    EXPECT_EQ(All.Out, "CodeType,Code,Descr,Qty\r\n"
                       "WL,A00,Smith,2\r\n"
                       "WL,A01,Aisle one,7\r\n"
                       "WL,B02,Gr\xC3\xBCn bay,4\r\n");
    struct TCase {
        std::vector<std::string> Options;
        TCodes Codes;
    };
    // Through ByDescr the WL rows run Aisle one, Grün bay, Smith, hence A01, B02, A00. The prefix
    // Smith* finds LC D04 before WL A00, as the primary index puts LC first; with --no-partial the
    // asterisk is an ordinary character and nothing matches. Two --filter options must both pass:
    // Qty > 1 leaves B02, A01 and A00, and of these WL rows just A00 has Qty below 3.
    const TCase Cases[] = {
        {{"--filter", "CodeType = 'WL'", "--index", "ByDescr"}, {"A01", "B02", "A00"}},
        {{"--filter", "Descr = 'aisle one'"}, {}},
        {{"--filter", "Descr = 'aisle one'", "--case-insensitive"}, {"A01"}},
        {{"--filter", "Descr = 'Smith*'"}, {"D04", "A00"}},
        {{"--filter", "Descr = 'Smith*'", "--no-partial"}, {}},
        {{"--filter", "Descr = 'Gr\xC3\xBCn bay'"}, {"B02"}},
        {{"--filter", "Qty > 1", "--filter", "CodeType <> 'WL' OR Qty < 3"}, {"A00"}},
        {{"--filter", "Qty IS NULL"}, {"D04"}},
    };
    for (const TCase& C : Cases) {
        // Each case here starts with --filter, so the element at 1 is the filter text.
        SCOPED_TRACE(C.Options[1]);
        EXPECT_EQ(ExportedCodes(C.Options), C.Codes);
    }
}

// Filters join here as they do in export: WL gives three rows, and Qty >= 4 keeps the two with 4
// and 7. A filter that matches nothing prints 0 and still exits with 0.
TEST_F(FilterCommandsTest, CountGivesTheFilteredRecordCount) {
    struct TCase {
        std::vector<std::string> Options;
        const char* Out;
    };
    const TCase Cases[] = {
        {{}, "5\n"},
        {{"--filter", "CodeType = 'WL'"}, "3\n"},
        {{"--filter", "CodeType = 'WL'", "--filter", "Qty >= 4"}, "2\n"},
        {{"--filter", "Descr = 'SMITH*'", "--case-insensitive"}, "2\n"},
        {{"--filter", "CodeType = 'ZZ'"}, "0\n"},
    };
    for (const TCase& C : Cases) {
        std::vector<std::string> Args = {"count", FDir.Path(), "Codes"};
        Args.insert(Args.end(), C.Options.begin(), C.Options.end());
        const TRun R = Tool(Args);
        EXPECT_EQ(R.Code, 0) << R.Err;
        // The first case has no options, so the label must test for that before it reads the
        // element at 1.
        EXPECT_EQ(R.Out, C.Out) << (C.Options.empty() ? "" : C.Options[1]);
    }
}

TEST_F(FilterCommandsTest, ExplainShowsTheRewrittenTreeWithLevelsIndexesAndRanges) {
    // The unindexed condition is written first, so the swapped order in the output can come only
    // from the rewriting.
    const TRun Text = Tool({"explain", FDir.Path(), "Codes", "--filter", "Qty > 3 AND CodeType = 'WL'"});
    ASSERT_EQ(Text.Code, 0) << Text.Err;
    // The indexed condition is moved first; the unindexed one reads records.
    std::istringstream Lines(Text.Out);
    std::vector<std::string> Got;
    for (std::string Line; std::getline(Lines, Line);) Got.push_back(Line);
    // This must be fatal, because the lines below index into Got.
    ASSERT_EQ(Got.size(), 5u) << Text.Out;
    EXPECT_EQ(Got[0], "filter 1: Qty > 3 AND CodeType = 'WL'");
    // A result of 0 from rfind with position 0 means that the line starts with the text. The
    // tails, such as the cost figure, stay unchecked.
    EXPECT_EQ(Got[1].rfind("  AND  [partial]", 0), 0u) << Text.Out;
    EXPECT_EQ(Got[2].rfind("    CodeType = 'WL'  [full, index Primary]  about 3 records, cost ", 0), 0u) << Text.Out;
    // The hex digits 57 4C are the letters WL, the value the condition looks for in the leading
    // field.
    EXPECT_EQ(Got[3].rfind("        keys 01574C", 0), 0u) << Text.Out;
    EXPECT_EQ(Got[4].rfind("    Qty > 3  [none]", 0), 0u) << Text.Out;

    const TRun Json =
        Tool({"explain", FDir.Path(), "Codes", "--json", "--filter", "Descr = 'gr\xC3\xBCn*'", "--case-insensitive"});
    ASSERT_EQ(Json.Code, 0) << Json.Err;
    const TJsonValue Plan = ParseJson(Json.Out);
    EXPECT_EQ(Plan.Find("level")->AsString(), "full");
    const TJsonValue& Filter = Plan.Find("filters")->Items().at(0);
    EXPECT_EQ(Filter.Find("filter")->AsString(), "Descr = 'gr\xC3\xBCn*'");
    const TJsonValue& Root = *Filter.Find("plan");
    // The prefix length counts characters, not bytes: grün is four characters but five bytes in
    // UTF-8. The asterisk no longer shows in the node text.
    EXPECT_EQ(Root.Find("node")->AsString(), "Descr = 'gr\xC3\xBCn' (first 4 characters) (case-insensitive)");
    EXPECT_EQ(Root.Find("level")->AsString(), "full");
    EXPECT_EQ(Root.Find("index")->AsString(), "ByDescr");
    EXPECT_EQ(Root.Find("count")->AsInteger(), 1);
    const auto& Ranges = Root.Find("keyRanges")->Items();
    ASSERT_EQ(Ranges.size(), 1u);
    // The prefix range in the upper-cased keys: GR\xDCN, then lowest and highest.
    const std::string Low = Ranges[0].Find("low")->AsString(), High = Ranges[0].Find("high")->AsString();
    // Ten hex digits are five key bytes. The last four, 47 52 DC 4E, are GRÜN with one byte for
    // each character, so both ends of the range share the prefix and differ after it.
    EXPECT_EQ(Low.substr(0, 10), "014752DC4E");
    EXPECT_EQ(High.substr(0, 10), "014752DC4E");
    EXPECT_LT(Low, High);
    EXPECT_FALSE(Root.Find("outside")->AsBool());
}

// Err holds the start of the expected message, so a case may leave its end open. In the first case
// the text is 11 characters long with its trailing space, and the missing expression is reported
// at column 12, just past the end.
TEST_F(FilterCommandsTest, BadFiltersExitTwoWithTheEnginesMessage) {
    struct TCase {
        std::vector<std::string> Args;
        const char* Err;
    };
    const TCase Cases[] = {
        {{"count", FDir.Path(), "Codes", "--filter", "CodeType = "},
         "larder-tool count: Larder Engine Error # 10051 Filter error for the table 'Codes' - Missing expression in "
         "filter expression at line 1, column 12\n"},
        {{"export", FDir.Path(), "Codes", "--filter", "Colour = 'red'"},
         "larder-tool export: Larder Engine Error # 10051 Filter error for the table 'Codes' - "},
        {{"explain", FDir.Path(), "Codes", "--filter", "Qty + 1"},
         "larder-tool explain: Larder Engine Error # 10051 Filter error for the table 'Codes' - filter expression "
         "must be a boolean expression"},
        {{"count", FDir.Path(), "Codes", "--filter", "Descr = '\xCE\xA9'"},
         "larder-tool count: the filter 'Descr = '\xCE\xA9'' is not UTF-8 text or holds a character the code page "},
        {{"explain", FDir.Path(), "Codes"}, "larder-tool explain: expected --filter EXPR\n"},
        {{"export", FDir.Path(), "Codes", "--no-partial"}, "larder-tool export: option --no-partial needs --filter\n"},
        {{"count", FDir.Path(), "Codes", "--no-partial=yes"},
         "larder-tool count: option --no-partial takes no value\n"},
    };
    for (const TCase& C : Cases) {
        const TRun R = Tool(C.Args);
        SCOPED_TRACE(C.Args.back());
        EXPECT_EQ(R.Code, 2);
        EXPECT_EQ(R.Err.rfind(C.Err, 0), 0u) << R.Err;
        // A refused filter must leave standard output empty, so that a caller who redirects an
        // export gets no partial CSV.
        EXPECT_EQ(R.Out, "");
    }
}

// The condition -Qty < -3 is the same as Qty > 3, which passes A01 with 7 and B02 with 4.
TEST_F(FilterCommandsTest, AFilterThatBeginsWithAMinusWorksInBothForms) {
    EXPECT_EQ(ExportedCodes({"--filter=-Qty < -3"}), (TCodes{"A01", "B02"}));
    // In the two-argument form the value itself starts with a minus, and must still be taken as
    // the value of --filter and not as an option.
    EXPECT_EQ(ExportedCodes({"--filter", "-Qty < -3"}), (TCodes{"A01", "B02"}));
    // The same through the program's own command line.
    const std::string Out = FDir / "count.out";
    // The single quotes keep the shell from splitting the filter at its spaces and from reading <
    // as a redirection.
    const int Status = std::system(
        (std::string(LARDER_TOOL_PATH) + " count " + FDir.Path() + " Codes '--filter=-Qty < -3' >" + Out).c_str());
    // The exit status has a meaning only if the process ended normally, so this is checked first.
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0);
    std::ifstream In(Out);
    std::string Line;
    std::getline(In, Line);
    EXPECT_EQ(Line, "2");
}

} // namespace
} // namespace larder::tool
