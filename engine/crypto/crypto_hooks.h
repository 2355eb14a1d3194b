// The engine's cipher and compression hooks: built-in Blowfish and zlib, each
// replaceable by an application callback.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/types/md5_digest.h"

namespace larder {

inline constexpr uint32_t CipherContextSize = 4184;

// A cipher context: the bytes the init routine produced (4184 by default).
using TLarderCipherData = std::vector<uint8_t>;
using TCryptoInitCallback = void (*)(void* ClientData, const void* Key, uint32_t KeyLen, TLarderCipherData& OutData);
// Encrypt or decrypt one 8-byte block in place.
using TCryptoBlockCallback = void (*)(void* ClientData, TLarderCipherData& Data, uint8_t* Block8);
using TCryptoResetCallback = void (*)(void* ClientData, TLarderCipherData& Data);
using TCompressCallback = void (*)(void* ClientData, const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out,
                                   uint8_t Level);
using TDecompressCallback = void (*)(void* ClientData, const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out);

class TLarderCryptoHooks {
public:
    // A routine of nullptr puts the built-in one back for that hook.
    void SetCryptoInitCallback(void* ClientData, TCryptoInitCallback Routine);
    void SetEncryptBlockCallback(void* ClientData, TCryptoBlockCallback Routine);
    void SetDecryptBlockCallback(void* ClientData, TCryptoBlockCallback Routine);
    void SetCryptoResetCallback(void* ClientData, TCryptoResetCallback Routine);
    void SetCompressCallback(void* ClientData, TCompressCallback Routine);
    void SetDecompressCallback(void* ClientData, TDecompressCallback Routine);
    // Back to the built-in Blowfish and zlib.
    void ClearCallbacks();

    // OutData is replaced by a fresh context keyed with Key.
    void CryptoInit(const void* Key, uint32_t KeyLen, TLarderCipherData& OutData);
    // One block, chained through the context's chaining value.
    void EncryptBlock(TLarderCipherData& Data, uint8_t* Block8);
    void DecryptBlock(TLarderCipherData& Data, uint8_t* Block8);
    // The chaining value back to the initialisation vector.
    void CryptoReset(TLarderCipherData& Data);
    // A whole buffer as one chain from the zero vector: BufferSize / 8 blocks,
    // the tail of BufferSize % 8 bytes left clear, and the context reset
    // afterwards, also when an error passes.
    void Encrypt(TLarderCipherData& Data, uint8_t* Buffer, uint32_t BufferSize);
    void Decrypt(TLarderCipherData& Data, uint8_t* Buffer, uint32_t BufferSize);

    // Out becomes one zlib stream of In at Level; raises errCompressError on failure.
    // Empty input gives empty output and is never compressed.
    void Compress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out, uint8_t Level);
    // Out becomes the content of the zlib stream In; raises errDecompressError on failure.
    // Empty input gives empty output.
    void Decompress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out);

private:
    void* FCryptoInitClientData = nullptr;
    TCryptoInitCallback FCryptoInitCallback = nullptr;
    void* FEncryptBlockClientData = nullptr;
    TCryptoBlockCallback FEncryptBlockCallback = nullptr;
    void* FDecryptBlockClientData = nullptr;
    TCryptoBlockCallback FDecryptBlockCallback = nullptr;
    void* FCryptoResetClientData = nullptr;
    TCryptoResetCallback FCryptoResetCallback = nullptr;
    void* FCompressClientData = nullptr;
    TCompressCallback FCompressCallback = nullptr;
    void* FDecompressClientData = nullptr;
    TDecompressCallback FDecompressCallback = nullptr;
};

// The built-in routines, usable directly (and by callbacks that wrap them).
void DefaultCryptoInit(const void* Key, uint32_t KeyLen, TLarderCipherData& OutData);
void DefaultEncryptBlock(TLarderCipherData& Data, uint8_t* Block8);
void DefaultDecryptBlock(TLarderCipherData& Data, uint8_t* Block8);
void DefaultCryptoReset(TLarderCipherData& Data);
void DefaultCompress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out, uint8_t Level);
void DefaultDecompress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out);

// The password check value: MD5 of the password enciphered as one 16-byte
// buffer with Data.
TMD5Digest MakePasswordCheckValue(TLarderCryptoHooks& Hooks, TLarderCipherData& Data, const TMD5Digest& PasswordDigest);

} // namespace larder
