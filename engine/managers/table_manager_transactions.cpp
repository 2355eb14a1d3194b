// The table manager's side of its part in a transaction: the flush that the
// commit makes and the drop that the rollback makes.
#include "engine/managers/table_manager.h"

namespace larder {

void TLarderTableManager::WriteTableBuffers(bool AdjustBuffers, bool ForceOSFlush) {
    FlushBuffers(AdjustBuffers, false, false, false, ForceOSFlush);
}

void TLarderTableManager::DiscardTableBuffers() {
    // Every change of the transaction still sits in the caches or in the
    // in-memory headers: dropping both leaves what the files hold.
    FreeBuffers(true, true, false);
}

} // namespace larder
