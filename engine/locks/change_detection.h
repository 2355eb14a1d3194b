// Change detection at table level: whether another session or process changed
// a table since this table manager last looked, and dropping what it had
// cached when so. Every change of any of a table's files rewrites the data
// header with a new UpdateStamp, so one 512-byte header read answers it.
//
// The table manager implements TLarderChangeDetectionTarget over its three
// buffered files: DataHeaderChanged is the data file's CheckForChanges, the
// refreshes are the index and BLOB files' ReadHeader followed by their
// FreeBuffers.
#pragma once

namespace larder {

class TLarderChangeDetectionTarget {
public:
    virtual ~TLarderChangeDetectionTarget() = default;
    // Re-reads the data header (under the file's section); true when its
    // UpdateStamp differs from the one held before.
    virtual bool DataHeaderChanged() = 0;
    // Drops every cached record.
    virtual void FreeDataBuffers() = 0;
    // Re-reads the index header (deciphered for an encrypted table) and drops
    // every cached page.
    virtual void RefreshIndexFile() = 0;
    // The table has BLOB fields and its BLOB file is open.
    virtual bool HasOpenBlobFile() = 0;
    // Re-reads the BLOB header and drops every cached block.
    virtual void RefreshBlobFile() = 0;
};

// True when the table changed; its caches have then been dropped and the index
// and BLOB headers re-read. An unchanged table costs the one header read.
bool PerformChangeDetection(TLarderChangeDetectionTarget& Target);

} // namespace larder
