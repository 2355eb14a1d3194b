// A session of its own in a helper process, working on a database through the
// database manager as the test tells it line by line (database_driver.h).
#include <iostream>
#include <string>

#include "tests/helpers/database_driver.h"
#include "tests/helpers/scenarios.h"

LARDER_SCENARIO(database_driver) {
    larder::test::TDatabaseDriver Driver;
    std::string Line;
    while (std::getline(std::cin, Line)) {
        std::cout << Driver.Execute(Line) << std::endl;
        if (Line == "quit")
            break;
    }
    return 0;
}
