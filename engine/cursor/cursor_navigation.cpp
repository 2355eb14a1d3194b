// Index selection, the descent and moves, record numbers and counts, the
// current record, repositioning, the read-ahead estimate and record blocks.
//
// Every walk over pages fetches through the block cache; a fetch that reports
// a change by another process (the caches were dropped) ends the walk with
// wrRestart and the operation starts again from the root.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/data/data_file.h"
#include "engine/data/record.h"
#include "engine/data/record_format.h"
#include "engine/errors/error_codes.h"
#include "engine/files/buffer_guard.h"
#include "engine/index/index_file.h"
#include "engine/index/page.h"
#include "engine/library/names.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/table_manager.h"

namespace larder {

// --- Index selection ---

bool TLarderCursor::IndexSlotInUse(uint8_t IndexPos) const {
    // The full-text slot always holds its definition, with or without fields.
    if (IndexPos == NoIndexPos || IndexPos == FullTextIndexPos)
        return true;
    // GetIndexCount() is itself a valid position: with a count of 2 the slots 0, 1 and 2 can be in
    // use, 0 being the one an empty index name selects. A slot in that span still counts as free
    // when its definition has no key fields.
    if (IndexPos >= IndexDefinitionSlots || IndexPos > FTableManager->GetIndexCount())
        return false;
    const TLarderIndexDefinition* Definition = FTableManager->GetIndexDefinition(IndexPos);
    return Definition != nullptr && Definition->KeyFieldCount > 0;
}

// Switches the cursor's copy of the index settings but finds no position in the new index: the
// current page is emptied and gets number 0. The caller has to recompute the range and seek the
// record again, as SelectIndexUnderProtocol does. FCurrentRecord keeps its bytes, so the record
// last read carries the position across.
void TLarderCursor::SelectIndex(uint8_t IndexPos) {
    if (IndexPos == FIndexPos)
        return;
    TLarderTableManager& Table = *FTableManager;
    if (!IndexSlotInUse(IndexPos))
        RaiseError(errInvalidIndexName, {.IndexName = std::to_string(IndexPos), .TableName = GetProperTableName()});
    // The key layout first: a definition it refuses leaves the cursor as it was.
    if (IndexPos != NoIndexPos) {
        if (FIndexKeyFormats.size() <= IndexPos)
            FIndexKeyFormats.resize(IndexDefinitionSlots);
        // Each slot's key layout is prepared once, on first use, and kept for later switches back
        // to that index. FKeyFormat below receives a copy of it.
        if (!FIndexKeyFormats[IndexPos].Prepared()) {
            TLarderKeyTable KeyTable;
            KeyTable.Fields = FFieldDefinitions;
            KeyTable.RecordLength = static_cast<uint16_t>(FRecordSize);
            KeyTable.LocaleID = FLocaleID;
            KeyTable.CharMap = FCharMap;
            KeyTable.TableName = GetProperTableName();
            FIndexKeyFormats[IndexPos].Prepare(*Table.GetIndexDefinition(IndexPos), IndexPos, KeyTable);
        }
    }
    FIndexPos = IndexPos;
    // TakeLeaf skips its copy when block, version and number all match. Forgetting the block here
    // makes sure the first leaf taken from the new index is copied.
    FLeafBlock = nullptr;
    FLeafVersion = 0;
    FKeyFields.fill(0);
    FKeyDescendingFields.fill(false);
    FKeyFieldDefinitions.fill(nullptr);
    if (IndexPos == NoIndexPos) {
        FIndexName.clear();
        FKeySize = 0;
        FKeyFieldCount = 0;
        FKeyCompressionType = 0;
        FKeyDescending = false;
        FKeyUnique = false;
        FKeyCaseInsensitive = false;
        FNoKeyStatistics = false;
        FKeyFormat = TLarderKeyFormat();
        FCurrentPage->Initialize(NoIndexPos);
        FCurrentPage->SetNumber(0);
        // Physical order continues from the slot of the record last read, so leaving an index does
        // not lose the place. Without such a record the position is 0, before slot 1.
        FCurRecordNumber = FCurrentRecord ? int32_t(FCurrentRecord->Number()) : 0;
        // The record bitmap drives physical navigation: every slot in use,
        // or what the active filters let through.
        UpdateFiltersInEffect();
        if (AnyActiveFilter())
            CombineFilterBitmaps();
        else
            RefreshPhysicalBitmap();
        return;
    }
    const TLarderIndexDefinition& Definition = *Table.GetIndexDefinition(IndexPos);
    FIndexName = Definition.GetIndexName();
    FKeySize = Definition.KeySize;
    FKeyFieldCount = Definition.KeyFieldCount;
    FKeyCompressionType = Definition.KeyCompressionType;
    FKeyDescending = Definition.KeyDescending != 0;
    FKeyUnique = Definition.KeyUnique != 0;
    FKeyCaseInsensitive = Definition.KeyCaseInsensitive != 0;
    FNoKeyStatistics = Definition.NoKeyStatistics != 0;
    // KeyFieldCount comes from the stored definition, so the loop is also bounded by MaxKeyFields,
    // the limit it assumes for the per-field arrays.
    for (uint32_t I = 0; I < FKeyFieldCount && I < MaxKeyFields; ++I) {
        FKeyFields[I] = Definition.KeyFields[I];
        FKeyDescendingFields[I] = Definition.KeyDescendingFields[I] != 0;
        FKeyFieldDefinitions[I] = Table.GetFieldDefinitionByNumber(Definition.KeyFields[I]);
    }
    FKeyFormat = FIndexKeyFormats[IndexPos];
    FCurrentPage->Initialize(IndexPos);
    FCurrentPage->SetNumber(0);
    // Without active filters an index needs no bitmap; with them the
    // combined bitmap stays, only the range part depends on the index.
    UpdateFiltersInEffect();
    // The count may be zeroed here because ViewRecordCount reads it only while filters are in
    // effect. Otherwise it works from the begin and end sequence numbers.
    if (FFiltersInEffect)
        CombineFilterBitmaps();
    else
        FFilterRecordCount = 0;
}

// The range is dropped first because its two bounds are keys in the old index's layout and mean
// nothing in the new one. The view is then recomputed before the reposition, which looks for a
// place inside that view.
void TLarderCursor::SelectIndexUnderProtocol(uint8_t IndexPos) {
    TReadProtocol Protocol(*this);
    FRangeInEffect = false;
    FBeginBuffer.fill(0);
    FEndBuffer.fill(0);
    SelectIndex(IndexPos);
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
}

// Choosing the index already selected returns before SelectIndexUnderProtocol, so an active range
// survives it. An empty name stands for slot 0.
void TLarderCursor::SetIndexName(const std::string& Value) {
    if (FIndexPos != NoIndexPos && FIndexPos != UnselectedIndexPos && SameName(Value, FIndexName))
        return;
    int32_t Found = -1;
    if (Value.empty()) {
        Found = 0;
    } else {
        const uint8_t Count = FTableManager->GetIndexCount();
        // The upper bound is inclusive for the same reason as in IndexSlotInUse. The first slot
        // with a matching name wins.
        for (uint32_t Pos = 0; Pos <= Count && Pos < IndexDefinitionSlots; ++Pos) {
            const TLarderIndexDefinition* Definition = FTableManager->GetIndexDefinition(int32_t(Pos));
            if (Definition != nullptr && SameName(Definition->GetIndexName(), Value)) {
                Found = int32_t(Pos);
                break;
            }
        }
    }
    if (Found < 0)
        RaiseError(errInvalidIndexName, {.IndexName = Value, .TableName = GetProperTableName()});
    SelectIndexUnderProtocol(uint8_t(Found));
}

void TLarderCursor::SetIndexPos(uint8_t Value) {
    if (Value == FIndexPos)
        return;
    // Refused before the range or the position is touched.
    if (!IndexSlotInUse(Value))
        RaiseError(errInvalidIndexName, {.IndexName = std::to_string(Value), .TableName = GetProperTableName()});
    SelectIndexUnderProtocol(Value);
}

const TLarderIndexDefinition* TLarderCursor::GetIndexDefinition(int32_t CurIndexPos) const {
    return FTableManager != nullptr ? FTableManager->GetIndexDefinition(CurIndexPos) : nullptr;
}

bool TLarderCursor::IndexExists(const std::string& NewName) const {
    return FTableManager != nullptr && FTableManager->IndexExists(NewName);
}

// --- Pages ---

void TLarderCursor::TakeLeaf(const TLarderPage& Page) {
    // Block, version and number together show that the cursor's copy still equals the cached page,
    // which spares copying a whole page on repeated fetches of one leaf. The block pointer serves
    // only as an identity here and is not followed.
    if (FLeafBlock == &Page && FLeafVersion == Page.Version() && FCurrentPage->Number() == Page.Number())
        return;
    FCurrentPage->Copy(Page);
    FLeafBlock = &Page;
    FLeafVersion = Page.Version();
}

// Walks from the root to one leaf entry and reports its page, entry counter and ordinal in Result.
// The cursor moves only when Take is set; RefreshRange passes false to measure a range without
// losing its place. For the two key searches the entry found is the nearest one within that leaf,
// so the caller must compare it with the key and, if it lies on the wrong side, look at the
// neighbouring leaf. On wrRestart the leaf may already be copied but the counter not set, so the
// position must be sought again.
TLarderCursor::TWalkResult TLarderCursor::Descend(TPageSearch Search, const uint8_t* Key, int32_t Ordinal, bool Take,
                                                  TDescent& Result, uint32_t CompareLength) {
    TLarderTableManager& Table = *FTableManager;
    int32_t PageNum = Table.GetRootPageNumber(FIndexPos);
    if (PageNum == 0)
        return wrEmpty;
    TLarderIndexFile& IndexFile = Table.IndexFile();
    TLarderBufferGuard Guard(IndexFile);
    FWalkCrossings = 0;
    int32_t Sequence = 1;
    int32_t Remaining = Ordinal; // psOrdinal: ordinal inside the current subtree
    // A nonzero CompareLength limits the comparison to that many bytes of the key, which allows a
    // search by the leading part of a key.
    const size_t KeySize = CompareLength != 0 ? CompareLength : FKeySize;
    for (int Level = 1;; ++Level) {
        // Child links that form a cycle would keep the descent from ever reaching a leaf; the
        // level limit turns that into an error.
        if (Level > MaxIndexLevels)
            RaiseError(errIndexPageCorrupt, {.TableName = GetProperTableName()});
        if (!Guard.Get(this, FIndexPos, uint32_t(PageNum)))
            return wrRestart;
        const TLarderPage& Page = *Guard.As<TLarderPage>();
        const int32_t N = Page.GetNumberOfKeys();
        const uint8_t Type = Page.GetPageType();
        if (N == 0 || (Level == 1 && Type != ptRootBranch && Type != ptRootLeaf) || Type > ptRootLeaf)
            RaiseError(errIndexPageCorrupt, {.TableName = GetProperTableName()});
        const bool Leaf = Page.IsLeaf();
        int32_t K = 1;
        switch (Search) {
        case psFirst: K = 1; break;
        case psLast: K = N; break;
        case psOrdinal:
            if (Leaf) {
                K = std::clamp(Remaining, 1, N);
            } else {
                // The counts of the entries are subtracted until the ordinal falls inside one
                // subtree. With counts 40, 35 and 50, ordinal 60 passes the first entry, leaves
                // 20, and 20 <= 35 selects the second. The last entry takes whatever remains, and
                // the clamp in the leaf then turns an ordinal that is too large into the last key.
                K = N;
                for (int32_t E = 1; E <= N; ++E) {
                    const int32_t Count = Page.GetLowerKeyCount(E);
                    if (Remaining <= Count || E == N) {
                        K = E;
                        break;
                    }
                    Remaining -= Count;
                }
            }
            break;
        case psAtOrAfter:
        case psAtOrBefore: {
            // Last entry whose key <= Key (0 when all are greater); the
            // entries lie at a fixed stride in the page's content.
            bool Equal = false;
            const int32_t Last =
                FKeyFormat.FindLastAtOrBelow(Page.GetContent(), Page.GetEntrySize(), N, Key, KeySize, Equal);
            // In a branch the search follows the last entry not above the key, or the first entry
            // when all are greater. In a leaf with keys 10, 20 and 30, searching 25 gives entry 3
            // for psAtOrAfter and entry 2 for psAtOrBefore. Searching 35 with psAtOrAfter also
            // gives entry 3, though 30 is below the key: the clamp to N is why callers compare
            // again.
            if (!Leaf || Search == psAtOrBefore) {
                K = Last == 0 ? 1 : Last;
            } else if (Last > 0 && Equal) {
                K = Last;
            } else {
                K = Last < N ? Last + 1 : N;
            }
            break;
        }
        }
        if (Leaf) {
            Result.Page = PageNum;
            Result.Counter = K;
            // Sequence starts at 1 and has gathered the counts to the left of each branch entry
            // taken. With 40 keys to the left and K = 20 the ordinal is 1 + 40 + 20 - 1 = 60.
            Result.Sequence = Sequence + K - 1;
            const int32_t LeftNumber = Page.GetLeftNumber();
            if (Take)
                TakeLeaf(Page);
            // LeftNumber was read beforehand because Page must not be used once the guard is
            // released. CountKeysLeftOf then fetches its pages through a guard of its own.
            Guard.Release();
            // Without key counts in the branches the ordinal has to be counted leaf by leaf, so
            // each descent costs a walk over the leaves to its left.
            if (FNoKeyStatistics) {
                int32_t Before = 0;
                if (CountKeysLeftOf(LeftNumber, Before) == wrRestart)
                    return wrRestart;
                Result.Sequence = Before + K;
            }
            if (Take) {
                FCurKeyCounter = K;
                FSequenceNumber = Result.Sequence;
            }
            return wrDone;
        }
        if (!FNoKeyStatistics)
            Sequence += Page.GetPageKeyCount(K);
        PageNum = Page.GetRecordNumber(K);
        if (PageNum <= 0)
            RaiseError(errIndexPageCorrupt, {.TableName = GetProperTableName()});
    }
}

// Adds up the keys of the leaves reached through the left links, starting with LeftNumber itself.
// Two leaves with 30 and 25 keys give 55, so entry 3 of the leaf that follows them has ordinal 58.
// The step limit, one more than the pages in use, ends a walk caught in a cycle of links.
TLarderCursor::TWalkResult TLarderCursor::CountKeysLeftOf(int32_t LeftNumber, int32_t& Count) {
    Count = 0;
    TLarderBufferGuard Guard(FTableManager->IndexFile());
    int32_t Steps = 0;
    const auto Limit = int32_t(FTableManager->GetPhysicalPagesUsed()) + 1;
    while (LeftNumber != 0) {
        if (++Steps > Limit)
            RaiseError(errIndexPageCorrupt, {.TableName = GetProperTableName()});
        if (!Guard.Get(this, FIndexPos, uint32_t(LeftNumber)))
            return wrRestart;
        const TLarderPage& Page = *Guard.As<TLarderPage>();
        // An empty leaf is reported as a restart, not as damage at once. The caller passes it to
        // NoteChangeByOthers, which raises the error if restarts keep coming without a change to
        // explain them.
        if (Page.GetNumberOfKeys() == 0)
            return wrRestart;
        Count += Page.GetNumberOfKeys();
        LeftNumber = Page.GetLeftNumber();
    }
    return wrDone;
}

// Fetches the current leaf again so that a move steps through the page as it is now. Page number
// 0, meaning no position, yields wrRestart, which sends MoveBy to look for the current record by
// key. The allowance of leaf crossings starts afresh here, as it does in Descend.
TLarderCursor::TWalkResult TLarderCursor::RefreshLeaf() {
    const int32_t Number = int32_t(FCurrentPage->Number());
    if (Number == 0)
        return wrRestart;
    FWalkCrossings = 0;
    TLarderBufferGuard Guard(FTableManager->IndexFile());
    if (!Guard.Get(this, FIndexPos, uint32_t(Number)))
        return wrRestart;
    const TLarderPage& Page = *Guard.As<TLarderPage>();
    if (Page.GetNumberOfKeys() == 0 || !Page.IsLeaf())
        return wrRestart;
    TakeLeaf(Page);
    // The leaf may have fewer keys than before: with 9 keys left, counter 12 becomes 9. The
    // sequence number is left as it was.
    FCurKeyCounter = std::clamp<int32_t>(FCurKeyCounter, 1, FCurrentPage->GetNumberOfKeys());
    return wrDone;
}

// Moves one key in index order and pays no regard to range or filters; StepInView adds those.
// Inside the leaf it works on the cursor's own copy without a fetch. At the end of the leaf chain
// it returns wrFailed with the position unchanged.
TLarderCursor::TWalkResult TLarderCursor::StepKey(bool Forward) {
    const int32_t N = FCurrentPage->GetNumberOfKeys();
    if (Forward && FCurKeyCounter < N) {
        ++FCurKeyCounter;
        ++FSequenceNumber;
        return wrDone;
    }
    if (!Forward && FCurKeyCounter > 1) {
        --FCurKeyCounter;
        --FSequenceNumber;
        return wrDone;
    }
    const int32_t Sibling = Forward ? FCurrentPage->GetRightNumber() : FCurrentPage->GetLeftNumber();
    if (Sibling == 0)
        return wrFailed;
    // A walk that crosses more leaves than the file has pages goes round in
    // a cycle of links.
    if (Sibling == int32_t(FCurrentPage->Number()) || ++FWalkCrossings > int64_t(FTableManager->GetPhysicalPagesUsed()))
        RaiseError(errIndexPageCorrupt, {.TableName = GetProperTableName()});
    TLarderBufferGuard Guard(FTableManager->IndexFile());
    if (!Guard.Get(this, FIndexPos, uint32_t(Sibling)))
        return wrRestart;
    const TLarderPage& Page = *Guard.As<TLarderPage>();
    // An empty leaf met through a link: the tree changed under us.
    if (Page.GetNumberOfKeys() == 0 || !Page.IsLeaf())
        return wrRestart;
    // The caches hold one state of the file, so a link that leads back in
    // key order is damage, not a change by others.
    const int Order =
        Forward ? FKeyFormat.CompareKeys(Page.GetKey(1), FCurrentPage->GetKey(N), FKeySize)
                : FKeyFormat.CompareKeys(FCurrentPage->GetKey(1), Page.GetKey(Page.GetNumberOfKeys()), FKeySize);
    // Equal keys on both sides of a leaf boundary are accepted; only a step against the key order
    // is an error. The test has to come before TakeLeaf, which overwrites the page that supplies
    // one of the two keys.
    if (Order < 0)
        RaiseError(errIndexPageCorrupt, {.TableName = GetProperTableName()});
    TakeLeaf(Page);
    FCurKeyCounter = Forward ? 1 : FCurrentPage->GetNumberOfKeys();
    FSequenceNumber += Forward ? 1 : -1;
    return wrDone;
}

// The filter bitmap is addressed by physical record number, not by position in the index, so the
// same bitmap serves whichever index is selected.
bool TLarderCursor::CurrentEntryPasses() const {
    if (!FFiltersInEffect)
        return true;
    return FFilterBitmap.BitSet(FCurrentPage->GetRecordNumber(FCurKeyCounter));
}

// The bounds belong to the range: a key equal to the end bound is not above it. Without a range
// the answer is false, so callers need not ask first.
bool TLarderCursor::CurrentKeyAboveRangeEnd() const {
    return FRangeInEffect &&
           FKeyFormat.CompareKeys(FCurrentPage->GetKey(FCurKeyCounter), FEndBuffer.data(), FKeySize) > 0;
}

bool TLarderCursor::CurrentKeyBelowRangeStart() const {
    return FRangeInEffect &&
           FKeyFormat.CompareKeys(FCurrentPage->GetKey(FCurKeyCounter), FBeginBuffer.data(), FKeySize) < 0;
}

// Steps until an entry passes the filters, the range ends or the chain ends. Only the bound in the
// direction of travel is tested, so the walk has to start inside the range or before it. On
// wrOutside or wrFailed the cursor may stand on a key outside the view or on one the filters
// reject; callers that want to keep their place save it first and restore it.
TLarderCursor::TWalkResult TLarderCursor::StepInView(bool Forward) {
    if (UsingFilterKeys())
        return StepInFilterKeys(Forward);
    for (;;) {
        const TWalkResult Result = StepKey(Forward);
        if (Result != wrDone)
            return Result;
        if (Forward ? CurrentKeyAboveRangeEnd() : CurrentKeyBelowRangeStart())
            return wrOutside;
        if (CurrentEntryPasses())
            return wrDone;
    }
}

TLarderCursor::TLeafPosition TLarderCursor::SavePosition() const {
    return TLeafPosition{int32_t(FCurrentPage->Number()), FCurKeyCounter, FSequenceNumber};
}

// The page is fetched again only if the walk has moved to another leaf; otherwise the copy at hand
// still serves and setting the counters is enough. A restart means that the saved leaf can no
// longer be used and the position has to be sought by key.
TLarderCursor::TWalkResult TLarderCursor::RestorePosition(const TLeafPosition& Position) {
    if (int32_t(FCurrentPage->Number()) != Position.Page) {
        TLarderBufferGuard Guard(FTableManager->IndexFile());
        if (!Guard.Get(this, FIndexPos, uint32_t(Position.Page)))
            return wrRestart;
        const TLarderPage& Page = *Guard.As<TLarderPage>();
        if (Page.GetNumberOfKeys() == 0 || !Page.IsLeaf())
            return wrRestart;
        TakeLeaf(Page);
    }
    FCurKeyCounter = std::clamp<int32_t>(Position.Counter, 1, FCurrentPage->GetNumberOfKeys());
    FSequenceNumber = Position.Sequence;
    return wrDone;
}

// Called after a walk ends in wrRestart, before it is tried again. If the stamps show a change,
// the range and filters are brought up to date; if they do not, the restart counts towards a
// limit.
void TLarderCursor::NoteChangeByOthers() {
    if (PerformChangeDetection()) {
        FRestarts = 0;
        // The stamps are taken over before the rebuild because rebuilding walks the index too and
        // may come back here. That inner call then reacts only to a change newer than this one.
        SynchLastUpdateStamps();
        if (FFilterBuildDepth > 0) {
            // Building bitmaps now: they are built again once this pass ends.
            FFiltersStale = true;
            return;
        }
        RefreshRangeAndFilters();
        return;
    }
    // Restarts that no change explains come from a damaged tree (an empty
    // leaf or a wrong link): give up instead of walking in circles.
    constexpr int32_t MaxUnexplainedRestarts = 64;
    // The 65th restart without a change in between raises the error. The count goes back to 0 when
    // a change is found and when an outermost read operation begins.
    if (++FRestarts > MaxUnexplainedRestarts) {
        FRestarts = 0;
        RaiseError(errIndexPageCorrupt, {.TableName = GetProperTableName()});
    }
}

// --- Positions ---

void TLarderCursor::SetEmptyPosition() {
    // BOF and EOF both being true marks an empty view, which GetRecordNumber and GoToLastKeyAtEOF
    // test for. Page number and counter become 0, so CurrentRecordNumber answers 0 and the next
    // record read yields a zeroed record.
    FSequenceNumber = 0;
    FBeginSequenceNumber = 0;
    FEndSequenceNumber = 0;
    FFilterRecordCount = 0;
    FBOF = true;
    FEOF = true;
    if (FCurrentPage) {
        FCurrentPage->Initialize(FIndexPos);
        FCurrentPage->SetNumber(0);
    }
    FLeafBlock = nullptr;
    FLeafVersion = 0;
    FCurKeyCounter = 0;
    FCurRecordNumber = 0;
}

bool TLarderCursor::ViewIsEmpty() { return ViewRecordCount() <= 0; }

void TLarderCursor::GoToFirstKey() { GoToViewEnd(true); }

void TLarderCursor::GoToLastKey() { GoToViewEnd(false); }

// Finds the first or last record of the view and clears both end flags, or sets the empty
// position. It does not read the record; callers follow with RefreshCurrentRecord and
// VerifyCurrentRecord. After a restart the loop starts from the count again, since the view may
// have become empty in the meantime.
void TLarderCursor::GoToViewEnd(bool First) {
    for (;;) {
        if (ViewIsEmpty()) {
            SetEmptyPosition();
            return;
        }
        if (FIndexPos == NoIndexPos) {
            // The bitmap searches exclude their starting point, so they start one place outside:
            // at 0 for the first set bit, and with 10 slots at 11 for the last.
            int32_t N = First ? 0 : FFilterBitmap.BitCount() + 1;
            if (!(First ? FFilterBitmap.NextBitSet(N) : FFilterBitmap.PriorBitSet(N))) {
                SetEmptyPosition();
                return;
            }
            FCurRecordNumber = N;
            FBOF = false;
            FEOF = false;
            return;
        }
        TDescent Where;
        TWalkResult Result;
        if (FRangeInEffect)
            Result = First ? Descend(psAtOrAfter, FBeginBuffer.data(), 0, true, Where)
                           : Descend(psAtOrBefore, FEndBuffer.data(), 0, true, Where);
        else
            Result = Descend(First ? psFirst : psLast, nullptr, 0, true, Where);
        if (Result == wrEmpty) {
            SetEmptyPosition();
            return;
        }
        // Every key of the leaf lies beyond this end of the range: the
        // candidate is the sibling's nearest key.
        if (Result == wrDone && (First ? CurrentKeyBelowRangeStart() : CurrentKeyAboveRangeEnd()))
            Result = StepKey(First);
        // Both bounds are tested, because the nearest key can lie beyond the opposite end. With
        // keys 10 and 30 and a range from 20 to 22, the search for the first key lands on 30,
        // which is above the end, so the view is empty.
        if (Result == wrDone && (CurrentKeyBelowRangeStart() || CurrentKeyAboveRangeEnd()))
            Result = wrFailed;
        if (Result == wrDone && !CurrentEntryPasses())
            Result = StepInView(First);
        if (Result == wrRestart) {
            NoteChangeByOthers();
            continue;
        }
        if (Result != wrDone) {
            SetEmptyPosition();
            return;
        }
        FBOF = false;
        FEOF = false;
        return;
    }
}

// For positions past the end: the cursor rests on the last record with EOF set. In an empty view
// both flags are already true and nothing is left to add.
void TLarderCursor::GoToLastKeyAtEOF() {
    GoToLastKey();
    if (!(FBOF && FEOF))
        FEOF = true;
}

// Moves by a number of records in the view and stops at its end. The cursor then stays on the last
// record it reached, with BOF or EOF set. Only the position changes: callers load the record
// afterwards, and the restart path below relies on that.
void TLarderCursor::MoveBy(int32_t Count) {
    if (Count == 0)
        return;
    const bool Forward = Count > 0;
    // The count is widened before the sign is dropped, since the lowest 32-bit value has no
    // positive counterpart in 32 bits.
    const int64_t Steps = std::llabs(int64_t{Count});
    for (;;) {
        if (ViewIsEmpty()) {
            SetEmptyPosition();
            return;
        }
        if (FIndexPos == NoIndexPos) {
            int32_t N = FCurRecordNumber;
            for (int64_t I = 0; I < Steps; ++I) {
                // The search runs on N while FCurRecordNumber changes only after a hit. With slots
                // 1 to 5 set, moving 4 forward from slot 3 passes 4 and 5, then fails and leaves
                // the cursor on 5 with EOF set.
                const bool Found = Forward ? FFilterBitmap.NextBitSet(N) : FFilterBitmap.PriorBitSet(N);
                if (!Found) {
                    FBOF = !Forward;
                    FEOF = Forward;
                    return;
                }
                FCurRecordNumber = N;
                FBOF = false;
                FEOF = false;
            }
            return;
        }
        bool Restart = RefreshLeaf() == wrRestart;
        for (int64_t I = 0; I < Steps && !Restart; ++I) {
            const TLeafPosition Before = SavePosition();
            const TWalkResult Result = StepInView(Forward);
            if (Result == wrRestart) {
                Restart = true;
                break;
            }
            if (Result == wrFailed || Result == wrOutside) {
                // Come back onto the last key of the view in this direction.
                if (RestorePosition(Before) == wrRestart) {
                    Restart = true;
                    break;
                }
                FBOF = !Forward;
                FEOF = Forward;
                return;
            }
            FBOF = false;
            FEOF = false;
        }
        if (!Restart)
            return;
        // Changed under us: find the current record's key again and make the
        // whole move from there.
        NoteChangeByOthers();
        // FCurrentRecord still holds the record from which the move began, because no step loads a
        // record. Its key therefore leads back to the start, and the steps already made are
        // dropped instead of being counted twice.
        TLarderKeyBuffer Key;
        BuildKey(FCurrentRecord->Data(), Key.data());
        SeekKey(Key.data(), true, true);
    }
}

// --- Begin, end, next, prior ---

void TLarderCursor::SetToBegin() {
    // The step back from the first record fails, which leaves the cursor on that record with BOF
    // set. GetNextRecord sees BOF and delivers the first record instead of passing over it.
    TReadProtocol Protocol(*this);
    GoToFirstKey();
    RefreshCurrentRecord(rdForward);
    VerifyCurrentRecord(rdForward);
    MoveBy(-1);
    RefreshCurrentRecord(rdBackward);
    VerifyCurrentRecord(rdBackward);
}

void TLarderCursor::SetToEnd() {
    // The mirror of SetToBegin: the failed step forward leaves EOF set on the last record, so that
    // GetPriorRecord starts with it.
    TReadProtocol Protocol(*this);
    GoToLastKey();
    RefreshCurrentRecord(rdBackward);
    VerifyCurrentRecord(rdBackward);
    MoveBy(1);
    RefreshCurrentRecord(rdForward);
    VerifyCurrentRecord(rdForward);
}

uint16_t TLarderCursor::GetNextRecord(uint8_t* RecordBuffer) {
    TReadProtocol Protocol(*this);
    // BOF means that the first record has not been delivered yet, although the cursor may already
    // stand on it; a plain move would skip it.
    if (FBOF)
        GoToFirstKey();
    else
        MoveBy(1);
    // The record has to be loaded before it is verified, since the check works on the bytes in
    // FCurrentRecord. Verifying may move on to a later record, or set EOF if none is left in the
    // view, so the flag is tested only afterwards.
    RefreshCurrentRecord(rdForward);
    VerifyCurrentRecord(rdForward);
    if (FEOF) {
        // At the end the caller's buffer is zeroed, so it does not keep an earlier record. A null
        // buffer just moves the cursor.
        if (RecordBuffer != nullptr)
            std::memset(RecordBuffer, 0, FRecordSize);
        return errEndOfTable;
    }
    if (RecordBuffer != nullptr)
        std::memcpy(RecordBuffer, FCurrentRecord->Data(), FRecordSize);
    return CursorResultOK;
}

uint16_t TLarderCursor::GetPriorRecord(uint8_t* RecordBuffer) {
    TReadProtocol Protocol(*this);
    // As in GetNextRecord, with the ends exchanged: EOF means that the last record is still to be
    // delivered.
    if (FEOF)
        GoToLastKey();
    else
        MoveBy(-1);
    RefreshCurrentRecord(rdBackward);
    VerifyCurrentRecord(rdBackward);
    if (FBOF) {
        if (RecordBuffer != nullptr)
            std::memset(RecordBuffer, 0, FRecordSize);
        return errBeginningOfTable;
    }
    if (RecordBuffer != nullptr)
        std::memcpy(RecordBuffer, FCurrentRecord->Data(), FRecordSize);
    return CursorResultOK;
}

// --- Record numbers and counts ---

bool TLarderCursor::SetToRecordNumber(int32_t Value) {
    // Value counts from 1 within the view. The result is true only if the cursor ends on exactly
    // that number. Numbers below 1 or beyond the view lead to the first or last record with BOF or
    // EOF set, and to false.
    TReadProtocol Protocol(*this);
    if (FIndexPos == NoIndexPos) {
        if (ViewIsEmpty()) {
            SetEmptyPosition();
            return false;
        }
        if (Value < 1) {
            GoToFirstKey();
            FBOF = true;
            return false;
        }
        int32_t N = 0, Found = 0;
        // If all bits are set, the record's number in the view is its slot number. Otherwise the
        // Value-th set bit is looked for: with slots 2, 5 and 7 set, Value 2 gives slot 5. N = 0
        // stands for a number past the end.
        if (FFilterRecordCount == FFilterBitmap.BitCount()) {
            N = Value <= FFilterRecordCount ? Value : 0;
        } else if (!FFilterBitmap.NextBitsSet(N, Found, Value)) {
            N = 0;
        }
        if (N == 0) {
            GoToLastKey();
            FEOF = true;
            return false;
        }
        FCurRecordNumber = N;
        FBOF = false;
        FEOF = false;
        RefreshCurrentRecord(rdForward);
        VerifyCurrentRecord(rdForward);
        return GetRecordNumber() == Value;
    }
    for (;;) {
        if (ViewIsEmpty()) {
            SetEmptyPosition();
            return false;
        }
        // The ordinals of the view are exact, so the ends need no descent.
        if (Value < 1) {
            GoToFirstKey();
            if (!(FBOF && FEOF))
                FBOF = true;
            return false;
        }
        // With filters the numbers are the index's ordinals, not the count of passing records.
        if (Value > (FFiltersInEffect ? FEndSequenceNumber : ViewRecordCount())) {
            GoToLastKeyAtEOF();
            return false;
        }
        // Turns a number within the view into an ordinal of the whole index. If the range begins
        // at ordinal 101, record 5 is ordinal 105; GetRecordNumber does the reverse.
        const int32_t Target = FBeginSequenceNumber + Value - 1;
        TDescent Where;
        TWalkResult Result;
        if (!FNoKeyStatistics) {
            Result = Descend(psOrdinal, nullptr, Target, true, Where);
        } else {
            // No counts in the branches: walk the leaves from the left.
            Result = Descend(psFirst, nullptr, 0, true, Where);
            // Sequence minus counter is the number of keys before this leaf, so adding the leaf's
            // key count gives its last ordinal. With leaves of 30 keys and target 70, the leaves
            // ending at 30 and 60 are passed by jumping to their last key and stepping over. The
            // third starts at ordinal 61, and a delta of 9 ends on its entry 10.
            while (Result == wrDone && FSequenceNumber - FCurKeyCounter + FCurrentPage->GetNumberOfKeys() < Target) {
                FSequenceNumber += FCurrentPage->GetNumberOfKeys() - FCurKeyCounter;
                FCurKeyCounter = FCurrentPage->GetNumberOfKeys();
                Result = StepKey(true);
            }
            if (Result == wrDone) {
                const int32_t Delta = Target - FSequenceNumber;
                FCurKeyCounter += Delta;
                FSequenceNumber += Delta;
            }
        }
        if (Result == wrEmpty) {
            SetEmptyPosition();
            return false;
        }
        // The ordinal may belong to an entry the filters reject. The next passing entry is taken
        // instead. If there is none, the cursor returns to the target and looks backwards from
        // there, ending on the nearest earlier entry with EOF set.
        if (Result == wrDone && (CurrentKeyBelowRangeStart() || !CurrentEntryPasses())) {
            const TLeafPosition Here = SavePosition();
            Result = StepInView(true);
            if (Result == wrFailed || Result == wrOutside) {
                Result = RestorePosition(Here);
                if (Result == wrDone)
                    Result = StepInView(false);
                if (Result == wrDone) {
                    FBOF = false;
                    FEOF = true;
                    return false;
                }
            }
        }
        if (Result == wrRestart) {
            NoteChangeByOthers();
            continue;
        }
        if (Result != wrDone) {
            SetEmptyPosition();
            return false;
        }
        FBOF = false;
        FEOF = false;
        RefreshCurrentRecord(rdForward);
        VerifyCurrentRecord(rdForward);
        // Filters or the verification may have moved the cursor to another record, so the number
        // is compared once more and not assumed.
        return GetRecordNumber() == Value;
    }
}

int32_t TLarderCursor::PhysicalLogicalNumber() const {
    if (FCurRecordNumber <= 0)
        return 0;
    // With all bits set the count equals the slot number and no walk is needed. Otherwise the set
    // bits up to the current slot are counted from the start: with slots 2, 5 and 7 set, slot 5 is
    // record 2.
    if (FFilterRecordCount == FFilterBitmap.BitCount())
        return FCurRecordNumber;
    int32_t N = 0, Count = 0;
    while (FFilterBitmap.NextBitSet(N) && N <= FCurRecordNumber) ++Count;
    return Count;
}

int32_t TLarderCursor::GetRecordNumber() const {
    if (FTableManager == nullptr || (FBOF && FEOF))
        return 0;
    if (FIndexPos == NoIndexPos)
        return PhysicalLogicalNumber();
    if (FSequenceNumber <= 0)
        return 0;
    // Both numbers are ordinals of the whole index: 105 in a range that begins at 101 gives 5.
    // While filters are in effect RefreshRange sets the beginning to 1, so the number is then the
    // plain index ordinal.
    return FSequenceNumber - FBeginSequenceNumber + 1;
}

int32_t TLarderCursor::GetPhysicalRecordNumber() const { return CurrentRecordNumber(); }

int32_t TLarderCursor::GetRecordCount() {
    if (FTableManager == nullptr)
        return 0;
    TReadProtocol Protocol(*this);
    // Physical order visits every slot in use, but counts only the table's
    // records: the slot bitmap depends on what this cursor saw happen.
    if (FIndexPos == NoIndexPos && !AnyActiveFilter())
        return FTableManager->GetRecordCount();
    return ViewRecordCount();
}

int32_t TLarderCursor::ViewRecordCount() const {
    if (FTableManager == nullptr)
        return 0;
    if (FFiltersInEffect)
        return FFilterRecordCount;
    // Both ends are inclusive: 101 to 150 makes 50 records. A range that falls between two keys
    // gets an end one below its beginning, such as 8 and 7, which makes 0. An ordinal of 0 says
    // that no key was found for that bound.
    if (FBeginSequenceNumber > 0 && FEndSequenceNumber > 0)
        return std::max(0, FEndSequenceNumber - FBeginSequenceNumber + 1);
    return 0;
}

const uint8_t* TLarderCursor::CurrentRecordBytes() const { return FCurrentRecord ? FCurrentRecord->Data() : nullptr; }

int32_t TLarderCursor::CurrentRecordNumber() const {
    if (FTableManager == nullptr)
        return 0;
    if (FIndexPos == NoIndexPos)
        return FCurRecordNumber;
    // A counter outside the page means no position. The answer 0 is not a valid slot, and
    // ReadRecordInto turns it into a zeroed record.
    if (!FCurrentPage || FCurKeyCounter < 1 || FCurKeyCounter > FCurrentPage->GetNumberOfKeys())
        return 0;
    return FCurrentPage->GetRecordNumber(FCurKeyCounter);
}

// Writes FKeySize bytes, so the buffer must hold at least that many. Without a position in an
// index the key is filled with zeros.
void TLarderCursor::GetCurrentKey(uint8_t* Key) const {
    if (FIndexPos == NoIndexPos || !FCurrentPage || FCurKeyCounter < 1 ||
        FCurKeyCounter > FCurrentPage->GetNumberOfKeys()) {
        std::memset(Key, 0, FKeySize);
        return;
    }
    std::memcpy(Key, FCurrentPage->GetKey(FCurKeyCounter), FKeySize);
}

void TLarderCursor::BuildKey(const uint8_t* RecordBuffer, uint8_t* Key) const {
    // Without an index there is no layout to build from, and the caller's key buffer is left
    // untouched.
    if (FIndexPos == NoIndexPos || !FKeyFormat.Prepared())
        return;
    FKeyFormat.GetKeyValues(RecordBuffer, Key);
}

// --- Ranges and filters ---

void TLarderCursor::RefreshPhysicalBitmap() {
    // Sets a bit for each slot from 1 to the number in use without looking at the records' status.
    // The count is therefore one of slots, which is why GetRecordCount asks the table in this
    // case.
    const auto Used = static_cast<int32_t>(FTableManager->GetPhysicalRecordsUsed());
    FFilterBitmap.SetBitCount(Used);
    FFilterBitmap.SetBits();
    FFilterRecordCount = Used;
}

void TLarderCursor::RefreshRangeAndFilters() {
    if (FTableManager == nullptr)
        return;
    if (FIndexPos == NoIndexPos && !AnyActiveFilter()) {
        RefreshPhysicalBitmap();
        FFilterKeys.clear();
    }
    // The range comes before the filters. While filters are in effect it is set to the whole
    // index, and the number of records then comes from the filter count.
    RefreshRange();
    if (FFiltersInEffect && AnyActiveFilter()) {
        RebuildFilters();
        CombineFilterBitmaps();
        BuildFilterKeys();
    }
}

// Works out the ordinals of the first and last key in the range, from which counts and record
// numbers are derived. The descents do not take their leaf, so the current position stays where it
// is.
void TLarderCursor::RefreshRange() {
    const int32_t RecordCount = FTableManager->GetRecordCount();
    // Nothing narrows the ordinals here, so they cover the whole table. For an empty table this
    // gives 1 to 0, which counts as no records.
    if (FIndexPos == NoIndexPos || !FRangeInEffect || FFiltersInEffect) {
        FBeginSequenceNumber = 1;
        FEndSequenceNumber = RecordCount;
        return;
    }
    for (;;) {
        // Bounds in the wrong order can enclose no key, so the range is empty without a descent.
        if (FKeyFormat.CompareKeys(FBeginBuffer.data(), FEndBuffer.data(), FKeySize) > 0) {
            FBeginSequenceNumber = 0;
            FEndSequenceNumber = 0;
            return;
        }
        TLarderIndexFile& IndexFile = FTableManager->IndexFile();
        TDescent Begin, End;
        TWalkResult Result = Descend(psAtOrAfter, FBeginBuffer.data(), 0, false, Begin);
        if (Result == wrEmpty) {
            FBeginSequenceNumber = 0;
            FEndSequenceNumber = 0;
            return;
        }
        int32_t BeginOrdinal = 0, EndOrdinal = 0;
        if (Result == wrDone) {
            TLarderBufferGuard Guard(IndexFile);
            if (!Guard.Get(this, FIndexPos, uint32_t(Begin.Page))) {
                Result = wrRestart;
            } else {
                const TLarderPage* Page = Guard.As<TLarderPage>();
                BeginOrdinal = Begin.Sequence;
                // The descent stays in one leaf, but the first key of the range may open the next.
                // With leaves 10, 20 and 40, 50 and a start of 30, it ends on 20 with ordinal 2;
                // the right neighbour begins with 40, so the range begins at 3. Without a right
                // neighbour every key lies below the start and the ordinal stays 0.
                if (FKeyFormat.CompareKeys(Page->GetKey(Begin.Counter), FBeginBuffer.data(), FKeySize) < 0) {
                    const int32_t Right = Page->GetRightNumber();
                    BeginOrdinal = 0;
                    if (Right != 0) {
                        if (!Guard.Get(this, FIndexPos, uint32_t(Right)) ||
                            Guard.As<TLarderPage>()->GetNumberOfKeys() == 0) {
                            Result = wrRestart;
                        } else if (FKeyFormat.CompareKeys(Guard.As<TLarderPage>()->GetKey(1), FBeginBuffer.data(),
                                                          FKeySize) >= 0) {
                            BeginOrdinal = Begin.Sequence + 1;
                        }
                    }
                }
            }
        }
        if (Result == wrDone)
            Result = Descend(psAtOrBefore, FEndBuffer.data(), 0, false, End);
        if (Result == wrDone) {
            TLarderBufferGuard Guard(IndexFile);
            if (!Guard.Get(this, FIndexPos, uint32_t(End.Page))) {
                Result = wrRestart;
            } else {
                const TLarderPage* Page = Guard.As<TLarderPage>();
                EndOrdinal = End.Sequence;
                // The mirror case: the entry found lies above the end bound, so the last key of
                // the range can only close the left neighbour. If the entry has ordinal 8 and that
                // leaf's last key is within the bound, the range ends at 7.
                if (FKeyFormat.CompareKeys(Page->GetKey(End.Counter), FEndBuffer.data(), FKeySize) > 0) {
                    const int32_t Left = Page->GetLeftNumber();
                    EndOrdinal = 0;
                    if (Left != 0) {
                        if (!Guard.Get(this, FIndexPos, uint32_t(Left)) ||
                            Guard.As<TLarderPage>()->GetNumberOfKeys() == 0) {
                            Result = wrRestart;
                        } else {
                            const TLarderPage* LeftPage = Guard.As<TLarderPage>();
                            if (FKeyFormat.CompareKeys(LeftPage->GetKey(LeftPage->GetNumberOfKeys()), FEndBuffer.data(),
                                                       FKeySize) <= 0)
                                EndOrdinal = End.Sequence - 1;
                        }
                    }
                }
            }
        }
        // Both ends are measured again after a restart, since ordinals taken from two states of
        // the index would not fit together.
        if (Result == wrRestart) {
            NoteChangeByOthers();
            continue;
        }
        if (Result == wrEmpty) {
            BeginOrdinal = 0;
            EndOrdinal = 0;
        }
        FBeginSequenceNumber = BeginOrdinal;
        FEndSequenceNumber = EndOrdinal;
        return;
    }
}

// --- The current record ---

void TLarderCursor::ReadRecordInto(int32_t RecordNumber, int Direction, TLarderRecord& Record) {
    const auto Used = static_cast<int32_t>(FTableManager->GetPhysicalRecordsUsed());
    // A number outside the slots in use is no error: it yields a zeroed record with number 0. This
    // is how an empty position reaches the callers that read the current record.
    if (RecordNumber < 1 || RecordNumber > Used) {
        std::memset(Record.Data(), 0, FRecordSize);
        Record.SetNumber(0);
        return;
    }
    TLarderBufferGuard Guard(FTableManager->DataFile());
    const bool ReadAhead = Direction != rdNone;
    // A fetch may fail once because it reported a change and the caches were dropped, so it is
    // repeated. Only a second failure is raised as a read error. Read-ahead is requested only when
    // a direction of travel is given.
    if (!Guard.Get(this, 0, uint32_t(RecordNumber), ReadAhead, Direction) &&
        !Guard.Get(this, 0, uint32_t(RecordNumber), ReadAhead, Direction))
        RaiseError(errReadError, {.TableName = GetProperTableName()});
    auto* Cached = Guard.As<TLarderRecord>();
    // The slot number is written into the cached record before the copy is made, so the cursor's
    // own record carries it as well.
    if (Cached->GetStatus() == RecordActive)
        Cached->SetOriginalNumber(RecordNumber);
    std::memcpy(Record.Data(), Cached->Data(), FRecordSize);
    Record.SetNumber(uint32_t(RecordNumber));
}

void TLarderCursor::RefreshCurrentRecord(int Direction) {
    if (FTableManager == nullptr)
        return;
    ReadRecordInto(CurrentRecordNumber(), Direction, *FCurrentRecord);
}

// Loads a record by slot number and clears the end flags but does not move the position in the
// index or in physical order. A caller that wants to go on from this record has to position the
// cursor itself.
void TLarderCursor::SetCurrentRecord(int32_t RecNumber) {
    ReadRecordInto(RecNumber, rdNone, *FCurrentRecord);
    FBOF = false;
    FEOF = false;
}

// Tests the loaded record against the view and, if it does not belong, looks for the nearest one
// that does. It expects FCurrentRecord to match the position, which is why a refresh follows each
// move. A direction of rdNone is treated as forward.
void TLarderCursor::VerifyCurrentRecord(int Direction) {
    if (FTableManager == nullptr)
        return;
    const bool Backward = Direction == rdBackward;
    // First in the direction of travel, then back the other way.
    while (!(Backward ? FBOF : FEOF)) {
        if (CheckRecordInView(int32_t(FCurrentRecord->Number()), FCurrentRecord->Data()))
            return;
        MoveBy(Backward ? -1 : 1);
        RefreshCurrentRecord(Backward ? rdBackward : rdForward);
    }
    // Reached when no record was left in the direction of travel. MoveBy clears the end flag on
    // the way back, so it is set again once a record is found: going forward, the cursor rests on
    // the last valid record and still reports EOF.
    while (!(Backward ? FEOF : FBOF)) {
        if (CheckRecordInView(int32_t(FCurrentRecord->Number()), FCurrentRecord->Data())) {
            if (Backward)
                FBOF = true;
            else
                FEOF = true;
            return;
        }
        MoveBy(Backward ? 1 : -1);
        RefreshCurrentRecord(Backward ? rdForward : rdBackward);
    }
    // No record passed in either direction, so the view is reported as empty through both flags.
    FBOF = true;
    FEOF = true;
}

void TLarderCursor::RepositionCurrentRecord() {
    if (FTableManager == nullptr)
        return;
    if (FIndexPos == NoIndexPos) {
        int32_t N = FCurRecordNumber;
        // If the slot has left the bitmap, the next set slot is taken, and failing that the one
        // before. With 2, 5 and 7 set, slot 3 moves to 5 and slot 8 to 7. Each search has its own
        // copy of N, so the backward one starts from the original slot.
        if (!FFilterBitmap.BitSet(N)) {
            int32_t After = N;
            int32_t Before = N;
            if (FFilterBitmap.NextBitSet(After))
                N = After;
            else if (FFilterBitmap.PriorBitSet(Before))
                N = Before;
            else
                N = 0;
        }
        if (N == 0) {
            SetEmptyPosition();
        } else {
            FCurRecordNumber = N;
        }
    } else {
        // The key is built from the record as it was last read, so the search goes to where the
        // record stood then, even if it has been changed or removed since.
        TLarderKeyBuffer Key;
        BuildKey(FCurrentRecord->Data(), Key.data());
        SeekKey(Key.data(), true, true);
    }
    RefreshCurrentRecord(rdNone);
    VerifyCurrentRecord(rdNone);
}

// --- Read-ahead ---

uint32_t TLarderCursor::GetReadAheadEstimate(uint32_t Count, int Direction) {
    // Answers how many records a single read should fetch from the current one on, judged by how
    // closely the next wanted records lie together in the file.
    uint32_t Result = 1;
    if (Count > 1) {
        if (FIndexPos == NoIndexPos || FScanBitmap != nullptr) {
            // Physical order and scans for filters: the record bitmap's next bits.
            const TLarderSparseBitmap& Bitmap = FScanBitmap != nullptr ? *FScanBitmap : FFilterBitmap;
            // A scan for filters keeps a bitmap and position of its own, since the cursor's
            // current record does not follow it.
            const int32_t Current = FScanBitmap != nullptr ? FScanRecordNumber : FCurRecordNumber;
            const int32_t Gap = int32_t(Count / 4);
            int32_t N = Current;
            int32_t Last = N;
            const bool Forward = Direction != rdBackward;
            while (Result < Count) {
                if (!(Forward ? Bitmap.NextBitSet(N) : Bitmap.PriorBitSet(N)))
                    break;
                const int32_t Distance = Forward ? N - Last : Last - N;
                // Small holes are read along with the rest, up to a quarter of Count. With Count
                // 16, current slot 10 and bits at 11, 12, 17 and 23, the 4 unused slots before 17
                // are accepted and the 5 before 23 are not. The result is the span from 10 to 17,
                // which is 8.
                if (Distance - 1 > Gap)
                    break;
                const auto Span = static_cast<uint32_t>(Forward ? N - Current : Current - N) + 1;
                if (Span > Count)
                    break;
                Result = Span;
                Last = N;
            }
        } else if (FCurrentPage && FCurKeyCounter >= 1 && FCurKeyCounter <= FCurrentPage->GetNumberOfKeys()) {
            const int32_t N = FCurrentPage->GetNumberOfKeys();
            const int32_t Step = Direction == rdBackward ? -1 : 1;
            // The record numbers straight from the entries: K stays within 1..N.
            const uint8_t* Numbers = FCurrentPage->GetContent() + FCurrentPage->GetKeySize();
            const size_t Stride = FCurrentPage->GetEntrySize();
            auto NumberAt = [&](int32_t K) {
                int32_t Number;
                // The record number follows the key inside the entry and may lie at an unaligned
                // address, so it is copied out and not read through a pointer.
                std::memcpy(&Number, Numbers + size_t(K - 1) * Stride, sizeof Number);
                return Number;
            };
            int32_t K = FCurKeyCounter;
            int32_t Previous = NumberAt(K);
            for (K += Step; K >= 1 && K <= N && Result < Count; K += Step) {
                const int32_t Next = NumberAt(K);
                // Only an unbroken run counts in index order: entries for records 20, 21, 22 and
                // 40 give 3. Going backward the numbers must fall by one. The run ends at the edge
                // of this leaf, so no further page is fetched for an estimate.
                if (Next != Previous + Step)
                    break;
                ++Result;
                Previous = Next;
            }
        }
    }
    // FReadAheadRecords is a lower limit, so the result can exceed Count. The outer floor of 1
    // covers a setting of zero or below.
    Result = std::max<uint32_t>(Result, uint32_t(std::max(FReadAheadRecords, 1)));
    ++FTotalReadAheads;
    FTotalSizeReadAheads += int32_t(Result);
    return Result;
}

// --- Record blocks ---

int32_t TLarderCursor::GetNextRecordBlock(int32_t NumRecords, uint8_t* RecordBuffers) {
    // The protocol spans the whole block; the calls to GetNextRecord nest inside it and do not
    // begin or end one themselves. The buffer needs room for NumRecords records, and a result
    // below that means the end was reached.
    TReadProtocol Protocol(*this);
    int32_t Read = 0;
    while (Read < NumRecords) {
        if (GetNextRecord(RecordBuffers + size_t(Read) * FRecordSize) != CursorResultOK)
            break;
        ++Read;
    }
    return Read;
}

int32_t TLarderCursor::GetPriorRecordBlock(int32_t NumRecords, uint8_t* RecordBuffers) {
    TReadProtocol Protocol(*this);
    // Filled from the last slot towards the first, then moved to the front,
    // so the records are always in ascending order from slot 1.
    int32_t Read = 0;
    while (Read < NumRecords) {
        if (GetPriorRecord(RecordBuffers + size_t(NumRecords - 1 - Read) * FRecordSize) != CursorResultOK)
            break;
        ++Read;
    }
    // If 3 of 5 records were read they fill slots 3 to 5 and are moved to slots 1 to 3. Source and
    // target can overlap, which memmove allows.
    if (Read < NumRecords && Read > 0)
        std::memmove(RecordBuffers, RecordBuffers + size_t(NumRecords - Read) * FRecordSize,
                     size_t(Read) * FRecordSize);
    return Read;
}

// Reads each bookmarked record again and puts the outcome into its own slot: status 0 for a record
// found, 1 for one no longer found, 2 for an engine error with its code in the record number. An
// engine error on one record does not stop the rest of the block.
void TLarderCursor::RefreshRecordBlock(int32_t NumRecords, const uint8_t* Bookmarks, uint8_t* RecordBuffers) {
    TReadProtocol Protocol(*this);
    const uint32_t BookmarkSize = GetBookmarkSize();
    for (int32_t I = 0; I < NumRecords; ++I) {
        uint8_t* Record = RecordBuffers + size_t(I) * FRecordSize;
        const uint8_t* Bookmark = Bookmarks + size_t(I) * BookmarkSize;
        try {
            if (SetToBookmark(Bookmark, false, true)) {
                std::memcpy(Record, FCurrentRecord->Data(), FRecordSize);
                SetRecordStatus(Record, 0);
            } else {
                std::memset(Record, 0, FRecordSize);
                SetRecordStatus(Record, 1);
                SetRecordNo(Record, errRecordChanged);
            }
        } catch (const ELarderEngineError& Error) {
            std::memset(Record, 0, FRecordSize);
            SetRecordStatus(Record, 2);
            SetRecordNo(Record, int32_t(Error.ErrorCode));
        }
    }
}

} // namespace larder
