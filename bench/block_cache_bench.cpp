// The block cache: the cost of a hit found by the most-recently-used probe
// and by the binary search (no system call), and sequential reading with
// read-ahead from a cold cache. Blocks are 64 bytes; file and cache sizes are
// in the names.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "bench/smoke.h"
#include "engine/files/buffer_guard.h"
#include "engine/files/buffered_file.h"
#include "engine/managers/engine_manager.h"

namespace {

using namespace larder;

// Times block reads through the buffered file, with fixed sizes and an in-memory header supplied
// by a minimal file class. A helper struct first writes a file of numbered blocks, closes it and
// later opens it again for the benchmark's own file object. The two hit benchmarks load every
// block once and then time lookups, while the sequential one drops all buffers before each pass.
// Each GetBuffer is paired with a PutBuffer, and the difference in Reads() around the timed part
// shows how many reads it really caused.
class TBenchBlockFile : public TLarderBufferedFile {
public:
    static constexpr uint32_t BlockSize = 64;
    // Upper limit on cached buffers. It stays above the largest file used here, 20,000 blocks, so
    // the limit does not come into play during a pass.
    uint32_t FMax = 100000;
    // Returned for every request, whoever asks. The sequential benchmark sets it before opening
    // the file.
    uint32_t FReadAhead = 1;

    std::unique_ptr<TLarderBuffer> CreateBuffer() override { return std::make_unique<TLarderBuffer>(*this); }
    [[noreturn]] void BufferCorruptError() override { RaiseFileError(errDataRecordCorrupt); }
    void CheckFileSpace() override {}
    void IncIOBlocksUsed() override {
        ++FUsed;
        FHeaderDirty = true;
    }
    uint32_t GetMaxBuffers() override { return FMax; }
    uint32_t GetIOBlockSize() override { return BlockSize; }
    uint32_t GetBufferSize() override { return BlockSize; }
    uint64_t GetHeaderSize() override { return LarderFileHeaderSize; }
    uint32_t GetIOBlocksUsed() override { return FUsed; }
    uint32_t GetMRUBuffers() override { return 4; }
    uint32_t GetBufferExpand() override { return 64; }
    uint32_t GetReadAheadCount(TLarderCacheUser*, int) override { return FReadAhead; }
    uint8_t* HeaderBytes() override { return FHeader.data(); }
    void ClearHeaderCounters() override { FUsed = 0; }

    // Count of blocks in use. Nothing in this class copies it into FHeader, so a second object
    // opened on the same file has to be told the count, which TBenchFile::Open does.
    uint32_t FUsed = 0;

private:
    std::array<uint8_t, LarderFileHeaderSize> FHeader{};
};

// A file of Blocks blocks, removed when the benchmark ends.
struct TBenchFile {
    std::string Path;
    explicit TBenchFile(uint32_t Blocks) {
        const char* Dir = std::getenv("TMPDIR");
        // The process id keeps parallel runs apart and the block count keeps sizes apart. Two live
        // instances with the same count in one process would share a path.
        Path = std::string(Dir != nullptr && *Dir != '\0' ? Dir : "/tmp") + "/larder-bench-" +
               std::to_string(getpid()) + "-" + std::to_string(Blocks) + ".dat";
        TBenchBlockFile File;
        File.SetFileName(Path);
        File.CreateFile();
        File.InitializeBuffers();
        for (uint32_t K = 1; K <= Blocks; ++K) {
            TLarderBufferGuard Guard(File);
            Guard.Get(nullptr, 0, K);
            // Fills the block with the low byte of its number, so block 255 holds 0xFF and block
            // 256 holds zeros. Block numbers start at 1.
            std::memset(Guard->Data(), static_cast<int>(K & 0xFF), TBenchBlockFile::BlockSize);
            Guard->MarkDirty();
        }
        // The blocks have only been marked dirty so far; they are flushed before the header is
        // written and the file is closed.
        File.FlushBuffers();
        File.WriteHeader(true);
        File.CloseFile();
    }
    ~TBenchFile() { unlink(Path.c_str()); }
    void Open(TBenchBlockFile& File, uint32_t Blocks) const {
        File.SetFileName(Path);
        File.OpenFile();
        File.FUsed = Blocks;
        File.InitializeBuffers();
    }
};

void BM_CacheHit_MRUProbe_1000Blocks(benchmark::State& State) {
    const uint32_t Blocks = 1000;
    TBenchFile Data(Blocks);
    TBenchBlockFile File;
    Data.Open(File, Blocks);
    // Loads every block in ascending order, which leaves blocks 997 to 1000 as the last ones used.
    for (uint32_t K = 1; K <= Blocks; ++K) {
        TLarderBufferGuard Guard(File);
        Guard.Get(nullptr, 0, K);
    }
    // Taken after the loading pass, so the counter covers the timed loop alone. Anything above
    // zero means that misses were timed as well.
    const uint32_t ReadsBefore = File.Reads();
    uint32_t K = 0;
    for (auto _ : State) {
        // The last four blocks rotate among the most recently used.
        TLarderBuffer* Buffer = nullptr;
        // K & 3 runs through 0, 1, 2, 3, asking for blocks 1000, 999, 998 and 997 in turn. That
        // matches the four entries given by GetMRUBuffers.
        File.GetBuffer(nullptr, 0, Blocks - (K++ & 3), false, rdNone, Buffer);
        benchmark::DoNotOptimize(Buffer->Data());
        File.PutBuffer(Buffer);
    }
    State.counters["reads"] = File.Reads() - ReadsBefore;
}
BENCHMARK(BM_CacheHit_MRUProbe_1000Blocks);

void BM_CacheHit_BinarySearch_Blocks(benchmark::State& State) {
    const auto Blocks = static_cast<uint32_t>(State.range(0));
    TBenchFile Data(Blocks);
    TBenchBlockFile File;
    Data.Open(File, Blocks);
    for (uint32_t K = 1; K <= Blocks; ++K) {
        TLarderBufferGuard Guard(File);
        Guard.Get(nullptr, 0, K);
    }
    const uint32_t ReadsBefore = File.Reads();
    uint32_t K = 0;
    for (auto _ : State) {
        // A stride coprime to the count never meets the few most recent blocks.
        K = (K + 7919) % Blocks;
        TLarderBuffer* Buffer = nullptr;
        File.GetBuffer(nullptr, 0, K + 1, false, rdNone, Buffer);
        benchmark::DoNotOptimize(Buffer->Data());
        File.PutBuffer(Buffer);
    }
    State.counters["reads"] = File.Reads() - ReadsBefore;
}
BENCHMARK(BM_CacheHit_BinarySearch_Blocks)->Arg(1000)->Arg(8192);

void BM_SequentialRead_ColdCache_ReadAhead(benchmark::State& State) {
    const auto Blocks = static_cast<uint32_t>(bench::BenchSize(20000, 200));
    const auto ReadAhead = static_cast<uint32_t>(State.range(0));
    TBenchFile Data(Blocks);
    TBenchBlockFile File;
    File.FReadAhead = ReadAhead;
    Data.Open(File, Blocks);
    uint64_t Reads = 0;
    for (auto _ : State) {
        // Empties the cache so that every pass starts cold; this is part of the timed work. The
        // operating system may still hold the file's pages, so a read here is a system call but
        // not necessarily a disk access.
        File.FreeBuffers();
        const uint32_t Before = File.Reads();
        for (uint32_t K = 1; K <= Blocks; ++K) {
            TLarderBuffer* Buffer = nullptr;
            File.GetBuffer(nullptr, 0, K, true, rdForward, Buffer);
            benchmark::DoNotOptimize(Buffer->Data());
            File.PutBuffer(Buffer);
        }
        Reads += File.Reads() - Before;
    }
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * Blocks);
    // To be compared with the blocks counter: if every read brought in 8 blocks, 20,000 blocks
    // would take 2,500 reads.
    State.counters["reads_per_pass"] = static_cast<double>(Reads) / static_cast<double>(State.iterations());
    State.counters["blocks"] = Blocks;
}
BENCHMARK(BM_SequentialRead_ColdCache_ReadAhead)->Arg(1)->Arg(8)->Arg(64);

} // namespace
