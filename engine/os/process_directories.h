// The process's temporary and current directories.
#pragma once

#include <string>

namespace larder::os {

// $TMPDIR, else /tmp, always with a trailing separator.
std::string TempDirectoryPath();
// The current working directory without a trailing separator; empty when it
// cannot be determined.
std::string CurrentDirectoryPath();

} // namespace larder::os
