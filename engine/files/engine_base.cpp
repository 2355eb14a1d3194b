// The engine's settings and services that the lower layers share.
#include "engine/files/engine_base.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "engine/crypto/md5.h"
#include "engine/os/locale_services.h"

namespace larder {

namespace {
// Keeps an engine's signature in step with its digest, draws random numbers under one mutex, and
// finds the process's engine through a function pointer. SetProcessEngineAccessor has to run
// before the first ProcessEngine call, which otherwise prints a message and aborts the process.
constexpr uint32_t LockSlotCount = 65535;
TLarderEngineBase& (*GProcessEngineAccessor)() = nullptr;
} // namespace

void SetProcessEngineAccessor(TLarderEngineBase& (*Accessor)()) { GProcessEngineAccessor = Accessor; }

TLarderEngineBase& ProcessEngine() {
    if (GProcessEngineAccessor == nullptr) {
        std::fputs("larder: no engine manager is linked into this program\n", stderr);
        std::abort();
    }
    return GProcessEngineAccessor();
}

void TLarderEngineBase::SetSignature(const std::string& Value) {
    FSignature = Value;
    // Text and digest change together here; assigning FSignature directly would leave the old
    // digest in place.
    FSignatureDigest = Value.empty() ? StandardSignatureDigest : MD5Digest(Value);
}

void TLarderEngineBase::SeedRandom() {
    std::lock_guard Guard(FRandomSection);
    FRandom.seed(static_cast<std::mt19937::result_type>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                                        std::chrono::system_clock::now().time_since_epoch().count()));
}

uint32_t TLarderEngineBase::Random(uint32_t Range) {
    // A range of 0 has to leave here: Range - 1 would wrap to 4294967295 and the draw would cover
    // every 32-bit value.
    if (Range == 0)
        return 0;
    std::lock_guard Guard(FRandomSection);
    return std::uniform_int_distribution<uint32_t>(0, Range - 1)(FRandom);
}

uint16_t TLarderEngineBase::RandomLockSlot() {
    return static_cast<uint16_t>(std::max<uint32_t>(Random(LockSlotCount), 1));
}

bool TLarderEngineBase::IsValidLocale(uint32_t LocaleID) const { return os::IsValidLocale(LocaleID); }

} // namespace larder
