// One session's context: its settings, passwords, the password request and
// the databases it has open.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/library/handle_objects.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/password.h"
#include "engine/types/data_header.h"
#include "engine/types/md5_digest.h"

namespace larder {

class TLarderEngineManager;

// Lock protocols of a session.
enum TLarderLockProtocol : uint8_t {
    lpPessimistic = 0,
    lpOptimistic = 1
};

// Asks the application for a password; true: try again.
using TPasswordCallback = bool (*)(void* ClientData);

// Support object of the application's callbacks for one session.
class TLarderCallbackSessionObject {
public:
    virtual ~TLarderCallbackSessionObject() = default;
};

inline constexpr uint16_t DefaultProgressSteps = 20;
inline constexpr uint8_t DefaultLockRetries = 15;
inline constexpr uint16_t DefaultLockWait = 100;
// How many database directories one session may have open at once.
inline constexpr int32_t MaxSessionDatabases = 512;

class TLarderSessionManager {
public:
    explicit TLarderSessionManager(TLarderEngineManager& Owner);
    ~TLarderSessionManager();
    TLarderSessionManager(const TLarderSessionManager&) = delete;
    TLarderSessionManager& operator=(const TLarderSessionManager&) = delete;

    // --- Settings. The setters change a field only when the value differs.
    void SetPrivateDirectory(std::string_view Value);
    // The private directory, or the current directory when it is empty;
    // always with a trailing separator.
    std::string GetPrivateDirectory() const;
    void SetProgress(uint16_t Value);
    // The percentage by which long operations advance: 100 ÷ steps, 100 for 0.
    uint16_t GetProgressPercent() const;
    void SetForceBufferFlush(bool Value);
    void SetStrictChangeDetection(bool Value);
    void SetLockRetries(uint8_t Value);
    void SetLockWait(uint16_t Value);
    void SetLockProtocol(TLarderLockProtocol Value);
    void SetIsRemote(bool Value) { FIsRemote = Value; }
    // Setting saves the password request, clearing restores it.
    void SetInsideEngine(bool Value);
    bool GetIsServer() const;

    // --- Passwords.
    void AddPassword(const std::string& Value);
    void DeletePassword(std::string_view Value);
    void DeleteAllPasswords();
    bool CheckForPassword(std::string_view Value) const { return GetDataPassword(Value) != nullptr; }
    TLarderPassword* GetDataPassword(std::string_view Value) const;
    // The first password, in list order, whose check value is Digest.
    TLarderPassword* FindPasswordByDigest(const TMD5Digest& Digest) const;
    // Asks the application; false without a routine.
    bool AskForPassword();
    // The data header of a table that is not open (the version and signature
    // checked) and, for an encrypted table, the password whose check value
    // matches, asking the application while none does (errPasswordRequired
    // when it gives up).
    TLarderDataHeader GetDataHeader(const std::string& FileName, const std::string& TableName,
                                    TLarderPassword*& Password);
    void SetPasswordCallback(void* ClientData, TPasswordCallback PasswordCallback);
    void SavePasswordCallbackData();
    void RestorePasswordCallbackData();
    const std::vector<std::unique_ptr<TLarderPassword>>& PasswordList() const { return FPasswordList; }
    const std::vector<std::unique_ptr<TLarderPassword>>& PasswordStack() const { return FPasswordStack; }

    // --- Databases.
    // The database manager of the directory (letter case and surrounding
    // blanks ignored; with CompareNames also of that name), counting one more
    // use, or a new one. An empty path is the current directory, except for
    // the in-memory database, whose directory stays empty. The 513th
    // directory raises ELarderHandleObjectsError; failures of the new
    // database manager pass on. Either way nothing is registered.
    TLarderDatabaseManager* OpenDatabase(const std::string& DatabaseName, const std::string& DatabasePath,
                                         bool KeepSharedTablesOpen = false, bool NoRemoteCall = false,
                                         bool CompareNames = false);
    // Gives back one use; the last one resets and frees the database manager.
    // Nothing for one that is not open in this session.
    void CloseDatabase(TLarderDatabaseManager* ExistingDatabaseManager, bool NoRemoteCall = false);
    // True when the session has at least one database directory open.
    bool GetHasOpenDirectories() const;
    // Resets every database of the session in ascending handle order.
    void ResetDatabases(bool AResetCursors);
    const TLarderHandleObjects<TLarderDatabaseManager>& DatabaseManagers() const { return FDatabaseManagers; }

    TLarderEngineManager& FEngineManager;
    std::string FName;
    std::string FPrivateDirectory;
    uint16_t FProgress = DefaultProgressSteps;
    bool FForceBufferFlush = false;
    bool FStrictChangeDetection = false;
    uint8_t FLockRetries = DefaultLockRetries;
    uint16_t FLockWait = DefaultLockWait; // milliseconds
    TLarderLockProtocol FLockProtocol = lpPessimistic;
    bool FIsRemote = false;
    bool FInsideEngine = false;
    void* FPasswordClientData = nullptr;
    TPasswordCallback FPasswordCallback = nullptr;
    void* FSavePasswordClientData = nullptr;
    TPasswordCallback FSavePasswordCallback = nullptr;
    std::unique_ptr<TLarderCallbackSessionObject> FCallbackSessionObject;
    uint32_t FSessionLastAutoInc = 0;
    // Taken only by remote requests.
    std::recursive_mutex FSessionLock;

private:
    TLarderHandleObjects<TLarderDatabaseManager> FDatabaseManagers{MaxSessionDatabases};
    std::vector<std::unique_ptr<TLarderPassword>> FPasswordList;
    // Retired passwords: open tables may still use their cipher contexts
    // through copies, so they live until the session is released.
    std::vector<std::unique_ptr<TLarderPassword>> FPasswordStack;
};

} // namespace larder
