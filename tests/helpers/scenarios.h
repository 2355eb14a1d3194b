// Scenarios of the helper process, registered by name from any helper source.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace larder::test {

using TScenario = std::function<int(const std::vector<std::string>&)>;

inline std::map<std::string, TScenario>& Scenarios() {
    // Built on the first call, so registrations in other source files find it ready whatever order
    // their static objects are initialized in.
    static std::map<std::string, TScenario> Table;
    return Table;
}

struct TScenarioRegistration {
    // A name registered twice keeps the later function.
    TScenarioRegistration(const char* Name, TScenario Fn) { Scenarios()[Name] = std::move(Fn); }
};

} // namespace larder::test

// Registers a scenario: LARDER_SCENARIO(name) { ...; return 0; }
#define LARDER_SCENARIO_CAT2(a, b) a##b
// The extra level lets macro arguments expand before ## joins them.
#define LARDER_SCENARIO_CAT(a, b) LARDER_SCENARIO_CAT2(a, b)
// Declares the function first, so the static registration can refer to it before its body; the
// braces after the macro become that body, with Args in scope.
#define LARDER_SCENARIO(Name)                                                                                          \
    static int LARDER_SCENARIO_CAT(Scenario_, Name)(const std::vector<std::string>& Args);                             \
    static ::larder::test::TScenarioRegistration LARDER_SCENARIO_CAT(Register_, Name)(                                 \
        #Name, LARDER_SCENARIO_CAT(Scenario_, Name));                                                                  \
    static int LARDER_SCENARIO_CAT(Scenario_, Name)([[maybe_unused]] const std::vector<std::string>& Args)
