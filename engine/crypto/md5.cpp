// MD5 (RFC 1321). Temporary stand-in until the crypto work lands.
#include "engine/crypto/md5.h"

#include <algorithm>
#include <cstring>

namespace larder {

namespace {

constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr uint32_t R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

uint32_t Rotl(uint32_t X, uint32_t N) { return (X << N) | (X >> (32 - N)); }

} // namespace

TLarderMD5::TLarderMD5() : FState{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, FBuffer{} {}

void TLarderMD5::Transform(const uint8_t* Block) {
    uint32_t M[16];
    std::memcpy(M, Block, 64);
    uint32_t A = FState[0], B = FState[1], C = FState[2], D = FState[3];
    for (uint32_t I = 0; I < 64; ++I) {
        uint32_t F, G;
        if (I < 16) { F = (B & C) | (~B & D); G = I; }
        else if (I < 32) { F = (D & B) | (~D & C); G = (5 * I + 1) % 16; }
        else if (I < 48) { F = B ^ C ^ D; G = (3 * I + 5) % 16; }
        else { F = C ^ (B | ~D); G = (7 * I) % 16; }
        uint32_t T = D;
        D = C;
        C = B;
        B = B + Rotl(A + F + K[I] + M[G], R[I]);
        A = T;
    }
    FState[0] += A; FState[1] += B; FState[2] += C; FState[3] += D;
}

void TLarderMD5::Update(const void* Data, size_t Size) {
    auto* P = static_cast<const uint8_t*>(Data);
    size_t Used = FLength % 64;
    FLength += Size;
    while (Size > 0) {
        size_t Take = std::min<size_t>(64 - Used, Size);
        std::memcpy(FBuffer + Used, P, Take);
        Used += Take; P += Take; Size -= Take;
        if (Used == 64) { Transform(FBuffer); Used = 0; }
    }
}

TMD5Digest TLarderMD5::Final() {
    uint64_t Bits = FLength * 8;
    uint8_t Pad = 0x80;
    Update(&Pad, 1);
    uint8_t Zero = 0;
    while (FLength % 64 != 56) Update(&Zero, 1);
    uint8_t Len[8];
    std::memcpy(Len, &Bits, 8);
    Update(Len, 8);
    TMD5Digest Result;
    std::memcpy(Result.Bytes, FState, 16);
    return Result;
}

TMD5Digest MD5Digest(const void* Data, size_t Size) {
    TLarderMD5 M;
    M.Update(Data, Size);
    return M.Final();
}

TMD5Digest MD5Digest(std::string_view Text) { return MD5Digest(Text.data(), Text.size()); }

} // namespace larder
