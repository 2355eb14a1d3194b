// The JSON reader of larder-tool and the schema built from it: any input
// ends in a value or an error, never a crash.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tools/json.h"
#include "tools/schema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace larder::tool;
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    try {
        const TJsonValue Root = ParseJson(Text);
        ParseSchema(Root);
    } catch (const std::exception&) {}
    return 0;
}
