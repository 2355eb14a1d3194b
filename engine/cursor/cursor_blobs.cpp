// BLOBs opened through the cursor: a record buffer's BLOB field holds either
// the first block of its chain or, while the BLOB is open, the negated handle
// of an in-memory buffer of this cursor. Reads and writes work on that
// buffer; posting a record writes the dirty buffers back over their chains.
#include "engine/cursor/cursor.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "engine/blob/blob_chain.h"
#include "engine/blob/blob_file.h"
#include "engine/blob/blob_file_store.h"
#include "engine/data/data_file.h"
#include "engine/data/record.h"
#include "engine/data/record_format.h"
#include "engine/errors/error_codes.h"
#include "engine/files/buffer_guard.h"
#include "engine/library/handle_objects_error.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/table_manager.h"
#include "engine/types/field_types.h"

namespace larder {
namespace {

// Value bytes 0-3 of a BLOB field: the first block, or a negated handle.
int32_t FieldBlobValue(const TLarderFieldDefinition& Field, const uint8_t* RecordBuffer) {
    return GetBlobBlockNumber(Field, RecordBuffer);
}

// The byte at Field.Offset is the null flag, so the value starts one byte later. It is copied with
// memcpy because a field may lie at an address not aligned for an int32_t. The flag and the
// signature are left to the caller.
void PutFieldBlobValue(const TLarderFieldDefinition& Field, uint8_t* RecordBuffer, int32_t Value) {
    std::memcpy(RecordBuffer + Field.Offset + 1, &Value, sizeof(Value));
}

// The handle a negative field value names; 0 for anything else.
int32_t HandleOfValue(int32_t Value) {
    // The smallest int32_t has no positive counterpart, so negating it would overflow; it counts
    // as no handle. A value of -7 names handle 7, while 0 and a block number such as 12 both give
    // 0.
    if (Value >= 0 || Value == std::numeric_limits<int32_t>::min())
        return 0;
    return -Value;
}

// An open BLOB in a record buffer: the negated handle, and the null flag set
// only while the BLOB has content.
void PutOpenBlobField(const TLarderFieldDefinition& Field, uint8_t* RecordBuffer, const TLarderBlobBuffer& Buffer) {
    // An open but empty BLOB with handle 3 is stored as value -3 with flag 0: the field reads as
    // null and can still be reached through its handle.
    PutFieldBlobValue(Field, RecordBuffer, -Buffer.Handle());
    RecordBuffer[Field.Offset] = Buffer.GetSize() > 0 ? 1 : 0;
}

TLarderCryptoHooks& HooksOf(TLarderTableManager& TableManager) { return TableManager.EngineManager().CryptoHooks(); }

} // namespace

// --- Internals --------------------------------------------------------------

void TLarderCursor::RaiseBlobError(uint16_t Code, const std::string& FieldName) const {
    // A cursor without a table manager must still be able to raise, so the engine, the table name
    // and the database name each have a fallback that does not need one.
    TLarderEngineManager& Manager = FTableManager != nullptr ? FTableManager->EngineManager() : Engine();
    Manager.RaiseError(
        Code, {.FieldName = FieldName,
               .TableName = FTableManager != nullptr ? FTableManager->GetProperTableName() : FOptions.TableName,
               .DatabaseName = FTableManager != nullptr ? FTableManager->GetProperDatabaseName() : std::string()});
}

// Turns a field number into a checked BLOB definition. UsePhysicalFields looks the number up in
// the table's own fields, otherwise in the cursor's. The code after each check relies on
// RaiseBlobError throwing, since it goes on to use the pointer that was tested.
const TLarderFieldDefinition& TLarderCursor::BlobFieldDefinition(uint16_t FieldNum, bool UsePhysicalFields) const {
    if (FTableManager == nullptr)
        RaiseBlobError(errInvalidBlobHandle);
    const TLarderFieldDefinition* Field =
        UsePhysicalFields ? FTableManager->GetFieldDefinitionByNumber(FieldNum) : GetFieldDefinitionByNumber(FieldNum);
    if (Field == nullptr)
        RaiseBlobError(errInvalidFieldName, std::to_string(FieldNum));
    if (Field->DataType != dtBlob)
        RaiseBlobError(errInvalidBlobField, Field->FieldName.Get());
    return *Field;
}

// Without a table manager the list is empty and nothing is raised, so the loops over whole records
// simply do nothing.
std::vector<const TLarderFieldDefinition*> TLarderCursor::BlobFieldDefinitions(bool UsePhysicalFields) const {
    std::vector<const TLarderFieldDefinition*> Fields;
    if (FTableManager == nullptr)
        return Fields;
    if (UsePhysicalFields) {
        for (int Pos = 1, Count = FTableManager->GetFieldCount(); Pos <= Count; ++Pos) {
            const TLarderFieldDefinition* Field = FTableManager->GetFieldDefinitionByPos(Pos);
            if (Field != nullptr && Field->DataType == dtBlob)
                Fields.push_back(Field);
        }
    } else {
        // The test for 0 ends the loop when Count is 65535: Num then wraps from 65535 to 0, which
        // is still not above Count, and the loop would go on without end.
        for (uint16_t Num = 1, Count = GetFieldCount(); Num <= Count && Num != 0; ++Num) {
            const TLarderFieldDefinition* Field = GetFieldDefinitionByNumber(Num);
            if (Field != nullptr && Field->DataType == dtBlob)
                Fields.push_back(Field);
        }
    }
    return Fields;
}

// The gate of the methods that read or change content: the BLOB must have been opened in this very
// record buffer, so a field that still holds a block number raises errInvalidBlobHandle.
TLarderBlobBuffer& TLarderCursor::HandleBlobBuffer(const TLarderFieldDefinition& Field, const uint8_t* RecordBuffer) {
    const int32_t Handle = HandleOfValue(FieldBlobValue(Field, RecordBuffer));
    if (Handle == 0)
        RaiseBlobError(errInvalidBlobHandle);
    TLarderBlobBuffer* Buffer = FBlobBuffers.Find(Handle);
    // A handle of another field's BLOB in this field is no handle of it.
    if (Buffer == nullptr || Buffer->FFieldDefinition == nullptr ||
        Buffer->FFieldDefinition->FieldNum != Field.FieldNum)
        RaiseBlobError(errInvalidBlobHandle);
    return *Buffer;
}

void TLarderCursor::LoadBlobBuffer(TLarderBlobBuffer& Buffer, const TLarderFieldDefinition& Field,
                                   uint8_t* RecordBuffer) {
    // Expects the block number, signature and record number that OpenBlob has put into Buffer. The
    // first attempt trusts the record buffer; when that fails, the record is read again and its
    // present chain is tried once.
    TLarderBlobFileStore Store(FTableManager->BlobFile(), this);
    if (LoadBlobContent(Store, HooksOf(*FTableManager), Buffer) == TLarderBlobLoadResult::lrLoaded)
        return;

    // The chain no longer carries the record buffer's signature: another
    // session rewrote it (or the caches were dropped for a change). Take the
    // table read lock with change detection and look at the record as it is
    // now.
    ReadLockTable();
    const int32_t RecordNum = Buffer.FRecordNumber;
    // The number is tested for being below 1 before the cast; a negative one would otherwise turn
    // into a huge unsigned number.
    if (RecordNum < 1 || uint32_t(RecordNum) > FTableManager->GetPhysicalRecordsUsed())
        RaiseBlobError(errRecordChanged);
    TLarderBufferGuard Record(FTableManager->DataFile());
    // One failed Get is followed by a second try; two in a row give up.
    if (!Record.Get(this, 0, uint32_t(RecordNum)) && !Record.Get(this, 0, uint32_t(RecordNum)))
        RaiseBlobError(errBlobBlockCorrupt);
    const TLarderRecord& Current = *Record.As<TLarderRecord>();
    // The slot may have been deleted or reused since the caller read the record. The ID tells a
    // new record in the same slot from the one the caller knows.
    if (Current.GetStatus() != RecordActive || Current.GetID() != GetRecordID(RecordBuffer))
        RaiseBlobError(errRecordChanged);
    // Block number and signature are taken over together from the stored record; the null flag in
    // front of them is not copied.
    std::memcpy(RecordBuffer + Field.Offset + 1, Current.Data() + Field.Offset + 1, BlobDataSize);
    Record.Release();

    Buffer.FBlockNumber = GetBlobBlockNumber(Field, RecordBuffer);
    Buffer.FSignature = GetBlobSignature(Field, RecordBuffer);
    // A negative value is a handle, which has a meaning only in a cursor's memory. In a stored
    // record it cannot name a chain.
    if (Buffer.FBlockNumber < 0)
        RaiseBlobError(errBlobBlockCorrupt);
    if (LoadBlobContent(Store, HooksOf(*FTableManager), Buffer) != TLarderBlobLoadResult::lrLoaded)
        RaiseBlobError(errBlobBlockCorrupt);
}

// Puts the field back from handle to block number, then drops the buffer; callers must treat
// Buffer as gone afterwards. With a null RecordBuffer the field is not restored. The null flag
// stays as the last write or open left it.
void TLarderCursor::ReleaseBlobBuffer(TLarderBlobBuffer& Buffer, uint8_t* RecordBuffer) {
    if (RecordBuffer != nullptr && Buffer.FFieldDefinition != nullptr) {
        // The chain and its signature go back together, so the field never
        // pairs a new chain with an old signature.
        PutFieldBlobValue(*Buffer.FFieldDefinition, RecordBuffer, Buffer.FBlockNumber);
        PutBlobSignature(*Buffer.FFieldDefinition, RecordBuffer, Buffer.FSignature);
    }
    (void)FBlobBuffers.Remove(&Buffer);
}

// --- Opening and closing ----------------------------------------------------

int32_t TLarderCursor::OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode, bool UsePhysicalFields,
                                bool SystemBlob, bool /*NoRemoteCall*/) {
    // A negative value means the BLOB is open already, so just its use count and mode are
    // adjusted. Otherwise a new buffer is loaded and the field changes from block number to
    // negated handle. Either way the result is the content's size in bytes.
    const TLarderFieldDefinition& Field = BlobFieldDefinition(FieldNum, UsePhysicalFields);
    // Any mode other than these two falls back to reading, so an unknown value cannot allow
    // writes.
    if (Mode != bmReadWrite && Mode != bmCopy)
        Mode = bmRead;
    TReadProtocol Protocol(*this);

    const int32_t Value = FieldBlobValue(Field, RecordBuffer);
    if (Value < 0) {
        const int32_t Handle = HandleOfValue(Value);
        TLarderBlobBuffer* Buffer = FBlobBuffers.Find(Handle);
        if (Buffer == nullptr || Buffer->FFieldDefinition == nullptr ||
            Buffer->FFieldDefinition->FieldNum != Field.FieldNum)
            RaiseBlobError(errInvalidBlobOffset);
        if (!SystemBlob && Buffer->FEngineAllocated && Mode == bmReadWrite) {
            // The dataset takes over the engine's open.
            Buffer->FEngineAllocated = false;
        } else if (SystemBlob && !Buffer->FEngineAllocated) {
            // The engine frees its own opens all at once; a dataset BLOB it
            // merely uses must not be left with a use nobody gives back.
        } else {
            Buffer->IncUseCount();
        }
        // A BLOB opened for reading and again for writing takes the writes.
        if (Mode == bmReadWrite && Buffer->FOpenMode == bmRead)
            Buffer->FOpenMode = bmReadWrite;
        return Buffer->GetSize();
    }

    // These members must be set before LoadBlobBuffer runs, which finds the chain by block and
    // signature and the record by its number.
    auto Owned = std::make_unique<TLarderBlobBuffer>(this);
    Owned->FFieldDefinition = &Field;
    Owned->FBlockNumber = Value;
    Owned->FRecordNumber = GetRecordNo(RecordBuffer);
    Owned->FOpenMode = Mode;
    Owned->FEngineAllocated = SystemBlob;
    Owned->FSignature = GetBlobSignature(Field, RecordBuffer);
    // Kept because Owned is empty once it has been moved into FBlobBuffers.
    TLarderBlobBuffer* Buffer = Owned.get();
    try {
        FBlobBuffers.Add(std::move(Owned));
    } catch (const ELarderHandleObjectsError&) {
        RaiseBlobError(errTooManyBlobs);
    }
    try {
        // If loading fails, the buffer is taken out again. The field has not been switched to a
        // handle yet, so it does not name a buffer that is gone.
        LoadBlobBuffer(*Buffer, Field, RecordBuffer);
        Buffer->IncUseCount();
    } catch (...) {
        (void)FBlobBuffers.Remove(Buffer);
        throw;
    }
    PutOpenBlobField(Field, RecordBuffer, *Buffer);
    return Buffer->GetSize();
}

void TLarderCursor::FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields, bool SystemBlob) {
    const TLarderFieldDefinition& Field = BlobFieldDefinition(FieldNum, UsePhysicalFields);
    TLarderBlobBuffer& Buffer = HandleBlobBuffer(Field, RecordBuffer);
    // The engine counted no use of a dataset BLOB (see OpenBlob).
    if (SystemBlob && !Buffer.FEngineAllocated)
        return;
    // Opens and frees must pair up: after two counted opens the first FreeBlob leaves the handle
    // in the field, and the second one closes the BLOB and restores the block number.
    Buffer.DecUseCount();
    if (Buffer.FUseCount > 0)
        return;
    ReleaseBlobBuffer(Buffer, RecordBuffer);
}

// Makes the same test as HandleBlobBuffer but answers false where that raises. A wrong field
// number, or a field that is no BLOB, still raises.
bool TLarderCursor::ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields) {
    const TLarderFieldDefinition& Field = BlobFieldDefinition(FieldNum, UsePhysicalFields);
    const int32_t Handle = HandleOfValue(FieldBlobValue(Field, RecordBuffer));
    if (Handle == 0)
        return false;
    const TLarderBlobBuffer* Buffer = FBlobBuffers.Find(Handle);
    return Buffer != nullptr && Buffer->FFieldDefinition != nullptr &&
           Buffer->FFieldDefinition->FieldNum == Field.FieldNum;
}

// Looks up by handle alone, without checking which field the buffer belongs to. The result is not
// null, as an unknown handle raises.
TLarderBlobBuffer* TLarderCursor::FindBlobBuffer(int32_t Handle) {
    TLarderBlobBuffer* Buffer = FBlobBuffers.Find(Handle);
    if (Buffer == nullptr)
        RaiseBlobError(errInvalidBlobHandle);
    return Buffer;
}

int32_t TLarderCursor::OpenBlobCount() const { return FBlobBuffers.Count(); }

// --- Content ----------------------------------------------------------------

void TLarderCursor::GetBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset, void* Buffer, int32_t ReadBytes,
                            int32_t& ActualBytes, bool UsePhysicalFields) {
    // Cleared first, so an error or an early return leaves the caller with 0 bytes read.
    ActualBytes = 0;
    const TLarderFieldDefinition& Field = BlobFieldDefinition(FieldNum, UsePhysicalFields);
    TLarderBlobBuffer& Blob = HandleBlobBuffer(Field, RecordBuffer);
    if (Offset < 0)
        RaiseBlobError(errInvalidBlobOffset);
    if (ReadBytes < 0)
        RaiseBlobError(errInvalidBlobLength);
    const int32_t Size = Blob.GetSize();
    // Reading at or past the end is no error. This comes before the check of Buffer, so a null
    // pointer is accepted when there is nothing to copy.
    if (Offset >= Size || ReadBytes == 0)
        return;
    // With 100 bytes of content, Offset 90 and ReadBytes 50 this gives min(50, 10) = 10.
    // Subtracting avoids the overflow that Offset + ReadBytes could cause.
    const int32_t Count = std::min(ReadBytes, Size - Offset);
    if (Buffer == nullptr)
        RaiseBlobError(errInvalidBlobLength);
    std::memcpy(Buffer, Blob.FBuffer.data() + Offset, static_cast<size_t>(Count));
    ActualBytes = Count;
}

void TLarderCursor::PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset, const void* Buffer,
                            int32_t WriteBytes, bool UsePhysicalFields) {
    const TLarderFieldDefinition& Field = BlobFieldDefinition(FieldNum, UsePhysicalFields);
    TLarderBlobBuffer& Blob = HandleBlobBuffer(Field, RecordBuffer);
    // A write to a BLOB opened for reading or copying is ignored without an error, and its offset
    // and length are not looked at.
    if (Blob.FOpenMode != bmReadWrite)
        return;
    if (Offset < 0)
        RaiseBlobError(errInvalidBlobOffset);
    // The sum is taken in 64 bits, so the int32_t sums below cannot overflow: 2147483640 + 10 is
    // refused here instead of turning negative.
    if (WriteBytes < 0 || int64_t{Offset} + WriteBytes > std::numeric_limits<int32_t>::max())
        RaiseBlobError(errInvalidBlobLength);
    if (WriteBytes > 0 && Buffer == nullptr)
        RaiseBlobError(errInvalidBlobLength);
    // Set even for a write of 0 bytes, which can still change the size: at Offset 50 in a BLOB of
    // 10 bytes it grows the content to 50.
    Blob.FIsDirty = true;
    // Growth past the end zero-fills the gap.
    if (Offset + WriteBytes > Blob.GetSize())
        Blob.SetSize(Offset + WriteBytes);
    if (WriteBytes > 0)
        std::memcpy(Blob.FBuffer.data() + Offset, Buffer, static_cast<size_t>(WriteBytes));
    // The size may have changed, so the null flag is set again: the first bytes written to an
    // empty BLOB turn the field from null into a value.
    PutOpenBlobField(Field, RecordBuffer, Blob);
}

void TLarderCursor::TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes, bool UsePhysicalFields) {
    const TLarderFieldDefinition& Field = BlobFieldDefinition(FieldNum, UsePhysicalFields);
    TLarderBlobBuffer& Blob = HandleBlobBuffer(Field, RecordBuffer);
    if (Blob.FOpenMode != bmReadWrite)
        return;
    if (NewBytes < 0)
        RaiseBlobError(errInvalidBlobLength);
    Blob.FIsDirty = true;
    // The size is set to NewBytes in either direction, so a value above the present size lengthens
    // the content.
    Blob.SetSize(NewBytes);
    PutOpenBlobField(Field, RecordBuffer, Blob);
}

void TLarderCursor::GetBlobSize(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t& Size, bool UsePhysicalFields) {
    const TLarderFieldDefinition& Field = BlobFieldDefinition(FieldNum, UsePhysicalFields);
    Size = HandleBlobBuffer(Field, RecordBuffer).GetSize();
}

// --- Whole records ----------------------------------------------------------

void TLarderCursor::DeleteAllBlobs(uint8_t* RecordBuffer) {
    for (const TLarderFieldDefinition* Field : BlobFieldDefinitions(true)) {
        // Opened as a system BLOB, so FreeAllBlobs(false) drops it after the delete has been
        // written. The emptied buffers stay open and dirty until then, which is how
        // WriteRecordBlobs finds them.
        OpenBlob(Field->FieldNum, RecordBuffer, bmReadWrite, true, true);
        TruncateBlob(Field->FieldNum, RecordBuffer, 0, true);
    }
}

void TLarderCursor::CopyBlobBlocks(const uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer,
                                   bool UsePhysicalFields) {
    for (const TLarderFieldDefinition* Field : BlobFieldDefinitions(UsePhysicalFields)) {
        // Must be read before the copy below, which overwrites the negated handle it looks for.
        const bool DestOpen = HandleOfValue(FieldBlobValue(*Field, DestRecordBuffer)) != 0;
        std::memcpy(DestRecordBuffer + Field->Offset + 1, SourceRecordBuffer + Field->Offset + 1, BlobDataSize);
        // An open BLOB's flag already says whether it has content; otherwise
        // the flag comes with the chain, so an inherited emptied chain does
        // not read as a value.
        if (!DestOpen)
            DestRecordBuffer[Field->Offset] = SourceRecordBuffer[Field->Offset];
    }
}

// Puts block numbers in place of the handles in a record image, which must not reach the file with
// handles in it. The BLOBs stay open, as their buffers are not removed.
void TLarderCursor::UpdateBlobBlocks(uint8_t* RecordBuffer, bool ReuseBlockNumbers, bool UsePhysicalFields) {
    for (TLarderBlobBuffer* Buffer : FBlobBuffers.Objects()) {
        if (Buffer->FOpenMode == bmCopy || Buffer->FFieldDefinition == nullptr)
            continue;
        const TLarderFieldDefinition& Field =
            BlobFieldDefinition(Buffer->FFieldDefinition->FieldNum, UsePhysicalFields);
        // A buffer without a chain adopts the one already in the image, such as that of a reused
        // slot. With FBlockNumber 0 and 40 in the field, the buffer takes 40 and the field is
        // right as it stands.
        if (ReuseBlockNumbers && Buffer->FBlockNumber == 0) {
            const int32_t Found = FieldBlobValue(Field, RecordBuffer);
            if (Found > 0) {
                Buffer->FBlockNumber = Found;
                continue;
            }
        }
        PutFieldBlobValue(Field, RecordBuffer, Buffer->FBlockNumber);
    }
}

void TLarderCursor::UpdateBlobSignatures(uint8_t* RecordBuffer, bool UsePhysicalFields) {
    for (TLarderBlobBuffer* Buffer : FBlobBuffers.Objects()) {
        if (!Buffer->FIsDirty || Buffer->FOpenMode == bmCopy || Buffer->FFieldDefinition == nullptr)
            continue;
        const TLarderFieldDefinition& Field =
            BlobFieldDefinition(Buffer->FFieldDefinition->FieldNum, UsePhysicalFields);
        // The same new signature goes into the buffer and the record. The callers do this before
        // WriteRecordBlobs, so the chain is written with the signature its record holds.
        Buffer->FSignature = FTableManager->GetNextBlobSignature();
        PutBlobSignature(Field, RecordBuffer, Buffer->FSignature);
    }
}

// Writes from the cursor's open buffers, not from a record image. Callers pass the result to
// FlushBuffers, where it decides whether the BLOB file's header is forced out.
bool TLarderCursor::WriteRecordBlobs(uint8_t* /*RecordBuffer*/) {
    if (FTableManager == nullptr || !FTableManager->HasBlobFields())
        return false;
    const std::vector<TLarderBlobBuffer*> Buffers = FBlobBuffers.Objects();
    TLarderBlobFileStore Store(FTableManager->BlobFile(), this);
    // The qualifier is needed because this method hides the free function of the same name.
    return larder::WriteRecordBlobs(Store, HooksOf(*FTableManager), std::span<TLarderBlobBuffer* const>(Buffers));
}

void TLarderCursor::CancelAllBlobs(uint8_t* RecordBuffer) {
    // Cancelling drops every open BLOB of the record, its unwritten changes
    // included: left open, they would be written by a later post.
    for (const TLarderFieldDefinition* Field : BlobFieldDefinitions(false)) {
        // A field that is not open, or whose handle does not match, is skipped, so cancelling does
        // not raise for it. An open one is closed whatever its use count.
        const int32_t Handle = HandleOfValue(FieldBlobValue(*Field, RecordBuffer));
        if (Handle == 0)
            continue;
        TLarderBlobBuffer* Buffer = FBlobBuffers.Find(Handle);
        if (Buffer == nullptr || Buffer->FFieldDefinition == nullptr ||
            Buffer->FFieldDefinition->FieldNum != Field->FieldNum)
            continue;
        ReleaseBlobBuffer(*Buffer, RecordBuffer);
    }
}

void TLarderCursor::FreeAllBlobs(bool ForceFree, bool /*NoRemoteCall*/) {
    // No record buffer is touched here. An image that is still needed must have had its handles
    // replaced before, as the change methods do with UpdateBlobBlocks.
    for (TLarderBlobBuffer* Buffer : FBlobBuffers.Objects())
        if (ForceFree || Buffer->FEngineAllocated)
            (void)FBlobBuffers.Remove(Buffer);
}

// Buffers opened as bmCopy are left out by UpdateBlobBlocks and UpdateBlobSignatures, so they
// serve for reading and do not alter a record. A BLOB that is open already keeps its own mode.
void TLarderCursor::CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields) {
    for (const TLarderFieldDefinition* Field : BlobFieldDefinitions(UsePhysicalFields))
        OpenBlob(Field->FieldNum, RecordBuffer, bmCopy, UsePhysicalFields, true);
}

} // namespace larder
