// larder-tool sql and larder-tool export --to-sqlite.
#include <cstdio>
#include <fstream>

#include "tests/sql/sql_fixture.h"

namespace larder::test {
namespace {

using tool::Tool;

// Adds nothing to the inherited fixture, but the tests depend on the exact contents of its
// database: 32 rows in Codes, 40 in Locations, 400 in Shades and 100 in ShadesLoc are written into
// the expectations below.
class TSqlCommandTest : public TQuorSqlTest {};

TEST_F(TSqlCommandTest, PrintsResultsInEachFormat) {
    const std::string Query = "SELECT CodeType, Code, Bay FROM Codes WHERE CodeType = 'WL' ORDER BY Code LIMIT 2";
    const tool::TRun Csv = Tool({"sql", FDir.Path(), Query, "--format", "csv"});
    ASSERT_EQ(Csv.Code, 0) << Csv.Err;
    // CSV records end in CRLF, while the jsonl and table output below end their lines in a plain
    // LF.
    EXPECT_EQ(Csv.Out, "CodeType,Code,Bay\r\nWL,W1-B1-L01,W1-B1\r\nWL,W1-B1-L02,W1-B1\r\n");
    const tool::TRun Json =
        Tool({"sql", FDir.Path(), "SELECT Code, 1.5 AS x, NULL AS n FROM Codes WHERE Code = 'W1'", "--format=jsonl"});
    ASSERT_EQ(Json.Code, 0) << Json.Err;
    EXPECT_EQ(Json.Out, "{\"Code\":\"W1\",\"x\":1.5,\"n\":null}\n");
    const tool::TRun Table = Tool({"sql", FDir.Path(), "SELECT Code, Bay FROM Codes WHERE Code = 'W1-B1-L01'"});
    ASSERT_EQ(Table.Code, 0) << Table.Err;
    // Columns are as wide as their longest value: W1-B1-L01 has nine characters, so Code gets five
    // spaces of padding before the separator.
    EXPECT_EQ(Table.Out, "Code      | Bay\n----------+------\nW1-B1-L01 | W1-B1\n(1 row)\n");
}

TEST_F(TSqlCommandTest, RunsScriptsAndWritesOnlyWhenAsked) {
    {
        std::ofstream Script(FDir / "s.sql");
        Script << "-- a script\nDELETE FROM Codes WHERE CodeType = 'WL';\nSELECT count(*) AS n FROM Codes;\n";
    }
    // Without --write the DELETE has to fail, and the script with it.
    const tool::TRun ReadOnly = Tool({"sql", FDir.Path(), "-f", FDir / "s.sql", "--format", "csv"});
    EXPECT_EQ(ReadOnly.Code, 1);
    EXPECT_NE(ReadOnly.Err.find("read-only"), std::string::npos) << ReadOnly.Err;
    Attach();
    const std::string Others = FSql.Rows("SELECT count(*) FROM Codes WHERE CodeType <> 'WL'").at(0);
    // Taken after the refused run, so it shows that the WL rows are still there. Without them the
    // DELETE below would remove nothing and prove nothing.
    ASSERT_NE(Others, FSql.Rows("SELECT count(*) FROM Codes").at(0));
    const tool::TRun Write = Tool({"sql", FDir.Path(), "-f", FDir / "s.sql", "--format", "csv", "--write"});
    ASSERT_EQ(Write.Code, 0) << Write.Err;
    // Only the SELECT prints; the DELETE before it leaves no trace in the CSV.
    EXPECT_EQ(Write.Out, "n\r\n" + Others + "\r\n");
    EXPECT_EQ(std::to_string(ExportRows(FDir.Path(), "Codes").size()), Others);
}

TEST_F(TSqlCommandTest, ReportsErrorsAndUsage) {
    const tool::TRun Bad = Tool({"sql", FDir.Path(), "SELECT nosuch FROM Codes"});
    EXPECT_EQ(Bad.Code, 1);
    EXPECT_NE(Bad.Err.find("no such column: nosuch"), std::string::npos) << Bad.Err;
    EXPECT_EQ(Tool({"sql"}).Code, 2);
    EXPECT_EQ(Tool({"sql", FDir.Path(), "SELECT 1", "--format", "xml"}).Code, 2);
    // A missing directory is a failure of the run (1), not of the command line (2).
    EXPECT_EQ(Tool({"sql", FDir / "missing", "SELECT 1"}).Code, 1);
}

TEST_F(TSqlCommandTest, TheShellReadsStatementsOverSeveralLines) {
    // HOME points into the test directory so that the history file read below lands there and not
    // in the user's home. The paths are not quoted for the shell, so they must hold no spaces.
    const std::string Command = std::string("printf 'SELECT count(*)\\n  FROM Codes;\\n.quit\\n' | HOME=") +
                                FDir.Path() + " " + LARDER_TOOL_PATH + " sql " + FDir.Path() + " --format csv > " +
                                FDir / "out.txt";
    ASSERT_EQ(std::system(Command.c_str()), 0);
    std::ifstream In(FDir / "out.txt");
    const std::string Out((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_NE(Out.find("count(*)\r\n32\r\n"), std::string::npos) << Out;
    // The statement went into the history file.
    std::ifstream History(FDir / ".larder_sql_history");
    const std::string Saved((std::istreambuf_iterator<char>(History)), std::istreambuf_iterator<char>());
    EXPECT_NE(Saved.find("FROM Codes;"), std::string::npos) << Saved;
}

// The copy's rows and index definitions.
TSqlRows CopyRows(const std::string& File, const std::string& Sql) {
    TSqlConnection Copy;
    // The queries passed in have to address the file's tables through the schema name copy.
    Copy.Exec("ATTACH " + sql::QuoteText(File) + " AS copy");
    return Copy.Rows(Sql);
}

TEST_F(TSqlCommandTest, MigrationKeepsRowsTypesKeysAndIndexes) {
    const std::string Out = FDir / "out.db";
    const tool::TRun R = Tool({"export", FDir.Path(), "--to-sqlite", Out});
    ASSERT_EQ(R.Code, 0) << R.Err;
    // The totals are sums over the four tables: 32 + 40 + 400 + 100 = 572 rows and 0 + 2 + 0 + 1 =
    // 3 indexes.
    EXPECT_NE(R.Out.find("Codes: 32 rows, 0 indexes\nLocations: 40 rows, 2 indexes\nShades: 400 rows, 0 indexes\n"
                         "ShadesLoc: 100 rows, 1 index\ncopied 4 tables, 572 rows and 3 indexes to " +
                         Out),
              std::string::npos)
        << R.Out;
    for (const char* Table : {"Shades", "Codes", "ShadesLoc", "Locations"}) {
        TSqlRows Source = ExportRows(FDir.Path(), Table);
        TSqlRows Copied = CopyRows(Out, std::string("SELECT * FROM copy.\"") + Table + "\"");
        // Neither side promises a row order, so both are sorted before they are compared.
        std::sort(Source.begin(), Source.end());
        std::sort(Copied.begin(), Copied.end());
        EXPECT_EQ(Copied, Source) << Table;
    }
    // The 25 nulls and 75 numbers make up the 100 rows: an empty figure stays NULL, and the others
    // are stored as REAL, not as text.
    EXPECT_EQ(CopyRows(Out, "SELECT typeof(InStock), count(*) FROM copy.ShadesLoc GROUP BY 1 ORDER BY 1"),
              (TSqlRows{"null|25", "real|75"}));
    // The last column is the field's position in the primary key, counted from 1, and 0 for a
    // field outside it.
    EXPECT_EQ(CopyRows(Out, "SELECT name, type, pk FROM pragma_table_info('Codes', 'copy')"),
              (TSqlRows{"CodeType|TEXT|1", "Code|TEXT|2", "Description|TEXT|0", "Warehouse|TEXT|0", "Bay|TEXT|0"}));
    EXPECT_EQ(CopyRows(Out, "SELECT name, type, pk FROM pragma_table_info('Locations', 'copy')"),
              (TSqlRows{"Code|TEXT|1", "Description|TEXT|0", "Capacity|INTEGER|0"}));
    EXPECT_EQ(CopyRows(Out, "SELECT il.name, il.[unique], ii.name, ix.desc FROM pragma_index_list('Locations', "
                            "'copy') il, pragma_index_info(il.name, 'copy') ii, pragma_index_xinfo(il.name, 'copy') ix "
                            "WHERE il.origin = 'c' AND ix.cid = ii.cid ORDER BY il.name"),
              (TSqlRows{"ByCapacity|1|Capacity|1", "ByDescription|0|Description|0"}));
    // A second export into the same file refuses to overwrite.
    const tool::TRun Again = Tool({"export", FDir.Path(), "--to-sqlite", Out, "Codes"});
    EXPECT_EQ(Again.Code, 1);
    EXPECT_NE(Again.Err.find("already has a table Codes"), std::string::npos) << Again.Err;
}

TEST(SqlMigrationTest, AHundredThousandRowsMigrateWithExactCounts) {
    TTempDir Dir;
    ASSERT_EQ(Tool({"demo", Dir.Path(), "--shades", "100000"}).Code, 0);
    const std::string Out = Dir / "big.db";
    const tool::TRun R = Tool({"export", Dir.Path(), "--to-sqlite", Out, "Shades"});
    ASSERT_EQ(R.Code, 0) << R.Err;
    EXPECT_NE(R.Out.find("Shades: 100000 rows, 0 indexes\n"), std::string::npos) << R.Out;
    // The distinct count of the four key fields equals the row count only if no row was copied
    // twice and no key part became NULL, since NULL makes the whole concatenation NULL.
    EXPECT_EQ(CopyRows(Out, "SELECT count(*), count(DISTINCT ManCode || '/' || ItemCode || '/' || TypeCode || '/' || "
                            "Shade) FROM copy.Shades"),
              TSqlRows{"100000|100000"});
}

} // namespace
} // namespace larder::test
