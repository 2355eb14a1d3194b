// Key maintenance of the cursor on its own: keys inserted into and deleted
// from one index, with the whole tree checked after every batch (page types,
// neighbour links, separators, key counts, order, capacity) against a sorted
// model of the keys. Small pages and wide keys give deep trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/data/data_file.h"
#include "engine/data/record_format.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/index/index_file.h"
#include "engine/index/page.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/table_manager.h"
#include "engine/types/page_header.h"
#include "tests/fixtures/cursor_fixture.h"

namespace larder::test {
namespace {

// A cursor whose table is opened directly, for key maintenance alone.
class TKeyCursor : public TLarderCursor {
public:
    // Opens the table through the database manager and fills by hand the field definitions, record
    // size and key formats. The order matters: KeyTable is filled from FFieldDefinitions and
    // FRecordSize, and the Prepare calls then read KeyTable.
    TKeyCursor(TLarderDatabaseManager& Database, const std::string& Table) : TLarderCursor(Database) {
        FTableManager = Database.OpenTable(Table, Table);
        FFieldDefinitions.assign(FTableManager->DataFile().FieldDefinitions().begin(),
                                 FTableManager->DataFile().FieldDefinitions().end());
        FRecordSize = FTableManager->GetRecordSize();
        TLarderKeyTable KeyTable;
        KeyTable.Fields = FFieldDefinitions;
        KeyTable.RecordLength = uint16_t(FRecordSize);
        KeyTable.CharMap = &FTableManager->EngineManager().GetLocaleCharMap(0);
        KeyTable.TableName = Table;
        FIndexKeyFormats.resize(32);
        // The bound is inclusive because entry 0 has a format too. With one secondary index the
        // loop prepares entries 0 and 1, and the tests work on entry 1; the remaining entries of
        // the 32 stay unprepared.
        for (uint8_t I = 0; I <= FTableManager->GetIndexCount(); ++I)
            FIndexKeyFormats[I].Prepare(*FTableManager->GetIndexDefinition(I), I, KeyTable);
    }
    // The base class destructor runs after this body, so the pointer is cleared first and the base
    // never sees a table that is already closed.
    ~TKeyCursor() override {
        TLarderTableManager* Table = FTableManager;
        FTableManager = nullptr;
        FDatabase.CloseTable(Table);
    }
    using TLarderCursor::DeleteKeyInIndex;
    using TLarderCursor::InsertKeyInIndex;
    using TLarderCursor::KeyInIndex;
    const TLarderKeyFormat& Format(uint8_t I) const { return FIndexKeyFormats[I]; }
    const TLarderFieldDefinition& Field(int I) const { return FFieldDefinitions[size_t(I)]; }
};

// One parameter set of the suite. Compression goes unchanged into the index design; Unique also
// decides whether repeated codes are inserted, and NoKeyStatistics switches off the count check in
// Walk.
struct TTreeCase {
    const char* Name;
    uint8_t Compression;
    bool Unique;
    bool NoKeyStatistics;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const TTreeCase& Case, std::ostream* Out) { *Out << Case.Name; }

class CursorKeyMaintenanceTest : public ::testing::TestWithParam<TTreeCase> {
protected:
    void SetUp() override {
        TLarderTableDesign Design;
        Design.Fields.push_back(MakeFieldDesign("Code", dtString, stNone, 100));
        // Without a primary index in the design, ByCode is the one index declared; the tests
        // address it as number 1.
        Design.HasPrimaryIndex = false;
        TLarderIndexDesign Index;
        Index.Name = "ByCode";
        Index.Fields = {"Code"};
        Index.Unique = GetParam().Unique;
        Index.Compression = GetParam().Compression;
        Index.NoKeyStatistics = GetParam().NoKeyStatistics;
        Design.Indexes = {Index};
        Design.IndexPageSize = 1024;
        FDb.Create("Keys", Design);
        FCursor = std::make_unique<TKeyCursor>(FDb.Database(), "Keys");
        FRecord.assign(FCursor->GetRecordSize(), 0);
    }
    // The cursor's destructor closes the table through the database, so the cursor has to go while
    // FDb is still alive.
    void TearDown() override { FCursor.reset(); }

    // The key of Code for record ID (the suffix of a non-unique key).
    std::vector<uint8_t> Key(const std::string& Code, int32_t ID) {
        // FRecord is reused between calls. Without the fill, bytes of a longer earlier code could
        // stay behind a shorter one.
        std::fill(FRecord.begin(), FRecord.end(), 0);
        std::string Bytes = Code;
        Bytes.push_back('\0');
        PutFieldValue(FCursor->Field(0), FRecord.data(), Bytes.data());
        // The ID must be in the record before GetKeyValues builds the key. In a non-unique index,
        // "dup" with ID 7 and "dup" with ID 12 then give two different keys.
        SetRecordID(FRecord.data(), ID);
        std::vector<uint8_t> Result(FCursor->Format(1).KeySize());
        FCursor->Format(1).GetKeyValues(FRecord.data(), Result.data());
        return Result;
    }

    // Fetches a page of index 1 and notes it in FHeld. Callers don't put it back themselves;
    // ReleasePages does that for the whole batch.
    TLarderPage* Page(int32_t Number) {
        TLarderBuffer* Buffer = nullptr;
        EXPECT_TRUE(FCursor->TableManager().GetPage(FCursor.get(), 1, Number, Buffer));
        FHeld.push_back(Buffer);
        return static_cast<TLarderPage*>(Buffer);
    }
    // Puts back one buffer per Page call, so a page fetched by both Walk and the link check is
    // returned twice. Clearing the list keeps the next call from returning them again.
    void ReleasePages() {
        for (TLarderBuffer* B : FHeld) FCursor->TableManager().PutPage(B);
        FHeld.clear();
    }

    // Walks the subtree of PageNum; appends its leaf entries and returns its
    // key count. Level pages are gathered for the link check.
    int32_t Walk(int32_t PageNum, size_t Level, bool IsRoot, const uint8_t* Separator,
                 std::vector<std::pair<std::vector<uint8_t>, int32_t>>& Entries,
                 std::vector<std::vector<int32_t>>& Levels) {
        const TLarderKeyFormat& Format = FCursor->Format(1);
        const uint32_t KeySize = Format.KeySize();
        TLarderPage* P = Page(PageNum);
        // The walk goes depth first and left to right, so a level gets its slot on the first visit
        // and its pages are listed in key order.
        if (Levels.size() <= Level)
            Levels.resize(Level + 1);
        Levels[Level].push_back(PageNum);
        const int32_t N = P->GetNumberOfKeys();
        EXPECT_GT(N, 0) << "page " << PageNum;
        if (N == 0)
            return 0;
        if (IsRoot) {
            EXPECT_TRUE(P->GetPageType() == ptRootBranch || P->GetPageType() == ptRootLeaf);
        } else {
            EXPECT_TRUE(P->GetPageType() == ptBranch || P->GetPageType() == ptLeaf);
        }
        EXPECT_FALSE(P->PageDataOverflowed()) << "page " << PageNum;
        // The parent's entry must match the child's first key byte for byte, at branch levels as
        // well as leaves. Deleting the first key of a page therefore has to be carried up into the
        // parent. The root has no parent and passes null.
        if (Separator != nullptr) {
            EXPECT_EQ(std::memcmp(P->GetKey(1), Separator, KeySize), 0) << "separator of page " << PageNum;
        }
        if (P->IsLeaf()) {
            if (P->IsCompressedLeaf()) {
                // Read before CalcCompressedSize, which recomputes the value; the size maintained
                // through inserts and deletes must equal the one counted afresh.
                const uint32_t Running = P->GetCompressedSize();
                P->CalcCompressedSize();
                EXPECT_EQ(P->GetCompressedSize(), Running) << "page " << PageNum;
                // The first key has no predecessor on its page, so it cannot leave out leading
                // bytes as shared.
                EXPECT_EQ(P->GetDuplicateCount(1), 0);
            }
            for (int32_t K = 1; K <= N; ++K)
                Entries.emplace_back(std::vector<uint8_t>(P->GetKey(K), P->GetKey(K) + KeySize), P->GetRecordNumber(K));
            return N;
        }
        int32_t Total = 0;
        for (int32_t K = 1; K <= N; ++K) {
            const std::vector<uint8_t> EntryKey(P->GetKey(K), P->GetKey(K) + KeySize);
            // In a branch, GetRecordNumber gives the child's page number; in a leaf it gives the
            // record number stored with the key.
            const int32_t Count = Walk(P->GetRecordNumber(K), Level + 1, false, EntryKey.data(), Entries, Levels);
            // The stored count covers all leaf keys below the entry. If three children return 4, 6
            // and 5, the entries must hold 4, 6 and 5, and this page returns 15 for its own parent
            // to compare.
            if (!GetParam().NoKeyStatistics) {
                EXPECT_EQ(P->GetLowerKeyCount(K), Count) << "page " << PageNum;
            }
            Total += Count;
        }
        return Total;
    }

    void Verify(const std::map<std::vector<uint8_t>, int32_t,
                               std::function<bool(const std::vector<uint8_t>&, const std::vector<uint8_t>&)>>& Model) {
        const int32_t Root = FCursor->TableManager().GetRootPageNumber(1);
        // An index without keys has no root page at all, which is shown by root number 0.
        if (Model.empty()) {
            EXPECT_EQ(Root, 0);
            return;
        }
        ASSERT_NE(Root, 0);
        std::vector<std::pair<std::vector<uint8_t>, int32_t>> Entries;
        std::vector<std::vector<int32_t>> Levels;
        Walk(Root, 0, true, nullptr, Entries, Levels);
        // Every level is one chain, left to right, in key order.
        for (const std::vector<int32_t>& Pages : Levels) {
            for (size_t I = 0; I < Pages.size(); ++I) {
                TLarderPage* P = Page(Pages[I]);
                // For a level with pages 5, 9, 7, page 9 must link to 5 on the left and 7 on the
                // right; the outer links of 5 and 7 are 0.
                EXPECT_EQ(P->GetLeftNumber(), I == 0 ? 0 : Pages[I - 1]);
                EXPECT_EQ(P->GetRightNumber(), I + 1 == Pages.size() ? 0 : Pages[I + 1]);
            }
        }
        // Comes before the size assertion, because a failed ASSERT leaves the function at once and
        // the pages would stay held.
        ReleasePages();
        ASSERT_EQ(Entries.size(), Model.size());
        size_t I = 0;
        // The model iterates in the index's own key order, so equality position by position proves
        // the order of the leaves as well as their content.
        for (const auto& [ModelKey, Number] : Model) {
            EXPECT_EQ(Entries[I].first, ModelKey) << "entry " << I;
            EXPECT_EQ(Entries[I].second, Number) << "entry " << I;
            ++I;
        }
    }

    // Declared before FCursor and therefore destroyed after it.
    TCursorDatabase FDb;
    std::unique_ptr<TKeyCursor> FCursor;
    std::vector<uint8_t> FRecord;
    std::vector<TLarderBuffer*> FHeld;
};

TEST_P(CursorKeyMaintenanceTest, TreesStayBalancedAndOrderedThroughGrowthAndShrinkage) {
    const TLarderKeyFormat& Format = FCursor->Format(1);
    // The model sorts with the index's own comparison, since plain byte order need not agree with
    // it. Format belongs to FCursor, which outlives the model.
    auto Less = [&Format](const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
        return Format.CompareKeys(A.data(), B.data(), Format.KeySize()) < 0;
    };
    std::map<std::vector<uint8_t>, int32_t,
             std::function<bool(const std::vector<uint8_t>&, const std::vector<uint8_t>&)>>
        Model(Less);
    // The fixed seed repeats the same sequence of steps, so a failure can be reproduced.
    std::mt19937 Random(7);
    static const char* Prefixes[] = {"", "shared/prefix/for/many/keys/", "Z", "000"};
    int32_t NextID = 1;
    auto Insert = [&] {
        std::string Code = std::string(Prefixes[Random() % 4]) + std::to_string(Random() % 100000);
        // About a third of the inserts into a non-unique index share one code, giving long runs of
        // keys that differ in their record ID alone.
        if (!GetParam().Unique && Random() % 3 == 0 && !Model.empty())
            Code = "dup";
        const int32_t ID = NextID++;
        std::vector<uint8_t> K = Key(Code, ID);
        // In a unique index a code drawn again yields a key already present. Such a step checks
        // that the key is found and inserts nothing, though its ID is used up.
        if (Model.count(K)) {
            EXPECT_TRUE(FCursor->KeyInIndex(1, K.data()));
            return;
        }
        EXPECT_FALSE(FCursor->KeyInIndex(1, K.data()));
        FCursor->InsertKeyInIndex(1, K.data(), ID);
        Model[K] = ID;
    };
    auto Delete = [&] {
        auto It = Model.begin();
        // The model must not be empty here, as the remainder by zero is undefined; both callers
        // check that first.
        std::advance(It, Random() % Model.size());
        // The key pointer leads into the map node, so the entry is erased after the call.
        FCursor->DeleteKeyInIndex(1, It->first.data(), It->second);
        Model.erase(It);
    };
    auto Phase = [&](int Steps, int InsertPercent) {
        for (int S = 1; S <= Steps; ++S) {
            // With 90 percent, draws 0 to 89 insert and 90 to 99 delete. An empty model inserts
            // whatever the percentage.
            if (Model.empty() || int(Random() % 100) < InsertPercent)
                Insert();
            else
                Delete();
            if (S % 250 == 0) {
                Verify(Model);
                // The return leaves just this lambda, which is why the test body asks HasFailure
                // again after a phase.
                if (HasFailure())
                    return;
            }
        }
        Verify(Model);
    };
    Phase(2000, 90);
    if (HasFailure())
        return;
    Phase(1000, 50);
    if (HasFailure())
        return;
    // The first phase adds roughly 1600 keys net and the second keeps the number about level. Some
    // 2850 deletions against 150 insertions then drain the index completely, and it goes on
    // between empty and a few keys.
    Phase(3000, 5);
    if (HasFailure())
        return;
    Phase(500, 80);
    if (HasFailure())
        return;
    while (!Model.empty()) Delete();
    Verify(Model);

    // A key that is not there cannot be deleted; an empty index neither.
    std::vector<uint8_t> Missing = Key("missing", 1);
    // The index is empty by now, so the deletion must throw; if it returns, ADD_FAILURE records
    // that.
    try {
        FCursor->DeleteKeyInIndex(1, Missing.data(), 0);
        ADD_FAILURE() << "deleted a missing key";
    } catch (const ELarderEngineError& E) {
        EXPECT_EQ(E.ErrorCode, errIndexPageCorrupt);
    }

    // The tree checks would also pass if no page had ever been merged or refilled. The counters
    // show that the run really went through these paths.
    const TLarderKeyMaintenanceStats& Stats = FCursor->KeyMaintenanceStats();
    EXPECT_GE(Stats.RootSplits, 2u);
    EXPECT_GT(Stats.PagesRemoved, 0u);
    EXPECT_GT(Stats.Merges, 0u);
    EXPECT_GT(Stats.Redistributions, 0u);
    EXPECT_GT(Stats.RootHandOvers, 0u);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Pages, CursorKeyMaintenanceTest,
                         ::testing::Values(TTreeCase{"UniqueUncompressed", 0, true, false},
                                           TTreeCase{"UniqueLeadingDuplicates", 1, true, false},
                                           TTreeCase{"UniqueTrailingZeros", 2, true, false},
                                           TTreeCase{"UniqueFullCompression", 3, true, false},
                                           TTreeCase{"NonUniqueUncompressed", 0, false, false},
                                           TTreeCase{"NonUniqueFullCompression", 3, false, false},
                                           TTreeCase{"NoKeyStatistics", 1, true, true}),
                         [](const ::testing::TestParamInfo<TTreeCase>& Info) { return Info.param.Name; });

} // namespace
} // namespace larder::test
