// The data file of a table: its header, its field definitions, the counters
// kept in the header and the chain of deleted records. Its cached blocks are
// records (TLarderRecord).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/crypto/crypto_hooks.h"
#include "engine/data/record_format.h"
#include "engine/files/buffered_file.h"
#include "engine/types/data_header.h"
#include "engine/types/field_definition.h"
#include "engine/types/lock_constants.h"
#include "engine/types/md5_digest.h"

namespace larder {

class TLarderBufferGuard;

// Given the header of an encrypted table, returns the cipher context of the
// table's password, or raises errPasswordRequired when no password matches.
using TLarderPasswordVerifier = std::function<TLarderCipherData*(const TLarderDataHeader& Header)>;

class TLarderDataFile : public TLarderBufferedFile {
public:
    explicit TLarderDataFile(TLarderFileOwner* TableManager = nullptr);
    TLarderDataFile(TLarderEngineBase& EngineManager, TLarderFileOwner* TableManager);
    ~TLarderDataFile() override;

    // --- Opening and creating ---
    // Opens the file, reads and checks version and signature (errWrongVersion, errInvalidTableFile)
    // and the field count (errHeaderCorrupt), verifies the password of an encrypted
    // table, reads the definitions and sizes the cache. A failure leaves the
    // file closed.
    void OpenFile() override;
    // Creates the file with a fresh header: version 6, the engine's signature,
    // no records. The creator installs the definitions next; both reach the
    // file at the next flush.
    void CreateFile() override;
    void CloseFile() override;
    // Header and definition checks against the file's length (errHeaderCorrupt, errLocaleNotAvailable).
    void CheckHeader() override;

    // The table's name in error messages (set by the table manager).
    std::string GetProperFileName() const override;
    void SetProperFileName(std::string Value) { FProperFileName = std::move(Value); }
    // Called by OpenFile for an encrypted table; without one, such a table
    // cannot be opened (errPasswordRequired).
    void SetPasswordVerifier(TLarderPasswordVerifier Verifier) { FPasswordVerifier = std::move(Verifier); }
    // The cipher context of an encrypted table (its password's); set by
    // OpenFile through the verifier, or by the creator of a new table.
    void SetCipherData(TLarderCipherData* Data) { FCipherData = Data; }
    TLarderCipherData* CipherData() const { return FCipherData; }

    // --- Header ---
    TLarderDataHeader GetHeader() const { return FHeader; }
    const TLarderDataHeader& Header() const { return FHeader; }
    // Sets the header fields a table's creation or restructuring decides.
    void UpdateHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion, int32_t NewLastAutoIncID,
                      int32_t NewBlobBlockSize, int32_t NewIndexPageSize, const std::string& NewDescription,
                      const TMD5Digest& NewDigest, bool NewEncrypted, uint16_t NewUserMinorVersion);
    std::string GetDescription() const { return FHeader.Description.Get(); }
    // The local date and time of the last header write as a day count.
    double GetLastUpdated() const { return FHeader.LastUpdated + LastUpdatedOffset; }
    bool GetEncrypted() const { return FHeader.Encrypted != 0; }
    int32_t GetLocaleID() const { return FHeader.LocaleID; }
    uint16_t GetUserMajorVersion() const { return FHeader.UserMajorVersion; }
    uint16_t GetUserMinorVersion() const { return FHeader.UserMinorVersion; }
    uint8_t GetVersionNum() const { return FHeader.VersionNum; }
    int32_t GetBlobBlockSize() const { return FHeader.BlobBlockSize; }
    int32_t GetIndexPageSize() const { return FHeader.IndexPageSize; }
    uint16_t GetFieldCount() const { return FHeader.FieldCount; }
    uint16_t GetBlobFieldCount() const { return FHeader.BlobFieldCount; }
    uint16_t GetRecordLength() const { return FHeader.RecordLength; }
    int32_t GetNextEndingRecord() const { return FHeader.NextEndingRecord; }

    // --- Counters: setters mark the header dirty only on a change ---
    int32_t GetRecordCount() const { return FHeader.RecordCount; }
    void SetRecordCount(int32_t Value);
    void IncRecordCount();
    void DecRecordCount();
    int32_t GetLastRecordID() const { return FHeader.LastRecordID; }
    void SetLastRecordID(int32_t Value);
    // Hands out the next record ID; 2147483647 is followed by 1.
    int32_t GetNextRecordID();
    int32_t GetLastAutoIncID() const { return FHeader.LastAutoIncID; }
    void SetLastAutoIncID(int32_t Value);
    int32_t GetLastBlobSignature() const { return FHeader.LastBlobSignature; }
    void SetLastBlobSignature(int32_t Value);
    int32_t GetNextBlobSignature();
    int32_t GetNextFreeRecordNumber() const { return FHeader.NextFreeRecord; }
    void SetNextFreeRecordNumber(int32_t Value);

    // --- Deleted-record chain (last in, first out) ---
    // Takes the slot for a new record: the head of the chain, else a new
    // record at the end. The slot is held in Guard; the caller replaces its
    // content and marks it dirty. False when the caches were dropped for a
    // change by another process (the caller restarts).
    bool TakeRecordSlot(TLarderCacheUser* Cursor, TLarderBufferGuard& Guard, int32_t& RecordNumber);
    // Puts a record on the chain: status deleted, linked to the old head.
    bool FreeRecordSlot(TLarderCacheUser* Cursor, int32_t RecordNumber);

    // --- Field definitions ---
    // Position 1 … FieldCount, or −1 and −2 for the pseudo-fields; nil otherwise.
    TLarderFieldDefinition* GetFieldDefinitionByPos(int Pos);
    // Nil when absent; records the position found in the definition's FieldPos.
    TLarderFieldDefinition* GetFieldDefinitionByNumber(uint16_t FieldNum);
    // Compared without regard to case; "RecordID" and "RecordHash" give the
    // pseudo-fields. Nil when absent; records the position in FieldPos.
    TLarderFieldDefinition* GetFieldDefinitionByName(const std::string& Name);
    // Position of a name: −1 and −2 for the pseudo-fields, 0 when absent.
    int GetFieldNumber(const std::string& Name);
    // Replaces the descriptive parts of a definition (number, name, sub-type,
    // description, required, limits and default) and marks the definitions
    // for writing.
    void UpdateFieldDefinitionByPos(int Pos, const TLarderFieldDefinition& Definition);
    std::span<const TLarderFieldDefinition> FieldDefinitions() const { return FFieldDefinitions; }
    bool FieldsAreDirty() const { return FFieldsAreDirty; }
    // Installs the definitions of a new table: counts fields and BLOB fields,
    // derives sizes, lays out the record (errFieldLimits, errBlobLimits, errMaxRecordSize as the limits are
    // passed) and marks header and definitions for writing.
    void InstallFieldDefinitions(std::vector<TLarderFieldDefinition> Definitions);
    // The definitions area as stored: each definition's stored members, the
    // rest zero (plain bytes).
    std::vector<uint8_t> PackFieldDefinitions() const;
    // Takes the stored members of the definitions in plain bytes.
    void UnpackFieldDefinitions(const uint8_t* Bytes, std::size_t Size);
    // Writes the definitions when they changed (enciphered for an encrypted
    // table); true when written.
    bool WriteDefinitions() override;
    void ReadDefinitions() override;

    // --- Ciphering of records and definitions (no-ops for a plain table) ---
    void EncipherBlock(uint8_t* Bytes, uint32_t Size);
    void DecipherBlock(uint8_t* Bytes, uint32_t Size);

    // --- The cache's questions ---
    std::unique_ptr<TLarderBuffer> CreateBuffer() override;
    [[noreturn]] void BufferCorruptError() override;
    void CheckFileSpace() override;
    void IncIOBlocksUsed() override;
    uint32_t GetMaxBuffers() override;
    uint32_t GetReadAheadBuffers() override;
    // The cursor's estimate of the records it will want next; 1 without one.
    uint32_t GetReadAheadCount(TLarderCacheUser* Cursor, int Direction) override;
    uint32_t GetIOBlockSize() override { return FHeader.RecordLength; }
    uint32_t GetBufferSize() override { return FHeader.RecordLength; }
    uint64_t GetHeaderSize() override;
    uint32_t GetIOBlocksUsed() override;
    uint32_t GetMRUBuffers() override { return 4; }
    uint32_t GetBufferExpand() override { return 64; }
    uint8_t* HeaderBytes() override { return reinterpret_cast<uint8_t*>(&FHeader); }
    void PrepareHeaderWrite() override;
    void ClearHeaderCounters() override;
    void ReadHeader() override;

    // The header of a table that is not open: one shared read of the 512
    // bytes, with the version and signature checks (errWrongVersion, errInvalidTableFile). FileName
    // is the data file's path; TableName names the table in errors.
    static TLarderDataHeader ReadClosedHeader(TLarderEngineBase& EngineManager, const std::string& FileName,
                                              const std::string& TableName);

protected:
    // Version, signature and field count of a header just read.
    void CheckVersion();
    void CheckRecordLayout();

    TLarderDataHeader FHeader{};
    bool FFieldsAreDirty = false;
    std::vector<TLarderFieldDefinition> FFieldDefinitions;
    TLarderFieldDefinition FRecordIDField;
    TLarderFieldDefinition FRecordHashField;
    std::string FProperFileName;
    TLarderPasswordVerifier FPasswordVerifier;
    TLarderCipherData* FCipherData = nullptr;
};

} // namespace larder
