// The table dataset: the dataset base over one engine cursor. It finds its
// database by name in its session (a directory path as the name gives a
// temporary database), opens the table exclusively or shared, read-only or
// not, on the primary index or a named one, and offers key search, ranges,
// filters, Locate and Lookup, a master-detail link, the table-level locks
// and BLOB streams. Text in and out is UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/blob_stream.h"
#include "engine/components/custom_dataset.h"
#include "engine/components/session.h"

namespace larder {

class TLarderCursor;
class TLarderDatabase;

// The header of a key buffer; the record image follows it.
#pragma pack(push, 1)
struct TKeyBuffer {
    bool Modified;
    bool Exclusive;
    uint32_t FieldCount;
};
#pragma pack(pop)

enum TKeyIndex : uint8_t {
    kiLookup = 0,
    kiRangeStart = 1,
    kiRangeEnd = 2,
    kiCurRangeStart = 3,
    kiCurRangeEnd = 4,
    kiSave = 5
};
inline constexpr size_t KeyBufferCount = 6;

enum TFilterOption : uint8_t {
    foCaseInsensitive = 1,
    foNoPartialCompare = 2
};
using TFilterOptions = uint8_t;

enum TLocateOption : uint8_t {
    loCaseInsensitive = 1,
    loPartialKey = 2
};
using TLocateOptions = uint8_t;

// An index as IndexDefs lists it.
struct TLarderIndexDef {
    std::string Name; // "<Primary>" for the primary index
    std::string Fields;
    std::string DescFields;
    bool Primary = false;
    bool Unique = false;
    bool Descending = false;
    bool CaseInsensitive = false;
    uint8_t Compression = 0;
    bool NoStatistics = false;
};

inline constexpr const char* PrimaryIndexDisplayName = "<Primary>";
inline constexpr uint16_t IndexFieldRecordID = 0xFFFF;
inline constexpr uint16_t IndexFieldRecordHash = 0xFFFE;
inline constexpr size_t MaxIndexFieldMap = 128;

// Reasons the dataset needs its database.
enum TDatabaseFlag : uint16_t {
    dbfOpened = 1,
    dbfFieldDefs = 2,
    dbfIndexDefs = 4,
    dbfInfo = 8
};

class TLarderTable : public TLarderCustomDataSet, public TLarderSessionUser {
public:
    explicit TLarderTable(TLarderComponent* Owner = nullptr);
    ~TLarderTable() override;

    TLarderCursor* Handle() const { return FCursor.get(); }
    TLarderDatabase* Database() const { return FDatabase; }

    // --- Names and opening settings (UTF-8).
    const std::string& TableName() const { return FTableName; }
    void SetTableName(const std::string& Value);
    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::string& Value);
    const std::string& SessionName() const override { return FSessionName; }
    void SetSessionName(const std::string& Value) override;
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    bool CopyOnAppend() const { return FCopyOnAppend; }
    void SetCopyOnAppend(bool Value) { FCopyOnAppend = Value; }
    bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
    void SetAutoDisplayLabels(bool Value) { FAutoDisplayLabels = Value; }
    int32_t RemoteReadSize() const { return FRemoteReadSize; }
    void SetRemoteReadSize(int32_t Value);
    int32_t LocalReadSize() const { return FLocalReadSize; }
    void SetLocalReadSize(int32_t Value);
    std::string EngineVersion() const;

    // --- Indexes.
    std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexText; }
    void SetIndexName(const std::string& Value);
    std::string IndexFieldNames() const { return FFieldsIndex ? FIndexText : std::string(); }
    void SetIndexFieldNames(const std::string& Value);
    const std::vector<TLarderIndexDef>& IndexDefs();
    int IndexFieldCount() const { return static_cast<int>(FIndexFieldCount); }
    TLarderField* IndexFields(int Index) const;

    // --- Counts.
    int32_t RecordCount() override;
    // Whether record numbers and counts are exact.
    bool IsSequenced();
    int32_t PhysicalRecordCount();
    bool Exists();

    // --- Key search (values as UTF-8 texts).
    bool FindKey(const std::vector<std::string>& KeyValues);
    void FindNearest(const std::vector<std::string>& KeyValues);
    void SetKey();
    void EditKey();
    bool GotoKey();
    void GotoNearest();
    uint32_t KeyFieldCount() const;
    void SetKeyFieldCount(uint32_t Value);
    bool KeyExclusive() const;
    void SetKeyExclusive(bool Value);

    // --- Ranges.
    void SetRangeStart();
    void SetRangeEnd();
    void EditRangeStart();
    void EditRangeEnd();
    void ApplyRange();
    void CancelRange();
    void SetRange(const std::vector<std::string>& StartValues, const std::vector<std::string>& EndValues);

    // --- Filters.
    const std::string& Filter() const { return FFilter; }
    void SetFilter(const std::string& Value);
    bool Filtered() const { return FFiltered; }
    void SetFiltered(bool Value);
    TFilterOptions FilterOptions() const { return FFilterOptions; }
    void SetFilterOptions(TFilterOptions Value);
    void SetOnFilterRecord(TFilterRecordEvent Value);
    const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
    double FilterExecutionTime() const { return FFilterExecutionTime; }

    // --- Locate and Lookup: fields separated by ";", one value per field.
    bool Locate(const std::string& KeyFields, const std::vector<std::string>& KeyValues, TLocateOptions Options = 0);
    // The result fields' values as texts (empty when no record matches).
    std::vector<std::string> Lookup(const std::string& KeyFields, const std::vector<std::string>& KeyValues,
                                    const std::string& ResultFields);

    // --- Master-detail.
    void SetMasterSource(TLarderTable* Master, const std::string& MasterFields);
    TLarderTable* MasterSource() const { return FMaster; }
    void GotoCurrent(TLarderTable& Other);

    // --- Locks, buffers.
    bool LockTable();
    void UnlockTable();
    bool RecordIsLocked();
    bool TableIsLocked();
    bool LockSemaphore(int32_t Value);
    bool UnlockSemaphore(int32_t Value);
    void FlushBuffers();

    // --- BLOBs.
    std::unique_ptr<TLarderBlobStream> CreateBlobStream(TLarderField& Field, bool Write);

    // --- Field values (the base's hooks).
    bool GetFieldData(const TLarderField& Field, void* Buffer) const override;
    void SetFieldData(TLarderField& Field, const void* Buffer) override;
    std::string GetBlobData(const TLarderField& Field) override;
    void SetBlobData(TLarderField& Field, const std::string& Bytes) override;

    // For BLOB streams.
    uint8_t* BlobRecordBuffer() const { return StateBuffer(); }
    bool BlobModified(const TLarderField& Field) const;
    void SetBlobModified(const TLarderField& Field, bool Value);

    void ConnectionGone(TLarderCustomConnection& Connection) override;

protected:
    void InternalOpen() override;
    void InternalAfterBuffers() override;
    void InternalClose() override;
    void InternalFirst() override;
    void InternalLast() override;
    TGetResult GetRecord(uint8_t* Buffer, TGetMode Mode, bool DoCheck) override;
    void InternalInitRecord(uint8_t* Buffer) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalRefresh() override;
    void InternalSetToRecord(const uint8_t* Buffer) override;
    void InternalGotoBookmark(const uint8_t* Bookmark) override;
    void InternalSetRecNo(int32_t Value) override;
    void InternalPostKey() override;
    void InternalCancelKey() override;
    bool IsReadOnlyDataSet() const override;
    uint8_t* StateBuffer() const override;
    void Scrolled() override;

private:
    // Database usage.
    void SetDatabaseFlag(TDatabaseFlag Flag, bool Value);
    void OpenTheDatabase();
    void CloseTheDatabase();
    // Text to the code page, refused when a character does not fit.
    static std::string ToCodePage(const std::string& Text, const std::string& What);
    void BuildFieldDefs();
    void ReadIndexInfo();
    void ResetIndexInfo();
    std::string ResolveIndexText(const std::string& Text, bool FieldNames) const;
    void SwitchIndex(const std::string& Text, bool FieldNames);
    void LeaveEditModes() { CheckBrowseMode(); }
    // Key buffers.
    TKeyBuffer& KeyHeader(size_t Index) const;
    uint8_t* KeyRecord(size_t Index) const;
    void ClearKeyBuffer(size_t Index);
    void CopyKeyBuffer(size_t From, size_t To);
    void BeginKeyEdit(size_t Index, bool Clear);
    void SetKeyValues(const std::vector<std::string>& KeyValues);
    // Fills a key buffer with values as a set-key edit would, back in browse state.
    void FillKeyBuffer(size_t Index, const std::vector<std::string>& Values);
    bool GotoKeyBuffer(bool Nearest);
    bool ApplyKeyRange();
    void ResetKeyRange();
    // Filters.
    int32_t MakeExpressionFilter();
    int32_t MakeFunctionFilter();
    void InstallFilter(int32_t& Slot, int32_t Handle);
    void ActivateFilters();
    void DeactivateFilters();
    bool FiltersInEffect() const;
    static bool FilterRecordCallback(void* ClientData, TLarderCursor& Cursor, uint32_t RecordSize, int32_t RecordNumber,
                                     const uint8_t* RecordBuffer);
    // Master-detail.
    void MasterChanged();
    void CheckMasterLink();
    // The engine field number of a field by name (RecordID and RecordHash too).
    uint16_t FieldNumberOf(const std::string& Name) const;
    std::vector<std::string> SplitFieldNames(const std::string& Names) const;
    void RaiseFetchError(uint16_t Code, const std::string& Message);
    void CheckCursor() const;

    std::unique_ptr<TLarderCursor> FCursor;
    TLarderDatabase* FDatabase = nullptr;
    uint16_t FDatabaseFlags = 0;
    std::string FDatabaseName;
    std::string FSessionName;
    std::string FTableName;
    std::string FIndexText;
    bool FFieldsIndex = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FCopyOnAppend = false;
    bool FAutoDisplayLabels = false;
    int32_t FRemoteReadSize = 1;
    int32_t FLocalReadSize = 1;

    // The current index.
    std::array<uint16_t, MaxIndexFieldMap> FIndexFieldMap{};
    uint32_t FIndexFieldCount = 0;
    uint32_t FKeySize = 0;
    bool FCaseInsIndex = false;
    std::vector<TLarderIndexDef> FIndexDefs;
    bool FIndexDefsValid = false;

    // Buffers beside the ring.
    std::vector<uint8_t> FOldBuffer;
    std::vector<uint8_t> FFilterBuffer;
    std::array<std::vector<uint8_t>, KeyBufferCount> FKeyBuffers;
    int FKeyIndex = -1; // the key buffer being edited
    std::vector<bool> FBlobModified;

    // Filters.
    std::string FFilter;
    bool FFiltered = false;
    TFilterOptions FFilterOptions = 0;
    TFilterRecordEvent FOnFilterRecord;
    int32_t FExprFilter = 0;
    int32_t FFuncFilter = 0;
    double FFilterExecutionTime = 0;

    // Master-detail.
    TLarderTable* FMaster = nullptr;
    std::string FMasterFields;
    std::vector<TLarderTable*> FDetails;
};

} // namespace larder
