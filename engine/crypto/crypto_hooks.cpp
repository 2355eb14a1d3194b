// Temporary stand-in for the cipher and compression hooks: the buffer logic
// is real, the block cipher is a placeholder until the crypto work lands.
#include "engine/crypto/crypto_hooks.h"

#include <cstring>
#include <zlib.h>

#include "engine/core/engine_manager.h"

namespace larder {

namespace {

uint64_t Load(const uint8_t* P) { uint64_t V; std::memcpy(&V, P, 8); return V; }
void Store(uint8_t* P, uint64_t V) { std::memcpy(P, &V, 8); }
uint64_t Rotl(uint64_t X, int N) { return (X << N) | (X >> (64 - N)); }
uint64_t Rotr(uint64_t X, int N) { return (X >> N) | (X << (64 - N)); }

uint64_t KeyWord(const TLarderCipherData& D, int I) { return Load(D.data() + 16 + 8 * I); }

} // namespace

void TLarderCryptoHooks::SetCryptoInitCallback(void* C, TCryptoInitCallback R) { FCryptoInitData = C; FCryptoInit = R; }
void TLarderCryptoHooks::SetEncryptBlockCallback(void* C, TCryptoBlockCallback R) { FEncryptBlockData = C; FEncryptBlock = R; }
void TLarderCryptoHooks::SetDecryptBlockCallback(void* C, TCryptoBlockCallback R) { FDecryptBlockData = C; FDecryptBlock = R; }
void TLarderCryptoHooks::SetCryptoResetCallback(void* C, TCryptoResetCallback R) { FCryptoResetData = C; FCryptoReset = R; }
void TLarderCryptoHooks::SetCompressCallback(void* C, TCompressCallback R) { FCompressData = C; FCompress = R; }
void TLarderCryptoHooks::SetDecompressCallback(void* C, TDecompressCallback R) { FDecompressData = C; FDecompress = R; }
void TLarderCryptoHooks::ClearCallbacks() { *this = TLarderCryptoHooks(); }

void TLarderCryptoHooks::CryptoInit(const void* Key, uint32_t KeyLen, TLarderCipherData& OutData) {
    if (FCryptoInit) return FCryptoInit(FCryptoInitData, Key, KeyLen, OutData);
    OutData.assign(CipherContextSize, 0);
    auto* K = static_cast<const uint8_t*>(Key);
    for (uint32_t I = 0; I < CipherContextSize - 16; ++I)
        OutData[16 + I] = static_cast<uint8_t>((KeyLen ? K[I % KeyLen] : 0) ^ (I * 131u + 7u));
}

void TLarderCryptoHooks::EncryptBlock(TLarderCipherData& Data, uint8_t* Block8) {
    if (FEncryptBlock) return FEncryptBlock(FEncryptBlockData, Data, Block8);
    uint64_t V = Load(Block8) ^ Load(Data.data() + 8);
    V = Rotl(V ^ KeyWord(Data, 0), 13) + KeyWord(Data, 1);
    Store(Block8, V);
    Store(Data.data() + 8, V);
}

void TLarderCryptoHooks::DecryptBlock(TLarderCipherData& Data, uint8_t* Block8) {
    if (FDecryptBlock) return FDecryptBlock(FDecryptBlockData, Data, Block8);
    uint64_t C = Load(Block8);
    uint64_t V = Rotr(C - KeyWord(Data, 1), 13) ^ KeyWord(Data, 0);
    Store(Block8, V ^ Load(Data.data() + 8));
    Store(Data.data() + 8, C);
}

void TLarderCryptoHooks::CryptoReset(TLarderCipherData& Data) {
    if (FCryptoReset) return FCryptoReset(FCryptoResetData, Data);
    std::memcpy(Data.data() + 8, Data.data(), 8);
}

void TLarderCryptoHooks::Encrypt(TLarderCipherData& Data, uint8_t* Buffer, uint32_t BufferSize) {
    try {
        for (uint32_t I = 0; I + 8 <= BufferSize; I += 8) EncryptBlock(Data, Buffer + I);
    } catch (...) {
        CryptoReset(Data);
        throw;
    }
    CryptoReset(Data);
}

void TLarderCryptoHooks::Decrypt(TLarderCipherData& Data, uint8_t* Buffer, uint32_t BufferSize) {
    try {
        for (uint32_t I = 0; I + 8 <= BufferSize; I += 8) DecryptBlock(Data, Buffer + I);
    } catch (...) {
        CryptoReset(Data);
        throw;
    }
    CryptoReset(Data);
}

void TLarderCryptoHooks::Compress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out, uint8_t Level) {
    if (FCompress) return FCompress(FCompressData, In, InBytes, Out, Level);
    uLongf Size = compressBound(InBytes);
    Out.resize(Size);
    if (compress2(Out.data(), &Size, In, InBytes, Level) != Z_OK) RaiseError(errCompressError);
    Out.resize(Size);
}

void TLarderCryptoHooks::Decompress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out) {
    if (FDecompress) return FDecompress(FDecompressData, In, InBytes, Out);
    uLongf Size = 65536;
    for (;;) {
        Out.resize(Size);
        uLongf Got = Size;
        int R = uncompress(Out.data(), &Got, In, InBytes);
        if (R == Z_OK) { Out.resize(Got); return; }
        if (R != Z_BUF_ERROR || Size > (1u << 30)) RaiseError(errDecompressError);
        Size += 65536;
    }
}

TMD5Digest MakePasswordCheckValue(TLarderCryptoHooks& Hooks, TLarderCipherData& Data, const TMD5Digest& PasswordDigest) {
    TMD5Digest Result = PasswordDigest;
    Hooks.Encrypt(Data, Result.Bytes, sizeof(Result.Bytes));
    return Result;
}

} // namespace larder
