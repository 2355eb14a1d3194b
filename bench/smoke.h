// Benchmarks shrink their inputs when LARDER_BENCH_SMOKE is set, so the test
// run can check that they still work without paying for real figures.
#pragma once

#include <cstdlib>

namespace larder::bench {

inline bool SmokeRun() { return std::getenv("LARDER_BENCH_SMOKE") != nullptr; }

// The size to use: the full size, or a tiny one in a smoke run.
inline long long BenchSize(long long Full, long long Smoke) { return SmokeRun() ? Smoke : Full; }

} // namespace larder::bench
