// A cursor's filter: its state and the parts of its work that need only the
// filter itself. Building bitmaps needs the cursor's index and record access
// and is done by the cursor (cursor_filters.cpp).
#include "engine/cursor/filter.h"

#include <utility>

#include "engine/cursor/cursor.h"

namespace larder {

TLarderFilter::TLarderFilter(TLarderCursor& Owner, TLarderFilterCallback CallbackFilterFunction, void* ClientFilterData,
                             bool CalculateCosts, bool UseExisting, bool FreeTokens, TLarderExprToken* NextToken,
                             std::string Expression)
    : FCursor(Owner),
      FFreeFilterTokens(FreeTokens),
      FFilterExpr(std::move(Expression)),
      FFilterTokens(NextToken),
      FClientData(ClientFilterData),
      FCallbackFunction(CallbackFilterFunction),
      FIsCallbackFilter(NextToken == nullptr && CallbackFilterFunction != nullptr),
      FUseExistingBitmaps(UseExisting),
      FCosts(CalculateCosts && !(NextToken == nullptr && CallbackFilterFunction != nullptr)) {}

TLarderFilter::~TLarderFilter() { FCursor.FreeFilterTokens(*this); }

void TLarderFilter::SetOptimizeLevel() {
    if (FIsCallbackFilter) {
        FOptimizeLevel = TLarderOptimizeLevel::olNone;
        return;
    }
    FOptimizeLevel = FCursor.RateFilter(*this);
}

void TLarderFilter::Update(TLarderExprOperator UpperOperator) { FCursor.UpdateFilterBitmap(*this, UpperOperator); }

bool TLarderFilter::VerifyRecord(int32_t RecordToVerify, const uint8_t* RecordBuffer) {
    FFilterBitmap.SetBit(RecordToVerify);
    if (FCursor.RecordPassesFilter(*this, RecordToVerify, RecordBuffer))
        return true;
    FFilterBitmap.ClearBit(RecordToVerify);
    return false;
}

} // namespace larder
