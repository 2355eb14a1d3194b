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

#include "engine/core/engine_error.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/error_codes.h"
#include "engine/core/file_registry.h"
#include "engine/core/locale.h"
#include "engine/core/lock_constants.h"
#include "engine/crypto/crypto_hooks.h"
#include "engine/types/md5_digest.h"

namespace larder {

// What a raise knows about where it happened; absent items stay empty or 0.
struct TLarderErrorContext {
    std::string RemoteName;
    int32_t SessionID = 0;
    uint32_t Column = 0;
    uint32_t Line = 0;
    std::string EventName;
    std::string ProcedureName;
    std::string Message;
    std::string IndexName;
    std::string FieldName;
    std::string TableName;
    std::string DatabaseName;
    std::string UserName;
};

// The last error of the process, overwritten as a whole by every raise.
struct TLarderLastError {
    uint16_t FLastErrorNumber = 0;
    uint32_t FLastOSErrorNumber = 0;
    uint32_t FLastSocketErrorNumber = 0;
    std::string FLastErrorRemoteName;
    std::string FLastErrorUserName;
    std::string FLastErrorDatabaseName;
    std::string FLastErrorTableName;
    std::string FLastErrorFieldName;
    std::string FLastErrorIndexName;
    std::string FLastErrorMessage;
    std::string FLastErrorProcedureName;
    std::string FLastErrorEventName;
    uint32_t FLastErrorLine = 0;
    uint32_t FLastErrorColumn = 0;
    int32_t FLastErrorSessionID = 0;
};

class TLarderSessionManager;

// The digest that marks table files of the standard (empty) engine signature.
inline constexpr TMD5Digest StandardSignatureDigest = {
    {0x8A, 0xBE, 0x8E, 0x59, 0x23, 0x64, 0xCB, 0x40, 0x3D, 0x71, 0xD2, 0xE3, 0xBC, 0x64, 0xD0, 0x01}};

inline constexpr const char* DefaultLockFileName = "larder.lck";

// A locale name with its identifier, as GetLocaleNames lists them.
struct TLarderLocaleName {
    std::string Name;
    uint32_t ID = 0;
    bool operator==(const TLarderLocaleName&) const = default;
};

class TLarderEngineManager {
public:
    TLarderEngineManager();
    ~TLarderEngineManager();
    TLarderEngineManager(const TLarderEngineManager&) = delete;
    TLarderEngineManager& operator=(const TLarderEngineManager&) = delete;

    // ===== Settings, life cycle, locales, sessions and hooks (managers) =====

    // --- Settings: written by the engine component while the engine is
    // inactive, only read while it is active.
    bool FInitialized = false;
    bool FIsServer = false;
    std::string FSignature;
    TMD5Digest FSignatureDigest = StandardSignatureDigest;
    std::string FDataExtension = ".dat";
    std::string FIndexExtension = ".idx";
    std::string FBlobExtension = ".blb";
    std::string FDataBackupExtension = ".dbk";
    std::string FIndexBackupExtension = ".ibk";
    std::string FBlobBackupExtension = ".bbk";
    std::string FDataUpgradeExtension = ".dup";
    std::string FIndexUpgradeExtension = ".iup";
    std::string FBlobUpgradeExtension = ".bup";
    std::string FDataTempExtension = ".dat";
    std::string FIndexTempExtension = ".idx";
    std::string FBlobTempExtension = ".blb";
    bool FTempTablesInDatabase = false;
    uint32_t FMaxDataBufferSize = 32768;
    uint32_t FMaxDataBufferCount = 8192;
    uint32_t FMaxIndexBufferSize = 65536;
    uint32_t FMaxIndexBufferCount = 8192;
    uint32_t FMaxBlobBufferSize = 32768;
    uint32_t FMaxBlobBufferCount = 8192;
    uint8_t FFilterIndexThreshhold = 1;
    std::string FLockFileName = DefaultLockFileName;
    uint16_t FReadLockTimeout = 90;
    uint16_t FWriteLockTimeout = 90;
    uint16_t FTransLockTimeout = 90;
    uint16_t FMaxReadLockCount = 100;
    int64_t FMaximumFileSize = 0;   // set by Initialize
    int32_t FMaximumNumRecords = 0; // set by Initialize

    // Keeps the text and its digest: the standard digest for empty text, else
    // the MD5 digest of its bytes.
    void SetSignature(const std::string& Value);

    // --- Life cycle.
    // Fills the locales, seeds the random slots, keeps the lock file name
    // (an empty name keeps the current one), sets the file limits and lock
    // constants and loads the custom functions.
    void Initialize(const std::string& LockFile = DefaultLockFileName);
    // Releases the sessions, custom functions, files and locales.
    void Reset();

    // --- Lock constants, computed by Initialize.
    const TLarderLockConstants& LockConstants() const { return FLockConstants; }
    int64_t FileLockByte() const { return FLockConstants.FileLockByte; }
    int64_t RecordLockByte() const { return FLockConstants.RecordLockByte; }
    int64_t FileLockRange() const { return FLockConstants.FileLockRange; }
    int64_t TransLockRange() const { return FLockConstants.TransLockRange; }
    int64_t ReadLockRange() const { return FLockConstants.ReadLockRange; }
    int64_t WriteLockRange() const { return FLockConstants.WriteLockRange; }
    int64_t TransWriteLockRange() const { return FLockConstants.TransWriteLockRange; }
    int64_t RecordLockRange() const { return FLockConstants.RecordLockRange; }
    int64_t TransLockByte() const { return FLockConstants.TransLockByte; }
    int64_t ReadLockByte() const { return FLockConstants.ReadLockByte; }
    int64_t WriteLockByte() const { return FLockConstants.WriteLockByte; }
    int64_t TransWriteLockByte() const { return FLockConstants.TransWriteLockByte; }
    int64_t SemaphoreLockByte() const { return FLockConstants.SemaphoreLockByte; }
    int64_t SemaphoreLockRange() const { return FLockConstants.SemaphoreLockRange; }

    // --- Random numbers of the process, seeded from the clock by Initialize.
    // Uniform over 0 .. Range - 1.
    uint32_t Random(uint32_t Range);
    // A lock slot 1 .. 65534: uniform over 0 .. 65534, with 0 raised to 1.
    uint16_t RandomLockSlot();

    // --- Locales. The list is filled by Initialize and only read afterwards.
    bool IsValidLocale(uint32_t LocaleID) const;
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

    // --- Cipher and compression hooks.
    TLarderCryptoHooks& CryptoHooks() { return FCryptoHooks; }
    void SetCryptoInitCallback(void* ClientData, TCryptoInitCallback Routine) {
        FCryptoHooks.SetCryptoInitCallback(ClientData, Routine);
    }
    void SetEncryptBlockCallback(void* ClientData, TCryptoBlockCallback Routine) {
        FCryptoHooks.SetEncryptBlockCallback(ClientData, Routine);
    }
    void SetDecryptBlockCallback(void* ClientData, TCryptoBlockCallback Routine) {
        FCryptoHooks.SetDecryptBlockCallback(ClientData, Routine);
    }
    void SetCryptoResetCallback(void* ClientData, TCryptoResetCallback Routine) {
        FCryptoHooks.SetCryptoResetCallback(ClientData, Routine);
    }
    void SetCompressCallback(void* ClientData, TCompressCallback Routine) {
        FCryptoHooks.SetCompressCallback(ClientData, Routine);
    }
    void SetDecompressCallback(void* ClientData, TDecompressCallback Routine) {
        FCryptoHooks.SetDecompressCallback(ClientData, Routine);
    }
    void CryptoInit(const void* Key, uint32_t KeyLen, TLarderCipherData& OutData) {
        FCryptoHooks.CryptoInit(Key, KeyLen, OutData);
    }
    void EncryptBlock(TLarderCipherData& Data, uint8_t* Block8) { FCryptoHooks.EncryptBlock(Data, Block8); }
    void DecryptBlock(TLarderCipherData& Data, uint8_t* Block8) { FCryptoHooks.DecryptBlock(Data, Block8); }
    void CryptoReset(TLarderCipherData& Data) { FCryptoHooks.CryptoReset(Data); }
    void Encrypt(TLarderCipherData& Data, uint8_t* Buffer, uint32_t BufferSize) {
        FCryptoHooks.Encrypt(Data, Buffer, BufferSize);
    }
    void Decrypt(TLarderCipherData& Data, uint8_t* Buffer, uint32_t BufferSize) {
        FCryptoHooks.Decrypt(Data, Buffer, BufferSize);
    }
    void Compress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out, uint8_t Level) {
        FCryptoHooks.Compress(In, InBytes, Out, Level);
    }
    void Decompress(const uint8_t* In, uint32_t InBytes, std::vector<uint8_t>& Out) {
        FCryptoHooks.Decompress(In, InBytes, Out);
    }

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
    bool TextIndexTokenFilter(std::string_view TableName, std::string_view FieldName,
                              std::string_view TextIndexToken);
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

    // --- Errors ---
    // Fills the last-error record and raises ELarderEngineError; never returns.
    [[noreturn]] void RaiseError(uint16_t Code, const TLarderErrorContext& Context = {});
    // The code's text filled from the last-error record, at most 254 characters.
    std::string GetErrorString(uint16_t Code);
    // The text of a code filled from the given record (no locking).
    static std::string FormatErrorString(uint16_t Code, const TLarderLastError& Record);
    static uint16_t ConvertExceptionToCode(const std::exception& E);
    static uint16_t ConvertExceptionToCode(std::exception_ptr E);
    // Maps the last failed operating-system call to an engine code and keeps
    // the system's own number pending for the next raise.
    uint16_t OSError();
    // Maps a given system error number the same way.
    uint16_t OSError(int OSErrorNumber);
    void SetSocketError(uint32_t Number);

    // A copy of the last-error record, taken under the error section.
    TLarderLastError LastError();
    uint32_t PendingOSErrorNumber();

private:
    // ===== Managers block: private state =====
    void PopulateLocales();
    void ClearSessions();

    TLarderLockConstants FLockConstants;
    std::vector<std::unique_ptr<TLarderLocale>> FLocaleList;
    std::recursive_mutex FLocaleSection;
    TLarderLocaleSettings FFormatSettings;
    std::vector<std::unique_ptr<TLarderSessionManager>> FSessionManagerList;
    std::recursive_mutex FSessionManagerSection;
    std::mutex FRandomSection;
    std::mt19937 FRandom;
    TLarderCryptoHooks FCryptoHooks;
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

    std::recursive_mutex FErrorSection;
    TLarderLastError FLastError;
    uint32_t FOSErrorNumber = 0;
    uint32_t FSocketErrorNumber = 0;

    // --- File registry ---
public:
    // The process-wide registry of open disk and memory files.
    TLarderFileRegistry& FileRegistry() { return FFileRegistry; }

private:
    TLarderFileRegistry FFileRegistry{*this};
};

// The process-wide engine manager.
TLarderEngineManager& Engine();

// Shorthand for Engine().RaiseError.
[[noreturn]] inline void RaiseError(uint16_t Code, const TLarderErrorContext& Context = {}) {
    Engine().RaiseError(Code, Context);
}

} // namespace larder
