// Change detection over a table's three block caches, as the table manager
// performs it: the data file's header decides, and a change drops every cache
// and re-reads the index and BLOB headers.
#pragma once

#include "engine/files/buffered_file.h"
#include "engine/locks/change_detection.h"

namespace larder {

class TLarderTableFilesChangeTarget : public TLarderChangeDetectionTarget {
public:
    // Blob is null for a table without BLOB fields.
    TLarderTableFilesChangeTarget(TLarderBufferedFile& Data, TLarderBufferedFile& Index, TLarderBufferedFile* Blob)
        : FData(Data),
          FIndex(Index),
          FBlob(Blob) {}

    bool DataHeaderChanged() override { return FData.CheckForChanges(); }
    void FreeDataBuffers() override { FData.FreeBuffers(); }
    void RefreshIndexFile() override {
        FIndex.ReadHeader();
        FIndex.FreeBuffers();
    }
    bool HasOpenBlobFile() override { return FBlob != nullptr && FBlob->IsOpen(); }
    void RefreshBlobFile() override {
        FBlob->ReadHeader();
        FBlob->FreeBuffers();
    }

private:
    TLarderBufferedFile& FData;
    TLarderBufferedFile& FIndex;
    TLarderBufferedFile* FBlob;
};

} // namespace larder
