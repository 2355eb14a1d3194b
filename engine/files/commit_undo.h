// The way back from a transaction commit that fails part way. A commit
// writes what the transaction gathered in place; before each of its writes
// the files keep the bytes it is about to overwrite. Undoing writes those
// back in the reverse order of the commit's writes and then cuts the files
// back to their sizes, so that every moment of the undo is a moment the
// commit itself passed through: the flush order already makes each of those
// safe for a crash, whether the headers were reached or not.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/files/buffered_file.h"
#include "engine/files/table_flush.h"

namespace larder {

class TLarderEngineFile;

// Before-images of the writes made to the watched files. A watched file
// calls BeforeWrite with its position at the start of every write; only
// the bytes that existed when the watch began are kept (what lies beyond is
// cut on undo), and each byte once: undoing goes last write first, so the
// oldest image is the one left. The memory is thus bounded by the bytes the
// writes overwrote, however often they were written. A mark starts a second
// level (a commit inside a transaction) that can be undone on its own.
class TLarderWriteJournal {
public:
    TLarderWriteJournal() = default;
    ~TLarderWriteJournal() { Stop(); }
    TLarderWriteJournal(const TLarderWriteJournal&) = delete;
    TLarderWriteJournal& operator=(const TLarderWriteJournal&) = delete;

    // Remembers the file's size and asks it to report its writes.
    void Watch(TLarderEngineFile& File);
    // Reads the bytes a write of NumBytes at the file's position replaces (a
    // write of 0 bytes cuts the file there).
    void BeforeWrite(TLarderEngineFile& File, uint32_t NumBytes);
    // Writes the before-images back, last write first, cuts every file back
    // to its size and passes the files to the disk. Stops at the first
    // failure and raises it: what is left is then a moment of the commit.
    void Undo();
    // Starts the second level at the files' present sizes; UndoToMark puts
    // the files back to that moment and goes on watching, DropMark keeps its
    // images as part of the first level.
    void Mark();
    void UndoToMark();
    void DropMark();
    bool Marked() const { return FMarked; }
    // Forgets everything and stops watching.
    void Stop();
    bool Active() const { return !FFiles.empty(); }

private:
    // Byte ranges saved, start to end.
    using TRanges = std::map<uint64_t, uint64_t>;
    struct TWatched {
        TLarderEngineFile* File;
        uint64_t Size;
        TRanges Saved;
        uint64_t MarkSize = 0;
        TRanges MarkSaved;
    };
    struct TEntry {
        TLarderEngineFile* File;
        uint64_t Position;
        std::vector<uint8_t> Bytes;
    };
    std::vector<TWatched> FFiles;
    // Writes back the entries from the last down to From.
    void WriteBack(size_t From);
    void CutAndFlush(bool ToMark);
    void Journalling(bool On);
    std::vector<TEntry> FEntries;
    bool FMarked = false;
    size_t FMarkEntry = 0;
};

// One table's commit: the journal over its open files and the caches'
// pending state before the commit, so that a failed commit leaves the files
// as they were and the transaction's changes waiting in the caches.
//
// An exclusive table's caches may write blocks while a transaction runs;
// BeginTransaction watches the files from the transaction's start, so that
// UndoTransaction (the rollback) puts them back too. A commit then marks
// the journal instead of starting one.
class TLarderCommitUndo {
public:
    void BeginTransaction(const TLarderTableFiles& Files);
    // Writes back everything since BeginTransaction and stops.
    void UndoTransaction();
    void EndTransaction();
    void Begin(const TLarderTableFiles& Files);
    // Puts the caches back as they were at Begin, then the files; raises
    // the files' failure after the caches are back.
    void Undo();
    // The commit's part is over: a transaction being watched starts afresh
    // from the files as they are now.
    void End();
    bool Active() const { return FActive; }

private:
    void Watch(const TLarderTableFiles& Files);
    bool FActive = false;
    bool FTransaction = false;
    TLarderTableFiles FTableFiles{};
    std::array<TLarderBufferedFile*, 3> FFiles{};
    std::array<TLarderBufferedFile::TPendingState, 3> FPending;
    TLarderWriteJournal FJournal;
};

} // namespace larder
