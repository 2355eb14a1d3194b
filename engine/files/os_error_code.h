// The engine code of an operating-system failure.
#pragma once

#include <cstdint>

namespace larder {

// Maps a system error number to its engine code and keeps the number pending
// in the error record, so the next raise carries it.
uint16_t OSErrorCode(int OSErrorNumber);
// The same for the last failed platform call of this thread.
uint16_t LastOSErrorCode();

} // namespace larder
