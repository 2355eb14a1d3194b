// Command dispatch and usage of larder-tool.
#include "tools/tool.h"

#include <iostream>

#include "tools/tool_database.h"

namespace larder::tool {

namespace {

constexpr const char* UsageText =
    "usage: larder-tool COMMAND ARGS...\n"
    "\n"
    "Commands:\n"
    "  create DIR TABLE --schema FILE.json   create an empty table from a JSON schema\n"
    "  info DIR TABLE [--json]               show the header, the fields and the indexes\n"
    "  check DIR TABLE                       check every invariant of the table's files;\n"
    "                                        exit 0 clean, 1 problems, 2 cannot be opened\n"
    "\n"
    "The password of an encrypted table comes from --password-file FILE or from the\n"
    "environment variable LARDER_PASSWORD, never from the command line.\n";

} // namespace

int RunTool(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    if (Args.empty()) {
        Err << UsageText;
        return ExitUsage;
    }
    const std::string& Command = Args[0];
    const std::vector<std::string> Rest(Args.begin() + 1, Args.end());
    if (Command == "--help" || Command == "help") {
        Out << UsageText;
        return ExitOK;
    }
    if (Command == "create")
        return RunCreate(Rest, Out, Err);
    if (Command == "info")
        return RunInfo(Rest, Out, Err);
    if (Command == "check")
        return RunCheck(Rest, Out, Err);
    Err << "larder-tool: unknown command '" << Command << "'\n" << UsageText;
    return ExitUsage;
}

int RunTool(int argc, char** argv) {
    std::vector<std::string> Args;
    for (int I = 1; I < argc; ++I)
        Args.emplace_back(argv[I]);
    return RunTool(Args, std::cout, std::cerr);
}

} // namespace larder::tool
