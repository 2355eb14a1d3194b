// SQL over a Larder table through the larder module beside the same rows in
// a native SQLite table. The table is ShadesLoc (seven key strings, InStock
// and OnHold floats, primary index on the seven strings); SQLite holds it in
// a rowid table with the same composite PRIMARY KEY (WAL, synchronous off).
//
//   S1 SqlPointLookup_1M  100,000 prepared SELECT * on the full primary key, random keys
//   S2 SqlFullScan_1M     SELECT * over every row, every column read
//   S3 SqlMigration_1M    larder-tool export --to-sqlite of the table, checked row for row
//
// Counters: *_per_s the throughputs, vs_native Larder's (through SQL) over
// native SQLite's in wall-clock time (above 1: the virtual table is faster),
// rows_per_s of the migration. The 1,000,000-row data set is built once per
// process in a temporary directory, or kept in LARDER_BENCH_DATA_DIR between
// runs (so that a profile shows the queries alone).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <sqlite3.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/smoke.h"
#include "engine/cursor/cursor.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_creation.h"
#include "engine/types/field_types.h"
#include "sql/sql_module.h"
#include "tools/tool.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both builders, KeyOf and TimeStatement loop over this count, so it must equal the length of the
// two arrays below. The value columns follow the key as fields 8 and 9, and both builders write
// those two numbers out literally.
constexpr int KeyFields = 7;
const char* const FieldNames[] = {"ManCode", "ItemCode", "TypeCode", "Shade", "Warehouse", "Bay", "Location"};
const uint16_t FieldLengths[] = {5, 10, 2, 10, 10, 10, 10};

// Row I's key: unique for I below 1,000,000.
std::vector<std::string> KeyOf(long I) {
    char Buffer[KeyFields][24];
    std::snprintf(Buffer[0], sizeof Buffer[0], "M%02ld", I / 20000);
    std::snprintf(Buffer[1], sizeof Buffer[1], "IT%05ld", I / 100 % 200);
    std::snprintf(Buffer[2], sizeof Buffer[2], "T%ld", I / 10 % 10);
    std::snprintf(Buffer[3], sizeof Buffer[3], "S%04ld", I % 10);
    std::snprintf(Buffer[4], sizeof Buffer[4], "W%ld", I % 3);
    std::snprintf(Buffer[5], sizeof Buffer[5], "B%02ld", I % 7);
    std::snprintf(Buffer[6], sizeof Buffer[6], "L%03ld", I % 11);
    return std::vector<std::string>(Buffer, Buffer + KeyFields);
}

void Check(int Rc, sqlite3* Db) {
    // sqlite3_step answers SQLITE_ROW or SQLITE_DONE on success, so both pass here and the same
    // check serves for open, prepare, exec and step.
    if (Rc != SQLITE_OK && Rc != SQLITE_DONE && Rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(Db));
}

// The Larder table, the native SQLite copy, and a connection with the
// Larder table attached through the module.
class TDataSet {
public:
    explicit TDataSet(long Rows) : FRows(Rows) {
        const char* Kept = std::getenv("LARDER_BENCH_DATA_DIR");
        // A variable that is set but empty counts as not set, and the data set then goes to a
        // temporary directory.
        FKept = Kept != nullptr && *Kept != 0;
        if (FKept) {
            // The row count is part of the directory name, so the 2,000 rows of a smoke run and
            // the full set never stand in for each other.
            FDir = fs::path(Kept) / (std::to_string(FRows) + "-sql");
            // The mark is written only after Build returns. A directory without it may hold half a
            // table, so it is emptied and built again.
            if (!fs::exists(fs::path(FDir) / "complete")) {
                fs::remove_all(FDir);
                fs::create_directories(FDir);
                Build();
                if (std::FILE* Mark = std::fopen((fs::path(FDir) / "complete").c_str(), "w"); Mark != nullptr)
                    std::fclose(Mark);
            }
            Check(sqlite3_open((FDir + "/native.db").c_str(), &FNative), FNative);
        } else {
            char Pattern[] = "/tmp/larder-sql-bench-XXXXXX";
            // mkdtemp writes the final name over the X characters, which is why Pattern is a
            // writable array and not a pointer to a literal.
            if (mkdtemp(Pattern) == nullptr)
                throw std::runtime_error("no temporary directory");
            FDir = Pattern;
            Build();
        }
        // This connection has no tables of its own on disk; it serves only to reach the Larder
        // table through the module, which has to be registered before the directory is attached.
        Check(sqlite3_open(":memory:", &FSql), FSql);
        Check(larder::sql::RegisterLarderModule(FSql), FSql);
        larder::sql::AttachDirectory(FSql, FDir, {"ShadesLoc"}, false, "");
    }
    ~TDataSet() {
        sqlite3_close(FSql);
        sqlite3_close(FNative);
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor. Both connections are closed first, as native.db lies in the same directory.
        std::error_code Ignored;
        if (!FKept)
            fs::remove_all(FDir, Ignored);
    }
    long Rows() const { return FRows; }
    sqlite3* Sql() const { return FSql; }
    sqlite3* Native() const { return FNative; }
    const std::string& Dir() const { return FDir; }

private:
    void Build() {
        BuildLarder();
        BuildNative();
    }

    void BuildLarder() {
        larder::TLarderEngineManager& E = larder::Engine();
        // The engine is one object for the whole process, so it is initialized only when nothing
        // before has done so.
        if (!E.FInitialized)
            E.Initialize();
        larder::TLarderSessionManager* Session = E.StartSession();
        larder::TLarderDatabaseManager* Database = Session->OpenDatabase("Bench", FDir);
        larder::TLarderTableDesign Design;
        for (int F = 0; F < KeyFields; ++F)
            Design.Fields.push_back(larder::MakeFieldDesign(FieldNames[F], larder::dtString, 0, FieldLengths[F]));
        Design.Fields.push_back(larder::MakeFieldDesign("InStock", larder::dtFloat));
        Design.Fields.push_back(larder::MakeFieldDesign("OnHold", larder::dtFloat));
        Design.HasPrimaryIndex = true;
        Design.PrimaryIndex.Fields.assign(FieldNames, FieldNames + KeyFields);
        larder::CreateTable(*Database, "ShadesLoc", Design);
        {
            // The inner scope destroys the cursor before the database and the session it works on
            // are closed.
            larder::TLarderCursor Cursor(*Database);
            larder::TLarderCursorOptions Options;
            Options.TableName = "ShadesLoc";
            Options.Exclusive = true;
            Cursor.SetOptions(Options);
            Cursor.OpenCursor();
            std::vector<uint8_t> Record(Cursor.GetRecordSize());
            for (long I = 0; I < FRows; ++I) {
                // One record buffer serves all rows, so it is initialized again before each row's
                // fields are put in.
                Cursor.InitRecord(Record.data());
                const std::vector<std::string> Key = KeyOf(I);
                for (int F = 0; F < KeyFields; ++F) {
                    // The array starts as zeros and at most 15 characters are copied, so the value
                    // always ends in a zero byte. Field numbers start at 1, hence F + 1 below.
                    char Value[16] = {};
                    Key[F].copy(Value, sizeof Value - 1);
                    Cursor.PutField(uint16_t(F + 1), Record.data(), Value);
                }
                // InStock runs from 0 to 249.75 in quarters, which a double holds exactly, and
                // OnHold from 0 to 16. BuildNative binds the same two expressions; a change to one
                // must be made in the other, or the two tables no longer hold the same rows.
                const double InStock = double(I % 1000) / 4, OnHold = double(I % 17);
                Cursor.PutField(8, Record.data(), &InStock);
                Cursor.PutField(9, Record.data(), &OnHold);
                Cursor.AppendRecord(Record.data());
            }
        }
        Session->CloseDatabase(Database);
        E.CloseSession(Session);
    }

    void BuildNative() {
        Check(sqlite3_open((FDir + "/native.db").c_str(), &FNative), FNative);
        Check(sqlite3_exec(FNative,
                           "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; CREATE TABLE ShadesLoc (ManCode TEXT, "
                           "ItemCode TEXT, TypeCode TEXT, Shade TEXT, Warehouse TEXT, Bay TEXT, Location TEXT, "
                           "InStock REAL, OnHold REAL, PRIMARY KEY (ManCode, ItemCode, TypeCode, Shade, Warehouse, "
                           "Bay, Location)); BEGIN",
                           nullptr, nullptr, nullptr),
              FNative);
        sqlite3_stmt* Insert = nullptr;
        Check(sqlite3_prepare_v2(FNative, "INSERT INTO ShadesLoc VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)", -1,
                                 &Insert, nullptr),
              FNative);
        for (long I = 0; I < FRows; ++I) {
            const std::vector<std::string> Key = KeyOf(I);
            for (int F = 0; F < KeyFields; ++F) sqlite3_bind_text(Insert, F + 1, Key[F].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(Insert, 8, double(I % 1000) / 4);
            sqlite3_bind_double(Insert, 9, double(I % 17));
            Check(sqlite3_step(Insert), FNative);
            // A statement that has been stepped must be reset before values can be bound to it
            // again for the next row.
            sqlite3_reset(Insert);
        }
        sqlite3_finalize(Insert);
        // The checkpoint moves the committed rows from the write-ahead log into native.db and
        // empties the log, so the timed queries read the database file itself.
        Check(sqlite3_exec(FNative, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), FNative);
    }

    long FRows;
    std::string FDir;
    bool FKept = false;
    sqlite3* FSql = nullptr;
    sqlite3* FNative = nullptr;
};

TDataSet& Data() {
    // The set is built on the first call and shared by the benchmarks of the process. Each of them
    // calls Data before its timing starts, so the building is not counted.
    static TDataSet Set(larder::bench::BenchSize(1000000, 2000));
    return Set;
}

// Reads every column of the row, as a program printing it would.
void ReadRow(sqlite3_stmt* S, int64_t& Sink) {
    for (int I = 0; I < sqlite3_column_count(S); ++I) {
        // Text adds its length and anything else its value cut to an integer. Row 7 adds 26 for
        // its key strings, 1 for InStock 1.75 and 7 for OnHold, 34 in all.
        if (sqlite3_column_type(S, I) == SQLITE_TEXT)
            Sink += sqlite3_column_bytes(S, I);
        else
            Sink += static_cast<int64_t>(sqlite3_column_double(S, I));
    }
}

double Seconds(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

void Report(benchmark::State& State, double Work, double LarderSeconds, double NativeSeconds) {
    State.counters["larder_sql_per_s"] = Work / LarderSeconds;
    State.counters["native_per_s"] = Work / NativeSeconds;
    // Both times cover the same work, so their quotient is also the quotient of the throughputs: 2
    // seconds for Larder against 1 for SQLite gives 0.5.
    State.counters["vs_native"] = NativeSeconds / LarderSeconds;
}

// Runs the statement once, or once per key with the key's values bound, and
// answers the wall-clock seconds; every row's columns are read, and the
// rows must number Expected.
double TimeStatement(sqlite3* Db, const std::string& Sql, const std::vector<std::vector<std::string>>& Keys,
                     long Expected) {
    sqlite3_stmt* S = nullptr;
    Check(sqlite3_prepare_v2(Db, Sql.c_str(), -1, &S, nullptr), Db);
    int64_t Sink = 0;
    long Rows = 0;
    const auto Start = Clock::now();
    // With no keys the bound is still 1, so a statement without parameters runs once.
    for (std::size_t K = 0; K < std::max<std::size_t>(Keys.size(), 1); ++K) {
        if (!Keys.empty())
            for (int F = 0; F < KeyFields; ++F) sqlite3_bind_text(S, F + 1, Keys[K][F].c_str(), -1, SQLITE_STATIC);
        // An error ends this loop just as the last row does; the row count below is what notices
        // the missing rows.
        while (sqlite3_step(S) == SQLITE_ROW) {
            ReadRow(S, Sink);
            ++Rows;
        }
        sqlite3_reset(S);
    }
    // The time is taken before the statement is finalized, and preparing it came before Start, so
    // only binding, stepping, reading and resetting are measured.
    const double Time = Seconds(Start);
    sqlite3_finalize(S);
    if (Rows != Expected)
        throw std::runtime_error("the statement gave " + std::to_string(Rows) + " rows, not " +
                                 std::to_string(Expected));
    // This makes the compiler treat the sum as used, so the column reads cannot be dropped.
    benchmark::DoNotOptimize(Sink);
    return Time;
}

void SqlPointLookup_1M(benchmark::State& State) {
    TDataSet& D = Data();
    const long Lookups = larder::bench::BenchSize(100000, 100);
    const std::string Where = " WHERE ManCode = ?1 AND ItemCode = ?2 AND TypeCode = ?3 AND Shade = ?4 AND "
                              "Warehouse = ?5 AND Bay = ?6 AND Location = ?7";
    // The fixed seed gives the same keys in every run, so figures from different runs compare.
    std::mt19937 Random(5);
    std::vector<std::vector<std::string>> Keys;
    // The remainder keeps each number below Rows, so every key exists and finds exactly one row. A
    // number drawn twice finds its row twice, and the expected count is therefore Lookups.
    for (long I = 0; I < Lookups; ++I) Keys.push_back(KeyOf(long(Random() % uint32_t(D.Rows()))));
    double LarderTime = 0, NativeTime = 0;
    for (auto _ : State) {
        // The attached table is in the temp schema of its connection, while the native copy is in
        // main.
        LarderTime += TimeStatement(D.Sql(), "SELECT * FROM temp.ShadesLoc" + Where, Keys, Lookups);
        NativeTime += TimeStatement(D.Native(), "SELECT * FROM main.ShadesLoc" + Where, Keys, Lookups);
    }
    Report(State, double(Lookups) * double(State.iterations()), LarderTime, NativeTime);
}

void SqlFullScan_1M(benchmark::State& State) {
    TDataSet& D = Data();
    double LarderTime = 0, NativeTime = 0;
    for (auto _ : State) {
        LarderTime += TimeStatement(D.Sql(), "SELECT * FROM temp.ShadesLoc", {}, D.Rows());
        NativeTime += TimeStatement(D.Native(), "SELECT * FROM main.ShadesLoc", {}, D.Rows());
    }
    Report(State, double(D.Rows()) * double(State.iterations()), LarderTime, NativeTime);
}

void SqlMigration_1M(benchmark::State& State) {
    TDataSet& D = Data();
    double Time = 0;
    for (auto _ : State) {
        const std::string Out = D.Dir() + "/migrated.db";
        std::error_code Ignored;
        // An output left by an earlier run is removed before the clock starts, so the export
        // begins without one.
        fs::remove(Out, Ignored);
        std::ostringstream Output, Errors;
        const auto Start = Clock::now();
        if (larder::tool::RunTool({"export", D.Dir(), "--to-sqlite", Out, "ShadesLoc"}, Output, Errors) != 0)
            throw std::runtime_error("the migration failed: " + Errors.str());
        Time += Seconds(Start);
        fs::remove(Out, Ignored);
    }
    State.counters["rows_per_s"] = double(D.Rows()) * double(State.iterations()) / Time;
}

} // namespace

// The time the library prints covers both engines, as both run inside the loop; the counters tell
// them apart.
BENCHMARK(SqlPointLookup_1M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SqlFullScan_1M)->Unit(benchmark::kMillisecond)->UseRealTime();
// One migration per run is enough work to time, so the library is kept from repeating it.
BENCHMARK(SqlMigration_1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
