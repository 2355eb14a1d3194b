// larder-tool: the command line for Larder tables.
#include "tools/tool.h"

int main(int argc, char** argv) { return larder::tool::RunTool(argc, argv); }
