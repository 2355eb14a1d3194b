// The table manager's side of its part in a transaction: the flush that the
// commit makes, its way back, and the drop that the rollback makes.
#include "engine/managers/table_manager.h"

#include "engine/blob/blob_file.h"
#include "engine/data/data_file.h"
#include "engine/index/index_file.h"

namespace larder {

void TLarderTableManager::WriteTableBuffers(bool AdjustBuffers, bool ForceOSFlush) {
    FlushBuffers(AdjustBuffers, false, false, false, ForceOSFlush);
}

void TLarderTableManager::TrimTableBuffers() { AdjustTableBuffers(TableFiles()); }

void TLarderTableManager::BeginCommitUndo() { FCommitUndo.Begin(TableFiles()); }
void TLarderTableManager::UndoCommit() { FCommitUndo.Undo(); }
void TLarderTableManager::EndCommitUndo() { FCommitUndo.End(); }
void TLarderTableManager::BeginTransactionUndo() { FCommitUndo.BeginTransaction(TableFiles()); }
void TLarderTableManager::UndoTransaction() { FCommitUndo.UndoTransaction(); }
void TLarderTableManager::EndTransactionUndo() { FCommitUndo.EndTransaction(); }

void TLarderTableManager::DiscardTableBuffers() {
    // Every change of the transaction still sits in the caches or in the
    // in-memory headers: dropping both leaves what the files hold.
    FreeBuffers(true, true, false);
    if (FReadOnly)
        return;
    // A commit that failed part way may have written new blocks beyond what
    // the headers on disk count; the transaction lock keeps other writers out.
    DataFile().TruncateToHeader();
    IndexFile().TruncateToHeader();
    if (HasBlobFields())
        BlobFile().TruncateToHeader();
}

} // namespace larder
