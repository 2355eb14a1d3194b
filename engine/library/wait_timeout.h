// Time-outs of the in-process lock primitives, in milliseconds.
#pragma once

#include <cstdint>

namespace larder {

// Wait as long as it takes.
inline constexpr uint32_t InfiniteTimeout = 0xFFFFFFFF;

} // namespace larder
