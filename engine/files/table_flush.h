// Flushing a table: the one place where a table's three caches and headers
// reach its files. The table manager describes its files and state in
// TLarderTableFiles and calls these; the data, index and BLOB kinds plug in
// through FlushBuffers, WriteHeader, WriteDefinitions, ReadHeader,
// ReadDefinitions and UpdateHeaderStamp of TLarderBufferedFile.
#pragma once

#include "engine/files/buffered_file.h"

namespace larder {

struct TLarderTableFiles {
    TLarderBufferedFile* DataFile = nullptr;
    TLarderBufferedFile* IndexFile = nullptr;
    TLarderBufferedFile* BlobFile = nullptr;
    bool HasBlobFields = false;
    bool ReadOnly = false;
    bool InTransaction = false;
    // The session's force-buffer-flush setting.
    bool ForceBufferFlush = false;
    // A delete: the record stops naming its BLOBs before their chains are
    // emptied, so that a stop between the two never leaves a live record
    // whose BLOB no longer reads.
    bool RecordsBeforeBlobs = false;
};

// Writes dirty blocks, changed definitions and headers. The data header is
// written whenever the index or BLOB header was, so that its UpdateStamp
// announces every change of the table. True when anything was written.
bool FlushTableBuffers(const TLarderTableFiles& Files, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                       bool ForceBlobHeader, bool ForceOSFlush);
// Trims the caches of the open files back to their limits.
void AdjustTableBuffers(const TLarderTableFiles& Files);
// Drops the caches of the open files, optionally trimming them and re-reading
// the headers (and the index definitions).
void FreeTableBuffers(const TLarderTableFiles& Files, bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes);
// Passes the open files to the disk, unless the table is read-only or every
// write was passed on already (force-buffer-flush).
void FlushTableOSBuffers(const TLarderTableFiles& Files);
// The undo record of one change over the open files (BeginChange of
// TLarderBufferedFile). UndoTableChange puts headers and caches back and,
// where the change reached a file, writes the restored state back and cuts
// off what the change appended. A failure of that write-back is not raised:
// the change's own error is the one to report, and what could not be written
// stays dirty for the next flush.
void BeginTableChange(const TLarderTableFiles& Files);
void EndTableChange(const TLarderTableFiles& Files);
void UndoTableChange(const TLarderTableFiles& Files);
void UpdateTableHeaderStamps(const TLarderTableFiles& Files, bool UpdateDataHeader, bool UpdateIndexHeader,
                             bool UpdateBlobHeader);

} // namespace larder
