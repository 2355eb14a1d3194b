// The engine manager's life cycle, settings, sessions and the process-wide
// instance.
#include "engine/core/engine_manager.h"

#include <algorithm>
#include <chrono>

#include "engine/core/session_manager.h"
#include "engine/crypto/md5.h"

namespace larder {

namespace {
constexpr uint32_t LockSlotCount = 65535;
}

TLarderEngineManager::TLarderEngineManager() {
    // The process starts with the conventions of "ANSI Standard".
    GetDefaultLocaleSettings(AnsiStandardLocaleID, FFormatSettings);
}

TLarderEngineManager::~TLarderEngineManager() { Reset(); }

void TLarderEngineManager::SetSignature(const std::string& Value) {
    FSignature = Value;
    FSignatureDigest = Value.empty() ? StandardSignatureDigest : MD5Digest(Value);
}

void TLarderEngineManager::Initialize(const std::string& LockFile) {
    PopulateLocales();
    {
        std::lock_guard Guard(FRandomSection);
        FRandom.seed(static_cast<std::mt19937::result_type>(
            std::chrono::steady_clock::now().time_since_epoch().count() ^
            std::chrono::system_clock::now().time_since_epoch().count()));
    }
    // A directory's lock file needs a name; an empty one would name the
    // directory itself.
    if (!LockFile.empty()) FLockFileName = LockFile;
    FMaximumFileSize = DefaultMaximumFileSize;
    FMaximumNumRecords = DefaultMaximumNumRecords;
    FLockConstants = TLarderLockConstants::Compute(FMaximumNumRecords);
    FFunctionDefinitions.clear();
    if (FGetCustomFunctionsCallback.second) {
        FGetCustomFunctionsCallback.second(FGetCustomFunctionsCallback.first, FFunctionDefinitions,
                                           MaxCustomFunctions);
        // Whatever the routine did, the engine holds at most its capacity and
        // no empty entries.
        std::erase(FFunctionDefinitions, nullptr);
        if (FFunctionDefinitions.size() > MaxCustomFunctions) FFunctionDefinitions.resize(MaxCustomFunctions);
    }
    FInitialized = true;
}

void TLarderEngineManager::Reset() {
    ClearSessions();
    FFunctionDefinitions.clear();
    // Disk files, then memory files, each under its registry's write lock.
    FFileRegistry.Clear();
    FLocaleList.clear();
    FInitialized = false;
}

uint32_t TLarderEngineManager::Random(uint32_t Range) {
    if (Range == 0) return 0;
    std::lock_guard Guard(FRandomSection);
    return std::uniform_int_distribution<uint32_t>(0, Range - 1)(FRandom);
}

uint16_t TLarderEngineManager::RandomLockSlot() {
    return static_cast<uint16_t>(std::max<uint32_t>(Random(LockSlotCount), 1));
}

// --- Sessions ---

TLarderSessionManager* TLarderEngineManager::StartSession() {
    std::lock_guard Guard(FSessionManagerSection);
    FSessionManagerList.push_back(std::make_unique<TLarderSessionManager>(*this));
    return FSessionManagerList.back().get();
}

void TLarderEngineManager::CloseSession(TLarderSessionManager* Value) {
    std::unique_ptr<TLarderSessionManager> Released;
    {
        std::lock_guard Guard(FSessionManagerSection);
        auto It = std::find_if(FSessionManagerList.begin(), FSessionManagerList.end(),
                               [&](const auto& S) { return S.get() == Value; });
        if (It == FSessionManagerList.end()) return;
        Released = std::move(*It);
        FSessionManagerList.erase(It);
    }
    // Released outside the section: closing a session closes its tables.
    Released.reset();
}

size_t TLarderEngineManager::SessionCount() {
    std::lock_guard Guard(FSessionManagerSection);
    return FSessionManagerList.size();
}

void TLarderEngineManager::ClearSessions() {
    std::lock_guard Guard(FSessionManagerSection);
    // Released one by one from the list's end, so that a failing release
    // leaves the others in a consistent list.
    while (!FSessionManagerList.empty()) {
        std::unique_ptr<TLarderSessionManager> Session = std::move(FSessionManagerList.back());
        FSessionManagerList.pop_back();
        Session.reset();
    }
}

// --- Versions ---

std::string TLarderEngineManager::VersionToStr(uint8_t VersionByte) {
    static const char* const Versions[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
    if (VersionByte < std::size(Versions)) return Versions[VersionByte];
    return {};
}

TLarderEngineManager& Engine() {
    // Built on first use and never destroyed, so that objects released at exit
    // can still raise and look up settings.
    static TLarderEngineManager* Instance = new TLarderEngineManager();
    return *Instance;
}

} // namespace larder
