// Maps errno values to engine codes; the only place that knows errno's meanings.
#include "engine/os/os_error.h"

#include <cerrno>

#include "engine/core/error_codes.h"

namespace larder::os {

namespace {
thread_local int GLastOSError = 0;
}

int LastOSError() { return GLastOSError; }

void SetLastOSError(int Number) { GLastOSError = Number; }

uint16_t OSErrorToCode(int Number) {
    switch (Number) {
    case ENOENT:
    case ENOTDIR:
        return errFileNotFound;
    case EMFILE:
    case ENFILE:
        return errTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EROFS:
        return errAccessDenied;
    case EBADF:
        return errInvalidFileHandle;
    case ENOMEM:
        return errOutOfMemory;
    case ENODEV:
    case ENXIO:
        return errDeviceAccessDenied;
    case EXDEV:
        return errFileMoved;
    default:
        return errUnknownOSError;
    }
}

} // namespace larder::os
