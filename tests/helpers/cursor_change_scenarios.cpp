// A session of its own in a helper process, changing records through a
// cursor as the test tells it line by line (cursor_driver.h).
#include <iostream>
#include <string>

#include "tests/helpers/cursor_driver.h"
#include "tests/helpers/scenarios.h"

LARDER_SCENARIO(cursor_driver) {
    larder::test::TCursorDriver Driver;
    std::string Line;
    while (std::getline(std::cin, Line)) {
        std::cout << Driver.Execute(Line) << std::endl;
        if (Line == "quit")
            break;
    }
    return 0;
}
