// The plain (non-engine) failure of a handle table that has no free number left.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace larder {

class ELarderHandleObjectsError : public std::runtime_error {
public:
    explicit ELarderHandleObjectsError(int32_t ACapacity)
        : std::runtime_error("Handle objects container capacity (" + std::to_string(ACapacity) + ") exceeded"),
          Capacity(ACapacity) {}

    int32_t Capacity;
};

} // namespace larder
