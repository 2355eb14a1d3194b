// The table manager's side of its locks: the data file they lock, the
// session settings they wait by, and change detection over the three caches.
#include <exception>

#include "engine/blob/blob_file.h"
#include "engine/data/data_file.h"
#include "engine/index/index_file.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_manager.h"

namespace larder {

TLarderLockConstants TLarderTableManager::LockConstantsOf(const TLarderEngineManager& EngineManager) {
    return EngineManager.FInitialized ? EngineManager.LockConstants()
                                      : TLarderLockConstants::Compute(DefaultMaximumNumRecords);
}

bool TLarderTableManager::LockDataRegion(uint64_t Offset, uint64_t LockLength, bool LockIt) {
    return FDataFile->LockRegion(Offset, LockLength, LockIt);
}

bool TLarderTableManager::StrictChangeDetection() const { return SessionManager().FStrictChangeDetection; }
uint8_t TLarderTableManager::LockRetryCount() const { return SessionManager().FLockRetries; }
uint16_t TLarderTableManager::LockWaitTime() const { return SessionManager().FLockWait; }

bool TLarderTableManager::DataHeaderChanged() { return FDataFile->CheckForChanges(); }
void TLarderTableManager::FreeDataBuffers() { FDataFile->FreeBuffers(); }

void TLarderTableManager::RefreshIndexFile() {
    FIndexFile->ReadHeader();
    FIndexFile->FreeBuffers();
}

bool TLarderTableManager::HasOpenBlobFile() { return HasBlobFields() && FBlobFile->IsOpen(); }

void TLarderTableManager::RefreshBlobFile() {
    FBlobFile->ReadHeader();
    FBlobFile->FreeBuffers();
}

void TLarderTableManager::ReleaseTableLocks() {
    // An unlock that fails held nothing; the rest must still be given back.
    auto Quietly = [](auto Step) {
        try {
            Step();
        } catch (const std::exception&) {}
    };
    Quietly([&] { FLocks.UnlockAll(false); });
    Quietly([&] { FLocks.UnlockAllSemaphores(); });
    Quietly([&] { FLocks.ReadUnlockTable(); });
    Quietly([&] { FLocks.WriteUnlockTable(); });
}

} // namespace larder
