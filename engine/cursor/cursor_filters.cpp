// Filters of a cursor: adding, ordering, activating and dropping them, the
// bitmap of every filter and the combined bitmap that navigation steps over,
// the filter key list of very selective filters, and keeping all of them
// current as the cursor's own changes come in.
//
// Bitmaps hold record numbers; every one of them counts the record slots in
// use. Conditions that an index answers set bits from key ranges and read no
// record; the rest are tested record by record.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/data/data_file.h"
#include "engine/data/record.h"
#include "engine/data/record_format.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/files/buffer_guard.h"
#include "engine/index/index_file.h"
#include "engine/index/page.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_manager.h"

namespace larder {

// --- The filter set ---

int32_t TLarderCursor::SlotsInUse() const {
    // Without a table manager there are no slots, and the build and check routines below take zero
    // as their sign to stop early. Slots of deleted records are counted too, which is why scans
    // test the record status.
    return FTableManager != nullptr ? static_cast<int32_t>(FTableManager->GetPhysicalRecordsUsed()) : 0;
}

bool TLarderCursor::AnyActiveFilter() const {
    for (const TLarderFilter* Filter : FFilters)
        if (Filter->IsActive())
            return true;
    return false;
}

// Physical order steps over a bitmap even when no filter is active, so the flag is true there as
// well. Code that changes the set of active filters must call this before combining, because
// CombineFilterBitmaps returns at once while the flag is false.
void TLarderCursor::UpdateFiltersInEffect() { FFiltersInEffect = FIndexPos == NoIndexPos || AnyActiveFilter(); }

// An unknown handle raises an error, so callers can use the reference unchecked. Handle 0 means
// "all filters" to the public methods and must be dealt with before calling this.
TLarderFilter& TLarderCursor::FindFilter(int32_t FilterHandle) const {
    TLarderFilter* Filter = FFilterHandles.Find(FilterHandle);
    if (Filter == nullptr)
        RaiseError(errInvalidFilterHandle, {.TableName = GetProperTableName()});
    return *Filter;
}

// The condition comes from the first source present: text, then a ready token list, then a
// callback. Nothing is evaluated against the records yet; the bitmap is built by ActivateFilter.
int32_t TLarderCursor::AddFilter(void* ClientData, const char* FilterExpr, TLarderExprToken* NextToken, bool FreeTokens,
                                 TLarderFilterCallback FilterCallBack, bool UseExisting, bool CalculateCosts,
                                 bool CaseInsensitive, bool NoPartialMatch) {
    if (FFilterHandles.Count() >= MaxCursorFilters)
        RaiseError(errTooManyFilters, {.TableName = GetProperTableName()});
    std::unique_ptr<TLarderFilter> Filter;
    if (FilterExpr != nullptr) {
        TLarderExprToken* Prepared = PrepareFilterText(FilterExpr, CaseInsensitive, NoPartialMatch);
        Filter = std::make_unique<TLarderFilter>(*this, nullptr, ClientData, CalculateCosts, UseExisting, true,
                                                 Prepared, FilterExpr);
    } else if (NextToken != nullptr) {
        Filter = std::make_unique<TLarderFilter>(*this, nullptr, ClientData, CalculateCosts, UseExisting, FreeTokens,
                                                 NextToken, std::string());
    } else {
        if (FilterCallBack == nullptr)
            RaiseError(
                errFilterError,
                {.Column = 1, .Line = 1, .Message = "invalid filter specified", .TableName = GetProperTableName()});
        Filter = std::make_unique<TLarderFilter>(*this, FilterCallBack, ClientData, false, UseExisting, false, nullptr,
                                                 std::string());
    }
    // Rated under the read lock; a failure frees the filter (the unique_ptr).
    {
        TReadProtocol Protocol(*this);
        Filter->SetOptimizeLevel();
    }
    // The raw pointer is taken before the move. From here on FFilterHandles owns the filter, while
    // FFilters merely refers to it in evaluation order.
    TLarderFilter* Added = Filter.get();
    const int32_t Handle = FFilterHandles.Add(std::move(Filter));
    // Independent filters first; one that starts from the others' bitmaps
    // after every filter it may use.
    int32_t At = FFilters.Count();
    // With independent filters A and B and a dependent X, the list is A, B, X. A new independent C
    // finds X at index 2 and goes before it, giving A, B, C, X; a new dependent filter goes to the
    // end.
    if (!Added->UseExistingBitmaps()) {
        for (int32_t I = 0; I < FFilters.Count(); ++I)
            if (FFilters[I]->UseExistingBitmaps()) {
                At = I;
                break;
            }
    }
    // If the insertion fails, the handle is taken back; otherwise it would keep alive a filter
    // that no build or combination visits.
    try {
        FFilters.Insert(At, Added);
    } catch (...) {
        (void)FFilterHandles.Remove(Handle);
        throw;
    }
    return Handle;
}

// The list of pointers is emptied before the handle table destroys the filters, so it never holds
// pointers to freed ones.
void TLarderCursor::FreeFilters() {
    FFilters.Clear();
    FFilterHandles.Clear();
    FFilterKeys.clear();
}

// Handle 0 activates all filters. Activation comes before any building because the sizing,
// building and combining routines skip inactive filters.
void TLarderCursor::ActivateFilter(int32_t FilterHandle) {
    TReadProtocol Protocol(*this);
    TLarderFilter* One = FilterHandle != 0 ? &FindFilter(FilterHandle) : nullptr;
    if (One != nullptr)
        One->Activate();
    else
        for (TLarderFilter* Filter : FFilters) Filter->Activate();
    UpdateFiltersInEffect();
    RefreshRange();
    const auto Start = std::chrono::steady_clock::now();
    if (One != nullptr) {
        // The depth marks a build in progress and has to come down on the error path too, or the
        // cursor would go on counting as building.
        ++FFilterBuildDepth;
        try {
            // Bit counts and the range bitmap must be ready first: the build below is told with
            // true that the range is already built, and would otherwise start from an old one.
            SetFilterBitCounts();
            if (RangeApplies())
                RebuildRangeBitmap();
            BuildFilterBitmap(*One, true);
        } catch (...) {
            --FFilterBuildDepth;
            throw;
        }
        --FFilterBuildDepth;
        // Others changed the table meanwhile: every bitmap again.
        if (FFiltersStale)
            RebuildFilters();
    } else {
        RebuildFilters();
    }
    // Whole milliseconds are kept and then turned into seconds: 1234.9 ms becomes 1234 and is
    // stored as 1.234. A build shorter than one millisecond is stored as 0.
    const auto Elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
    FFilterExecutionTime = static_cast<double>(Elapsed.count()) / 1000.0;
    // The order matters: combining reads the separate bitmaps, the key list reads the combined
    // bitmap and its count, and repositioning needs both finished.
    CombineFilterBitmaps();
    BuildFilterKeys();
    RepositionCurrentRecord();
}

// Shared ending of deactivating and dropping. When the last filter goes in index order, the flag
// turns false, so the combined bitmap is left alone and BuildFilterKeys just empties its list.
void TLarderCursor::FilterSetChanged() {
    UpdateFiltersInEffect();
    RefreshRange();
    if (FIndexPos == NoIndexPos && !AnyActiveFilter())
        RefreshPhysicalBitmap();
    CombineFilterBitmaps();
    BuildFilterKeys();
    RepositionCurrentRecord();
}

void TLarderCursor::DeactivateFilter(int32_t FilterHandle) {
    TReadProtocol Protocol(*this);
    if (FilterHandle != 0)
        FindFilter(FilterHandle).Deactivate();
    else
        for (TLarderFilter* Filter : FFilters) Filter->Deactivate();
    FilterSetChanged();
}

void TLarderCursor::DropFilter(int32_t FilterHandle, bool /*NoRemoteCall*/) {
    TReadProtocol Protocol(*this);
    if (FilterHandle != 0) {
        // The reference is valid until the handle is removed, since that destroys the filter; the
        // pointer therefore leaves FFilters first.
        TLarderFilter& Filter = FindFilter(FilterHandle);
        (void)FFilters.Remove(&Filter);
        (void)FFilterHandles.Remove(FilterHandle);
    } else {
        FFilters.Clear();
        FFilterHandles.Clear();
    }
    FilterSetChanged();
}

// Folds the levels of all filters in the list, active or not, as if they were joined by AND. An
// empty list gives olNone.
TLarderOptimizeLevel TLarderCursor::GetFilterOptimizeLevel() const {
    if (FFilters.Empty())
        return TLarderOptimizeLevel::olNone;
    TLarderOptimizeLevel Level = FFilters.First()->OptimizeLevel();
    for (int32_t I = 1; I < FFilters.Count(); ++I)
        Level = EvaluateAndOptimizeLevels(Level, FFilters[I]->OptimizeLevel());
    return Level;
}

// --- Building bitmaps ---

void TLarderCursor::SetFilterBitCounts() {
    // Inactive filters are left out; their bitmaps get the current size when they are built.
    const int32_t Slots = SlotsInUse();
    FFilterBitmap.SetBitCount(Slots);
    FRangeBitmap.SetBitCount(Slots);
    for (TLarderFilter* Filter : FFilters)
        if (Filter->IsActive())
            Filter->FFilterBitmap.SetBitCount(Slots);
}

void TLarderCursor::RebuildRangeBitmap() {
    FRangeBitmap.SetBitCount(SlotsInUse());
    // AddKeyRangeToBitmap just sets bits, so those of the previous range have to be cleared first.
    FRangeBitmap.ClearBits();
    TKeyRange Range;
    Range.Low = FBeginBuffer;
    Range.High = FEndBuffer;
    AddKeyRangeToBitmap(Range, FRangeBitmap);
}

// Both ends are inclusive. This is the single-record counterpart of RebuildRangeBitmap, and the
// two must agree on which keys lie in the range.
bool TLarderCursor::RecordInRange(const uint8_t* RecordBuffer) const {
    TLarderKeyBuffer Key;
    FKeyFormat.GetKeyValues(RecordBuffer, Key.data());
    return FKeyFormat.CompareKeys(Key.data(), FBeginBuffer.data(), FKeySize) >= 0 &&
           FKeyFormat.CompareKeys(Key.data(), FEndBuffer.data(), FKeySize) <= 0;
}

// Prepares the filter's bitmap with the candidates known so far, then lets the filter narrow it.
// Upper tells the filter whether there are such candidates: eoAND means the set bits limit the
// work, eoNOTDEFINED means nothing is known yet.
void TLarderCursor::BuildFilterBitmap(TLarderFilter& Filter, bool RangeBuilt) {
    const int32_t Slots = SlotsInUse();
    if (!Filter.IsActive() || Slots == 0)
        return;
    FFilterBitmap.SetBitCount(Slots);
    TLarderExprOperator Upper = eoNOTDEFINED;
    if (RangeApplies()) {
        if (!RangeBuilt)
            RebuildRangeBitmap();
        // Starting from the range bitmap saves reads: if the range holds records 2, 5 and 9, a
        // scanned condition reads these three instead of the whole table.
        Filter.FFilterBitmap.Assign(FRangeBitmap);
        Upper = eoAND;
    } else {
        Filter.FFilterBitmap.SetBitCount(Slots);
    }
    // A fully optimized filter is answered from indexes without reading records, so it gains
    // nothing from a smaller set of candidates.
    if (Filter.OptimizeLevel() != TLarderOptimizeLevel::olFull && Filter.UseExistingBitmaps()) {
        for (TLarderFilter* Earlier : FFilters) {
            // Filters after this one in the list may not be built yet, so the walk stops here. It
            // relies on the order that AddFilter keeps.
            if (Earlier == &Filter)
                break;
            if (!Earlier->IsActive())
                continue;
            // Without a range, the first earlier bitmap is copied and later ones are intersected:
            // {1,2,3} followed by {2,3,4} leaves {2,3}. Intersecting the first one too would start
            // from a bitmap with no meaningful content.
            if (Upper == eoAND)
                Filter.FFilterBitmap.AndBits(Earlier->FFilterBitmap);
            else
                Filter.FFilterBitmap.Assign(Earlier->FFilterBitmap);
            Upper = eoAND;
        }
    }
    Filter.Update(Upper);
}

// Filters are built in list order, because a dependent filter reads the finished bitmaps of those
// before it.
void TLarderCursor::BuildFilterBitmaps() {
    if (!FFiltersInEffect || SlotsInUse() == 0)
        return;
    SetFilterBitCounts();
    if (RangeApplies())
        RebuildRangeBitmap();
    for (TLarderFilter* Filter : FFilters) BuildFilterBitmap(*Filter, true);
}

void TLarderCursor::RebuildFilters() {
    // A change by others found while building leaves bitmaps of two states:
    // build them again from the new one (a few rounds at most, so a table
    // that changes all the time cannot keep us here).
    constexpr int MaxRounds = 4;
    for (int Round = 0; Round < MaxRounds; ++Round) {
        // Cleared before each round, so that afterwards it reports just the changes met during
        // that round.
        FFiltersStale = false;
        ++FFilterBuildDepth;
        try {
            BuildFilterBitmaps();
        } catch (...) {
            --FFilterBuildDepth;
            FFiltersStale = false;
            throw;
        }
        --FFilterBuildDepth;
        if (!FFiltersStale)
            break;
        RefreshRange();
    }
    FFiltersStale = false;
}

void TLarderCursor::CombineFilterBitmaps() {
    if (!FFiltersInEffect)
        return;
    const int32_t Slots = SlotsInUse();
    FFilterBitmap.SetBitCount(Slots);
    // An empty table still has to reset the count, or the number of records from before would
    // remain.
    if (Slots == 0) {
        FFilterBitmap.ClearBits();
        FFilterRecordCount = 0;
        return;
    }
    if (!AnyActiveFilter() && !RangeApplies()) {
        // Physical order without filters: every slot in use.
        RefreshPhysicalBitmap();
        return;
    }
    // The first bitmap is assigned and the rest are intersected with it; Assigned tells which case
    // applies. It starts with the range when there is one.
    bool Assigned = false;
    if (RangeApplies()) {
        FFilterBitmap.Assign(FRangeBitmap);
        Assigned = true;
    }
    for (TLarderFilter* Filter : FFilters) {
        if (!Filter->IsActive())
            continue;
        if (Assigned) {
            FFilterBitmap.AndBits(Filter->FFilterBitmap);
        } else {
            FFilterBitmap.Assign(Filter->FFilterBitmap);
            Assigned = true;
        }
    }
    FFilterBitmap.SetBitCount(Slots);
    FFilterRecordCount = FFilterBitmap.TotalBitsSet();
    // Index ranges set bits without reading records, so the number of set bits is capped: 12 bits
    // in a table of 10 records count as 10.
    if (RangeApplies())
        FFilterRecordCount = std::min(FFilterRecordCount, FTableManager->GetRecordCount());
}

void TLarderCursor::BuildFilterKeys() {
    FFilterKeys.clear();
    FFilterKeyPos = 0;
    const int32_t Slots = SlotsInUse();
    if (!FFiltersInEffect || Slots == 0 || FIndexPos == NoIndexPos || FIndexPos == UnselectedIndexPos ||
        FRangeInEffect || FFilterRecordCount <= 0)
        return;
    // Only while the passing records are few (a percentage of the slots).
    const int64_t Threshold = FTableManager->EngineManager().FFilterIndexThreshhold;
    // Multiplying both sides avoids a rounding division, and 64 bits keep large tables from
    // overflowing. With a threshold of 5 and 10000 slots, 400 records give 40000 against 50000 and
    // the list is built; 600 give 60000 and it is not.
    if (int64_t{FFilterRecordCount} * 100 > Threshold * Slots)
        return;
    // Keys of one index mean nothing in another, so the list remembers its index and
    // UsingFilterKeys ignores it after a switch.
    FFilterKeyIndexPos = FIndexPos;
    TLarderRecord Record(FTableManager->DataFile());
    FFilterKeys.reserve(static_cast<size_t>(FFilterRecordCount));
    for (int32_t N = 0; FFilterBitmap.NextBitSet(N);) {
        ReadRecordInto(N, rdNone, Record);
        // A set bit does not prove that the record is live, because index ranges are turned into
        // bits without looking at the status.
        if (GetRecordStatus(Record.Data()) != RecordActive)
            continue;
        TFilterKey Entry;
        Entry.Key.resize(FKeySize);
        FKeyFormat.GetKeyValues(Record.Data(), Entry.Key.data());
        Entry.RecordNumber = N;
        FFilterKeys.push_back(std::move(Entry));
    }
    // StepInFilterKeys and UpdateFilterKey search this list by halving, so it must stay in the
    // index's key order.
    std::sort(FFilterKeys.begin(), FFilterKeys.end(), [&](const TFilterKey& A, const TFilterKey& B) {
        return FKeyFormat.CompareKeys(A.Key.data(), B.Key.data(), FKeySize) < 0;
    });
}

bool TLarderCursor::UsingFilterKeys() const {
    return !FFilterKeys.empty() && FFilterKeyIndexPos == FIndexPos && FIndexPos != NoIndexPos && !FRangeInEffect;
}

// Moves from the current key to the next or previous passing one by searching the sorted list. The
// cursor must stand on a key of the list's index; that key itself need not be in the list.
TLarderCursor::TWalkResult TLarderCursor::StepInFilterKeys(bool Forward) {
    const uint8_t* Current = FCurrentPage->GetKey(FCurKeyCounter);
    const auto Less = [&](const TFilterKey& Entry, const uint8_t* Key) {
        return FKeyFormat.CompareKeys(Entry.Key.data(), Key, FKeySize) < 0;
    };
    const auto At = std::lower_bound(FFilterKeys.begin(), FFilterKeys.end(), Current, Less);
    const bool Equal = At != FFilterKeys.end() && FKeyFormat.CompareKeys(At->Key.data(), Current, FKeySize) == 0;
    const auto Index = At - FFilterKeys.begin();
    // With keys 10, 20, 30 and the cursor on 20, the index is 1, so forward gives 30 and backward
    // 10. From 25, which is not listed, the search finds 30 at index 2: forward takes it, backward
    // takes 20.
    const auto Target = Forward ? (Equal ? Index + 1 : Index) : Index - 1;
    if (Target < 0 || Target >= static_cast<std::ptrdiff_t>(FFilterKeys.size()))
        return wrFailed;
    // Straight to the next passing key: no walk over the keys between.
    const TFilterKey& Entry = FFilterKeys[static_cast<size_t>(Target)];
    TDescent Where;
    // The descent stops at the first key at or after the wanted one, so the key found must still
    // be compared for equality. A different key means that the entry is gone from the index.
    const TWalkResult Result = Descend(psAtOrAfter, Entry.Key.data(), 0, true, Where);
    if (Result == wrDone &&
        FKeyFormat.CompareKeys(FCurrentPage->GetKey(FCurKeyCounter), Entry.Key.data(), FKeySize) == 0) {
        FFilterKeyPos = static_cast<int32_t>(Target);
        return wrDone;
    }
    if (Result == wrRestart)
        return wrRestart;
    // The list no longer matches the index: walk the pages from here on.
    FFilterKeys.clear();
    // With the list now empty UsingFilterKeys is false, so the repeated step does not come back
    // here with the same mismatch.
    return wrRestart;
}

// Callbacks and filters without tokens cannot use an index, so they are rated olNone and tested
// record by record. Expressions go to UpdateExpressionBitmap.
void TLarderCursor::UpdateFilterBitmap(TLarderFilter& Filter, TLarderExprOperator UpperOperator) {
    if (Filter.IsCallbackFilter() || Filter.Tokens() == nullptr) {
        Filter.FOptimizeLevel = TLarderOptimizeLevel::olNone;
        ScanRecords(
            Filter.FFilterBitmap,
            [&](int32_t RecordNumber, const uint8_t* Record) {
                return RecordPassesFilter(Filter, RecordNumber, Record);
            },
            UpperOperator);
        return;
    }
    UpdateExpressionBitmap(Filter, UpperOperator);
}

bool TLarderCursor::RecordPassesFilter(TLarderFilter& Filter, int32_t RecordNumber, const uint8_t* RecordBuffer) {
    if (Filter.IsCallbackFilter())
        return Filter.FCallbackFunction(Filter.FClientData, *this, FRecordSize, RecordNumber, RecordBuffer);
    return EvaluateFilterTokens(Filter, RecordBuffer);
}

// Under strict change detection this does nothing, and the scan keeps its read lock.
void TLarderCursor::ReleaseScanReadLock() {
    if (!SessionManager().FStrictChangeDetection)
        ReadUnlockTable();
}

// Works by elimination: the bitmap starts with the candidates and loses those that fail. Under
// eoAND the bits already set are the candidates; with any other operator all bits are set first,
// so every slot is read.
void TLarderCursor::ScanRecords(TLarderSparseBitmap& Bitmap, const TRecordTest& Test,
                                TLarderExprOperator UpperOperator) {
    if (Bitmap.BitCount() == 0)
        return;
    const bool UnderAnd = UpperOperator == eoAND;
    if (!UnderAnd)
        Bitmap.SetBits();
    const int64_t ToVisit = UnderAnd ? Bitmap.TotalBitsSet() : Bitmap.BitCount();
    const int64_t MaxReadLockCount = std::max<int64_t>(1, FTableManager->EngineManager().FMaxReadLockCount);
    // Spreads the lock releases over the scan. 1000 records with a limit of 100 release after
    // every 10th record; 50 records would give 0, which is raised to 1.
    const int64_t Pace = std::max<int64_t>(1, ToVisit / MaxReadLockCount);
    // The scan's own bitmap guides the read-ahead of the data cache.
    struct TScanScope {
        TLarderCursor& Cursor;
        // Runs on errors too. FScanBitmap points at the caller's bitmap and must not outlive the
        // scan.
        ~TScanScope() {
            Cursor.FScanBitmap = nullptr;
            Cursor.FScanRecordNumber = 0;
        }
    } Scope{*this};
    FScanBitmap = &Bitmap;
    TLarderRecord Record(FTableManager->DataFile());
    int64_t Visited = 0;
    for (int32_t N = 0; Bitmap.NextBitSet(N);) {
        FScanRecordNumber = N;
        ReadRecordInto(N, rdForward, Record);
        bool Passes = false;
        // Records that are not active fail without being tested, so callbacks and expressions do
        // not see deleted data.
        if (GetRecordStatus(Record.Data()) == RecordActive) {
            try {
                Passes = Test(N, Record.Data());
            } catch (const ELarderEngineError& Error) {
                // Changed or deleted by another session meanwhile: it drops out.
                if (Error.ErrorCode != errRecordChanged)
                    throw;
            }
        }
        if (!Passes)
            Bitmap.ClearBit(N);
        if (++Visited % Pace == 0)
            ReleaseScanReadLock();
    }
    // Covers the records visited since the last paced release.
    ReleaseScanReadLock();
}

// The test accepts everything, so what removes records is the status check inside ScanRecords.
// eoAND is essential: without it all bits would be set first.
void TLarderCursor::RemoveDeletedRecords(TLarderSparseBitmap& Bitmap) {
    ScanRecords(
        Bitmap, [](int32_t, const uint8_t*) { return true; }, eoAND);
}

// Walks the leaf pages from the low key to the right and sets the bit of each record found. Bits
// already set stay, so several ranges can be gathered in one bitmap. A low key above the high key
// adds nothing.
void TLarderCursor::AddKeyRangeToBitmap(const TKeyRange& Range, TLarderSparseBitmap& Bitmap) {
    const uint8_t* Low = Range.Low.data();
    const uint8_t* High = Range.High.data();
    if (FIndexPos == NoIndexPos || FKeyFormat.CompareKeys(Low, High, FKeySize) > 0)
        return;
    TLarderIndexFile& IndexFile = FTableManager->IndexFile();
    // A walk cannot cross more leaves than the file has pages; going beyond this limit shows that
    // the page links form a loop.
    const auto Limit = int64_t(FTableManager->GetPhysicalPagesUsed()) + 1;
    for (;;) {
        TDescent Where;
        TWalkResult Result = Descend(psAtOrAfter, Low, 0, false, Where);
        if (Result == wrEmpty)
            break;
        if (Result == wrDone) {
            TLarderBufferGuard Guard(IndexFile);
            int32_t PageNum = Where.Page;
            int32_t K = Where.Counter;
            int64_t Crossings = 0;
            for (bool Walking = true; Walking;) {
                // A page that cannot be fetched, is empty or is no longer a leaf means the tree
                // changed after the descent, so the position is dropped and the search starts
                // again from the low key.
                if (!Guard.Get(this, FIndexPos, uint32_t(PageNum))) {
                    Result = wrRestart;
                    break;
                }
                const TLarderPage& Page = *Guard.As<TLarderPage>();
                const int32_t N = Page.GetNumberOfKeys();
                if (N == 0 || !Page.IsLeaf()) {
                    Result = wrRestart;
                    break;
                }
                for (; K <= N; ++K) {
                    const uint8_t* Key = Page.GetKey(K);
                    // ExcludeLow is a length, not a flag: keys that agree with Low over that many
                    // leading bytes are skipped. With 4, all keys sharing the first 4 bytes are
                    // left out, whatever follows them.
                    if (FKeyFormat.CompareKeys(Key, Low, FKeySize) < 0 ||
                        (Range.ExcludeLow != 0 && FKeyFormat.CompareKeys(Key, Low, Range.ExcludeLow) == 0))
                        continue;
                    // Keys ascend, so the first one above High ends the whole walk, not just this
                    // page.
                    if (FKeyFormat.CompareKeys(Key, High, FKeySize) > 0) {
                        Walking = false;
                        break;
                    }
                    if (Range.ExcludeHigh != 0 && FKeyFormat.CompareKeys(Key, High, Range.ExcludeHigh) == 0)
                        continue;
                    const int32_t Number = Page.GetRecordNumber(K);
                    // A number beyond the bitmap can belong to a record added after the bitmap was
                    // sized; it has no bit to set.
                    if (Number >= 1 && Number <= Bitmap.BitCount())
                        Bitmap.SetBit(Number);
                }
                if (!Walking)
                    break;
                const int32_t Right = Page.GetRightNumber();
                if (Right == 0)
                    break;
                if (Right == PageNum || ++Crossings > Limit)
                    RaiseError(errIndexPageCorrupt, {.TableName = GetProperTableName()});
                PageNum = Right;
                // Key positions count from 1. The descent's position applies to the first leaf
                // alone; its right neighbours are read from their first key.
                K = 1;
            }
        }
        if (Result == wrRestart) {
            // The change is noted before trying again. Bits set by the abandoned walk stay, and
            // setting them once more does no harm.
            NoteChangeByOthers();
            continue;
        }
        break;
    }
    ReleaseScanReadLock();
}

// --- Following the cursor's own changes ---

void TLarderCursor::UpdateRecordInBitmaps(int32_t RecordNumber, const uint8_t* RecordBuffer) {
    // An append may have added a slot, so the bitmaps must grow before the new record's bit is
    // touched.
    SetFilterBitCounts();
    if (RecordNumber < 1 || RecordNumber > SlotsInUse())
        return;
    if (RangeApplies()) {
        if (RecordInRange(RecordBuffer))
            FRangeBitmap.SetBit(RecordNumber);
        else
            FRangeBitmap.ClearBit(RecordNumber);
    }
    for (TLarderFilter* Filter : FFilters)
        if (Filter->IsActive())
            Filter->UpdateRecord(RecordNumber, RecordBuffer);
}

// Leaves the combined bitmap alone; callers bring that one up to date themselves.
void TLarderCursor::ClearRecordBits(int32_t RecordNumber) {
    SetFilterBitCounts();
    FRangeBitmap.ClearBit(RecordNumber);
    for (TLarderFilter* Filter : FFilters)
        if (Filter->IsActive())
            Filter->DeleteRecord(RecordNumber);
}

void TLarderCursor::DeleteRecordFromBitmaps(int32_t RecordNumber) {
    ClearRecordBits(RecordNumber);
    if (FFilterRecordCount > 0)
        --FFilterRecordCount;
}

// The key may have changed, so the old entry is removed and a new one inserted if the record still
// passes. Must run after CombineFilterBitmaps, whose bit decides that. An empty list means the
// list is not in use and stays empty.
void TLarderCursor::UpdateFilterKey(int32_t RecordNumber, const uint8_t* RecordBuffer) {
    if (FFilterKeys.empty())
        return;
    DeleteFilterKey(RecordNumber);
    if (!FFilterBitmap.BitSet(RecordNumber) || FFilterRecordCount <= 0)
        return;
    // The format belongs to the index the list was built for, which need not be the cursor's
    // present index.
    const TLarderKeyFormat& Format = FIndexKeyFormats[FFilterKeyIndexPos];
    TFilterKey Entry;
    Entry.Key.resize(Format.KeySize());
    Format.GetKeyValues(RecordBuffer, Entry.Key.data());
    Entry.RecordNumber = RecordNumber;
    // Inserting at the lower bound keeps the order: if a record's key goes from 20 to 35 in the
    // list 10, 20, 30, the list becomes 10, 30, 35.
    const auto At = std::lower_bound(FFilterKeys.begin(), FFilterKeys.end(), Entry, [&](const auto& A, const auto& B) {
        return Format.CompareKeys(A.Key.data(), B.Key.data(), Format.KeySize()) < 0;
    });
    FFilterKeys.insert(At, std::move(Entry));
}

void TLarderCursor::DeleteFilterKey(int32_t RecordNumber) {
    // The list is short (a small share of the slots): found by its record.
    const auto At = std::find_if(FFilterKeys.begin(), FFilterKeys.end(),
                                 [&](const TFilterKey& Entry) { return Entry.RecordNumber == RecordNumber; });
    if (At != FFilterKeys.end())
        FFilterKeys.erase(At);
}

// Called after an insert or update. With active filters just this record is evaluated again and
// the bitmaps are recombined; without any, the general refresh for a change does the work.
void TLarderCursor::RefreshRangeAndFilterUpdate(int32_t RecordUpdated, const uint8_t* RecordBuffer,
                                                const uint8_t* /*OldRecordBuffer*/) {
    if (!AnyActiveFilter()) {
        RefreshRangeAndFiltersForChange(RecordUpdated, true);
        return;
    }
    RefreshRange();
    // The record as it is now in the cache (the caller's image lacks what the append filled in).
    std::unique_ptr<TLarderRecord> Stored;
    // Stored is declared outside this block because RecordBuffer points into it until the end of
    // the method.
    if (RecordBuffer == nullptr) {
        Stored = std::make_unique<TLarderRecord>(FTableManager->DataFile());
        ReadRecordInto(RecordUpdated, rdNone, *Stored);
        RecordBuffer = Stored->Data();
    }
    if (FFiltersInEffect && SlotsInUse() > 0)
        UpdateRecordInBitmaps(RecordUpdated, RecordBuffer);
    CombineFilterBitmaps();
    UpdateFilterKey(RecordUpdated, RecordBuffer);
}

void TLarderCursor::RefreshRangeAndFilterDelete(int32_t RecordDeleted, const uint8_t* /*RecordBuffer*/) {
    if (!AnyActiveFilter()) {
        RefreshRangeAndFiltersForChange(RecordDeleted, false);
        return;
    }
    RefreshRange();
    if (FFiltersInEffect && SlotsInUse() > 0)
        DeleteRecordFromBitmaps(RecordDeleted);
    // Recounts from the bitmaps after the record's bits are gone, so the count agrees with the
    // combined bitmap that navigation uses.
    CombineFilterBitmaps();
    DeleteFilterKey(RecordDeleted);
}

// Tells whether a record belongs to the cursor's current view and corrects its bits on the way, so
// a call can change bitmaps and the count. In physical order the answer is true as soon as the
// table has slots.
bool TLarderCursor::CheckRecordInView(int32_t RecordNumber, const uint8_t* RecordBuffer) {
    if (SlotsInUse() == 0)
        return false;
    if (FIndexPos == NoIndexPos)
        return true;
    if (RecordNumber == 0)
        return false;
    const bool Filtering = FFiltersInEffect && AnyActiveFilter();
    if (Filtering)
        SetFilterBitCounts();
    if (GetRecordStatus(RecordBuffer) != RecordActive) {
        if (Filtering)
            ClearRecordBits(RecordNumber);
        // The combined bitmap may still show the record even with no active filter, so this check
        // stands outside the filtering case.
        if (FFilterBitmap.BitSet(RecordNumber)) {
            FFilterBitmap.ClearBit(RecordNumber);
            FFilterRecordCount = FFilterBitmap.TotalBitsSet();
        }
        return false;
    }
    // Without active filters just the range decides, and no bitmap needs correcting.
    if (!Filtering)
        return !RangeApplies() || RecordInRange(RecordBuffer);
    bool InView = true;
    if (RangeApplies()) {
        InView = RecordInRange(RecordBuffer);
        if (InView)
            FRangeBitmap.SetBit(RecordNumber);
        else
            FRangeBitmap.ClearBit(RecordNumber);
    }
    // Every filter is asked, so that every bitmap is current for the record.
    for (TLarderFilter* Filter : FFilters)
        if (Filter->IsActive())
            InView = Filter->VerifyRecord(RecordNumber, RecordBuffer) && InView;
    // The combined bitmap follows, so the count and later steps agree.
    if (InView != FFilterBitmap.BitSet(RecordNumber)) {
        if (InView) {
            FFilterBitmap.SetBit(RecordNumber);
            ++FFilterRecordCount;
        } else {
            FFilterBitmap.ClearBit(RecordNumber);
            --FFilterRecordCount;
        }
    }
    return InView;
}

} // namespace larder
