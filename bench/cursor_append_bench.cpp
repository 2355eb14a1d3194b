// Appending rows through a cursor: 100,000 rows of a small stock table (a
// 10-character code, a 6-character location, a quantity) with the automatic
// primary index and one secondary index on code and location. A shared table
// writes every post through to its files at once; an exclusive table keeps
// them in its caches until it closes. Beside SQLite inserting the same rows
// into a table with the same index: one statement per row in autocommit mode
// for the shared case, all rows in one transaction for the exclusive case
// (synchronous off in both, as Larder passes nothing to the disk either).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/smoke.h"
#include "engine/core/cursor.h"
#include "engine/core/database_manager.h"
#include "engine/core/engine_manager.h"
#include "engine/core/session_manager.h"
#include "engine/core/table_creation.h"
#include "engine/types/field_types.h"

namespace {

namespace fs = std::filesystem;

// Times the insertion of generated rows into a new table, once through a Larder cursor and once
// through SQLite. Both sides take their rows from the same generator and declare the same columns
// and secondary index. Each iteration builds its table in an emptied temporary directory with the
// clock paused, times the inserts together with the closing step, then pauses again to clean up.
// The directory name carries the process id, and whatever an earlier use left under that name is
// deleted first.
std::string TempDirectory(const char* Name) {
    const char* Base = std::getenv("TMPDIR");
    fs::path Dir = fs::path(Base != nullptr && *Base != '\0' ? Base : "/tmp") /
                   (std::string(Name) + "-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    return Dir.string();
}

// Code must hold 11 bytes and Location 7, terminator included. Row 1 becomes C000007919, L00001,
// 1. Multiplying by 7919 scatters the codes, so the secondary index takes entries all over its
// range and not just at its end. As 1000003 is prime, codes do not repeat until row 1,000,003.
void MakeRow(long long I, char* Code, char* Location, int32_t& Qty) {
    std::snprintf(Code, 11, "C%09lld", (I * 7919) % 1000003);
    std::snprintf(Location, 7, "L%05lld", I % 997);
    Qty = int32_t(I % 1000);
}

// Lengths 10 and 6 fit the text made by MakeRow. The fields and the index correspond to the SQL in
// AppendSQLite; changing one side alone would make the comparison uneven.
larder::TLarderTableDesign StockDesign() {
    larder::TLarderTableDesign Design;
    Design.Fields.push_back(larder::MakeFieldDesign("Code", larder::dtString, larder::stNone, 10));
    Design.Fields.push_back(larder::MakeFieldDesign("Location", larder::dtString, larder::stNone, 6));
    Design.Fields.push_back(larder::MakeFieldDesign("Qty", larder::dtInteger));
    larder::TLarderIndexDesign ByCode;
    ByCode.Name = "ByCode";
    ByCode.Fields = {"Code", "Location"};
    Design.Indexes = {ByCode};
    return Design;
}

void AppendLarder(benchmark::State& State, bool Exclusive) {
    const long long Rows = larder::bench::BenchSize(100000, 200);
    // The engine is shared by the whole process, so the second Larder benchmark finds it already
    // initialized.
    if (!larder::Engine().FInitialized) larder::Engine().Initialize();
    for (auto _ : State) {
        State.PauseTiming();
        const std::string Dir = TempDirectory("larder-bench-append");
        larder::TLarderSessionManager* Session = larder::Engine().StartSession();
        larder::TLarderDatabaseManager* Database = Session->OpenDatabase("Bench", Dir);
        larder::CreateTable(*Database, "Stock", StockDesign());
        auto Cursor = std::make_unique<larder::TLarderCursor>(*Database);
        larder::TLarderCursorOptions Options;
        Options.TableName = "Stock";
        Options.Exclusive = Exclusive;
        // The options name the table and the open mode, so they have to be set before OpenCursor.
        Cursor->SetOptions(Options);
        Cursor->OpenCursor();
        std::vector<uint8_t> Record(Cursor->GetRecordSize());
        // Field numbers are looked up once, outside the timing, so the loop does not pay for
        // searches by name.
        const uint16_t CodeField = Cursor->GetFieldDefinitionByName("Code")->FieldNum;
        const uint16_t LocationField = Cursor->GetFieldDefinitionByName("Location")->FieldNum;
        const uint16_t QtyField = Cursor->GetFieldDefinitionByName("Qty")->FieldNum;
        State.ResumeTiming();
        char Code[11];
        char Location[7];
        int32_t Qty = 0;
        for (long long I = 0; I < Rows; ++I) {
            MakeRow(I, Code, Location, Qty);
            // One buffer serves all rows, so it is initialized again before each row's fields are
            // put into it.
            Cursor->InitRecord(Record.data());
            Cursor->PutField(CodeField, Record.data(), Code);
            Cursor->PutField(LocationField, Record.data(), Location);
            // PutField takes the address of the value: the character buffers above, and here the
            // integer itself.
            Cursor->PutField(QtyField, Record.data(), &Qty);
            Cursor->AppendRecord(Record.data());
        }
        // Closing an exclusive table writes its caches: part of the work.
        Cursor->CloseCursor();
        State.PauseTiming();
        // Taken down in reverse order of creation: the cursor was built on the database, and the
        // database was opened by the session.
        Cursor.reset();
        Session->CloseDatabase(Database);
        larder::Engine().CloseSession(Session);
        fs::remove_all(Dir);
        State.ResumeTiming();
    }
    // kIsRate makes the library divide the total by the measured time: 100,000 rows in 2 s are
    // shown as 50,000 per second.
    State.counters["rows/s"] =
        benchmark::Counter(double(Rows) * double(State.iterations()), benchmark::Counter::kIsRate);
}

void BM_Larder_Append100kRows_Code10Loc6Qty_2Indexes_Shared(benchmark::State& State) { AppendLarder(State, false); }
// One iteration already appends all the rows, so the library is told not to repeat it.
BENCHMARK(BM_Larder_Append100kRows_Code10Loc6Qty_2Indexes_Shared)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Larder_Append100kRows_Code10Loc6Qty_2Indexes_Exclusive(benchmark::State& State) {
    AppendLarder(State, true);
}
BENCHMARK(BM_Larder_Append100kRows_Code10Loc6Qty_2Indexes_Exclusive)->Unit(benchmark::kMillisecond)->Iterations(1);

void AppendSQLite(benchmark::State& State, bool OneTransaction) {
    const long long Rows = larder::bench::BenchSize(100000, 200);
    for (auto _ : State) {
        State.PauseTiming();
        const std::string Dir = TempDirectory("larder-bench-append-sqlite");
        sqlite3* Db = nullptr;
        sqlite3_open((Dir + "/bench.db").c_str(), &Db);
        sqlite3_exec(Db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        // An INTEGER PRIMARY KEY is SQLite's own row number. It is the counterpart of Larder's
        // automatic primary index, and the INSERT leaves it out so that SQLite assigns it.
        sqlite3_exec(Db, "CREATE TABLE Stock(ID INTEGER PRIMARY KEY, Code VARCHAR(10), Location VARCHAR(6), Qty INTEGER)",
                     nullptr, nullptr, nullptr);
        // With ID as the last column, index entries stay distinct even if code and location
        // repeat.
        sqlite3_exec(Db, "CREATE INDEX ByCode ON Stock(Code, Location, ID)", nullptr, nullptr, nullptr);
        sqlite3_stmt* Insert = nullptr;
        // Compiled once, outside the timing; the loop only binds, steps and resets it.
        sqlite3_prepare_v2(Db, "INSERT INTO Stock(Code, Location, Qty) VALUES(?, ?, ?)", -1, &Insert, nullptr);
        State.ResumeTiming();
        // Without this, every sqlite3_step of the INSERT commits on its own. Both BEGIN and COMMIT
        // fall within the timed part.
        if (OneTransaction) sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
        char Code[11];
        char Location[7];
        int32_t Qty = 0;
        for (long long I = 0; I < Rows; ++I) {
            MakeRow(I, Code, Location, Qty);
            // SQLITE_STATIC makes SQLite use the buffers without copying them. That holds because
            // MakeRow overwrites them only after the statement has been stepped and reset.
            sqlite3_bind_text(Insert, 1, Code, -1, SQLITE_STATIC);
            sqlite3_bind_text(Insert, 2, Location, -1, SQLITE_STATIC);
            sqlite3_bind_int(Insert, 3, Qty);
            sqlite3_step(Insert);
            sqlite3_reset(Insert);
        }
        if (OneTransaction) sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
        // The statement has to be finalized first, as sqlite3_close refuses to close a connection
        // that still has one. Closing is timed here as it is for Larder.
        sqlite3_finalize(Insert);
        sqlite3_close(Db);
        State.PauseTiming();
        fs::remove_all(Dir);
        State.ResumeTiming();
    }
    State.counters["rows/s"] =
        benchmark::Counter(double(Rows) * double(State.iterations()), benchmark::Counter::kIsRate);
}

void BM_SQLite_Insert100kRows_Code10Loc6Qty_2Indexes_Autocommit(benchmark::State& State) { AppendSQLite(State, false); }
BENCHMARK(BM_SQLite_Insert100kRows_Code10Loc6Qty_2Indexes_Autocommit)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SQLite_Insert100kRows_Code10Loc6Qty_2Indexes_OneTransaction(benchmark::State& State) {
    AppendSQLite(State, true);
}
BENCHMARK(BM_SQLite_Insert100kRows_Code10Loc6Qty_2Indexes_OneTransaction)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
