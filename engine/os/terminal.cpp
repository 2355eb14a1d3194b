// Terminal checks of the standard streams.
#include "engine/os/terminal.h"

#include <unistd.h>

namespace larder::os {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

} // namespace larder::os
