// The stock-location table of the fill (ShadesLoc: ManCode 5, ItemCode 10,
// TypeCode 2, Shade 10, Warehouse 10, Bay 10, Location 10, InStock and OnHold
// floats), primary index on the seven strings and the non-unique index
// ByLocation (Warehouse, Bay, Location) with full key compression, beside
// SQLite holding the same rows in a rowid table with the same two indexes (a
// UNIQUE one for the key) in WAL mode with synchronous off.
//
// Every benchmark runs the same work on both, times each, and reports the
// figures of both: counter vs_peer is Larder's throughput over SQLite's in
// processor time (above 1: Larder is faster; vs_peer_wall the same in
// wall-clock time), *_per_s the throughputs, *_peak_MB the peak growth of
// that side's live heap during its work, larder_calls_per_row Larder's
// system calls on its files per row. The reported time is Larder's processor
// time. The program ends with a summary table of these benchmarks.
//
//   B1 Append*_Shared_*     100,000 appends, each post written through, vs autocommit inserts
//   B2 Append*_Exclusive_*  the same rows into an exclusive table (closed at the end) vs one transaction
//   B3 ScanPrimary          every row of 1,000,000 in primary order, every field read, vs SELECT ... ORDER BY
//   B4 FindPrimary          100,000 random Find on the full primary key vs a prepared point SELECT
//   B5 RecordNumber         SetToRecordNumber to random positions of 1,000,000 vs LIMIT 1 OFFSET n
//   B6 FilterCount          the filtered record count of an indexed 1% equality vs SELECT count(*) ... WHERE
//   B7 FilterExport         the rows passing that filter in ByLocation order, every field read, vs SELECT *
//   B8 FilterUnindexed      the rows passing a condition on an unindexed field (every row evaluated), any order
//   B9 FilterIndexedAnd...  an AND of the indexed 1% equality and the unindexed condition
//
//   B10 Append4x25k...      4 processes appending to one shared table while a fifth scans, wall clock
//
// The *_Dataset variants of B1 and B3 do the same work through the table
// dataset (Insert, fields set as text, Post; First/Next reading every field
// with AsString) and report vs_cursor: the dataset's rate over the
// cursor's, measured in the same run.
//
// The 1,000,000-row data set is built once per process in a temporary directory
// (or kept in LARDER_BENCH_DATA_DIR between runs).
// Larder's record and index caches get 2 MB each, SQLite's default page cache
// being about 2 MB (the record cache is bounded by its 8192 records first);
// LARDER_BENCH_CACHE_KB=n sets n KB instead, LARDER_BENCH_PAGE_SIZE the
// index page size of the table. The peak memory of both sides is reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/support.h"
#include "bench/smoke.h"
#include "engine/check/table_check.h"
#include "engine/check/table_files.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/cursor/cursor.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_creation.h"
#include "engine/os/os_call_counter.h"
#include "engine/types/field_types.h"
#include "tests/helpers/heap_counter.h"

namespace {

namespace fs = std::filesystem;
using larder::bench::BenchSize;

// --- Rows ---------------------------------------------------------------------

// Room for any number the formats can produce; the values stay within the
// field lengths.
struct TRow {
    char ManCode[24];
    char ItemCode[24];
    char TypeCode[24];
    char Shade[24];
    char Warehouse[24];
    char Bay[24];
    char Location[24];
    double InStock;
    double OnHold;
};

// Row I; the primary keys ascend with I.
void MakeRow(long long I, TRow& Row) {
    std::snprintf(Row.ManCode, sizeof Row.ManCode, "M%04lld", I / 50000);
    std::snprintf(Row.ItemCode, sizeof Row.ItemCode, "I%08lld", I / 4);
    std::snprintf(Row.TypeCode, sizeof Row.TypeCode, "T%lld", I % 4);
    std::snprintf(Row.Shade, sizeof Row.Shade, "S%05lld", (I * 37) % 100000);
    // A hundred warehouses: one holds 1% of the rows, the filters' selective case.
    std::snprintf(Row.Warehouse, sizeof Row.Warehouse, "W%03lld", (I * 7919) % 100);
    std::snprintf(Row.Bay, sizeof Row.Bay, "B%03lld", (I * 31) % 200);
    std::snprintf(Row.Location, sizeof Row.Location, "L%05lld", (I * 104729) % 50000);
    Row.InStock = double(I % 1000) + 0.5;
    Row.OnHold = double(I % 17);
}

// The row numbers in the order of a run: ascending, or a fixed shuffle.
std::vector<long long> RowOrder(long long Rows, bool Random) {
    std::vector<long long> Order(static_cast<size_t>(Rows));
    std::iota(Order.begin(), Order.end(), 0LL);
    if (Random)
        std::shuffle(Order.begin(), Order.end(), std::mt19937_64(20261216));
    return Order;
}

// --- Measuring ------------------------------------------------------------------

// The growth of live heap memory at its peak over one piece of work. Larder
// allocates through operator new, counted (tests/helpers) while a measurement runs;
// SQLite through its own allocator, whose high-water mark it keeps.
class TLarderPeakMemory {
public:
    double GrowthMB() const { return double(FHeap.PeakGrowth()) / (1024.0 * 1024.0); }

private:
    larder::test::TPeakHeap FHeap;
};

class TSQLitePeakMemory {
public:
    TSQLitePeakMemory() : FStart(sqlite3_memory_used()) { sqlite3_memory_highwater(1); }
    double GrowthMB() const {
        return double(std::max<sqlite3_int64>(0, sqlite3_memory_highwater(0) - FStart)) / (1024.0 * 1024.0);
    }

private:
    sqlite3_int64 FStart;
};

// The machines these run on are shared, so the comparison uses processor
// time; wall-clock time is reported beside.
using larder::bench::Seconds;
using larder::bench::TempDirectory;
using larder::bench::TTimes;

void Report(benchmark::State& State, double Items, const TTimes& Larder, const TTimes& SQLite, double LarderMB,
            double SQLiteMB) {
    State.counters["larder_per_s"] = Items / Larder.Cpu;
    State.counters["sqlite_per_s"] = Items / SQLite.Cpu;
    State.counters["vs_peer"] = SQLite.Cpu / Larder.Cpu;
    State.counters["vs_peer_wall"] = SQLite.Wall / Larder.Wall;
    // The share of each side's time spent in system calls (file reads and
    // writes, locks): where the two differ most on a shared table.
    State.counters["larder_sys_share"] = Larder.Cpu > 0 ? Larder.System / Larder.Cpu : 0;
    State.counters["sqlite_sys_share"] = SQLite.Cpu > 0 ? SQLite.System / SQLite.Cpu : 0;
    State.counters["larder_peak_MB"] = LarderMB;
    State.counters["sqlite_peak_MB"] = SQLiteMB;
    State.counters["larder_calls_per_row"] = Items > 0 ? Larder.Calls / Items : 0;
}

// --- Larder -------------------------------------------------------------------------

larder::TLarderTableDesign ShadesLocDesign() {
    using larder::MakeFieldDesign;
    larder::TLarderTableDesign Design;
    Design.Fields = {MakeFieldDesign("ManCode", larder::dtString, larder::stNone, 5),
                     MakeFieldDesign("ItemCode", larder::dtString, larder::stNone, 10),
                     MakeFieldDesign("TypeCode", larder::dtString, larder::stNone, 2),
                     MakeFieldDesign("Shade", larder::dtString, larder::stNone, 10),
                     MakeFieldDesign("Warehouse", larder::dtString, larder::stNone, 10),
                     MakeFieldDesign("Bay", larder::dtString, larder::stNone, 10),
                     MakeFieldDesign("Location", larder::dtString, larder::stNone, 10),
                     MakeFieldDesign("InStock", larder::dtFloat),
                     MakeFieldDesign("OnHold", larder::dtFloat)};
    Design.HasPrimaryIndex = true;
    Design.PrimaryIndex.Fields = {"ManCode", "ItemCode", "TypeCode", "Shade", "Warehouse", "Bay", "Location"};
    larder::TLarderIndexDesign ByLocation;
    ByLocation.Name = "ByLocation";
    ByLocation.Fields = {"Warehouse", "Bay", "Location"};
    ByLocation.Compression = 3;
    Design.Indexes = {ByLocation};
    if (const char* Page = std::getenv("LARDER_BENCH_PAGE_SIZE"); Page != nullptr && *Page != 0)
        Design.IndexPageSize = int32_t(std::strtol(Page, nullptr, 10));
    return Design;
}

constexpr int FieldCount = 9;

void InitializeEngine() { larder::bench::InitializeBenchEngine(); }

// A session, its database on a directory and one cursor on ShadesLoc.
class TLarderTable {
public:
    TLarderTable(const std::string& Dir, bool Create, bool Exclusive) {
        InitializeEngine();
        FSession = larder::Engine().StartSession();
        FDatabase = FSession->OpenDatabase("Bench", Dir);
        if (Create)
            larder::CreateTable(*FDatabase, "ShadesLoc", ShadesLocDesign());
        FCursor = std::make_unique<larder::TLarderCursor>(*FDatabase);
        larder::TLarderCursorOptions Options;
        Options.TableName = "ShadesLoc";
        Options.Exclusive = Exclusive;
        FCursor->SetOptions(Options);
        FCursor->OpenCursor();
        FRecord.resize(FCursor->GetRecordSize());
        FOut.resize(FCursor->GetRecordSize());
        for (int F = 0; F < FieldCount; ++F) FFields[F] = uint16_t(F + 1);
    }
    ~TLarderTable() {
        FCursor.reset();
        FSession->CloseDatabase(FDatabase);
        larder::Engine().CloseSession(FSession);
    }
    TLarderTable(const TLarderTable&) = delete;
    TLarderTable& operator=(const TLarderTable&) = delete;

    larder::TLarderCursor& Cursor() { return *FCursor; }
    larder::TLarderSessionManager& Session() { return *FSession; }

    // The row's key fields into the record buffer (the whole row with Full).
    uint8_t* Image(const TRow& Row, bool Full) {
        larder::TLarderCursor& C = *FCursor;
        uint8_t* R = FRecord.data();
        C.InitRecord(R);
        C.PutField(FFields[0], R, Row.ManCode);
        C.PutField(FFields[1], R, Row.ItemCode);
        C.PutField(FFields[2], R, Row.TypeCode);
        C.PutField(FFields[3], R, Row.Shade);
        C.PutField(FFields[4], R, Row.Warehouse);
        C.PutField(FFields[5], R, Row.Bay);
        C.PutField(FFields[6], R, Row.Location);
        if (Full) {
            C.PutField(FFields[7], R, &Row.InStock);
            C.PutField(FFields[8], R, &Row.OnHold);
        }
        return R;
    }
    void Append(const TRow& Row) { FCursor->AppendRecord(Image(Row, true)); }
    uint8_t* Out() { return FOut.data(); }

    // Every field of a record, as a reader takes it.
    uint64_t ReadFields(const uint8_t* Record) {
        char Text[16] = {};
        double Number = 0;
        uint64_t Sum = 0;
        for (int F = 0; F < 7; ++F)
            if (FCursor->GetField(FFields[F], Record, Text))
                Sum += uint8_t(Text[1]);
        for (int F = 7; F < FieldCount; ++F)
            if (FCursor->GetField(FFields[F], Record, &Number))
                Sum += uint64_t(Number);
        return Sum;
    }

private:
    larder::TLarderSessionManager* FSession = nullptr;
    larder::TLarderDatabaseManager* FDatabase = nullptr;
    std::unique_ptr<larder::TLarderCursor> FCursor;
    std::vector<uint8_t> FRecord;
    std::vector<uint8_t> FOut;
    uint16_t FFields[FieldCount] = {};
};

// --- SQLite -------------------------------------------------------------------------

using larder::bench::Exec;

constexpr const char* PrimaryOrder = "ManCode, ItemCode, TypeCode, Shade, Warehouse, Bay, Location";

class TSQLiteTable {
public:
    TSQLiteTable(const std::string& File, bool Create) {
        if (sqlite3_open(File.c_str(), &FDb) != SQLITE_OK)
            throw std::runtime_error("sqlite3_open " + File);
        Exec(FDb, "PRAGMA journal_mode=WAL");
        Exec(FDb, "PRAGMA synchronous=OFF");
        if (Create) {
            Exec(FDb, "CREATE TABLE ShadesLoc(ManCode VARCHAR(5), ItemCode VARCHAR(10), TypeCode VARCHAR(2), "
                      "Shade VARCHAR(10), Warehouse VARCHAR(10), Bay VARCHAR(10), Location VARCHAR(10), "
                      "InStock FLOAT, OnHold FLOAT)");
            Exec(FDb, "CREATE UNIQUE INDEX ShadesLocPrimary ON ShadesLoc(ManCode, ItemCode, TypeCode, Shade, "
                      "Warehouse, Bay, Location)");
            Exec(FDb, "CREATE INDEX ByLocation ON ShadesLoc(Warehouse, Bay, Location)");
        }
    }
    ~TSQLiteTable() {
        for (sqlite3_stmt* S : FStatements) sqlite3_finalize(S);
        sqlite3_close(FDb);
    }
    TSQLiteTable(const TSQLiteTable&) = delete;
    TSQLiteTable& operator=(const TSQLiteTable&) = delete;

    sqlite3* Db() { return FDb; }
    sqlite3_stmt* Prepare(const std::string& Sql) {
        sqlite3_stmt* S = nullptr;
        if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &S, nullptr) != SQLITE_OK)
            throw std::runtime_error("prepare " + Sql + ": " + sqlite3_errmsg(FDb));
        FStatements.push_back(S);
        return S;
    }
    void BindKey(sqlite3_stmt* S, const TRow& Row) {
        sqlite3_bind_text(S, 1, Row.ManCode, -1, SQLITE_STATIC);
        sqlite3_bind_text(S, 2, Row.ItemCode, -1, SQLITE_STATIC);
        sqlite3_bind_text(S, 3, Row.TypeCode, -1, SQLITE_STATIC);
        sqlite3_bind_text(S, 4, Row.Shade, -1, SQLITE_STATIC);
        sqlite3_bind_text(S, 5, Row.Warehouse, -1, SQLITE_STATIC);
        sqlite3_bind_text(S, 6, Row.Bay, -1, SQLITE_STATIC);
        sqlite3_bind_text(S, 7, Row.Location, -1, SQLITE_STATIC);
    }
    void Insert(sqlite3_stmt* S, const TRow& Row) {
        BindKey(S, Row);
        sqlite3_bind_double(S, 8, Row.InStock);
        sqlite3_bind_double(S, 9, Row.OnHold);
        if (sqlite3_step(S) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(FDb));
        sqlite3_reset(S);
    }
    // Every column of the current result row, as a reader takes it.
    static uint64_t ReadColumns(sqlite3_stmt* S) {
        uint64_t Sum = 0;
        for (int C = 0; C < 7; ++C) {
            const unsigned char* Text = sqlite3_column_text(S, C);
            if (Text != nullptr && Text[0] != 0)
                Sum += Text[1];
        }
        for (int C = 7; C < FieldCount; ++C) Sum += uint64_t(sqlite3_column_double(S, C));
        return Sum;
    }

private:
    sqlite3* FDb = nullptr;
    std::vector<sqlite3_stmt*> FStatements;
};

constexpr const char* InsertSql =
    "INSERT INTO ShadesLoc(ManCode, ItemCode, TypeCode, Shade, Warehouse, Bay, Location, InStock, OnHold) "
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)";

// --- B1, B2: appends ------------------------------------------------------------------

void Append(benchmark::State& State, bool Exclusive, bool Random) {
    const long long Rows = BenchSize(100000, 200);
    const std::vector<long long> Order = RowOrder(Rows, Random);
    for (auto _ : State) {
        const std::string Dir = TempDirectory("larder-bench-shadesloc-append");
        TTimes LarderSeconds, SQLiteSeconds;
        double LarderMB = 0, SQLiteMB = 0;
        {
            TLarderTable Table(Dir, true, Exclusive);
            TLarderPeakMemory Peak;
            TRow Row{};
            LarderSeconds = Seconds([&] {
                for (long long I : Order) {
                    MakeRow(I, Row);
                    Table.Append(Row);
                }
                // An exclusive table writes its caches when it closes: part of the work.
                if (Exclusive)
                    Table.Cursor().CloseCursor();
            });
            LarderMB = Peak.GrowthMB();
        }
        {
            TSQLiteTable Table(Dir + "/sqlite.db", true);
            sqlite3_stmt* Insert = Table.Prepare(InsertSql);
            TSQLitePeakMemory Peak;
            TRow Row{};
            SQLiteSeconds = Seconds([&] {
                if (Exclusive)
                    Exec(Table.Db(), "BEGIN");
                for (long long I : Order) {
                    MakeRow(I, Row);
                    Table.Insert(Insert, Row);
                }
                if (Exclusive)
                    Exec(Table.Db(), "COMMIT");
            });
            SQLiteMB = Peak.GrowthMB();
        }
        fs::remove_all(Dir);
        State.SetIterationTime(LarderSeconds.Cpu);
        Report(State, double(Rows), LarderSeconds, SQLiteSeconds, LarderMB, SQLiteMB);
    }
}

void BM_B1_Append100kShadesLoc_2Indexes_Shared_Ascending(benchmark::State& State) { Append(State, false, false); }
void BM_B1_Append100kShadesLoc_2Indexes_Shared_Random(benchmark::State& State) { Append(State, false, true); }
void BM_B2_Append100kShadesLoc_2Indexes_Exclusive_Ascending(benchmark::State& State) { Append(State, true, false); }
void BM_B2_Append100kShadesLoc_2Indexes_Exclusive_Random(benchmark::State& State) { Append(State, true, true); }
BENCHMARK(BM_B1_Append100kShadesLoc_2Indexes_Shared_Ascending)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B1_Append100kShadesLoc_2Indexes_Shared_Random)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B2_Append100kShadesLoc_2Indexes_Exclusive_Ascending)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B2_Append100kShadesLoc_2Indexes_Exclusive_Random)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --- The 1,000,000-row data set ----------------------------------------------------------

class TDataSet {
public:
    static TDataSet& Get() {
        static TDataSet DataSet;
        return DataSet;
    }
    long long Rows() const { return FRows; }
    const std::string& Dir() const { return FDir; }
    std::string SQLiteFile() const { return FDir + "/sqlite.db"; }

    ~TDataSet() {
        std::error_code Ignored;
        if (!FKept)
            fs::remove_all(FDir, Ignored);
    }

private:
    // LARDER_BENCH_DATA_DIR names a directory that keeps the data set between
    // runs (built there on the first), so that a profile shows the reading alone.
    TDataSet() : FRows(BenchSize(1000000, 500)) {
        const char* Kept = std::getenv("LARDER_BENCH_DATA_DIR");
        FKept = Kept != nullptr && *Kept != 0;
        if (FKept) {
            // The suffix names the row shape, so a set kept from an older shape is not reused.
            FDir = fs::path(Kept) / (std::to_string(FRows) + "-w100");
            if (fs::exists(fs::path(FDir) / "complete"))
                return;
            fs::remove_all(FDir);
            fs::create_directories(FDir);
        } else {
            FDir = TempDirectory("larder-bench-shadesloc-data");
        }
        Build();
        if (FKept) {
            if (std::FILE* Mark = std::fopen((fs::path(FDir) / "complete").c_str(), "w"); Mark != nullptr)
                std::fclose(Mark);
        }
    }

    void Build() {
        TRow Row{};
        {
            TLarderTable Table(FDir, true, true);
            for (long long I = 0; I < FRows; ++I) {
                MakeRow(I, Row);
                Table.Append(Row);
            }
        }
        TSQLiteTable Table(SQLiteFile(), true);
        sqlite3_stmt* Insert = Table.Prepare(InsertSql);
        Exec(Table.Db(), "BEGIN");
        for (long long I = 0; I < FRows; ++I) {
            MakeRow(I, Row);
            Table.Insert(Insert, Row);
        }
        Exec(Table.Db(), "COMMIT");
        Exec(Table.Db(), "PRAGMA wal_checkpoint(TRUNCATE)");
    }

    long long FRows;
    std::string FDir;
    bool FKept = false;
};

// --- B3: full scan in primary order ------------------------------------------------------

// SQLite's side of a full scan in primary order, every column read.
TTimes SQLitePrimaryScan(const TDataSet& Data, uint64_t& Sum, long long& Rows, double& PeakMB) {
    TSQLiteTable Table(Data.SQLiteFile(), false);
    sqlite3_stmt* Select = Table.Prepare(std::string("SELECT * FROM ShadesLoc ORDER BY ") + PrimaryOrder);
    TSQLitePeakMemory Peak;
    const TTimes Times = Seconds([&] {
        while (sqlite3_step(Select) == SQLITE_ROW) {
            Sum += TSQLiteTable::ReadColumns(Select);
            ++Rows;
        }
        sqlite3_reset(Select);
    });
    PeakMB = Peak.GrowthMB();
    return Times;
}

void BM_B3_ScanPrimary1MShadesLoc_AllFields(benchmark::State& State) {
    TDataSet& Data = TDataSet::Get();
    for (auto _ : State) {
        TTimes LarderSeconds, SQLiteSeconds;
        double LarderMB = 0, SQLiteMB = 0;
        uint64_t LarderSum = 0, SQLiteSum = 0;
        long long LarderRows = 0, SQLiteRows = 0;
        {
            TLarderTable Table(Data.Dir(), false, false);
            TLarderPeakMemory Peak;
            LarderSeconds = Seconds([&] {
                larder::TLarderCursor& C = Table.Cursor();
                C.SetToBegin();
                while (C.GetNextRecord(Table.Out()) == 0) {
                    LarderSum += Table.ReadFields(Table.Out());
                    ++LarderRows;
                }
            });
            LarderMB = Peak.GrowthMB();
        }
        SQLiteSeconds = SQLitePrimaryScan(Data, SQLiteSum, SQLiteRows, SQLiteMB);
        if (LarderRows != Data.Rows() || SQLiteRows != Data.Rows() || LarderSum != SQLiteSum)
            State.SkipWithError("the two scans disagree");
        State.SetIterationTime(LarderSeconds.Cpu);
        Report(State, double(Data.Rows()), LarderSeconds, SQLiteSeconds, LarderMB, SQLiteMB);
    }
}
BENCHMARK(BM_B3_ScanPrimary1MShadesLoc_AllFields)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// --- B4: random finds on the full primary key -----------------------------------------

void BM_B4_FindPrimary100kIn1MShadesLoc(benchmark::State& State) {
    TDataSet& Data = TDataSet::Get();
    const long long Finds = BenchSize(100000, 100);
    std::vector<long long> Targets(static_cast<size_t>(Finds));
    std::mt19937_64 Random(4);
    for (long long& T : Targets) T = (long long)(Random() % uint64_t(Data.Rows()));
    for (auto _ : State) {
        TTimes LarderSeconds, SQLiteSeconds;
        double LarderMB = 0, SQLiteMB = 0;
        long long LarderFound = 0, SQLiteFound = 0;
        {
            TLarderTable Table(Data.Dir(), false, false);
            TLarderPeakMemory Peak;
            TRow Row{};
            LarderSeconds = Seconds([&] {
                larder::TLarderCursor& C = Table.Cursor();
                for (long long T : Targets) {
                    MakeRow(T, Row);
                    if (C.Find(false, Table.Image(Row, false), 7, false, 0, Table.Out()))
                        ++LarderFound;
                }
            });
            LarderMB = Peak.GrowthMB();
        }
        {
            TSQLiteTable Table(Data.SQLiteFile(), false);
            sqlite3_stmt* Select = Table.Prepare(
                "SELECT * FROM ShadesLoc WHERE ManCode = ? AND ItemCode = ? AND TypeCode = ? AND Shade = ? AND "
                "Warehouse = ? AND Bay = ? AND Location = ?");
            TSQLitePeakMemory Peak;
            TRow Row{};
            SQLiteSeconds = Seconds([&] {
                for (long long T : Targets) {
                    MakeRow(T, Row);
                    Table.BindKey(Select, Row);
                    if (sqlite3_step(Select) == SQLITE_ROW) {
                        benchmark::DoNotOptimize(TSQLiteTable::ReadColumns(Select));
                        ++SQLiteFound;
                    }
                    sqlite3_reset(Select);
                }
            });
            SQLiteMB = Peak.GrowthMB();
        }
        if (LarderFound != Finds || SQLiteFound != Finds)
            State.SkipWithError("a key was not found");
        State.SetIterationTime(LarderSeconds.Cpu);
        Report(State, double(Finds), LarderSeconds, SQLiteSeconds, LarderMB, SQLiteMB);
    }
}
BENCHMARK(BM_B4_FindPrimary100kIn1MShadesLoc)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// --- B5: positioning by logical record number -------------------------------------------

void BM_B5_RecordNumberRandomIn1MShadesLoc(benchmark::State& State) {
    TDataSet& Data = TDataSet::Get();
    // OFFSET walks the index to its target, so SQLite gets few probes.
    const long long Probes = BenchSize(300, 5);
    std::vector<long long> Targets(static_cast<size_t>(Probes));
    std::mt19937_64 Random(5);
    for (long long& T : Targets) T = 1 + (long long)(Random() % uint64_t(Data.Rows()));
    for (auto _ : State) {
        TTimes LarderSeconds, SQLiteSeconds;
        double LarderMB = 0, SQLiteMB = 0;
        uint64_t LarderSum = 0, SQLiteSum = 0;
        {
            TLarderTable Table(Data.Dir(), false, false);
            TLarderPeakMemory Peak;
            LarderSeconds = Seconds([&] {
                larder::TLarderCursor& C = Table.Cursor();
                for (long long T : Targets) {
                    C.SetToRecordNumber(int32_t(T));
                    C.GetCurrentRecord(Table.Out(), false);
                    LarderSum += Table.ReadFields(Table.Out());
                }
            });
            LarderMB = Peak.GrowthMB();
        }
        {
            TSQLiteTable Table(Data.SQLiteFile(), false);
            sqlite3_stmt* Select =
                Table.Prepare(std::string("SELECT * FROM ShadesLoc ORDER BY ") + PrimaryOrder + " LIMIT 1 OFFSET ?");
            TSQLitePeakMemory Peak;
            SQLiteSeconds = Seconds([&] {
                for (long long T : Targets) {
                    sqlite3_bind_int64(Select, 1, T - 1);
                    if (sqlite3_step(Select) == SQLITE_ROW)
                        SQLiteSum += TSQLiteTable::ReadColumns(Select);
                    sqlite3_reset(Select);
                }
            });
            SQLiteMB = Peak.GrowthMB();
        }
        if (LarderSum != SQLiteSum)
            State.SkipWithError("the two landed on different rows");
        State.SetIterationTime(LarderSeconds.Cpu);
        Report(State, double(Probes), LarderSeconds, SQLiteSeconds, LarderMB, SQLiteMB);
    }
}
BENCHMARK(BM_B5_RecordNumberRandomIn1MShadesLoc)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// --- B6-B9: filters ------------------------------------------------------------------------

// The work of one filter benchmark on both sides: Larder adds and activates the
// filter (the optimizer picks indexes itself) and takes the filtered count, or
// reads the passing rows, in ByLocation order or in physical order; SQLite
// runs the same WHERE, with ByLocation's order or none.
enum class TFilterWork {
    Count,
    ReadInIndexOrder,
    ReadInAnyOrder
};

void FilterBenchmark(benchmark::State& State, const char* Filter, TFilterWork Work) {
    const bool Read = Work != TFilterWork::Count;
    TDataSet& Data = TDataSet::Get();
    for (auto _ : State) {
        TTimes LarderSeconds, SQLiteSeconds;
        double LarderMB = 0, SQLiteMB = 0;
        uint64_t LarderSum = 0, SQLiteSum = 0;
        long long LarderRows = 0, SQLiteRows = 0;
        {
            TLarderTable Table(Data.Dir(), false, false);
            larder::TLarderCursor& C = Table.Cursor();
            if (Work == TFilterWork::ReadInAnyOrder)
                C.SetIndexPos(larder::NoIndexPos);
            else
                C.SetIndexName("ByLocation");
            TLarderPeakMemory Peak;
            LarderSeconds = Seconds([&] {
                const int32_t Handle = C.AddFilter(nullptr, Filter, nullptr, true, nullptr, false, true, false, false);
                C.ActivateFilter(Handle);
                if (!Read) {
                    LarderRows = C.FilterRecordCount();
                    return;
                }
                C.SetToBegin();
                while (C.GetNextRecord(Table.Out()) == 0) {
                    LarderSum += Table.ReadFields(Table.Out());
                    ++LarderRows;
                }
            });
            LarderMB = Peak.GrowthMB();
        }
        {
            TSQLiteTable Table(Data.SQLiteFile(), false);
            const std::string Where = std::string(" FROM ShadesLoc WHERE ") + Filter;
            sqlite3_stmt* Select = Table.Prepare(
                !Read ? "SELECT count(*)" + Where
                      : "SELECT *" + Where +
                            (Work == TFilterWork::ReadInIndexOrder ? " ORDER BY Warehouse, Bay, Location" : ""));
            TSQLitePeakMemory Peak;
            SQLiteSeconds = Seconds([&] {
                while (sqlite3_step(Select) == SQLITE_ROW) {
                    if (!Read) {
                        SQLiteRows = sqlite3_column_int64(Select, 0);
                        continue;
                    }
                    SQLiteSum += TSQLiteTable::ReadColumns(Select);
                    ++SQLiteRows;
                }
                sqlite3_reset(Select);
            });
            SQLiteMB = Peak.GrowthMB();
        }
        if (LarderRows != SQLiteRows || LarderSum != SQLiteSum)
            State.SkipWithError("the two sides disagree on the passing rows");
        State.SetIterationTime(LarderSeconds.Cpu);
        Report(State, double(Data.Rows()), LarderSeconds, SQLiteSeconds, LarderMB, SQLiteMB);
        State.counters["rows_passing"] = double(LarderRows);
    }
}

constexpr const char* IndexedFilter = "Warehouse = 'W042'";
constexpr const char* UnindexedFilter = "OnHold = 3";
constexpr const char* IndexedAndUnindexedFilter = "Warehouse = 'W042' AND OnHold = 3";

void BM_B6_FilterCountIndexed1PctIn1MShadesLoc(benchmark::State& State) {
    FilterBenchmark(State, IndexedFilter, TFilterWork::Count);
}
void BM_B7_FilterExportIndexed1PctIn1MShadesLoc(benchmark::State& State) {
    FilterBenchmark(State, IndexedFilter, TFilterWork::ReadInIndexOrder);
}
void BM_B8_FilterUnindexedIn1MShadesLoc(benchmark::State& State) {
    FilterBenchmark(State, UnindexedFilter, TFilterWork::ReadInAnyOrder);
}
void BM_B9_FilterIndexedAndUnindexedIn1MShadesLoc(benchmark::State& State) {
    FilterBenchmark(State, IndexedAndUnindexedFilter, TFilterWork::ReadInIndexOrder);
}
BENCHMARK(BM_B6_FilterCountIndexed1PctIn1MShadesLoc)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B7_FilterExportIndexed1PctIn1MShadesLoc)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B8_FilterUnindexedIn1MShadesLoc)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B9_FilterIndexedAndUnindexedIn1MShadesLoc)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// --- B10: many processes on one shared table ------------------------------------------

// Four processes append their rows to one shared table (their keys
// interleaved, so they meet in the same pages) while a fifth scans it again
// and again; the wall clock runs until the last appender is done. SQLite: the
// same with four processes in WAL mode, each insert its own transaction,
// waiting through busy_timeout. Both sides end with the exact row count and a
// clean check. The processes are forked before either side opens anything.
constexpr int B10Appenders = 4;

// Runs Work in a child process; its exit code tells success. Call counts of
// Larder's side come back through a file.
pid_t Spawn(const std::function<int()>& Work) {
    std::fflush(nullptr);
    const pid_t Child = ::fork();
    if (Child < 0)
        throw std::runtime_error("fork failed");
    if (Child == 0) {
        int Code = 1;
        try {
            Code = Work();
        } catch (const std::exception& E) {
            std::fprintf(stderr, "B10 child: %s\n", E.what());
        }
        std::fflush(nullptr);
        ::_exit(Code);
    }
    return Child;
}

bool Succeeded(pid_t Child) {
    int Status = 0;
    return ::waitpid(Child, &Status, 0) == Child && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

void WriteNumber(const std::string& File, double Value) {
    if (std::FILE* F = std::fopen(File.c_str(), "w"); F != nullptr) {
        std::fprintf(F, "%.0f\n", Value);
        std::fclose(F);
    }
}

double ReadNumber(const std::string& File) {
    double Value = 0;
    if (std::FILE* F = std::fopen(File.c_str(), "r"); F != nullptr) {
        if (std::fscanf(F, "%lf", &Value) != 1)
            Value = 0;
        std::fclose(F);
    }
    return Value;
}

// Runs the appenders and the scanner; the wall clock until every appender is
// done. Scanning stops when the Done file appears.
double RunProcesses(const std::string& Done, const std::function<int(int)>& Appender,
                    const std::function<int()>& Scanner, bool& Ok) {
    const auto Start = std::chrono::steady_clock::now();
    const pid_t Scan = Spawn(Scanner);
    std::vector<pid_t> Appenders;
    for (int K = 0; K < B10Appenders; ++K) Appenders.push_back(Spawn([&, K] { return Appender(K); }));
    Ok = true;
    for (pid_t P : Appenders) Ok = Succeeded(P) && Ok;
    const double Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    WriteNumber(Done, 1);
    Ok = Succeeded(Scan) && Ok;
    return Wall;
}

void BM_B10_Append4x25kShadesLoc_4Processes_WhileScanning(benchmark::State& State) {
    const long long PerProcess = BenchSize(25000, 100);
    const long long Rows = PerProcess * B10Appenders;
    for (auto _ : State) {
        const std::string Dir = TempDirectory("larder-bench-shadesloc-processes");
        fs::create_directories(Dir + "/larder");
        const auto Row = [](int K, long long J, TRow& R) { MakeRow(J * B10Appenders + K, R); };
        double LarderCalls = 0;
        bool LarderOk = false, SQLiteOk = false;
        long long LarderRows = 0, SQLiteRows = 0;
        bool LarderClean = false, SQLiteClean = false;
        {
            // Created and closed again before the processes start.
            TLarderTable Create(Dir + "/larder", true, false);
        }
        const double LarderWall = RunProcesses(
            Dir + "/larder-done",
            [&](int K) {
                TLarderTable Table(Dir + "/larder", false, false);
                const uint64_t Before = larder::os::OSCallCount();
                TRow R{};
                for (long long J = 0; J < PerProcess; ++J) {
                    Row(K, J, R);
                    Table.Append(R);
                }
                WriteNumber(Dir + "/larder-calls-" + std::to_string(K), double(larder::os::OSCallCount() - Before));
                return 0;
            },
            [&] {
                TLarderTable Table(Dir + "/larder", false, false);
                larder::TLarderCursor& C = Table.Cursor();
                while (!fs::exists(Dir + "/larder-done")) {
                    C.SetToBegin();
                    while (C.GetNextRecord(Table.Out()) == 0) {}
                }
                return 0;
            },
            LarderOk);
        for (int K = 0; K < B10Appenders; ++K) LarderCalls += ReadNumber(Dir + "/larder-calls-" + std::to_string(K));
        {
            TLarderTable Table(Dir + "/larder", false, false);
            LarderRows = Table.Cursor().GetRecordCount();
            larder::tool::TTableFiles Files(Dir + "/larder", "ShadesLoc", Table.Session());
            LarderClean = larder::tool::CheckTable(Files).Clean();
        }
        { TSQLiteTable Create(Dir + "/sqlite.db", true); }
        const double SQLiteWall = RunProcesses(
            Dir + "/sqlite-done",
            [&](int K) {
                TSQLiteTable Table(Dir + "/sqlite.db", false);
                sqlite3_busy_timeout(Table.Db(), 60000);
                sqlite3_stmt* Insert = Table.Prepare(InsertSql);
                TRow R{};
                for (long long J = 0; J < PerProcess; ++J) {
                    Row(K, J, R);
                    Table.Insert(Insert, R);
                }
                return 0;
            },
            [&] {
                TSQLiteTable Table(Dir + "/sqlite.db", false);
                sqlite3_busy_timeout(Table.Db(), 60000);
                sqlite3_stmt* Select = Table.Prepare(std::string("SELECT * FROM ShadesLoc ORDER BY ") + PrimaryOrder);
                while (!fs::exists(Dir + "/sqlite-done")) {
                    while (sqlite3_step(Select) == SQLITE_ROW) {}
                    sqlite3_reset(Select);
                }
                return 0;
            },
            SQLiteOk);
        {
            TSQLiteTable Table(Dir + "/sqlite.db", false);
            sqlite3_stmt* Count = Table.Prepare("SELECT count(*) FROM ShadesLoc");
            if (sqlite3_step(Count) == SQLITE_ROW)
                SQLiteRows = sqlite3_column_int64(Count, 0);
            sqlite3_stmt* Check = Table.Prepare("PRAGMA integrity_check");
            SQLiteClean = sqlite3_step(Check) == SQLITE_ROW &&
                          std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(Check, 0)), "ok") == 0;
        }
        fs::remove_all(Dir);
        if (!LarderOk || !SQLiteOk || LarderRows != Rows || SQLiteRows != Rows || !LarderClean || !SQLiteClean)
            State.SkipWithError("a process failed, a row is missing or a check is not clean");
        State.SetIterationTime(LarderWall);
        // Wall clock on both sides: the work is spread over processes.
        TTimes Larder{LarderWall, LarderWall, 0, LarderCalls};
        TTimes SQLite{SQLiteWall, SQLiteWall, 0, 0};
        Report(State, double(Rows), Larder, SQLite, 0, 0);
    }
}
BENCHMARK(BM_B10_Append4x25kShadesLoc_4Processes_WhileScanning)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --- B1 and B3 through the table dataset --------------------------------------------

// ShadesLoc of a directory as a program holds it: session, database, table.
class TDatasetTable {
public:
    TDatasetTable(const std::string& Dir, bool Create) {
        InitializeEngine();
        FSession = std::make_unique<larder::TLarderSession>();
        FSession->SetSessionName("sBench");
        FDatabase = std::make_unique<larder::TLarderDatabase>(FSession.get());
        FDatabase->SetDatabaseName("dbBench");
        FDatabase->SetDirectory(Dir);
        FDatabase->Open();
        if (Create)
            larder::CreateTable(*FDatabase->Handle(), "ShadesLoc", ShadesLocDesign());
        FTable = std::make_unique<larder::TLarderTable>();
        FTable->SetSessionName("sBench");
        FTable->SetDatabaseName("dbBench");
        FTable->SetTableName("ShadesLoc");
        FTable->Open();
        for (int F = 0; F < FieldCount; ++F) FFields[F] = &FTable->Fields(F);
    }
    larder::TLarderTable& Table() { return *FTable; }

    void Append(const TRow& Row) {
        FTable->Insert();
        const char* Texts[] = {Row.ManCode,   Row.ItemCode, Row.TypeCode, Row.Shade,
                               Row.Warehouse, Row.Bay,      Row.Location};
        for (int F = 0; F < 7; ++F) FFields[F]->SetAsString(Texts[F]);
        FFields[7]->SetAsFloat(Row.InStock);
        FFields[8]->SetAsFloat(Row.OnHold);
        FTable->Post();
    }
    // Every field of every row as text; the same sum as the cursor's scan.
    uint64_t Scan(long long& Rows) {
        uint64_t Sum = 0;
        for (FTable->First(); !FTable->Eof(); FTable->Next()) {
            for (int F = 0; F < 7; ++F) {
                const std::string Text = FFields[F]->AsString();
                if (!Text.empty())
                    Sum += uint8_t(Text.size() > 1 ? Text[1] : 0);
            }
            for (int F = 7; F < FieldCount; ++F) {
                const std::string Text = FFields[F]->AsString();
                double Number = 0;
                std::from_chars(Text.data(), Text.data() + Text.size(), Number);
                Sum += uint64_t(Number);
            }
            ++Rows;
        }
        return Sum;
    }

private:
    std::unique_ptr<larder::TLarderSession> FSession;
    std::unique_ptr<larder::TLarderDatabase> FDatabase;
    std::unique_ptr<larder::TLarderTable> FTable;
    larder::TLarderField* FFields[FieldCount] = {};
};

void BM_B1_Append100kShadesLoc_2Indexes_Shared_Ascending_Dataset(benchmark::State& State) {
    const long long Rows = BenchSize(100000, 200);
    for (auto _ : State) {
        const std::string Dir = TempDirectory("larder-bench-shadesloc-dataset");
        fs::create_directories(Dir + "/cursor");
        fs::create_directories(Dir + "/dataset");
        TTimes CursorSeconds, DatasetSeconds, SQLiteSeconds;
        double DatasetMB = 0, SQLiteMB = 0;
        TRow Row{};
        {
            TLarderTable Table(Dir + "/cursor", true, false);
            CursorSeconds = Seconds([&] {
                for (long long I = 0; I < Rows; ++I) {
                    MakeRow(I, Row);
                    Table.Append(Row);
                }
            });
        }
        {
            TDatasetTable Table(Dir + "/dataset", true);
            TLarderPeakMemory Peak;
            DatasetSeconds = Seconds([&] {
                for (long long I = 0; I < Rows; ++I) {
                    MakeRow(I, Row);
                    Table.Append(Row);
                }
            });
            DatasetMB = Peak.GrowthMB();
        }
        {
            TSQLiteTable Table(Dir + "/sqlite.db", true);
            sqlite3_stmt* Insert = Table.Prepare(InsertSql);
            TSQLitePeakMemory Peak;
            SQLiteSeconds = Seconds([&] {
                for (long long I = 0; I < Rows; ++I) {
                    MakeRow(I, Row);
                    Table.Insert(Insert, Row);
                }
            });
            SQLiteMB = Peak.GrowthMB();
        }
        fs::remove_all(Dir);
        State.SetIterationTime(DatasetSeconds.Cpu);
        Report(State, double(Rows), DatasetSeconds, SQLiteSeconds, DatasetMB, SQLiteMB);
        State.counters["vs_cursor"] = CursorSeconds.Cpu / DatasetSeconds.Cpu;
    }
}
BENCHMARK(BM_B1_Append100kShadesLoc_2Indexes_Shared_Ascending_Dataset)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_B3_ScanPrimary1MShadesLoc_AllFields_Dataset(benchmark::State& State) {
    TDataSet& Data = TDataSet::Get();
    for (auto _ : State) {
        TTimes CursorSeconds, DatasetSeconds, SQLiteSeconds;
        double DatasetMB = 0, SQLiteMB = 0;
        uint64_t CursorSum = 0, DatasetSum = 0, SQLiteSum = 0;
        long long CursorRows = 0, DatasetRows = 0, SQLiteRows = 0;
        {
            TLarderTable Table(Data.Dir(), false, false);
            CursorSeconds = Seconds([&] {
                larder::TLarderCursor& C = Table.Cursor();
                C.SetToBegin();
                while (C.GetNextRecord(Table.Out()) == 0) {
                    CursorSum += Table.ReadFields(Table.Out());
                    ++CursorRows;
                }
            });
        }
        {
            TDatasetTable Table(Data.Dir(), false);
            TLarderPeakMemory Peak;
            DatasetSeconds = Seconds([&] { DatasetSum = Table.Scan(DatasetRows); });
            DatasetMB = Peak.GrowthMB();
        }
        SQLiteSeconds = SQLitePrimaryScan(Data, SQLiteSum, SQLiteRows, SQLiteMB);
        if (DatasetRows != Data.Rows() || CursorRows != Data.Rows() || SQLiteRows != Data.Rows() ||
            DatasetSum != SQLiteSum)
            State.SkipWithError("the scans disagree");
        State.SetIterationTime(DatasetSeconds.Cpu);
        Report(State, double(Data.Rows()), DatasetSeconds, SQLiteSeconds, DatasetMB, SQLiteMB);
        State.counters["vs_cursor"] = CursorSeconds.Cpu / DatasetSeconds.Cpu;
    }
}
BENCHMARK(BM_B3_ScanPrimary1MShadesLoc_AllFields_Dataset)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
