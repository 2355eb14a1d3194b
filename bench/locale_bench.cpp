// Cost of locale-aware key comparison and upper-casing of 8-bit text, the
// per-key work of string indexes in a non-"ANSI Standard" locale.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/smoke.h"
#include "engine/os/locale_services.h"

namespace {

std::vector<std::string> Keys(long long Count) {
    std::vector<std::string> Result;
    for (long long I = 0; I < Count; ++I)
        Result.push_back("Shade " + std::to_string(I * 7919 % 100003) +
                         (I % 2 ? " \xE9"
                                  "cru"
                                : " Ecru"));
    return Result;
}

// 40-character keys compared under the German collation with a held collator.
void BM_CompareString_German_HeldCollator(benchmark::State& State) {
    auto K = Keys(larder::bench::BenchSize(1024, 16));
    const auto& Collator = larder::os::LocaleCollator(0x0407, larder::os::ckKey);
    size_t I = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(larder::os::CompareString(Collator, K[I % K.size()], K[(I + 1) % K.size()]));
        ++I;
    }
}
BENCHMARK(BM_CompareString_German_HeldCollator);

// The same through the locale identifier (cache look-up per call).
void BM_CompareString_German_ByLocaleID(benchmark::State& State) {
    auto K = Keys(larder::bench::BenchSize(1024, 16));
    size_t I = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(
            larder::os::CompareString(0x0407, larder::os::ckKey, K[I % K.size()], K[(I + 1) % K.size()]));
        ++I;
    }
}
BENCHMARK(BM_CompareString_German_ByLocaleID);

void BM_UpperCase_German_Key(benchmark::State& State) {
    auto K = Keys(larder::bench::BenchSize(1024, 16));
    size_t I = 0;
    for (auto _ : State) {
        std::string Text = K[I++ % K.size()];
        larder::os::UpperCase(0x0407, Text);
        benchmark::DoNotOptimize(Text.data());
    }
}
BENCHMARK(BM_UpperCase_German_Key);

} // namespace
