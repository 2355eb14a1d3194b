// Expression filters: preparing a filter text, rating the conditions of its
// tree by what the indexes can answer, and building bitmaps from key ranges.
#include "engine/cursor/cursor.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/error_record.h"

namespace larder {

using enum TLarderOptimizeLevel;

TLarderOptimizeLevel TLarderCursor::EvaluateAndOptimizeLevels(TLarderOptimizeLevel LeftLevel,
                                                              TLarderOptimizeLevel RightLevel) {
    if (LeftLevel == olNone && RightLevel == olNone)
        return olNone;
    if (LeftLevel == olFull && RightLevel == olFull)
        return olFull;
    return olPartial;
}

TLarderOptimizeLevel TLarderCursor::EvaluateOrOptimizeLevels(TLarderOptimizeLevel LeftLevel,
                                                             TLarderOptimizeLevel RightLevel) {
    if (LeftLevel == olFull && RightLevel == olFull)
        return olFull;
    if (LeftLevel != olNone && RightLevel != olNone)
        return olPartial;
    return olNone;
}

TLarderExprToken* TLarderCursor::PrepareFilterText(const char* /*FilterExpr*/, bool /*CaseInsensitive*/,
                                                   bool /*NoPartialMatch*/) {
    RaiseError(errFilterError,
               {.Column = 1, .Line = 1, .Message = "invalid filter specified", .TableName = GetProperTableName()});
}

bool TLarderCursor::EvaluateFilterTokens(TLarderFilter& /*Filter*/, const uint8_t* /*RecordBuffer*/) { return false; }

void TLarderCursor::UpdateExpressionBitmap(TLarderFilter& Filter, TLarderExprOperator UpperOperator) {
    ScanRecords(
        Filter.FFilterBitmap,
        [&](int32_t RecordNumber, const uint8_t* Record) { return RecordPassesFilter(Filter, RecordNumber, Record); },
        UpperOperator);
}

TLarderOptimizeLevel TLarderCursor::RateFilter(TLarderFilter& /*Filter*/) { return olNone; }

void TLarderCursor::FreeFilterTokens(TLarderFilter& /*Filter*/) {}

} // namespace larder
