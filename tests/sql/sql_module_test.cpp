// SQL over Larder tables: the rows, the plans and the types.
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "tests/sql/sql_fixture.h"

namespace larder::test {
namespace {

using TCells = std::vector<std::string>;

// Puts rows in text order so that two results can be compared where the SQL leaves the order open.
// Duplicates stay, so a row returned twice still shows as a difference. The argument is taken by
// value, which leaves the caller's rows in their own order.
TSqlRows Sorted(TSqlRows Rows) {
    std::sort(Rows.begin(), Rows.end());
    return Rows;
}

// Computes in C++ what a WHERE clause should return, so the expected rows do not come from SQLite.
// The order of Rows is kept, which lets a filtered export serve as the expected result of an ORDER
// BY on the key. Keep sees cells as text, with NULL as "<null>", and no cell may contain "|",
// since SplitRow cuts there.
TSqlRows Where(const TSqlRows& Rows, const std::function<bool(const TCells&)>& Keep) {
    TSqlRows Result;
    for (const std::string& Row : Rows)
        if (Keep(SplitRow(Row)))
            Result.push_back(Row);
    return Result;
}

// Runs each query through SQLite and compares it with rows derived from the larder-tool export, a
// second way to read the same tables. Equalities, ranges, descending order, offsets, rowids,
// NULLs, filters and a join each get a case.
TEST_F(TQuorSqlTest, QueriesGiveTheRowsOfTheExport) {
    Attach();
    const TSqlRows Shades = ExportRows(FDir.Path(), "Shades");
    const TSqlRows Locations = ExportRows(FDir.Path(), "ShadesLoc");
    // The fixed positions used below, up to row 260 and the window ending at 130, need this many
    // rows. The assertion ends the test before any of them could index past the end.
    ASSERT_GT(Shades.size(), 300u);
    // Two rows far enough apart to give bounds for ranges. The export is in primary order, so the
    // ManCode of row 260 is not below that of row 137.
    const TCells Pick = SplitRow(Shades[137]);
    const TCells Later = SplitRow(Shades[260]);
    const std::string Man = Pick[0], Item = Pick[1];
    struct TCase {
        std::string Sql;
        TSqlRows Expected;
        bool Ordered; // with ORDER BY: the rows in this order
    };
    // The primary key is unique, so no ties exist and a plain reversal is exactly the order of all
    // four key columns descending.
    TSqlRows Reversed = Shades;
    std::reverse(Reversed.begin(), Reversed.end());
    // Shades joined with its locations on the shade's key, in primary order.
    TSqlRows Joined;
    // A nested loop with shades outside and locations inside. The result is ordered by shade key
    // and then by warehouse, W1 before W2, which is the ORDER BY of the join case.
    for (const std::string& S : Shades)
        for (const std::string& L : Locations) {
            const TCells A = SplitRow(S), B = SplitRow(L);
            // The first four cells are the shared key. After them come the shade's own stock, then
            // the location's warehouse (cell 4), location (6) and stock (7), matching the SELECT
            // list; cell 5, the bay, is not selected.
            if (std::equal(A.begin(), A.begin() + 4, B.begin()))
                Joined.push_back(A[0] + "|" + A[1] + "|" + A[2] + "|" + A[3] + "|" + A[4] + "|" + B[4] + "|" + B[6] +
                                 "|" + B[7]);
        }
    const std::vector<TCase> Cases = {
        {"SELECT * FROM Shades", Shades, false},
        {"SELECT * FROM Shades WHERE ManCode = '" + Man + "'",
         Where(Shades, [&](const TCells& C) { return C[0] == Man; }), false},
        {"SELECT * FROM Shades WHERE ManCode = '" + Man + "' AND ItemCode = '" + Item + "'",
         Where(Shades, [&](const TCells& C) { return C[0] == Man && C[1] == Item; }), false},
        {"SELECT * FROM Shades WHERE ManCode > '" + Man + "'",
         Where(Shades, [&](const TCells& C) { return C[0] > Man; }), false},
        {"SELECT * FROM Shades WHERE ManCode >= '" + Man + "' AND ManCode < '" + Later[0] + "'",
         Where(Shades, [&](const TCells& C) { return C[0] >= Man && C[0] < Later[0]; }), false},
        {"SELECT * FROM Shades WHERE ManCode <= '" + Man + "'",
         Where(Shades, [&](const TCells& C) { return C[0] <= Man; }), false},
        {"SELECT * FROM Shades WHERE ManCode = '" + Man + "' AND ItemCode > '" + Item + "'",
         Where(Shades, [&](const TCells& C) { return C[0] == Man && C[1] > Item; }), false},
        {"SELECT * FROM Shades WHERE ManCode = '" + Man + "' ORDER BY ItemCode DESC, TypeCode DESC, Shade DESC",
         [&] {
             // With ManCode fixed, the filtered rows are in order of the other three key columns,
             // so reversing them gives the descending order asked for.
             TSqlRows Rows = Where(Shades, [&](const TCells& C) { return C[0] == Man; });
             std::reverse(Rows.begin(), Rows.end());
             return Rows;
         }(),
         true},
        {"SELECT * FROM Shades WHERE ManCode > '" + Man + "' AND ManCode <= '" + Later[0] +
             "' ORDER BY ManCode, ItemCode, TypeCode, Shade",
         Where(Shades, [&](const TCells& C) { return C[0] > Man && C[0] <= Later[0]; }), true},
        // The whole primary key: one row, none, a value no field holds, NULL.
        {"SELECT * FROM Shades WHERE ManCode = '" + Man + "' AND ItemCode = '" + Item + "' AND TypeCode = '" + Pick[2] +
             "' AND Shade = '" + Pick[3] + "'",
         {Shades[137]},
         false},
        {"SELECT * FROM Shades WHERE ManCode = '" + Man + "' AND ItemCode = '" + Item + "' AND TypeCode = '" + Pick[2] +
             "' AND Shade = 'no such'",
         {},
         false},
        {"SELECT * FROM Shades WHERE ManCode = '" + Man + "' AND ItemCode = '" + Item + "' AND TypeCode = '" + Pick[2] +
             "' AND Shade = '" + Pick[3] + std::string(40, 'x') + "'",
         {},
         false},
        {"SELECT * FROM Shades WHERE ManCode = '" + Man + "' AND ItemCode = '" + Item + "' AND TypeCode = '" + Pick[2] +
             "' AND Shade = NULL",
         {},
         false},
        // Rows come in blocks of growing size: a window across them, and every
        // row's rowid naming that very row.
        {"SELECT * FROM Shades ORDER BY ManCode, ItemCode, TypeCode, Shade LIMIT 5 OFFSET 125",
         TSqlRows(Shades.begin() + 125, Shades.begin() + 130), true},
        {"SELECT * FROM Shades ORDER BY ManCode DESC, ItemCode DESC, TypeCode DESC, Shade DESC LIMIT 2 OFFSET 61",
         TSqlRows(Reversed.begin() + 61, Reversed.begin() + 63), true},
        {"SELECT count(*) FROM Shades a JOIN Shades b ON b.rowid = a.rowid AND b.ManCode = a.ManCode AND "
         "b.ItemCode = a.ItemCode AND b.TypeCode = a.TypeCode AND b.Shade = a.Shade",
         {std::to_string(Shades.size())},
         false},
        {"SELECT * FROM Shades WHERE ManCode = 'no such'", {}, false},
        {"SELECT * FROM Shades WHERE ManCode = NULL", {}, false},
        {"SELECT * FROM Shades ORDER BY ManCode, ItemCode, TypeCode, Shade", Shades, true},
        {"SELECT * FROM Shades ORDER BY ManCode DESC, ItemCode DESC, TypeCode DESC, Shade DESC", Reversed, true},
        {"SELECT * FROM Shades WHERE Shade = '" + Pick[3] + "'",
         Where(Shades, [&](const TCells& C) { return C[3] == Pick[3]; }), false},
        {"SELECT * FROM ShadesLoc WHERE InStock IS NULL",
         Where(Locations, [&](const TCells& C) { return C[7] == "<null>"; }), false},
        {"SELECT * FROM ShadesLoc WHERE InStock > 30",
         Where(Locations, [&](const TCells& C) { return C[7] != "<null>" && std::stod(C[7]) > 30; }), false},
        {"SELECT * FROM Locations WHERE Description = 'Shelf 1' ORDER BY Code",
         {"L01|Shelf 1|10", "L21|Shelf 1|210"},
         true},
        {"SELECT Code FROM Locations WHERE Capacity BETWEEN 20 AND 40 ORDER BY Capacity DESC",
         {"L04", "L03", "L02"},
         true},
        {"SELECT Code FROM Locations WHERE Description IS NULL", {"L40"}, false},
        // Constraints beside the chosen index go to an engine filter.
        {"SELECT Code FROM Locations WHERE Description = 'Shelf 1' AND Capacity >= 100", {"L21"}, false},
        {"SELECT Code FROM Locations WHERE Code > 'L3' AND Capacity < 350 AND Capacity > 320", {"L33", "L34"}, false},
        {"SELECT Code FROM Locations WHERE Capacity = 4.5 OR Capacity = 10", {"L01"}, false},
        {"SELECT * FROM ShadesLoc WHERE ManCode = '" + SplitRow(Locations[10])[0] + "' AND Warehouse = 'W2'",
         Where(Locations, [&](const TCells& C) { return C[0] == SplitRow(Locations[10])[0] && C[4] == "W2"; }), false},
        {"SELECT s.ManCode, s.ItemCode, s.TypeCode, s.Shade, s.InStock, l.Warehouse, l.Location, l.InStock "
         "FROM Shades s JOIN ShadesLoc l ON l.ManCode = s.ManCode AND l.ItemCode = s.ItemCode AND "
         "l.TypeCode = s.TypeCode AND l.Shade = s.Shade ORDER BY s.ManCode, s.ItemCode, s.TypeCode, s.Shade, "
         "l.Warehouse",
         Joined, true},
    };
    for (const TCase& C : Cases) {
        // Rows reports an SQLite error as a test failure itself. The cases that expect no rows
        // depend on this, since a failed query would otherwise look like an empty result.
        const TSqlRows Got = FSql.Rows(C.Sql);
        // Without ORDER BY, SQL promises no order and the chosen plan may change it, so both sides
        // are sorted first.
        if (C.Ordered)
            EXPECT_EQ(Got, C.Expected) << C.Sql;
        else
            EXPECT_EQ(Sorted(Got), Sorted(C.Expected)) << C.Sql;
    }
    // If no key matched, the join case would compare nothing with nothing and pass; this makes
    // sure it had rows to check.
    EXPECT_FALSE(Joined.empty());
}

// EXPLAIN QUERY PLAN does not run the query, so values such as 'A' need not exist in the table.
// Plan strings the detail texts together, and the checks look for fragments of them.
TEST_F(TQuorSqlTest, PlansUseTheIndexes) {
    Attach();
    // A key lookup descends the primary index; no full scan.
    const std::string Lookup =
        FSql.Plan("SELECT * FROM Shades WHERE ManCode = 'A' AND ItemCode = 'B' AND TypeCode = 'C' AND Shade = 'D'");
    // The whole parenthesis is matched, so the check fails if even one of the four key columns is
    // not handed to the index.
    EXPECT_NE(Lookup.find("index primary key (ManCode=? AND ItemCode=? AND TypeCode=? AND Shade=?)"), std::string::npos)
        << Lookup;
    EXPECT_EQ(Lookup.find("full scan"), std::string::npos) << Lookup;
    // A secondary index by its name.
    const std::string Secondary = FSql.Plan("SELECT * FROM Locations WHERE Description = 'Shelf 1'");
    EXPECT_NE(Secondary.find("index ByDescription (Description=?)"), std::string::npos) << Secondary;
    // The index's order spares the sort; a column that leads no index does not.
    for (const char* Sql : {"SELECT * FROM Shades ORDER BY ManCode, ItemCode",
                            "SELECT * FROM Shades WHERE ManCode = 'A' ORDER BY ItemCode DESC",
                            "SELECT * FROM Shades WHERE ManCode = 'A' AND ItemCode > 'B' ORDER BY ManCode, ItemCode"}) {
        // The three queries use the key's leading columns, a backward walk under a fixed ManCode,
        // and a range on ItemCode under a fixed ManCode.
        const std::string Ordered = FSql.Plan(Sql);
        // SQLite's plan names a temporary B-tree when it has to sort by itself, so its absence
        // shows that the module's row order was accepted.
        EXPECT_EQ(Ordered.find("TEMP B-TREE"), std::string::npos) << Ordered;
    }
    // A descending index does not give SQLite's ascending order.
    EXPECT_NE(FSql.Plan("SELECT * FROM Locations ORDER BY Capacity").find("TEMP B-TREE"), std::string::npos);
    // Shade is the last column of the primary key. Its values are in order only within equal
    // ManCode, ItemCode and TypeCode, so the index can neither sort by it nor, in the next check,
    // find it alone.
    EXPECT_NE(FSql.Plan("SELECT * FROM Shades ORDER BY Shade").find("TEMP B-TREE"), std::string::npos);
    EXPECT_NE(FSql.Plan("SELECT * FROM Shades WHERE Shade = 'x'").find("full scan"), std::string::npos);
    // A join looks the inner rows up by key.
    const std::string Join =
        FSql.Plan("SELECT * FROM ShadesLoc l JOIN Shades s ON s.ManCode = l.ManCode AND s.ItemCode = l.ItemCode AND "
                  "s.TypeCode = l.TypeCode AND s.Shade = l.Shade");
    // Here each ? stands for a value taken from the current ShadesLoc row, so the same lookup is
    // repeated for every outer row.
    EXPECT_NE(Join.find("index primary key (ManCode=? AND ItemCode=? AND TypeCode=? AND Shade=?)"), std::string::npos)
        << Join;
    const std::string Filtered = FSql.Plan("SELECT * FROM Locations WHERE Description = 'Shelf 1' AND Capacity >= 100");
    // Columns are numbered from zero in the filter text: Code is 0, Description 1 and Capacity 2.
    // Description goes to the index and the capacity bound to the filter after it.
    EXPECT_NE(Filtered.find("index ByDescription (Description=?) filter #2>=?"), std::string::npos) << Filtered;
    // The primary key is declared.
    EXPECT_EQ(FSql.Rows("SELECT name FROM pragma_table_info('ShadesLoc') WHERE pk > 0 ORDER BY pk"),
              (TSqlRows{"ManCode", "ItemCode", "TypeCode", "Shade", "Warehouse", "Bay", "Location"}));
}

// Takes one filled row and one row of nulls through create, import and SQL, and checks both the
// value and the storage class SQLite reports for each column.
TEST(SqlModuleTest, EveryFieldTypeHasItsNaturalValue) {
    TTempDir Dir;
    {
        // Both streams live in this inner block, so they are flushed and closed at its end, before
        // the tool reads the files.
        std::ofstream Schema(Dir / "s.json");
        Schema << R"({"fields": [
            {"name": "Id", "type": "INTEGER"}, {"name": "Name", "type": "VARCHAR", "length": 10},
            {"name": "Born", "type": "DATE"}, {"name": "At", "type": "TIME"}, {"name": "Stamp", "type": "TIMESTAMP"},
            {"name": "Ok", "type": "BOOLEAN"}, {"name": "Small", "type": "SMALLINT"}, {"name": "Big", "type": "LARGEINT"},
            {"name": "Ratio", "type": "FLOAT"}, {"name": "Price", "type": "DECIMAL", "decimals": 2},
            {"name": "Raw", "type": "BYTES", "length": 2}, {"name": "Note", "type": "MEMO"},
            {"name": "Blob", "type": "BLOB"}, {"name": "Qty", "type": "WORD"}],
            "primaryIndex": {"fields": ["Id"]}})";
        std::ofstream Csv(Dir / "t.csv");
        // Big is 2^53 + 1, which a double would round to 9007199254740992, and Price has more
        // digits than a double can hold. Either would come back changed if it passed through
        // floating point. Qty is the largest 16-bit unsigned value. The second row has only its
        // key; its empty cells are imported as nulls.
        Csv << "Id,Name,Born,At,Stamp,Ok,Small,Big,Ratio,Price,Raw,Note,Blob,Qty\n"
            << "1,Grüße,2024-02-29,13:45:01.250,1999-12-31 23:59:59.999,TRUE,-7,9007199254740993,0.1,"
               "12345678901234567.05,0AFF,Zeile äöü,DEADBEEF,65535\n"
            << "2,,,,,,,,,,,,,\n";
    }
    ASSERT_EQ(tool::Tool({"create", Dir.Path(), "T", "--schema", Dir / "s.json"}).Code, 0);
    const tool::TRun Import = tool::Tool({"import", Dir.Path(), "T", Dir / "t.csv"});
    ASSERT_EQ(Import.Code, 0) << Import.Err;
    TSqlConnection Sql;
    sql::AttachDirectory(Sql.Db(), Dir.Path(), {"T"}, false, "");
    // Type is what typeof() gives for the stored value, not the declared column type, and Value is
    // the text SqlValueText makes of it, such as hexadecimal digits for a BLOB.
    struct TColumn {
        const char* Name;
        const char* Type;
        const char* Value;
    };
    const TColumn Columns[] = {
        {"Id", "integer", "1"},
        {"Name", "text", "Grüße"},
        {"Born", "text", "2024-02-29"},
        {"At", "text", "13:45:01.250"},
        {"Stamp", "text", "1999-12-31 23:59:59.999"},
        {"Ok", "integer", "1"},
        {"Small", "integer", "-7"},
        {"Big", "integer", "9007199254740993"},
        {"Ratio", "real", "0.1"},
        {"Price", "text", "12345678901234567.05"},
        {"Raw", "blob", "0AFF"},
        {"Note", "text", "Zeile äöü"},
        {"Blob", "blob", "DEADBEEF"},
        {"Qty", "integer", "65535"},
    };
    for (const TColumn& C : Columns) {
        // Double quotes make SQLite read the name as an identifier even if it is also a keyword.
        const std::string Col = std::string("\"") + C.Name + "\"";
        // Both results come back as one row, such as "integer|-7". The type is needed because the
        // rendered text alone cannot tell the integer 65535 from the string '65535'.
        EXPECT_EQ(Sql.Rows("SELECT typeof(" + Col + "), " + Col + " FROM T WHERE Id = 1"),
                  TSqlRows{std::string(C.Type) + "|" + C.Value})
            << C.Name;
        // The row of nulls stays null in every column but its key.
        if (std::string(C.Name) != "Id") {
            EXPECT_EQ(Sql.Rows("SELECT typeof(" + Col + ") FROM T WHERE Id = 2"), TSqlRows{"null"}) << C.Name;
        }
    }
    // Constraints on every comparable type find the row through the index or SQLite.
    EXPECT_EQ(Sql.Rows("SELECT Id FROM T WHERE Born = '2024-02-29' AND At > '13:00' AND Stamp < '2000' AND Ok = 1 "
                       "AND Small = -7 AND Big = 9007199254740993 AND Ratio = 0.1 AND Qty >= 65535"),
              TSqlRows{"1"});
    // Declared types.
    EXPECT_EQ(Sql.Rows("SELECT group_concat(type, ',') FROM pragma_table_info('T')"),
              TSqlRows{"INTEGER,TEXT,TEXT,TEXT,TEXT,INTEGER,INTEGER,INTEGER,REAL,TEXT,BLOB,TEXT,BLOB,INTEGER"});
}

// Each bad statement has one wrong argument and must fail, and a correct one at the end must
// succeed. The directory is pasted between single quotes, so its path must contain none.
TEST(SqlModuleTest, ArgumentsAreChecked) {
    TTempDir Dir;
    ASSERT_EQ(tool::Tool({"demo", Dir.Path(), "--shades", "3"}).Code, 0);
    TSqlConnection Sql;
    // Exec overwrites this on each call that passes it, so every search below sees the message of
    // the statement just before it.
    std::string Error;
    // Only the directory is given and the table name is left out, which is answered with the usage
    // text.
    EXPECT_NE(Sql.Exec("CREATE VIRTUAL TABLE a USING larder('" + Dir.Path() + "')", &Error), SQLITE_OK);
    EXPECT_NE(Error.find("usage"), std::string::npos) << Error;
    // The table name is unquoted here and quoted in later statements. The message complains of the
    // option alone, so the unquoted form is not what fails.
    EXPECT_NE(Sql.Exec("CREATE VIRTUAL TABLE b USING larder('" + Dir.Path() + "', Shades, mode=rw)", &Error),
              SQLITE_OK);
    EXPECT_NE(Error.find("unknown option 'mode=rw'"), std::string::npos) << Error;
    EXPECT_NE(Sql.Exec("CREATE VIRTUAL TABLE c USING larder('" + Dir.Path() + "', NoSuchTable)", &Error), SQLITE_OK);
    // Shades exists in the demo directory, so the password file that is not there is the only
    // thing wrong.
    EXPECT_NE(Sql.Exec("CREATE VIRTUAL TABLE d USING larder('" + Dir.Path() + "', 'Shades', password_file='" +
                           Dir.Path() + "/missing')",
                       &Error),
              SQLITE_OK);
    EXPECT_NE(Error.find("password file"), std::string::npos) << Error;
    // The same directory with valid arguments works, which ties the failures above to their
    // arguments.
    EXPECT_EQ(Sql.Exec("CREATE VIRTUAL TABLE e USING larder('" + Dir.Path() + "', 'Codes')"), SQLITE_OK);
    // The demo fills Codes with 70 rows even when it is asked for just 3 shades.
    EXPECT_EQ(Sql.Rows("SELECT count(*) FROM e"), TSqlRows{"70"});
}

} // namespace
} // namespace larder::test
