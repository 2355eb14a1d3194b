// How long the randomized and damage tests run: briefly by default (CI), ten
// times as long when LARDER_LONG_TESTS is set (scripts/test --long).
#pragma once

#include <cstdlib>

namespace larder::test {

inline int LongTestFactor() {
    const char* Value = std::getenv("LARDER_LONG_TESTS");
    return Value != nullptr && *Value != '\0' && *Value != '0' ? 10 : 1;
}

} // namespace larder::test
