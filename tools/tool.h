// Entry of larder-tool, callable from tests.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace larder::tool {

// Runs the command line and answers the process exit code.
int RunTool(int argc, char** argv);
// The same with the arguments after the program name and the two streams.
int RunTool(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

} // namespace larder::tool
