// MD5 with fully unrolled rounds over word-at-a-time loads; the engine hashes
// every record it writes, so this sits on the write path.
#include "engine/crypto/md5.h"

#include <bit>
#include <cstring>

namespace larder {

// Computes MD5 over input that may arrive in pieces of any size. Update feeds whole 64-byte blocks
// straight from the caller's memory to Transform and keeps a remainder of at most 63 bytes in the
// buffer; Final pads that remainder, runs the last one or two blocks and resets the object. The
// total length serves twice, giving the fill of the buffer (length modulo 64) and the bit count in
// the padding. The one-shot functions run the same path on a local object. Words, length and
// digest are copied as they lie in memory, which matches MD5's byte order only on a little-endian
// machine, hence the assertion.
static_assert(std::endian::native == std::endian::little);

namespace {

inline uint32_t Load32(const uint8_t* P) {
    // memcpy because blocks are read from the caller's pointer, which need not be aligned to 4
    // bytes.
    uint32_t V;
    std::memcpy(&V, P, 4);
    return V;
}

// A bitwise choice: y where x has a 1 bit, z where it has a 0. It equals (x & y) | (~x & z) with
// one operation fewer.
#define LARDER_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same choice with z as the selector: x where z is 1, y where it is 0.
#define LARDER_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define LARDER_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define LARDER_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// One step: a becomes b + rotl(a + f(b, c, d) + x + t, s), modulo 2^32. It expands to three bare
// statements, so it must not be the body of an unbraced if or loop.
#define LARDER_MD5_STEP(f, a, b, c, d, x, t, s)                                                                        \
    a += f(b, c, d) + (x) + (t);                                                                                       \
    a = std::rotl(a, s);                                                                                               \
    a += b;

// Processes Count consecutive 64-byte blocks.
void Transform(uint32_t State[4], const uint8_t* Data, size_t Count) {
    // The state lives in locals across all blocks and is stored once at the end. A Count of 0
    // writes back what was read.
    uint32_t A = State[0], B = State[1], C = State[2], D = State[3];
    for (; Count > 0; --Count, Data += 64) {
        const uint32_t X0 = Load32(Data), X1 = Load32(Data + 4), X2 = Load32(Data + 8), X3 = Load32(Data + 12),
                       X4 = Load32(Data + 16), X5 = Load32(Data + 20), X6 = Load32(Data + 24), X7 = Load32(Data + 28),
                       X8 = Load32(Data + 32), X9 = Load32(Data + 36), X10 = Load32(Data + 40), X11 = Load32(Data + 44),
                       X12 = Load32(Data + 48), X13 = Load32(Data + 52), X14 = Load32(Data + 56),
                       X15 = Load32(Data + 60);
        // Kept for the additions after the last round, which mix the state from before the block
        // into the result.
        const uint32_t AA = A, BB = B, CC = C, DD = D;

        // Instead of moving values between variables, each step names them rotated by one place,
        // so after four steps they are back in order. The message words are taken in sequence in
        // the first round, then from X1 in steps of 5, from X5 in steps of 3 and from X0 in steps
        // of 7, modulo 16. Each round uses every word once.
        LARDER_MD5_STEP(LARDER_MD5_F, A, B, C, D, X0, 0xd76aa478, 7)
        LARDER_MD5_STEP(LARDER_MD5_F, D, A, B, C, X1, 0xe8c7b756, 12)
        LARDER_MD5_STEP(LARDER_MD5_F, C, D, A, B, X2, 0x242070db, 17)
        LARDER_MD5_STEP(LARDER_MD5_F, B, C, D, A, X3, 0xc1bdceee, 22)
        LARDER_MD5_STEP(LARDER_MD5_F, A, B, C, D, X4, 0xf57c0faf, 7)
        LARDER_MD5_STEP(LARDER_MD5_F, D, A, B, C, X5, 0x4787c62a, 12)
        LARDER_MD5_STEP(LARDER_MD5_F, C, D, A, B, X6, 0xa8304613, 17)
        LARDER_MD5_STEP(LARDER_MD5_F, B, C, D, A, X7, 0xfd469501, 22)
        LARDER_MD5_STEP(LARDER_MD5_F, A, B, C, D, X8, 0x698098d8, 7)
        LARDER_MD5_STEP(LARDER_MD5_F, D, A, B, C, X9, 0x8b44f7af, 12)
        LARDER_MD5_STEP(LARDER_MD5_F, C, D, A, B, X10, 0xffff5bb1, 17)
        LARDER_MD5_STEP(LARDER_MD5_F, B, C, D, A, X11, 0x895cd7be, 22)
        LARDER_MD5_STEP(LARDER_MD5_F, A, B, C, D, X12, 0x6b901122, 7)
        LARDER_MD5_STEP(LARDER_MD5_F, D, A, B, C, X13, 0xfd987193, 12)
        LARDER_MD5_STEP(LARDER_MD5_F, C, D, A, B, X14, 0xa679438e, 17)
        LARDER_MD5_STEP(LARDER_MD5_F, B, C, D, A, X15, 0x49b40821, 22)

        LARDER_MD5_STEP(LARDER_MD5_G, A, B, C, D, X1, 0xf61e2562, 5)
        LARDER_MD5_STEP(LARDER_MD5_G, D, A, B, C, X6, 0xc040b340, 9)
        LARDER_MD5_STEP(LARDER_MD5_G, C, D, A, B, X11, 0x265e5a51, 14)
        LARDER_MD5_STEP(LARDER_MD5_G, B, C, D, A, X0, 0xe9b6c7aa, 20)
        LARDER_MD5_STEP(LARDER_MD5_G, A, B, C, D, X5, 0xd62f105d, 5)
        LARDER_MD5_STEP(LARDER_MD5_G, D, A, B, C, X10, 0x02441453, 9)
        LARDER_MD5_STEP(LARDER_MD5_G, C, D, A, B, X15, 0xd8a1e681, 14)
        LARDER_MD5_STEP(LARDER_MD5_G, B, C, D, A, X4, 0xe7d3fbc8, 20)
        LARDER_MD5_STEP(LARDER_MD5_G, A, B, C, D, X9, 0x21e1cde6, 5)
        LARDER_MD5_STEP(LARDER_MD5_G, D, A, B, C, X14, 0xc33707d6, 9)
        LARDER_MD5_STEP(LARDER_MD5_G, C, D, A, B, X3, 0xf4d50d87, 14)
        LARDER_MD5_STEP(LARDER_MD5_G, B, C, D, A, X8, 0x455a14ed, 20)
        LARDER_MD5_STEP(LARDER_MD5_G, A, B, C, D, X13, 0xa9e3e905, 5)
        LARDER_MD5_STEP(LARDER_MD5_G, D, A, B, C, X2, 0xfcefa3f8, 9)
        LARDER_MD5_STEP(LARDER_MD5_G, C, D, A, B, X7, 0x676f02d9, 14)
        LARDER_MD5_STEP(LARDER_MD5_G, B, C, D, A, X12, 0x8d2a4c8a, 20)

        LARDER_MD5_STEP(LARDER_MD5_H, A, B, C, D, X5, 0xfffa3942, 4)
        LARDER_MD5_STEP(LARDER_MD5_H, D, A, B, C, X8, 0x8771f681, 11)
        LARDER_MD5_STEP(LARDER_MD5_H, C, D, A, B, X11, 0x6d9d6122, 16)
        LARDER_MD5_STEP(LARDER_MD5_H, B, C, D, A, X14, 0xfde5380c, 23)
        LARDER_MD5_STEP(LARDER_MD5_H, A, B, C, D, X1, 0xa4beea44, 4)
        LARDER_MD5_STEP(LARDER_MD5_H, D, A, B, C, X4, 0x4bdecfa9, 11)
        LARDER_MD5_STEP(LARDER_MD5_H, C, D, A, B, X7, 0xf6bb4b60, 16)
        LARDER_MD5_STEP(LARDER_MD5_H, B, C, D, A, X10, 0xbebfbc70, 23)
        LARDER_MD5_STEP(LARDER_MD5_H, A, B, C, D, X13, 0x289b7ec6, 4)
        LARDER_MD5_STEP(LARDER_MD5_H, D, A, B, C, X0, 0xeaa127fa, 11)
        LARDER_MD5_STEP(LARDER_MD5_H, C, D, A, B, X3, 0xd4ef3085, 16)
        LARDER_MD5_STEP(LARDER_MD5_H, B, C, D, A, X6, 0x04881d05, 23)
        LARDER_MD5_STEP(LARDER_MD5_H, A, B, C, D, X9, 0xd9d4d039, 4)
        LARDER_MD5_STEP(LARDER_MD5_H, D, A, B, C, X12, 0xe6db99e5, 11)
        LARDER_MD5_STEP(LARDER_MD5_H, C, D, A, B, X15, 0x1fa27cf8, 16)
        LARDER_MD5_STEP(LARDER_MD5_H, B, C, D, A, X2, 0xc4ac5665, 23)

        LARDER_MD5_STEP(LARDER_MD5_I, A, B, C, D, X0, 0xf4292244, 6)
        LARDER_MD5_STEP(LARDER_MD5_I, D, A, B, C, X7, 0x432aff97, 10)
        LARDER_MD5_STEP(LARDER_MD5_I, C, D, A, B, X14, 0xab9423a7, 15)
        LARDER_MD5_STEP(LARDER_MD5_I, B, C, D, A, X5, 0xfc93a039, 21)
        LARDER_MD5_STEP(LARDER_MD5_I, A, B, C, D, X12, 0x655b59c3, 6)
        LARDER_MD5_STEP(LARDER_MD5_I, D, A, B, C, X3, 0x8f0ccc92, 10)
        LARDER_MD5_STEP(LARDER_MD5_I, C, D, A, B, X10, 0xffeff47d, 15)
        LARDER_MD5_STEP(LARDER_MD5_I, B, C, D, A, X1, 0x85845dd1, 21)
        LARDER_MD5_STEP(LARDER_MD5_I, A, B, C, D, X8, 0x6fa87e4f, 6)
        LARDER_MD5_STEP(LARDER_MD5_I, D, A, B, C, X15, 0xfe2ce6e0, 10)
        LARDER_MD5_STEP(LARDER_MD5_I, C, D, A, B, X6, 0xa3014314, 15)
        LARDER_MD5_STEP(LARDER_MD5_I, B, C, D, A, X13, 0x4e0811a1, 21)
        LARDER_MD5_STEP(LARDER_MD5_I, A, B, C, D, X4, 0xf7537e82, 6)
        LARDER_MD5_STEP(LARDER_MD5_I, D, A, B, C, X11, 0xbd3af235, 10)
        LARDER_MD5_STEP(LARDER_MD5_I, C, D, A, B, X2, 0x2ad7d2bb, 15)
        LARDER_MD5_STEP(LARDER_MD5_I, B, C, D, A, X9, 0xeb86d391, 21)

        A += AA;
        B += BB;
        C += CC;
        D += DD;
    }
    State[0] = A;
    State[1] = B;
    State[2] = C;
    State[3] = D;
}

#undef LARDER_MD5_STEP
#undef LARDER_MD5_F
#undef LARDER_MD5_G
#undef LARDER_MD5_H
#undef LARDER_MD5_I

} // namespace

// FState has no initialiser of its own, so it is undefined until Reset has run.
TLarderMD5::TLarderMD5() { Reset(); }

void TLarderMD5::Reset() {
    // The four start values fixed by MD5. The buffer needs no clearing: with a length of 0, none
    // of its bytes count as pending.
    FState[0] = 0x67452301;
    FState[1] = 0xefcdab89;
    FState[2] = 0x98badcfe;
    FState[3] = 0x10325476;
    FLength = 0;
}

void TLarderMD5::Update(const void* Data, size_t Size) {
    auto* In = static_cast<const uint8_t*>(Data);
    // Taken before the length grows, because it means the bytes already waiting. For 100 bytes
    // followed by 50, the first call hashes 64 and keeps 36; the second adds 28 to complete a
    // block and keeps 22, which is 150 modulo 64.
    size_t Used = static_cast<size_t>(FLength % 64);
    FLength += Size;
    if (Used != 0) {
        const size_t Take = Size < 64 - Used ? Size : 64 - Used;
        std::memcpy(FBuffer + Used, In, Take);
        In += Take;
        Size -= Take;
        // Still short of a block, so all input is in the buffer. Going on would be wrong, as the
        // copy at the end writes from the start of the buffer.
        if (Used + Take < 64)
            return;
        Transform(FState, FBuffer, 1);
    }
    if (Size >= 64) {
        Transform(FState, In, Size / 64);
        // Rounds down to whole blocks, 100 to 64, and has to come before Size is reduced to the
        // remainder.
        In += Size & ~size_t{63};
        Size %= 64;
    }
    if (Size != 0)
        std::memcpy(FBuffer, In, Size);
}

TMD5Digest TLarderMD5::Final() {
    // Counts the message only, so it is taken before padding. It wraps modulo 2^64, as MD5 defines
    // it.
    const uint64_t BitLength = FLength * 8;
    size_t Used = static_cast<size_t>(FLength % 64);
    // There is room for this byte, since at most 63 are ever waiting.
    FBuffer[Used++] = 0x80;
    // The length needs the last 8 bytes of a block. With 55 bytes waiting, the marker brings Used
    // to 56 and everything fits; with 56 it becomes 57, so this block is filled with zeros and a
    // second one carries the length.
    if (Used > 56) {
        std::memset(FBuffer + Used, 0, 64 - Used);
        Transform(FState, FBuffer, 1);
        Used = 0;
    }
    std::memset(FBuffer + Used, 0, 56 - Used);
    std::memcpy(FBuffer + 56, &BitLength, 8);
    Transform(FState, FBuffer, 1);

    TMD5Digest Result;
    // The digest is the four state words, low byte first. It must be copied out before Reset
    // overwrites them.
    std::memcpy(Result.Bytes, FState, 16);
    Reset();
    return Result;
}

TMD5Digest MD5Digest(const void* Data, size_t Size) {
    TLarderMD5 Hash;
    Hash.Update(Data, Size);
    return Hash.Final();
}

// An empty view may have a null data pointer; with Size 0 and nothing buffered, Update does not
// touch it.
TMD5Digest MD5Digest(std::string_view Text) { return MD5Digest(Text.data(), Text.size()); }

} // namespace larder
