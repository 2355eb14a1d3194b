// What the benchmarks that compare Larder with SQLite share: timing a piece
// of work in wall-clock and processor time (user and system, which includes
// the file system calls) and Larder's system calls, a fresh temporary directory, and running a
// statement on SQLite.
#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "engine/managers/engine_manager.h"
#include "engine/os/os_call_counter.h"

namespace larder::bench {

struct TTimes {
    double Wall = 0;
    double Cpu = 0;
    double System = 0; // the part of Cpu spent in the kernel
    double Calls = 0;  // system calls on Larder's files
};

inline double CpuNow() {
    timespec Now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
    return double(Now.tv_sec) + double(Now.tv_nsec) / 1e9;
}

inline double SystemNow() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return double(Usage.ru_stime.tv_sec) + double(Usage.ru_stime.tv_usec) / 1e6;
}

inline TTimes Seconds(const std::function<void()>& Work) {
    const auto Start = std::chrono::steady_clock::now();
    const double CpuStart = CpuNow();
    const double SystemStart = SystemNow();
    const uint64_t CallsStart = larder::os::OSCallCount();
    Work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(), CpuNow() - CpuStart,
            SystemNow() - SystemStart, double(larder::os::OSCallCount() - CallsStart)};
}

// Starts the engine with a record and an index cache of 2 MB each per table
// (SQLite's default page cache is about 2 MB) instead of the engine's defaults
// of 32 KB and 64 KB; LARDER_BENCH_CACHE_KB=n sets n KB instead.
inline void InitializeBenchEngine() {
    if (Engine().FInitialized)
        return;
    uint32_t Bytes = 2048 * 1024;
    if (const char* CacheKB = std::getenv("LARDER_BENCH_CACHE_KB"); CacheKB != nullptr && *CacheKB != 0)
        Bytes = uint32_t(std::strtoul(CacheKB, nullptr, 10)) * 1024;
    Engine().FMaxDataBufferSize = Bytes;
    Engine().FMaxIndexBufferSize = Bytes;
    Engine().Initialize();
}

// An empty directory Name-<pid> below $TMPDIR (or /tmp).
inline std::string TempDirectory(const std::string& Name) {
    namespace fs = std::filesystem;
    const char* Base = std::getenv("TMPDIR");
    fs::path Dir =
        fs::path(Base != nullptr && *Base != '\0' ? Base : "/tmp") / (Name + "-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    return Dir.string();
}

// Runs one statement; an error raises std::runtime_error with its text.
inline void Exec(sqlite3* Db, const char* Sql) {
    char* Error = nullptr;
    if (sqlite3_exec(Db, Sql, nullptr, nullptr, &Error) != SQLITE_OK) {
        const std::string Text = Error != nullptr ? Error : "?";
        sqlite3_free(Error);
        throw std::runtime_error(std::string(Sql) + ": " + Text);
    }
}

} // namespace larder::bench
