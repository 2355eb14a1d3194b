// Runs larder-tool in-process with its two streams captured.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/tool.h"

namespace larder::tool {

struct TRun {
    int Code;
    std::string Out;
    std::string Err;
};

inline TRun Tool(const std::vector<std::string>& Args) {
    std::ostringstream Out, Err;
    const int Code = RunTool(Args, Out, Err);
    return {Code, Out.str(), Err.str()};
}

} // namespace larder::tool
