// The benchmark program's entry: Google Benchmark's console report, then one
// screen with the head-to-head figures (vs_peer and the rest) of every
// benchmark that reported them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run& R : Runs)
            if (R.counters.count("larder_calls_per_row") != 0)
                FRuns.push_back(R);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (FRuns.empty())
            return;
        std::FILE* Out = stdout;
        std::fprintf(Out, "\n%-52s %10s %10s %7s %9s %13s\n", "Benchmark", "Larder/s", "SQLite/s", "vs_peer",
                     "calls/row", "peak MB L/S");
        for (const Run& R : FRuns) {
            std::string Name = R.benchmark_name();
            Name = Name.substr(Name.rfind("BM_", 0) == 0 ? 3 : 0);
            Name = Name.substr(0, Name.find('/'));
            // The SQL benchmarks name their sides by SQL: through the module and native.
            const auto Counter = [&](const char* Key, const char* SqlKey = "") {
                auto It = R.counters.find(Key);
                if (It == R.counters.end())
                    It = R.counters.find(SqlKey);
                return It == R.counters.end() ? 0.0 : double(It->second.value);
            };
            std::fprintf(Out, "%-52s %10.0f %10.0f %7.2f %9.2f %6.1f/%6.1f\n", Name.c_str(),
                         Counter("larder_per_s", "larder_sql_per_s"), Counter("sqlite_per_s", "native_per_s"),
                         Counter("vs_peer", "vs_native"), Counter("larder_calls_per_row"), Counter("larder_peak_MB"),
                         Counter("sqlite_peak_MB"));
        }
        std::fflush(Out);
    }

private:
    std::vector<Run> FRuns;
};

} // namespace

int main(int argc, char** argv) {
    // Another output format than the console's keeps the library's own reporter.
    bool Console = true;
    for (int I = 1; I < argc; ++I)
        if (std::strncmp(argv[I], "--benchmark_format=", 19) == 0 && std::strcmp(argv[I] + 19, "console") != 0)
            Console = false;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (Console) {
        TSummaryReporter Reporter;
        benchmark::RunSpecifiedBenchmarks(&Reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
