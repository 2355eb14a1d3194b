// Blowfish with unrolled rounds. Encrypting in CBC mode is one serial chain;
// deciphering is not, so decryption runs two blocks side by side.
#include "engine/crypto/blowfish.h"

#include <bit>
#include <cstring>

namespace larder {

namespace {

// Reads four bytes as a big-endian word on a little-endian host: bytes 01 02 03 04 load as
// 0x04030201 and the swap makes 0x01020304. The copy through memcpy lets P have any alignment,
// which a cast to uint32_t* would not.
inline uint32_t LoadBE(const uint8_t* P) {
    uint32_t V;
    std::memcpy(&V, P, 4);
    return __builtin_bswap32(V);
}

// Inverse of LoadBE, with the same reliance on a little-endian host. V is a by-value copy, so
// swapping it leaves the caller's word as it was.
inline void StoreBE(uint8_t* P, uint32_t V) {
    V = __builtin_bswap32(V);
    std::memcpy(P, &V, 4);
}

// Each byte of x, highest first, selects an entry from its own box: 0x01020304 gives ((S[0][1] +
// S[1][2]) ^ S[2][3]) + S[3][4]. The sums wrap modulo 2^32, and the brackets matter because + and
// ^ cannot be reordered. x is evaluated four times, so pass a plain variable without side effects.
#define LARDER_BF_F(S, x)                                                                                              \
    ((((S)[0][(x) >> 24] + (S)[1][((x) >> 16) & 0xFF]) ^ (S)[2][((x) >> 8) & 0xFF]) + (S)[3][(x)&0xFF])

// One round pair step: Target ^= F(Source) ^ P[i].
#define LARDER_BF_ROUND(S, P, Target, Source, i) Target ^= LARDER_BF_F(S, Source) ^ (P)[i];

// The halves trade roles from round to round instead of trading values, so after the sixteenth
// round the left output half sits in R and the right one in L; callers must store them crosswise.
// The sixteen rounds are written out, so changing BlowfishRounds alone would not change them. It
// expands to several statements with their own semicolons, so it needs braces under an if or a
// loop.
#define LARDER_BF_ENCIPHER(S, P, L, R)                                                                                 \
    L ^= (P)[0];                                                                                                       \
    LARDER_BF_ROUND(S, P, R, L, 1)                                                                                     \
    LARDER_BF_ROUND(S, P, L, R, 2)                                                                                     \
    LARDER_BF_ROUND(S, P, R, L, 3)                                                                                     \
    LARDER_BF_ROUND(S, P, L, R, 4)                                                                                     \
    LARDER_BF_ROUND(S, P, R, L, 5)                                                                                     \
    LARDER_BF_ROUND(S, P, L, R, 6)                                                                                     \
    LARDER_BF_ROUND(S, P, R, L, 7)                                                                                     \
    LARDER_BF_ROUND(S, P, L, R, 8)                                                                                     \
    LARDER_BF_ROUND(S, P, R, L, 9)                                                                                     \
    LARDER_BF_ROUND(S, P, L, R, 10)                                                                                    \
    LARDER_BF_ROUND(S, P, R, L, 11)                                                                                    \
    LARDER_BF_ROUND(S, P, L, R, 12)                                                                                    \
    LARDER_BF_ROUND(S, P, R, L, 13)                                                                                    \
    LARDER_BF_ROUND(S, P, L, R, 14)                                                                                    \
    LARDER_BF_ROUND(S, P, R, L, 15)                                                                                    \
    LARDER_BF_ROUND(S, P, L, R, 16)                                                                                    \
    R ^= (P)[17];

// The same network with the subkeys taken from 17 down to 0. F itself is not inverted: each round
// XORs the same F value into the same half again, which cancels it. The halves come out crosswise
// here too.
#define LARDER_BF_DECIPHER(S, P, L, R)                                                                                 \
    L ^= (P)[17];                                                                                                      \
    LARDER_BF_ROUND(S, P, R, L, 16)                                                                                    \
    LARDER_BF_ROUND(S, P, L, R, 15)                                                                                    \
    LARDER_BF_ROUND(S, P, R, L, 14)                                                                                    \
    LARDER_BF_ROUND(S, P, L, R, 13)                                                                                    \
    LARDER_BF_ROUND(S, P, R, L, 12)                                                                                    \
    LARDER_BF_ROUND(S, P, L, R, 11)                                                                                    \
    LARDER_BF_ROUND(S, P, R, L, 10)                                                                                    \
    LARDER_BF_ROUND(S, P, L, R, 9)                                                                                     \
    LARDER_BF_ROUND(S, P, R, L, 8)                                                                                     \
    LARDER_BF_ROUND(S, P, L, R, 7)                                                                                     \
    LARDER_BF_ROUND(S, P, R, L, 6)                                                                                     \
    LARDER_BF_ROUND(S, P, L, R, 5)                                                                                     \
    LARDER_BF_ROUND(S, P, R, L, 4)                                                                                     \
    LARDER_BF_ROUND(S, P, L, R, 3)                                                                                     \
    LARDER_BF_ROUND(S, P, R, L, 2)                                                                                     \
    LARDER_BF_ROUND(S, P, L, R, 1)                                                                                     \
    R ^= (P)[0];

// Two blocks interleaved, so their table look-ups overlap.
#define LARDER_BF_ROUND2(S, P, T1, S1, T2, S2, i)                                                                      \
    T1 ^= LARDER_BF_F(S, S1) ^ (P)[i];                                                                                 \
    T2 ^= LARDER_BF_F(S, S2) ^ (P)[i];

// Gives the same result as two separate LARDER_BF_DECIPHER runs. The four halves must be distinct
// variables, since the steps of both blocks alternate within each round.
#define LARDER_BF_DECIPHER2(S, P, L1, R1, L2, R2)                                                                      \
    L1 ^= (P)[17];                                                                                                     \
    L2 ^= (P)[17];                                                                                                     \
    LARDER_BF_ROUND2(S, P, R1, L1, R2, L2, 16)                                                                         \
    LARDER_BF_ROUND2(S, P, L1, R1, L2, R2, 15)                                                                         \
    LARDER_BF_ROUND2(S, P, R1, L1, R2, L2, 14)                                                                         \
    LARDER_BF_ROUND2(S, P, L1, R1, L2, R2, 13)                                                                         \
    LARDER_BF_ROUND2(S, P, R1, L1, R2, L2, 12)                                                                         \
    LARDER_BF_ROUND2(S, P, L1, R1, L2, R2, 11)                                                                         \
    LARDER_BF_ROUND2(S, P, R1, L1, R2, L2, 10)                                                                         \
    LARDER_BF_ROUND2(S, P, L1, R1, L2, R2, 9)                                                                          \
    LARDER_BF_ROUND2(S, P, R1, L1, R2, L2, 8)                                                                          \
    LARDER_BF_ROUND2(S, P, L1, R1, L2, R2, 7)                                                                          \
    LARDER_BF_ROUND2(S, P, R1, L1, R2, L2, 6)                                                                          \
    LARDER_BF_ROUND2(S, P, L1, R1, L2, R2, 5)                                                                          \
    LARDER_BF_ROUND2(S, P, R1, L1, R2, L2, 4)                                                                          \
    LARDER_BF_ROUND2(S, P, L1, R1, L2, R2, 3)                                                                          \
    LARDER_BF_ROUND2(S, P, R1, L1, R2, L2, 2)                                                                          \
    LARDER_BF_ROUND2(S, P, L1, R1, L2, R2, 1)                                                                          \
    R1 ^= (P)[0];                                                                                                      \
    R2 ^= (P)[0];

} // namespace

// Enciphers one block in place, without chaining; Context is only read. BlowfishKeySetup calls
// this while it is still replacing the tables, so it must work from whatever P and S hold at the
// moment of the call.
void BlowfishEncipher(const TLarderBlowfishContext& Context, uint32_t& Left, uint32_t& Right) {
    const auto& S = Context.S;
    const uint32_t* P = Context.P;
    uint32_t L = Left, R = Right;
    LARDER_BF_ENCIPHER(S, P, L, R)
    Left = R;
    // With the assignment before it, this uncrosses the halves, so the result can go straight into
    // BlowfishDecipher as Left and Right.
    Right = L;
}

// Undoes BlowfishEncipher under the same tables. Left arrives as the half last XORed with P[17],
// so the first step removes exactly that, and the rounds then peel off from 16 to 1.
void BlowfishDecipher(const TLarderBlowfishContext& Context, uint32_t& Left, uint32_t& Right) {
    const auto& S = Context.S;
    const uint32_t* P = Context.P;
    uint32_t L = Left, R = Right;
    LARDER_BF_DECIPHER(S, P, L, R)
    Left = R;
    Right = L;
}

// Builds the key-dependent tables in three steps whose order is fixed: load the initial tables,
// XOR the key into P, then replace P and S with successive cipher outputs. It must run before any
// other function here uses the context.
void BlowfishKeySetup(TLarderBlowfishContext& Context, const void* Key, size_t KeyLen) {
    // Clearing these means the first CBC block after key setup is XORed with zero unless the
    // caller fills Chain, which therefore has to happen after this call.
    std::memset(Context.IV, 0, sizeof(Context.IV));
    std::memset(Context.Chain, 0, sizeof(Context.Chain));
    // The schedule below changes both tables in place, so they are reloaded each time; setting a
    // new key on a used context gives the same tables as on a fresh one.
    std::memcpy(Context.S, BlowfishInitialS, sizeof(Context.S));
    std::memcpy(Context.P, BlowfishInitialP, sizeof(Context.P));

    auto* KeyBytes = static_cast<const uint8_t*>(Key);
    // With a zero length Key is not read and may be null; the schedule then runs on the unmixed P.
    if (KeyLen != 0) {
        size_t K = 0;
        // K carries over between words, so a short key repeats across P: key bytes a b c give the
        // words abca, bcab, cabc and so on. The 18 words take 72 bytes, and key bytes beyond that
        // have no effect.
        for (uint32_t& Word : Context.P) {
            uint32_t Mix = 0;
            for (int I = 0; I < 4; ++I) {
                Mix = (Mix << 8) | KeyBytes[K];
                // Wraps to the first key byte without a division; K stays below KeyLen, so a
                // one-byte key keeps reading index 0.
                K = K + 1 == KeyLen ? 0 : K + 1;
            }
            Word ^= Mix;
        }
    }

    // This pair is never reset: each output is the next input, through P and then on through the
    // boxes.
    uint32_t L = 0, R = 0;
    // Each pass already uses the words replaced before it: P[0] and P[1] come from enciphering
    // zeros, and P[2] and P[3] from enciphering that result with the new P[0] and P[1]. Computing
    // all the words first and storing them later would give other tables.
    for (int I = 0; I < BlowfishRounds + 2; I += 2) {
        BlowfishEncipher(Context, L, R);
        Context.P[I] = L;
        Context.P[I + 1] = R;
    }
    // Starts only once P is final, and goes box by box in index order, two entries per call, with
    // the entries already replaced taking part in the later calls.
    for (auto& Box : Context.S)
        for (int I = 0; I < 256; I += 2) {
            BlowfishEncipher(Context, L, R);
            Box[I] = L;
            Box[I + 1] = R;
        }
}

// Encrypts whole 8-byte blocks in place; Blocks counts blocks, not bytes, and padding is up to the
// caller. The running value lives in Context.Chain, so two calls on adjacent pieces give the same
// bytes as one call on the whole.
void BlowfishEncryptCBC(TLarderBlowfishContext& Context, uint8_t* Buffer, size_t Blocks) {
    if (Blocks == 0)
        return;
    const auto& S = Context.S;
    uint32_t P[BlowfishRounds + 2];
    // Stores through a uint8_t pointer may alias Context, so subkeys read from there might have to
    // be reloaded after each block; a local copy avoids that.
    std::memcpy(P, Context.P, sizeof(P));
    uint32_t CL = LoadBE(Context.Chain), CR = LoadBE(Context.Chain + 4);
    for (; Blocks > 0; --Blocks, Buffer += 8) {
        // The previous ciphertext block goes in before enciphering, so each block has to wait for
        // the one before it.
        uint32_t L = LoadBE(Buffer) ^ CL;
        uint32_t R = LoadBE(Buffer + 4) ^ CR;
        LARDER_BF_ENCIPHER(S, P, L, R)
        CL = R;
        CR = L;
        StoreBE(Buffer, CL);
        StoreBE(Buffer + 4, CR);
    }
    // Keeps the last ciphertext block for the next call. Context.IV is not touched, so starting a
    // new chain means writing Chain again.
    StoreBE(Context.Chain, CL);
    StoreBE(Context.Chain + 4, CR);
}

// Reverses BlowfishEncryptCBC in place, provided Chain holds the value it had when encryption of
// this data began.
void BlowfishDecryptCBC(TLarderBlowfishContext& Context, uint8_t* Buffer, size_t Blocks) {
    if (Blocks == 0)
        return;
    const auto& S = Context.S;
    uint32_t P[BlowfishRounds + 2];
    std::memcpy(P, Context.P, sizeof(P));
    uint32_t CL = LoadBE(Context.Chain), CR = LoadBE(Context.Chain + 4);
    // Takes pairs while at least two blocks remain: five blocks make two passes here and leave one
    // for the code below.
    for (; Blocks >= 2; Blocks -= 2, Buffer += 16) {
        // All four ciphertext words are saved before anything is stored, because the output
        // overwrites them and they are still needed as chain values.
        const uint32_t C1L = LoadBE(Buffer), C1R = LoadBE(Buffer + 4);
        const uint32_t C2L = LoadBE(Buffer + 8), C2R = LoadBE(Buffer + 12);
        uint32_t L1 = C1L, R1 = C1R, L2 = C2L, R2 = C2R;
        LARDER_BF_DECIPHER2(S, P, L1, R1, L2, R2)
        StoreBE(Buffer, R1 ^ CL);
        StoreBE(Buffer + 4, L1 ^ CR);
        // The second block's chain value is the first block's ciphertext, not its plaintext, which
        // is why the pair can be deciphered together.
        StoreBE(Buffer + 8, R2 ^ C1L);
        StoreBE(Buffer + 12, L2 ^ C1R);
        CL = C2L;
        CR = C2R;
    }
    // Only an odd count gets here, with CL and CR already holding the ciphertext of the block just
    // before.
    if (Blocks == 1) {
        const uint32_t CiL = LoadBE(Buffer), CiR = LoadBE(Buffer + 4);
        uint32_t L = CiL, R = CiR;
        LARDER_BF_DECIPHER(S, P, L, R)
        StoreBE(Buffer, R ^ CL);
        StoreBE(Buffer + 4, L ^ CR);
        CL = CiL;
        CR = CiR;
    }
    // Leaves the last ciphertext block, as encryption does, so a long buffer may be decrypted in
    // pieces of any number of blocks.
    StoreBE(Context.Chain, CL);
    StoreBE(Context.Chain + 4, CR);
}

} // namespace larder
