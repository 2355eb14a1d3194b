// A session's use of the database of a directory for the length of a check
// or a repair, given back at the end.
#pragma once

#include <string>

#include "engine/errors/engine_error.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/session_manager.h"

namespace larder {

class TLarderDatabaseUse {
public:
    // None when the database cannot be opened (a damaged lock file refuses
    // every open).
    TLarderDatabaseUse(TLarderSessionManager& Session, const std::string& Directory) : FSession(Session) {
        try {
            FDatabase = Session.OpenDatabase(Directory, Directory);
        } catch (const ELarderEngineError&) {
            FDatabase = nullptr;
        }
    }
    ~TLarderDatabaseUse() {
        if (FDatabase == nullptr)
            return;
        try {
            FSession.CloseDatabase(FDatabase);
        } catch (...) {}
    }
    TLarderDatabaseUse(const TLarderDatabaseUse&) = delete;
    TLarderDatabaseUse& operator=(const TLarderDatabaseUse&) = delete;
    TLarderDatabaseManager* Get() const { return FDatabase; }

private:
    TLarderSessionManager& FSession;
    TLarderDatabaseManager* FDatabase = nullptr;
};

} // namespace larder
