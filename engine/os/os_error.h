// Operating-system error numbers and their engine codes.
#pragma once

#include <cstdint>

namespace larder::os {

// The system's error number of the last failed platform call of this thread.
int LastOSError();
// Records the error number of a failed call (the platform layer does this).
void SetLastOSError(int Number);
// The engine code of a system error number.
uint16_t OSErrorToCode(int Number);

} // namespace larder::os
