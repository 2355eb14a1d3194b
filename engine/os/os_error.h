// Operating-system error numbers and what kind of failure each is. The layers
// above turn the kind into an engine code; this layer knows no engine codes.
#pragma once

namespace larder::os {

enum class TOSErrorKind {
    okNotFound,
    okTooManyOpenFiles,
    okAccessDenied,
    okBadHandle,
    okOutOfMemory,
    okNoDevice,
    okCrossDevice,
    // No room left: the disk or quota is full, or the file may not grow.
    okDiskFull,
    okOther,
};

// The system's error number of the last failed platform call of this thread.
int LastOSError();
// Records the error number of a failed call (the platform layer does this).
void SetLastOSError(int Number);
// The kind of failure a system error number stands for.
TOSErrorKind OSErrorKind(int Number);

} // namespace larder::os
