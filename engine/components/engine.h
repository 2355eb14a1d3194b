// The engine component: the process's engine settings, each checked by its
// rule and passed on to the engine manager, activation and the sessions by
// name. Every engine component of the process shares one engine instance.
// LarderEngine() is the process-wide one, made together with the default
// session "Default" (DefaultSession()) on first use of either.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/component.h"
#include "engine/components/engine_instance.h"

namespace larder {

class TLarderSession;

class TLarderEngine : public TLarderComponent {
public:
    explicit TLarderEngine(TLarderComponent* Owner = nullptr);
    ~TLarderEngine() override;

    TLarderEngineInstance& Instance() const { return *FInstance; }

    bool Active() const;
    void SetActive(bool Value);
    std::string EngineVersion() const { return LarderEngineVersion; }
    void SetEngineVersion(const std::string&) {}

    TLarderEngineType EngineType() const;
    void SetEngineType(TLarderEngineType Value);
    std::string EngineSignature() const;
    void SetEngineSignature(const std::string& Value);
    bool FilterRecordCounts() const;
    void SetFilterRecordCounts(bool Value);
    std::string LockFileName() const;
    void SetLockFileName(const std::string& Value);
    uint32_t MaxTableDataBufferSize() const;
    void SetMaxTableDataBufferSize(uint32_t Value);
    uint32_t MaxTableDataBufferCount() const;
    void SetMaxTableDataBufferCount(uint32_t Value);
    uint32_t MaxTableIndexBufferSize() const;
    void SetMaxTableIndexBufferSize(uint32_t Value);
    uint32_t MaxTableIndexBufferCount() const;
    void SetMaxTableIndexBufferCount(uint32_t Value);
    uint32_t MaxTableBlobBufferSize() const;
    void SetMaxTableBlobBufferSize(uint32_t Value);
    uint32_t MaxTableBlobBufferCount() const;
    void SetMaxTableBlobBufferCount(uint32_t Value);
    std::string TableDataExtension() const;
    void SetTableDataExtension(const std::string& Value);
    std::string TableIndexExtension() const;
    void SetTableIndexExtension(const std::string& Value);
    std::string TableBlobExtension() const;
    void SetTableBlobExtension(const std::string& Value);
    std::string TableDataBackupExtension() const;
    void SetTableDataBackupExtension(const std::string& Value);
    std::string TableIndexBackupExtension() const;
    void SetTableIndexBackupExtension(const std::string& Value);
    std::string TableBlobBackupExtension() const;
    void SetTableBlobBackupExtension(const std::string& Value);
    std::string TableDataUpgradeExtension() const;
    void SetTableDataUpgradeExtension(const std::string& Value);
    std::string TableIndexUpgradeExtension() const;
    void SetTableIndexUpgradeExtension(const std::string& Value);
    std::string TableBlobUpgradeExtension() const;
    void SetTableBlobUpgradeExtension(const std::string& Value);
    std::string TableDataTempExtension() const;
    void SetTableDataTempExtension(const std::string& Value);
    std::string TableIndexTempExtension() const;
    void SetTableIndexTempExtension(const std::string& Value);
    std::string TableBlobTempExtension() const;
    void SetTableBlobTempExtension(const std::string& Value);
    bool CreateTempTablesInDatabase() const;
    void SetCreateTempTablesInDatabase(bool Value);
    uint8_t TableFilterIndexThreshhold() const;
    void SetTableFilterIndexThreshhold(uint8_t Value);
    uint16_t TableReadLockTimeout() const;
    void SetTableReadLockTimeout(uint16_t Value);
    uint16_t TableWriteLockTimeout() const;
    void SetTableWriteLockTimeout(uint16_t Value);
    uint16_t TableTransLockTimeout() const;
    void SetTableTransLockTimeout(uint16_t Value);
    uint16_t TableMaxReadLockCount() const;
    void SetTableMaxReadLockCount(uint16_t Value);

    // Sessions by name: an empty name is the default session.
    TLarderSession* FindSession(const std::string& SessionName) const;
    TLarderSession& GetSessionByName(const std::string& SessionName) const;
    TLarderSession& OpenSession(const std::string& SessionName);
    int SessionCount() const;
    std::vector<std::string> GetSessionNames() const;

    TNotifyEvent OnStartup;
    TNotifyEvent OnShutdown;

protected:
    void Loaded() override;

private:
    // Changing a setting needs an inactive engine, unless the value stays.
    template <class T>
    void CheckInactive(const T& Current, const T& Value) const;
    void SetExtension(std::string& Field, const std::string& Value);

    std::shared_ptr<TLarderEngineInstance> FInstance;
    bool FStreamedActive = false;
    // Sessions made by OpenSession for an unknown name.
    std::vector<std::unique_ptr<TLarderSession>> FOwnedSessions;
};

// The process-wide engine component and default session.
TLarderEngine& LarderEngine();
TLarderSession& DefaultSession();
// The engine component alone, without the default session (for sessions
// while the default one is being made).
TLarderEngine& EngineComponent();

} // namespace larder
