// Atomic creation of a new, empty file.
#include "engine/os/create_new_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "engine/os/os_error.h"

namespace larder::os {

bool CreateNewFile(const std::string& Name) {
    const int Descriptor = ::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (Descriptor < 0) {
        SetLastOSError(errno);
        return false;
    }
    ::close(Descriptor);
    return true;
}

} // namespace larder::os
