// The Blowfish block cipher (64-bit blocks, 16 rounds, halves big-endian) and
// its cipher-block-chaining over the engine's 4184-byte cipher context.
#pragma once

#include <cstddef>
#include <cstdint>

namespace larder {

inline constexpr int BlowfishRounds = 16;
inline constexpr size_t BlowfishBlockSize = 8;

// The cipher context as the engine keeps it: vector, chaining value, the key
// schedule. Callers hold it as raw bytes; the offsets are fixed.
struct TLarderBlowfishContext {
    uint8_t IV[8];
    uint8_t Chain[8];
    uint32_t S[4][256];
    uint32_t P[BlowfishRounds + 2];
};
static_assert(sizeof(TLarderBlowfishContext) == 4184);
static_assert(offsetof(TLarderBlowfishContext, IV) == 0);
static_assert(offsetof(TLarderBlowfishContext, Chain) == 8);
static_assert(offsetof(TLarderBlowfishContext, S) == 16);
static_assert(offsetof(TLarderBlowfishContext, P) == 4112);

// The initial schedule: the fraction of pi in hexadecimal.
extern const uint32_t BlowfishInitialP[BlowfishRounds + 2];
extern const uint32_t BlowfishInitialS[4][256];

// Zeroes vector and chaining value and runs the published key setup. Key bytes
// are taken cyclically; an empty key leaves the pi schedule unmixed.
void BlowfishKeySetup(TLarderBlowfishContext& Context, const void* Key, size_t KeyLen);

// One block of two big-endian halves, without chaining.
void BlowfishEncipher(const TLarderBlowfishContext& Context, uint32_t& Left, uint32_t& Right);
void BlowfishDecipher(const TLarderBlowfishContext& Context, uint32_t& Left, uint32_t& Right);

// Blocks × 8 bytes in place, chaining from and updating Context.Chain.
void BlowfishEncryptCBC(TLarderBlowfishContext& Context, uint8_t* Buffer, size_t Blocks);
void BlowfishDecryptCBC(TLarderBlowfishContext& Context, uint8_t* Buffer, size_t Blocks);

} // namespace larder
