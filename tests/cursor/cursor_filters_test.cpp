// Cursor filters on callbacks: the view, the filtered count and the combined
// bitmap; order, activation, dropping and the handle limit; the filter key
// list; and the view following the cursor's own changes and those of another
// session and another process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/errors/error_codes.h"
#include "engine/filters/expr_token.h"
#include "engine/locks/table_lock_manager.h"
#include "engine/types/field_types.h"
#include "tests/fixtures/cursor_fixture.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/cursor_driver.h"
#include "tests/helpers/error_of.h"
#include "tests/helpers/expr_nodes.h"
#include "tests/helpers/temp_dir.h"

namespace larder::test {
namespace {

constexpr const char* TableName = "Stock";
// The tests select the Code index as position 0, so this is the position of the one secondary
// index.
constexpr uint8_t ByName = 1;

// Qty has no index, while Code and Name each have one. That lets the tests walk the same filtered
// records in two different key orders and filter on a field that neither order depends on.
TLarderTableDesign StockDesign() {
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("Code", dtInteger));
    Design.Fields.push_back(MakeFieldDesign("Name", dtString, 0, 20));
    Design.Fields.push_back(MakeFieldDesign("Qty", dtInteger));
    Design.HasPrimaryIndex = true;
    Design.PrimaryIndex.Fields = {"Code"};
    TLarderIndexDesign Name;
    Name.Name = "ByName";
    Name.Fields = {"Name"};
    Design.Indexes.push_back(Name);
    Design.IndexPageSize = 1024;
    return Design;
}

// Reads from the record image handed in, not from the cursor's current record, so filter callbacks
// can use it on the record under test. The value starts at 0.
int32_t FieldInt(TLarderCursor& Cursor, const uint8_t* Record, const char* Field) {
    int32_t Value = 0;
    Cursor.GetField(Cursor.GetFieldDefinitionByName(Field)->FieldNum, Record, &Value);
    return Value;
}

// Passes records whose Qty is a multiple of the divisor in ClientData.
bool QtyMultipleOf(void* ClientData, TLarderCursor& Cursor, uint32_t, int32_t, const uint8_t* Record) {
    // The divisor is read through the pointer on each call, so the caller's integer must outlive
    // the filter and must not be 0. Changing it affects the next evaluation;
    // VerySelectiveFiltersNavigateThroughTheFilterKeyList relies on this.
    const int32_t Divisor = *static_cast<int32_t*>(ClientData);
    return FieldInt(Cursor, Record, "Qty") % Divisor == 0;
}

// A table without a lock manager counts as not locked.
bool ReadLocked(TLarderCursor& Cursor) {
    const TLarderTableLockManager* Locks = Cursor.TableManager().Locks().TableLockManager();
    return Locks != nullptr && Locks->IsLocked(lsReadLocked);
}

// The limit is fixed and ClientData is ignored, so this also suits cursors opened by
// TCursorDriver, as long as their table has a Qty field. Of the values used, 5 and 3 fail while 11
// and 12 pass.
bool QtyAtLeastTen(void*, TLarderCursor& Cursor, uint32_t, int32_t, const uint8_t* Record) {
    return FieldInt(Cursor, Record, "Qty") >= 10;
}

// The fixture gives each test a fresh table and one open cursor. Load and Append fill it,
// AddCallback attaches a filter, and Codes is compared with Expected, which states in codes what
// the filter should leave.
class CursorFiltersTest : public ::testing::Test {
protected:
    void SetUp() override {
        Db.Create(TableName, StockDesign());
        Cursor = &Db.Open(TableName);
    }

    // Qty is set equal to Code, so a filter on Qty can be predicted from the codes alone. Records
    // go in by ascending code, which on the fresh table also makes record numbers equal codes.
    void Load(int32_t Count) {
        std::vector<std::vector<uint8_t>> Records;
        for (int32_t Code = 1; Code <= Count; ++Code) {
            TRecordImage Image(*Cursor);
            // Names run against the codes, so the two indexes order differently.
            Image.SetValue("Code", Code).Set("Name", "N" + std::to_string(100000 - Code)).SetValue("Qty", Code);
            // The bytes are copied out because the image lives for one pass of the loop only.
            Records.emplace_back(Image.Data(), Image.Data() + Cursor->GetRecordSize());
        }
        TTableLoader(*Cursor).Append(Records);
    }

    // Goes through the cursor itself, so it shows how active filters treat an own change. Qty is
    // free here: code 41 with Qty 50 passes a divisor of 10 although 41 is no multiple of it.
    void Append(int32_t Code, int32_t Qty) {
        TRecordImage Image(*Cursor);
        Image.SetValue("Code", Code).Set("Name", "N" + std::to_string(100000 - Code)).SetValue("Qty", Qty);
        Cursor->AppendRecord(Image.Data());
    }

    // The codes of the view, in its order, forward; checked backward too.
    std::vector<int32_t> Codes() {
        std::vector<int32_t> Forward, Backward;
        std::vector<uint8_t> Buffer(Cursor->GetRecordSize());
        Cursor->SetToBegin();
        // Any result other than CursorResultOK ends the walk, so an error shows up as a short list
        // rather than as a separate failure.
        while (Cursor->GetNextRecord(Buffer.data()) == CursorResultOK)
            Forward.push_back(FieldInt(*Cursor, Buffer.data(), "Code"));
        // The walk back starts behind the last record. It leaves the cursor at the front of the
        // view, so callers must not count on their earlier position.
        Cursor->SetToEnd();
        while (Cursor->GetPriorRecord(Buffer.data()) == CursorResultOK)
            Backward.push_back(FieldInt(*Cursor, Buffer.data(), "Code"));
        std::reverse(Backward.begin(), Backward.end());
        EXPECT_EQ(Forward, Backward);
        return Forward;
    }

    // Picks the multiples of Step within both bounds; it does not step from From. Expected(31, 60,
    // 2) therefore starts at 32 and holds 15 codes. Descending serves the name order, which runs
    // against the codes.
    static std::vector<int32_t> Expected(int32_t From, int32_t To, int32_t Step, bool Descending = false) {
        std::vector<int32_t> Result;
        for (int32_t Code = From; Code <= To; ++Code)
            if (Code % Step == 0)
                Result.push_back(Code);
        if (Descending)
            std::reverse(Result.begin(), Result.end());
        return Result;
    }

    // Passes the address of the divisor, not its value. UseExisting makes the filter start from
    // the results of the others.
    int32_t AddCallback(int32_t* Divisor, bool UseExisting = false) {
        return Cursor->AddFilter(Divisor, nullptr, nullptr, false, QtyMultipleOf, UseExisting, false, false, false);
    }

    TCursorDatabase Db;
    TLarderCursor* Cursor = nullptr;
};

TEST_F(CursorFiltersTest, ActiveCallbackFilterShapesEveryOrderAndTheCount) {
    Load(300);
    int32_t Three = 3;
    const int32_t Handle = AddCallback(&Three);
    // A new filter takes no part in the view.
    EXPECT_EQ(Cursor->GetRecordCount(), 300);
    EXPECT_FALSE(Cursor->FiltersInEffect());
    EXPECT_EQ(Cursor->FindFilter(Handle).OptimizeLevel(), TLarderOptimizeLevel::olNone);

    Cursor->ActivateFilter(Handle);
    EXPECT_TRUE(Cursor->FiltersInEffect());
    EXPECT_EQ(Cursor->GetRecordCount(), 100);
    EXPECT_EQ(Codes(), Expected(1, 300, 3));
    // Record numbers of a filtered view lead back to their records.
    std::vector<uint8_t> Buffer(Cursor->GetRecordSize());
    // Forty steps into the multiples of 3 end on code 120. The cursor then returns to the
    // beginning, so that SetToRecordNumber really has to move to find that record again.
    Cursor->SetToBegin();
    for (int I = 0; I < 40; ++I) ASSERT_EQ(Cursor->GetNextRecord(Buffer.data()), CursorResultOK);
    const int32_t Number = Cursor->GetRecordNumber();
    Cursor->SetToBegin();
    EXPECT_TRUE(Cursor->SetToRecordNumber(Number));
    EXPECT_EQ(FieldInt(*Cursor, Cursor->CurrentRecordBytes(), "Code"), 120);
    // Changing the index keeps the filter in force: the same 100 records come back with the codes
    // descending. Without an index they follow the load order, ascending again.
    Cursor->SetIndexPos(ByName);
    EXPECT_EQ(Codes(), Expected(1, 300, 3, true));
    EXPECT_EQ(Cursor->GetRecordCount(), 100);
    Cursor->SetIndexPos(NoIndexPos);
    EXPECT_EQ(Codes(), Expected(1, 300, 3));
    EXPECT_EQ(Cursor->GetRecordCount(), 100);

    // A second filter narrows the view to both; deactivating one widens it.
    int32_t Five = 5;
    const int32_t Second = AddCallback(&Five);
    Cursor->ActivateFilter(Second);
    // Both conditions must hold, so only multiples of 15 remain: 20 of the 300.
    EXPECT_EQ(Codes(), Expected(1, 300, 15));
    Cursor->DeactivateFilter(Handle);
    EXPECT_EQ(Codes(), Expected(1, 300, 5));
    // Handle 0 addresses all filters of the cursor at once. Deactivating keeps them, so activating
    // 0 afterwards brings back the view of 15s, while dropping 0 removes them and makes their
    // handles invalid.
    Cursor->DeactivateFilter(0);
    EXPECT_EQ(Cursor->GetRecordCount(), 300);
    EXPECT_EQ(Codes().size(), 300u);
    Cursor->ActivateFilter(0);
    EXPECT_EQ(Codes(), Expected(1, 300, 15));
    Cursor->DropFilter(0);
    EXPECT_EQ(Cursor->FilterCount(), 0);
    EXPECT_EQ(Codes().size(), 300u);
    EXPECT_EQ(ErrorOf([&] { Cursor->FindFilter(Handle); }), errInvalidFilterHandle);
    EXPECT_EQ(ErrorOf([&] { Cursor->ActivateFilter(Handle); }), errInvalidFilterHandle);
}

// Code <= ?, where ? is the Qty of the record handed to ResetFilter.
TLarderExprToken* CodeUpToQtyOf(TLarderCursor& Cursor, int32_t First) {
    // The right side is a constant that starts as First. Its FParamExpToken points to the Qty
    // field, from which ResetFilter takes a new value.
    auto Parameter = std::make_unique<TLarderExprToken>();
    Parameter->FTokenType = etCONST;
    Parameter->FTokenOperator = eoCONST;
    Parameter->SetInteger(First);
    Parameter->FParamExpToken = FieldNode(Cursor, "Qty").release();
    auto Root = std::make_unique<TLarderExprToken>();
    Root->FTokenType = etBINARY;
    Root->FTokenOperator = eoLE;
    Root->SetBoolean(false);
    Root->FLeftExpToken = FieldNode(Cursor, "Code").release();
    Root->FRightExpToken = Parameter.release();
    // The links up to the parent are set while Root still owns the node; the final release then
    // hands out the whole tree as a raw pointer. The test passes it to AddFilter and does not free
    // it.
    Root->FLeftExpToken->FUpperExpToken = Root.get();
    Root->FRightExpToken->FUpperExpToken = Root.get();
    return Root.release();
}

TEST_F(CursorFiltersTest, ResetFilterTakesTheParameterFromTheGivenRecord) {
    Load(30);
    int32_t Divisor = 2;
    const int32_t Even = AddCallback(&Divisor);
    const int32_t UpTo =
        Cursor->AddFilter(nullptr, nullptr, CodeUpToQtyOf(*Cursor, 5), true, nullptr, false, false, false, false);
    EXPECT_EQ(Cursor->FindFilter(UpTo).OptimizeLevel(), TLarderOptimizeLevel::olFull); // Code has its index
    // Activates both filters. With the initial parameter 5 the view is the even codes up to 5,
    // namely 2 and 4.
    Cursor->ActivateFilter(0);
    EXPECT_EQ(Codes(), Expected(1, 5, 2));
    // Larger, smaller, and in the order of another index (names run
    // against the codes).
    for (const int32_t Qty : {17, 3, 30}) {
        SCOPED_TRACE(Qty);
        TRecordImage Master(*Cursor);
        // This image is never stored in the table. Code 999 would let every record through, so the
        // result shows that the parameter comes from Qty.
        Master.SetValue("Code", 999).SetValue("Qty", Qty);
        Cursor->ResetFilter(UpTo, Master.Data(), nullptr, nullptr, 0);
        // The first round runs in code order and the later ones by name, because the index is
        // switched at the end of each round. For 17 the even codes 2 to 16 remain, 8 records,
        // which is 17 / 2 in integer division.
        EXPECT_EQ(Codes(), Expected(1, Qty, 2, Cursor->GetIndexPos() == ByName));
        EXPECT_EQ(Cursor->GetRecordCount(), Qty / 2);
        Cursor->SetIndexPos(ByName);
    }
    // The other filter was left as it was.
    Cursor->DeactivateFilter(UpTo);
    // Back to code order, since the loop left the name index selected and Expected is ascending
    // here.
    Cursor->SetIndexPos(0);
    EXPECT_EQ(Codes(), Expected(1, 30, 2));
    EXPECT_EQ(ErrorOf([&] { Cursor->ResetFilter(UpTo + Even + 7, nullptr, nullptr, nullptr, 0); }),
              errInvalidFilterHandle);
}

TEST_F(CursorFiltersTest, FilterExecutionTimeIsTheLastActivationsWholeMilliseconds) {
    Load(300);
    EXPECT_EQ(Cursor->FilterExecutionTime(), 0.0);
    int32_t Divisor = 3;
    const int32_t Handle = AddCallback(&Divisor);
    // A second round shows that the time belongs to the latest activation and does not add up over
    // several.
    for (int Round = 0; Round < 2; ++Round) {
        const auto Start = std::chrono::steady_clock::now();
        Cursor->ActivateFilter(Handle);
        const double Outer = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        const double Seconds = Cursor->FilterExecutionTime();
        EXPECT_GE(Seconds, 0.0);
        // Counted in whole milliseconds, within the call that measured them.
        EXPECT_EQ(Seconds * 1000.0, std::round(Seconds * 1000.0));
        // The extra millisecond allows for whole-millisecond counting: a call of 0.4 ms that
        // crosses a tick can read as 1 ms.
        EXPECT_LE(Seconds, Outer + 0.001);
        Cursor->DeactivateFilter(Handle);
    }
    EXPECT_EQ(Cursor->GetRecordCount(), 300);
}

TEST_F(CursorFiltersTest, RangeAndFilterCombine) {
    Load(120);
    int32_t Two = 2;
    Cursor->ActivateFilter(AddCallback(&Two));
    TRecordImage Low(*Cursor), High(*Cursor);
    Low.SetValue("Code", 31);
    High.SetValue("Code", 60);
    Cursor->SetRange(false, Low.Data(), 1, High.Data(), 1);
    // The range runs on the code order and includes its upper end: 32 to 60 in steps of 2 gives 15
    // records. Resetting the range leaves the filter active, hence 60 of 120 afterwards.
    EXPECT_EQ(Codes(), Expected(31, 60, 2));
    EXPECT_EQ(Cursor->GetRecordCount(), 15);
    Cursor->ResetRange();
    EXPECT_EQ(Cursor->GetRecordCount(), 60);
}

TEST_F(CursorFiltersTest, FiltersUsingExistingBitmapsComeLastAndStartFromTheOthers) {
    Load(60);
    struct TSeen {
        std::vector<int32_t> Records;
    } Seen;
    // Lets everything through and notes the record numbers it is offered, so the list shows which
    // candidates reached this filter.
    auto Recorder = [](void* ClientData, TLarderCursor&, uint32_t, int32_t RecordNumber, const uint8_t*) {
        static_cast<TSeen*>(ClientData)->Records.push_back(RecordNumber);
        return true;
    };
    const int32_t Using = Cursor->AddFilter(&Seen, nullptr, nullptr, false, Recorder, true, false, false, false);
    int32_t Four = 4;
    const int32_t Independent = AddCallback(&Four);
    ASSERT_EQ(Cursor->FilterCount(), 2);
    // The dependent filter was added first but is listed second, so the order follows the
    // dependency rather than the order of adding.
    EXPECT_EQ(Cursor->Filters()[0], &Cursor->FindFilter(Independent));
    EXPECT_EQ(Cursor->Filters()[1], &Cursor->FindFilter(Using));
    Cursor->ActivateFilter(0);
    // The dependent filter tested only the records the other let through
    // (the records were loaded in code order, so numbers equal codes).
    std::sort(Seen.Records.begin(), Seen.Records.end());
    // Duplicates are removed because the test does not fix how often or in which order a record is
    // tested, only which records are.
    Seen.Records.erase(std::unique(Seen.Records.begin(), Seen.Records.end()), Seen.Records.end());
    EXPECT_EQ(Seen.Records, Expected(1, 60, 4));
}

TEST_F(CursorFiltersTest, SixtyFifthFilterAndFailedAddsLeaveTheFiltersAsTheyWere) {
    Load(10);
    int32_t Two = 2;
    std::vector<int32_t> Handles;
    for (int I = 0; I < MaxCursorFilters; ++I) Handles.push_back(AddCallback(&Two));
    EXPECT_EQ(ErrorOf([&] { AddCallback(&Two); }), errTooManyFilters);
    EXPECT_EQ(Cursor->FilterCount(), MaxCursorFilters);
    for (const int32_t Handle : Handles) EXPECT_NO_THROW(Cursor->FindFilter(Handle));
    // Dropping one filter at the limit makes room for exactly one more, and the new one receives
    // the freed handle. A handle kept after its filter was dropped can therefore come to mean
    // another filter.
    Cursor->DropFilter(Handles[10]);
    const int32_t Again = AddCallback(&Two);
    EXPECT_EQ(Again, Handles[10]);
    Cursor->DropFilter(0);

    // Neither text, tree nor callback.
    EXPECT_EQ(
        ErrorOf([&] { Cursor->AddFilter(nullptr, nullptr, nullptr, false, nullptr, false, false, false, false); }),
        errFilterError);
    // The failed add must leave no half-made filter behind, either in the count or in the view.
    EXPECT_EQ(Cursor->FilterCount(), 0);
    EXPECT_FALSE(Cursor->FiltersInEffect());
    EXPECT_EQ(Codes().size(), 10u);
}

TEST_F(CursorFiltersTest, OwnChangesShowAndVanishAtOnceInIndexOrder) {
    Load(40);
    int32_t Ten = 10;
    const int32_t Handle = AddCallback(&Ten);
    Cursor->ActivateFilter(Handle);
    Cursor->SetIndexPos(ByName);
    ASSERT_EQ(Codes(), Expected(1, 40, 10, true));

    // An append that passes shows at its place in the index; one that fails does not.
    Append(41, 50);
    Append(42, 51);
    EXPECT_EQ(Codes(), (std::vector<int32_t>{41, 40, 30, 20, 10}));
    EXPECT_EQ(Cursor->GetRecordCount(), 5);
    // Modify 30 so that it fails: it vanishes.
    std::vector<uint8_t> Record(Cursor->GetRecordSize());
    // Finds the record by the name derived from its code, so the name index must be selected and
    // the record must still have its original name. A failed ASSERT inside leaves only this
    // lambda, not the test.
    auto Edit = [&](int32_t Code, int32_t Qty, const std::string& Name) {
        TRecordImage Key(*Cursor);
        Key.Set("Name", "N" + std::to_string(100000 - Code));
        ASSERT_TRUE(Cursor->Find(false, Key.Data(), 1, false, 0, Record.data()));
        ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), CursorResultOK);
        Cursor->PutField(Cursor->GetFieldDefinitionByName("Qty")->FieldNum, Record.data(), &Qty);
        Cursor->PutField(Cursor->GetFieldDefinitionByName("Name")->FieldNum, Record.data(), Name.c_str());
        Cursor->ModifyRecord(Record.data());
    };
    // The name is the one the record already has, so only Qty changes; 7 is no multiple of 10.
    Edit(30, 7, "N99970");
    EXPECT_EQ(Codes(), (std::vector<int32_t>{41, 40, 20, 10}));
    EXPECT_EQ(Cursor->GetRecordCount(), 4);
    // A passing record whose key changes moves to its new place at once.
    Edit(40, 80, "N99900");
    EXPECT_EQ(Codes(), (std::vector<int32_t>{40, 41, 20, 10}));
    // Deleting a passing record lowers the count by one.
    TRecordImage Key(*Cursor);
    // This is the name of code 20.
    Key.Set("Name", "N99980");
    ASSERT_TRUE(Cursor->Find(false, Key.Data(), 1, false, 0, Record.data()));
    Cursor->DeleteRecord(Record.data());
    EXPECT_EQ(Cursor->GetRecordCount(), 3);
    EXPECT_EQ(Codes(), (std::vector<int32_t>{40, 41, 10}));
}

TEST_F(CursorFiltersTest, VerySelectiveFiltersNavigateThroughTheFilterKeyList) {
    Engine().FFilterIndexThreshhold = 1;
    Load(10000);
    Cursor->SetIndexPos(ByName);
    int32_t Divisor = 200; // 50 records: 0.5 % of the slots
    const int32_t Handle = AddCallback(&Divisor);
    Cursor->ActivateFilter(Handle);
    // The count is that of the list's keys, and it is 0 when the cursor does without the list.
    // Here 50 of 10000 slots is few enough for it to be built.
    EXPECT_EQ(Cursor->FilterKeyCount(), 50);
    EXPECT_EQ(Codes(), Expected(1, 10000, 200, true));
    // The list follows an append that passes.
    Append(10001, 400);
    EXPECT_EQ(Cursor->FilterKeyCount(), 51);
    std::vector<int32_t> WithNew = Expected(1, 10000, 200, true);
    // Code 10001 has the name N89999, just below N90000 of code 10000, so it leads the name order.
    WithNew.insert(WithNew.begin(), 10001);
    EXPECT_EQ(Codes(), WithNew);
    // A record found by key that the filter lets through.
    TRecordImage Key(*Cursor);
    Key.Set("Name", "N" + std::to_string(100000 - 4000));
    EXPECT_TRUE(Cursor->Find(false, Key.Data(), 1, false, 0, nullptr));
    Key.Set("Name", "N" + std::to_string(100000 - 4001));
    // Code 4001 is in the table, but the filter holds it back, so searching for its key must fail
    // just as for a missing record.
    EXPECT_FALSE(Cursor->Find(false, Key.Data(), 1, false, 0, nullptr));

    Divisor = 20; // 500 records: 5 % of the slots
    // The changed divisor takes effect only when the filter is evaluated again, which activating
    // the already active filter does.
    Cursor->ActivateFilter(Handle);
    EXPECT_EQ(Cursor->FilterKeyCount(), 0);
    // The 500 loaded multiples of 20, plus the appended record, whose Qty of 400 also passes.
    EXPECT_EQ(Cursor->GetRecordCount(), 501);
    Engine().FFilterIndexThreshhold = 1;
}

TEST_F(CursorFiltersTest, ScansGiveTheReadLockBackAtTheirPace) {
    Load(50);
    Engine().FMaxReadLockCount = 5; // every 10 of the 50 records
    // Whether the read lock is held while each record is tested. Half way
    // between two releases the data cache is emptied, so the next record
    // comes from the file and takes the lock again.
    struct TLockWatch {
        std::vector<bool> Locked;
    } Watch;
    auto Watcher = [](void* ClientData, TLarderCursor& C, uint32_t, int32_t RecordNumber, const uint8_t*) {
        // The lock state is noted before the buffers are emptied, so each entry describes how this
        // record itself was reached. Record 15 empties the cache, and record 16 is the first to be
        // read from the file again.
        static_cast<TLockWatch*>(ClientData)->Locked.push_back(ReadLocked(C));
        if (RecordNumber % 10 == 5)
            C.TableManager().FreeBuffers();
        return true;
    };
    // Starts with an empty cache, so that the first record too is read from the file and takes the
    // lock.
    Cursor->TableManager().FreeBuffers();
    const int32_t Handle = Cursor->AddFilter(&Watch, nullptr, nullptr, false, Watcher, false, false, false, false);
    Cursor->ActivateFilter(Handle);
    Engine().FMaxReadLockCount = 100;
    // Must stop the test when too few records were seen, because the checks below index the list
    // by record number minus one.
    ASSERT_GE(Watch.Locked.size(), 50u);
    for (const int32_t Record : {1, 10, 16, 20, 26, 30, 36, 40, 46, 50})
        EXPECT_TRUE(Watch.Locked[size_t(Record - 1)]) << Record;
    // Given back after records 10, 20, 30 and 40.
    for (const int32_t Record : {11, 21, 31, 41}) EXPECT_FALSE(Watch.Locked[size_t(Record - 1)]) << Record;
    // The scan must not leave the lock behind once the activation has ended.
    EXPECT_FALSE(ReadLocked(*Cursor));
}

// --- Another session and another process ---

TEST(CursorFiltersSessionsTest, AnotherSessionsChangesShowAfterTheRefresh) {
    // Declared before the drivers, so the directory is destroyed after both of them.
    TTempDir Dir;
    TCursorDriver Own, Other;
    ASSERT_EQ(Own.Execute("open " + Dir.Path() + " create"), "ok");
    ASSERT_EQ(Other.Execute("open " + Dir.Path()), "ok");
    ASSERT_EQ(Own.Execute("append apple 5"), "ok");
    ASSERT_EQ(Own.Execute("append pear 12"), "ok");
    TLarderCursor& C = Own.Cursor();
    // The filter is set directly on the cursor that the driver's commands use, so Own's first and
    // next walk the filtered view. Other has no filter and still sees apple with 5.
    C.ActivateFilter(C.AddFilter(nullptr, nullptr, nullptr, false, QtyAtLeastTen, false, false, false, false));
    EXPECT_EQ(C.GetRecordCount(), 1);
    ASSERT_EQ(Other.Execute("append plum 30"), "ok");
    ASSERT_EQ(Other.Execute("first"), "ok apple 5");
    ASSERT_EQ(Other.Execute("edit"), "ok");
    ASSERT_EQ(Other.Execute("post 11"), "ok");
    C.Refresh();
    // Refresh brings in both kinds of change: plum is new and passes with 30, and apple enters the
    // view because its Qty rose from 5 to 11.
    EXPECT_EQ(C.GetRecordCount(), 3);
    EXPECT_EQ(Own.Execute("first"), "ok apple 11");
    EXPECT_EQ(Own.Execute("next"), "ok pear 12");
    EXPECT_EQ(Own.Execute("next"), "ok plum 30");
    EXPECT_EQ(Own.Execute("next"), "ok none");
}

// Two cursors on one directory: FLocal in this process and FWriter in a child process that answers
// the same commands. The local driver creates the table first, so the child only has to open it.
class CursorFiltersProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FLocal.Execute("open " + FDir.Path() + " create"), "ok");
        ASSERT_EQ(FLocal.Execute("append apple 5"), "ok");
        ASSERT_EQ(FLocal.Execute("append pear 12"), "ok");
        ASSERT_TRUE(FWriter.Started());
        ASSERT_EQ(FWriter.Ask("open " + FDir.Path()), "ok");
    }
    // Ends the child with a command and checks its answer while the pipe-side object and the
    // directory still exist.
    void TearDown() override { EXPECT_EQ(FWriter.Ask("quit"), "ok"); }

    TTempDir FDir;
    TCursorDriver FLocal;
    TChildProcess FWriter{{"cursor_driver"}};
};

TEST_F(CursorFiltersProcessTest, OwnChangesAtOnceAnotherProcessesAfterItsRefresh) {
    TLarderCursor& C = FLocal.Cursor();
    C.ActivateFilter(C.AddFilter(nullptr, nullptr, nullptr, false, QtyAtLeastTen, false, false, false, false));
    ASSERT_EQ(C.GetRecordCount(), 1);
    // Own session: at once.
    ASSERT_EQ(FLocal.Execute("append fig 40"), "ok");
    EXPECT_EQ(C.GetRecordCount(), 2);
    ASSERT_EQ(FLocal.Execute("first"), "ok pear 12");
    ASSERT_EQ(FLocal.Execute("edit"), "ok");
    ASSERT_EQ(FLocal.Execute("post 3"), "ok");
    // Changing pear from 12 to 3 takes it out of the view without a refresh, leaving only fig.
    EXPECT_EQ(C.GetRecordCount(), 1);
    EXPECT_EQ(FLocal.Execute("first"), "ok fig 40");

    // Another process: after the refresh.
    ASSERT_EQ(FWriter.Ask("append kiwi 70"), "ok");
    // The writer has no filter, so its first record is apple, which the local view hides until its
    // Qty becomes 50.
    ASSERT_EQ(FWriter.Ask("first"), "ok apple 5");
    ASSERT_EQ(FWriter.Ask("edit"), "ok");
    ASSERT_EQ(FWriter.Ask("post 50"), "ok");
    C.Refresh();
    // Apple, fig and kiwi pass; pear stays out with the 3 posted earlier.
    EXPECT_EQ(C.GetRecordCount(), 3);
    EXPECT_EQ(FLocal.Execute("first"), "ok apple 50");
    EXPECT_EQ(FLocal.Execute("next"), "ok fig 40");
    EXPECT_EQ(FLocal.Execute("next"), "ok kiwi 70");
    ASSERT_EQ(FWriter.Ask("first"), "ok apple 50");
    ASSERT_EQ(FWriter.Ask("delete"), "ok");
    C.Refresh();
    // A record deleted by the other process leaves the count as well as the walk, so fig is first
    // again and kiwi is the second one left.
    EXPECT_EQ(C.GetRecordCount(), 2);
    EXPECT_EQ(FLocal.Execute("first"), "ok fig 40");
}

} // namespace
} // namespace larder::test
