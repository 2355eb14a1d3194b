// Filters for programs: a filter text on a table cursor, the number of
// records that pass, and how the engine answers the filter (for each node of
// the prepared tree its rating, index, estimates and key ranges). A text
// that does not parse or verify raises ELarderEngineError 10051 with the
// engine's message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/filter.h"
#include "engine/filters/filter_options.h"

namespace larder {

struct TLarderFilterTextOptions {
    bool CaseInsensitive = false; // texts compare without regard to case
    bool NoPartialMatch = false;  // a trailing * is a character, not a prefix match
};

// Adds the filter with costs estimated and activates it; returns its handle.
inline int32_t AddTextFilter(TLarderCursor& Cursor, const std::string& Text,
                             const TLarderFilterTextOptions& Options = {}) {
    const int32_t Handle = Cursor.AddFilter(nullptr, Text.c_str(), nullptr, true, nullptr, false, true,
                                            Options.CaseInsensitive, Options.NoPartialMatch);
    try {
        Cursor.ActivateFilter(Handle);
    } catch (...) {
        Cursor.DropFilter(Handle);
        throw;
    }
    return Handle;
}

// Adds the filter with costs estimated but leaves it inactive: it is rated
// and its tree rewritten, yet no bitmap is built and no record read, which is
// all an explanation of the filter needs. Returns its handle.
inline int32_t PrepareTextFilter(TLarderCursor& Cursor, const std::string& Text,
                                 const TLarderFilterTextOptions& Options = {}) {
    return Cursor.AddFilter(nullptr, Text.c_str(), nullptr, true, nullptr, false, true, Options.CaseInsensitive,
                            Options.NoPartialMatch);
}

// The records that pass the cursor's active filters (and its range).
inline int32_t FilteredRecordCount(TLarderCursor& Cursor) { return Cursor.GetRecordCount(); }

inline std::vector<TLarderFilterPlanStep> ExplainFilter(TLarderCursor& Cursor, int32_t Handle) {
    return Cursor.ExplainFilter(Handle);
}

} // namespace larder
