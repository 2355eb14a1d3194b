// The table flush over the three buffered files of a table.
#include "engine/files/table_flush.h"

namespace larder {

namespace {

bool IsOpen(TLarderBufferedFile* File) { return File != nullptr && File->IsOpen(); }

// Blocks, definitions and header of one file; true when anything was written.
bool FlushFile(TLarderBufferedFile& File, bool ForceHeader, bool OSFlush, bool AdjustBuffers, bool& HeaderWritten) {
    const bool BlocksWritten = File.FlushBuffers();
    HeaderWritten = File.WriteHeader(ForceHeader || BlocksWritten);
    const bool DefinitionsWritten = File.WriteDefinitions();
    const bool Wrote = BlocksWritten || HeaderWritten || DefinitionsWritten;
    if (Wrote && OSFlush)
        File.Flush();
    if (AdjustBuffers)
        File.AdjustBuffers();
    return Wrote;
}

} // namespace

bool FlushTableBuffers(const TLarderTableFiles& Files, bool AdjustBuffers, bool ForceDataHeader,
                       bool ForceIndexHeader, bool ForceBlobHeader, bool ForceOSFlush) {
    if (Files.ReadOnly)
        return false;
    const bool BlobUsed = Files.HasBlobFields && IsOpen(Files.BlobFile);
    if (Files.InTransaction) {
        // Nothing reaches the files before the commit; only the stamps move.
        if (ForceDataHeader && IsOpen(Files.DataFile))
            Files.DataFile->UpdateHeaderStamp();
        if (ForceIndexHeader && IsOpen(Files.IndexFile))
            Files.IndexFile->UpdateHeaderStamp();
        if (ForceBlobHeader && BlobUsed)
            Files.BlobFile->UpdateHeaderStamp();
        return false;
    }
    const bool OSFlush = ForceOSFlush || Files.ForceBufferFlush;
    bool Wrote = false;
    bool DataHeaderWritten = false;
    bool OtherHeaderWritten = false;
    bool HeaderWritten = false;
    if (IsOpen(Files.DataFile)) {
        Wrote |= FlushFile(*Files.DataFile, ForceDataHeader, OSFlush, AdjustBuffers, HeaderWritten);
        DataHeaderWritten = HeaderWritten;
    }
    if (IsOpen(Files.IndexFile)) {
        Wrote |= FlushFile(*Files.IndexFile, ForceIndexHeader, OSFlush, AdjustBuffers, HeaderWritten);
        OtherHeaderWritten |= HeaderWritten;
    }
    if (BlobUsed) {
        Wrote |= FlushFile(*Files.BlobFile, ForceBlobHeader, OSFlush, AdjustBuffers, HeaderWritten);
        OtherHeaderWritten |= HeaderWritten;
    }
    if (!DataHeaderWritten && OtherHeaderWritten && IsOpen(Files.DataFile)) {
        Files.DataFile->WriteHeader(true);
        if (OSFlush)
            Files.DataFile->Flush();
    }
    return Wrote;
}

void FreeTableBuffers(const TLarderTableFiles& Files, bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
    auto Drop = [&](TLarderBufferedFile* File, bool IsIndex) {
        if (!IsOpen(File))
            return;
        File->FreeBuffers();
        if (AdjustBuffers)
            File->AdjustBuffers();
        if (ReadHeaders)
            File->ReadHeader();
        if (IsIndex && ReadIndexes)
            File->ReadDefinitions();
    };
    Drop(Files.DataFile, false);
    Drop(Files.IndexFile, true);
    if (Files.HasBlobFields)
        Drop(Files.BlobFile, false);
}

void FlushTableOSBuffers(const TLarderTableFiles& Files) {
    if (Files.ReadOnly || Files.ForceBufferFlush)
        return;
    for (TLarderBufferedFile* File : {Files.DataFile, Files.IndexFile, Files.BlobFile})
        if (IsOpen(File))
            File->Flush();
}

void UpdateTableHeaderStamps(const TLarderTableFiles& Files, bool UpdateDataHeader, bool UpdateIndexHeader,
                             bool UpdateBlobHeader) {
    if (UpdateDataHeader && IsOpen(Files.DataFile))
        Files.DataFile->UpdateHeaderStamp();
    if (UpdateIndexHeader && IsOpen(Files.IndexFile))
        Files.IndexFile->UpdateHeaderStamp();
    if (UpdateBlobHeader && IsOpen(Files.BlobFile))
        Files.BlobFile->UpdateHeaderStamp();
}

} // namespace larder
