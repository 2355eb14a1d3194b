// Preparing records; appending, modifying and deleting them; keeping every index in step.
#include "engine/cursor/cursor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <random>
#include <string_view>

#include "engine/blob/blob_buffer.h"
#include "engine/crypto/md5.h"
#include "engine/data/data_file.h"
#include "engine/data/field_text.h"
#include "engine/data/record.h"
#include "engine/data/record_format.h"
#include "engine/errors/error_codes.h"
#include "engine/files/buffer_guard.h"
#include "engine/index/index_file.h"
#include "engine/index/page.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/engine_hooks.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_manager.h"
#include "engine/os/local_clock.h"
#include "engine/os/locale_services.h"
#include "engine/types/bcd.h"
#include "engine/types/field_types.h"
#include "engine/types/page_header.h"

namespace larder {

namespace {

// Cleanup steps that all run, even when an earlier one fails; the first
// failure is kept. After a failure of the change itself that error is the
// one that passes, so the caller rethrows only when the change succeeded.
class TCleanupSteps {
public:
    // Catches whatever Action throws, so the steps after it still run. The caller learns of a
    // failure through RethrowFirst and not at all if it leaves that call out.
    template <class F>
    void Run(F&& Action) {
        try {
            Action();
        } catch (...) {
            if (!FFirst)
                FFirst = std::current_exception();
        }
    }
    // Does nothing when no step has failed, so it can be called at the end of any successful
    // change.
    void RethrowFirst() {
        if (FFirst)
            std::rethrow_exception(FFirst);
    }

private:
    std::exception_ptr FFirst;
};

// Largest value bytes of any field (a string of 512 characters and its terminator).
constexpr size_t MaxValueBytes = 2 * MaxStringLength + 2;

bool IsAutoIncField(const TLarderFieldDefinition& Field) {
    return Field.DataType == dtInteger && Field.SubType == stAutoInc;
}

// Copies the bytes instead of casting the pointer, because a value inside a record need not be
// aligned for its type.
template <class T>
T Load(const uint8_t* Bytes) {
    T Value;
    std::memcpy(&Value, Bytes, sizeof(T));
    return Value;
}

template <class T>
int CompareValues(T A, T B) {
    // Compares without subtracting, so values far apart cannot overflow. Two doubles of which one
    // is NaN come out as equal, since both tests fail.
    return A < B ? -1 : (B < A ? 1 : 0);
}

// Holds one cached index page and releases it exactly once.
class TPageRef {
public:
    TPageRef() = default;
    // Takes charge of a page that is already held; it does not fetch or hold the page itself.
    TPageRef(TLarderTableManager& Table, TLarderPage* Page) : FTable(&Table), FPage(Page) {}
    ~TPageRef() { Reset(); }
    TPageRef(const TPageRef&) = delete;
    TPageRef& operator=(const TPageRef&) = delete;
    // The other reference is emptied, so a page passed on has one holder and is put back once.
    TPageRef(TPageRef&& Other) noexcept : FTable(Other.FTable), FPage(Other.FPage) { Other.FPage = nullptr; }
    TPageRef& operator=(TPageRef&& Other) noexcept {
        if (this != &Other) {
            // The page held so far is put back before the new one is taken. Assigning to a slot of
            // the path therefore needs no separate release.
            Reset();
            FTable = Other.FTable;
            FPage = Other.FPage;
            Other.FPage = nullptr;
        }
        return *this;
    }
    void Reset() {
        // The member is cleared before PutPage runs, so a later Reset or the destructor cannot put
        // the same page back twice.
        TLarderPage* Held = FPage;
        FPage = nullptr;
        if (Held != nullptr)
            FTable->PutPage(Held);
    }
    TLarderPage* Get() const { return FPage; }
    TLarderPage* operator->() const { return FPage; }
    explicit operator bool() const { return FPage != nullptr; }

private:
    TLarderTableManager* FTable = nullptr;
    TLarderPage* FPage = nullptr;
};

// Holds one cached record and releases it exactly once.
class TRecordRef {
public:
    explicit TRecordRef(TLarderTableManager& Table) : FTable(Table) {}
    ~TRecordRef() { Reset(); }
    TRecordRef(const TRecordRef&) = delete;
    TRecordRef& operator=(const TRecordRef&) = delete;
    void Reset() {
        // As with TPageRef, the pointer is cleared before the record is put back.
        TLarderBuffer* Held = FRecord;
        FRecord = nullptr;
        if (Held != nullptr)
            FTable.PutRecord(Held);
    }
    // GetRecord writes the held record through this reference. The slot should be empty at that
    // moment, since a pointer overwritten here would not be put back.
    TLarderBuffer*& Slot() { return FRecord; }
    TLarderRecord* Get() const { return static_cast<TLarderRecord*>(FRecord); }
    TLarderRecord* operator->() const { return Get(); }

private:
    TLarderTableManager& FTable;
    TLarderBuffer* FRecord = nullptr;
};

// What writing a record's BLOBs moves on in the cursor's open BLOBs: after
// an undo the chains they name are gone, so a retried post must write them
// again.
struct TBlobState {
    // Used to recognise a buffer and not to reach into it, so an entry whose buffer has been
    // removed in the meantime does no harm.
    TLarderBlobBuffer* Buffer = nullptr;
    bool IsDirty = false;
    int32_t BlockNumber = 0;
    int32_t Signature = 0;
    bool EngineAllocated = false;
};

// Taken right after BeginChange, before the change touches a BLOB, so it holds what a retry has to
// start from.
std::vector<TBlobState> SaveBlobStates(const std::vector<TLarderBlobBuffer*>& Buffers) {
    std::vector<TBlobState> States;
    States.reserve(Buffers.size());
    for (TLarderBlobBuffer* B : Buffers)
        States.push_back({B, B->FIsDirty, B->FBlockNumber, B->FSignature, B->FEngineAllocated});
    return States;
}

// Undoes a failed change in the table's caches and files and puts the open
// BLOBs back; the BLOBs the change itself opened are dropped. Then Restore
// puts the cursor's own state back. None of it may hide the change's error.
// After an undo the file holds the record as it was: so does the cursor's
// copy of it.
void ReloadRecord(TLarderTableManager& Table, TLarderCacheUser* User, int32_t RecordNumber, TLarderRecord& Into,
                  uint32_t Size) {
    // If the record cannot be read, Into keeps its contents; the caller is already passing on
    // another error.
    TRecordRef Again(Table);
    if (!Table.GetRecord(User, RecordNumber, false, rdNone, Again.Slot()) || Again.Get() == nullptr)
        return;
    std::memcpy(Into.Data(), Again->Data(), Size);
    // A stored record normally carries record number 0, so the number is written into the cursor's
    // copy after the bytes have been copied.
    SetRecordNo(Into.Data(), RecordNumber);
    Into.SetNumber(uint32_t(RecordNumber));
}

// Runs three steps in a fixed order: the table is undone first, because Restore may read the
// record back through ReloadRecord. RethrowFirst is deliberately not called, so the error that
// made the change fail is the one that reaches the caller.
template <class F>
void UndoFailedChange(TLarderTableManager& Table, TLarderHandleObjects<TLarderBlobBuffer>& Blobs,
                      const std::vector<TBlobState>& BlobStates, F&& Restore) {
    TCleanupSteps Steps;
    Steps.Run([&] { Table.UndoChange(); });
    Steps.Run([&] {
        for (TLarderBlobBuffer* B : Blobs.Objects()) {
            const auto Saved = std::find_if(BlobStates.begin(), BlobStates.end(),
                                            [&](const TBlobState& State) { return State.Buffer == B; });
            // No saved state means the buffer was opened during the change. If the engine opened
            // it, it goes; a buffer of the dataset stays.
            if (Saved == BlobStates.end()) {
                if (B->FEngineAllocated)
                    (void)Blobs.Remove(B);
                continue;
            }
            B->FIsDirty = Saved->IsDirty;
            B->FBlockNumber = Saved->BlockNumber;
            B->FSignature = Saved->Signature;
            B->FEngineAllocated = Saved->EngineAllocated;
        }
    });
    Steps.Run(Restore);
}

} // namespace

// ---------------------------------------------------------------------------
// Key maintenance on one index: the descent path of held pages, insertion
// with splits, deletion with page removal, merges, redistribution and the
// hand-over of the root. Every page fetched is held in a TPageRef, so it is
// released exactly once, also when an error passes.
// ---------------------------------------------------------------------------

class TLarderCursor::TIndexTree {
public:
    // One object serves one operation on one index: the pages in FPath stay held until it is
    // destroyed. IndexPos must have a key format in the cursor, since it is used here without a
    // check.
    TIndexTree(TLarderCursor& Cursor, uint8_t IndexPos)
        : FCursor(Cursor),
          FTable(*Cursor.FTableManager),
          FIndexFile(FTable.IndexFile()),
          FFormat(Cursor.FIndexKeyFormats[IndexPos]),
          FIndexPos(IndexPos),
          FKeySize(FFormat.KeySize()) {}

    // Walks down holding one page at a time and leaves the cursor's recorded path alone, so it can
    // be called between other steps of a change.
    bool Exists(const uint8_t* Key) {
        int32_t Root = FTable.GetRootPageNumber(FIndexPos);
        if (Root == 0)
            return false;
        int32_t PageNum = Root;
        for (int Level = 1;; ++Level) {
            // Limits the walk, so page numbers that lead in a circle end in an error and not in an
            // endless loop.
            if (Level > MaxIndexLevels)
                Corrupt();
            TPageRef Page = Fetch(PageNum, Level == 1);
            bool Equal = false;
            int32_t P = SearchLastNotAbove(*Page.Get(), Key, Equal);
            // Equal counts at the leaf alone. A match in a branch page just says which child to
            // enter.
            if (Page->IsLeaf())
                return Equal;
            // With separators 10, 20 and 30, key 25 gives P = 2 and the second child. Key 5 gives
            // P = 0, which is raised to 1 because the first child takes the keys below every
            // separator.
            PageNum = Page->GetRecordNumber(std::max(P, 1));
        }
    }

    void Insert(const uint8_t* Key, int32_t RecordNumber) {
        int32_t Root = FTable.GetRootPageNumber(FIndexPos);
        // A root of 0 means an empty index. The first key creates a root leaf, and the cursor's
        // path is set by hand as Descend would have left it.
        if (Root == 0) {
            TPageRef Page = Allocate();
            Page->SetPageType(ptRootLeaf);
            // InsertKey inserts after the position in K and leaves the new entry's position in it,
            // so 0 puts the key first.
            int32_t K = 0;
            Page->InsertKey(Key, K);
            Page->SetRecordNumber(K, RecordNumber);
            Page->UpdateKeyCompression(K, true, false);
            FTable.SetRootPageNumber(FIndexPos, int32_t(Page->Number()));
            FCursor.FCurIndexLevel = 1;
            FCursor.FParentPages[1] = 0;
            FCursor.FIndexKeyCounters[1] = K;
            return;
        }
        int Level = Descend(Root, Key);
        // Split needs the depth of the whole tree when it has reached the root, where Level alone
        // says nothing about it.
        FLeafLevel = Level;
        int32_t P = FCursor.FIndexKeyCounters[Level];
        // Branch counts grow once the whole path is known.
        for (int L = 1; L < Level; ++L) FPath[L]->IncLowerKeyCount(FCursor.FIndexKeyCounters[L]);
        InsertEntry(Level, P, Key, RecordNumber, 0);
    }

    // Removes the key of record RecordNumber (0: of whichever record holds it).
    void Delete(const uint8_t* Key, int32_t RecordNumber) {
        int32_t Root = FTable.GetRootPageNumber(FIndexPos);
        if (Root == 0)
            Corrupt();
        int Level = Descend(Root, Key);
        int32_t P = FCursor.FIndexKeyCounters[Level];
        // The key must be there; nothing has changed yet when it is not.
        if (P < 1 || FFormat.CompareKeys(FPath[Level]->GetKey(P), Key, FKeySize) != 0)
            Corrupt();
        const int32_t Holder = FPath[Level]->GetRecordNumber(P);
        if (RecordNumber != 0 && Holder != RecordNumber && Unique()) {
            // A unique index holds a key once. Records that came to share
            // one (a repair keeps only the first of them in the index) were
            // never in it: there is nothing of theirs to remove, and the
            // holder's entry must stay.
            if (!LiveRecordHolds(Holder, Key))
                Corrupt();
            return;
        }
        // Lowered after the checks above, so a refused delete leaves the counts as they were. Each
        // level's count belongs to the entry the descent went through.
        for (int L = 1; L < Level; ++L) FPath[L]->DecLowerKeyCount(FCursor.FIndexKeyCounters[L]);
        RemoveEntry(Level, P);
    }

private:
    bool Unique() const {
        const TLarderIndexDefinition* Definition = FTable.GetIndexDefinition(FIndexPos);
        // Position 0 is the primary index and counts as unique even if no definition is found for
        // it.
        return FIndexPos == 0 || (Definition != nullptr && Definition->KeyUnique);
    }
    // Whether record Number is live and has Key under this index.
    bool LiveRecordHolds(int32_t Number, const uint8_t* Key) {
        // The number comes from an index entry, so it is checked against the records in use before
        // a record is read with it.
        if (Number <= 0 || uint32_t(Number) > FTable.GetPhysicalRecordsUsed())
            return false;
        TRecordRef Record(FTable);
        if (!FTable.GetRecord(&FCursor, Number, false, rdNone, Record.Slot()) || Record.Get() == nullptr ||
            Record->GetStatus() != RecordActive)
            return false;
        TLarderKeyBuffer Held{};
        // The key is built afresh from the record's fields, so the answer rests on the data and
        // not on what the index claims.
        FFormat.GetKeyValues(Record->Data(), Held.data());
        return FFormat.CompareKeys(Held.data(), Key, FKeySize) == 0;
    }

    // Can be raised in the middle of a change. When an append, modify or delete is running, its
    // catch block undoes what was done up to then.
    [[noreturn]] void Corrupt() const {
        RaiseError(errIndexPageCorrupt,
                   {.TableName = FTable.GetProperTableName(), .DatabaseName = FTable.GetProperDatabaseName()});
    }
    [[noreturn]] void TableFull() const {
        RaiseError(errTableFull,
                   {.TableName = FTable.GetProperTableName(), .DatabaseName = FTable.GetProperDatabaseName()});
    }

    // A page of the tree, checked for the shape every page on a path has.
    TPageRef Fetch(int32_t PageNum, bool IsRoot) {
        if (PageNum <= 0)
            Corrupt();
        TLarderBuffer* Buffer = nullptr;
        // Under the table write lock (or exclusively) no change by others can
        // be reported; a report here means the tree cannot be trusted.
        if (!FTable.GetPage(&FCursor, FIndexPos, PageNum, Buffer))
            Corrupt();
        // The page is put into its holder before the checks, so a page that fails them is put back
        // as the error passes.
        TPageRef Page(FTable, static_cast<TLarderPage*>(Buffer));
        const uint8_t Type = Page->GetPageType();
        const bool RootType = Type == ptRootBranch || Type == ptRootLeaf;
        // A page in the tree has at least one key, and a root type belongs to level 1 and nowhere
        // else. A child pointer that leads back to the root is caught by this as well.
        if (Page->GetNumberOfKeys() == 0 || RootType != IsRoot || Type > ptRootLeaf)
            Corrupt();
        return Page;
    }

    // A sibling or neighbour: same level, never the root.
    TPageRef FetchNeighbour(int32_t PageNum) { return Fetch(PageNum, false); }

    // The new page is returned held. Its type, links and place in the tree are up to the caller.
    TPageRef Allocate() {
        TLarderPage* Page = nullptr;
        if (!FIndexFile.AllocateIndexPage(&FCursor, FIndexPos, Page))
            Corrupt();
        return TPageRef(FTable, Page);
    }

    // The entry with an equal key, else the last with a smaller one; 0 when
    // every key is greater.
    int32_t SearchLastNotAbove(const TLarderPage& Page, const uint8_t* Key, bool& Equal) const {
        return FFormat.FindLastAtOrBelow(Page.GetContent(), Page.GetEntrySize(), Page.GetNumberOfKeys(), Key, FKeySize,
                                         Equal);
    }

    // Holds every page from the root to the leaf for Key and records the
    // path; returns the leaf's level.
    int Descend(int32_t Root, const uint8_t* Key) {
        // Unlike Exists, this keeps the whole path held and writes level, positions and parent
        // pages into the cursor. InsertEntry, Split, RemoveEntry and Rebalance all read that path
        // instead of searching again.
        int32_t PageNum = Root;
        // The root has no parent; Split takes a 0 found here as a sign that it cannot go further
        // up.
        FCursor.FParentPages[1] = 0;
        for (int Level = 1;; ++Level) {
            if (Level > MaxIndexLevels)
                Corrupt();
            FPath[Level] = Fetch(PageNum, Level == 1);
            TLarderPage& Page = *FPath[Level].Get();
            bool Equal = false;
            int32_t P = SearchLastNotAbove(Page, Key, Equal);
            if (Page.IsLeaf()) {
                FCursor.FIndexKeyCounters[Level] = P;
                FCursor.FCurIndexLevel = uint8_t(Level);
                return Level;
            }
            // A key below every separator belongs to the first child.
            P = std::max(P, 1);
            FCursor.FIndexKeyCounters[Level] = P;
            PageNum = Page.GetRecordNumber(P);
            // Keeps the write inside the levels that are allowed; if the deepest one is still a
            // branch, the next turn of the loop raises.
            if (Level + 1 <= MaxIndexLevels)
                FCursor.FParentPages[Level + 1] = int32_t(Page.Number());
        }
    }

    // The first key of the page at Level changed: carry it up while the
    // changed entry is the first of its page.
    void PropagateFirstKey(int Level) {
        // A parent's entry holds the first key of its child. If the page is entry 3 of its parent,
        // entry 3 is updated and the loop stops; if it is entry 1, the parent's own first key has
        // changed and the next level needs it too.
        for (int L = Level; L > 1; --L) {
            TLarderPage& Parent = *FPath[L - 1].Get();
            const int32_t C = FCursor.FIndexKeyCounters[L - 1];
            Parent.UpdateKey(FPath[L]->GetKey(1), C);
            if (C != 1)
                break;
        }
    }

    // Inserts an entry after position After of the page at Level, then fixes
    // separators and splits as needed.
    void InsertEntry(int Level, int32_t After, const uint8_t* Key, int32_t Number, int32_t LowerCount) {
        TLarderPage& Page = *FPath[Level].Get();
        // InsertKey changes K to the position the entry was given, which the calls below depend
        // on.
        int32_t K = After;
        Page.InsertKey(Key, K);
        Page.SetRecordNumber(K, Number);
        if (Page.IsBranch())
            Page.SetLowerKeyCount(K, LowerCount);
        // Called once the entry is complete, as an insertion and not a removal.
        Page.UpdateKeyCompression(K, true, false);
        FCursor.FIndexKeyCounters[Level] = K;
        // The separators above must be right before a split, which adds a further entry to the
        // parent next to the one for this page.
        if (K == 1)
            PropagateFirstKey(Level);
        // The entry goes in first and the page may be overfull for a moment; splitting brings it
        // back to size. Nothing may use the page as finished before this test.
        if (Page.PageDataOverflowed())
            Split(Level);
    }

    void Split(int Level) {
        // Divides an overfull page in two and enters the new right half in the parent. That can
        // overfill the parent, so splits may climb through InsertEntry until the root itself is
        // divided.
        TLarderPage& Page = *FPath[Level].Get();
        // Read before SplitEntriesInto, so the decision below rests on what the page was when it
        // overflowed.
        const bool WasRoot = Page.GetPageType() == ptRootBranch || Page.GetPageType() == ptRootLeaf;
        // A new root would make the tree deeper than any walk goes: the index
        // is full (the failed change is undone by the caller).
        if (WasRoot && (Level != 1 || FLeafLevel >= MaxIndexLevels))
            TableFull();
        TPageRef NewPage = Allocate();
        Page.SplitEntriesInto(*NewPage.Get());
        ++FCursor.FKeyStats.Splits;

        // The old right link is saved before it is replaced. If page 5 was followed by 9 and the
        // new page is 12, the level becomes 5, 12, 9 with links in both directions.
        const int32_t Right = Page.GetRightNumber();
        NewPage->SetLeftNumber(int32_t(Page.Number()));
        NewPage->SetRightNumber(Right);
        if (Right != 0) {
            TPageRef Neighbour = FetchNeighbour(Right);
            // The neighbour has to point back at this page; if it does not, the chain is broken
            // and linking on would spread the damage.
            if (Neighbour->GetLeftNumber() != int32_t(Page.Number()))
                Corrupt();
            Neighbour->SetLeftNumber(int32_t(NewPage->Number()));
        }
        Page.SetRightNumber(int32_t(NewPage->Number()));

        // Both totals are taken after the entries have been divided, so together they cover the
        // new key as well.
        const int32_t OldTotal = Page.GetTotalLowerKeyCount();
        const int32_t NewTotal = NewPage->GetTotalLowerKeyCount();
        if (WasRoot) {
            // The old root stays where it is and becomes the left child; the new root starts with
            // two entries, one for each half. This is the one place where an insertion makes the
            // tree deeper.
            TPageRef Root = Allocate();
            Root->SetPageType(ptRootBranch);
            int32_t K = 0;
            Root->InsertKey(Page.GetKey(1), K);
            Root->SetRecordNumber(K, int32_t(Page.Number()));
            Root->SetLowerKeyCount(K, OldTotal);
            // K still holds the position of the first entry, so the second one is inserted after
            // it.
            Root->InsertKey(NewPage->GetKey(1), K);
            Root->SetRecordNumber(K, int32_t(NewPage->Number()));
            Root->SetLowerKeyCount(K, NewTotal);
            FTable.SetRootPageNumber(FIndexPos, int32_t(Root->Number()));
            ++FCursor.FKeyStats.RootSplits;
            return;
        }
        if (Level < 2 || FCursor.FParentPages[Level] == 0)
            Corrupt();
        TLarderPage& Parent = *FPath[Level - 1].Get();
        const int32_t C = FCursor.FIndexKeyCounters[Level - 1];
        // The parent's entry counted the keys of both halves. If it stood at 11 and the page was
        // divided into 6 and 5, it goes back to 6 and the new entry brings the other 5.
        Parent.SetLowerKeyCount(C, OldTotal);
        InsertEntry(Level - 1, C, NewPage->GetKey(1), int32_t(NewPage->Number()), NewTotal);
    }

    // Takes the page at Level out of its level: its neighbours link past it.
    void Unlink(TLarderPage& Page) {
        // Reads the links of the page being removed, so it has to run before the page is released.
        // Of the pages 4, 7 and 9, removing 7 links 4 and 9 to each other.
        const int32_t Left = Page.GetLeftNumber();
        const int32_t Right = Page.GetRightNumber();
        if (Left != 0) {
            TPageRef Neighbour = FetchNeighbour(Left);
            if (Neighbour->GetRightNumber() != int32_t(Page.Number()))
                Corrupt();
            Neighbour->SetRightNumber(Right);
        }
        if (Right != 0) {
            TPageRef Neighbour = FetchNeighbour(Right);
            if (Neighbour->GetLeftNumber() != int32_t(Page.Number()))
                Corrupt();
            Neighbour->SetLeftNumber(Left);
        }
    }

    // Removes one entry and repairs what follows from it: the first key above, an emptied page, or
    // a branch page that has become too small. It calls itself one level up when a page leaves the
    // tree.
    void RemoveEntry(int Level, int32_t Position) {
        TLarderPage& Page = *FPath[Level].Get();
        // Done while the entry is still in the page, since afterwards Position would refer to the
        // entry behind it.
        if (Page.IsLeaf())
            Page.UpdateKeyCompression(Position, false, false);
        int32_t K = Position;
        Page.DeleteKey(K);
        if (Page.GetNumberOfKeys() > 0) {
            // The entry behind the removed one is now the first, so the separators above must take
            // over its key.
            if (Position == 1)
                PropagateFirstKey(Level);
            // Leaf pages are not merged: one stays in the tree until its last key is gone. Branch
            // pages alone are kept reasonably full.
            if (Page.IsBranch())
                Rebalance(Level);
            return;
        }
        // An empty page never stays in the tree.
        if (Level == 1) {
            // The last key of the index is gone. Root 0 marks the index as empty, and the next
            // Insert starts a new root leaf.
            FTable.SetRootPageNumber(FIndexPos, 0);
            FIndexFile.ReleaseIndexPage(Page);
            return;
        }
        // Neighbours are relinked before the page is given back, because Unlink reads its links
        // and compares its number.
        Unlink(Page);
        FIndexFile.ReleaseIndexPage(Page);
        ++FCursor.FKeyStats.PagesRemoved;
        // The parent still has an entry for the page that was released. Descend recorded its
        // position, so it can be removed without a search.
        RemoveEntry(Level - 1, FCursor.FIndexKeyCounters[Level - 1]);
    }

    // Moves Count entries from the front of Source to the end of Target.
    static void MoveFrontToEnd(TLarderPage& Source, TLarderPage& Target, int32_t Count) {
        // Keeps the order of keys when Target is the left neighbour of Source. The entries are
        // copied before they are deleted, so none is lost between the two calls.
        Target.InsertEntries(Target.GetNumberOfKeys(), Source, 1, Count);
        Source.DeleteEntries(1, Count);
    }
    // Moves Count entries from the end of Source to the front of Target.
    static void MoveEndToFront(TLarderPage& Source, TLarderPage& Target, int32_t Count) {
        // First is the position of the earliest entry to move: with 7 entries and Count 3 it is 5,
        // so entries 5 to 7 go to the front of the right neighbour.
        const int32_t First = Source.GetNumberOfKeys() - Count + 1;
        Target.InsertEntries(0, Source, First, Count);
        Source.DeleteEntries(First, Count);
    }

    // A branch page that lost an entry: hand the root over, merge with a
    // sibling or take entries from it.
    void Rebalance(int Level) {
        // Works with siblings under the same parent, so the separators and counts to be corrected
        // are all in one page that is already held.
        TLarderPage& Page = *FPath[Level].Get();
        const int32_t Max = int32_t(Page.GetMaximumKeys());
        const int32_t N = Page.GetNumberOfKeys();
        if (Level == 1) {
            // The root may be nearly empty; it is given up when a single child is left, because
            // that level no longer decides anything.
            if (N < Max / 2 && N == 1)
                HandOverRoot();
            return;
        }
        // A page that is at least half full is left alone. With a maximum of 10 that means 5
        // entries or more.
        if (N >= Max / 2)
            return;
        TLarderPage& Parent = *FPath[Level - 1].Get();
        const int32_t C = FCursor.FIndexKeyCounters[Level - 1];
        const int32_t ParentCount = Parent.GetNumberOfKeys();
        // The left sibling is tried first. It exists exactly when this page is not the first entry
        // of its parent.
        if (C > 1) {
            const int32_t LeftNum = Parent.GetRecordNumber(C - 1);
            // The parent's entries and the links between the pages describe the same order.
            // Entries are moved only if both agree.
            if (Page.GetLeftNumber() != LeftNum)
                Corrupt();
            TPageRef Left = FetchNeighbour(LeftNum);
            if (Left->GetRightNumber() != int32_t(Page.Number()) || !Left->IsBranch())
                Corrupt();
            const int32_t LeftN = Left->GetNumberOfKeys();
            // The sum must stay below the maximum, so a merged page has room for another entry.
            // With a maximum of 10, 5 and 4 entries are merged, while 6 and 4 are shared out anew.
            if (LeftN + N < Max) {
                // All entries go to the left page, whose first key stays the same. Its separator
                // in the parent therefore remains valid and just its count has to be set.
                MoveFrontToEnd(Page, *Left.Get(), N);
                const int32_t Right = Page.GetRightNumber();
                Left->SetRightNumber(Right);
                if (Right != 0) {
                    TPageRef Neighbour = FetchNeighbour(Right);
                    Neighbour->SetLeftNumber(int32_t(Left->Number()));
                }
                FIndexFile.ReleaseIndexPage(Page);
                Parent.SetLowerKeyCount(C - 1, Left->GetTotalLowerKeyCount());
                ++FCursor.FKeyStats.Merges;
                // The sibling is put back before going up: if the parent is the root and is left
                // with one entry, HandOverRoot fetches this same page as the new root.
                Left.Reset();
                RemoveEntry(Level - 1, C);
                return;
            }
            const int32_t Total = LeftN + N;
            // The left page keeps the odd entry: a total of 11 is divided into 6 and 5.
            const int32_t LeftKeeps = (Total + 1) / 2;
            if (LeftN > LeftKeeps)
                MoveEndToFront(*Left.Get(), Page, LeftN - LeftKeeps);
            else if (LeftN < LeftKeeps)
                MoveFrontToEnd(Page, *Left.Get(), LeftKeeps - LeftN);
            // This page now begins with another key. Its entry is not the parent's first, as C is
            // above 1, so nothing further up needs changing.
            Parent.UpdateKey(Page.GetKey(1), C);
            Parent.SetLowerKeyCount(C, Page.GetTotalLowerKeyCount());
            Parent.SetLowerKeyCount(C - 1, Left->GetTotalLowerKeyCount());
            ++FCursor.FKeyStats.Redistributions;
            return;
        }
        // Reached when the page is the first child, so the right sibling is the one left to try.
        if (ParentCount > 1) {
            const int32_t RightNum = Parent.GetRecordNumber(C + 1);
            if (Page.GetRightNumber() != RightNum)
                Corrupt();
            TPageRef Right = FetchNeighbour(RightNum);
            if (Right->GetLeftNumber() != int32_t(Page.Number()) || !Right->IsBranch())
                Corrupt();
            const int32_t RightN = Right->GetNumberOfKeys();
            if (RightN + N < Max) {
                MoveEndToFront(Page, *Right.Get(), N);
                // Although it is the first child here, the page can have a left neighbour under
                // another parent, and that one must now link to the right sibling.
                const int32_t LeftOfPage = Page.GetLeftNumber();
                Right->SetLeftNumber(LeftOfPage);
                if (LeftOfPage != 0) {
                    TPageRef Neighbour = FetchNeighbour(LeftOfPage);
                    Neighbour->SetRightNumber(int32_t(Right->Number()));
                }
                FIndexFile.ReleaseIndexPage(Page);
                // The right page begins with a smaller key after the merge, so its separator is
                // corrected before entry C goes. C is 1 here, so RemoveEntry then carries the
                // corrected key further up.
                Parent.UpdateKey(Right->GetKey(1), C + 1);
                Parent.SetLowerKeyCount(C + 1, Right->GetTotalLowerKeyCount());
                ++FCursor.FKeyStats.Merges;
                Right.Reset();
                RemoveEntry(Level - 1, C);
                return;
            }
            const int32_t Total = RightN + N;
            // Here the right page keeps the odd entry: 11 entries are divided into 5 for this page
            // and 6 for its sibling.
            const int32_t PageKeeps = Total / 2;
            if (N > PageKeeps)
                MoveEndToFront(Page, *Right.Get(), N - PageKeeps);
            else if (N < PageKeeps)
                MoveFrontToEnd(*Right.Get(), Page, PageKeeps - N);
            Parent.SetLowerKeyCount(C, Page.GetTotalLowerKeyCount());
            // Moving entries across the border changes the first key of the right page. This
            // page's own first key stays, so its separator does too.
            Parent.UpdateKey(Right->GetKey(1), C + 1);
            Parent.SetLowerKeyCount(C + 1, Right->GetTotalLowerKeyCount());
            ++FCursor.FKeyStats.Redistributions;
            return;
        }
        // The only child of its parent (pages of at most three entries): it
        // keeps its entries; an empty one was taken out above.
    }

    // A root branch page with a single entry gives the root to its child,
    // and so on down while the new root is such a page too.
    void HandOverRoot() {
        // Taken out of the path, so the old root is put back by this reference and FPath[1] no
        // longer names a page that has been released.
        TPageRef Root = std::move(FPath[1]);
        for (;;) {
            const int32_t ChildNum = Root->GetRecordNumber(1);
            // FetchNeighbour insists on a type that is not a root type, so the child must be
            // fetched before it is turned into a root.
            TPageRef Child = FetchNeighbour(ChildNum);
            Child->SetPageType(Child->IsBranch() ? ptRootBranch : ptRootLeaf);
            // A root is alone on its level, so it has no neighbours to link to.
            Child->SetLeftNumber(0);
            Child->SetRightNumber(0);
            // The table points to the new root before the old page is released, so the root number
            // does not refer to a freed page.
            FTable.SetRootPageNumber(FIndexPos, ChildNum);
            FIndexFile.ReleaseIndexPage(*Root.Get());
            ++FCursor.FKeyStats.RootHandOvers;
            // Moving the child in puts the old root back and lets the loop look at the new one.
            Root = std::move(Child);
            if (!Root->IsBranch())
                return;
            const int32_t Max = int32_t(Root->GetMaximumKeys());
            if (!(Root->GetNumberOfKeys() < Max / 2 && Root->GetNumberOfKeys() == 1))
                return;
        }
    }

    TLarderCursor& FCursor;
    TLarderTableManager& FTable;
    TLarderIndexFile& FIndexFile;
    const TLarderKeyFormat& FFormat;
    const uint8_t FIndexPos;
    const uint32_t FKeySize;
    // Indexed by level with the root at 1, so slot 0 stays unused. The pages are held from Descend
    // until the object is destroyed.
    std::array<TPageRef, MaxIndexLevels + 1> FPath;
    int FLeafLevel = 0; // depth of the tree an insertion descended
};

// Just looks: neither the index nor the cursor's recorded position is changed. The duplicate
// checks depend on that, as they run before the change has touched a page.
bool TLarderCursor::KeyInIndex(uint8_t IndexPos, const uint8_t* Key) {
    TIndexTree Tree(*this, IndexPos);
    return Tree.Exists(Key);
}

// Overwrites the cursor's recorded path with that of the index given here, which may not be the
// selected one. The change methods therefore reposition the cursor afterwards when they refresh
// the view.
void TLarderCursor::InsertKeyInIndex(uint8_t IndexPos, const uint8_t* Key, int32_t RecordNumber) {
    TIndexTree Tree(*this, IndexPos);
    Tree.Insert(Key, RecordNumber);
}

// RecordNumber guards unique indexes: an entry that belongs to another live record with this key
// is left in place. Passing 0 removes the key whoever holds it.
void TLarderCursor::DeleteKeyInIndex(uint8_t IndexPos, const uint8_t* Key, int32_t RecordNumber) {
    TIndexTree Tree(*this, IndexPos);
    Tree.Delete(Key, RecordNumber);
}

void TLarderCursor::InsertIndexKey(const uint8_t* Key, int32_t RecordNumber) {
    // A position without a key format means there is no index to maintain, so the call does
    // nothing.
    if (FIndexPos >= FIndexKeyFormats.size())
        return;
    InsertKeyInIndex(FIndexPos, Key, RecordNumber);
}

void TLarderCursor::DeleteIndexKey(const uint8_t* Key) {
    if (FIndexPos >= FIndexKeyFormats.size())
        return;
    // Whichever record holds it.
    DeleteKeyInIndex(FIndexPos, Key, 0);
}

void TLarderCursor::ReplaceIndexKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber) {
    if (FIndexPos >= FIndexKeyFormats.size())
        return;
    // Tested before anything is removed, so a missing old key raises while the index is still as
    // it was.
    if (!KeyInIndex(FIndexPos, OldKey))
        RaiseError(errIndexPageCorrupt,
                   {.TableName = GetProperTableName(), .DatabaseName = FTableManager->GetProperDatabaseName()});
    DeleteKeyInIndex(FIndexPos, OldKey, RecordNumber);
    InsertKeyInIndex(FIndexPos, NewKey, RecordNumber);
}

// ---------------------------------------------------------------------------
// Record preparation
// ---------------------------------------------------------------------------

void TLarderCursor::ClearRecord(uint8_t* RecordBuffer) const {
    if (RecordBuffer != nullptr)
        std::memset(RecordBuffer, 0, FRecordSize);
}

void TLarderCursor::InitRecord(uint8_t* RecordBuffer) {
    ClearRecord(RecordBuffer);
    if (RecordBuffer == nullptr)
        return;
    // The clock is read once, at the first default that gets this far, and shared by the rest.
    // Date and time defaults in one record therefore belong to the same moment.
    bool HaveClock = false;
    TLarderClockReading Now;
    uint8_t Value[MaxValueBytes];
    for (const TLarderFieldDefinition& Field : FFieldDefinitions) {
        // A field without a default stays as ClearRecord left it, and BLOB fields take none.
        if (Field.Default.Empty() || Field.DataType == dtBlob)
            continue;
        const std::string Text = Field.Default.Get();
        // Handled apart from the other defaults, because each field needs a newly made value and
        // not one taken from the clock reading.
        if (Field.DataType == dtString && IsCurrentConstant(Text, CurrentGuidText)) {
            const std::string Guid = NewGuidText();
            std::memset(Value, 0, sizeof(Value));
            // At most one byte less than the buffer is copied, so the zero filled in above remains
            // as the terminator.
            std::memcpy(Value, Guid.data(), std::min<size_t>(Guid.size(), sizeof(Value) - 1));
            PutField(Field.FieldNum, RecordBuffer, Value);
            continue;
        }
        if (!HaveClock) {
            os::LocalNow(Now.DayNumber, Now.Milliseconds);
            HaveClock = true;
        }
        std::memset(Value, 0, sizeof(Value));
        // A default text that does not fit the field's type stops the whole preparation with an
        // error; fields handled earlier have already been filled in.
        if (!FieldValueFromText(Field, Text, Value, &Now)) {
            const char* Kind = Field.DataType == dtDate                               ? "date"
                               : Field.DataType == dtTime                             ? "time"
                               : Field.DataType == dtTimeStamp                        ? "date and time"
                               : Field.DataType == dtBoolean                          ? "boolean"
                               : Field.DataType == dtFloat || Field.DataType == dtBcd ? "floating point value"
                                                                                      : "integer value";
            throw EDatabaseError("'" + Text + "' is not a valid " + Kind);
        }
        PutField(Field.FieldNum, RecordBuffer, Value);
    }
}

namespace {

// Compares a field's stored value with a limit's value bytes in the order of
// its type; strings with the table's collation, case-sensitive.
int CompareFieldToLimit(const TLarderFieldDefinition& Field, const uint8_t* Value, const uint8_t* Limit,
                        uint32_t LocaleID) {
    switch (Field.DataType) {
    case dtString: {
        const auto* A = reinterpret_cast<const char*>(Value);
        const auto* B = reinterpret_cast<const char*>(Limit);
        // The length is limited to DataSize, so a value without a terminator is not read past its
        // field.
        const std::string_view TextA(A, strnlen(A, Field.DataSize));
        const std::string_view TextB(B, strnlen(B, Field.DataSize));
        if (LocaleID == AnsiStandardLocaleID) {
            const int R = TextA.compare(TextB);
            // Bytes compare unsigned.
            const size_t Common = std::min(TextA.size(), TextB.size());
            // The shared bytes decide first. If they are equal, R decides by length, so "ab" comes
            // before "abc".
            const int M = std::memcmp(TextA.data(), TextB.data(), Common);
            if (M != 0)
                return M < 0 ? -1 : 1;
            return R < 0 ? -1 : (R > 0 ? 1 : 0);
        }
        const int R = os::CompareString(os::LocaleCollator(LocaleID, os::ckKey), TextA, TextB);
        return R < 0 ? -1 : (R > 0 ? 1 : 0);
    }
    case dtDate:
    case dtTime: return CompareValues(Load<int32_t>(Value), Load<int32_t>(Limit));
    case dtTimeStamp:
    case dtFloat: return CompareValues(Load<double>(Value), Load<double>(Limit));
    // Both sides are reduced to true or false first, so two different nonzero values count as
    // equal.
    case dtBoolean: return CompareValues(Load<uint16_t>(Value) != 0, Load<uint16_t>(Limit) != 0);
    case dtSmallInt: return CompareValues(Load<int16_t>(Value), Load<int16_t>(Limit));
    case dtWord: return CompareValues(Load<uint16_t>(Value), Load<uint16_t>(Limit));
    case dtInteger: return CompareValues(Load<int32_t>(Value), Load<int32_t>(Limit));
    case dtLargeInt: return CompareValues(Load<int64_t>(Value), Load<int64_t>(Limit));
    case dtBcd: {
        TBcd A{}, B{};
        std::memcpy(&A, Value, sizeof(TBcd));
        std::memcpy(&B, Limit, sizeof(TBcd));
        // The two numbers are compared as currency values, so a difference that does not survive
        // that conversion does not count.
        int64_t CA = 0, CB = 0;
        BcdToCurrency(A, CA);
        BcdToCurrency(B, CB);
        return CompareValues(CA, CB);
    }
    case dtBytes:
    case dtVarBytes: {
        // Compares all DataSize bytes. Both buffers were cleared beforehand, so the part behind a
        // shorter value is zero.
        const int M = std::memcmp(Value, Limit, Field.DataSize);
        return M < 0 ? -1 : (M > 0 ? 1 : 0);
    }
    // A type without an order of its own compares as equal and so cannot break a limit.
    default: return 0;
    }
}

} // namespace

// Checks required fields, minimum and maximum, and raises at the first violation. It changes
// nothing in the record, so it can run before any slot or page is touched.
void TLarderCursor::CheckRecordValidity(const uint8_t* RecordBuffer) {
    uint8_t Value[MaxValueBytes];
    uint8_t Limit[MaxValueBytes];
    TLarderClockReading Now;
    bool HaveClock = false;
    for (const TLarderFieldDefinition& Field : FFieldDefinitions) {
        const bool Required = Field.Required != 0;
        if (!Required && Field.Minimum.Empty() && Field.Maximum.Empty())
            continue;
        std::memset(Value, 0, sizeof(Value));
        const bool IsNull = GetFieldValue(Field, RecordBuffer, Value);
        auto Raise = [&](uint16_t Code) {
            RaiseError(Code, {.FieldName = Field.FieldName.Get(),
                              .TableName = GetProperTableName(),
                              .DatabaseName = FTableManager->GetProperDatabaseName()});
        };
        if (Required && IsNull)
            Raise(errRequiredValue);
        // A BLOB can be required, but it has no value bytes to compare with a limit.
        if (Field.DataType == dtBlob)
            continue;
        // A null string compares as the empty text; other null fields are not compared.
        if (IsNull && Field.DataType != dtString)
            continue;
        // The value is cleared again so that a null string really compares as empty text. With a
        // minimum of "A" a null string is refused, because the empty text comes first.
        if (IsNull)
            std::memset(Value, 0, sizeof(Value));
        if (!HaveClock && (!Field.Minimum.Empty() || !Field.Maximum.Empty())) {
            os::LocalNow(Now.DayNumber, Now.Milliseconds);
            HaveClock = true;
        }
        if (!Field.Minimum.Empty()) {
            std::memset(Limit, 0, sizeof(Limit));
            // A limit whose text cannot be converted to the field's type is passed over, so it
            // restricts nothing.
            if (FieldValueFromText(Field, Field.Minimum.Get(), Limit, &Now) &&
                CompareFieldToLimit(Field, Value, Limit, FLocaleID) < 0)
                Raise(errMinValue);
        }
        if (!Field.Maximum.Empty()) {
            std::memset(Limit, 0, sizeof(Limit));
            if (FieldValueFromText(Field, Field.Maximum.Get(), Limit, &Now) &&
                CompareFieldToLimit(Field, Value, Limit, FLocaleID) > 0)
                Raise(errMaxValue);
        }
    }
}

// Works in two passes. With Increment false it fills blank fields of an image; with true it moves
// the table's counter once the record is in its slot. A record refused in between therefore leaves
// the counter unchanged.
void TLarderCursor::SetAutoIncFields(uint8_t* RecordBuffer, bool Increment) {
    for (const TLarderFieldDefinition& Field : FFieldDefinitions) {
        if (!IsAutoIncField(Field))
            continue;
        int32_t Value = 0;
        const bool Blank = GetFieldValue(Field, RecordBuffer, &Value);
        if (!Increment) {
            // A value the caller supplied is kept; the next number goes to a blank field alone.
            // The counter itself is not moved here.
            if (Blank) {
                Value = NextCounterValue(FTableManager->GetLastAutoIncID());
                PutFieldValue(Field, RecordBuffer, &Value);
            }
            continue;
        }
        if (Blank)
            continue;
        const int32_t Last = FTableManager->GetLastAutoIncID();
        // The counter does not go back: with Last 10, a value of 7 leaves it at 10 and a value of
        // 25 moves it to 25. At the largest int32_t it takes the new value as it is, so numbering
        // can start again.
        const int32_t NewLast = Last == std::numeric_limits<int32_t>::max() ? Value : std::max(Last, Value);
        FTableManager->SetLastAutoIncID(NewLast);
        // The session remembers the number as well, whether it was generated or supplied by the
        // caller.
        SessionManager().FSessionLastAutoInc = uint32_t(Value);
    }
}

// Uses the same two passes as SetAutoIncFields: first the ID goes into the image, later the
// table's counter catches up.
void TLarderCursor::SetRecordID(uint8_t* RecordBuffer, bool Increment) {
    if (!Increment) {
        // While FSuppressRecordIDs is set, the ID that came with the buffer is kept.
        if (!FSuppressRecordIDs)
            larder::SetRecordID(RecordBuffer, NextCounterValue(FTableManager->GetLastRecordID()));
        return;
    }
    const int32_t ID = larder::GetRecordID(RecordBuffer);
    const int32_t Last = FTableManager->GetLastRecordID();
    // After the wrap from 2147483647 the IDs start again at 1.
    if (Last == std::numeric_limits<int32_t>::max() && ID == 1)
        FTableManager->SetLastRecordID(ID);
    else
        FTableManager->SetLastRecordID(std::max(Last, ID));
}

// Without BLOB fields the bytes from RecordFieldsOffset on are hashed directly. Otherwise a
// cleaned copy is hashed, since a BLOB field may hold a handle at one time and a block number at
// another.
void TLarderCursor::CalcRecordHash(const uint8_t* RecordBuffer, TMD5Digest& Digest) {
    TLarderMD5 MD5;
    if (!FTableManager->HasBlobFields()) {
        MD5.Update(RecordBuffer + RecordFieldsOffset, FRecordSize - RecordFieldsOffset);
        Digest = MD5.Final();
        return;
    }
    // BLOB and hidden fields stay zero in the image the hash is taken over.
    uint8_t* Image = FHashRecord->Data();
    // The image is reused between calls, so it has to be cleared: the bytes skipped below would
    // otherwise carry over from the previous record.
    std::memset(Image, 0, FRecordSize);
    for (const TLarderFieldDefinition& Field : FFieldDefinitions) {
        if (Field.DataType == dtBlob || Field.Hidden != 0)
            continue;
        // One byte more than DataSize, as the null flag stands in front of the value. A null field
        // and a field holding zero thus give different hashes.
        std::memcpy(Image + Field.Offset, RecordBuffer + Field.Offset, size_t(Field.DataSize) + 1);
    }
    MD5.Update(Image + RecordFieldsOffset, FRecordSize - RecordFieldsOffset);
    Digest = MD5.Final();
}

// ---------------------------------------------------------------------------
// Edits
// ---------------------------------------------------------------------------

namespace {

// Whether the caller's image no longer describes the cursor's current
// record: another hash, a deleted record, or another record altogether.
bool RecordChanged(const uint8_t* Caller, const uint8_t* Current) {
    if (GetRecordStatus(Current) == RecordDeleted)
        return true;
    // A deleted slot can be taken by a new record. The record number would then still match, but
    // the ID does not.
    if (GetRecordID(Caller) != GetRecordID(Current))
        return true;
    return std::memcmp(Caller + RecordHashOffset, Current + RecordHashOffset, sizeof(TMD5Digest)) != 0;
}

} // namespace

// Returns a cursor result code for a missing record; a refused lock or a changed record raises
// instead.
uint16_t TLarderCursor::GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt) {
    // Under the read protocol, ended also when an error passes.
    BeginRead();
    uint16_t Result = CursorResultOK;
    try {
        Result = CopyCurrentRecord(RecordBuffer, LockIt);
    } catch (...) {
        try {
            EndRead();
        } catch (...) {
            // The error of the edit start is the one that matters.
        }
        throw;
    }
    EndRead();
    return Result;
}

uint16_t TLarderCursor::CopyCurrentRecord(uint8_t* RecordBuffer, bool LockIt) {
    // LockIt starts an edit. Under a pessimistic protocol it takes the record lock here; otherwise
    // it just remembers the record, and DoModifyRecord looks for changes later.
    if (LockIt && !FBOF && !FEOF) {
        const int32_t RecordNumber = CurrentRecordNumber();
        const bool Pessimistic = SessionManager().FLockProtocol == lpPessimistic;
        if (Pessimistic && !LocksNothing() && FEditLockedRecord != RecordNumber) {
            if (FEditLockedRecord != 0) {
                // A previous edit of another record was left open: end it.
                const int32_t Previous = FEditLockedRecord;
                // Cleared before unlocking, so the cursor does not go on claiming the lock if
                // UnlockRecord raises.
                FEditLockedRecord = 0;
                UnlockRecord(Previous);
            }
            // The lock is taken before the comparison below, so no other session can change the
            // record between the check and the edit.
            LockRecord(RecordNumber);
            FEditLockedRecord = RecordNumber;
        }
        // With exclusive use nobody else can have changed the record. The record number is
        // compared again, since the cursor may stand on another record by now.
        if (!Exclusive() && RecordBuffer != nullptr &&
            (RecordChanged(RecordBuffer, FCurrentRecord->Data()) || CurrentRecordNumber() != RecordNumber)) {
            // A refused edit must not leave its lock behind.
            if (FEditLockedRecord == RecordNumber) {
                FEditLockedRecord = 0;
                UnlockRecord(RecordNumber);
            }
            RaiseError(errRecordChanged,
                       {.TableName = GetProperTableName(), .DatabaseName = FTableManager->GetProperDatabaseName()});
        }
        // This before image is what DoModifyRecord later compares with the current record and what
        // the update triggers receive as the old one.
        std::memcpy(FLastRecord->Data(), FCurrentRecord->Data(), FRecordSize);
        FLastRecord->SetNumber(uint32_t(RecordNumber));
    }
    // Both flags together mean there is no record at all; one alone means the cursor stands before
    // the first or after the last. The caller gets a cleared buffer and a code, not an error.
    if (FBOF && FEOF) {
        ClearRecord(RecordBuffer);
        return errNoCurrentRecord;
    }
    if (FBOF || FEOF) {
        ClearRecord(RecordBuffer);
        return FBOF ? errBeginningOfTable : errEndOfTable;
    }
    if (RecordBuffer != nullptr)
        std::memcpy(RecordBuffer, FCurrentRecord->Data(), FRecordSize);
    return CursorResultOK;
}

// Ends an edit: the lock goes and the before image is emptied. Open BLOBs are not touched here;
// CancelAllBlobs deals with those.
void TLarderCursor::CancelRecord() {
    if (FEditLockedRecord != 0) {
        const int32_t Locked = FEditLockedRecord;
        FEditLockedRecord = 0;
        // Only a pessimistic edit start takes this lock.
        UnlockRecord(Locked);
    }
    std::memset(FLastRecord->Data(), 0, FRecordSize);
}

void TLarderCursor::CheckNotReadOnly() {
    // Any of the three, the table, the database or the cursor's own options, is enough to refuse.
    // The callers test this outside their retry loops, so the refusal does not reach the error
    // hook.
    if (FTableManager->ReadOnly() || FDatabase.ReadOnly() || FOptions.ReadOnly)
        RaiseError(errAccessDenied,
                   {.TableName = GetProperTableName(), .DatabaseName = FTableManager->GetProperDatabaseName()});
}

uint8_t TLarderCursor::AskRecordErrorHook(uint8_t ErrorType, int32_t RecordNumber, uint8_t* RecordBuffer,
                                          const std::exception& E) {
    // The answer is preset to raising, so a hook that leaves Response alone lets the error pass.
    uint8_t Response = erRaise;
    FTableManager->EngineManager().Error(ErrorType, &SessionManager(), &FDatabase, this, RecordNumber, RecordBuffer, E,
                                         Response);
    return Response;
}

int TLarderCursor::CallRecordErrorHook(uint16_t /*ErrorCode*/, uint8_t ErrorType) {
    // Works inside a catch block alone, where there is a current exception; called elsewhere it
    // answers erRaise.
    std::exception_ptr Current = std::current_exception();
    if (!Current)
        return erRaise;
    try {
        std::rethrow_exception(Current);
    } catch (const std::exception& E) {
        return AskRecordErrorHook(ErrorType, CurrentRecordNumber(), nullptr, E);
    } catch (...) {
        return erRaise;
    }
}

void TLarderCursor::CallTrigger(uint8_t TriggerType, int32_t RecordNumber, uint8_t* RecordBuffer,
                                uint8_t* OldRecordBuffer) {
    FTableManager->EngineManager().Trigger(TriggerType, &SessionManager(), &FDatabase, this, RecordNumber, RecordBuffer,
                                           OldRecordBuffer);
}

void TLarderCursor::RefreshRangeAndFiltersForChange(int32_t RecordNumber, bool Present) {
    if (FIndexPos == NoIndexPos && FFiltersInEffect) {
        // Physical order: the bitmap holds every record in use.
        const bool WasSet =
            RecordNumber > 0 && RecordNumber <= FFilterBitmap.BitCount() && FFilterBitmap.BitSet(RecordNumber);
        // Bit and count change together, and just when the bit really changes. Calling this twice
        // for the same record does not count it twice.
        if (Present && !WasSet) {
            if (FFilterBitmap.BitCount() < RecordNumber)
                FFilterBitmap.SetBitCount(RecordNumber);
            FFilterBitmap.SetBit(RecordNumber);
            ++FFilterRecordCount;
        } else if (!Present && WasSet) {
            FFilterBitmap.ClearBit(RecordNumber);
            --FFilterRecordCount;
        }
    }
    // Runs in every case, also when no filter bitmap had to be corrected.
    RefreshRange();
}

// ---------------------------------------------------------------------------
// Append, modify, delete
// ---------------------------------------------------------------------------

void TLarderCursor::EndAppendOrModify(bool Succeeded, uint8_t RememberedIndex, bool RefreshView, int32_t RecordNumber,
                                      int32_t Locked, bool WriteBegun) {
    // The common end of an append and a modify. The order matters: the index is selected again
    // before the view is refreshed, and the record lock goes before the write protocol ends.
    TCleanupSteps Steps;
    if (FIndexPos != RememberedIndex)
        Steps.Run([&] { SelectIndex(RememberedIndex); });
    if (RefreshView)
        Steps.Run([&] {
            // The cursor stands on the changed record, not on a crack.
            FBOF = false;
            FEOF = false;
            RefreshRangeAndFilterUpdate(RecordNumber, nullptr, FLastRecord->Data());
            RepositionCurrentRecord();
        });
    if (Locked != 0)
        Steps.Run([&] { UnlockRecord(Locked); });
    if (WriteBegun)
        Steps.Run([&] { EndWrite(); });
    // After a failure the steps' own errors are dropped, because the caller rethrows the first
    // one. The before image is kept as well, so a retried modify can still compare against the
    // start of its edit.
    if (Succeeded) {
        std::memset(FLastRecord->Data(), 0, FRecordSize);
        Steps.RethrowFirst();
    }
}

void TLarderCursor::AppendRecord(uint8_t* RecordBuffer, bool RefreshFilter, bool SetRecordHash, bool SkipKeyChecks,
                                 bool SkipAutoInc, bool CopyRecordNo) {
    CheckNotReadOnly();
    // A retry runs the whole append again, the before trigger included. erAbort ends the call
    // without an error, and any other answer but erRetry passes the error on.
    for (;;) {
        try {
            DoAppendRecord(RecordBuffer, RefreshFilter, SetRecordHash, SkipKeyChecks, SkipAutoInc, CopyRecordNo);
            return;
        } catch (const std::exception& E) {
            const uint8_t Response = AskRecordErrorHook(etAppendError, 0, RecordBuffer, E);
            if (Response == erAbort)
                return;
            if (Response != erRetry)
                throw;
        }
    }
}

// Everything that can refuse the record runs on a copy first; then slot, indexes and BLOBs are
// changed and flushed. Until the flush is done, an error undoes all of it.
void TLarderCursor::DoAppendRecord(uint8_t* RecordBuffer, bool RefreshFilter, bool SetRecordHash, bool SkipKeyChecks,
                                   bool SkipAutoInc, bool CopyRecordNo) {
    std::memset(FLastRecord->Data(), 0, FRecordSize);
    CallTrigger(ttBeforeInsert, 0, RecordBuffer, nullptr);

    TLarderTableManager& Table = *FTableManager;
    const uint8_t RememberedIndex = FIndexPos;
    bool WriteBegun = false;
    int32_t Locked = 0;
    bool Appended = false;
    int32_t RecordNumber = 0;
    bool ChangeBegun = false;
    std::vector<TBlobState> BlobStates;
    bool CurrentReplaced = false;
    int32_t OldCurRecordNumber = 0;
    uint32_t OldCurrentNumber = 0;
    // Shared by success and failure. It reads the flags below at the moment it is called, so each
    // must be set as soon as its step counts.
    auto Cleanup = [&](bool Succeeded) {
        EndAppendOrModify(Succeeded, RememberedIndex, RefreshFilter && Appended, RecordNumber, Locked, WriteBegun);
    };

    try {
        // Set before the call, so EndWrite also runs when BeginWrite fails halfway. ChangeBegun is
        // set early for the same reason.
        WriteBegun = true;
        BeginWrite();
        ChangeBegun = true;
        Table.BeginChange();
        BlobStates = SaveBlobStates(FBlobBuffers.Objects());

        TLarderDataFile& Data = Table.DataFile();
        const int32_t FreeHead = Data.GetNextFreeRecordNumber();
        // A deleted slot is used before the file grows. The number is worked out here, without
        // taking the slot, so that it can be locked first.
        RecordNumber = FreeHead != 0 ? FreeHead : Data.GetNextEndingRecord();
        LockRecord(RecordNumber);
        // Set after LockRecord has returned, so a lock that was not granted is not released in the
        // cleanup.
        Locked = LocksNothing() ? 0 : RecordNumber;

        // The new image, from the caller's buffer.
        uint8_t* Image = FScratchRecord->Data();
        // Work goes on in a copy. The caller's buffer gets just its record number back, and that
        // late, so a retry starts from the caller's data.
        std::memcpy(Image, RecordBuffer, FRecordSize);
        FScratchRecord->SetNumber(uint32_t(RecordNumber));
        SetRecordStatus(Image, RecordActive);
        if (!CopyRecordNo)
            SetRecordNo(Image, 0);
        const bool HasAutoInc = std::any_of(FFieldDefinitions.begin(), FFieldDefinitions.end(), IsAutoIncField);
        // Filled before the validity check, so a required auto-increment field left blank by the
        // caller passes.
        if (!SkipAutoInc && HasAutoInc)
            SetAutoIncFields(Image, false);
        CheckRecordValidity(Image);
        SetRecordID(Image, false);
        if (SetRecordHash) {
            TMD5Digest Digest;
            CalcRecordHash(Image, Digest);
            // The qualifier is needed because the parameter SetRecordHash hides the function of
            // that name.
            larder::SetRecordHash(Image, Digest);
        }

        // Refusals come before any block is touched.
        const uint8_t IndexCount = Table.GetIndexCount();
        if (!SkipKeyChecks) {
            // Position 0 is the primary index and the others follow up to IndexCount itself. With
            // two secondary indexes the loop visits 0, 1 and 2.
            for (uint8_t I = 0; I <= IndexCount; ++I) {
                const TLarderIndexDefinition* Definition = Table.GetIndexDefinition(I);
                if (Definition == nullptr || !Definition->KeyUnique)
                    continue;
                FIndexKeyFormats[I].GetKeyValues(Image, FNewKey.data());
                if (KeyInIndex(I, FNewKey.data())) {
                    const std::string Name = I == 0 ? std::string("Primary") : Definition->GetIndexName();
                    RaiseError(errDuplicateKey, {.IndexName = Name,
                                                 .TableName = GetProperTableName(),
                                                 .DatabaseName = Table.GetProperDatabaseName()});
                }
            }
        }

        // Take the slot.
        TLarderBufferGuard Guard(Data);
        int32_t Slot = 0;
        // The slot must be the one predicted above: the lock, the record number and the index
        // entries all refer to RecordNumber.
        if (!Data.TakeRecordSlot(this, Guard, Slot) || Slot != RecordNumber)
            Data.BufferCorruptError();
        TLarderRecord* Record = Guard.As<TLarderRecord>();
        const bool HasBlobs = Table.HasBlobFields();
        if (HasBlobs) {
            // A reused slot passes its BLOB chains on to the new record.
            CopyBlobBlocks(Record->Data(), Image, true);
            // The order is needed: the slot's chains are copied over the handles, then the block
            // numbers are settled between buffers and image, and the signatures of the dirty BLOBs
            // are renewed last.
            UpdateBlobBlocks(Image, true, true);
            UpdateBlobSignatures(Image, true);
        }
        Record->CopyBuffer(Image);
        // From here on the cleanup may move the cursor to the new record; an undo sets it back to
        // false.
        Appended = true;
        Table.IncRecordCount();
        if (HasAutoInc)
            SetAutoIncFields(Record->Data(), true);
        // This is the second pass of SetAutoIncFields and SetRecordID: the numbers are counted as
        // used now that the record is in its slot.
        SetRecordID(Record->Data(), true);

        for (uint8_t I = 0; I <= IndexCount; ++I) {
            // Keys are built from the record as stored, with its generated numbers, so a later
            // delete can build the same keys again.
            FIndexKeyFormats[I].GetKeyValues(Record->Data(), FNewKey.data());
            InsertKeyInIndex(I, FNewKey.data(), RecordNumber);
        }

        bool BlobHeader = false;
        if (HasBlobs) {
            BlobHeader = WriteRecordBlobs(Record->Data());
            // Writing may have given a BLOB another first block, so the record takes the block
            // numbers once more. ReuseBlockNumbers is false here, since the buffers now hold the
            // right ones.
            UpdateBlobBlocks(Record->Data(), false, true);
            // Drops the BLOBs the engine opened for itself; those of the dataset stay open.
            FreeAllBlobs(false);
        }

        // The before image is not used by an append: it keeps the current
        // record until the change is written.
        std::memcpy(FLastRecord->Data(), FCurrentRecord->Data(), FRecordSize);
        OldCurrentNumber = FCurrentRecord->Number();
        OldCurRecordNumber = FCurRecordNumber;
        CurrentReplaced = true;
        std::memcpy(FCurrentRecord->Data(), Record->Data(), FRecordSize);
        SetRecordNo(FCurrentRecord->Data(), RecordNumber);
        FCurrentRecord->SetNumber(uint32_t(RecordNumber));
        FCurRecordNumber = RecordNumber;
        SetRecordNo(RecordBuffer, RecordNumber);
        // The copies are made, so the record need not be held while the buffers are flushed.
        Guard.Release();

        FlushBuffers(false, false, true, true, BlobHeader);
        // Cleared after the flush and before EndChange: an error from there on, such as one from
        // the after trigger, no longer takes the written record back.
        ChangeBegun = false;
        Table.EndChange();
        CallTrigger(ttAfterInsert, RecordNumber, RecordBuffer, nullptr);
    } catch (...) {
        if (ChangeBegun) {
            // The record is not there: the cursor stays where it was.
            UndoFailedChange(Table, FBlobBuffers, BlobStates, [&] {
                // If the failure came before the cursor's record was replaced, there is nothing to
                // put back, and FLastRecord does not hold a saved record.
                if (!CurrentReplaced)
                    return;
                std::memcpy(FCurrentRecord->Data(), FLastRecord->Data(), FRecordSize);
                FCurrentRecord->SetNumber(OldCurrentNumber);
                FCurRecordNumber = OldCurRecordNumber;
                std::memset(FLastRecord->Data(), 0, FRecordSize);
            });
            // Keeps the cleanup from refreshing the view around a record that has been undone.
            Appended = false;
        }
        Cleanup(false);
        throw;
    }
    Cleanup(true);
}

// Has the same retry loop as AppendRecord, but the hook is told the number of the record being
// changed.
void TLarderCursor::ModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter, bool SkipKeyChecks) {
    CheckNotReadOnly();
    for (;;) {
        try {
            DoModifyRecord(RecordBuffer, UnlockIt, RefreshFilter, SkipKeyChecks);
            return;
        } catch (const std::exception& E) {
            const uint8_t Response = AskRecordErrorHook(etModifyError, CurrentRecordNumber(), RecordBuffer, E);
            if (Response == erAbort)
                return;
            if (Response != erRetry)
                throw;
        }
    }
}

// Checks that the record is still the one the edit began with, writes the new image over it,
// replaces just the keys that differ and then writes the BLOBs. An error before the flush is
// complete undoes it all.
void TLarderCursor::DoModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter, bool SkipKeyChecks) {
    CallTrigger(ttBeforeUpdate, CurrentRecordNumber(), RecordBuffer, FLastRecord->Data());

    TLarderTableManager& Table = *FTableManager;
    const bool Pessimistic = SessionManager().FLockProtocol == lpPessimistic;
    const uint8_t RememberedIndex = FIndexPos;
    bool WriteBegun = false;
    int32_t OptimisticLock = 0;
    bool Modified = false;
    int32_t RecordNumber = 0;
    bool ChangeBegun = false;
    std::vector<TBlobState> BlobStates;
    auto Cleanup = [&](bool Succeeded) {
        EndAppendOrModify(Succeeded, RememberedIndex, RefreshFilter && Modified, RecordNumber, OptimisticLock,
                          WriteBegun);
    };

    try {
        WriteBegun = true;
        BeginWrite();
        ChangeBegun = true;
        Table.BeginChange();
        BlobStates = SaveBlobStates(FBlobBuffers.Objects());
        auto RaiseChanged = [&] {
            RaiseError(errRecordChanged,
                       {.TableName = GetProperTableName(), .DatabaseName = Table.GetProperDatabaseName()});
        };
        const bool NoCurrentRecord = FBOF && FEOF;
        RecordNumber = NoCurrentRecord ? 0 : CurrentRecordNumber();
        // An optimistic edit holds no lock so far, so this is where changes by others are found
        // and the record is locked for the write. A pessimistic edit took its lock when it
        // started.
        if (!Pessimistic && !Exclusive()) {
            // The record as the edit started against the record as it is now
            // (a record deleted meanwhile leaves the cursor elsewhere).
            if (NoCurrentRecord || RecordChanged(FLastRecord->Data(), FCurrentRecord->Data()) ||
                int32_t(FLastRecord->Number()) != RecordNumber)
                RaiseChanged();
            LockRecord(RecordNumber);
            OptimisticLock = LocksNothing() ? 0 : RecordNumber;
        }
        if (NoCurrentRecord)
            RaiseError(errNoCurrentRecord,
                       {.TableName = GetProperTableName(), .DatabaseName = Table.GetProperDatabaseName()});
        if (!Exclusive() && GetRecordStatus(FCurrentRecord->Data()) == RecordDeleted)
            RaiseChanged();

        // The new image, numbered as the current record.
        uint8_t* Image = FScratchRecord->Data();
        std::memcpy(Image, RecordBuffer, FRecordSize);
        FScratchRecord->SetNumber(uint32_t(RecordNumber));
        SetRecordStatus(Image, RecordActive);
        // The number goes into the cursor's copy further down; the stored image carries 0.
        SetRecordNo(Image, 0);
        CheckRecordValidity(Image);
        // The ID stays with the record through an edit, since RecordChanged and LoadBlobBuffer
        // recognise a record by it.
        if (!FSuppressRecordIDs)
            larder::SetRecordID(Image, GetRecordID(FCurrentRecord->Data()));
        TMD5Digest Digest;
        CalcRecordHash(Image, Digest);
        larder::SetRecordHash(Image, Digest);

        const uint8_t IndexCount = Table.GetIndexCount();
        // Points into the cursor's current record, which keeps the old image until the indexes
        // have been updated. Both loops below build the old keys from it.
        const uint8_t* Old = FCurrentRecord->Data();
        if (!SkipKeyChecks) {
            for (uint8_t I = 0; I <= IndexCount; ++I) {
                const TLarderIndexDefinition* Definition = Table.GetIndexDefinition(I);
                if (Definition == nullptr || !Definition->KeyUnique)
                    continue;
                const TLarderKeyFormat& Format = FIndexKeyFormats[I];
                Format.GetKeyValues(Image, FNewKey.data());
                Format.GetKeyValues(Old, FOldKey.data());
                // A key that still sorts as the record's own is no duplicate.
                if (Format.CompareKeys(FNewKey.data(), FOldKey.data(), Format.KeySize()) != 0 &&
                    KeyInIndex(I, FNewKey.data())) {
                    const std::string Name = I == 0 ? std::string("Primary") : Definition->GetIndexName();
                    RaiseError(errDuplicateKey, {.IndexName = Name,
                                                 .TableName = GetProperTableName(),
                                                 .DatabaseName = Table.GetProperDatabaseName()});
                }
            }
        }

        TRecordRef Record(Table);
        if (!Table.GetRecord(this, RecordNumber, false, rdNone, Record.Slot()) || Record.Get() == nullptr)
            Table.DataFile().BufferCorruptError();
        // A last look at the slot itself, before it is overwritten: it must still hold the record
        // the cursor stands on.
        if (Record->GetStatus() == RecordDeleted || Record->GetID() != GetRecordID(Old))
            RaiseChanged();
        Record->CopyBuffer(Image);
        Modified = true;
        SetRecordID(Record->Data(), true);

        bool IndexChanged = false;
        for (uint8_t I = 0; I <= IndexCount; ++I) {
            const TLarderKeyFormat& Format = FIndexKeyFormats[I];
            Format.GetKeyValues(Record->Data(), FNewKey.data());
            Format.GetKeyValues(Old, FOldKey.data());
            // Compares bytes, not sort order: a key that sorts the same but is written differently
            // passed the duplicate check above and still has to be replaced in the index.
            if (std::memcmp(FNewKey.data(), FOldKey.data(), Format.KeySize()) == 0)
                continue;
            // Checked first, so an index that does not have the old key raises before its entry is
            // touched.
            if (!KeyInIndex(I, FOldKey.data()))
                Table.IndexFile().BufferCorruptError();
            DeleteKeyInIndex(I, FOldKey.data(), RecordNumber);
            InsertKeyInIndex(I, FNewKey.data(), RecordNumber);
            IndexChanged = true;
        }

        bool BlobHeader = false;
        if (Table.HasBlobFields()) {
            // The new image still has the caller's negated handles in its open BLOB fields.
            // Signatures come first, then the content is written, and then the block numbers
            // replace the handles before the record is flushed.
            UpdateBlobSignatures(Record->Data(), true);
            BlobHeader = WriteRecordBlobs(Record->Data());
            UpdateBlobBlocks(Record->Data(), false, true);
            FreeAllBlobs(false);
        }

        std::memcpy(FCurrentRecord->Data(), Record->Data(), FRecordSize);
        SetRecordNo(FCurrentRecord->Data(), RecordNumber);
        FCurrentRecord->SetNumber(uint32_t(RecordNumber));
        std::memcpy(FScratchRecord->Data(), Record->Data(), FRecordSize);
        Record.Reset();

        // The index header is forced just when a key was replaced.
        FlushBuffers(false, false, true, IndexChanged, BlobHeader);
        ChangeBegun = false;
        Table.EndChange();
        CallTrigger(ttAfterUpdate, RecordNumber, RecordBuffer, FLastRecord->Data());
        // The edit lock goes after a successful write. On an error it is kept, so the user can
        // correct the record and post it again.
        if (UnlockIt && FEditLockedRecord != 0) {
            const int32_t EditLock = FEditLockedRecord;
            FEditLockedRecord = 0;
            UnlockRecord(EditLock);
        }
    } catch (...) {
        if (ChangeBegun) {
            // The record is as it was: so is the cursor's copy of it.
            UndoFailedChange(Table, FBlobBuffers, BlobStates, [&] {
                // Before that point the cursor's copy was not touched, so there is nothing to read
                // back.
                if (Modified)
                    ReloadRecord(Table, this, RecordNumber, *FCurrentRecord, FRecordSize);
            });
            Modified = false;
        }
        Cleanup(false);
        throw;
    }
    Cleanup(true);
}

// Offers the same answers to an error as the append and the modify, with the current record's
// number for the hook.
void TLarderCursor::DeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter) {
    CheckNotReadOnly();
    for (;;) {
        try {
            DoDeleteRecord(RecordBuffer, RefreshFilter);
            return;
        } catch (const std::exception& E) {
            const uint8_t Response = AskRecordErrorHook(etDeleteError, CurrentRecordNumber(), RecordBuffer, E);
            if (Response == erAbort)
                return;
            if (Response != erRetry)
                throw;
        }
    }
}

void TLarderCursor::DoDeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter) {
    // Saved at the start, because the current record is overwritten with the deleted image later,
    // while the after trigger and the filter update still need the old fields.
    std::memcpy(FLastRecord->Data(), FCurrentRecord->Data(), FRecordSize);
    FLastRecord->SetNumber(FCurrentRecord->Number());
    CallTrigger(ttBeforeDelete, CurrentRecordNumber(), RecordBuffer, nullptr);

    TLarderTableManager& Table = *FTableManager;
    const uint8_t RememberedIndex = FIndexPos;
    bool WriteBegun = false;
    int32_t Locked = 0;
    bool Deleted = false;
    int32_t RecordNumber = 0;
    bool ChangeBegun = false;
    std::vector<TBlobState> BlobStates;
    // Differs from EndAppendOrModify in that the record leaves range and filter, and in that an
    // edit lock on the same record is given up too.
    auto Cleanup = [&](bool Succeeded) {
        TCleanupSteps Steps;
        if (FIndexPos != RememberedIndex)
            Steps.Run([&] { SelectIndex(RememberedIndex); });
        if (RefreshFilter && Deleted)
            Steps.Run([&] {
                RefreshRangeAndFilterDelete(RecordNumber, FLastRecord->Data());
                RepositionCurrentRecord();
            });
        if (Locked != 0)
            Steps.Run([&] {
                // The delete may have used the lock of an open edit. Its number is cleared along
                // with it, so CancelRecord does not try to unlock it a second time.
                if (FEditLockedRecord == Locked)
                    FEditLockedRecord = 0;
                UnlockRecord(Locked);
            });
        if (WriteBegun)
            Steps.Run([&] { EndWrite(); });
        if (Succeeded) {
            std::memset(FLastRecord->Data(), 0, FRecordSize);
            Steps.RethrowFirst();
        }
    };

    try {
        WriteBegun = true;
        BeginWrite();
        ChangeBegun = true;
        Table.BeginChange();
        BlobStates = SaveBlobStates(FBlobBuffers.Objects());
        auto RaiseTable = [&](uint16_t Code) {
            RaiseError(Code, {.TableName = GetProperTableName(), .DatabaseName = Table.GetProperDatabaseName()});
        };
        // Without a current record there is nothing to lock.
        if (FBOF && FEOF) {
            ClearRecord(RecordBuffer);
            RaiseTable(errNoCurrentRecord);
        }
        RecordNumber = CurrentRecordNumber();
        if (!LocksNothing()) {
            // A record this cursor holds for its edit is locked already.
            if (FEditLockedRecord != RecordNumber)
                LockRecord(RecordNumber);
            // Noted even if the edit had locked the record earlier, so the cleanup releases that
            // lock as well.
            Locked = RecordNumber;
        }
        // A caller without a record image skips this comparison; the slot itself is still checked
        // below.
        if (!Exclusive() && RecordBuffer != nullptr &&
            (RecordChanged(RecordBuffer, FCurrentRecord->Data()) || CurrentRecordNumber() != RecordNumber))
            RaiseTable(errRecordChanged);

        TRecordRef Record(Table);
        if (!Table.GetRecord(this, RecordNumber, false, rdNone, Record.Slot()) || Record.Get() == nullptr)
            Table.DataFile().BufferCorruptError();
        if (Record->GetStatus() == RecordDeleted || Record->GetID() != GetRecordID(FCurrentRecord->Data()))
            RaiseTable(errRecordChanged);

        const uint8_t IndexCount = Table.GetIndexCount();
        for (uint8_t I = 0; I <= IndexCount; ++I) {
            // The keys are built from the stored record while its fields are intact, since every
            // index position has to lose its entry.
            FIndexKeyFormats[I].GetKeyValues(Record->Data(), FOldKey.data());
            if (!KeyInIndex(I, FOldKey.data()))
                Table.IndexFile().BufferCorruptError();
            DeleteKeyInIndex(I, FOldKey.data(), RecordNumber);
        }
        Deleted = true;
        Table.DecRecordCount();

        bool BlobHeader = false;
        if (Table.HasBlobFields()) {
            // The BLOBs are emptied and written but their chains stay with the slot. The next
            // append that reuses it takes them over through CopyBlobBlocks.
            DeleteAllBlobs(Record->Data());
            UpdateBlobSignatures(Record->Data(), true);
            BlobHeader = WriteRecordBlobs(Record->Data());
            UpdateBlobBlocks(Record->Data(), false, true);
            FreeAllBlobs(false);
        }

        // On the free chain, last in first out.
        TLarderDataFile& Data = Table.DataFile();
        Record->SetStatus(RecordDeleted);
        // The old head is read before it is replaced. With 12 at the head, deleting record 30
        // makes 30 point to 12 and become the head, so the next append takes 30 first.
        Record->SetNextFreeNumber(Data.GetNextFreeRecordNumber());
        Data.SetNextFreeRecordNumber(RecordNumber);
        // The cursor's copy now shows the deleted status, which RecordChanged reports as a change.
        std::memcpy(FCurrentRecord->Data(), Record->Data(), FRecordSize);
        Record.Reset();

        // Sets the table's write order for the flush and resets it in its destructor. When an
        // error passes, that happens before the catch block runs, so the undo works with the
        // normal order.
        struct TRecordsFirst {
            TLarderTableManager& Table;
            explicit TRecordsFirst(TLarderTableManager& T) : Table(T) { Table.SetRecordsBeforeBlobs(true); }
            ~TRecordsFirst() { Table.SetRecordsBeforeBlobs(false); }
        } RecordsFirst(Table);
        FlushBuffers(false, false, true, true, BlobHeader);
        ChangeBegun = false;
        Table.EndChange();
        // The scratch record is left empty but keeps the number of the deleted record.
        std::memset(FScratchRecord->Data(), 0, FRecordSize);
        FScratchRecord->SetNumber(uint32_t(RecordNumber));
        CallTrigger(ttAfterDelete, RecordNumber, nullptr, FLastRecord->Data());
    } catch (...) {
        if (ChangeBegun) {
            UndoFailedChange(Table, FBlobBuffers, BlobStates, [&] {
                // Deleted is set after the index loop. Until then the cursor's copy has not been
                // changed, so it needs no reload.
                if (Deleted)
                    ReloadRecord(Table, this, RecordNumber, *FCurrentRecord, FRecordSize);
            });
            // The record is back, so the cleanup must not take it out of the range and filter.
            Deleted = false;
        }
        Cleanup(false);
        throw;
    }
    Cleanup(true);
}

// A shared table has its buffers written at the end of each change, so other sessions can see it.
// Under exclusive use just the header stamps are brought up to date, unless ForceFlush asks for
// the full write.
void TLarderCursor::FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                                 bool ForceBlobHeader) {
    TLarderTableManager& Table = *FTableManager;
    if (ForceFlush || !Exclusive())
        Table.FlushBuffers(AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader && Table.HasBlobFields());
    else
        Table.UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader && Table.HasBlobFields());
    // Runs on both paths, after the stamps may have moved, so the cursor's own record of them
    // follows its own changes.
    SynchLastUpdateStamps();
}

} // namespace larder
