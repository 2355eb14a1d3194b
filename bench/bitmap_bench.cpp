// Walking a sparse record bitmap costs time in proportion to its set bits, not
// to its extent: the same 1,000 bits take the same time over 1,000,000 or
// 1,000,000,000 record numbers, and 100 times the bits take 100 times as long
// (compare the items per second).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/smoke.h"
#include "engine/library/sparse_bitmap.h"

namespace {

using larder::TLarderSparseBitmap;

// A bitmap over 1 … Extent with Bits bits spread evenly over it.
std::unique_ptr<TLarderSparseBitmap> Spread(int64_t Extent, int64_t Bits, int64_t Offset = 0) {
    auto B = std::make_unique<TLarderSparseBitmap>();
    B->SetBitCount(static_cast<int32_t>(Extent));
    const int64_t Step = Extent / Bits;
    for (int64_t I = 0; I < Bits; ++I) B->SetBit(static_cast<int32_t>(1 + I * Step + Offset % Step));
    return B;
}

int64_t SetBits(const benchmark::State& State) {
    return larder::bench::BenchSize(State.range(1), std::min<int64_t>(State.range(1), 10));
}

void BM_SparseBitmap_WalkForward(benchmark::State& State) {
    const int64_t Bits = SetBits(State);
    auto B = Spread(State.range(0), Bits);
    for (auto _ : State) {
        int64_t Seen = 0;
        for (int32_t n = 0; B->NextBitSet(n);) ++Seen;
        benchmark::DoNotOptimize(Seen);
    }
    State.SetItemsProcessed(State.iterations() * Bits);
}

void BM_SparseBitmap_WalkBackward(benchmark::State& State) {
    const int64_t Bits = SetBits(State);
    auto B = Spread(State.range(0), Bits);
    for (auto _ : State) {
        int64_t Seen = 0;
        for (int32_t n = B->BitCount() + 1; B->PriorBitSet(n);) ++Seen;
        benchmark::DoNotOptimize(Seen);
    }
    State.SetItemsProcessed(State.iterations() * Bits);
}

// Counted walk, as physical-order navigation moves by many records at once.
void BM_SparseBitmap_NextBitsSet(benchmark::State& State) {
    const int64_t Bits = SetBits(State);
    auto B = Spread(State.range(0), Bits);
    for (auto _ : State) {
        int32_t n = 0, Found = 0;
        B->NextBitsSet(n, Found, static_cast<int32_t>(Bits));
        benchmark::DoNotOptimize(n);
    }
    State.SetItemsProcessed(State.iterations() * Bits);
}

// Two filters' bitmaps combined, half of their bits in common.
void BM_SparseBitmap_AndBits(benchmark::State& State) {
    const int64_t Bits = SetBits(State);
    auto Other = Spread(State.range(0), Bits, State.range(0) / Bits / 2);
    Other->OrBits(*Spread(State.range(0), Bits / 2));
    for (auto _ : State) {
        State.PauseTiming();
        auto B = Spread(State.range(0), Bits);
        State.ResumeTiming();
        B->AndBits(*Other);
        benchmark::DoNotOptimize(B->NodeCount());
        State.PauseTiming();
        B.reset();
        State.ResumeTiming();
    }
    State.SetItemsProcessed(State.iterations() * Bits);
}

// {extent in record numbers, set bits}
#define LARDER_BITMAP_ARGS                                                                                             \
    ArgNames({"extent", "bits"})->Args({1000000, 1000})->Args({1000000000, 1000})->Args({1000000000, 100000})

BENCHMARK(BM_SparseBitmap_WalkForward)->LARDER_BITMAP_ARGS;
BENCHMARK(BM_SparseBitmap_WalkBackward)->LARDER_BITMAP_ARGS;
BENCHMARK(BM_SparseBitmap_NextBitsSet)->LARDER_BITMAP_ARGS;
BENCHMARK(BM_SparseBitmap_AndBits)->LARDER_BITMAP_ARGS;

} // namespace
