// The dataset base: states, field objects, the ring of record buffers and the
// events, with the navigation and editing that drive the hooks a concrete
// dataset supplies (open and close, record fetch, post, delete, field data).
//
// A record buffer holds the engine record image (RecordSize bytes), the
// calculated-fields area, the record info (record number, bookmark flag) and
// the bookmark. The ring holds BufferCount records around the active one and
// one spare buffer that fetches land in; all are allocated once per open and
// reused. A move first posts a modified pending row (or cancels one that
// was not modified).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/component.h"
#include "engine/components/field.h"

namespace larder {

class TLarderCustomConnection;

enum TDataSetState : uint8_t {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening,
};

enum TGetMode : uint8_t {
    gmCurrent,
    gmNext,
    gmPrior
};
enum TGetResult : uint8_t {
    grOK,
    grBOF,
    grEOF,
    grError
};
enum TBookmarkFlag : uint8_t {
    bfCurrent = 0,
    bfBOF = 1,
    bfEOF = 2,
    bfInserted = 3
};

// A field definition as the dataset's table offers it.
struct TLarderFieldDef {
    std::string Name;
    uint16_t FieldNo = 0;
    TFieldType DataType = ftUnknown;
    uint16_t Size = 0;     // characters, bytes or BCD decimals
    uint16_t DataSize = 0; // bytes of the native value
    bool Required = false;
    std::string Description;
    std::string Origin;
};

// The record info of a buffer.
#pragma pack(push, 1)
struct TLarderRecInfo {
    int32_t RecordNumber;
    uint8_t BookmarkFlag;
};
#pragma pack(pop)

class TLarderCustomDataSet : public TLarderComponent {
public:
    using TDataSetNotifyEvent = std::function<void(TLarderCustomDataSet& DataSet)>;
    using TFilterRecordEvent = std::function<void(TLarderCustomDataSet& DataSet, bool& Accept)>;

    explicit TLarderCustomDataSet(TLarderComponent* Owner = nullptr);
    ~TLarderCustomDataSet() override;

    // --- Opening and state.
    bool Active() const { return FState != dsInactive; }
    void SetActive(bool Value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return FState; }
    bool Modified() const { return FModified; }
    bool CanModify() const { return FCanModify; }
    // Records the ring holds (1 by default); a closed-only setting.
    int BufferCount() const { return FBufferCount; }
    void SetBufferCount(int Value);

    // --- Fields.
    // A persistent field, bound by name when the dataset opens.
    TLarderField& AddField(const std::string& FieldName, TFieldType DataType, uint16_t Size = 0,
                           TFieldKind Kind = fkData);
    TLarderField* FindField(const std::string& FieldName) const;
    TLarderField& FieldByName(const std::string& FieldName) const;
    int FieldCount() const { return static_cast<int>(FFields.size()); }
    TLarderField& Fields(int Index) const { return *FFields.at(static_cast<size_t>(Index)); }
    const std::vector<TLarderFieldDef>& FieldDefs() const { return FFieldDefs; }

    // --- Navigation.
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int Distance);
    bool Eof() const { return FEOF; }
    bool Bof() const { return FBOF; }
    bool IsEmpty() const { return FRecordCount == 0 && FState != dsInsert; }
    virtual int32_t RecNo() const;
    virtual void SetRecNo(int32_t Value);
    virtual int32_t RecordCount() = 0;

    // --- Editing.
    void Insert();
    void Append();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    void Refresh();
    void CheckBrowseMode();

    // --- Events.
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
    TDataSetNotifyEvent OnNewRecord, OnCalcFields;

    // --- For fields: values in the state's buffer.
    virtual bool GetFieldData(const TLarderField& Field, void* Buffer) const = 0;
    virtual void SetFieldData(TLarderField& Field, const void* Buffer) = 0;
    // BLOB contents as bytes (code page for memos).
    virtual std::string GetBlobData(const TLarderField& Field) = 0;
    virtual void SetBlobData(TLarderField& Field, const std::string& Bytes) = 0;
    // The code page text's locale rules are the table's; the field asks for them.
    void FieldChanged(TLarderField& Field);

    // For the connection.
    virtual void ConnectChanged(bool) {}
    virtual void ConnectionGone(TLarderCustomConnection&) {}

protected:
    // --- Hooks of a concrete dataset.
    // Opens the cursor and fills FFieldDefs, FRecordSize and FBookmarkSize;
    // the base then binds the fields and lays out the buffers.
    virtual void InternalOpen() = 0;
    // Runs after the buffers exist, before the first fetch.
    virtual void InternalAfterBuffers() {}
    virtual void InternalClose() = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual TGetResult GetRecord(uint8_t* Buffer, TGetMode Mode, bool DoCheck) = 0;
    virtual void InternalInitRecord(uint8_t* Buffer) = 0;
    virtual void InternalEdit() = 0;
    virtual void InternalPost() = 0;
    virtual void InternalCancel() = 0;
    virtual void InternalDelete() = 0;
    virtual void InternalRefresh() = 0;
    virtual void InternalSetToRecord(const uint8_t* Buffer) = 0;
    virtual void InternalGotoBookmark(const uint8_t* Bookmark) = 0;
    virtual void InternalSetRecNo(int32_t Value) = 0;
    // A post or cancel in set-key state.
    virtual void InternalPostKey() {}
    virtual void InternalCancelKey() {}
    virtual bool IsReadOnlyDataSet() const { return !FCanModify; }

    // --- Buffers.
    uint8_t* ActiveBuffer() const;
    // The buffer field values of the current state come from (none: nullptr).
    virtual uint8_t* StateBuffer() const;
    TLarderRecInfo& RecInfo(const uint8_t* Buffer) const;
    uint8_t* BookmarkOf(const uint8_t* Buffer) const;
    uint8_t* CalcArea(const uint8_t* Buffer) const;
    uint32_t RecBufSize() const { return FRecBufSize; }
    uint32_t CalcFieldsSize() const { return FCalcFieldsSize; }
    void GetCalcFields(uint8_t* Buffer);
    // Re-reads the ring around the cursor's current record.
    void Resync(bool Exact = false);
    void ClearBuffers();
    // Lays the buffers out again (a new bookmark size); the ring starts empty.
    void RebuildBuffers();
    void SetState(TDataSetState Value) { FState = Value; }
    // Temporarily in another state (calc-fields, filter) on another buffer.
    void SetTempState(TDataSetState Value, uint8_t* Buffer, TDataSetState& Saved, uint8_t*& SavedBuffer);
    void RestoreState(TDataSetState Saved, uint8_t* SavedBuffer);
    void SetModified(bool Value) { FModified = Value; }
    void CheckActive() const;
    void CheckInactive() const;
    void CheckCanModify() const;
    void MarkCursorPosChanged() { FCurrentRecord = -1; }
    void UpdateCursorPos();
    // Before a move of the dataset's own making.
    void BeforeScrollEvent() { DoEvent(BeforeScroll); }
    // After every move: Scrolled, then AfterScroll.
    void ScrollDone();
    // The dataset moved (or its record changed): details follow their master.
    virtual void Scrolled() {}
    void Loaded() override;
    // Closes without events when the derived class goes.
    void DestroyClose();

    std::vector<TLarderFieldDef> FFieldDefs;
    uint32_t FRecordSize = 0;
    uint32_t FBookmarkSize = 0;
    bool FCanModify = false;
    bool FBOF = true;
    bool FEOF = true;

private:
    void OpenCursor();
    void CloseCursor();
    void BindFields();
    void AllocateBuffers();
    bool GetNextRecord();
    bool GetPriorRecord();
    void GetNextRecords();
    void SetCurrentRecord(int Index);
    void BeginInsert();
    void CheckRequiredFields();
    void DoEvent(const TDataSetNotifyEvent& Event) {
        if (Event)
            Event(*this);
    }

    TDataSetState FState = dsInactive;
    bool FModified = false;
    bool FStreamedActive = false;
    int FBufferCount = 1;
    // FBuffers[0 … FBufferCount - 1] are the ring, FBuffers[FBufferCount] the spare.
    std::vector<std::vector<uint8_t>> FBuffers;
    int FRecordCount = 0;
    int FActiveRecord = 0;
    // The ring buffer the cursor stands on; -1 when it moved elsewhere.
    int FCurrentRecord = -1;
    uint32_t FCalcFieldsSize = 0;
    uint32_t FRecInfoOffset = 0;
    uint32_t FBookmarkOffset = 0;
    uint32_t FRecBufSize = 0;
    uint8_t* FTempBuffer = nullptr; // the buffer of a temporary state
    // The bookmark to come back to when an insert is cancelled.
    std::vector<uint8_t> FInsertReturn;
    bool FHasInsertReturn = false;
    std::vector<std::unique_ptr<TLarderField>> FFields;
};

} // namespace larder
