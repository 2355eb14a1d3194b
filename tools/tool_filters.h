// Filters given on larder-tool's command line: --filter EXPR (or
// --filter=EXPR, for a text that begins with "-"), any number of them, with
// --case-insensitive and --no-partial applying to all.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "larder/cursor.h"
#include "tools/tool_database.h"

namespace larder::tool {

inline const std::vector<std::string> FilterValueOptions = {"--filter"};
inline const std::vector<std::string> FilterFlags = {"--case-insensitive", "--no-partial"};

// The filter texts in the order given (UTF-8).
std::vector<std::string> FilterTexts(const TToolArguments& Arguments);
// Empty, or what is wrong with the filter options (a flag without a filter).
std::string FilterOptionsProblem(const TToolArguments& Arguments);
// Adds every filter to the cursor, converted to the code page; activated
// when asked, else only rated. Returns the handles in order.
std::vector<int32_t> AddToolFilters(TLarderCursor& Cursor, const TToolArguments& Arguments, bool Activate);
// A filter that cannot be held in the code page, parsed or verified: the
// caller's fault, answered with ExitUsage.
bool IsFilterError(const std::exception& E);

} // namespace larder::tool
