// Cost of raising and catching an engine error with its full text.
#include <benchmark/benchmark.h>

#include "engine/managers/engine_manager.h"

static void BM_RaiseError_TableNotFound(benchmark::State& State) {
    for (auto _ : State) {
        try {
            larder::RaiseError(larder::errFileNotFound, {.TableName = "ShadesLoc"});
        } catch (const larder::ELarderEngineError& E) {
            benchmark::DoNotOptimize(E.ErrorCode);
        }
    }
}
BENCHMARK(BM_RaiseError_TableNotFound);
