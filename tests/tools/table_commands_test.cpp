// import, export, get and demo of larder-tool, end to end through the cursor.
#include "tools/tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/helpers/child_process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/tools/tool_run.h"
#include "tools/csv.h"
#include "tools/json.h"

namespace larder::tool {
namespace {

using test::TTempDir;

// Every field type the tool converts, a secondary index, a default.
constexpr const char* AllTypesSchema = R"({
  "fields": [
    {"name": "Id", "type": "INTEGER", "required": true},
    {"name": "Name", "type": "VARCHAR", "length": 10},
    {"name": "Born", "type": "DATE"},
    {"name": "At", "type": "TIME"},
    {"name": "Stamp", "type": "TIMESTAMP"},
    {"name": "Ok", "type": "BOOLEAN"},
    {"name": "Small", "type": "SMALLINT"},
    {"name": "Big", "type": "LARGEINT"},
    {"name": "Ratio", "type": "FLOAT"},
    {"name": "Price", "type": "DECIMAL", "decimals": 2},
    {"name": "Raw", "type": "BYTES", "length": 4},
    {"name": "Note", "type": "MEMO", "compression": 6},
    {"name": "Blob", "type": "BLOB"},
    {"name": "Qty", "type": "WORD", "default": "7"}
  ],
  "primaryIndex": {"fields": ["Id"]},
  "indexes": [{"name": "ByName", "fields": ["Name"], "unique": false}]
})";

// The input gives the fields in another order than the table and leaves Qty out.
constexpr const char* AllTypesCsv =
    "Name,Id,Born,At,Stamp,Ok,Small,Big,Ratio,Price,Raw,Note,Blob\n"
    "Gr\xC3\xBCn,1,2024-02-29,13:45:07.250,2024-05-06 07:08:09.010,TRUE,-32768,-9223372036854775808,12.345,-12.3,"
    "deadbeef,\"line 1\nline 2, \"\"quoted\"\"\",00FF10\n"
    "\"\",2,,,\"\",,,,\"\",,,,\"\"\n" // a quoted empty cell is null too
    "Zo\xC3\xAB,3,0001-01-01,00:00:00.000,9999-12-31 23:59:59.999,false,32767,9223372036854775807,-0.001,0.05,00,"
    "\xE2\x82\xAC,\n";

// What the tool makes of AllTypesCsv: fields in table order, CRLF line ends, TRUE and FALSE in
// capitals, hex digits in capitals. Price is filled up to its two decimals (-12.3 becomes -12.30),
// and the single byte 00 in Raw is padded to the field's four bytes. Qty, which the input leaves
// out, takes its default 7 in each row, even in row 2 where the other fields except Id are null.
constexpr const char* AllTypesExport =
    "Id,Name,Born,At,Stamp,Ok,Small,Big,Ratio,Price,Raw,Note,Blob,Qty\r\n"
    "1,Gr\xC3\xBCn,2024-02-29,13:45:07.250,2024-05-06 07:08:09.010,TRUE,-32768,-9223372036854775808,12.345,-12.30,"
    "DEADBEEF,\"line 1\nline 2, \"\"quoted\"\"\",00FF10,7\r\n"
    "2,,,,,,,,,,,,,7\r\n"
    "3,Zo\xC3\xAB,0001-01-01,00:00:00.000,9999-12-31 23:59:59.999,FALSE,32767,9223372036854775807,-0.001,0.05,"
    "00000000,\xE2\x82\xAC,,7\r\n";

// Each test works on tables in its own FDir. The helpers run the tool itself, so a fault in
// create, export or check shows up in tests of other commands too.
class TableCommandsTest : public ::testing::Test {
protected:
    // A password left in the environment would open encrypted tables and hide a missing password
    // option.
    void SetUp() override { unsetenv("LARDER_PASSWORD"); }
    // The encryption test sets the variable, and it would otherwise outlive that test in the same
    // process.
    void TearDown() override { unsetenv("LARDER_PASSWORD"); }

    // Returns the path so that a call can stand directly in an argument list. The temporary stream
    // is closed at the end of its statement, so the text is on disk before the tool opens the
    // file; binary mode keeps the line ends as written. A second call with the same name replaces
    // the file.
    std::string File(const std::string& Name, const std::string& Text) {
        std::ofstream(FDir / Name, std::ios::binary) << Text;
        return FDir / Name;
    }
    // Leaves the schema behind as <Table>.json in FDir. The ASSERT ends only this helper, so after
    // a failed create the test itself goes on and fails at its next step.
    void Create(const std::string& Table, const std::string& Schema = AllTypesSchema) {
        const TRun R = Tool({"create", FDir.Path(), Table, "--schema", File(Table + ".json", Schema)});
        ASSERT_EQ(R.Code, 0) << R.Err;
    }
    // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value;
    // after a failure the caller gets whatever was printed.
    std::string Export(const std::string& Table, std::vector<std::string> More = {}) {
        std::vector<std::string> Args = {"export", FDir.Path(), Table};
        Args.insert(Args.end(), More.begin(), More.end());
        const TRun R = Tool(Args);
        EXPECT_EQ(R.Code, 0) << R.Err;
        return R.Out;
    }
    // Runs the tool's own check on the table; an empty Directory stands for FDir. Both streams go
    // into the failure message, because the findings of check are printed on the normal output.
    void ExpectClean(const std::string& Table, const std::string& Directory = {}) {
        const TRun R = Tool({"check", Directory.empty() ? FDir.Path() : Directory, Table});
        EXPECT_EQ(R.Code, 0) << Table << "\n" << R.Out << R.Err;
    }

    TTempDir FDir;
};

TEST_F(TableCommandsTest, ImportedValuesOfEveryTypeExportAndImportAgainUnchanged) {
    Create("T");
    const TRun Imported = Tool({"import", FDir.Path(), "T", File("in.csv", AllTypesCsv)});
    ASSERT_EQ(Imported.Code, 0) << Imported.Err;
    EXPECT_NE(Imported.Out.find("3 rows added to T, 0 rejected"), std::string::npos) << Imported.Out;
    const std::string Exported = Export("T");
    EXPECT_EQ(Exported, AllTypesExport);
    ExpectClean("T");

    // The export is a valid import of an empty copy, which then exports the same.
    Create("Copy");
    // This import runs with --exclusive and the first one without, so both ways of opening the
    // table handle each field type.
    const TRun Again = Tool({"import", FDir.Path(), "Copy", File("out.csv", Exported), "--exclusive"});
    ASSERT_EQ(Again.Code, 0) << Again.Err;
    EXPECT_EQ(Export("Copy"), Exported);
    ExpectClean("Copy");

    // The order of a secondary index: the null name first.
    std::istringstream ByName(Export("T", {"--index", "ByName"}));
    TCsvReader Reader(ByName);
    std::vector<std::string> Ids;
    // Drops the header record, so that Ids holds only values.
    Reader.ReadRecord();
    while (const auto Row = Reader.ReadRecord()) Ids.push_back((*Row)[0].Text);
    // The null name of row 2 comes first, then Gr\xC3\xBCn (1) and Zo\xC3\xAB (3).
    EXPECT_EQ(Ids, (std::vector<std::string>{"2", "1", "3"}));
}

TEST_F(TableCommandsTest, JsonLinesCarryNumbersAsNumbersAndNullsAsNull) {
    Create("T");
    ASSERT_EQ(Tool({"import", FDir.Path(), "T", File("in.csv", AllTypesCsv)}).Code, 0);
    std::istringstream Lines(Export("T", {"--format", "jsonl"}));
    std::vector<TJsonValue> Records;
    // Each line has to be a complete JSON value. The memo of row 1 contains a line break, which
    // would split its record here and spoil the count of 3 if it were not escaped.
    for (std::string Line; std::getline(Lines, Line);) Records.push_back(ParseJson(Line));
    ASSERT_EQ(Records.size(), 3u);
    const TJsonValue& First = Records[0];
    EXPECT_EQ(First.Find("Id")->AsInteger(), 1);
    EXPECT_EQ(First.Find("Name")->AsString(), "Gr\xC3\xBCn");
    EXPECT_EQ(First.Find("Ratio")->AsNumber(), 12.345);
    // Compared as a number, so the trailing zero that the CSV export shows (-12.30) plays no part.
    EXPECT_EQ(First.Find("Price")->AsNumber(), -12.3);
    EXPECT_EQ(First.Find("Ok")->AsBool(), true);
    EXPECT_EQ(First.Find("Stamp")->AsString(), "2024-05-06 07:08:09.010");
    EXPECT_EQ(First.Find("Note")->AsString(), "line 1\nline 2, \"quoted\"");
    // Beyond 2^53 a JSON reader would round: the text keeps it exact.
    EXPECT_EQ(First.Find("Big")->AsString(), "-9223372036854775808");
    // Find is dereferenced without a test, so a null field has to be present with the value null
    // and may not be left out of the record.
    EXPECT_TRUE(Records[1].Find("Name")->IsNull());
    EXPECT_TRUE(Records[1].Find("Note")->IsNull());
    EXPECT_EQ(Records[1].Find("Qty")->AsInteger(), 7);
}

constexpr const char* BadRowsCsv = "Id,Name,Price,Note\n"
                                   "10,a,1.5,\"two\nlines\"\n"        // lines 2-3
                                   "11,b,1.555,\n"                    // 4: decimals that would be lost
                                   "10,c,2,a memo\n"                  // 5: duplicate key, with a BLOB open
                                   "12,\xE6\x97\xA5\xE6\x9C\xAC,3,\n" // 6: beyond the code page
                                   ",e,5,\n"                          // 7: required field missing
                                   "14,f\n"                           // 8: too few cells
                                   "\n"                               // 9: a blank line is no row
                                   "13,d,4,\n";                       // 10

// No --on-error is given, so this is also the test that stopping is the default.
TEST_F(TableCommandsTest, StopEndsTheImportAtTheFirstBadRowAndKeepsTheRowsBefore) {
    Create("T");
    const TRun R = Tool({"import", FDir.Path(), "T", File("bad.csv", BadRowsCsv)});
    EXPECT_EQ(R.Code, 1);
    EXPECT_NE(R.Err.find("line 4: field 'Price': '1.555' has more than 2 decimal places"), std::string::npos) << R.Err;
    EXPECT_EQ(R.Err.find("line 5"), std::string::npos) << R.Err;
    EXPECT_NE(R.Out.find("1 rows added to T, 1 rejected; the import stopped there"), std::string::npos) << R.Out;
    // Row 10 was added before the stop and stays; it is not rolled back.
    EXPECT_EQ(Export("T"), "Id,Name,Born,At,Stamp,Ok,Small,Big,Ratio,Price,Raw,Note,Blob,Qty\r\n"
                           "10,a,,,,,,,,1.50,,\"two\nlines\",,7\r\n");
    ExpectClean("T");
}

TEST_F(TableCommandsTest, SkipReportsEveryBadRowWithItsLineAndAddsTheRest) {
    Create("T");
    const TRun R = Tool({"import", FDir.Path(), "T", File("bad.csv", BadRowsCsv), "--on-error", "skip"});
    // With skip, rejected rows do not make the run fail: five are refused here and the exit code
    // is still 0.
    EXPECT_EQ(R.Code, 0) << R.Err;
    // One entry for each rejected row in file order: the line it starts on, and a part of the
    // reason. The duplicate key and the missing required field are refused by the engine, the
    // other three come with a text about the cell or the row.
    const std::pair<const char*, const char*> Expected[] = {
        {"line 4:", "more than 2 decimal places"},
        {"line 5:", "Larder Engine Error # 9729"},
        {"line 6:", "U+65E5"},
        {"line 7:", "Larder Engine Error # 9732"},
        {"line 8:", "the row has 2 cells, the header 4"},
    };
    std::istringstream Lines(R.Err);
    std::vector<std::string> Messages;
    for (std::string Line; std::getline(Lines, Line);) Messages.push_back(Line);
    // Has to be an ASSERT, because the loop below indexes Expected by the number of messages.
    ASSERT_EQ(Messages.size(), std::size(Expected)) << R.Err;
    for (std::size_t I = 0; I < Messages.size(); ++I) {
        EXPECT_NE(Messages[I].find(Expected[I].first), std::string::npos) << Messages[I];
        EXPECT_NE(Messages[I].find(Expected[I].second), std::string::npos) << Messages[I];
    }
    EXPECT_NE(R.Out.find("2 rows added to T, 5 rejected"), std::string::npos) << R.Out;
    const std::string Exported = Export("T");
    EXPECT_NE(Exported.find("\r\n10,a,"), std::string::npos);
    // Row 13 comes after all the bad rows, so it shows that nothing of them carried over: Born to
    // Ratio are empty, and Price 4 is written as 4.00.
    EXPECT_NE(Exported.find("\r\n13,d,,,,,,,,4.00,,,,7\r\n"), std::string::npos) << Exported;
    // The text belongs to the row with the duplicate key. Its memo was already being written when
    // the row was refused and must not turn up in another record.
    EXPECT_EQ(Exported.find("a memo"), std::string::npos) << Exported;
    EXPECT_EQ(Exported.find("\r\n11,"), std::string::npos);
    // The refused rows must not leave the table's files in disagreement either.
    ExpectClean("T");
}

TEST_F(TableCommandsTest, ImportRefusesWhatItCannotReadBeforeAddingAnything) {
    Create("T");
    // Problem is the part of the message that has to appear for Csv; What only labels a failure.
    struct TCase {
        const char* What;
        std::string Csv;
        const char* Problem;
    };
    // These faults concern the file as a whole and not a single row, so they end the import with 1
    // although skip is given. Id and id count as the same field: names are compared without regard
    // to case.
    const TCase Cases[] = {
        {"unknown field", "Id,Colour\n1,red\n", "has no field 'Colour'"},
        {"field named twice", "Id,id\n1,2\n", "named twice"},
        {"empty file", "", "is empty"},
        {"broken quoting", "Id,Name\n1,\"open\n", "unterminated quoted cell"},
    };
    for (const TCase& C : Cases) {
        const TRun R = Tool({"import", FDir.Path(), "T", File("in.csv", C.Csv), "--on-error", "skip"});
        EXPECT_EQ(R.Code, 1) << C.What;
        EXPECT_NE(R.Err.find(C.Problem), std::string::npos) << C.What << ": " << R.Err;
    }
    // Only the header is left, so none of the four files got a row in, not even the one whose
    // first row has a valid Id before the broken quote.
    EXPECT_EQ(Export("T"), "Id,Name,Born,At,Stamp,Ok,Small,Big,Ratio,Price,Raw,Note,Blob,Qty\r\n");
    EXPECT_EQ(Tool({"import", FDir.Path(), "T", FDir / "missing.csv"}).Code, 1);
    EXPECT_EQ(Tool({"import", FDir.Path(), "Nothing", File("in.csv", "Id\n1\n")}).Code, 1);
    // The CSV is valid here, so the 2 can only come from the unknown value of --on-error. A
    // missing file or table, above, gives 1.
    EXPECT_EQ(Tool({"import", FDir.Path(), "T", File("in.csv", "Id\n1\n"), "--on-error", "ignore"}).Code, 2);
    EXPECT_EQ(Tool({"import", FDir.Path(), "T"}).Code, 2);
    EXPECT_EQ(Tool({"export", FDir.Path(), "T", "--format", "xml"}).Code, 2);
}

TEST_F(TableCommandsTest, GetFindsByTheLeadingFieldsOfAnIndex) {
    Create("T");
    ASSERT_EQ(Tool({"import", FDir.Path(), "T", File("in.csv", AllTypesCsv)}).Code, 0);

    const TRun ById = Tool({"get", FDir.Path(), "T", "1"});
    ASSERT_EQ(ById.Code, 0) << ById.Err;
    // Without --format, get prints one line for each field, its name and its value.
    EXPECT_NE(ById.Out.find("Name: Gr\xC3\xBCn\n"), std::string::npos) << ById.Out;
    EXPECT_NE(ById.Out.find("Price: -12.30\n"), std::string::npos) << ById.Out;

    // Options may stand before the key value; what is left after them is taken as the key.
    const TRun ByName = Tool({"get", FDir.Path(), "T", "--index", "ByName", "--format", "csv", "Zo\xC3\xAB"});
    ASSERT_EQ(ByName.Code, 0) << ByName.Err;
    EXPECT_NE(ByName.Out.find("\r\n3,Zo\xC3\xAB,"), std::string::npos) << ByName.Out;

    const TRun Json = Tool({"get", FDir.Path(), "T", "--format", "jsonl", "2"});
    ASSERT_EQ(Json.Code, 0) << Json.Err;
    // The whole output is parsed as one value, so get has to print exactly one record.
    EXPECT_EQ(ParseJson(Json.Out).Find("Id")->AsInteger(), 2);

    // A key that is well formed but not found gives 1. The cases below, where the key does not fit
    // the index, give 2.
    const TRun None = Tool({"get", FDir.Path(), "T", "99"});
    EXPECT_EQ(None.Code, 1);
    EXPECT_NE(None.Err.find("no record"), std::string::npos) << None.Err;
    EXPECT_EQ(Tool({"get", FDir.Path(), "T", "--index", "ByName", "Nobody"}).Code, 1);

    // The primary index of T has one field, so a second value has nothing to match.
    const TRun TooMany = Tool({"get", FDir.Path(), "T", "1", "2"});
    EXPECT_EQ(TooMany.Code, 2);
    EXPECT_NE(TooMany.Err.find("1 key field"), std::string::npos) << TooMany.Err;
    // The value is converted to the type of the key field before the search, so text for an
    // INTEGER field is an error of the command line and not a record that was not found.
    const TRun NotANumber = Tool({"get", FDir.Path(), "T", "one"});
    EXPECT_EQ(NotANumber.Code, 2);
    EXPECT_NE(NotANumber.Err.find("Id: 'one' is not a valid whole number"), std::string::npos) << NotANumber.Err;
    // An unknown index counts as a wrong command line too, although the message carries the
    // engine's number.
    const TRun NoIndex = Tool({"get", FDir.Path(), "T", "--index", "Nope", "1"});
    EXPECT_EQ(NoIndex.Code, 2);
    EXPECT_NE(NoIndex.Err.find("10022"), std::string::npos) << NoIndex.Err;
}

TEST_F(TableCommandsTest, EncryptedTableNeedsItsPasswordForImportAndExport) {
    std::string Schema = AllTypesSchema;
    // Puts the setting right behind the opening brace. Its trailing comma is needed because
    // "fields" follows.
    Schema.insert(Schema.find('{') + 1, "\"encrypted\": true,");
    // The file ends in a line feed, but the variable set further down does not and still opens the
    // table, so the line end is not part of the password.
    File("pw", "secret\n");
    const TRun Created =
        Tool({"create", FDir.Path(), "T", "--schema", File("s.json", Schema), "--password-file", FDir / "pw"});
    ASSERT_EQ(Created.Code, 0) << Created.Err;
    // The same import without the password must fail, or the successful one after it would say
    // nothing about encryption.
    const TRun Refused = Tool({"import", FDir.Path(), "T", File("in.csv", AllTypesCsv)});
    EXPECT_EQ(Refused.Code, 1);
    EXPECT_NE(Refused.Err.find("10498"), std::string::npos) << Refused.Err;
    const TRun Imported =
        Tool({"import", FDir.Path(), "T", File("in.csv", AllTypesCsv), "--password-file", FDir / "pw"});
    ASSERT_EQ(Imported.Code, 0) << Imported.Err;
    // Export passes no password option, so the table can be opened only through this variable.
    // TearDown removes it again.
    setenv("LARDER_PASSWORD", "secret", 1);
    EXPECT_EQ(Export("T"), AllTypesExport);
}

TEST_F(TableCommandsTest, ImportMeetsTheLocksOfAnotherProgram) {
    Create("T");
    const std::string Csv = File("in.csv", "Id,Name\n1,a\n2,b\n");
    {
        // The lock has to belong to another process, since the tool runs inside this one. The
        // block limits the child's life to the two imports that must fail.
        test::TChildProcess Holder({"tool_table_lock", FDir.Path(), "T"});
        ASSERT_TRUE(Holder.Started());
        // Waits until the child says that it holds the lock; otherwise the import could get in
        // first and succeed.
        ASSERT_EQ(Holder.Receive(), "locked");
        // The other program's table lock refuses the first row, after the usual retries.
        const TRun Locked = Tool({"import", FDir.Path(), "T", Csv});
        EXPECT_EQ(Locked.Code, 1);
        EXPECT_NE(Locked.Err.find("line 2: Larder Engine Error #"), std::string::npos) << Locked.Err;
        EXPECT_NE(Locked.Out.find("0 rows added to T, 1 rejected"), std::string::npos) << Locked.Out;
        // Exclusive use is refused while the other program has the table open.
        const TRun Exclusive = Tool({"import", FDir.Path(), "T", Csv, "--exclusive"});
        EXPECT_EQ(Exclusive.Code, 1);
        EXPECT_NE(Exclusive.Err.find("Larder Engine Error #"), std::string::npos) << Exclusive.Err;
        Holder.Send("release");
        // The end of the child's output is awaited before the table is opened again below.
        EXPECT_EQ(Holder.Receive(), "<eof>");
    }
    // Both rows go in without a duplicate key, so the two refused imports left nothing behind.
    const TRun Free = Tool({"import", FDir.Path(), "T", Csv, "--exclusive"});
    EXPECT_EQ(Free.Code, 0) << Free.Err;
    EXPECT_NE(Free.Out.find("2 rows added to T, 0 rejected"), std::string::npos) << Free.Out;
    ExpectClean("T");
}

// --- demo ---

std::map<std::string, int> CountByFirstColumn(const std::string& Csv) {
    // Goes through the CSV reader instead of splitting lines, so quoted cells with commas or line
    // breaks are counted correctly.
    std::istringstream In(Csv);
    TCsvReader Reader(In);
    // The header is read and dropped; it would otherwise be counted as a kind of its own.
    Reader.ReadRecord();
    std::map<std::string, int> Counts;
    while (const auto Row = Reader.ReadRecord()) ++Counts[(*Row)[0].Text];
    return Counts;
}

TEST_F(TableCommandsTest, DemoCreatesTheQuorTablesCleanAndTheSameForTheSameSeed) {
    const std::string Dir = FDir / "demo";
    // 400 shades and seed 7 are repeated for the directory "same" at the end; the two calls must
    // stay alike for that comparison to hold.
    const TRun Demo = Tool({"demo", Dir, "--shades", "400", "--seed", "7"});
    ASSERT_EQ(Demo.Code, 0) << Demo.Err;
    for (const char* Table : {"Shades", "Codes", "ShadesLoc"}) ExpectClean(Table, Dir);

    // Checks the exit code and returns the parsed description of a table, from which the layout is
    // compared below.
    auto Info = [&](const std::string& Table) {
        const TRun R = Tool({"info", Dir, Table, "--json"});
        EXPECT_EQ(R.Code, 0) << R.Err;
        return ParseJson(R.Out);
    };
    const TJsonValue Shades = Info("Shades");
    EXPECT_EQ(Shades.Find("header")->Find("recordCount")->AsInteger(), 400);
    // Write(0) gives compact JSON, so one string comparison covers the fields and their order,
    // which decides how the index sorts.
    EXPECT_EQ(Shades.Find("primaryIndex")->Find("fields")->Write(0), R"(["ManCode","ItemCode","TypeCode","Shade"])");
    EXPECT_EQ(Shades.Find("fields")->Items().size(), 13u);
    const TJsonValue Codes = Info("Codes");
    EXPECT_EQ(Codes.Find("primaryIndex")->Find("fields")->Write(0), R"(["CodeType","Code"])");
    const TJsonValue Loc = Info("ShadesLoc");
    // ShadesLoc is created with its indexes but without records.
    EXPECT_EQ(Loc.Find("header")->Find("recordCount")->AsInteger(), 0);
    EXPECT_EQ(Loc.Find("primaryIndex")->Find("fields")->Write(0),
              R"(["ManCode","ItemCode","TypeCode","Shade","Warehouse","Bay","Location"])");
    // An ASSERT, because element 0 is used right after it.
    ASSERT_EQ(Loc.Find("indexes")->Items().size(), 1u);
    const TJsonValue& ByLocation = Loc.Find("indexes")->Items()[0];
    EXPECT_EQ(ByLocation.Find("name")->AsString(), "ByLocation");
    EXPECT_EQ(ByLocation.Find("fields")->Write(0), R"(["Warehouse","Bay","Location"])");
    EXPECT_FALSE(ByLocation.Find("unique")->AsBool());
    EXPECT_EQ(ByLocation.Find("compression")->AsInteger(), 3);

    // Codes of the three kinds; every location's bay and warehouse exist.
    const std::string CodesCsv = Tool({"export", Dir, "Codes"}).Out;
    const std::map<std::string, int> Kinds = CountByFirstColumn(CodesCsv);
    // Lower bounds only, each built on the one before: with 2 warehouses there must be at least 4
    // bays and 12 locations. They hold for the totals; the loop below checks each location by
    // itself.
    EXPECT_GE(Kinds.at("W"), 2);
    EXPECT_GE(Kinds.at("B"), Kinds.at("W") * 2);
    EXPECT_GE(Kinds.at("WL"), Kinds.at("B") * 3);
    EXPECT_EQ(Kinds.size(), 3u);
    std::istringstream CodesIn(CodesCsv);
    TCsvReader CodesReader(CodesIn);
    CodesReader.ReadRecord();
    while (const auto Row = CodesReader.ReadRecord()) {
        if ((*Row)[0].Text != "WL")
            continue;
        // The columns are CodeType, Code, Description, Warehouse and Bay, so cell 4 is the
        // location's bay and cell 3 its warehouse. Each has to exist as a code of kind B or W,
        // found by the full two-field key.
        EXPECT_EQ(Tool({"get", Dir, "Codes", "B", (*Row)[4].Text}).Code, 0) << (*Row)[4].Text;
        EXPECT_EQ(Tool({"get", Dir, "Codes", "W", (*Row)[3].Text}).Code, 0) << (*Row)[3].Text;
    }

    // Stock figures: some empty, some with three decimals.
    const std::string ShadesCsv = Tool({"export", Dir, "Shades", "--format", "jsonl"}).Out;
    std::istringstream Lines(ShadesCsv);
    int Empty = 0, ThreeDecimals = 0, Rows = 0;
    for (std::string Line; std::getline(Lines, Line); ++Rows) {
        const TJsonValue Row = ParseJson(Line);
        for (const char* Field : {"InStock", "OnHold"}) {
            const TJsonValue* V = Row.Find(Field);
            if (V->IsNull()) {
                ++Empty;
                continue;
            }
            // Times 1000, a figure with at most three decimals is a whole number: 1.234 gives
            // 1234, while 1.2345 gives 1234.5 and fails by 0.5. The small tolerance absorbs the
            // rounding of binary fractions.
            const double Thousandths = V->AsNumber() * 1000;
            EXPECT_NEAR(Thousandths, std::round(Thousandths), 1e-6) << Line;
            // Counts figures whose third decimal is not zero: 1234 leaves 4 when divided by 10,
            // but 1230, from 1.23, leaves 0.
            ThreeDecimals += std::fmod(std::round(Thousandths), 10) != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(Rows, 400);
    // Both counters must be above zero, or the data would lack the cases it is meant to show.
    EXPECT_GT(Empty, 0);
    EXPECT_GT(ThreeDecimals, 0);

    // A search on the leading field of the primary index finds the first of its shades.
    const std::string ShadesText = Tool({"export", Dir, "Shades"}).Out;
    // Despite its name this holds everything after the header. The comparison below cuts it again
    // at the first line end.
    const std::string FirstRow = ShadesText.substr(ShadesText.find("\r\n") + 2);
    // Taking the text up to the first comma works as long as the first cell is not quoted.
    const std::string FirstMaker = FirstRow.substr(0, FirstRow.find(','));
    // Gives one value for an index of four fields, so many records can match and the first in
    // index order has to be returned.
    const TRun ByMaker = Tool({"get", Dir, "Shades", "--format", "csv", FirstMaker});
    ASSERT_EQ(ByMaker.Code, 0) << ByMaker.Err;
    // Both sides lose their header and keep the CRLF of the row, so a second record in the output
    // of get would be noticed.
    EXPECT_EQ(ByMaker.Out.substr(ByMaker.Out.find("\r\n") + 2), FirstRow.substr(0, FirstRow.find("\r\n") + 2));

    // The same seed gives the same rows; another seed others.
    const TRun Same = Tool({"demo", FDir / "same", "--shades", "400", "--seed", "7"});
    ASSERT_EQ(Same.Code, 0) << Same.Err;
    EXPECT_EQ(Tool({"export", FDir / "same", "Shades"}).Out, Tool({"export", Dir, "Shades"}).Out);
    EXPECT_EQ(Tool({"export", FDir / "same", "Codes"}).Out, CodesCsv);
    ASSERT_EQ(Tool({"demo", FDir / "other", "--shades", "400", "--seed", "8"}).Code, 0);
    // Without this, a demo that ignored its seed would pass the two comparisons above.
    EXPECT_NE(Tool({"export", FDir / "other", "Shades"}).Out, Tool({"export", Dir, "Shades"}).Out);
}

TEST_F(TableCommandsTest, DemoNeverOverwritesATable) {
    const std::string Dir = FDir / "demo";
    ASSERT_EQ(Tool({"demo", Dir, "--shades", "20"}).Code, 0);
    const std::string Before = Tool({"export", Dir, "Shades"}).Out;
    // Asks for 30 shades instead of 20, so that a table written anew would differ from Before.
    const TRun Again = Tool({"demo", Dir, "--shades", "30"});
    EXPECT_EQ(Again.Code, 1);
    EXPECT_NE(Again.Err.find("already holds a table Shades"), std::string::npos) << Again.Err;
    EXPECT_EQ(Tool({"export", Dir, "Shades"}).Out, Before);

    // One table of the three is enough to refuse, and nothing else is created.
    const std::string Partly = FDir / "partly";
    std::filesystem::create_directories(Partly);
    // The copy has another case in name and extension, and the demo must still take it for its
    // table Codes, even where the file system tells the two names apart.
    std::filesystem::copy_file(Dir + "/Codes.dat", Partly + "/codes.DAT");
    const TRun Refused = Tool({"demo", Partly});
    EXPECT_EQ(Refused.Code, 1);
    EXPECT_NE(Refused.Err.find("Codes"), std::string::npos) << Refused.Err;
    // Shades itself is free in this directory, so its absence shows that all names are checked
    // before the first table is created.
    EXPECT_FALSE(std::filesystem::exists(Partly + "/Shades.dat"));

    // A count that is not a number is an error of the command line, unlike the existing tables
    // above.
    EXPECT_EQ(Tool({"demo", Dir, "--shades", "many"}).Code, 2);
    EXPECT_EQ(Tool({"demo"}).Code, 2);
}

TEST_F(TableCommandsTest, DemoHasFiveThousandShadesByDefault) {
    const std::string Dir = FDir / "demo";
    // The only demo here that succeeds without --shades, so the 5000 below is the default itself.
    ASSERT_EQ(Tool({"demo", Dir}).Code, 0);
    const TRun Info = Tool({"info", Dir, "Shades", "--json"});
    ASSERT_EQ(Info.Code, 0) << Info.Err;
    EXPECT_EQ(ParseJson(Info.Out).Find("header")->Find("recordCount")->AsInteger(), 5000);
    ExpectClean("Shades", Dir);
}

} // namespace
} // namespace larder::tool
