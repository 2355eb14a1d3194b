// The database component: a named directory of tables in a session, over one
// database manager while connected. Names and directories use "/" (a "\" is
// turned into "/"); a name holding "/" is a path, and "Memory" is the
// in-memory database. Datasets find it by DatabaseName.
#pragma once

#include <string>
#include <vector>

#include "engine/components/custom_connection.h"

namespace larder {

class TLarderDatabaseManager;
class TLarderSession;

// Refers to its session and manager by plain pointers and deletes neither: the session keeps a
// list that this class joins and leaves, and the manager is handed back on disconnect. Connect and
// disconnect work goes into the DoConnect and DoDisconnect overrides.
class TLarderDatabase : public TLarderCustomConnection {
public:
    explicit TLarderDatabase(TLarderComponent* Owner = nullptr);
    ~TLarderDatabase() override;

    // Null unless connected; the pointer must not be kept across a disconnect.
    TLarderDatabaseManager* Handle() const { return FHandle; }
    TLarderSession& Session() const { return *FSession; }

    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::string& Value);
    const std::string& Directory() const { return FDirectory; }
    void SetDirectory(const std::string& Value);
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& Value);
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool Value) { FKeepConnection = Value; }
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool Value);
    bool StoreConnected() const { return FStoreConnected; }
    void SetStoreConnected(bool Value) { FStoreConnected = Value; }
    // Lets the name be a path, and lets another database take the name over once RefCount is 0.
    bool Temporary() const { return FTemporary; }
    int32_t RefCount() const { return FRefCount; }
    std::string EngineVersion() const;

    void StartTransaction(const std::vector<std::string>& Tables = {});
    void Commit(bool ForceFlush = true);
    void Rollback();
    bool InTransaction() const;

    TNotifyEvent OnStartTransaction;
    TNotifyEvent OnCommit;
    TNotifyEvent OnRollback;

    // The name forms.
    static std::string NormalizeName(const std::string& Value);
    static bool IsPathName(const std::string& Name);
    static bool IsMemoryName(const std::string& Name);

    // For the session component.
    void SetTemporary(bool Value) { FTemporary = Value; }
    void AddRef() { ++FRefCount; }
    // True only for the call that drops the last reference: from 2 it gives false, from 1 true. At
    // 0 it gives false and the count never goes negative, which matters because DoDisconnect
    // resets it to 0.
    bool Release() { return FRefCount > 0 && --FRefCount == 0; }
    void SessionGone(TLarderSession& Fallback);

protected:
    bool GetConnected() const override { return FHandle != nullptr; }
    void DoConnect() override;
    void DoDisconnect() override;

private:
    // Raises an error if another database of the session holds the name; an empty name passes.
    void CheckName(const std::string& Name);
    void MoveToSession(TLarderSession& NewSession);

    TLarderDatabaseManager* FHandle = nullptr;
    // False means DoDisconnect must return the handle to the session's manager.
    bool FAcquiredHandle = false;
    TLarderSession* FSession = nullptr;
    // Can name a session that isn't FSession until DoConnect looks it up.
    std::string FSessionName;
    std::string FDatabaseName;
    std::string FDirectory;
    bool FKeepConnection = true;
    bool FKeepTablesOpen = false;
    bool FStoreConnected = true;
    bool FTemporary = false;
    int32_t FRefCount = 0;
};

} // namespace larder
