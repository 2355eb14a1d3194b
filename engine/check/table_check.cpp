// The table checker. Each part reports what it finds and goes on where that
// is safe; parts that depend on a sound layout are skipped, with a note,
// when the layout itself is broken.
#include "engine/check/table_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/blob/blob_header_rules.h"
#include "engine/check/blob_chain_walk.h"
#include "engine/check/table_files.h"
#include "engine/data/data_header_check.h"
#include "engine/data/record_format.h"
#include "engine/errors/engine_error.h"
#include "engine/index/index_header_check.h"
#include "engine/index/key_format.h"
#include "engine/index/page_entries.h"
#include "engine/managers/engine_manager.h"
#include "engine/types/block_header.h"
#include "engine/types/field_types.h"
#include "engine/types/index_format.h"
#include "engine/types/page_header.h"

namespace larder::tool {

namespace {

// Deeper trees than this cannot come from any page size: a damaged tree.
constexpr int MaxTreeDepth = 64;

// Holds the state of one check of one table. The parts share their findings through the fields:
// the data file part settles how many records there are and their status, the index part compares
// its leaf entries with that, and the BLOB part uses it to decide which chains to follow. Page and
// block marks show when something is claimed twice.
class TChecker {
public:
    explicit TChecker(TTableFiles& Files) : FFiles(Files) {}

    TTableCheckResult Run();

private:
    // Counts a problem even when the list is full, so ProblemCount can exceed the number of lines
    // in the result.
    void Problem(std::string Text) {
        ++FResult.ProblemCount;
        if (FResult.Problems.size() < MaxListedProblems)
            FResult.Problems.push_back(std::move(Text));
    }
    std::string IndexLabel(uint32_t Slot) const {
        if (Slot == PrimaryIndexPos)
            return "primary index";
        return "index " + std::to_string(Slot) + " (" + FFiles.IndexDefinitions().Slots[Slot].GetIndexName() + ")";
    }

    bool CheckDataHeader();
    void CheckRecords();
    void CheckIndexFile();
    void CheckFreePages();
    void CheckIndex(uint32_t Slot);
    void CheckBlobFile();
    void CheckBlobChain(int32_t RecordNum, const TLarderFieldDefinition& Field, int32_t First, int32_t Signature);

    TTableFiles& FFiles;
    TTableCheckResult FResult;
    // Stays false unless CheckDataHeader finds the layout sound. FStatus is filled only in that
    // case, so the record comparisons depend on this flag.
    bool FLayoutSound = false;
    int32_t FRecords = 0;             // whole records in the data file
    std::vector<uint8_t> FStatus;     // per record: 0 active, 1 deleted, 2 other
    int32_t FPages = 0;               // whole pages in the index file
    std::vector<uint8_t> FPageUse;    // per page: 0 unseen, 1 free, 2 in a tree
    int32_t FBlocks = 0;              // whole blocks in the BLOB file
    // 0 means no chain has claimed the block and -1 that it is on the free chain. Entry 0 is
    // unused, as blocks count from 1.
    std::vector<int32_t> FBlockOwner; // per block: the record whose chain holds it
};

// The data file comes first because the index and BLOB parts read FRecords and FStatus. The result
// is moved out, so a checker serves for one run.
TTableCheckResult TChecker::Run() {
    if (CheckDataHeader())
        CheckRecords();
    CheckIndexFile();
    CheckBlobFile();
    return std::move(FResult);
}

// Returns true when records can be read field by field, and then sets FLayoutSound and FRecords.
// Header problems that leave the layout intact are reported without stopping the record check.
bool TChecker::CheckDataHeader() {
    const TLarderDataHeader& H = FFiles.DataHeader();
    if (!FFiles.DefinitionsProblem().empty()) {
        Problem("data header: " + FFiles.DefinitionsProblem() + "; records not checked");
        return false;
    }
    std::vector<TLarderFieldDefinition>& Fields = FFiles.Fields();
    const auto Problems = FindDataHeaderProblems(
        H, Fields, FFiles.DataFileSize(), [](int32_t ID) { return Engine().IsValidLocale(static_cast<uint32_t>(ID)); });
    for (const TLarderHeaderProblem& P : Problems)
        Problem("data header: " + P.Reason + " (error " + std::to_string(P.Code) + ")");

    // Judged apart from the problems above, since a wrong header value need not keep the fields
    // from being located.
    const bool Sound = RecordLayoutSound(H, Fields);
    uint16_t BlobFields = 0;
    for (const TLarderFieldDefinition& F : Fields) BlobFields += F.DataType == dtBlob ? 1 : 0;
    if (Sound && BlobFields != H.BlobFieldCount) {
        Problem("data header: BLOB field count " + std::to_string(H.BlobFieldCount) + " but " +
                std::to_string(BlobFields) + " BLOB fields are defined");
    }
    if (!Sound) {
        Problem("data header: the record layout is broken; records not checked");
        return false;
    }
    FLayoutSound = true;
    const uint64_t HeaderSize = DataHeaderSize + uint64_t{FieldDefinitionSize} * H.FieldCount;
    const uint64_t Whole =
        FFiles.DataFileSize() > HeaderSize ? (FFiles.DataFileSize() - HeaderSize) / H.RecordLength : 0;
    // The smaller of two limits: a file with 10 whole records and a next ending record of 8 gives
    // 7, while one with 5 whole records gives 5. A partial record at the end is dropped by the
    // division above.
    FRecords = static_cast<int32_t>(std::min<uint64_t>(Whole, H.NextEndingRecord > 0 ? H.NextEndingRecord - 1 : 0));
    return true;
}

// Works in two passes. The first reads the records in order to note status, verify hashes and
// gather totals; the second follows the deleted-record chain, which needs the statuses of the
// whole file.
void TChecker::CheckRecords() {
    const TLarderDataHeader& H = FFiles.DataHeader();
    std::span<const TLarderFieldDefinition> Fields = FFiles.Fields();
    // Starting at 2 makes a record that cannot be read count as neither active nor deleted in the
    // later parts.
    FStatus.assign(static_cast<std::size_t>(FRecords) + 1, 2);
    std::vector<uint8_t> Record;
    int32_t Active = 0;
    int32_t LargestAutoInc = 0;
    for (int32_t R = 1; R <= FRecords; ++R) {
        if (!FFiles.ReadRecord(R, Record)) {
            Problem("record " + std::to_string(R) + ": cannot be read");
            continue;
        }
        const uint8_t Status = GetRecordStatus(Record.data());
        // Unknown statuses are folded into 2, so later code can compare with RecordActive and
        // RecordDeleted without meeting other values.
        FStatus[static_cast<std::size_t>(R)] = Status <= RecordDeleted ? Status : 2;
        if (Status == RecordActive) {
            ++Active;
            const TMD5Digest Hash = ComputeRecordHash(Fields, Record.data(), H.RecordLength, H.BlobFieldCount > 0);
            if (Hash != GetRecordHash(Record.data()))
                Problem("record " + std::to_string(R) + ": record hash does not match its contents");
            LargestAutoInc = std::max(LargestAutoInc, LargestAutoIncValue(Fields, Record.data()));
        } else if (Status != RecordDeleted) {
            Problem("record " + std::to_string(R) + ": unknown status " + std::to_string(Status));
        }
    }
    if (Active != H.RecordCount)
        Problem("data header: record count " + std::to_string(H.RecordCount) + " but " + std::to_string(Active) +
                " active records");
    // Packed header field: read by value.
    const int32_t LastAutoIncID = H.LastAutoIncID;
    // A header value above the largest one held is fine, for instance 10 with a largest of 7. A
    // record holding 12 would be reported.
    if (LargestAutoInc > LastAutoIncID)
        Problem("data header: last auto-increment value " + std::to_string(LastAutoIncID) + " but a record holds " +
                std::to_string(LargestAutoInc));

    // The deleted-record chain: every deleted record once, nothing else.
    std::vector<bool> OnChain(static_cast<std::size_t>(FRecords) + 1, false);
    int32_t Current = H.NextFreeRecord;
    while (Current != 0) {
        // The range test has to come before the number is used as an index into OnChain and
        // FStatus.
        if (Current < 0 || Current > FRecords) {
            Problem("free record chain: record number " + std::to_string(Current) + " outside the file");
            break;
        }
        // Each step marks a record not seen before, so a damaged chain ends after at most FRecords
        // steps.
        if (OnChain[static_cast<std::size_t>(Current)]) {
            Problem("free record chain: cycle at record " + std::to_string(Current));
            break;
        }
        OnChain[static_cast<std::size_t>(Current)] = true;
        if (FStatus[static_cast<std::size_t>(Current)] != RecordDeleted) {
            Problem("free record chain: record " + std::to_string(Current) + " is not deleted");
            break;
        }
        if (!FFiles.ReadRecord(Current, Record))
            break;
        // A deleted record's number field holds the link to the next one; 0 ends the chain.
        Current = GetRecordNo(Record.data());
    }
    // When the walk above broke off early, the deleted records behind the break are listed here as
    // well.
    for (int32_t R = 1; R <= FRecords; ++R)
        if (FStatus[static_cast<std::size_t>(R)] == RecordDeleted && !OnChain[static_cast<std::size_t>(R)])
            Problem("record " + std::to_string(R) + ": deleted but not on the free record chain");
}

// Goes from the header to the page counts, the free pages and then the trees. Each stage supplies
// limits for the next, so an unusable page size or a broken index count or free page head ends the
// check before the trees are walked.
void TChecker::CheckIndexFile() {
    if (!FFiles.IndexPresent()) {
        Problem(FFiles.IndexProblem() + " (opening the table re-creates it empty)");
        return;
    }
    const TLarderIndexHeader& H = FFiles.IndexHeader();
    const TLarderDataHeader& D = FFiles.DataHeader();
    const TLarderIndexDefinitions& Slots = FFiles.IndexDefinitions();
    if (H.VersionNum != IndexFileVersion)
        Problem("index header: version " + std::to_string(H.VersionNum) + " instead of " +
                std::to_string(IndexFileVersion));
    const TMD5Digest Signature = H.FileSignature;
    if (Signature != Engine().FSignatureDigest && Signature != StandardSignatureDigest)
        Problem("index header: unknown file signature");
    // The page size is a divisor and a buffer size further down, so a value out of range ends the
    // index check here.
    if (D.IndexPageSize < MinIndexPageSize || D.IndexPageSize > MaxIndexPageSize) {
        Problem("data header: index page size " + std::to_string(D.IndexPageSize) + " outside " +
                std::to_string(MinIndexPageSize) + ".." + std::to_string(MaxIndexPageSize) + "; indexes not checked");
        return;
    }
    const std::span<const TLarderFieldDefinition> Fields = FFiles.Fields();
    // Describes a key field to the header rules. A field number outside the table gives the
    // default information, without Exists being set.
    auto Lookup = [Fields](uint16_t FieldNum) {
        TLarderKeyFieldInfo Info;
        if (FieldNum < 1 || FieldNum > Fields.size())
            return Info;
        const TLarderFieldDefinition& F = Fields[FieldNum - 1];
        Info.Exists = true;
        Info.IsBlob = F.DataType == dtBlob;
        Info.IsMemo = Info.IsBlob && F.SubType == stMemo;
        Info.IsString = F.DataType == dtString;
        // Sizes are derived on a copy because the definitions are shared with the other checks and
        // must stay as they are.
        TLarderFieldDefinition Sized = F;
        DeriveFieldSizes(Sized);
        Info.KeyWidth = KeyValueWidth(Sized);
        return Info;
    };
    const auto Problems = FindIndexHeaderProblems(H, Slots.Slots, D.IndexPageSize, Lookup);
    std::vector<bool> SlotBroken(IndexDefinitionSlots, false);
    bool HeaderBroken = false;
    for (const TLarderIndexHeaderProblem& P : Problems) {
        Problem("index header: " + std::string(DescribeIndexHeaderRule(P.Rule)) + " (slot " + std::to_string(P.Slot) +
                ")");
        SlotBroken[P.Slot] = true;
        // These two rules concern the file as a whole and keep the trees from being walked; a
        // problem of another kind rules out just its own slot.
        HeaderBroken = HeaderBroken || P.Rule == TLarderIndexHeaderRule::ihIndexCount ||
                       P.Rule == TLarderIndexHeaderRule::ihNextFreePage;
    }
    // An opening that found the index file missing or unreadable re-created
    // it with the default definitions and no page. Every record slot the
    // data file has used once held a key in the primary index, and pages are
    // only given back when the table is emptied, which cuts both files back:
    // used slots beside an index file that never had a page mean the indexes
    // were lost, also when no record is left. Records missing from the
    // primary index are listed below as well; this says why.
    if (FRecords > 0 && H.RootPages[PrimaryIndexPos] == 0 && H.NextEndingPage <= 1) {
        int64_t ActiveRecords = 0;
        for (std::size_t R = 1; R < FStatus.size(); ++R) ActiveRecords += FStatus[R] == RecordActive ? 1 : 0;
        const std::string Held =
            ActiveRecords > 0
                ? "holds no key while the data file holds " + std::to_string(ActiveRecords) + " records"
                : "has never held a page while the data file has used " + std::to_string(FRecords) + " record slots";
        Problem("index file: " + Held +
                "; the indexes were lost (the index file was re-created empty): restore it from a backup");
    }
    const uint64_t Size = FFiles.IndexFileSize();
    const uint64_t Whole = (Size - IndexFileHeaderSize) / uint64_t(D.IndexPageSize);
    if ((Size - IndexFileHeaderSize) % uint64_t(D.IndexPageSize) != 0)
        Problem("index file: size " + std::to_string(Size) + " is not the header and whole pages");
    if (H.NextEndingPage < 1 || uint64_t(H.NextEndingPage - 1) != Whole)
        Problem("index header: next ending page " + std::to_string(H.NextEndingPage) + " but the file holds " +
                std::to_string(Whole) + " pages");
    // Later page numbers are tested against this smaller limit: 12 whole pages with a next ending
    // page of 10 give 9, so page 10 counts as outside the file.
    FPages = static_cast<int32_t>(std::min<uint64_t>(Whole, H.NextEndingPage > 0 ? uint64_t(H.NextEndingPage - 1) : 0));
    FPageUse.assign(static_cast<std::size_t>(FPages) + 1, 0);
    // Must run before the trees are walked: its marks let CheckIndex recognise a tree page that is
    // also on the free chain.
    CheckFreePages();
    if (HeaderBroken)
        return;
    if (!FLayoutSound) {
        Problem("index file: indexes not checked against records (record layout broken)");
        return;
    }
    // The limit is inclusive, so an IndexCount of 2 checks slots 0, 1 and 2. The cap keeps a large
    // count from running past the secondary slots.
    for (uint32_t Slot = 0; Slot <= std::min<uint32_t>(H.IndexCount, MaxSecondaryIndexes); ++Slot) {
        if (SlotBroken[Slot])
            Problem(IndexLabel(Slot) + ": not checked (its definition is broken)");
        else
            CheckIndex(Slot);
    }
}

// Follows the right links from the head in the index header. No tree has been walked yet, so a
// page already marked can only have been met earlier on this same chain.
void TChecker::CheckFreePages() {
    std::vector<uint8_t> Bytes;
    int32_t Current = FFiles.IndexHeader().NextFreePage;
    while (Current != 0) {
        if (Current < 0 || Current > FPages) {
            Problem("free page chain: page number " + std::to_string(Current) + " outside the file");
            return;
        }
        if (FPageUse[static_cast<std::size_t>(Current)] != 0) {
            Problem("free page chain: cycle at page " + std::to_string(Current));
            return;
        }
        FPageUse[static_cast<std::size_t>(Current)] = 1;
        if (!FFiles.ReadPage(Current, Bytes))
            return;
        TLarderPageHeader Header;
        std::memcpy(&Header, Bytes.data(), sizeof Header);
        // Keys or a left link left on a free page are reported, but the right link is still
        // followed, as it alone carries the chain.
        if (Header.NumberOfKeys != 0 || Header.LeftNumber != 0)
            Problem("free page chain: page " + std::to_string(Current) + " still holds keys or a left link");
        Current = Header.RightNumber;
    }
}

// Walks the tree breadth first, one level at a time, testing each page against what its parent
// said of it. The leaf entries are collected on the way and compared with the records at the end.
// Damage that makes the walk unreliable returns early and skips that comparison, which would
// otherwise report records merely because their page was not reached.
void TChecker::CheckIndex(uint32_t Slot) {
    const TLarderIndexDefinition& Def = FFiles.IndexDefinitions().Slots[Slot];
    const TLarderDataHeader& D = FFiles.DataHeader();
    const std::span<const TLarderFieldDefinition> Fields = FFiles.Fields();
    const std::string Label = IndexLabel(Slot);
    const uint32_t BufferSize = uint32_t(D.IndexPageSize) - PageHeaderSize;
    const uint16_t KeySize = Def.KeySize;
    // Keys are built and ordered exactly as the engine does.
    TLarderKeyFormat Format;
    // A definition the key format refuses ends the check of this index alone; the caller goes on
    // to the next slot.
    try {
        Format.Prepare(Def, uint8_t(Slot),
                       {.Fields = Fields,
                        .RecordLength = D.RecordLength,
                        .LocaleID = uint32_t(D.LocaleID),
                        .CharMap = nullptr,
                        .TableName = FFiles.TableName()});
    } catch (const ELarderEngineError& E) {
        Problem(Label + ": not checked (" + E.what() + ")");
        return;
    }
    // Keys are built, copied and compared below over KeySize bytes, so the format has to produce
    // exactly that many.
    if (Format.KeySize() != KeySize) {
        Problem(Label + ": key size " + std::to_string(KeySize) + " where its fields make " +
                std::to_string(Format.KeySize()) + "; not checked");
        return;
    }
    // Leaf entries found: record number and key.
    std::multimap<int32_t, std::vector<uint8_t>> Found;

    // A page still to be visited, with what its parent entry claims about it: the first key and
    // the number of keys beneath.
    struct TLevelPage {
        int32_t Number;
        std::vector<uint8_t> ExpectedFirstKey; // empty at the root
        int64_t ExpectedCount;                 // -1 when not kept
    };
    std::vector<TLevelPage> Level;
    const int32_t Root = FFiles.IndexHeader().RootPages[Slot];
    // A root of 0 is an empty tree. The walk is then skipped and each active record is reported
    // below as held 0 times.
    if (Root != 0)
        Level.push_back({Root, {}, -1});
    std::vector<uint8_t> Bytes, PreviousKey;
    bool LeafLevel = false;
    for (int Depth = 0; !Level.empty() && !LeafLevel; ++Depth) {
        if (Depth >= MaxTreeDepth) {
            Problem(Label + ": tree deeper than " + std::to_string(MaxTreeDepth) + " levels");
            return;
        }
        std::vector<TLevelPage> Next;
        // Cleared once per level and not per page, so the first key of a page is also compared
        // with the last key of the page to its left.
        PreviousKey.clear();
        bool LevelKindSet = false;
        for (std::size_t I = 0; I < Level.size(); ++I) {
            const TLevelPage& Item = Level[I];
            const std::string Where = Label + ": page " + std::to_string(Item.Number);
            if (Item.Number < 1 || Item.Number > FPages) {
                Problem(Label + ": page number " + std::to_string(Item.Number) + " outside the file");
                return;
            }
            // The marks are shared by the trees of all slots, so this catches a page used by two
            // indexes as well as a link back into the same tree, which would otherwise repeat a
            // part of it.
            uint8_t& Use = FPageUse[static_cast<std::size_t>(Item.Number)];
            if (Use != 0) {
                Problem(Where + (Use == 1 ? " is also on the free page chain" : " is used twice"));
                return;
            }
            Use = 2;
            if (!FFiles.ReadPage(Item.Number, Bytes)) {
                Problem(Where + ": cannot be read");
                return;
            }
            // A key count that cannot fit is refused before anything is sized
            // by it: a packed entry takes at least 5 bytes.
            TLarderPageHeader Raw;
            std::memcpy(&Raw, Bytes.data(), sizeof Raw);
            // Multiplied in 64 bits so that a large key count cannot wrap to a small product and
            // pass.
            if (uint64_t(Raw.NumberOfKeys) * 5 > BufferSize) {
                Problem(Where + ": " + std::to_string(Raw.NumberOfKeys) + " keys cannot fit in a page");
                return;
            }
            TLarderPageEntries Page(BufferSize);
            Page.SetKeyProperties(TLarderPageKeyProperties::FromDefinition(Def));
            try {
                Page.Unpack(Bytes.data());
            } catch (const ELarderEngineError& E) {
                Problem(Where + ": " + E.what());
                return;
            }
            const bool IsRoot = Depth == 0;
            const uint8_t Type = Page.GetPageType();
            const bool Leaf = Page.IsLeaf();
            if (!Leaf && !Page.IsBranch()) {
                Problem(Where + ": page type " + std::to_string(Type) + " in a tree");
                return;
            }
            // A wrong root or non-root type is reported but does not stop the walk, because leaf
            // or branch is already known and that decides how the entries are read.
            if (IsRoot ? (Type != ptRootBranch && Type != ptRootLeaf) : (Type != ptBranch && Type != ptLeaf))
                Problem(Where + ": page type " + std::to_string(Type) + (IsRoot ? " for a root" : " below the root"));
            // The first page fixes the kind for its level. A leaf level also ends the outer loop,
            // since leaf entries name records and not pages.
            if (!LevelKindSet) {
                LeafLevel = Leaf;
                LevelKindSet = true;
            } else if (Leaf != LeafLevel) {
                Problem(Where + ": leaves and branches on one level");
                return;
            }
            const int32_t Keys = Page.GetNumberOfKeys();
            // An empty page has no first key to compare and no children to add, so the remaining
            // tests are passed over and the walk goes on with its neighbour.
            if (Keys == 0) {
                Problem(Where + ": no entries");
                continue;
            }
            // Sibling links follow the parent's order.
            const int32_t Left = I == 0 ? 0 : Level[I - 1].Number;
            const int32_t Right = I + 1 == Level.size() ? 0 : Level[I + 1].Number;
            if (Page.GetLeftNumber() != Left || Page.GetRightNumber() != Right)
                Problem(Where + ": sibling links " + std::to_string(Page.GetLeftNumber()) + "/" +
                        std::to_string(Page.GetRightNumber()) + " instead of " + std::to_string(Left) + "/" +
                        std::to_string(Right));
            // A branch entry carries the first key of the page it points to, so the two must agree
            // byte for byte.
            if (!Item.ExpectedFirstKey.empty() &&
                std::memcmp(Page.GetKey(1), Item.ExpectedFirstKey.data(), KeySize) != 0)
                Problem(Where + ": first key differs from its parent's separator");
            if (Item.ExpectedCount >= 0 && Page.GetTotalLowerKeyCount() != Item.ExpectedCount)
                Problem(Where + ": holds " + std::to_string(Page.GetTotalLowerKeyCount()) +
                        " keys but its parent counts " + std::to_string(Item.ExpectedCount));
            for (int32_t K = 1; K <= Keys; ++K) {
                const uint8_t* Key = Page.GetKey(K);
                // Equal keys are reported too, because the order has to be strict.
                if (!PreviousKey.empty() && Format.CompareKeys(PreviousKey.data(), Key, KeySize) >= 0)
                    Problem(Where + ": key " + std::to_string(K) + " does not ascend");
                PreviousKey.assign(Key, Key + KeySize);
                const int32_t Number = Page.GetRecordNumber(K);
                if (Leaf) {
                    // A multimap keeps repeated entries for one record, which the count per record
                    // below relies on.
                    Found.emplace(Number, PreviousKey);
                } else {
                    // With key statistics off there is no count to compare, and -1 makes the test
                    // on the child page pass it by.
                    const int64_t Count = Def.NoKeyStatistics ? -1 : Page.GetLowerKeyCount(K);
                    // Children are added in key order across the whole level; that order is what
                    // the sibling link test of the next level goes by.
                    Next.push_back({Number, PreviousKey, Count});
                }
            }
        }
        Level = std::move(Next);
    }

    // Every active record exactly once, under its current key; nothing else.
    std::vector<uint8_t> Record, Key(KeySize);
    for (int32_t R = 1; R <= FRecords; ++R) {
        const auto Range = Found.equal_range(R);
        const auto Count = std::distance(Range.first, Range.second);
        const bool Active = FStatus[static_cast<std::size_t>(R)] == RecordActive;
        // Deleted records must have no entry, and neither must those that could not be read or
        // have an unknown status.
        if (!Active) {
            if (Count > 0)
                Problem(Label + ": holds record " + std::to_string(R) + ", which is not active");
            continue;
        }
        // A count of 0 means the record is missing from the index, and 2 or more that it is
        // entered repeatedly. With no single entry there is no one key to compare.
        if (Count != 1) {
            Problem(Label + ": holds record " + std::to_string(R) + " " + std::to_string(Count) + " times");
            continue;
        }
        if (!FFiles.ReadRecord(R, Record))
            continue;
        Format.GetKeyValues(Record.data(), Key.data());
        // Compared as bytes and not by index order, so a key that merely collates as equal to the
        // current one is still reported.
        if (Key != Range.first->second)
            Problem(Label + ": record " + std::to_string(R) + " is held under a key other than its current one");
    }
    // The loop above asks for numbers 1 to FRecords only; entries such as 0 or FRecords + 1 come
    // to light here.
    for (const auto& [Number, Key] : Found)
        if (Number < 1 || Number > FRecords)
            Problem(Label + ": leaf entry for record " + std::to_string(Number) + " outside the data file");
}

// Claims the blocks of the free chain first and those of the records' BLOBs second, then counts
// what nobody claimed. A table without BLOB fields has nothing to check here.
void TChecker::CheckBlobFile() {
    const TLarderDataHeader& D = FFiles.DataHeader();
    if (D.BlobFieldCount == 0)
        return;
    if (!FFiles.BlobPresent()) {
        Problem(FFiles.BlobProblem());
        return;
    }
    const TLarderBlobHeader& H = FFiles.BlobHeader();
    if (BlobHeaderVersionError(H, Engine().FSignatureDigest, StandardSignatureDigest) != 0)
        Problem("BLOB header: wrong version or signature");
    // The block size divides the file size below, so the check ends here when it is out of range.
    if (D.BlobBlockSize < MinBlobBlockSize || D.BlobBlockSize > MaxBlobBlockSize) {
        Problem("data header: BLOB block size " + std::to_string(D.BlobBlockSize) + " outside " +
                std::to_string(MinBlobBlockSize) + ".." + std::to_string(MaxBlobBlockSize) +
                "; BLOB chains not checked");
        return;
    }
    if (!BlobHeaderIsSound(H, FFiles.BlobFileSize(), D.BlobBlockSize))
        Problem("BLOB header: free block chain head or block count is not valid");
    const uint64_t Size = FFiles.BlobFileSize();
    const uint64_t Whole = (Size - BlobHeaderSize) / uint64_t(D.BlobBlockSize);
    if ((Size - BlobHeaderSize) % uint64_t(D.BlobBlockSize) != 0)
        Problem("BLOB file: size " + std::to_string(Size) + " is not the header and whole blocks");
    if (H.NextEndingBlock < 1 || uint64_t(H.NextEndingBlock - 1) != Whole)
        Problem("BLOB header: next ending block " + std::to_string(H.NextEndingBlock) + " but the file holds " +
                std::to_string(Whole) + " blocks");
    // Chains may use blocks up to the smaller of what the file holds and what the header admits:
    // 20 whole blocks with a next ending block of 16 give 15.
    FBlocks =
        static_cast<int32_t>(std::min<uint64_t>(Whole, H.NextEndingBlock > 0 ? uint64_t(H.NextEndingBlock - 1) : 0));

    std::vector<bool> Seen(static_cast<std::size_t>(FBlocks) + 1, false);
    FBlockOwner.assign(static_cast<std::size_t>(FBlocks) + 1, 0);
    std::vector<uint8_t> Block;
    int32_t Current = H.NextFreeBlock;
    while (Current != 0) {
        if (Current < 0 || Current > FBlocks) {
            Problem("free block chain: block number " + std::to_string(Current) + " outside the file");
            break;
        }
        if (Seen[static_cast<std::size_t>(Current)]) {
            Problem("free block chain: cycle at block " + std::to_string(Current));
            break;
        }
        Seen[static_cast<std::size_t>(Current)] = true;
        // Marked before any record is visited, so that a BLOB chain running into a free block is
        // noticed by CheckBlobChain.
        FBlockOwner[static_cast<std::size_t>(Current)] = -1;
        if (!FFiles.ReadBlock(Current, Block))
            break;
        TLarderBlockHeader Header;
        std::memcpy(&Header, Block.data(), sizeof Header);
        Current = Header.NextNumber;
    }

    // Without a sound layout the BLOB fields cannot be located and FStatus is empty. The orphan
    // count is skipped too, as blocks in use would look unclaimed.
    if (!FLayoutSound)
        return;
    std::vector<uint8_t> Record;
    for (int32_t R = 1; R <= FRecords; ++R) {
        const uint8_t Status = FStatus[static_cast<std::size_t>(R)];
        // Deleted records pass this test on purpose, since their chains still hold blocks; those
        // with an unknown status do not.
        if (Status > RecordDeleted || !FFiles.ReadRecord(R, Record))
            continue;
        for (const TLarderFieldDefinition& F : FFiles.Fields()) {
            if (F.DataType != dtBlob)
                continue;
            const int32_t First = GetBlobBlockNumber(F, Record.data());
            if (First == 0)
                continue;
            // The byte at the field's offset is its null byte. Chains of active records with a
            // value are checked in full; the rest are merely followed for their blocks.
            if (Status == RecordActive && Record[F.Offset] != 0) {
                CheckBlobChain(R, F, First, GetBlobSignature(F, Record.data()));
                continue;
            }
            // An emptied BLOB and a deleted record keep their chains for
            // reuse; those blocks are not orphans.
            const TBlobChainWalk Kept = WalkBlobChain(FFiles, FBlocks, First, GetBlobSignature(F, Record.data()), 0);
            // A block that already has an owner or is free keeps its mark. An active record
            // visited later still reports a block claimed here, as it finds another record's
            // number.
            for (const int32_t Block : Kept.Blocks)
                if (FBlockOwner[static_cast<std::size_t>(Block)] == 0)
                    FBlockOwner[static_cast<std::size_t>(Block)] = R;
        }
    }
    // Blocks that no chain holds are lost to the file until a repair frees them.
    const auto Orphans = std::count(FBlockOwner.begin() + 1, FBlockOwner.end(), 0);
    if (Orphans > 0)
        Problem("BLOB file: " + std::to_string(Orphans) + " blocks are neither free nor part of a BLOB");
}

// Reports what the chain walk found wrong and then claims the chain's blocks for the record.
// Blocks are claimed even when the walk had problems, so the part that could be followed is not
// counted as orphaned.
void TChecker::CheckBlobChain(int32_t RecordNum, const TLarderFieldDefinition& Field, int32_t First,
                              int32_t Signature) {
    const std::string Where = "record " + std::to_string(RecordNum) + ", field " + Field.FieldName.Get() + ": BLOB";
    const TBlobChainWalk Walk = WalkBlobChain(FFiles, FBlocks, First, Signature, Field.Compression);
    for (const std::string& P : Walk.Problems) Problem(Where + P);
    // A block belongs to one chain only: a second owner would overwrite it.
    for (const int32_t Block : Walk.Blocks) {
        // If record 3 has claimed block 7 and the chain of record 8 holds it too, the problem is
        // reported for record 8 and the owner stays 3. A free block likewise keeps its -1.
        int32_t& Owner = FBlockOwner[static_cast<std::size_t>(Block)];
        if (Owner < 0)
            Problem(Where + " block " + std::to_string(Block) + " is also on the free block chain");
        else if (Owner != 0 && Owner != RecordNum)
            Problem(Where + " block " + std::to_string(Block) + " also belongs to record " + std::to_string(Owner));
        else
            Owner = RecordNum;
    }
}

} // namespace

// The checker lives for this one call, so no marks or counts carry over from one table to the
// next.
TTableCheckResult CheckTable(TTableFiles& Files) { return TChecker(Files).Run(); }

// Gives 0 when no auto-increment field holds a positive value, so a record without one does not
// raise the maximum CheckRecords keeps.
int32_t LargestAutoIncValue(std::span<const TLarderFieldDefinition> Fields, const uint8_t* Record) {
    int32_t Largest = 0;
    for (const TLarderFieldDefinition& F : Fields) {
        if (F.DataType != dtInteger || F.SubType != stAutoInc)
            continue;
        int32_t Value = 0;
        // A true result leaves the field out of the maximum; the value is used only when the call
        // returns false.
        if (!GetFieldValue(F, Record, &Value))
            Largest = std::max(Largest, Value);
    }
    return Largest;
}

bool RecordLayoutSound(const TLarderDataHeader& Header, std::span<const TLarderFieldDefinition> Fields) {
    // The records can be read field by field only when the layout adds up.
    uint32_t Offset = RecordFieldsOffset;
    // A record length of 0 fails here, which also protects the division by it in CheckDataHeader.
    bool Sound = Header.RecordLength > 0;
    for (std::size_t I = 0; I < Fields.size() && Sound; ++I) {
        // Fields must follow each other without gaps and be numbered from 1. The extra byte is the
        // null byte: a field with 4 data bytes at offset 30 puts the next one at 35.
        Sound = Fields[I].Offset == Offset && Fields[I].FieldNum == I + 1 && Fields[I].DataType != 0;
        Offset += Fields[I].DataSize + 1u;
    }
    // The end of the last field, rounded up, has to give exactly the header's record length;
    // otherwise the step from record to record would not match the fields.
    return Sound && RoundUpRecordLength(Offset) == Header.RecordLength;
}

} // namespace larder::tool
