// The process's temporary and current directories on POSIX.
#include "engine/os/process_directories.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "engine/os/os_error.h"

namespace larder::os {

// Both directories are looked up afresh on each call; nothing is cached.
std::string TempDirectoryPath() {
    const char* Env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so Path.back() below always has a character to read.
    std::string Path = (Env && *Env) ? Env : "/tmp";
    if (Path.back() != '/')
        Path += '/';
    return Path;
}

std::string CurrentDirectoryPath() {
    std::vector<char> Buffer(4096);
    for (;;) {
        if (getcwd(Buffer.data(), Buffer.size()))
            return Buffer.data();
        // The size is tested before doubling, so the last try uses 2 MiB.
        if (errno != ERANGE || Buffer.size() > (1u << 20)) {
            SetLastOSError(errno);
            return {};
        }
        Buffer.resize(Buffer.size() * 2);
    }
}

} // namespace larder::os
