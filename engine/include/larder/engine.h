// The process-wide engine: Engine() returns the one TLarderEngineManager,
// built on first use and never destroyed. Set its settings (cache sizes, lock
// time-outs, signature, extensions) before Initialize(); Initialize() lays out
// the locales, lock constants and the random lock slots. StartSession() gives
// a session that the engine owns until CloseSession() or Reset().
#pragma once

#include "engine/managers/engine_manager.h"
