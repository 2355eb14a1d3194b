// A program's session on one database directory.
#include "engine/managers/directory_session.h"

#include "engine/managers/engine_manager.h"

namespace larder {

TLarderDirectorySession::TLarderDirectorySession(const std::string& DatabaseName, const std::string& Directory,
                                                 const std::string& Password) {
    TLarderEngineManager& E = Engine();
    if (!E.FInitialized)
        E.Initialize();
    FSession = E.StartSession();
    try {
        if (!Password.empty())
            FSession->AddPassword(Password);
        FDatabase = FSession->OpenDatabase(DatabaseName, Directory);
    } catch (...) {
        E.CloseSession(FSession);
        throw;
    }
}

TLarderDirectorySession::~TLarderDirectorySession() {
    // Nothing is left to save when they cannot be closed; the session is
    // closed even when its database is not.
    try {
        FSession->CloseDatabase(FDatabase);
    } catch (...) {}
    try {
        Engine().CloseSession(FSession);
    } catch (...) {}
}

} // namespace larder
