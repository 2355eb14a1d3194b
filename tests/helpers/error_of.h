// The engine error code an action raises, 0 when it raises none.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/errors/engine_error.h"

namespace larder::test {

inline uint16_t ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const ELarderEngineError& E) {
        return E.ErrorCode;
    }
    return 0;
}

} // namespace larder::test
