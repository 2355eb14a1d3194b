// The engine error code an action raises, 0 when it raises none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/errors/engine_error.h"

namespace larder::test {

// With Message, also the raise's message item (empty when none is raised).
inline uint16_t ErrorOf(const std::function<void()>& Action, std::string* Message = nullptr) {
    try {
        Action();
    } catch (const ELarderEngineError& E) {
        if (Message != nullptr)
            *Message = E.ErrorMessage;
        return E.ErrorCode;
    }
    return 0;
}

} // namespace larder::test
