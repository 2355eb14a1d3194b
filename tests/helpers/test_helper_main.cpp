// A second process for tests between processes. The first argument names the
// scenario; the rest are its parameters. Exit code 0 means the scenario did what
// it was asked, anything else is a failure with a message on standard error.
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/helpers/scenarios.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: larder-test-helper SCENARIO [ARGS...]\n");
        return 2;
    }
    std::vector<std::string> Args(argv + 2, argv + argc);
    auto& Table = larder::test::Scenarios();
    auto It = Table.find(argv[1]);
    if (It == Table.end()) {
        std::fprintf(stderr, "unknown scenario %s\n", argv[1]);
        return 2;
    }
    return It->second(Args);
}
