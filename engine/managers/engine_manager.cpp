// The engine manager's life cycle, settings, sessions and the process-wide
// instance.
#include "engine/managers/engine_manager.h"

#include <algorithm>
#include <chrono>

#include "engine/crypto/md5.h"
#include "engine/managers/session_manager.h"

namespace larder {

TLarderEngineManager::TLarderEngineManager() {
    // The process starts with the conventions of "ANSI Standard".
    GetDefaultLocaleSettings(AnsiStandardLocaleID, FFormatSettings);
}

TLarderEngineManager::~TLarderEngineManager() { Reset(); }

void TLarderEngineManager::Initialize(const std::string& LockFile) {
    PopulateLocales();
    SeedRandom();
    // A directory's lock file needs a name; an empty one would name the
    // directory itself.
    if (!LockFile.empty())
        FLockFileName = LockFile;
    FMaximumFileSize = DefaultMaximumFileSize;
    FMaximumNumRecords = DefaultMaximumNumRecords;
    FLockConstants = TLarderLockConstants::Compute(FMaximumNumRecords);
    FFunctionDefinitions.clear();
    if (FGetCustomFunctionsCallback.second) {
        FGetCustomFunctionsCallback.second(FGetCustomFunctionsCallback.first, FFunctionDefinitions, MaxCustomFunctions);
        // Whatever the routine did, the engine holds at most its capacity and
        // no empty entries.
        std::erase(FFunctionDefinitions, nullptr);
        if (FFunctionDefinitions.size() > MaxCustomFunctions)
            FFunctionDefinitions.resize(MaxCustomFunctions);
    }
    FInitialized = true;
}

void TLarderEngineManager::Reset() {
    ClearSessions();
    FFunctionDefinitions.clear();
    // Disk files, then memory files, each under its registry's write lock.
    FileRegistry().Clear();
    FLocaleList.clear();
    FInitialized = false;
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
        if (It == FSessionManagerList.end())
            return;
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
    if (VersionByte < std::size(Versions))
        return Versions[VersionByte];
    return {};
}

TLarderEngineManager& Engine() {
    // Built on first use and never destroyed, so that objects released at exit
    // can still raise and look up settings.
    static TLarderEngineManager* Instance = new TLarderEngineManager();
    return *Instance;
}

namespace {
// Objects of the lower layers built without an engine use this one.
const bool ProcessEngineInstalled = (SetProcessEngineAccessor([]() -> TLarderEngineBase& { return Engine(); }), true);
} // namespace

} // namespace larder
