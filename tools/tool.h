// Entry of larder-tool, callable from tests.
#pragma once

namespace larder::tool {

// Runs the command line and answers the process exit code.
int RunTool(int argc, char** argv);

} // namespace larder::tool
