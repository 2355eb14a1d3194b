// Before-images of a commit's writes and putting them back.
#include "engine/files/commit_undo.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include "engine/files/engine_file.h"

namespace larder {

namespace {

// The parts of [Begin, End) that Saved does not cover yet.
std::vector<std::pair<uint64_t, uint64_t>> Gaps(const std::map<uint64_t, uint64_t>& Saved, uint64_t Begin,
                                                uint64_t End) {
    // Saved holds disjoint ranges, start mapped to end. With [10,20) and [30,40) saved, asking for
    // [15,50) yields [20,30) and [40,50).
    std::vector<std::pair<uint64_t, uint64_t>> Result;
    uint64_t Cur = Begin;
    auto It = Saved.upper_bound(Begin);
    // The range starting at or before Begin may already cover its first bytes, so the walk starts
    // where that range ends.
    if (It != Saved.begin())
        Cur = std::max(Cur, std::prev(It)->second);
    while (Cur < End) {
        if (It == Saved.end() || It->first >= End) {
            Result.emplace_back(Cur, End);
            break;
        }
        if (It->first > Cur)
            Result.emplace_back(Cur, It->first);
        Cur = std::max(Cur, It->second);
        ++It;
    }
    return Result;
}

void AddRange(std::map<uint64_t, uint64_t>& Saved, uint64_t Begin, uint64_t End) {
    // DropMark relies on this: clipping a range to the file's first size can leave its end at or
    // below its start.
    if (Begin >= End)
        return;
    // Touching ranges merge as well as overlapping ones: adding [20,30) to [10,20) and [30,40)
    // leaves the single range [10,40).
    auto It = Saved.upper_bound(Begin);
    if (It != Saved.begin() && std::prev(It)->second >= Begin)
        --It;
    while (It != Saved.end() && It->first <= End) {
        Begin = std::min(Begin, It->first);
        End = std::max(End, It->second);
        It = Saved.erase(It);
    }
    Saved[Begin] = End;
}

} // namespace

void TLarderWriteJournal::Watch(TLarderEngineFile& File) {
    FFiles.push_back({&File, File.GetSize(), {}, 0, {}});
    File.SetWriteJournal(this);
}

void TLarderWriteJournal::BeforeWrite(TLarderEngineFile& File, uint32_t NumBytes) {
    const auto Watched = std::find_if(FFiles.begin(), FFiles.end(), [&](const TWatched& W) { return W.File == &File; });
    if (Watched == FFiles.end())
        return;
    // After a mark, bytes the first level already holds are saved again, this time as they stood
    // at the mark.
    const uint64_t Limit = FMarked ? Watched->MarkSize : Watched->Size;
    TRanges& Saved = FMarked ? Watched->MarkSaved : Watched->Saved;
    // The caller holds the file's section for its seek-and-write pair.
    const uint64_t Position = File.GetPos();
    // Bytes past the recorded size need no image, because the undo cuts them off.
    if (Position >= Limit)
        return;
    // A write of no bytes truncates at the current position, so everything from there to the limit
    // is saved. With a limit of 1000, writing 100 bytes at 950 saves only [950,1000).
    const uint64_t End = NumBytes == 0 ? Limit : std::min<uint64_t>(Position + NumBytes, Limit);
    const auto ToSave = Gaps(Saved, Position, End);
    if (ToSave.empty())
        return;
    for (const auto& [Begin, Stop] : ToSave) {
        TEntry Entry{&File, Begin, std::vector<uint8_t>(Stop - Begin)};
        File.Seek(static_cast<int64_t>(Begin));
        File.Read(Entry.Bytes.data(), static_cast<uint32_t>(Entry.Bytes.size()));
        FEntries.push_back(std::move(Entry));
        // Marked as saved only once the image is stored; if the read throws, a later write still
        // sees the gap.
        AddRange(Saved, Begin, Stop);
    }
    // Reading the images moved the file position, and the caller's write must land where it was
    // aimed.
    File.Seek(static_cast<int64_t>(Position));
}

void TLarderWriteJournal::Journalling(bool On) {
    for (const TWatched& W : FFiles) W.File->SetWriteJournal(On ? this : nullptr);
}

void TLarderWriteJournal::WriteBack(size_t From) {
    // Newest first: where both levels hold the same bytes, the older image is written last and
    // wins. An entry is popped only after its write succeeds.
    while (FEntries.size() > From) {
        const TEntry& Entry = FEntries.back();
        {
            TLarderFileSectionGuard Section(*Entry.File);
            Entry.File->Seek(static_cast<int64_t>(Entry.Position));
            Entry.File->Write(Entry.Bytes.data(), static_cast<uint32_t>(Entry.Bytes.size()));
        }
        FEntries.pop_back();
    }
}

// Runs after WriteBack and only shortens files; one that was truncated grows back through its
// images.
void TLarderWriteJournal::CutAndFlush(bool ToMark) {
    for (const TWatched& W : FFiles) {
        const uint64_t Size = ToMark ? W.MarkSize : W.Size;
        TLarderFileSectionGuard Section(*W.File);
        if (W.File->GetSize() > Size) {
            W.File->Seek(static_cast<int64_t>(Size));
            W.File->Write(nullptr, 0);
        }
    }
    for (const TWatched& W : FFiles) W.File->Flush();
}

void TLarderWriteJournal::Undo() {
    // The undo's own writes are not journalled.
    Journalling(false);
    WriteBack(0);
    CutAndFlush(false);
    Stop();
}

void TLarderWriteJournal::Mark() {
    // Only one mark exists at a time; the previous mark's ranges join the first level, and its
    // images stay in FEntries.
    DropMark();
    for (TWatched& W : FFiles) {
        W.MarkSize = W.File->GetSize();
        W.MarkSaved.clear();
    }
    FMarkEntry = FEntries.size();
    FMarked = true;
}

void TLarderWriteJournal::UndoToMark() {
    if (!FMarked)
        return;
    Journalling(false);
    try {
        WriteBack(FMarkEntry);
        CutAndFlush(true);
    } catch (...) {
        // The images left over go back with the first level.
        DropMark();
        Journalling(true);
        throw;
    }
    // WriteBack has removed these images, so the ranges are forgotten rather than merged;
    // otherwise BeforeWrite would skip bytes that have no image.
    for (TWatched& W : FFiles) W.MarkSaved.clear();
    FMarked = false;
    Journalling(true);
}

void TLarderWriteJournal::DropMark() {
    if (!FMarked)
        return;
    // What the second level saved and the first did not was never written
    // before the mark: its image is the first level's too.
    for (TWatched& W : FFiles) {
        // With a first size of 1000, [900,1200) becomes [900,1000) and [1100,1200) vanishes.
        for (const auto& [Begin, End] : W.MarkSaved) AddRange(W.Saved, Begin, std::min(End, W.Size));
        W.MarkSaved.clear();
    }
    FMarked = false;
}

void TLarderWriteJournal::Stop() {
    // Must precede the clearing of FFiles, which is the list used to detach the journal.
    Journalling(false);
    FFiles.clear();
    FEntries.clear();
    FMarked = false;
    FMarkEntry = 0;
}

void TLarderCommitUndo::Watch(const TLarderTableFiles& Files) {
    FFiles = {Files.DataFile, Files.IndexFile, Files.HasBlobFields ? Files.BlobFile : nullptr};
    for (TLarderBufferedFile*& File : FFiles) {
        if (File == nullptr || !File->IsOpen()) {
            // Absent and closed files both become null, the one case the later loops test for.
            // Positions in FFiles and FPending correspond.
            File = nullptr;
            continue;
        }
        FJournal.Watch(*File);
    }
}

void TLarderCommitUndo::BeginTransaction(const TLarderTableFiles& Files) {
    EndTransaction();
    try {
        Watch(Files);
    } catch (...) {
        EndTransaction();
        throw;
    }
    // Kept so that End can watch the same files again after each commit.
    FTableFiles = Files;
    FTransaction = true;
}

void TLarderCommitUndo::UndoTransaction() {
    if (!FTransaction) {
        End();
        return;
    }
    std::exception_ptr Failure;
    try {
        FJournal.Undo();
    } catch (...) {
        // Held back so that the journal is detached and the state reset before the caller sees the
        // error.
        Failure = std::current_exception();
    }
    EndTransaction();
    if (Failure)
        std::rethrow_exception(Failure);
}

void TLarderCommitUndo::EndTransaction() {
    FTransaction = false;
    FTableFiles = {};
    FJournal.Stop();
    FActive = false;
    FFiles = {};
    FPending = {};
}

void TLarderCommitUndo::Begin(const TLarderTableFiles& Files) {
    if (FTransaction) {
        // Stays false until the pending states and the mark are complete, so an Undo after a
        // failure here does nothing.
        FActive = false;
        for (size_t K = 0; K < FFiles.size(); ++K)
            if (FFiles[K] != nullptr)
                FPending[K] = FFiles[K]->SavePending();
        FJournal.Mark();
        FActive = true;
        return;
    }
    End();
    try {
        Watch(Files);
        for (size_t K = 0; K < FFiles.size(); ++K)
            if (FFiles[K] != nullptr)
                FPending[K] = FFiles[K]->SavePending();
    } catch (...) {
        End();
        throw;
    }
    FActive = true;
}

void TLarderCommitUndo::Undo() {
    if (!FActive)
        return;
    std::exception_ptr Failure;
    try {
        if (FTransaction)
            FJournal.UndoToMark();
        else
            FJournal.Undo();
    } catch (...) {
        Failure = std::current_exception();
    }
    // The transaction's changes wait in the caches again, whether or not the
    // files could be put back: a retried commit writes them all.
    for (size_t K = 0; K < FFiles.size(); ++K)
        if (FFiles[K] != nullptr)
            FFiles[K]->RestorePending(FPending[K]);
    FActive = false;
    FPending = {};
    // Within a transaction, End would discard the first-level images that UndoTransaction still
    // needs.
    if (!FTransaction)
        End();
    if (Failure)
        std::rethrow_exception(Failure);
}

void TLarderCommitUndo::End() {
    FActive = false;
    FPending = {};
    // Drops the first level too; inside a transaction, the Watch below records the sizes anew,
    // making the committed state the new base.
    FJournal.Stop();
    FFiles = {};
    if (FTransaction) {
        // The files hold the commit now; a later rollback goes back to it.
        try {
            Watch(FTableFiles);
        } catch (...) {
            EndTransaction();
            throw;
        }
    }
}

} // namespace larder
