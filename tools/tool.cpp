// Command dispatch and usage of larder-tool.
#include "tools/tool.h"

#include <cstdio>
#include <cstring>

namespace larder::tool {

namespace {

constexpr const char* UsageText =
    "usage: larder-tool COMMAND ARGS...\n"
    "\n"
    "Commands:\n";

} // namespace

int RunTool(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
        std::fputs(UsageText, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::fprintf(stderr, "larder-tool: unknown command '%s'\n", argv[1]);
    std::fputs(UsageText, stderr);
    return 2;
}

} // namespace larder::tool
