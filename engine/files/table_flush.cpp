// The table flush over the three buffered files of a table.
#include "engine/files/table_flush.h"

#include <array>
#include <exception>

namespace larder {

namespace {

bool IsOpen(TLarderBufferedFile* File) { return File != nullptr && File->IsOpen(); }

} // namespace

bool FlushTableBuffers(const TLarderTableFiles& Files, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                       bool ForceBlobHeader, bool ForceOSFlush) {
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
    TLarderBufferedFile* Blob = BlobUsed ? Files.BlobFile : nullptr;
    TLarderBufferedFile* Data = IsOpen(Files.DataFile) ? Files.DataFile : nullptr;
    TLarderBufferedFile* Index = IsOpen(Files.IndexFile) ? Files.IndexFile : nullptr;

    // The order makes every write reach the file after what it refers to, so
    // that a process stopped between two writes leaves a table that opens
    // and reads: what it leaves over (blocks no header counts yet, BLOB
    // blocks no record names, a last row without its keys) is the checker's
    // to report. First the blocks beyond the ends the headers count: no
    // reader sees them yet, and only they can meet a full disk, so a failure
    // there has changed nothing that counts.
    bool BlobBlocks = Blob != nullptr && Blob->FlushBuffers(true);
    bool DataBlocks = Data != nullptr && Data->FlushBuffers(true);
    bool IndexBlocks = Index != nullptr && Index->FlushBuffers(true);
    bool Wrote = false;
    bool OtherHeaderWritten = false;

    // The BLOB blocks records name, then the BLOB header.
    auto WriteBlobs = [&] {
        if (Blob == nullptr)
            return;
        BlobBlocks |= Blob->FlushBuffers();
        const bool HeaderWritten = Blob->WriteHeader(ForceBlobHeader || BlobBlocks);
        OtherHeaderWritten |= HeaderWritten;
        if ((BlobBlocks || HeaderWritten) && OSFlush)
            Blob->Flush();
        Wrote |= BlobBlocks || HeaderWritten;
    };
    // The records, then the data header that counts them: a row is there
    // once this header is.
    bool DataHeaderWritten = false;
    auto WriteRecords = [&] {
        if (Data == nullptr)
            return;
        DataBlocks |= Data->FlushBuffers();
        const bool DefinitionsWritten = Data->WriteDefinitions();
        DataHeaderWritten = Data->WriteHeader(ForceDataHeader || DataBlocks);
        if ((DataBlocks || DefinitionsWritten || DataHeaderWritten) && OSFlush)
            Data->Flush();
        Wrote |= DataBlocks || DefinitionsWritten || DataHeaderWritten;
    };
    if (Files.RecordsBeforeBlobs) {
        WriteRecords();
        WriteBlobs();
    } else {
        WriteBlobs();
        WriteRecords();
    }

    // The keys last: the index header first, so that it counts the new
    // pages before any page on the tree names them, then the pages in place.
    if (Index != nullptr) {
        const bool HeaderWritten = Index->WriteHeader(ForceIndexHeader || IndexBlocks || Index->HasBlocksToWrite());
        OtherHeaderWritten |= HeaderWritten;
        IndexBlocks |= Index->FlushBuffers();
        const bool DefinitionsWritten = Index->WriteDefinitions();
        if ((IndexBlocks || DefinitionsWritten || HeaderWritten) && OSFlush)
            Index->Flush();
        Wrote |= IndexBlocks || DefinitionsWritten || HeaderWritten;
    }

    // The data header's stamp announces every change of the table.
    if (!DataHeaderWritten && OtherHeaderWritten && Data != nullptr) {
        Data->WriteHeader(true);
        if (OSFlush)
            Data->Flush();
    }
    if (AdjustBuffers)
        AdjustTableBuffers(Files);
    return Wrote;
}

void AdjustTableBuffers(const TLarderTableFiles& Files) {
    if (Files.HasBlobFields && IsOpen(Files.BlobFile))
        Files.BlobFile->AdjustBuffers();
    for (TLarderBufferedFile* File : {Files.DataFile, Files.IndexFile})
        if (IsOpen(File))
            File->AdjustBuffers();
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

namespace {

// In the order of a flush: BLOB, data, index.
std::array<TLarderBufferedFile*, 3> ChangeFiles(const TLarderTableFiles& Files) {
    return {Files.HasBlobFields && IsOpen(Files.BlobFile) ? Files.BlobFile : nullptr,
            IsOpen(Files.DataFile) ? Files.DataFile : nullptr, IsOpen(Files.IndexFile) ? Files.IndexFile : nullptr};
}

} // namespace

void BeginTableChange(const TLarderTableFiles& Files) {
    if (Files.ReadOnly)
        return;
    for (TLarderBufferedFile* File : ChangeFiles(Files))
        if (File != nullptr)
            File->BeginChange();
}

void EndTableChange(const TLarderTableFiles& Files) {
    for (TLarderBufferedFile* File : ChangeFiles(Files))
        if (File != nullptr)
            File->EndChange();
}

void UndoTableChange(const TLarderTableFiles& Files) {
    const auto List = ChangeFiles(Files);
    std::array<bool, 3> Wrote{};
    for (size_t K = 0; K < List.size(); ++K)
        if (List[K] != nullptr)
            Wrote[K] = List[K]->UndoChange();
    for (size_t K = 0; K < List.size(); ++K) {
        if (!Wrote[K])
            continue;
        try {
            List[K]->WriteBackChange();
        } catch (const std::exception&) {
            // Not raised: see the header.
        }
    }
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
