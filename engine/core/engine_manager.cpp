// The engine manager's life cycle and the process-wide instance.
#include "engine/core/engine_manager.h"

namespace larder {

TLarderEngineManager::TLarderEngineManager() = default;
TLarderEngineManager::~TLarderEngineManager() = default;

TLarderEngineManager& Engine() {
    // Built on first use and never destroyed, so that objects released at exit
    // can still raise and look up settings.
    static TLarderEngineManager* Instance = new TLarderEngineManager();
    return *Instance;
}

} // namespace larder
