// Index page codec: unpacking and packing a full page per compression type
// (linear in its entries), and filling a compressed leaf with the running
// size as the only fit test.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/smoke.h"
#include "engine/index/page_entries.h"

namespace {

using larder::TLarderPageEntries;

constexpr uint16_t KeySize = 24; // a text segment of 15, an integer and the suffix

std::vector<uint8_t> SortedKey(uint32_t I) {
    // Common prefixes and zero tails, as sorted short strings give.
    std::vector<uint8_t> K(KeySize, 0);
    K[0] = 1;
    std::memcpy(K.data() + 1, "SHADE", 5);
    K[6] = uint8_t('A' + I / 676 % 26);
    K[7] = uint8_t('A' + I / 26 % 26);
    K[8] = uint8_t('A' + I % 26);
    uint32_t Id = 0x80000000u + I;
    for (int B = 0; B < 4; ++B) K[KeySize - 1 - B] = uint8_t(Id >> (8 * B));
    return K;
}

// A leaf filled to just below its limit.
void FillLeaf(TLarderPageEntries& P, uint8_t Compression) {
    P.SetKeyProperties({KeySize, false, Compression, false});
    P.SetPageType(larder::ptLeaf);
    for (uint32_t I = 0;; ++I) {
        auto Key = SortedKey(I);
        int32_t K = P.GetNumberOfKeys();
        P.InsertKey(Key.data(), K);
        P.SetRecordNumber(K, int32_t(I + 1));
        P.UpdateKeyCompression(K, true, false);
        if (P.PageDataOverflowed()) {
            P.UpdateKeyCompression(K, false, false);
            P.DeleteKey(K);
            return;
        }
    }
}

void BM_IndexPage_UnpackPack_FullLeaf(benchmark::State& State) {
    uint32_t PageSize = uint32_t(State.range(0));
    uint8_t Compression = uint8_t(State.range(1));
    TLarderPageEntries Source(PageSize - larder::PageHeaderSize);
    FillLeaf(Source, Compression);
    std::vector<uint8_t> Page(PageSize);
    Source.Pack(Page.data());
    TLarderPageEntries Reader(PageSize - larder::PageHeaderSize);
    Reader.SetKeyProperties(Source.GetKeyProperties());
    for (auto _ : State) {
        Reader.Unpack(Page.data());
        benchmark::DoNotOptimize(Reader.Pack(Page.data()));
    }
    State.SetComplexityN(Source.GetNumberOfKeys());
    State.counters["entries"] = Source.GetNumberOfKeys();
    State.SetItemsProcessed(int64_t(State.iterations()) * Source.GetNumberOfKeys());
}
BENCHMARK(BM_IndexPage_UnpackPack_FullLeaf)
    ->ArgsProduct({{1024, 4096, 16384}, {0, 1, 2, 3}})
    ->ArgNames({"page", "compression"});

// Inserting into the middle of a compressed leaf until it overflows: each
// insert costs one shift and two entries' counts, never a repack.
void BM_IndexPage_FillCompressedLeaf(benchmark::State& State) {
    uint32_t PageSize = uint32_t(larder::bench::BenchSize(16384, 1024));
    std::vector<std::vector<uint8_t>> Keys;
    for (uint32_t I = 0; I < 5000; ++I) Keys.push_back(SortedKey(I));
    std::mt19937 Rng(7);
    int64_t Inserts = 0;
    TLarderPageEntries P(PageSize - larder::PageHeaderSize);
    for (auto _ : State) {
        P.ClearEntries();
        P.SetKeyProperties({KeySize, false, larder::kcFull, false});
        P.SetPageType(larder::ptLeaf);
        for (uint32_t I = 0; !P.PageDataOverflowed(); ++I) {
            int32_t K = int32_t(Rng() % uint32_t(P.GetNumberOfKeys() + 1));
            P.InsertKey(Keys[I % Keys.size()].data(), K);
            P.UpdateKeyCompression(K, true, false);
            ++Inserts;
        }
    }
    State.SetItemsProcessed(Inserts);
}
BENCHMARK(BM_IndexPage_FillCompressedLeaf);

} // namespace
