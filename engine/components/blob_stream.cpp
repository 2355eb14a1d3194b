/*
 * Reads and writes one BLOB field through the table's cursor, carrying a byte position from call
 * to call. The constructor opens the BLOB unless an earlier change still holds it open, and a
 * write stream empties it at once. Reads, writes and size changes then go straight to the cursor,
 * on the record buffer fetched at construction. The destructor settles the outcome: a changed BLOB
 * is marked in the table and left open, while an unchanged one opened here is freed.
 */
#include "engine/components/blob_stream.h"

#include "engine/blob/blob_buffer.h"
#include "engine/components/component_errors.h"
#include "engine/components/table.h"
#include "engine/cursor/cursor.h"

namespace larder {

TLarderBlobStream::TLarderBlobStream(TLarderTable& Table, TLarderField& Field, bool Write)
    : FTable(Table),
      FField(Field),
      FBuffer(Table.BlobRecordBuffer()),
      FWrite(Write) {
    if (FWrite) {
        if (Field.ReadOnly())
            DatabaseError(SFieldReadOnly, Field.FieldName());
        if (Table.State() != dsEdit && Table.State() != dsInsert)
            DatabaseError(SNotEditing);
    }
    if (FBuffer == nullptr)
        DatabaseError(SDataSetClosed);
    // A field already marked modified has its BLOB open from an earlier stream, so it is used as
    // it stands. In dsFilter and dsOldValue the mark is ignored and the BLOB opened anew.
    const bool Stays = Table.BlobModified(Field) && Table.State() != dsFilter && Table.State() != dsOldValue;
    if (!Stays) {
        Table.Handle()->OpenBlob(Field.FieldNo(), FBuffer, FWrite ? bmReadWrite : bmRead);
        FOpened = true;
    }
    // Emptying counts as a change, so a write stream closed without a single Write still leaves an
    // empty BLOB marked as modified.
    if (FWrite) {
        Table.Handle()->TruncateBlob(Field.FieldNo(), FBuffer, 0);
        FModified = true;
    }
}

TLarderBlobStream::~TLarderBlobStream() {
    // The mark must come before the test below, which would otherwise free the BLOB just written.
    if (FModified)
        FTable.SetBlobModified(FField, true);
    try {
        if (!FTable.BlobModified(FField) && FOpened)
            FTable.Handle()->FreeBlob(FField.FieldNo(), FBuffer);
        if (FModified)
            FTable.FieldChanged(FField);
    } catch (...) {
        // A destructor has no one to report to.
    }
}

int32_t TLarderBlobStream::Read(void* Buffer, int32_t Count) {
    int32_t Actual = 0;
    if (Count > 0)
        FTable.Handle()->GetBlob(FField.FieldNo(), FBuffer, FPosition, Buffer, Count, Actual);
    // Advances by what the cursor delivered, not by what was asked; a Count of zero or less
    // returns 0 and leaves the position alone.
    FPosition += Actual;
    return Actual;
}

int32_t TLarderBlobStream::Write(const void* Buffer, int32_t Count) {
    if (!FWrite)
        DatabaseError(SFieldReadOnly, FField.FieldName());
    if (Count > 0)
        FTable.Handle()->PutBlob(FField.FieldNo(), FBuffer, FPosition, Buffer, Count);
    FPosition += Count;
    FModified = true;
    return Count;
}

int32_t TLarderBlobStream::Size() {
    int32_t Value = 0;
    FTable.Handle()->GetBlobSize(FField.FieldNo(), FBuffer, Value);
    return Value;
}

int64_t TLarderBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t Target = Offset;
    if (Origin == soCurrent)
        Target += FPosition;
    else if (Origin == soEnd)
        Target += Size();
    // Keeps the position within 0 and INT32_MAX: from position 10, soCurrent with -25 gives -15
    // and lands on 0. The BLOB's size is no limit here.
    FPosition = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(Target, INT32_MAX)));
    return FPosition;
}

void TLarderBlobStream::SetSize(int32_t NewSize) {
    if (!FWrite)
        DatabaseError(SFieldReadOnly, FField.FieldName());
    const int32_t Current = Size();
    if (NewSize < Current) {
        FTable.Handle()->TruncateBlob(FField.FieldNo(), FBuffer, NewSize);
    } else if (NewSize > Current) {
        // Growth is written as zeros from the old end: from 4 to 10 bytes, six zeros go in at
        // offset 4. FPosition stays where it was.
        const std::vector<uint8_t> Zeros(static_cast<size_t>(NewSize - Current), 0);
        FTable.Handle()->PutBlob(FField.FieldNo(), FBuffer, Current, Zeros.data(), NewSize - Current);
    }
    FModified = true;
}

} // namespace larder
