// The state every engine component of the process shares: the settings that
// are not the engine manager's own, the list of session components, the
// numbers of the auto-sessions and the critical sections guarding them.
#pragma once

#include <bitset>
#include <mutex>
#include <string>
#include <vector>

#include "engine/files/engine_base.h"

namespace larder {

class TLarderSession;
class TLarderEngineManager;

enum TLarderEngineType : uint8_t {
    etClient = 0,
    etServer = 1
};

inline constexpr const char* LarderEngineVersion = "4.45 Build 5";
inline constexpr size_t MaxAutoSessions = 1024;

class TLarderEngineInstance {
public:
    explicit TLarderEngineInstance(TLarderEngineManager& Manager) : FManager(Manager) {}

    TLarderEngineManager& FManager;
    std::recursive_mutex FActiveSection;
    std::recursive_mutex FSessionSection;
    std::vector<TLarderSession*> FSessions;
    std::bitset<MaxAutoSessions> FAutoSessionNumbers;
    bool FDestroying = false;

    TLarderEngineType FEngineType = etClient;
    bool FFilterRecordCounts = true;
    std::string FLockFileName = DefaultLockFileName;
};

} // namespace larder
