// Cursor operations whose part is not in this build yet.
#pragma once

#include <stdexcept>
#include <string>

namespace larder {

[[noreturn]] inline void CursorPartNotBuilt(const char* Operation) {
    throw std::logic_error(std::string("cursor operation not built: ") + Operation);
}

} // namespace larder
