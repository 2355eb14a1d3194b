/*
 * Holds the engine settings of the process in one shared instance and its manager, so a change
 * through one component is seen by the others. Setters bring a value into its stored form, and
 * those that call CheckInactive refuse a real change while the engine is active. SetActive starts
 * the manager, or shuts the sessions and then resets it. FActiveSection covers that switch and
 * FSessionSection the session list; where both are needed, the active one is taken first.
 */
#include "engine/components/engine.h"

#include <algorithm>

#include "engine/components/component_errors.h"
#include "engine/components/session.h"
#include "engine/library/names.h"
#include "engine/managers/engine_manager.h"

namespace larder {

namespace {

// The instance lives while any engine component does.
std::weak_ptr<TLarderEngineInstance>& SharedInstance() {
    // Weak, so this static holds no share of its own and the use count in the destructor counts
    // components only.
    static std::weak_ptr<TLarderEngineInstance> Instance;
    return Instance;
}

// The floors are uint32_t like the setters' argument, because std::max needs both of its arguments
// to be of one type.
constexpr uint32_t MinDataBufferSize = 8192;
constexpr uint32_t MinDataBufferCount = 16;
constexpr uint32_t MinIndexBufferSize = 32768;
constexpr uint32_t MinIndexBufferCount = 8;
constexpr uint32_t MinBlobBufferSize = 8192;
constexpr uint32_t MinBlobBufferCount = 32;
constexpr uint8_t MaxFilterIndexThreshhold = 100;

} // namespace

// The process's components, built on first use and never destroyed, like the
// engine manager below them: components released at exit still find them.
TLarderEngine& EngineComponent() {
    static TLarderEngine* TheEngine = new TLarderEngine();
    return *TheEngine;
}

TLarderEngine& LarderEngine() {
    TLarderEngine& TheEngine = EngineComponent();
    // Code that runs while the default session is being constructed must call EngineComponent()
    // instead: coming through here would enter DefaultSession's static initialization a second
    // time.
    DefaultSession();
    return TheEngine;
}

TLarderSession& DefaultSession() {
    static TLarderSession* TheSession = new TLarderSession(TLarderSession::TDefaultSession{});
    return *TheSession;
}

TLarderEngine::TLarderEngine(TLarderComponent* Owner) : TLarderComponent(Owner) {
    // Empty when no component holds the instance. The new instance then starts from the defaults
    // of its own fields, while the settings kept in the manager are whatever the manager holds.
    FInstance = SharedInstance().lock();
    if (!FInstance) {
        FInstance = std::make_shared<TLarderEngineInstance>(Engine());
        SharedInstance() = FInstance;
    }
}

TLarderEngine::~TLarderEngine() {
    MarkDestroying();
    // The owned sessions go while FInstance is still held and before the engine is shut down.
    FOwnedSessions.clear();
    // A count of 1 means this is the last component; with others left, the engine keeps running
    // for them.
    if (FInstance.use_count() == 1) {
        FInstance->FDestroying = true;
        try {
            SetActive(false);
        } catch (...) {
            // Nothing can report a failure from a destructor.
        }
    }
}

// Read from the manager, so components can't disagree about the state.
bool TLarderEngine::Active() const { return FInstance->FManager.FInitialized; }

void TLarderEngine::SetActive(bool Value) {
    if (Loading()) {
        FStreamedActive = Value;
        return;
    }
    // Held until the switch is complete, events included, so two threads can't start and stop the
    // engine at the same time.
    std::lock_guard Guard(FInstance->FActiveSection);
    if (Value == Active())
        return;
    if (Value) {
        // Runs while the engine is still inactive, so a handler can still change the guarded
        // settings. A lock file name set there is the one Initialize gets below.
        if (OnStartup)
            OnStartup(*this);
        FInstance->FManager.Initialize(FInstance->FLockFileName);
        // A client engine starts no servers.
    } else {
        std::vector<TLarderSession*> Sessions;
        {
            // The list is only copied under the lock. The sessions are then closed without it, and
            // the loop doesn't depend on the list staying unchanged.
            std::lock_guard SessionGuard(FInstance->FSessionSection);
            Sessions = FInstance->FSessions;
        }
        // Sessions close from the last in the list to the first, and all before the manager is
        // reset. If one throws, the reset and OnShutdown don't happen.
        for (auto It = Sessions.rbegin(); It != Sessions.rend(); ++It) (*It)->SetActive(false);
        FInstance->FManager.Reset();
        if (OnShutdown)
            OnShutdown(*this);
    }
}

void TLarderEngine::Loaded() {
    if (FStreamedActive) {
        // Cleared before the call, so an activation that fails isn't tried again by a later
        // Loaded.
        FStreamedActive = false;
        SetActive(true);
    }
}

// Compares against the value as it would be stored, which is why setters clamp or complete it
// first. With a data buffer size of 8192, setting 100 on an active engine passes, because 100 is
// raised to 8192 and nothing changes.
template <class T>
void TLarderEngine::CheckInactive(const T& Current, const T& Value) const {
    if (!(Current == Value) && Active())
        DatabaseError(SEngineActive);
}

TLarderEngineType TLarderEngine::EngineType() const { return FInstance->FEngineType; }
void TLarderEngine::SetEngineType(TLarderEngineType Value) {
    CheckInactive(FInstance->FEngineType, Value);
    FInstance->FEngineType = Value;
    // The manager has its own server flag, which must change together with FEngineType.
    FInstance->FManager.FIsServer = Value == etServer;
}

std::string TLarderEngine::EngineSignature() const { return FInstance->FManager.FSignature; }
void TLarderEngine::SetEngineSignature(const std::string& Value) {
    CheckInactive(FInstance->FManager.FSignature, Value);
    FInstance->FManager.SetSignature(Value);
}

bool TLarderEngine::FilterRecordCounts() const { return FInstance->FFilterRecordCounts; }
// No inactivity check: this one can be switched while the engine runs.
void TLarderEngine::SetFilterRecordCounts(bool Value) { FInstance->FFilterRecordCounts = Value; }

std::string TLarderEngine::LockFileName() const { return FInstance->FLockFileName; }
void TLarderEngine::SetLockFileName(const std::string& Value) {
    CheckInactive(FInstance->FLockFileName, Value);
    FInstance->FLockFileName = Value;
}

// A buffer setting below its floor takes the floor.
#define LARDER_BUFFER_SETTING(Name, Field, Floor)                                                                      \
    uint32_t TLarderEngine::Name() const { return FInstance->FManager.Field; }                                         \
    void TLarderEngine::Set##Name(uint32_t Value) {                                                                    \
        const uint32_t Kept = std::max(Value, Floor);                                                                  \
        CheckInactive(FInstance->FManager.Field, Kept);                                                                \
        FInstance->FManager.Field = Kept;                                                                              \
    }
// A data buffer size of 4096 is raised to 8192, while 20000 is kept as given, without rounding to
// a multiple.
LARDER_BUFFER_SETTING(MaxTableDataBufferSize, FMaxDataBufferSize, MinDataBufferSize)
LARDER_BUFFER_SETTING(MaxTableDataBufferCount, FMaxDataBufferCount, MinDataBufferCount)
LARDER_BUFFER_SETTING(MaxTableIndexBufferSize, FMaxIndexBufferSize, MinIndexBufferSize)
LARDER_BUFFER_SETTING(MaxTableIndexBufferCount, FMaxIndexBufferCount, MinIndexBufferCount)
LARDER_BUFFER_SETTING(MaxTableBlobBufferSize, FMaxBlobBufferSize, MinBlobBufferSize)
LARDER_BUFFER_SETTING(MaxTableBlobBufferCount, FMaxBlobBufferCount, MinBlobBufferCount)
#undef LARDER_BUFFER_SETTING

void TLarderEngine::SetExtension(std::string& Field, const std::string& Value) {
    // "dat" and ".dat" both become ".dat"; an empty value becomes a single ".".
    const std::string Kept = !Value.empty() && Value[0] == '.' ? Value : "." + Value;
    CheckInactive(Field, Kept);
    Field = Kept;
}

// Passes the manager's field by reference, so SetExtension compares and writes it in place.
#define LARDER_EXTENSION_SETTING(Name, Field)                                                                          \
    std::string TLarderEngine::Name() const { return FInstance->FManager.Field; }                                      \
    void TLarderEngine::Set##Name(const std::string& Value) { SetExtension(FInstance->FManager.Field, Value); }
LARDER_EXTENSION_SETTING(TableDataExtension, FDataExtension)
LARDER_EXTENSION_SETTING(TableIndexExtension, FIndexExtension)
LARDER_EXTENSION_SETTING(TableBlobExtension, FBlobExtension)
LARDER_EXTENSION_SETTING(TableDataBackupExtension, FDataBackupExtension)
LARDER_EXTENSION_SETTING(TableIndexBackupExtension, FIndexBackupExtension)
LARDER_EXTENSION_SETTING(TableBlobBackupExtension, FBlobBackupExtension)
LARDER_EXTENSION_SETTING(TableDataUpgradeExtension, FDataUpgradeExtension)
LARDER_EXTENSION_SETTING(TableIndexUpgradeExtension, FIndexUpgradeExtension)
LARDER_EXTENSION_SETTING(TableBlobUpgradeExtension, FBlobUpgradeExtension)
LARDER_EXTENSION_SETTING(TableDataTempExtension, FDataTempExtension)
LARDER_EXTENSION_SETTING(TableIndexTempExtension, FIndexTempExtension)
LARDER_EXTENSION_SETTING(TableBlobTempExtension, FBlobTempExtension)
#undef LARDER_EXTENSION_SETTING

bool TLarderEngine::CreateTempTablesInDatabase() const { return FInstance->FManager.FTempTablesInDatabase; }
void TLarderEngine::SetCreateTempTablesInDatabase(bool Value) {
    CheckInactive(FInstance->FManager.FTempTablesInDatabase, Value);
    FInstance->FManager.FTempTablesInDatabase = Value;
}

uint8_t TLarderEngine::TableFilterIndexThreshhold() const { return FInstance->FManager.FFilterIndexThreshhold; }
void TLarderEngine::SetTableFilterIndexThreshhold(uint8_t Value) {
    // Too large a value is ignored, not clamped: 100 is accepted, 101 changes nothing. As this
    // comes before the activity check, 101 raises no error on an active engine either.
    if (Value > MaxFilterIndexThreshhold)
        return;
    CheckInactive(FInstance->FManager.FFilterIndexThreshhold, Value);
    FInstance->FManager.FFilterIndexThreshhold = Value;
}

// The full uint16_t range is accepted, 0 included, so there is only the activity check.
#define LARDER_TIMEOUT_SETTING(Name, Field)                                                                            \
    uint16_t TLarderEngine::Name() const { return FInstance->FManager.Field; }                                         \
    void TLarderEngine::Set##Name(uint16_t Value) {                                                                    \
        CheckInactive(FInstance->FManager.Field, Value);                                                               \
        FInstance->FManager.Field = Value;                                                                             \
    }
LARDER_TIMEOUT_SETTING(TableReadLockTimeout, FReadLockTimeout)
LARDER_TIMEOUT_SETTING(TableWriteLockTimeout, FWriteLockTimeout)
LARDER_TIMEOUT_SETTING(TableTransLockTimeout, FTransLockTimeout)
#undef LARDER_TIMEOUT_SETTING

uint16_t TLarderEngine::TableMaxReadLockCount() const { return FInstance->FManager.FMaxReadLockCount; }
void TLarderEngine::SetTableMaxReadLockCount(uint16_t Value) {
    // Zero is ignored without an error and the former count stays.
    if (Value == 0)
        return;
    CheckInactive(FInstance->FManager.FMaxReadLockCount, Value);
    FInstance->FManager.FMaxReadLockCount = Value;
}

TLarderSession* TLarderEngine::FindSession(const std::string& SessionName) const {
    // An empty name never reaches the list, so it finds the default session whatever that one is
    // called.
    if (SessionName.empty())
        return &DefaultSession();
    // Covers the search only. The returned pointer isn't guarded afterwards, so the caller depends
    // on the session staying alive.
    std::lock_guard Guard(FInstance->FSessionSection);
    for (TLarderSession* Session : FInstance->FSessions)
        if (SameName(Session->SessionName(), SessionName))
            return Session;
    return nullptr;
}

TLarderSession& TLarderEngine::GetSessionByName(const std::string& SessionName) const {
    TLarderSession* Session = FindSession(SessionName);
    // The error must not return, as the pointer is dereferenced right after.
    if (Session == nullptr)
        DatabaseError(SInvalidSessionName, SessionName);
    return *Session;
}

TLarderSession& TLarderEngine::OpenSession(const std::string& SessionName) {
    TLarderSession* Session = FindSession(SessionName);
    if (Session == nullptr) {
        // Held by unique_ptr, so references handed out earlier stay valid when the vector grows.
        // The session lives as long as this component.
        FOwnedSessions.push_back(std::make_unique<TLarderSession>());
        Session = FOwnedSessions.back().get();
        Session->SetSessionName(SessionName);
    }
    // Applies to a session that was found as well as to a new one, so the caller gets an active
    // session in both cases.
    Session->SetActive(true);
    return *Session;
}

int TLarderEngine::SessionCount() const {
    std::lock_guard Guard(FInstance->FSessionSection);
    return static_cast<int>(FInstance->FSessions.size());
}

std::vector<std::string> TLarderEngine::GetSessionNames() const {
    std::lock_guard Guard(FInstance->FSessionSection);
    // Copies made under the lock, so the result stays usable when sessions come and go later.
    std::vector<std::string> Names;
    for (const TLarderSession* Session : FInstance->FSessions) Names.push_back(Session->SessionName());
    return Names;
}

} // namespace larder
