// The fill of Quor Fill, headless, through the utility's own components:
// 100,000 Shades rows copied into an empty ShadesLoc (primary index on seven
// strings, ByLocation with full key compression), one Post per row on a
// shared table, in the temporary location ZZZ.
//
// Two references run in the same process and iteration:
//   B1 the shared append of the same 100,000 ShadesLoc rows, in the same
//      order, through the table dataset (Insert, fields set, Post): what the
//      fill does without reading Shades. vs_b1 = fill rate / append rate.
//   SQLite copying Shades into ShadesLoc row by row in autocommit (WAL,
//      synchronous off; a SELECT in primary order, one INSERT per row with
//      the stock rounded). vs_peer = fill rate / SQLite rate.
// Rates are in processor time; the *_wall counters compare wall-clock time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support.h"
#include "bench/smoke.h"
#include "engine/components/database.h"
#include "engine/components/engine.h"
#include "engine/components/table.h"
#include "engine/managers/table_creation.h"
#include "engine/types/field_types.h"
#include "utility/quor_data.h"
#include "utility/shade_fill.h"

namespace {

namespace fs = std::filesystem;
using larder::bench::BenchSize;
using larder::bench::Seconds;
using larder::bench::TTimes;

// --- Rows --------------------------------------------------------------------------

struct TShade {
    // Together these four form the unique primary key of Shades, in this order.
    std::string ManCode, ItemCode, TypeCode, Shade;
    double InStock = 0, OnHold = 0;
};

// Shade I; the primary keys ascend with I.
TShade MakeShade(long long I) {
    // Shade 5007 becomes M005, IT0001, T, SH03 with 11.125 in stock and 0.5 on hold. Each ManCode
    // covers 1,000 shades: 250 items with four shades each.
    char Text[32];
    TShade S;
    std::snprintf(Text, sizeof Text, "M%03lld", I / 1000);
    S.ManCode = Text;
    // Evaluated from left to right: first the remainder, 0 to 999, then the division, giving items
    // 0 to 249.
    std::snprintf(Text, sizeof Text, "IT%04lld", I % 1000 / 4);
    S.ItemCode = Text;
    S.TypeCode = "T";
    std::snprintf(Text, sizeof Text, "SH%02lld", I % 4);
    S.Shade = Text;
    // The added 0.125 leaves every sum of InStock and OnHold with three decimals, so rounding the
    // stock to two decimals always has something to do. All the values are exact in binary.
    S.InStock = double(I % 997) * 0.5 + 0.125;
    S.OnHold = double(I % 13) * 0.25;
    return S;
}

larder::TLarderFieldDefinition Text(const char* Name, uint16_t Length) {
    return larder::MakeFieldDesign(Name, larder::dtString, 0, Length);
}

larder::TLarderTableDesign ShadesDesign() {
    larder::TLarderTableDesign D;
    D.Fields = {Text("ManCode", 5),
                Text("ItemCode", 10),
                Text("TypeCode", 2),
                Text("Shade", 10),
                larder::MakeFieldDesign("InStock", larder::dtFloat),
                larder::MakeFieldDesign("OnHold", larder::dtFloat),
                larder::MakeFieldDesign("OnOrder", larder::dtFloat)};
    // BinLoc1 to BinLoc6, like OnOrder, are not set by FillShades. They give the record its width,
    // and the SQLite table declares the same thirteen columns.
    for (int I = 1; I <= 6; ++I) D.Fields.push_back(Text(("BinLoc" + std::to_string(I)).c_str(), 20));
    D.HasPrimaryIndex = true;
    D.PrimaryIndex.Fields = {"ManCode", "ItemCode", "TypeCode", "Shade"};
    return D;
}

// Created anew beside ShadesLoc before each fill. The benchmark puts no rows into it, so every
// fill starts with an empty Codes table.
larder::TLarderTableDesign CodesDesign() {
    larder::TLarderTableDesign D;
    D.Fields = {Text("CodeType", 3), Text("Code", 10), Text("Description", 50), Text("Warehouse", 10), Text("Bay", 10)};
    D.HasPrimaryIndex = true;
    D.PrimaryIndex.Fields = {"CodeType", "Code"};
    return D;
}

larder::TLarderTableDesign ShadesLocDesign() {
    larder::TLarderTableDesign D;
    D.Fields = {Text("ManCode", 5),    Text("ItemCode", 10),
                Text("TypeCode", 2),   Text("Shade", 10),
                Text("Warehouse", 10), Text("Bay", 10),
                Text("Location", 10),  larder::MakeFieldDesign("InStock", larder::dtFloat)};
    D.HasPrimaryIndex = true;
    // All rows of the benchmark carry the same last three values, so it is the first four fields
    // that keep the keys distinct.
    D.PrimaryIndex.Fields = {"ManCode", "ItemCode", "TypeCode", "Shade", "Warehouse", "Bay", "Location"};
    larder::TLarderIndexDesign ByLocation;
    ByLocation.Name = "ByLocation";
    ByLocation.Fields = {"Warehouse", "Bay", "Location"};
    // Must not be unique: every row has ZZZ in all three fields, so all 100,000 entries share one
    // key value.
    ByLocation.Unique = false;
    ByLocation.Compression = larder::kcFull;
    D.Indexes.push_back(ByLocation);
    return D;
}

// --- Larder ------------------------------------------------------------------------

// Creates the named tables in Dir (removing earlier files of theirs).
void CreateTables(const std::string& Dir,
                  const std::vector<std::pair<std::string, larder::TLarderTableDesign>>& Tables) {
    // All old files are removed before the database is opened. fs::remove does not fail on a
    // missing file, so this also works on the first pass and for tables without a .blb file.
    for (const auto& [Name, Design] : Tables)
        for (const char* Extension : {".dat", ".idx", ".blb"}) fs::remove(fs::path(Dir) / (Name + Extension));
    larder::TLarderDatabase Database;
    Database.SetDatabaseName("FillBenchSetup");
    Database.SetDirectory(Dir);
    Database.Open();
    for (const auto& [Name, Design] : Tables) larder::CreateTable(*Database.Handle(), Name, Design);
}

std::unique_ptr<larder::TLarderTable> OpenTable(const std::string& Dir, const std::string& Name, bool Exclusive) {
    auto Table = std::make_unique<larder::TLarderTable>();
    // The table is named by its full path, so no database component is set up for it here.
    Table->SetTableName(Dir + "/" + Name);
    Table->SetExclusive(Exclusive);
    Table->Open();
    return Table;
}

// Run once, before the timed passes, which only read Shades. The exclusive table is destroyed on
// return, before the fill opens the same directory.
void FillShades(const std::string& Dir, long long Rows) {
    CreateTables(Dir, {{"Shades", ShadesDesign()}});
    auto Shades = OpenTable(Dir, "Shades", true);
    for (long long I = 0; I < Rows; ++I) {
        const TShade S = MakeShade(I);
        Shades->Insert();
        Shades->FieldByName("ManCode").SetAsString(S.ManCode);
        Shades->FieldByName("ItemCode").SetAsString(S.ItemCode);
        Shades->FieldByName("TypeCode").SetAsString(S.TypeCode);
        Shades->FieldByName("Shade").SetAsString(S.Shade);
        Shades->FieldByName("InStock").SetAsFloat(S.InStock);
        Shades->FieldByName("OnHold").SetAsFloat(S.OnHold);
        Shades->Post();
    }
}

// Lets the fill run with nobody to answer it: every question gets a yes, and messages and progress
// are dropped.
class TNoFeedback : public quor::TFillFeedback {
public:
    bool Confirm(const QString&) override { return true; }
    void Inform(const QString&) override {}
    void SetTotalParts(int) override {}
    void SetPartsComplete(int) override {}
    void IncPartsByOne() override {}
};

// --- SQLite ------------------------------------------------------------------------

using larder::bench::Exec;

// The caller owns the statement and must finalize it. A failure throws with SQLite's message, so a
// null statement is not passed on for bad SQL.
sqlite3_stmt* Prepare(sqlite3* Db, const char* Sql) {
    sqlite3_stmt* S = nullptr;
    if (sqlite3_prepare_v2(Db, Sql, -1, &S, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(Db));
    return S;
}

// Returns an open connection that the caller must close. Shades is loaded in a single transaction,
// since the load is not measured and one commit per row would only slow the setup.
sqlite3* OpenSQLite(const std::string& File, long long Rows) {
    sqlite3* Db = nullptr;
    if (sqlite3_open(File.c_str(), &Db) != SQLITE_OK)
        throw std::runtime_error("cannot open " + File);
    Exec(Db, "PRAGMA journal_mode=WAL");
    Exec(Db, "PRAGMA synchronous=OFF");
    Exec(Db, "CREATE TABLE Shades(ManCode VARCHAR(5), ItemCode VARCHAR(10), TypeCode VARCHAR(2), Shade VARCHAR(10), "
             "InStock REAL, OnHold REAL, OnOrder REAL, BinLoc1 VARCHAR(20), BinLoc2 VARCHAR(20), "
             "BinLoc3 VARCHAR(20), BinLoc4 VARCHAR(20), BinLoc5 VARCHAR(20), BinLoc6 VARCHAR(20))");
    // Has the same columns as the ORDER BY in SQLiteCopy, so the rows can be read in key order
    // without a separate sort.
    Exec(Db, "CREATE UNIQUE INDEX ShadesPrimary ON Shades(ManCode, ItemCode, TypeCode, Shade)");
    Exec(Db, "BEGIN");
    sqlite3_stmt* Insert = Prepare(Db, "INSERT INTO Shades(ManCode, ItemCode, TypeCode, Shade, InStock, OnHold) "
                                       "VALUES (?, ?, ?, ?, ?, ?)");
    for (long long I = 0; I < Rows; ++I) {
        const TShade S = MakeShade(I);
        // SQLITE_TRANSIENT makes SQLite take its own copy. S is destroyed at the end of each
        // round, while the binding stays on the statement.
        sqlite3_bind_text(Insert, 1, S.ManCode.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(Insert, 2, S.ItemCode.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(Insert, 3, S.TypeCode.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(Insert, 4, S.Shade.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(Insert, 5, S.InStock);
        sqlite3_bind_double(Insert, 6, S.OnHold);
        if (sqlite3_step(Insert) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(Db));
        sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    Exec(Db, "COMMIT");
    return Db;
}

// Gives every pass an empty table. Dropping the table also drops its indexes, so both can be
// created again under the same names.
void ResetSQLiteShadesLoc(sqlite3* Db) {
    Exec(Db, "DROP TABLE IF EXISTS ShadesLoc");
    Exec(Db, "CREATE TABLE ShadesLoc(ManCode VARCHAR(5), ItemCode VARCHAR(10), TypeCode VARCHAR(2), "
             "Shade VARCHAR(10), Warehouse VARCHAR(10), Bay VARCHAR(10), Location VARCHAR(10), InStock REAL)");
    Exec(Db, "CREATE UNIQUE INDEX ShadesLocPrimary ON ShadesLoc(ManCode, ItemCode, TypeCode, Shade, Warehouse, Bay, "
             "Location)");
    Exec(Db, "CREATE INDEX ByLocation ON ShadesLoc(Warehouse, Bay, Location)");
}

// Shades into ShadesLoc row by row, each INSERT its own transaction.
long long SQLiteCopy(sqlite3* Db) {
    // The SELECT stays open while the rows are inserted, so each row is read, rounded and written
    // before the next is fetched.
    sqlite3_stmt* Select = Prepare(Db, "SELECT ManCode, ItemCode, TypeCode, Shade, InStock, OnHold FROM Shades "
                                       "ORDER BY ManCode, ItemCode, TypeCode, Shade");
    sqlite3_stmt* Insert = Prepare(Db, "INSERT INTO ShadesLoc VALUES (?, ?, ?, ?, 'ZZZ', 'ZZZ', 'ZZZ', ?)");
    long long Rows = 0;
    while (sqlite3_step(Select) == SQLITE_ROW) {
        // Result columns count from 0 and parameters from 1, hence I + 1. The text is copied
        // because the column's pointer is good only until Select is stepped again.
        for (int I = 0; I < 4; ++I)
            sqlite3_bind_text(Insert, I + 1, reinterpret_cast<const char*>(sqlite3_column_text(Select, I)), -1,
                              SQLITE_TRANSIENT);
        const double Stock = sqlite3_column_double(Select, 4) + sqlite3_column_double(Select, 5);
        // Rounds to two decimals, halves away from zero: shade 7 has 3.625 + 1.75 = 5.375, which
        // is stored as 5.38. The append reference uses the same formula, so both write the same
        // stock.
        sqlite3_bind_double(Insert, 5, std::round(Stock * 100) / 100);
        // Only rows that went in are counted, so the caller notices a failed INSERT by comparing
        // the total.
        if (sqlite3_step(Insert) == SQLITE_DONE)
            ++Rows;
        sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    sqlite3_finalize(Select);
    return Rows;
}

// --- The benchmark ------------------------------------------------------------------

void BM_Fill100kShades_ShadesLoc2Indexes_Shared(benchmark::State& State) {
    const long long Rows = BenchSize(100000, 200);
    // The utility reads optional engine settings beside its alias; the
    // benchmark keeps the user's own store out of it.
    const std::string Config = larder::bench::TempDirectory("larder-bench-fill-config");
    // Set before the utility's data is opened; the 1 replaces any value already there. It stays in
    // force for the rest of the process.
    setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
    if (!larder::LarderEngine().Active()) {
        // The record and index caches of B1 in this program: 2 MB each.
        larder::LarderEngine().SetMaxTableDataBufferSize(2048 * 1024);
        larder::LarderEngine().SetMaxTableIndexBufferSize(2048 * 1024);
    }
    const std::string Dir = larder::bench::TempDirectory("larder-bench-fill");
    // Both directories get a table called ShadesLoc, so they must be separate. Only the fill
    // directory holds Shades.
    const std::string FillDir = Dir + "/fill", AppendDir = Dir + "/append";
    fs::create_directories(FillDir);
    fs::create_directories(AppendDir);
    // The source rows are written once for Larder and once for SQLite, both from MakeShade, and
    // are used again by every pass.
    FillShades(FillDir, Rows);
    sqlite3* Db = OpenSQLite(Dir + "/sqlite.db", Rows);

    for (auto _ : State) {
        // Only the target tables and Codes are recreated. Shades is not in the list, so its files
        // stay.
        CreateTables(FillDir, {{"Codes", CodesDesign()}, {"ShadesLoc", ShadesLocDesign()}});
        CreateTables(AppendDir, {{"ShadesLoc", ShadesLocDesign()}});
        ResetSQLiteShadesLoc(Db);

        quor::TFillResult Result;
        TTimes Fill;
        {
            quor::TQuorData Data;
            // The callback points the utility's database at the benchmark's directory in place of
            // its usual one.
            Data.Open([&](larder::TLarderDatabase& Database) { Database.SetDirectory(FillDir); });
            TNoFeedback Feedback;
            // Opening the data is left out of the timing. Data goes out of scope right after,
            // before the append is measured.
            Fill = Seconds([&] { Result = quor::FillShadeLocations(Data, {}, Feedback); });
        }
        // A rate means nothing if rows were left out, so the number added must equal the number in
        // Shades.
        if (Result.Added != Rows)
            State.SkipWithError("the fill did not add every row");

        TTimes Append;
        {
            // False opens the table shared, in keeping with the fill. Opening it is not timed.
            auto ShadesLoc = OpenTable(AppendDir, "ShadesLoc", false);
            Append = Seconds([&] {
                for (long long I = 0; I < Rows; ++I) {
                    // Making the row falls within the timed part, so it counts towards the append
                    // time.
                    const TShade S = MakeShade(I);
                    ShadesLoc->Insert();
                    ShadesLoc->FieldByName("ManCode").SetAsString(S.ManCode);
                    ShadesLoc->FieldByName("ItemCode").SetAsString(S.ItemCode);
                    ShadesLoc->FieldByName("TypeCode").SetAsString(S.TypeCode);
                    ShadesLoc->FieldByName("Shade").SetAsString(S.Shade);
                    ShadesLoc->FieldByName("Warehouse").SetAsString("ZZZ");
                    ShadesLoc->FieldByName("Bay").SetAsString("ZZZ");
                    ShadesLoc->FieldByName("Location").SetAsString("ZZZ");
                    ShadesLoc->FieldByName("InStock").SetAsFloat(std::round((S.InStock + S.OnHold) * 100) / 100);
                    ShadesLoc->Post();
                }
            });
        }

        long long Copied = 0;
        // Runs after both Larder measurements in the same pass, with the target table already made
        // empty above.
        const TTimes Peer = Seconds([&] { Copied = SQLiteCopy(Db); });
        if (Copied != Rows)
            State.SkipWithError("SQLite did not copy every row");

        // The benchmark's own time is the processor time of the fill alone; the append and the
        // SQLite copy show up only in the counters.
        State.SetIterationTime(Fill.Cpu);
        State.counters["fill_per_s"] = double(Rows) / Fill.Cpu;
        State.counters["b1_per_s"] = double(Rows) / Append.Cpu;
        State.counters["sqlite_per_s"] = double(Rows) / Peer.Cpu;
        // The row counts are equal, so the ratio of rates is the inverse ratio of times: 2 s for
        // the append and 4 s for the fill give 0.5. Above 1 the fill is the faster one.
        State.counters["vs_b1"] = Append.Cpu / Fill.Cpu;
        State.counters["vs_b1_wall"] = Append.Wall / Fill.Wall;
        State.counters["vs_peer"] = Peer.Cpu / Fill.Cpu;
        State.counters["vs_peer_wall"] = Peer.Wall / Fill.Wall;
        State.counters["larder_calls_per_row"] = Fill.Calls / double(Rows);
    }
    // The connection is closed before the directory holding its file is deleted.
    sqlite3_close(Db);
    fs::remove_all(Dir);
    fs::remove_all(Config);
}
// One pass already handles all the rows. The counters are assigned anew in each pass, so with more
// iterations they would show just the last one.
BENCHMARK(BM_Fill100kShades_ShadesLoc2Indexes_Shared)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
