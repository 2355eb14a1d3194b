// The process-wide engine manager: settings, locales, the file registry, the
// last-error record and the list of sessions.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/errors/error_codes.h"
#include "engine/files/engine_base.h"
#include "engine/managers/engine_hooks.h"
#include "engine/os/locale.h"
#include "engine/types/md5_digest.h"

namespace larder {

class TLarderSessionManager;

// A locale name with its identifier, as GetLocaleNames lists them.
struct TLarderLocaleName {
    std::string Name;
    uint32_t ID = 0;
    bool operator==(const TLarderLocaleName&) const = default;
};

class TLarderEngineManager : public TLarderEngineBase {
public:
    TLarderEngineManager();
    ~TLarderEngineManager();
    TLarderEngineManager(const TLarderEngineManager&) = delete;
    TLarderEngineManager& operator=(const TLarderEngineManager&) = delete;

    // ===== Settings, life cycle, locales, sessions and hooks (managers) =====

    // --- Life cycle.
    // Fills the locales, seeds the random slots, keeps the lock file name
    // (an empty name keeps the current one), sets the file limits and lock
    // constants and loads the custom functions.
    void Initialize(const std::string& LockFile = DefaultLockFileName);
    // Releases the sessions, custom functions, files and locales.
    void Reset();

    // --- Locales. The list is filled by Initialize and only read afterwards.
    bool IsValidLocaleConstant(std::string_view LocaleConstant) const;
    uint32_t ConvertLocaleConstantToID(std::string_view LocaleConstant) const;
    std::string ConvertIDToLocaleConstant(uint32_t LocaleID) const;
    // The map of the locale; of "ANSI Standard" for an unknown identifier.
    const TLarderLocaleCharMap& GetLocaleCharMap(uint32_t LocaleID);
    void GetLocaleNames(std::vector<TLarderLocaleName>& List) const;
    const std::vector<std::unique_ptr<TLarderLocale>>& Locales() const { return FLocaleList; }
    void LockLocaleSettings() { FLocaleSection.lock(); }
    void UnlockLocaleSettings() { FLocaleSection.unlock(); }
    void GetDefaultLocaleSettings(uint32_t LocaleID, TLarderLocaleSettings& LocaleSettings) const;
    // The process's current formatting conventions.
    void GetLocaleSettings(TLarderLocaleSettings& LocaleSettings) const { LocaleSettings = FFormatSettings; }
    void SetLocaleSettings(const TLarderLocaleSettings& NewLocaleSettings) { FFormatSettings = NewLocaleSettings; }

    // --- Sessions.
    TLarderSessionManager* StartSession();
    // Releases a session of this engine; one not in the list is left alone.
    void CloseSession(TLarderSessionManager* Value);
    size_t SessionCount();

    // --- Versions of the table format.
    static bool ValidVersion(uint8_t VersionByte) { return VersionByte < 7; }
    static std::string VersionToStr(uint8_t VersionByte);

    // --- Application hooks. Without a routine the callers do nothing (see
    // each); the text-index filters absorb the routine's failures, the others
    // let them pass.
    void SetTriggerCallback(void* ClientData, TTriggerCallback Routine);
    void SetErrorCallback(void* ClientData, TErrorCallback Routine);
    void SetTransactionTriggerCallback(void* ClientData, TTransactionTriggerCallback Routine);
    void SetSQLTriggerCallback(void* ClientData, TSQLTriggerCallback Routine);
    void SetTextIndexFilterCallback(void* ClientData, TTextIndexFilterCallback Routine);
    void SetTextIndexTokenFilterCallback(void* ClientData, TTextIndexTokenFilterCallback Routine);
    void SetCustomFunctionCallback(void* ClientData, TCustomFunctionCallback Routine);
    void SetGetCustomFunctionsCallback(void* ClientData, TGetCustomFunctionsCallback Routine);

    // Trigger, Error, TransactionTrigger and SQLTrigger mark the session as
    // inside the engine for the call.
    void Trigger(uint8_t TriggerType, TLarderSessionManager* SessionManager, TLarderDatabaseManager* DatabaseManager,
                 TLarderCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer);
    void Error(uint8_t ErrorType, TLarderSessionManager* SessionManager, TLarderDatabaseManager* DatabaseManager,
               TLarderCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer, const std::exception& E,
               uint8_t& Response);
    void TransactionTrigger(uint8_t TriggerType, TLarderSessionManager* SessionManager,
                            TLarderDatabaseManager* DatabaseManager, const std::vector<std::string>& Tables);
    void SQLTrigger(TLarderSessionManager* SessionManager, TLarderDatabaseManager* DatabaseManager,
                    uint8_t StatementType, std::string_view SQL, double ExecutionTime, int64_t RowsAffected);
    // The filtered text; the input itself without a routine or when it fails.
    std::string TextIndexFilter(std::string_view TableName, std::string_view FieldName, std::string_view Input);
    // Whether to index the token; true without a routine or when it fails.
    bool TextIndexTokenFilter(std::string_view TableName, std::string_view FieldName, std::string_view TextIndexToken);
    // ResultBuffer is cleared first and stays empty without a routine.
    void CustomFunction(std::string_view FunctionName, uint8_t InParamCount,
                        const TLarderFunctionParam* InParamDefinitions, const uint8_t* InRecordBuffer,
                        uint8_t ResultDataType, uint8_t ResultSubType, std::vector<uint8_t>& ResultBuffer);

    // --- Custom function definitions, loaded by Initialize.
    uint16_t FunctionCount() const { return static_cast<uint16_t>(FFunctionDefinitions.size()); }
    // Definition 1 .. count; none for 0 or beyond the count.
    const TLarderFunctionDefinition* GetFunctionDefinitionByPos(uint32_t FunctionIndex) const;
    // The first definition of that name, without regard to case.
    const TLarderFunctionDefinition* GetFunctionDefinitionByName(std::string_view NameOfFunction) const;

    // ===== end of the managers block =====

private:
    // ===== Managers block: private state =====
    void PopulateLocales();
    void ClearSessions();

    std::vector<std::unique_ptr<TLarderLocale>> FLocaleList;
    std::recursive_mutex FLocaleSection;
    TLarderLocaleSettings FFormatSettings;
    std::vector<std::unique_ptr<TLarderSessionManager>> FSessionManagerList;
    std::recursive_mutex FSessionManagerSection;
    TLarderFunctionDefinitions FFunctionDefinitions;
    std::pair<void*, TTriggerCallback> FTriggerCallback{};
    std::pair<void*, TErrorCallback> FErrorCallback{};
    std::pair<void*, TTransactionTriggerCallback> FTransactionTriggerCallback{};
    std::pair<void*, TSQLTriggerCallback> FSQLTriggerCallback{};
    std::pair<void*, TTextIndexFilterCallback> FTextIndexFilterCallback{};
    std::pair<void*, TTextIndexTokenFilterCallback> FTextIndexTokenFilterCallback{};
    std::pair<void*, TCustomFunctionCallback> FCustomFunctionCallback{};
    std::pair<void*, TGetCustomFunctionsCallback> FGetCustomFunctionsCallback{};
    // ===== end of the managers block =====
};

// The process-wide engine manager.
TLarderEngineManager& Engine();

} // namespace larder
