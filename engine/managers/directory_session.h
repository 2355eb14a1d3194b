// TLarderDirectorySession: a program's own session on one database
// directory. It starts the engine when needed, a session (adding the
// password, when one is given) and the directory's database under
// DatabaseName; the session is closed again when the open fails, and both
// are closed when it ends. Raises what OpenDatabase raises.
#pragma once

#include <string>

#include "engine/managers/database_manager.h"
#include "engine/managers/session_manager.h"

namespace larder {

class TLarderDirectorySession {
public:
    TLarderDirectorySession(const std::string& DatabaseName, const std::string& Directory,
                            const std::string& Password = {});
    ~TLarderDirectorySession();
    TLarderDirectorySession(const TLarderDirectorySession&) = delete;
    TLarderDirectorySession& operator=(const TLarderDirectorySession&) = delete;

    TLarderSessionManager& Session() const { return *FSession; }
    TLarderDatabaseManager& Database() const { return *FDatabase; }

private:
    TLarderSessionManager* FSession = nullptr;
    TLarderDatabaseManager* FDatabase = nullptr;
};

} // namespace larder
