// Table lock pairs per second in one process: a read lock and its unlock (two
// lock calls), and a write lock and its unlock (four), on a real lock file;
// beside SQLite's shared and write lock of a database file (a read
// transaction, and an immediate transaction).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

#include "engine/locks/database_lock_manager.h"
#include "engine/locks/engine_lock_file.h"
#include "engine/managers/engine_manager.h"

namespace {

namespace fs = std::filesystem;

std::string TempDirectory(const char* Name) {
    const char* Base = std::getenv("TMPDIR");
    fs::path Dir = fs::path(Base != nullptr && *Base != '\0' ? Base : "/tmp") /
                   (std::string(Name) + "-" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    return Dir.string();
}

std::unique_ptr<larder::TLarderDatabaseLockManager> OpenDatabase(const std::string& Dir) {
    auto Settings = larder::TLarderDatabaseLockSettings::FromEngine(larder::Engine(), Dir + "/", Dir, false);
    auto M = std::make_unique<larder::TLarderDatabaseLockManager>(
        std::move(Settings), std::make_unique<larder::TLarderEngineLockFileSystem>(larder::Engine(), false));
    M->Open();
    return M;
}

// Rows: none; work: one table read lock and unlock per iteration.
void BM_Larder_TableReadLockPair(benchmark::State& State) {
    const std::string Dir = TempDirectory("larder-bench-locks");
    auto M = OpenDatabase(Dir);
    larder::TLarderTableLockManager* T = M->AddTable("Shades");
    for (auto _ : State) {
        T->ReadLock();
        T->ReadUnlock();
    }
    State.counters["pairs/s"] =
        benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
    M.reset();
    fs::remove_all(Dir);
}
BENCHMARK(BM_Larder_TableReadLockPair);

// One table write lock (transaction byte and write range) and unlock per iteration.
void BM_Larder_TableWriteLockPair(benchmark::State& State) {
    const std::string Dir = TempDirectory("larder-bench-locks");
    auto M = OpenDatabase(Dir);
    larder::TLarderTableLockManager* T = M->AddTable("Shades");
    for (auto _ : State) {
        T->WriteLock(true);
        T->WriteUnlock(true);
    }
    State.counters["pairs/s"] =
        benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
    M.reset();
    fs::remove_all(Dir);
}
BENCHMARK(BM_Larder_TableWriteLockPair);

sqlite3* OpenSQLite(const std::string& Dir) {
    sqlite3* Db = nullptr;
    sqlite3_open((Dir + "/bench.db").c_str(), &Db);
    sqlite3_exec(Db, "CREATE TABLE IF NOT EXISTS Shades(ID INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr);
    return Db;
}

// SQLite: a shared lock taken and released by a read transaction.
void BM_SQLite_ReadTransactionPair(benchmark::State& State) {
    const std::string Dir = TempDirectory("larder-bench-sqlite-locks");
    sqlite3* Db = OpenSQLite(Dir);
    sqlite3_stmt* Begin = nullptr;
    sqlite3_stmt* Select = nullptr;
    sqlite3_stmt* Commit = nullptr;
    sqlite3_prepare_v2(Db, "BEGIN", -1, &Begin, nullptr);
    sqlite3_prepare_v2(Db, "SELECT count(*) FROM Shades", -1, &Select, nullptr);
    sqlite3_prepare_v2(Db, "COMMIT", -1, &Commit, nullptr);
    for (auto _ : State) {
        sqlite3_step(Begin);
        sqlite3_reset(Begin);
        sqlite3_step(Select);
        sqlite3_reset(Select);
        sqlite3_step(Commit);
        sqlite3_reset(Commit);
    }
    State.counters["pairs/s"] =
        benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
    sqlite3_finalize(Begin);
    sqlite3_finalize(Select);
    sqlite3_finalize(Commit);
    sqlite3_close(Db);
    fs::remove_all(Dir);
}
BENCHMARK(BM_SQLite_ReadTransactionPair);

// SQLite: the reserved (write) lock of an immediate transaction, committed empty.
void BM_SQLite_ImmediateTransactionPair(benchmark::State& State) {
    const std::string Dir = TempDirectory("larder-bench-sqlite-locks");
    sqlite3* Db = OpenSQLite(Dir);
    sqlite3_stmt* Begin = nullptr;
    sqlite3_stmt* Commit = nullptr;
    sqlite3_prepare_v2(Db, "BEGIN IMMEDIATE", -1, &Begin, nullptr);
    sqlite3_prepare_v2(Db, "COMMIT", -1, &Commit, nullptr);
    for (auto _ : State) {
        sqlite3_step(Begin);
        sqlite3_reset(Begin);
        sqlite3_step(Commit);
        sqlite3_reset(Commit);
    }
    State.counters["pairs/s"] =
        benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
    sqlite3_finalize(Begin);
    sqlite3_finalize(Commit);
    sqlite3_close(Db);
    fs::remove_all(Dir);
}
BENCHMARK(BM_SQLite_ImmediateTransactionPair);

} // namespace
