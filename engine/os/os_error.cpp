// Classifies errno values; the only place that knows errno's meanings.
#include "engine/os/os_error.h"

#include <cerrno>

namespace larder::os {

namespace {
// Kept per thread, so one thread's failure never overwrites another's number. It is 0 until the
// thread's first recorded failure, and a successful call does not reset it.
thread_local int GLastOSError = 0;
}

int LastOSError() { return GLastOSError; }

void SetLastOSError(int Number) { GLastOSError = Number; }

TOSErrorKind OSErrorKind(int Number) {
    switch (Number) {
    case ENOENT:
    case ENOTDIR: return TOSErrorKind::okNotFound;
    case EMFILE:
    case ENFILE: return TOSErrorKind::okTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EROFS: return TOSErrorKind::okAccessDenied;
    case EBADF: return TOSErrorKind::okBadHandle;
    case ENOMEM: return TOSErrorKind::okOutOfMemory;
    case ENODEV:
    case ENXIO: return TOSErrorKind::okNoDevice;
    case EXDEV: return TOSErrorKind::okCrossDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return TOSErrorKind::okDiskFull;
    // Every number without a case of its own, 0 included, ends here, so any value may be passed
    // in.
    default: return TOSErrorKind::okOther;
    }
}

} // namespace larder::os
