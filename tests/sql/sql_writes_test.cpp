// Changes through SQL reach the table's files under the engine's locks, so
// another process's cursor sees them; refused changes leave the table as it was.
#include "tests/helpers/child_process.h"
#include "tests/helpers/run_helper.h"
#include "tests/sql/sql_fixture.h"

namespace larder::test {
namespace {

// Every test attaches the tables first. Attach(true) takes changes, while Attach(false) makes them
// answer with SQLITE_READONLY.
class TSqlWritesTest : public TQuorSqlTest {
protected:
    // What another process finds under the key (ZZ, ITEM1, T, S1).
    int OtherProcessFinds(const std::string& InStock) {
        // The result is the helper's exit code, and 0 means that the record holds this InStock.
        // The word "absent" asks for no record at all. The key is fixed, so after a change of any
        // key column the old place is still what gets looked up.
        return RunHelper({"sql_find_record", FDir.Path(), "Shades", "InStock", InStock, "ZZ", "ITEM1", "T", "S1"});
    }
    // The count comes back as text, so callers convert it before doing sums. The at(0) throws if
    // the query gave no row.
    std::string Count() { return FSql.Rows("SELECT count(*) FROM Shades").at(0); }
};

TEST_F(TSqlWritesTest, ChangesAreSeenByAnotherProcess) {
    Attach(true);
    // The key has to be free at the start, or the INSERT below would be refused as a duplicate.
    ASSERT_EQ(OtherProcessFinds("absent"), 0);
    ASSERT_EQ(FSql.Exec("INSERT INTO Shades (ManCode, ItemCode, TypeCode, Shade, InStock) "
                        "VALUES ('ZZ', 'ITEM1', 'T', 'S1', 12.5)"),
              SQLITE_OK);
    EXPECT_EQ(OtherProcessFinds("12.5"), 0);
    // OnHold is not named in the INSERT, so it must read back as null and not as zero.
    EXPECT_EQ(FSql.Rows("SELECT InStock, OnHold FROM Shades WHERE ManCode = 'ZZ'"), TSqlRows{"12.5|<null>"});

    // The new value is computed from the stored one: 12.5 * 2 gives 25. Both are exact in binary,
    // so comparing them as text is reliable.
    ASSERT_EQ(FSql.Exec("UPDATE Shades SET InStock = InStock * 2 WHERE ManCode = 'ZZ' AND ItemCode = 'ITEM1'"),
              SQLITE_OK);
    EXPECT_EQ(OtherProcessFinds("25"), 0);

    // A key changed by UPDATE moves the record in the index.
    ASSERT_EQ(FSql.Exec("UPDATE Shades SET Shade = 'S2' WHERE ManCode = 'ZZ'"), SQLITE_OK);
    // The helper still asks for S1, so "absent" shows that the old key is gone. The query after it
    // leaves Shade open and finds S2 under the same first three key columns.
    EXPECT_EQ(OtherProcessFinds("absent"), 0);
    EXPECT_EQ(FSql.Rows("SELECT Shade FROM Shades WHERE ManCode = 'ZZ' AND ItemCode = 'ITEM1' AND TypeCode = 'T'"),
              TSqlRows{"S2"});

    const std::string Before = Count();
    ASSERT_EQ(FSql.Exec("DELETE FROM Shades WHERE ManCode = 'ZZ'"), SQLITE_OK);
    // ZZ owns one record by now, so exactly one row may go. A larger drop would mean that the
    // WHERE clause was not respected.
    EXPECT_EQ(std::stoi(Count()), std::stoi(Before) - 1);
    EXPECT_EQ(FSql.Rows("SELECT * FROM Shades WHERE ManCode = 'ZZ'"), TSqlRows{});
}

TEST_F(TSqlWritesTest, RefusedChangesAreSqlErrorsAndChangeNothing) {
    Attach(true);
    // This is the row the duplicates below collide with. Its InStock of 4 differs from the 9 and
    // the 3 they carry, so an overwrite would show.
    ASSERT_EQ(FSql.Exec("INSERT INTO Shades (ManCode, ItemCode, TypeCode, Shade, InStock) "
                        "VALUES ('ZZ', 'ITEM1', 'T', 'S1', 4)"),
              SQLITE_OK);
    // Taken after the INSERT, so the comparisons cover the ZZ row as well as the rows of the
    // fixture.
    const TSqlRows Before = FSql.Rows("SELECT * FROM Shades");
    // Message is only a part of the expected error text, searched for within the whole.
    struct TCase {
        std::string Sql;
        int Code;
        std::string Message;
    };
    // The UPDATE case needs the row with the smallest rowid to be another one than the ZZ row,
    // because giving a row its own key is no duplicate. In the last case ITEM1 and ITEM2 of ZY are
    // already inserted when the third row collides, so both must be taken back.
    const TCase Cases[] = {
        {"INSERT INTO Shades (ManCode, ItemCode, TypeCode, Shade, InStock) VALUES ('ZZ', 'ITEM1', 'T', 'S1', 9)",
         SQLITE_CONSTRAINT, "Duplicate key"},
        {"UPDATE Shades SET ManCode = 'ZZ', ItemCode = 'ITEM1', TypeCode = 'T', Shade = 'S1' WHERE rowid = "
         "(SELECT min(rowid) FROM Shades)",
         SQLITE_CONSTRAINT, "Duplicate key"},
        {"INSERT INTO Shades (ManCode, ItemCode) VALUES ('TOOLONG', 'X')", SQLITE_MISMATCH,
         "field 'ManCode': the text has 7 characters, the field holds 5"},
        {"INSERT INTO Shades (ManCode, InStock) VALUES ('Q', 'many')", SQLITE_MISMATCH,
         "field 'InStock': 'many' is no value of its type"},
        {"INSERT INTO Shades (rowid, ManCode) VALUES (5, 'Q')", SQLITE_CONSTRAINT, "cannot be chosen"},
        // A statement is one transaction: its third row fails, the first two go too.
        {"INSERT INTO Shades (ManCode, ItemCode, TypeCode, Shade, InStock) VALUES ('ZY', 'ITEM1', 'T', 'S1', 1), "
         "('ZY', 'ITEM2', 'T', 'S1', 2), ('ZZ', 'ITEM1', 'T', 'S1', 3), ('ZY', 'ITEM3', 'T', 'S1', 4)",
         SQLITE_CONSTRAINT, "Duplicate key"},
    };
    for (const TCase& C : Cases) {
        // A fresh string for each case keeps an earlier message from satisfying the search.
        std::string Error;
        EXPECT_EQ(FSql.Exec(C.Sql, &Error), C.Code) << C.Sql;
        EXPECT_NE(Error.find(C.Message), std::string::npos) << C.Sql << ": " << Error;
        // Compared after each case and not once at the end, so the statement that left something
        // behind is named.
        EXPECT_EQ(FSql.Rows("SELECT * FROM Shades"), Before) << C.Sql;
    }
    EXPECT_EQ(OtherProcessFinds("4"), 0);
    EXPECT_EQ(ExportRows(FDir.Path(), "Shades").size(), Before.size());
}

TEST_F(TSqlWritesTest, QueriesNeverSeeAHalfWrittenRow) {
    Attach(true);
    // Both fields start equal and not null. A null would make InStock <> OnHold null, which sum()
    // skips, and such a row would go unchecked.
    ASSERT_EQ(FSql.Exec("UPDATE Shades SET InStock = 0, OnHold = 0"), SQLITE_OK);
    // Another process rewrites every row while the queries read them: each
    // row they return has both fields of one write.
    TChildProcess Writer({"sql_stir", FDir.Path(), "Shades", "10"});
    ASSERT_TRUE(Writer.Started());
    // Waiting for this message keeps the queries from running before the writer is up.
    ASSERT_EQ(Writer.Receive(), "started");
    // A row with fields from two different writes adds 1 to the sum, so 0 means no mixed row. The
    // 400 shows that no row is missed or read twice while it is rewritten.
    for (int I = 0; I < 10; ++I)
        EXPECT_EQ(FSql.Rows("SELECT count(*), sum(InStock <> OnHold) FROM Shades"), TSqlRows{"400|0"});
    EXPECT_EQ(Writer.Receive(), "done");
    EXPECT_EQ(Writer.Wait(), 0);
}

TEST_F(TSqlWritesTest, ReadOnlyTablesRefuseChanges) {
    Attach(false);
    std::string Error;
    EXPECT_EQ(FSql.Exec("DELETE FROM Codes", &Error), SQLITE_READONLY);
    EXPECT_NE(Error.find("read-only"), std::string::npos) << Error;
    // The refused DELETE must leave rows behind, whatever their number.
    EXPECT_NE(FSql.Rows("SELECT count(*) FROM Codes"), TSqlRows{"0"});
}

TEST_F(TSqlWritesTest, TheLoadableExtensionRegistersTheModule) {
    sqlite3* Db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &Db), SQLITE_OK);
    // SQLite keeps extension loading off by default, so without this call the load below is
    // refused.
    sqlite3_enable_load_extension(Db, 1);
    char* Error = nullptr;
    EXPECT_EQ(sqlite3_load_extension(Db, LARDER_SQLITE_EXTENSION_PATH, nullptr, &Error), SQLITE_OK)
        << (Error ? Error : "");
    // SQLite allocated the message, so SQLite frees it. A null pointer is accepted here.
    sqlite3_free(Error);
    const std::string Create = "CREATE VIRTUAL TABLE l USING larder(" + sql::QuoteText(FDir.Path()) + ", ShadesLoc)";
    EXPECT_EQ(sqlite3_exec(Db, Create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(Db);
    sqlite3_stmt* S = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(Db, "SELECT count(*), count(InStock) FROM l", -1, &S, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(S), SQLITE_ROW);
    // count(InStock) leaves out nulls, so 100 against 75 means that 25 rows must arrive as null
    // and not as 0.
    EXPECT_EQ(sqlite3_column_int(S, 0), 100);
    EXPECT_EQ(sqlite3_column_int(S, 1), 75);
    // The statement goes first, since sqlite3_close refuses with SQLITE_BUSY while one is still
    // open.
    sqlite3_finalize(S);
    sqlite3_close(Db);
}

} // namespace
} // namespace larder::test
