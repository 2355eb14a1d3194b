// Table passwords and their cipher contexts.
#include "engine/managers/password.h"

#include "engine/crypto/md5.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"

#include <stdexcept>

namespace larder {

// Turns a password text into an MD5 digest and a cipher context keyed with it, then uses that
// context on buffers and check values. Initialize creates a context the object owns, while Copy
// only borrows another's, so either must come before enciphering.
TLarderPassword::TLarderPassword(TLarderSessionManager* Owner) : FSessionManager(Owner) {}

TLarderEngineManager& TLarderPassword::EngineManager() const {
    return FSessionManager ? FSessionManager->FEngineManager : Engine();
}

void TLarderPassword::Initialize(const std::string& Password) {
    FPassword = Password;
    FDigest = MD5Digest(Password);
    // Dropped before the new key is set up, so a failure in CryptoInit leaves FData null rather
    // than pointing at the old context.
    FData = nullptr;
    FDataSize = 0;
    FOwnedData.reset();
    auto Data = std::make_unique<TLarderCipherData>();
    EngineManager().CryptoInit(FDigest.Bytes, sizeof(FDigest.Bytes), *Data);
    FDataSize = static_cast<int32_t>(Data->size());
    FOwnedData = std::move(Data);
    FData = FOwnedData.get();
}

bool TLarderPassword::CompareDigest(const TMD5Digest& Value) {
    if (!FData)
        return false;
    // Decrypt works in place, so the caller's check value is spared.
    TMD5Digest Plain = Value;
    EngineManager().Decrypt(*FData, Plain.Bytes, sizeof(Plain.Bytes));
    return Plain == FDigest;
}

// Value must be another object, since the reset frees this one's own context.
void TLarderPassword::Copy(const TLarderPassword& Value) {
    FPassword = Value.FPassword;
    FDigest = Value.FDigest;
    FOwnedData.reset();
    FData = Value.FData;
    FDataSize = 0;
}

TLarderCipherData& TLarderPassword::Context() const {
    // Enciphering without a key would write plain bytes where ciphered ones
    // are expected.
    if (!FData)
        throw std::logic_error("The password has no cipher context");
    return *FData;
}

void TLarderPassword::Encrypt(uint8_t* Buffer, uint32_t BufferSize) {
    EngineManager().Encrypt(Context(), Buffer, BufferSize);
}

void TLarderPassword::Decrypt(uint8_t* Buffer, uint32_t BufferSize) {
    EngineManager().Decrypt(Context(), Buffer, BufferSize);
}

TMD5Digest TLarderPassword::CheckValue() {
    return MakePasswordCheckValue(EngineManager().CryptoHooks(), Context(), FDigest);
}

} // namespace larder
