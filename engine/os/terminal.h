// Whether the process's standard streams reach a terminal, so that command
// line programs draw progress only where a person watches.
#pragma once

namespace larder::os {

bool StandardErrorIsTerminal();

} // namespace larder::os
