// What the layers below the managers need of the engine: its settings, the
// lock constants, the cipher and compression hooks, the file registry and
// the error record. The engine manager is the one implementation; these
// layers hold it by this base so they never depend on the managers.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <random>
#include <string>

#include "engine/crypto/crypto_hooks.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/error_record.h"
#include "engine/files/file_registry.h"
#include "engine/files/os_error_code.h"
#include "engine/types/lock_constants.h"
#include "engine/types/md5_digest.h"

namespace larder {

// The digest that marks table files of the standard (empty) engine signature.
inline constexpr TMD5Digest StandardSignatureDigest = {
    {0x8A, 0xBE, 0x8E, 0x59, 0x23, 0x64, 0xCB, 0x40, 0x3D, 0x71, 0xD2, 0xE3, 0xBC, 0x64, 0xD0, 0x01}};

inline constexpr const char* DefaultLockFileName = "larder.lck";

class TLarderEngineBase {
public:
    TLarderEngineBase() = default;
    virtual ~TLarderEngineBase() = default;
    TLarderEngineBase(const TLarderEngineBase&) = delete;
    TLarderEngineBase& operator=(const TLarderEngineBase&) = delete;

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

    // Whether the platform knows the locale (and has its collation).
    bool IsValidLocale(uint32_t LocaleID) const;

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

    // --- Errors: the process's error record (errors/error_record.h).
    [[noreturn]] void RaiseError(uint16_t Code, const TLarderErrorContext& Context = {}) {
        ErrorRecord().RaiseError(Code, Context);
    }
    std::string GetErrorString(uint16_t Code) { return ErrorRecord().GetErrorString(Code); }
    static std::string FormatErrorString(uint16_t Code, const TLarderLastError& Record) {
        return TLarderErrorRecord::FormatErrorString(Code, Record);
    }
    static uint16_t ConvertExceptionToCode(const std::exception& E) {
        return TLarderErrorRecord::ConvertExceptionToCode(E);
    }
    static uint16_t ConvertExceptionToCode(std::exception_ptr E) {
        return TLarderErrorRecord::ConvertExceptionToCode(E);
    }
    // Maps the last failed operating-system call to an engine code and keeps
    // the system's own number pending for the next raise.
    uint16_t OSError() { return LastOSErrorCode(); }
    // Maps a given system error number the same way.
    uint16_t OSError(int OSErrorNumber) { return OSErrorCode(OSErrorNumber); }
    void SetSocketError(uint32_t Number) { ErrorRecord().SetSocketError(Number); }
    TLarderLastError LastError() { return ErrorRecord().LastError(); }
    uint32_t PendingOSErrorNumber() { return ErrorRecord().PendingOSErrorNumber(); }

    // The process-wide registry of open disk and memory files.
    TLarderFileRegistry& FileRegistry() { return FFileRegistry; }

protected:
    void SeedRandom();

    TLarderLockConstants FLockConstants;
    TLarderCryptoHooks FCryptoHooks;

private:
    std::mutex FRandomSection;
    std::mt19937 FRandom;
    TLarderFileRegistry FFileRegistry{*this};
};

// The engine of the process, for objects built without one. The engine
// manager installs the accessor when the program links it.
TLarderEngineBase& ProcessEngine();
void SetProcessEngineAccessor(TLarderEngineBase& (*Accessor)());

} // namespace larder
