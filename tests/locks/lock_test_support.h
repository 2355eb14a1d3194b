// Small helpers shared by the lock manager tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/managers/engine_manager.h"

namespace larder::test {

// Runs Body and returns the engine error it raised (code 0 when none).
inline ELarderEngineError CatchEngineError(const std::function<void()>& Body) {
    try {
        Body();
    } catch (const ELarderEngineError& E) {
        return E;
    }
    return ELarderEngineError(0, TLarderLastError{});
}

} // namespace larder::test
