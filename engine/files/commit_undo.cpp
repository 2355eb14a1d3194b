// Before-images of a commit's writes and putting them back.
#include "engine/files/commit_undo.h"

#include <algorithm>
#include <exception>

#include "engine/files/engine_file.h"

namespace larder {

void TLarderWriteJournal::Watch(TLarderEngineFile& File) {
    FFiles.push_back({&File, File.GetSize()});
    File.SetWriteJournal(this);
}

void TLarderWriteJournal::BeforeWrite(TLarderEngineFile& File, uint32_t NumBytes) {
    const auto Watched = std::find_if(FFiles.begin(), FFiles.end(), [&](const TWatched& W) { return W.File == &File; });
    if (Watched == FFiles.end())
        return;
    // The caller holds the file's section for its seek-and-write pair.
    const uint64_t Position = File.GetPos();
    if (Position >= Watched->Size)
        return;
    const uint64_t Length =
        NumBytes == 0 ? Watched->Size - Position : std::min<uint64_t>(NumBytes, Watched->Size - Position);
    TEntry Entry{&File, Position, std::vector<uint8_t>(Length)};
    File.Read(Entry.Bytes.data(), static_cast<uint32_t>(Length));
    File.Seek(static_cast<int64_t>(Position));
    FEntries.push_back(std::move(Entry));
}

void TLarderWriteJournal::Undo() {
    // The undo's own writes are not journalled.
    for (const TWatched& W : FFiles) W.File->SetWriteJournal(nullptr);
    while (!FEntries.empty()) {
        const TEntry& Entry = FEntries.back();
        {
            TLarderFileSectionGuard Section(*Entry.File);
            Entry.File->Seek(static_cast<int64_t>(Entry.Position));
            Entry.File->Write(Entry.Bytes.data(), static_cast<uint32_t>(Entry.Bytes.size()));
        }
        FEntries.pop_back();
    }
    for (const TWatched& W : FFiles) {
        TLarderFileSectionGuard Section(*W.File);
        if (W.File->GetSize() > W.Size) {
            W.File->Seek(static_cast<int64_t>(W.Size));
            W.File->Write(nullptr, 0);
        }
    }
    for (const TWatched& W : FFiles) W.File->Flush();
    Stop();
}

void TLarderWriteJournal::Stop() {
    for (const TWatched& W : FFiles) W.File->SetWriteJournal(nullptr);
    FFiles.clear();
    FEntries.clear();
}

void TLarderCommitUndo::Begin(const TLarderTableFiles& Files) {
    End();
    FFiles = {Files.DataFile, Files.IndexFile, Files.HasBlobFields ? Files.BlobFile : nullptr};
    for (size_t K = 0; K < FFiles.size(); ++K) {
        TLarderBufferedFile* File = FFiles[K];
        if (File == nullptr || !File->IsOpen()) {
            FFiles[K] = nullptr;
            continue;
        }
        try {
            FPending[K] = File->SavePending();
            FJournal.Watch(*File);
        } catch (...) {
            End();
            throw;
        }
    }
    FActive = true;
}

void TLarderCommitUndo::Undo() {
    if (!FActive)
        return;
    std::exception_ptr Failure;
    try {
        FJournal.Undo();
    } catch (...) {
        Failure = std::current_exception();
    }
    // The transaction's changes wait in the caches again, whether or not the
    // files could be put back: a retried commit writes them all.
    for (size_t K = 0; K < FFiles.size(); ++K)
        if (FFiles[K] != nullptr)
            FFiles[K]->RestorePending(FPending[K]);
    End();
    if (Failure)
        std::rethrow_exception(Failure);
}

void TLarderCommitUndo::End() {
    FJournal.Stop();
    FActive = false;
    FFiles = {};
    FPending = {};
}

} // namespace larder
