/*
 * Runs a session: it starts and ends the engine's session manager behind FHandle, keeps the
 * settings that manager needs, and finds, opens and releases the databases used through it.
 * Settings live in the object and are applied when the session starts, so they can be set before
 * or during a run. FDatabases lists the registered databases without owning them, while
 * FTemporaries owns those that OpenDatabase creates on demand. A caller pairs each successful
 * OpenDatabase with one CloseDatabase. The session list and the automatic numbers belong to the
 * engine instance and are guarded by FSessionSection; FDatabaseSection guards this session's own
 * two lists.
 */
#include "engine/components/session.h"

#include <algorithm>

#include "engine/components/component_errors.h"
#include "engine/components/database.h"
#include "engine/components/engine.h"
#include "engine/library/names.h"
#include "engine/managers/engine_manager.h"
#include "engine/os/locale_services.h"

namespace larder {

namespace {

constexpr uint16_t MaxProgressSteps = 100;

// ClientData must have been made from a TLarderSession pointer, as ConfigureHandle does with this.
// A pointer to one of the base classes, passed through void, would be cast back to the wrong
// address.
bool SessionPasswordCallback(void* ClientData) { return static_cast<TLarderSession*>(ClientData)->PasswordRequest(); }

// Returns a reference so that setter and getter share one slot. Setting nullptr uninstalls the
// dialog, and PasswordRequest then answers no unless OnPassword is set.
TLarderPasswordDialog*& InstalledPasswordDialog() {
    static TLarderPasswordDialog* Dialog = nullptr;
    return Dialog;
}

TLarderEngineInstance& Instance() { return EngineComponent().Instance(); }

} // namespace

void SetPasswordDialog(TLarderPasswordDialog* Dialog) { InstalledPasswordDialog() = Dialog; }
TLarderPasswordDialog* PasswordDialog() { return InstalledPasswordDialog(); }

TLarderSession::TLarderSession(TLarderComponent* Owner) : TLarderComponent(Owner) {
    // The default session has to exist before any other one, since StartSession and the destructor
    // rely on it.
    DefaultSession();
    if (Owner != nullptr)
        for (const TLarderComponent* Other : Owner->Components()) {
            const auto* Session = dynamic_cast<const TLarderSession*>(Other);
            if (Session != nullptr && Session != this && Session->FAutoSessionName)
                DatabaseError(SAutoSessionExists);
        }
    // Registration comes last: when the check above throws, no destructor runs, and a pointer
    // already in the list would be left dangling.
    std::lock_guard Guard(Instance().FSessionSection);
    Instance().FSessions.push_back(this);
}

// The tag constructor does not call DefaultSession(), which would otherwise ask for the very
// object being built.
TLarderSession::TLarderSession(TDefaultSession) : FIsDefault(true), FSessionName(DefaultSessionName) {
    std::lock_guard Guard(Instance().FSessionSection);
    Instance().FSessions.push_back(this);
}

TLarderSession::~TLarderSession() {
    MarkDestroying();
    try {
        SetActive(false);
    } catch (...) {
        // A destructor has no one to report to.
    }
    // A copy is walked because databases take themselves out of FDatabases as they go.
    std::vector<TLarderDatabase*> Remaining;
    {
        std::lock_guard Guard(FDatabaseSection);
        Remaining = FDatabases;
    }
    // The temporaries die here, so Remaining may now hold dead pointers. The loop compares each
    // address with the live list before it uses the object.
    FTemporaries.clear();
    for (TLarderDatabase* Database : Remaining)
        if (std::find(FDatabases.begin(), FDatabases.end(), Database) != FDatabases.end())
            Database->SessionGone(DefaultSession());
    std::lock_guard Guard(Instance().FSessionSection);
    if (FSessionNumber >= 0)
        Instance().FAutoSessionNumbers.reset(static_cast<size_t>(FSessionNumber));
    auto& Sessions = Instance().FSessions;
    Sessions.erase(std::remove(Sessions.begin(), Sessions.end(), this), Sessions.end());
}

// While the owner is still loading, the wish is only stored; Loaded carries it out once the other
// properties are in place.
void TLarderSession::SetActive(bool Value) {
    if (Loading()) {
        FStreamedActive = Value;
        return;
    }
    if (Value == Active())
        return;
    if (Value)
        StartSession();
    else
        EndSession();
}

// The name is handed out before the session starts, so the owner's databases and datasets already
// refer to it by then.
void TLarderSession::Loaded() {
    if (FAutoSessionName)
        PushAutoSessionName();
    if (FStreamedActive) {
        FStreamedActive = false;
        SetActive(true);
    }
}

// The name is tested after OnStartup, so a handler can still supply one. A failure before FHandle
// is assigned leaves nothing to close.
void TLarderSession::StartSession() {
    EngineComponent().SetActive(true);
    if (OnStartup)
        OnStartup(*this);
    if (FSessionName.empty())
        DatabaseError(SSessionNameMissing);
    // Every other session needs the default one running; the test also ends the recursion.
    if (!FIsDefault)
        DefaultSession().SetActive(true);
    FHandle = Engine().StartSession();
    FAcquiredHandle = false;
    try {
        ConfigureHandle();
    } catch (...) {
        // FHandle is already set, so EndSession closes the half-configured manager and OnShutdown
        // runs too, before the error goes on to the caller.
        EndSession();
        throw;
    }
}

void TLarderSession::ConfigureHandle() {
    // The number is the zero-based one: a session named Main_1 with number 0 gives Main_1_0.
    FHandle->FName = FSessionName + "_" + std::to_string(FSessionNumber);
    FHandle->SetPrivateDirectory(FPrivateDir);
    FHandle->SetStrictChangeDetection(FStrictChangeDetection);
    FHandle->SetForceBufferFlush(FForceBufferFlush);
    FHandle->SetLockRetries(FLockRetryCount);
    FHandle->SetLockWait(FLockWaitTime);
    FHandle->SetLockProtocol(FLockProtocol);
    FHandle->SetProgress(FProgressSteps);
    FHandle->SetPasswordCallback(this, SessionPasswordCallback);
    FHandle->SetInsideEngine(true);
    FHandle->SetIsRemote(false);
}

// Databases go first, while the manager they work through still exists. ReleaseTemporary enters
// FDatabaseSection again on this thread, so the section must be recursive.
void TLarderSession::EndSession() {
    {
        std::lock_guard Guard(FDatabaseSection);
        // Closing and releasing change FDatabases, hence the copy. It is walked backwards: with A,
        // B, C registered in that order, C goes first.
        const std::vector<TLarderDatabase*> Databases = FDatabases;
        for (auto It = Databases.rbegin(); It != Databases.rend(); ++It) {
            if ((*It)->Temporary())
                ReleaseTemporary(**It);
            else
                (*It)->Close();
        }
    }
    // FHandle is cleared before the manager closes, so nothing called from there finds a handle on
    // its way out. An acquired handle is only let go, not closed.
    TLarderSessionManager* Handle = FHandle;
    FHandle = nullptr;
    if (Handle != nullptr && !FAcquiredHandle)
        Engine().CloseSession(Handle);
    FAcquiredHandle = false;
    if (OnShutdown)
        OnShutdown(*this);
}

void TLarderSession::CheckNotAutoSession() const {
    if (FAutoSessionName)
        DatabaseError(SAutoSessionActive);
}

void TLarderSession::SetSessionName(const std::string& Value) {
    if (Value == FSessionName)
        return;
    CheckNotAutoSession();
    if (Active())
        DatabaseError(SSessionActive);
    // Several sessions may be unnamed at once, so an empty name skips the duplicate check;
    // StartSession refuses it later.
    if (!Value.empty()) {
        std::lock_guard Guard(Instance().FSessionSection);
        for (const TLarderSession* Other : Instance().FSessions)
            if (Other != this && SameName(Other->FSessionName, Value))
                DatabaseError(SDuplicateSessionName, Value);
    }
    FSessionName = Value;
}

// An automatic session must be the only session of its owner, because it writes its name into all
// the owner's databases and datasets. Turning the mode off frees the number but keeps the
// generated name.
void TLarderSession::SetAutoSessionName(bool Value) {
    if (Value == FAutoSessionName)
        return;
    if (Value) {
        if (Active())
            DatabaseError(SSessionActive);
        if (Owner() != nullptr)
            for (const TLarderComponent* Other : Owner()->Components()) {
                const auto* Session = dynamic_cast<const TLarderSession*>(Other);
                if (Session != nullptr && Session != this)
                    DatabaseError(SAutoSessionExclusive);
            }
        std::lock_guard Guard(Instance().FSessionSection);
        auto& Numbers = Instance().FAutoSessionNumbers;
        // Takes the lowest free number: with 0 and 2 in use it picks 1, and a session called Main
        // becomes Main_2. Freed numbers are used again.
        size_t Number = 0;
        while (Number < Numbers.size() && Numbers.test(Number)) ++Number;
        if (Number == Numbers.size())
            DatabaseError(SAutoSessionExists);
        Numbers.set(Number);
        FSessionNumber = static_cast<int32_t>(Number);
        FSessionName = (Name().empty() ? std::string("Session") : Name()) + "_" + std::to_string(Number + 1);
        FAutoSessionName = true;
        // During loading the owner's components may not all be there yet; Loaded pushes the name
        // instead.
        if (!Loading())
            PushAutoSessionName();
    } else {
        std::lock_guard Guard(Instance().FSessionSection);
        if (FSessionNumber >= 0)
            Instance().FAutoSessionNumbers.reset(static_cast<size_t>(FSessionNumber));
        FSessionNumber = -1;
        FAutoSessionName = false;
    }
}

void TLarderSession::PushAutoSessionName() {
    if (Owner() == nullptr)
        return;
    for (TLarderComponent* Component : Owner()->Components()) {
        if (auto* Database = dynamic_cast<TLarderDatabase*>(Component);
            Database != nullptr && Database->SessionName() != FSessionName)
            Database->SetSessionName(FSessionName);
        if (auto* DataSet = dynamic_cast<TLarderSessionUser*>(Component);
            DataSet != nullptr && DataSet->SessionName() != FSessionName)
            DataSet->SetSessionName(FSessionName);
    }
}

// Like the setters below, it stores the value for the next ConfigureHandle and passes it on at
// once when a manager is running.
void TLarderSession::SetPrivateDir(const std::string& Value) {
    FPrivateDir = Value;
    if (FHandle != nullptr)
        FHandle->SetPrivateDirectory(Value);
}

void TLarderSession::SetProgressSteps(uint16_t Value) {
    // A value above the limit is ignored without an error: 100 is taken, 101 leaves the old
    // setting.
    if (Value > MaxProgressSteps)
        return;
    FProgressSteps = Value;
    if (FHandle != nullptr)
        FHandle->SetProgress(Value);
}

void TLarderSession::SetForceBufferFlush(bool Value) {
    FForceBufferFlush = Value;
    if (FHandle != nullptr)
        FHandle->SetForceBufferFlush(Value);
}

void TLarderSession::SetStrictChangeDetection(bool Value) {
    FStrictChangeDetection = Value;
    if (FHandle != nullptr)
        FHandle->SetStrictChangeDetection(Value);
}

void TLarderSession::SetLockRetryCount(uint8_t Value) {
    FLockRetryCount = Value;
    if (FHandle != nullptr)
        FHandle->SetLockRetries(Value);
}

void TLarderSession::SetLockWaitTime(uint16_t Value) {
    FLockWaitTime = Value;
    if (FHandle != nullptr)
        FHandle->SetLockWait(Value);
}

void TLarderSession::SetLockProtocol(TLarderLockProtocol Value) {
    FLockProtocol = Value;
    if (FHandle != nullptr)
        FHandle->SetLockProtocol(Value);
}

void TLarderSession::SetSessionType(TLarderSessionType Value) {
    if (Value == FSessionType)
        return;
    if (Active())
        DatabaseError(SSessionActive);
    FSessionType = Value;
}

std::string TLarderSession::EngineVersion() const { return LarderEngineVersion; }

std::string TLarderSession::ToCodePage(const std::string& Password) const {
    if (FHandle == nullptr)
        DatabaseError(SSessionNotActive);
    std::string Bytes;
    if (!os::UTF8ToCodePage(Password, Bytes))
        DatabaseError(SPasswordNotInCodePage);
    return Bytes;
}

// The text is converted first: that also refuses an inactive session before
// the session manager is touched.
void TLarderSession::AddPassword(const std::string& Password) {
    const std::string Bytes = ToCodePage(Password);
    FHandle->AddPassword(Bytes);
}

void TLarderSession::RemovePassword(const std::string& Password) {
    const std::string Bytes = ToCodePage(Password);
    FHandle->DeletePassword(Bytes);
}

void TLarderSession::RemoveAllPasswords() {
    if (FHandle == nullptr)
        DatabaseError(SSessionNotActive);
    FHandle->DeleteAllPasswords();
}

// True means try again. An OnPassword handler decides alone, with no as its preset answer, and the
// dialog is not asked after it. A server engine never shows the dialog.
bool TLarderSession::PasswordRequest() {
    if (OnPassword) {
        bool Continue = false;
        OnPassword(*this, Continue);
        return Continue;
    }
    if (Instance().FEngineType == etServer)
        return false;
    if (TLarderPasswordDialog* Dialog = PasswordDialog())
        return Dialog->Execute(*this);
    return false;
}

// --- Databases ---

void TLarderSession::AddDatabase(TLarderDatabase& Database) {
    std::lock_guard Guard(FDatabaseSection);
    if (std::find(FDatabases.begin(), FDatabases.end(), &Database) == FDatabases.end())
        FDatabases.push_back(&Database);
}

void TLarderSession::RemoveDatabase(TLarderDatabase& Database) {
    std::lock_guard Guard(FDatabaseSection);
    FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), &Database), FDatabases.end());
}

// Does nothing for a database that is not in FTemporaries, so persistent or already released ones
// pass through unharmed.
void TLarderSession::ReleaseTemporary(TLarderDatabase& Database) {
    std::unique_ptr<TLarderDatabase> Released;
    {
        std::lock_guard Guard(FDatabaseSection);
        auto It = std::find_if(FTemporaries.begin(), FTemporaries.end(),
                               [&](const auto& Owned) { return Owned.get() == &Database; });
        if (It == FTemporaries.end())
            return;
        // Ownership moves to a local so that FTemporaries is complete again before the destructor
        // runs and calls back into the session.
        Released = std::move(*It);
        FTemporaries.erase(It);
    }
    // Destroying it disconnects it and takes it out of the list.
}

// Directory names must match exactly after normalizing; other names, in-memory ones included, are
// compared by SameName. The first match in registration order wins.
TLarderDatabase* TLarderSession::FindDatabase(const std::string& DatabaseName) const {
    const std::string Name = TLarderDatabase::NormalizeName(DatabaseName);
    const bool Path = TLarderDatabase::IsPathName(Name) && !TLarderDatabase::IsMemoryName(Name);
    std::lock_guard Guard(FDatabaseSection);
    for (TLarderDatabase* Database : FDatabases) {
        if (Path ? Database->DatabaseName() == Name : SameName(Database->DatabaseName(), Name))
            return Database;
    }
    return nullptr;
}

// Starts the session if needed, then reuses a registered database or creates a temporary one.
TLarderDatabase& TLarderSession::OpenDatabase(const std::string& DatabaseName) {
    SetActive(true);
    const std::string Name = TLarderDatabase::NormalizeName(DatabaseName);
    TLarderDatabase* Database = FindDatabase(Name);
    bool Created = false;
    if (Database == nullptr) {
        auto Temporary = std::make_unique<TLarderDatabase>(this);
        Temporary->SetTemporary(true);
        Temporary->SetDatabaseName(Name);
        if (TLarderDatabase::IsPathName(Name) && !TLarderDatabase::IsMemoryName(Name))
            Temporary->SetDirectory(Name);
        Temporary->SetKeepConnection(FKeepConnections);
        Database = Temporary.get();
        {
            std::lock_guard Guard(FDatabaseSection);
            // Moving the unique_ptr leaves the object where it is, so Database stays valid.
            FTemporaries.push_back(std::move(Temporary));
        }
        Created = true;
    }
    try {
        Database->Open();
    } catch (...) {
        // Only a database created by this call is destroyed on failure; one found in the list
        // stays registered. The reference is added after Open, so a failed call leaves no count
        // behind.
        if (Created)
            ReleaseTemporary(*Database);
        throw;
    }
    Database->AddRef();
    return *Database;
}

void TLarderSession::CloseDatabase(TLarderDatabase& Database) {
    if (!Database.Release())
        return;
    // A kept connection stays open with no users until DropConnections, if temporary, or the end
    // of the session.
    if (Database.KeepConnection())
        return;
    if (Database.Temporary()) {
        // A database already in its destructor can arrive here while FTemporaries still owns it;
        // releasing it would destroy it twice.
        if (!Database.Destroying())
            ReleaseTemporary(Database);
    } else {
        Database.Close();
    }
}

int TLarderSession::DatabaseCount() const {
    std::lock_guard Guard(FDatabaseSection);
    return static_cast<int>(FDatabases.size());
}

TLarderDatabase& TLarderSession::Databases(int Index) const {
    std::lock_guard Guard(FDatabaseSection);
    // A bad index throws std::out_of_range; a negative one becomes a huge size_t and fails the
    // same way.
    return *FDatabases.at(static_cast<size_t>(Index));
}

std::vector<std::string> TLarderSession::GetDatabaseNames() const {
    std::vector<std::string> Names;
    {
        std::lock_guard Guard(FDatabaseSection);
        for (const TLarderDatabase* Database : FDatabases)
            if (!Database->Temporary())
                Names.push_back(Database->DatabaseName());
    }
    std::sort(Names.begin(), Names.end(),
              [](const std::string& A, const std::string& B) { return CompareNames(A, B) < 0; });
    return Names;
}

// May create a temporary database just for the listing. Both ways out call CloseDatabase, so the
// reference taken by OpenDatabase is given back even when listing or converting fails.
std::vector<std::string> TLarderSession::GetTableNames(const std::string& DatabaseName) {
    TLarderDatabase& Database = OpenDatabase(DatabaseName);
    std::vector<std::string> Names;
    try {
        std::vector<std::string> Bytes;
        Database.Handle()->ListTableNames(Bytes);
        for (const std::string& Name : Bytes) Names.push_back(os::CodePageToUTF8(Name));
    } catch (...) {
        CloseDatabase(Database);
        throw;
    }
    CloseDatabase(Database);
    return Names;
}

// Collects first, because ReleaseTemporary erases from the list being walked. With reference
// counts 0, 2 and 0 the first and third go; persistent databases are not touched.
void TLarderSession::DropConnections() {
    std::vector<TLarderDatabase*> Unused;
    {
        std::lock_guard Guard(FDatabaseSection);
        for (const auto& Temporary : FTemporaries)
            if (Temporary->RefCount() == 0)
                Unused.push_back(Temporary.get());
    }
    for (TLarderDatabase* Database : Unused) ReleaseTemporary(*Database);
}

} // namespace larder
