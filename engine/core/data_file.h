// The data file of a table: its header, its field definitions and the
// counters kept in the header. Records are its cached blocks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/record_format.h"
#include "engine/types/data_header.h"
#include "engine/types/field_definition.h"
#include "engine/types/md5_digest.h"

namespace larder {

class TLarderDataFile {
public:
    TLarderDataFile();
    virtual ~TLarderDataFile() = default;
    TLarderDataFile(const TLarderDataFile&) = delete;
    TLarderDataFile& operator=(const TLarderDataFile&) = delete;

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
    bool HeaderIsDirty() const { return FHeader.IsDirty != 0; }
    void SetHeaderDirty() { FHeader.IsDirty = 1; }
    // 512 + 768 × FieldCount: where record 1 begins.
    uint64_t GetDataHeaderSize() const;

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
    // derives sizes, lays out the record (9492, 9498, 9477 as the limits are
    // passed) and marks header and definitions for writing.
    void InstallFieldDefinitions(std::vector<TLarderFieldDefinition> Definitions);

    // The definitions area as stored: each definition's stored members, the
    // rest zero (plain bytes; enciphering is the caller's).
    std::vector<uint8_t> PackFieldDefinitions() const;
    // Takes the stored members of FieldCount definitions from plain bytes.
    void UnpackFieldDefinitions(const uint8_t* Bytes, std::size_t Size);

protected:
    // A fresh header of this format: version 6, the given signature, no records.
    void InitNewHeader(const TMD5Digest& Signature);

    TLarderDataHeader FHeader{};
    bool FFieldsAreDirty = false;
    std::vector<TLarderFieldDefinition> FFieldDefinitions;
    TLarderFieldDefinition FRecordIDField;
    TLarderFieldDefinition FRecordHashField;
};

} // namespace larder
