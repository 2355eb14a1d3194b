// One filter of a cursor: a prepared expression tree or an application
// callback, and the bitmap of the record numbers that pass it. Filters are
// handle objects: the caller knows a filter by its number in the cursor's
// handle table, which owns it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/filters/expr_types.h"
#include "engine/filters/filter_options.h"
#include "engine/library/handle_object.h"
#include "engine/library/sparse_bitmap.h"

namespace larder {

class TLarderCursor;
class TLarderExprToken;

// The application's test of one record: true when it passes.
using TLarderFilterCallback = bool (*)(void* ClientData, TLarderCursor& Cursor, uint32_t RecordSize,
                                       int32_t RecordNumber, const uint8_t* RecordBuffer);

class TLarderFilter : public TLarderHandleObject {
public:
    TLarderFilter(TLarderCursor& Owner, TLarderFilterCallback CallbackFilterFunction, void* ClientFilterData,
                  bool CalculateCosts, bool UseExisting, bool FreeTokens, TLarderExprToken* NextToken,
                  std::string Expression);
    ~TLarderFilter() override;
    TLarderFilter(const TLarderFilter&) = delete;
    TLarderFilter& operator=(const TLarderFilter&) = delete;

    TLarderCursor& Cursor() const { return FCursor; }
    bool IsActive() const { return FIsActive; }
    bool IsCallbackFilter() const { return FIsCallbackFilter; }
    bool UseExistingBitmaps() const { return FUseExistingBitmaps; }
    bool Rewritten() const { return FRewritten; }
    bool Costs() const { return FCosts; }
    TLarderOptimizeLevel OptimizeLevel() const { return FOptimizeLevel; }
    const std::string& Expression() const { return FFilterExpr; }
    TLarderExprToken* Tokens() const { return FFilterTokens; }
    const TLarderSparseBitmap& Bitmap() const { return FFilterBitmap; }

    void Activate() { FIsActive = true; }
    void Deactivate() { FIsActive = false; }
    // Rates the tree, reorders its AND chains and rates it again when that
    // changed anything; a callback filter stays olNone.
    void SetOptimizeLevel();
    // Rebuilds the bitmap; under eoAND it arrives holding the records that
    // may pass at all (range, earlier filters).
    void Update(TLarderExprOperator UpperOperator);
    // Sets the record's bit, tests the record and clears the bit when it
    // fails; true when it passes.
    bool VerifyRecord(int32_t RecordToVerify, const uint8_t* RecordBuffer);
    void UpdateRecord(int32_t RecordToUpdate, const uint8_t* RecordBuffer) {
        (void)VerifyRecord(RecordToUpdate, RecordBuffer);
    }
    void DeleteRecord(int32_t RecordDeleted) { FFilterBitmap.ClearBit(RecordDeleted); }

private:
    friend class TLarderCursor;

    TLarderCursor& FCursor;
    bool FFreeFilterTokens;
    std::string FFilterExpr;
    TLarderExprToken* FFilterTokens;
    void* FClientData;
    TLarderFilterCallback FCallbackFunction;
    TLarderSparseBitmap FFilterBitmap;
    bool FIsActive = false;
    bool FIsCallbackFilter;
    TLarderOptimizeLevel FOptimizeLevel = TLarderOptimizeLevel::olNone;
    bool FUseExistingBitmaps;
    int32_t FRemoteID = 0;
    bool FRewritten = false;
    bool FCosts;
};

} // namespace larder
