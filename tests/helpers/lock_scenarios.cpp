// lock_session: one session's locks on a database directory, run command by
// command from standard input (see lock_driver.h), one answer line each.
#include <cstdio>
#include <iostream>
#include <string>

#include "tests/helpers/lock_driver.h"
#include "tests/helpers/scenarios.h"

LARDER_SCENARIO(lock_session) {
    auto Say = [](const std::string& Line) {
        std::fputs((Line + "\n").c_str(), stdout);
        std::fflush(stdout);
    };
    larder::test::TLockDriver Driver(Say);
    for (std::string Line; std::getline(std::cin, Line);) {
        if (Line == "quit")
            break;
        Say(Driver.Execute(Line));
    }
    return 0;
}
