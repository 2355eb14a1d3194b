// The session component: a named context over one session manager with the
// lock settings, the private directory, the passwords and the databases of
// the session. Activating a session activates the engine and the default
// session first. The session answers the engine's password requests:
// OnPassword, else the installed password dialog, else no.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/components/component.h"
#include "engine/components/password_dialog.h"
#include "engine/managers/session_manager.h"

namespace larder {

class TLarderDatabase;
class TLarderEngine;

enum TLarderSessionType : uint8_t {
    stLocal = 0,
    stRemote = 1
};

using TPasswordEvent = std::function<void(TLarderComponent& Sender, bool& Continue)>;

inline constexpr const char* DefaultSessionName = "Default";

// A component that finds its session by name (the datasets): an auto-session
// pushes its name into the ones of its owner.
class TLarderSessionUser {
public:
    virtual ~TLarderSessionUser() = default;
    virtual const std::string& SessionName() const = 0;
    virtual void SetSessionName(const std::string& Value) = 0;
};

class TLarderSession : public TLarderComponent, public TLarderSessionPasswords {
public:
    explicit TLarderSession(TLarderComponent* Owner = nullptr);
    // The default session of the process (DefaultSession()).
    struct TDefaultSession {};
    explicit TLarderSession(TDefaultSession);
    ~TLarderSession() override;

    TLarderSessionManager* Handle() const { return FHandle; }
    bool IsDefault() const { return FIsDefault; }

    bool Active() const { return FHandle != nullptr; }
    void SetActive(bool Value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& Value);
    bool AutoSessionName() const { return FAutoSessionName; }
    void SetAutoSessionName(bool Value);
    int32_t SessionNumber() const { return FSessionNumber; }
    bool StoreActive() const { return FStoreActive; }
    void SetStoreActive(bool Value) { FStoreActive = Value; }
    bool KeepConnections() const { return FKeepConnections; }
    void SetKeepConnections(bool Value) { FKeepConnections = Value; }
    const std::string& PrivateDir() const { return FPrivateDir; }
    void SetPrivateDir(const std::string& Value);
    uint16_t ProgressSteps() const { return FProgressSteps; }
    void SetProgressSteps(uint16_t Value);
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool Value);
    bool StrictChangeDetection() const { return FStrictChangeDetection; }
    void SetStrictChangeDetection(bool Value);
    uint8_t LockRetryCount() const { return FLockRetryCount; }
    void SetLockRetryCount(uint8_t Value);
    uint16_t LockWaitTime() const { return FLockWaitTime; }
    void SetLockWaitTime(uint16_t Value);
    TLarderLockProtocol LockProtocol() const { return FLockProtocol; }
    void SetLockProtocol(TLarderLockProtocol Value);
    TLarderSessionType SessionType() const { return FSessionType; }
    void SetSessionType(TLarderSessionType Value);
    std::string EngineVersion() const;

    // Passwords in UTF-8; they need an active session.
    void AddPassword(const std::string& Password) override;
    void RemovePassword(const std::string& Password) override;
    void RemoveAllPasswords() override;

    // Finds or makes (a temporary database) and connects the database of
    // that name, counting one more use; CloseDatabase gives the use back.
    TLarderDatabase& OpenDatabase(const std::string& DatabaseName);
    void CloseDatabase(TLarderDatabase& Database);
    TLarderDatabase* FindDatabase(const std::string& DatabaseName) const;
    int DatabaseCount() const;
    TLarderDatabase& Databases(int Index) const;
    // Sorted, without temporary databases.
    std::vector<std::string> GetDatabaseNames() const;
    // The tables of a database, in UTF-8.
    std::vector<std::string> GetTableNames(const std::string& DatabaseName);
    // Releases every temporary database that nothing uses.
    void DropConnections();

    TNotifyEvent OnStartup;
    TNotifyEvent OnShutdown;
    TPasswordEvent OnPassword;

    // The engine asks for a password: true to try again.
    bool PasswordRequest();

    // For the database component: its list in this session.
    void AddDatabase(TLarderDatabase& Database);
    void RemoveDatabase(TLarderDatabase& Database);
    // Frees a temporary database the session made.
    void ReleaseTemporary(TLarderDatabase& Database);

protected:
    void Loaded() override;

private:
    void StartSession();
    void EndSession();
    void ConfigureHandle();
    void PushAutoSessionName();
    void CheckNotAutoSession() const;
    std::string ToCodePage(const std::string& Password) const;

    TLarderSessionManager* FHandle = nullptr;
    bool FAcquiredHandle = false;
    bool FIsDefault = false;
    mutable std::recursive_mutex FDatabaseSection;
    std::vector<TLarderDatabase*> FDatabases;
    std::vector<std::unique_ptr<TLarderDatabase>> FTemporaries;
    std::string FSessionName;
    int32_t FSessionNumber = -1;
    bool FAutoSessionName = false;
    bool FStreamedActive = false;
    bool FStoreActive = true;
    bool FKeepConnections = true;
    std::string FPrivateDir;
    uint16_t FProgressSteps = DefaultProgressSteps;
    bool FForceBufferFlush = false;
    bool FStrictChangeDetection = false;
    uint8_t FLockRetryCount = DefaultLockRetries;
    uint16_t FLockWaitTime = DefaultLockWait;
    TLarderLockProtocol FLockProtocol = lpPessimistic;
    TLarderSessionType FSessionType = stLocal;
};

} // namespace larder
