#include "engine/files/os_error_code.h"

#include "engine/errors/error_codes.h"
#include "engine/errors/error_record.h"
#include "engine/os/os_error.h"

namespace larder {

uint16_t OSErrorCode(int OSErrorNumber) {
    ErrorRecord().SetPendingOSError(static_cast<uint32_t>(OSErrorNumber));
    switch (os::OSErrorKind(OSErrorNumber)) {
    case os::TOSErrorKind::okNotFound: return errFileNotFound;
    case os::TOSErrorKind::okTooManyOpenFiles: return errTooManyOpenFiles;
    case os::TOSErrorKind::okAccessDenied: return errAccessDenied;
    case os::TOSErrorKind::okBadHandle: return errInvalidFileHandle;
    case os::TOSErrorKind::okOutOfMemory: return errOutOfMemory;
    case os::TOSErrorKind::okNoDevice: return errDeviceAccessDenied;
    case os::TOSErrorKind::okCrossDevice: return errFileMoved;
    // A full disk keeps the unknown-error code other programs know; the
    // raise names the cause in its message.
    case os::TOSErrorKind::okDiskFull:
    case os::TOSErrorKind::okOther: break;
    }
    return errUnknownOSError;
}

uint16_t LastOSErrorCode() { return OSErrorCode(os::LastOSError()); }

} // namespace larder
