// MD5 and Blowfish-CBC throughput on 4 KiB buffers, Larder against OpenSSL in
// the same run. Each iteration times a batch of Larder calls and the same
// batch on the peer; vs_peer is Larder's throughput divided by the peer's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/smoke.h"
#include "engine/crypto/crypto_hooks.h"
#include "engine/crypto/md5.h"

#if LARDER_BENCH_OPENSSL
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>
#include <openssl/md5.h>
#endif

namespace {

using TClock = std::chrono::steady_clock;

// Measures MD5 and Blowfish speed on a buffer with a fixed pattern. With OpenSSL present, each
// iteration runs a batch of Larder calls and then an equal batch of OpenSSL calls, so both meet
// the same machine conditions, and the summed times give the rates. Without it, plain loops time
// Larder alone. Keys are set up before the timed loops. A batch makes the timed span long against
// the cost of reading the clock, and its size is also a factor in the byte total.
constexpr int BatchSize = 16;

// Both sizes are multiples of Blowfish's 8-byte block, so CBC needs no padding with either.
size_t BufferBytes() { return static_cast<size_t>(larder::bench::BenchSize(4096, 64)); }

std::vector<uint8_t> Filled(size_t Size) {
    std::vector<uint8_t> Bytes(Size);
    // A repeatable pattern: 17, 148, then 279 cut to 23. As 131 is odd, all 256 byte values occur
    // before the pattern repeats.
    for (size_t I = 0; I < Size; ++I) Bytes[I] = static_cast<uint8_t>(I * 131 + 17);
    return Bytes;
}

// Runs Larder and the peer batch by batch and reports both rates and the ratio.
// The benchmark's own time is Larder's alone (manual time).
template <typename TLarder, typename TPeer>
void Compare(benchmark::State& State, size_t Bytes, TLarder&& Larder, TPeer&& Peer) {
    double LarderSeconds = 0, PeerSeconds = 0;
    for (auto _ : State) {
        auto Start = TClock::now();
        for (int I = 0; I < BatchSize; ++I) Larder();
        // Ends Larder's span and starts the peer's, so one clock reading serves both.
        auto Middle = TClock::now();
        for (int I = 0; I < BatchSize; ++I) Peer();
        auto End = TClock::now();
        const double Own = std::chrono::duration<double>(Middle - Start).count();
        // Needed in every iteration, because the benchmarks that call this are registered with
        // UseManualTime.
        State.SetIterationTime(Own);
        LarderSeconds += Own;
        PeerSeconds += std::chrono::duration<double>(End - Middle).count();
    }
    // Bytes handled by each side: 100 iterations of 16 calls on 4,096 bytes make 6,553,600.
    const double Total = static_cast<double>(State.iterations()) * BatchSize * static_cast<double>(Bytes);
    State.SetBytesProcessed(static_cast<int64_t>(Total));
    // Guards the divisions below; if either sum is zero, the three counters are left out.
    if (LarderSeconds > 0 && PeerSeconds > 0) {
        State.counters["larder_MBps"] = Total / LarderSeconds / 1e6;
        State.counters["peer_MBps"] = Total / PeerSeconds / 1e6;
        // Both sides handle the same bytes, so the ratio of rates is the inverse ratio of times.
        // With 2 s for the peer and 1 s for Larder it is 2.0; above 1 Larder is faster.
        State.counters["vs_peer"] = PeerSeconds / LarderSeconds;
    }
}

#if LARDER_BENCH_OPENSSL

void BM_MD5_4KiB(benchmark::State& State) {
    const std::vector<uint8_t> Data = Filled(BufferBytes());
    Compare(
        State, Data.size(), [&] { benchmark::DoNotOptimize(larder::MD5Digest(Data.data(), Data.size())); },
        [&] {
            unsigned char Digest[MD5_DIGEST_LENGTH];
            // A new context for every call, so that each one does a complete digest as MD5Digest
            // does.
            MD5_CTX Context;
            MD5_Init(&Context);
            MD5_Update(&Context, Data.data(), Data.size());
            MD5_Final(Digest, &Context);
            benchmark::DoNotOptimize(Digest);
        });
}
BENCHMARK(BM_MD5_4KiB)->UseManualTime();

// The engine's path: one buffer through the hooks, chained from the zero vector.
void BM_BlowfishCBC_Encrypt_4KiB(benchmark::State& State) {
    const uint8_t Key[16] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8};
    larder::TLarderCryptoHooks Hooks;
    larder::TLarderCipherData Data;
    // The key schedules of both sides are prepared once, outside the timing, so only the
    // encryption itself is compared.
    Hooks.CryptoInit(Key, sizeof(Key), Data);
    BF_KEY PeerKey;
    BF_set_key(&PeerKey, sizeof(Key), Key);

    std::vector<uint8_t> Buffer = Filled(BufferBytes());
    std::vector<uint8_t> PeerOut(Buffer.size());
    const auto Size = static_cast<uint32_t>(Buffer.size());
    Compare(
        State, Buffer.size(),
        [&] {
            // Works on Buffer directly, so a call starts from what the previous one left. The peer
            // below only reads Buffer and writes to PeerOut.
            Hooks.Encrypt(Data, Buffer.data(), Size);
            benchmark::ClobberMemory();
        },
        [&] {
            // BF_cbc_encrypt updates the vector it is given, so it must be zeroed again for every
            // call or the next one would continue the chain.
            unsigned char IV[8] = {};
            BF_cbc_encrypt(Buffer.data(), PeerOut.data(), static_cast<long>(Size), &PeerKey, IV, BF_ENCRYPT);
            benchmark::ClobberMemory();
        });
}
BENCHMARK(BM_BlowfishCBC_Encrypt_4KiB)->UseManualTime();

void BM_BlowfishCBC_Decrypt_4KiB(benchmark::State& State) {
    const uint8_t Key[16] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8};
    larder::TLarderCryptoHooks Hooks;
    larder::TLarderCipherData Data;
    Hooks.CryptoInit(Key, sizeof(Key), Data);
    BF_KEY PeerKey;
    BF_set_key(&PeerKey, sizeof(Key), Key);

    std::vector<uint8_t> Buffer = Filled(BufferBytes());
    std::vector<uint8_t> PeerOut(Buffer.size());
    const auto Size = static_cast<uint32_t>(Buffer.size());
    Compare(
        State, Buffer.size(),
        [&] {
            // The input is the plain pattern and not real ciphertext. CBC decryption does the same
            // work on any bytes, and the result is not checked.
            Hooks.Decrypt(Data, Buffer.data(), Size);
            benchmark::ClobberMemory();
        },
        [&] {
            unsigned char IV[8] = {};
            BF_cbc_encrypt(Buffer.data(), PeerOut.data(), static_cast<long>(Size), &PeerKey, IV, BF_DECRYPT);
            benchmark::ClobberMemory();
        });
}
BENCHMARK(BM_BlowfishCBC_Decrypt_4KiB)->UseManualTime();

#pragma GCC diagnostic pop

#else

// Without OpenSSL only Larder's own rates are reported.
void BM_MD5_4KiB(benchmark::State& State) {
    const std::vector<uint8_t> Data = Filled(BufferBytes());
    for (auto _ : State) benchmark::DoNotOptimize(larder::MD5Digest(Data.data(), Data.size()));
    // One call per iteration here, so BatchSize is not a factor.
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Data.size()));
}
BENCHMARK(BM_MD5_4KiB);

void BM_BlowfishCBC_Encrypt_4KiB(benchmark::State& State) {
    const uint8_t Key[16] = {};
    larder::TLarderCryptoHooks Hooks;
    larder::TLarderCipherData Data;
    // Done once before the loop, so the key setup is not part of the rate.
    Hooks.CryptoInit(Key, sizeof(Key), Data);
    std::vector<uint8_t> Buffer = Filled(BufferBytes());
    for (auto _ : State) {
        Hooks.Encrypt(Data, Buffer.data(), static_cast<uint32_t>(Buffer.size()));
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Buffer.size()));
}
BENCHMARK(BM_BlowfishCBC_Encrypt_4KiB);

#endif

} // namespace
