// A table password a session knows: its text, MD5 digest and cipher context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/crypto/crypto_hooks.h"
#include "engine/types/md5_digest.h"

namespace larder {

class TLarderSessionManager;
class TLarderEngineManager;

class TLarderPassword {
public:
    explicit TLarderPassword(TLarderSessionManager* Owner);
    TLarderPassword(const TLarderPassword&) = delete;
    TLarderPassword& operator=(const TLarderPassword&) = delete;

    // Keeps the text, its digest and a cipher context keyed with the digest.
    // On failure the password keeps no context.
    void Initialize(const std::string& Password);
    // Deciphers a copy of the check value and compares it with the digest.
    bool CompareDigest(const TMD5Digest& Value);
    // Exact, case-sensitive equality of the texts.
    bool ComparePassword(std::string_view Value) const { return FPassword == Value; }
    // Takes over text and digest and refers to Value's cipher context without
    // owning it: Value must outlive this copy.
    void Copy(const TLarderPassword& Value);

    // Enciphers or deciphers one buffer with this password's context.
    void Encrypt(uint8_t* Buffer, uint32_t BufferSize);
    void Decrypt(uint8_t* Buffer, uint32_t BufferSize);
    // The check value a table header stores for this password.
    TMD5Digest CheckValue();

    TLarderSessionManager* FSessionManager;
    std::string FPassword;
    TMD5Digest FDigest{};
    TLarderCipherData* FData = nullptr;
    int32_t FDataSize = 0; // the context's size when owned; 0 in a copy

private:
    TLarderEngineManager& EngineManager() const;
    TLarderCipherData& Context() const;
    std::unique_ptr<TLarderCipherData> FOwnedData;
};

} // namespace larder
