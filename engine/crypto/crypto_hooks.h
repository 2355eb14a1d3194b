// The engine's cipher and compression hooks: built-in routines or the
// application's callbacks.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/types/md5_digest.h"

namespace larder {

inline constexpr uint32_t CipherContextSize = 4184;
// A cipher context: the bytes the init routine produced (4184 by default).
using TLarderCipherData = std::vector<uint8_t>;
using TCryptoInitCallback = void (*)(void* ClientData, const void* Key, uint32_t KeyLen, TLarderCipherData& OutData);
using TCryptoBlockCallback = void (*)(void* ClientData, TLarderCipherData& Data, uint8_t* Block8);
using TCryptoResetCallback = void (*)(void* ClientData, TLarderCipherData& Data);
using TCompressCallback = void (*)(void* ClientData, const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out,
                                   uint8_t Level);
using TDecompressCallback = void (*)(void* ClientData, const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out);

class TLarderCryptoHooks {
public:
    void SetCryptoInitCallback(void* ClientData, TCryptoInitCallback Routine);
    void SetEncryptBlockCallback(void* ClientData, TCryptoBlockCallback Routine);
    void SetDecryptBlockCallback(void* ClientData, TCryptoBlockCallback Routine);
    void SetCryptoResetCallback(void* ClientData, TCryptoResetCallback Routine);
    void SetCompressCallback(void* ClientData, TCompressCallback Routine);
    void SetDecompressCallback(void* ClientData, TDecompressCallback Routine);
    void ClearCallbacks();

    void CryptoInit(const void* Key, uint32_t KeyLen, TLarderCipherData& OutData);
    void EncryptBlock(TLarderCipherData& Data, uint8_t* Block8);
    void DecryptBlock(TLarderCipherData& Data, uint8_t* Block8);
    void CryptoReset(TLarderCipherData& Data);
    void Encrypt(TLarderCipherData& Data, uint8_t* Buffer, uint32_t BufferSize);
    void Decrypt(TLarderCipherData& Data, uint8_t* Buffer, uint32_t BufferSize);
    void Compress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out, uint8_t Level);
    void Decompress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out);

private:
    void* FCryptoInitData = nullptr;
    TCryptoInitCallback FCryptoInit = nullptr;
    void* FEncryptBlockData = nullptr;
    TCryptoBlockCallback FEncryptBlock = nullptr;
    void* FDecryptBlockData = nullptr;
    TCryptoBlockCallback FDecryptBlock = nullptr;
    void* FCryptoResetData = nullptr;
    TCryptoResetCallback FCryptoReset = nullptr;
    void* FCompressData = nullptr;
    TCompressCallback FCompress = nullptr;
    void* FDecompressData = nullptr;
    TDecompressCallback FDecompress = nullptr;
};

TMD5Digest MakePasswordCheckValue(TLarderCryptoHooks& Hooks, TLarderCipherData& Data, const TMD5Digest& PasswordDigest);

} // namespace larder
