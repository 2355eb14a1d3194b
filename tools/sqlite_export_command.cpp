// larder-tool export DIR --to-sqlite OUT.db [TABLE...]: tables copied into a
// real SQLite database with their column types, primary keys and secondary
// indexes, then compared with the source row for row.
#include <chrono>
#include <cstring>
#include <iomanip>
#include <set>

#include "larder/platform.h"
#include "sql/sql_module.h"
#include "tools/tool_database.h"

namespace larder::tool {

namespace {

// Copies tables from a larder directory into an SQLite file over a single SQLite connection, where
// the source tables are read through the temp schema and the copies are written to main.
// RunExportToSqlite opens the connection, registers the module, attaches the directory, copies the
// tables inside one transaction, commits, and then reads both sides again to compare them.
// CopyTable's row count is handed on to VerifyTable, and the CopyTable calls share one set of
// index names because SQLite wants these unique across a schema. Failures travel as exceptions to
// one handler, which rolls back and closes the connection.
constexpr const char* ToSqliteUsage =
    "usage: larder-tool export DIR --to-sqlite OUT.db [TABLE...] [--password-file FILE]\n";
constexpr int ProgressWidth = 30;

class ESqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A prepared statement, finalized with its scope.
class TStatement {
public:
    // On failure sqlite3_prepare_v2 leaves the handle null, and a constructor that throws runs no
    // destructor, so there is nothing to finalize.
    TStatement(sqlite3* Db, const std::string& Sql) : FDb(Db) {
        if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &FStatement, nullptr) != SQLITE_OK)
            throw ESqliteError(sqlite3_errmsg(Db));
    }
    // sqlite3_close refuses a connection that still has unfinalized statements, so each TStatement
    // has to leave its scope before the connection is closed.
    ~TStatement() { sqlite3_finalize(FStatement); }
    // A copied object would finalize the same handle a second time.
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    sqlite3_stmt* operator*() const { return FStatement; }
    // True for a row, false at the end.
    bool Step() {
        // An INSERT ends with SQLITE_DONE and so answers false, which is success; errors come only
        // as exceptions.
        const int Rc = sqlite3_step(FStatement);
        if (Rc != SQLITE_ROW && Rc != SQLITE_DONE)
            throw ESqliteError(sqlite3_errmsg(FDb));
        return Rc == SQLITE_ROW;
    }

private:
    sqlite3* FDb;
    sqlite3_stmt* FStatement = nullptr;
};

void Exec(sqlite3* Db, const std::string& Sql) {
    char* Error = nullptr;
    if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Error) != SQLITE_OK) {
        // The message is copied before sqlite3_free releases its buffer; the connection's own text
        // stands in when SQLite supplied none.
        const std::string Message = Error != nullptr ? Error : sqlite3_errmsg(Db);
        sqlite3_free(Error);
        throw ESqliteError(Message);
    }
}

// Storage classes are compared before values, so a value that column affinity converted on insert
// counts as different: text '12' stored as integer 12 is a mismatch, not an equal number.
bool SameValue(sqlite3_stmt* A, sqlite3_stmt* B, int I) {
    const int Type = sqlite3_column_type(A, I);
    if (Type != sqlite3_column_type(B, I))
        return false;
    switch (Type) {
    case SQLITE_NULL: return true;
    case SQLITE_INTEGER: return sqlite3_column_int64(A, I) == sqlite3_column_int64(B, I);
    case SQLITE_FLOAT: {
        const double X = sqlite3_column_double(A, I), Y = sqlite3_column_double(B, I);
        // Comparing the bits is stricter than ==, which would take 0.0 and -0.0 for the same
        // value.
        return std::memcmp(&X, &Y, sizeof X) == 0;
    }
    // Text and BLOBs are left here, and both are compared as raw bytes, without a collation.
    default: {
        const void* X = sqlite3_column_blob(A, I);
        const void* Y = sqlite3_column_blob(B, I);
        const int N = sqlite3_column_bytes(A, I);
        // A zero-length BLOB comes back as a null pointer, which memcmp must not be given, so two
        // empty values are equal without calling it.
        return N == sqlite3_column_bytes(B, I) && (N == 0 || std::memcmp(X, Y, static_cast<std::size_t>(N)) == 0);
    }
    }
}

// A bar on standard error, redrawn when its percentage changes.
class TProgress {
public:
    TProgress(std::ostream& Err, const std::string& Name, int64_t Total)
        : FErr(Err),
          FName(Name),
          FTotal(Total),
          FShown(larder::os::StandardErrorIsTerminal()) {}
    void Step(int64_t Done) {
        if (!FShown)
            return;
        // Capped at 100 in case more rows arrive than the record count promised. With a total of
        // 200, row 50 gives 50 * 100 / 200 = 25; a total of 0 counts as complete and avoids
        // dividing by zero.
        const int Percent = FTotal > 0 ? static_cast<int>(std::min<int64_t>(100, Done * 100 / FTotal)) : 100;
        if (Percent == FPercent)
            return;
        FPercent = Percent;
        // Rounded down: 25 percent of 30 cells gives 7 marks and 23 dots.
        const int Filled = Percent * ProgressWidth / 100;
        FErr << "\r" << FName << " [" << std::string(static_cast<std::size_t>(Filled), '#')
             << std::string(static_cast<std::size_t>(ProgressWidth - Filled), '.') << "] " << std::setw(3) << Percent
             << "% " << Done << "/" << FTotal << std::flush;
    }
    void Done() {
        // FPercent is still -1 when no row was stepped, and then there is no bar to wipe. The 40
        // extra blanks cover the 9 characters of brackets, spaces and percentage plus 31 for the
        // two counts.
        if (FShown && FPercent >= 0)
            FErr << "\r" << std::string(FName.size() + ProgressWidth + 40, ' ') << "\r" << std::flush;
    }

private:
    std::ostream& FErr;
    std::string FName;
    int64_t FTotal;
    bool FShown;
    int FPercent = -1;
};

struct TTableSummary {
    int64_t Rows = 0;
    int Indexes = 0;
};

// Creates the table in main from the source's column list and key, copies the rows, then builds
// the secondary indexes. It expects the directory to be attached and a transaction to be open, and
// it adds the index names it uses to IndexNames for the tables that follow.
TTableSummary CopyTable(sqlite3* Db, const std::string& Directory, const std::string& Table,
                        const std::string& PasswordFile, std::set<std::string>& IndexNames, std::ostream& Err) {
    const std::string Name = sql::QuoteName(Table);
    const sql::TSqlTableDesign Design = sql::DescribeTable(Directory, Table, PasswordFile);
    {
        // SQLite table names ignore case, so Codes collides with an existing CODES. Looking first
        // gives a clear message instead of a failed CREATE TABLE.
        TStatement Exists(Db, "SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
        sqlite3_bind_text(*Exists, 1, Table.c_str(), -1, SQLITE_TRANSIENT);
        if (Exists.Step())
            throw ESqliteError("the SQLite database already has a table " + Table);
    }
    std::string Columns;
    int ColumnCount = 0;
    {
        // The declared types come from the attached table itself, so the copy's columns have the
        // same names, types and order as the SELECT * that fills them.
        TStatement Info(Db, "SELECT name, type FROM pragma_table_info(?1, 'temp')");
        sqlite3_bind_text(*Info, 1, Table.c_str(), -1, SQLITE_TRANSIENT);
        while (Info.Step()) {
            Columns += std::string(ColumnCount++ > 0 ? ", " : "") +
                       sql::QuoteName(reinterpret_cast<const char*>(sqlite3_column_text(*Info, 0))) + " " +
                       reinterpret_cast<const char*>(sqlite3_column_text(*Info, 1));
        }
    }
    // Needs one Descending entry for each column. The same text serves the PRIMARY KEY clause and
    // CREATE INDEX, so both keep the case rule and the direction.
    auto KeyColumns = [](const sql::TSqlIndexDesign& Index) {
        std::string Text;
        for (std::size_t I = 0; I < Index.Columns.size(); ++I)
            Text += (I > 0 ? ", " : "") + sql::QuoteName(Index.Columns[I]) +
                    (Index.CaseInsensitive ? " COLLATE NOCASE" : "") + (Index.Descending[I] ? " DESC" : "");
        return Text;
    };
    for (const sql::TSqlIndexDesign& Index : Design.Indexes)
        if (Index.Primary && !Index.Columns.empty())
            Columns += ", PRIMARY KEY(" + KeyColumns(Index) + ")";
    Exec(Db, "CREATE TABLE main." + Name + " (" + Columns + ")");

    TTableSummary Summary;
    {
        std::string Marks;
        // Three columns give "?1, ?2, ?3"; the numbers match the bind positions, which start at 1
        // while result columns start at 0.
        for (int I = 1; I <= ColumnCount; ++I) Marks += (I > 1 ? ", ?" : "?") + std::to_string(I);
        TStatement Source(Db, "SELECT * FROM temp." + Name);
        TStatement Insert(Db, "INSERT INTO main." + Name + " VALUES (" + Marks + ")");
        TProgress Progress(Err, Table, Design.RecordCount);
        while (Source.Step()) {
            // Binding the value object keeps its storage class and bytes, with no detour through
            // text.
            for (int I = 0; I < ColumnCount; ++I) sqlite3_bind_value(*Insert, I + 1, sqlite3_column_value(*Source, I));
            Insert.Step();
            // A finished statement must be reset before it can be bound again for the next row.
            sqlite3_reset(*Insert);
            Progress.Step(++Summary.Rows);
        }
        Progress.Done();
    }
    // Secondary indexes are built after the rows, so they are filled in one pass instead of being
    // updated by each insert. The primary key is already part of the table.
    for (const sql::TSqlIndexDesign& Index : Design.Indexes) {
        if (Index.Primary || Index.Columns.empty())
            continue;
        std::string IndexName = Index.Name.empty() ? Table + "_index" : Index.Name;
        // If Shades and Codes both have an index ByCode, the second becomes Codes_ByCode. A second
        // unnamed index of Shades becomes Shades_Shades_index.
        if (IndexNames.count(IndexName) != 0)
            IndexName = Table + "_" + IndexName;
        IndexNames.insert(IndexName);
        Exec(Db, std::string("CREATE ") + (Index.Unique ? "UNIQUE " : "") + "INDEX main." + sql::QuoteName(IndexName) +
                     " ON " + Name + " (" + KeyColumns(Index) + ")");
        ++Summary.Indexes;
    }
    return Summary;
}

// Compares the copy with the source, row by row in the order they were copied.
void VerifyTable(sqlite3* Db, const std::string& Table, int64_t Rows) {
    const std::string Name = sql::QuoteName(Table);
    TStatement Source(Db, "SELECT * FROM temp." + Name);
    // SQL promises no order without ORDER BY, and the rows have to come back in step with the
    // source.
    TStatement Copy(Db, "SELECT * FROM main." + Name + " ORDER BY rowid");
    const int Columns = sqlite3_column_count(*Source);
    int64_t Row = 0;
    for (;;) {
        // Both sides are stepped before either result is tested, so an end on one side only shows
        // up. With 3 source rows and 2 copied, the third pass reports fewer rows after row 2.
        const bool A = Source.Step(), B = Copy.Step();
        if (!A || !B) {
            if (A || B)
                throw ESqliteError("table " + Table + ": the copy has " + (A ? "fewer" : "more") +
                                   " rows than the source after row " + std::to_string(Row));
            break;
        }
        ++Row;
        for (int I = 0; I < Columns; ++I)
            if (!SameValue(*Source, *Copy, I))
                throw ESqliteError("table " + Table + ": row " + std::to_string(Row) + ", column " +
                                   sqlite3_column_name(*Source, I) + " differs from the source");
    }
    // Catches a source that yields a different number of rows on this second reading than it did
    // while being copied.
    if (Row != Rows)
        throw ESqliteError("table " + Table + ": " + std::to_string(Row) + " rows verified, " + std::to_string(Rows) +
                           " copied");
}

} // namespace

int RunExportToSqlite(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    TToolArguments Arguments;
    std::string Error;
    if (!ParseArguments(Args, {"--to-sqlite", "--password-file"}, {}, Arguments, Error) ||
        Arguments.Positional.empty() || !Arguments.Option("--to-sqlite")) {
        // Error is empty when parsing succeeded but DIR or --to-sqlite is absent, and the general
        // hint is printed then.
        Err << "larder-tool export: " << (Error.empty() ? "expected DIR --to-sqlite OUT.db" : Error) << "\n"
            << ToSqliteUsage;
        return ExitUsage;
    }
    const std::string Directory = Arguments.Positional[0];
    const std::string Target = *Arguments.Option("--to-sqlite");
    const std::string PasswordFile = Arguments.Option("--password-file").value_or("");
    sqlite3* Db = nullptr;
    const auto Start = std::chrono::steady_clock::now();
    try {
        CheckDirectory(Directory);
        std::vector<std::string> Tables(Arguments.Positional.begin() + 1, Arguments.Positional.end());
        if (Tables.empty())
            Tables = sql::DirectoryTableNames(Directory);
        // A failed open can still hand back a connection, which the handler closes; a null one
        // means there was no memory for it.
        if (sqlite3_open_v2(Target.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            throw ESqliteError("cannot open " + Target + ": " + (Db != nullptr ? sqlite3_errmsg(Db) : "no memory"));
        if (sql::RegisterLarderModule(Db) != SQLITE_OK)
            throw ESqliteError(sqlite3_errmsg(Db));
        sql::AttachDirectory(Db, Directory, Tables, false, PasswordFile);
        // One transaction spans the tables, so a failure in the third also takes back the first
        // two, provided COMMIT has not run.
        Exec(Db, "BEGIN");
        std::set<std::string> IndexNames;
        {
            // Seeded with the indexes already in the target file, so new names also avoid those.
            TStatement Existing(Db, "SELECT name FROM main.sqlite_schema WHERE type = 'index'");
            while (Existing.Step()) IndexNames.insert(reinterpret_cast<const char*>(sqlite3_column_text(*Existing, 0)));
        }
        std::vector<TTableSummary> Summaries;
        for (const std::string& Table : Tables)
            Summaries.push_back(CopyTable(Db, Directory, Table, PasswordFile, IndexNames, Err));
        Exec(Db, "COMMIT");
        int64_t Rows = 0;
        int Indexes = 0;
        for (std::size_t I = 0; I < Tables.size(); ++I) {
            VerifyTable(Db, Tables[I], Summaries[I].Rows);
            Out << Tables[I] << ": " << Summaries[I].Rows << " rows, " << Summaries[I].Indexes
                << (Summaries[I].Indexes == 1 ? " index\n" : " indexes\n");
            Rows += Summaries[I].Rows;
            Indexes += Summaries[I].Indexes;
        }
        const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        Out << "copied " << Tables.size() << (Tables.size() == 1 ? " table, " : " tables, ") << Rows << " rows and "
            << Indexes << (Indexes == 1 ? " index" : " indexes") << " to " << Target << " in " << std::fixed
            << std::setprecision(2) << Seconds << " s; every row verified\n";
    } catch (const std::exception& E) {
        // Without an open transaction ROLLBACK merely fails, and its result is ignored.
        if (Db != nullptr)
            sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
        Err << "larder-tool export: " << MessageText(E, {Directory}) << "\n";
        // Closing a null handle is a harmless no-op, so failures before the open need no separate
        // path.
        sqlite3_close(Db);
        return ExitFailed;
    }
    sqlite3_close(Db);
    return ExitOK;
}

} // namespace larder::tool
