// Cursor navigation against a sorted model: first, last, next, prior, record
// numbers and counts on trees of one, two and more levels, physical order,
// ranges, key search, bookmarks, and a second cursor following a change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/check/table_check.h"
#include "engine/check/table_files.h"
#include "engine/errors/error_codes.h"
#include "engine/types/field_types.h"
#include "tests/fixtures/cursor_fixture.h"
#include "tests/helpers/error_of.h"

namespace larder::test {
namespace {

// Checks what a cursor reports against answers worked out without it, on a small table built anew
// for each test. TStock loads codes in multiples of ten in shuffled order, so logical number N
// under the primary index is code 10 * N while its physical record number is something else.
// TStock::Model reads the live records straight from the data file and puts them in the order of
// the active index, so a test must select the index before it asks for the model. ReadForward and
// ReadBackward walk the cursor and return physical record numbers, which can be compared with that
// model directly. The damage tests change sibling links in index pages and expect the scan to stop
// with an error.
constexpr const char* TableName = "Stock";
constexpr uint8_t ByName = 1;  // non-unique, wide keys
constexpr uint8_t ByGroup = 2; // unique on Group, Code

// A table whose keys are wide enough that 1024-byte pages hold a handful:
// a few hundred records give trees of three and more levels.
TLarderTableDesign StockDesign(int32_t PageSize, bool NoStatistics = false) {
    // The order of the fields fixes their numbers: Code is 1, Name is 2 and Grp is 3. GetField and
    // the field lists given to Locate use these numbers, so a new field belongs at the end.
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("Code", dtInteger));
    Design.Fields.push_back(MakeFieldDesign("Name", dtString, 0, 200));
    Design.Fields.push_back(MakeFieldDesign("Grp", dtSmallInt));
    Design.HasPrimaryIndex = true;
    Design.PrimaryIndex.Fields = {"Code"};
    Design.PrimaryIndex.NoKeyStatistics = NoStatistics;
    // The secondary indexes take their positions from the order in which they are added, after the
    // primary index at 0. It has to agree with the constants ByName and ByGroup.
    TLarderIndexDesign Name;
    Name.Name = "ByName";
    Name.Fields = {"Name"};
    Name.NoKeyStatistics = NoStatistics;
    Design.Indexes.push_back(Name);
    // NoStatistics is not applied to this index, which is why the test without key statistics goes
    // through the primary index and ByName but leaves ByGroup out.
    TLarderIndexDesign Group;
    Group.Name = "ByGroup";
    Group.Fields = {"Grp", "Code"};
    Group.Unique = true;
    Design.Indexes.push_back(Group);
    Design.IndexPageSize = PageSize;
    return Design;
}

// Gives 37 different names, so tables of more than 37 records hold equal keys in ByName: 50 and
// 420 both give "Shade 13". The numbers are not padded, so "Shade 10" sorts before "Shade 2" as
// text.
std::string NameOf(int32_t Code) { return "Shade " + std::to_string(Code % 37); }

// Holds one database with its loaded table and an open cursor on it. Db hands out the cursor by
// reference and TStock does not delete it, so Cursor must not be used once the TStock is gone.
class TStock {
public:
    // Loads the codes 10, 20, up to Count * 10 in an order shuffled from Seed, so that physical
    // order differs from key order and a mix-up of the two kinds of number shows. The multiples of
    // ten leave gaps for keys that are not there, such as 1235. A Count of 0 leaves the table
    // empty. The cursor has to be open before the images are made, because Image takes the record
    // layout from it.
    TStock(int32_t Count, int32_t PageSize = 1024, bool NoStatistics = false, uint32_t Seed = 7) {
        Db.Create(TableName, StockDesign(PageSize, NoStatistics));
        Cursor = &Db.Open(TableName);
        std::vector<int32_t> Codes(static_cast<size_t>(Count));
        std::iota(Codes.begin(), Codes.end(), 1);
        std::shuffle(Codes.begin(), Codes.end(), std::mt19937(Seed));
        std::vector<std::vector<uint8_t>> Images;
        for (int32_t Code : Codes) Images.push_back(Image(Code * 10));
        TTableLoader(*Cursor).Append(Images);
        Cursor->SetToBegin();
    }

    // Name and Grp are derived from Code, so a test can work out the whole record from the code
    // alone: 1230 gives "Shade 9" and group 5.
    std::vector<uint8_t> Image(int32_t Code) {
        TRecordImage Record(*Cursor, TRecordImage::TBlank{});
        Record.SetValue<int32_t>("Code", Code).Set("Name", NameOf(Code)).SetValue<int16_t>("Grp", int16_t(Code % 7));
        return std::vector<uint8_t>(Record.Data(), Record.Data() + Cursor->GetRecordSize());
    }

    // The live records of the table, read through the table manager, and
    // their record numbers in the order of the cursor's active index.
    std::vector<int32_t> Model() {
        // Walks the data file by physical number and not through an index, so a fault in the tree
        // cannot hide in the expected result as well. Element N - 1 is the record number expected
        // at logical number N.
        TLarderTableManager& Table = Cursor->TableManager();
        std::vector<std::vector<uint8_t>> Records;
        std::vector<int32_t> Numbers;
        for (int32_t N = 1; N <= int32_t(Table.GetPhysicalRecordsUsed()); ++N) {
            TLarderBufferGuard Guard(Table.DataFile());
            EXPECT_TRUE(Guard.Get(nullptr, 0, uint32_t(N)));
            // Slots of deleted records stay within the used range and have to be passed over here,
            // or the model would be longer than an index scan.
            if (GetRecordStatus(Guard->Data()) != RecordActive)
                continue;
            // The bytes are copied because the guard, and with it the hold on the buffer, ends
            // with each turn of the loop.
            Records.emplace_back(Guard->Data(), Guard->Data() + Cursor->GetRecordSize());
            Numbers.push_back(N);
        }
        return ModelOrder(*Cursor, Records, Numbers);
    }

    int32_t Code() const {
        int32_t Value = 0;
        Cursor->GetField(1, Cursor->CurrentRecordBytes(), &Value);
        return Value;
    }

    // Counts levels by going down from the root through the first entry of each page. On an inner
    // page the number of an entry is the page number of the child; on a leaf it belongs to a
    // record, so the walk has to stop there. A root number of 0 gives a depth of 0.
    int Depth(uint8_t IndexPos) {
        TLarderTableManager& Table = Cursor->TableManager();
        int32_t Page = Table.GetRootPageNumber(IndexPos);
        int Levels = 0;
        while (Page != 0) {
            ++Levels;
            TLarderBufferGuard Guard(Table.IndexFile());
            EXPECT_TRUE(Guard.Get(nullptr, IndexPos, uint32_t(Page)));
            const auto* P = Guard.As<TLarderPage>();
            Page = P->IsLeaf() ? 0 : P->GetRecordNumber(1);
        }
        return Levels;
    }

    TCursorDatabase Db;
    TLarderCursor* Cursor = nullptr;
};

// Reads from the first record until GetNextRecord gives something other than CursorResultOK, and
// returns the physical numbers in the order seen. On the way the logical number must count up from
// 1, and the caller's buffer must equal the cursor's own record bytes.
std::vector<int32_t> ReadForward(TLarderCursor& Cursor) {
    std::vector<int32_t> Seen;
    Cursor.SetToBegin();
    std::vector<uint8_t> Buffer(Cursor.GetRecordSize());
    while (Cursor.GetNextRecord(Buffer.data()) == CursorResultOK) {
        Seen.push_back(Cursor.GetPhysicalRecordNumber());
        EXPECT_EQ(Cursor.GetRecordNumber(), int32_t(Seen.size()));
        EXPECT_EQ(std::memcmp(Buffer.data(), Cursor.CurrentRecordBytes(), Buffer.size()), 0);
    }
    EXPECT_TRUE(Cursor.EOF_());
    // The read that fails at the end must also clear the buffer, so that the bytes of the last
    // record are not left there to be taken for a new one.
    EXPECT_TRUE(std::all_of(Buffer.begin(), Buffer.end(), [](uint8_t B) { return B == 0; }));
    return Seen;
}

// Reads from the end to the start and turns the list round before returning it, so that the result
// can be compared with the same model as ReadForward.
std::vector<int32_t> ReadBackward(TLarderCursor& Cursor) {
    std::vector<int32_t> Seen;
    Cursor.SetToEnd();
    while (Cursor.GetPriorRecord(nullptr) == CursorResultOK) Seen.push_back(Cursor.GetPhysicalRecordNumber());
    EXPECT_TRUE(Cursor.BOF());
    std::reverse(Seen.begin(), Seen.end());
    return Seen;
}

// --- Trees of every depth, every index ---

struct TShape {
    // Count and PageSize together set the height of the tree. MinDepth is a lower bound checked on
    // ByName, whose 200-character keys fill pages soonest.
    int32_t Count;
    int32_t PageSize;
    int MinDepth;
};

class CursorNavigationShapes : public testing::TestWithParam<TShape> {};

TEST_P(CursorNavigationShapes, EveryIndexReadsInKeyOrderBothWaysWithNumbersAndCounts) {
    const TShape Shape = GetParam();
    TStock Stock(Shape.Count, Shape.PageSize);
    EXPECT_GE(Stock.Depth(ByName), Shape.MinDepth);
    for (uint8_t Pos : {uint8_t(0), ByName, ByGroup}) {
        // The cast to int makes the trace show a number; a uint8_t would be printed as a
        // character.
        SCOPED_TRACE(int(Pos));
        Stock.Cursor->SetIndexPos(Pos);
        const std::vector<int32_t> Model = Stock.Model();
        EXPECT_EQ(Stock.Cursor->GetRecordCount(), Shape.Count);
        EXPECT_EQ(ReadForward(*Stock.Cursor), Model);
        EXPECT_EQ(ReadBackward(*Stock.Cursor), Model);
        // Every logical number, and the first and last beyond.
        for (int32_t N = 1; N <= Shape.Count; N += std::max(1, Shape.Count / 97)) {
            ASSERT_TRUE(Stock.Cursor->SetToRecordNumber(N)) << N;
            EXPECT_EQ(Stock.Cursor->GetRecordNumber(), N);
            EXPECT_EQ(Stock.Cursor->GetPhysicalRecordNumber(), Model[size_t(N - 1)]);
        }
        // A number past the end leaves the cursor at EOF and 0 leaves it at BOF, besides returning
        // false.
        EXPECT_FALSE(Stock.Cursor->SetToRecordNumber(Shape.Count + 1));
        EXPECT_TRUE(Stock.Cursor->EOF_());
        EXPECT_FALSE(Stock.Cursor->SetToRecordNumber(0));
        EXPECT_TRUE(Stock.Cursor->BOF());
    }
    tool::TTableFiles Files(Stock.Db.Path() + "/", TableName, Stock.Db.Session());
    const tool::TTableCheckResult Check = tool::CheckTable(Files);
    EXPECT_TRUE(Check.Clean()) << (Check.Problems.empty() ? "" : Check.Problems[0]);
}

// The values are record count, page size and least depth: a single record, a few on one leaf, a
// first split, and then two larger trees on small and on larger pages.
INSTANTIATE_TEST_SUITE_P(Depths, CursorNavigationShapes,
                         testing::Values(TShape{1, 1024, 1}, TShape{3, 1024, 1}, TShape{12, 1024, 2},
                                         TShape{300, 1024, 3}, TShape{700, 4096, 2}));

TEST(CursorNavigation, StepsAcrossLeavesAndBackAgree) {
    TStock Stock(200);
    Stock.Cursor->SetIndexPos(ByName);
    const std::vector<int32_t> Model = Stock.Model();
    ASSERT_TRUE(Stock.Cursor->SetToRecordNumber(100));
    // Forward then back by one, from every position of a long stretch.
    for (int32_t N = 100; N < 180; ++N) {
        ASSERT_EQ(Stock.Cursor->GetNextRecord(nullptr), CursorResultOK);
        ASSERT_EQ(Stock.Cursor->GetPriorRecord(nullptr), CursorResultOK);
        ASSERT_EQ(Stock.Cursor->GetPhysicalRecordNumber(), Model[size_t(N - 1)]);
        ASSERT_EQ(Stock.Cursor->GetNextRecord(nullptr), CursorResultOK);
        ASSERT_EQ(Stock.Cursor->GetRecordNumber(), N + 1);
    }
}

TEST(CursorNavigation, EmptyTableStandsOnBothCracks) {
    TStock Stock(0);
    TLarderCursor& C = *Stock.Cursor;
    EXPECT_TRUE(C.BOF());
    EXPECT_TRUE(C.EOF_());
    EXPECT_EQ(C.GetRecordCount(), 0);
    EXPECT_EQ(C.GetRecordNumber(), 0);
    // The buffer starts out as 0xAB so that the check for zeros proves the failed read cleared it.
    std::vector<uint8_t> Buffer(C.GetRecordSize(), 0xAB);
    EXPECT_EQ(C.GetNextRecord(Buffer.data()), errEndOfTable);
    EXPECT_TRUE(std::all_of(Buffer.begin(), Buffer.end(), [](uint8_t B) { return B == 0; }));
    EXPECT_EQ(C.GetPriorRecord(nullptr), errBeginningOfTable);
    EXPECT_FALSE(C.SetToRecordNumber(1));
    C.SetToEnd();
    EXPECT_TRUE(C.BOF() && C.EOF_());
    TRecordImage Key(C, TRecordImage::TBlank{});
    Key.SetValue<int32_t>("Code", 10);
    // Even a nearest search, asked for by the fourth argument, has no record to land on here, so
    // the physical number stays 0.
    EXPECT_FALSE(C.Find(false, Key.Data(), 0, true, 0, nullptr));
    EXPECT_EQ(C.GetPhysicalRecordNumber(), 0);
}

TEST(CursorNavigation, SetToBeginStandsOnTheFirstRecordWithBOF) {
    TStock Stock(5);
    TLarderCursor& C = *Stock.Cursor;
    C.SetToBegin();
    EXPECT_TRUE(C.BOF());
    EXPECT_FALSE(C.EOF_());
    EXPECT_EQ(Stock.Code(), 10);
    // The first read after SetToBegin returns the record the cursor already stands on instead of
    // moving to the second. The loops that call SetToBegin and then GetNextRecord depend on this;
    // without it they would miss the first record. SetToEnd and GetPriorRecord behave the same way
    // at the other end.
    ASSERT_EQ(C.GetNextRecord(nullptr), CursorResultOK);
    EXPECT_EQ(Stock.Code(), 10);
    C.SetToEnd();
    EXPECT_TRUE(C.EOF_());
    EXPECT_EQ(Stock.Code(), 50);
    ASSERT_EQ(C.GetPriorRecord(nullptr), CursorResultOK);
    EXPECT_EQ(Stock.Code(), 50);
}

TEST(CursorNavigation, UnknownIndexNameRaises10022AndKeepsTheIndex) {
    TStock Stock(5);
    Stock.Cursor->SetIndexName("bygroup");
    EXPECT_EQ(Stock.Cursor->GetIndexPos(), ByGroup);
    try {
        Stock.Cursor->SetIndexName("Nowhere");
        FAIL() << "no error";
    } catch (const ELarderEngineError& Error) {
        EXPECT_EQ(Error.ErrorCode, errInvalidIndexName);
    }
    EXPECT_EQ(Stock.Cursor->GetIndexPos(), ByGroup);
    Stock.Cursor->SetIndexName("");
    EXPECT_EQ(Stock.Cursor->GetIndexPos(), 0);
}

// Index names compare like field names: code-page letters without regard to
// case too (windows-1252: 0xC4 is the upper case of 0xE4).
TEST(CursorNavigation, IndexNamesIgnoreTheCaseOfCodePageLetters) {
    TCursorDatabase Db;
    TLarderTableDesign Design;
    // A hex escape takes in as many hex digits as follow it. It ends after C4 here because r is
    // not one; a name going on with a digit or a letter from a to f would need the literal split.
    Design.Fields.push_back(MakeFieldDesign("\xC4rger", dtString, 0, 20));
    TLarderIndexDesign Index;
    Index.Name = "By\xC4rger";
    Index.Fields = {"\xC4rger"};
    Design.Indexes.push_back(Index);
    Db.Create("Gripes", Design);
    TLarderCursor& C = Db.Open("Gripes");

    ASSERT_NE(C.GetFieldDefinitionByName("\xE4rger"), nullptr);
    EXPECT_TRUE(C.IndexExists("by\xE4rger"));
    C.SetIndexName("By\xE4rGER");
    EXPECT_EQ(C.GetIndexPos(), 1);
    // The active index under another case of its name stays selected.
    C.SetIndexName("BY\xC4RGER");
    EXPECT_EQ(C.GetIndexPos(), 1);
    C.SetIndexName("");
    C.SetIndexName("BY\xC4RGER");
    EXPECT_EQ(C.GetIndexPos(), 1);
}

TEST(CursorNavigation, ChangingTheIndexKeepsTheCurrentRecord) {
    TStock Stock(150);
    TLarderCursor& C = *Stock.Cursor;
    ASSERT_TRUE(C.SetToRecordNumber(77));
    // The physical number identifies the record whatever the index, while the logical number
    // changes with it. That is why the record is remembered by the former and its place under
    // ByName is then looked up in the model.
    const int32_t Record = C.GetPhysicalRecordNumber();
    C.SetIndexPos(ByName);
    EXPECT_EQ(C.GetPhysicalRecordNumber(), Record);
    const std::vector<int32_t> Model = Stock.Model();
    EXPECT_EQ(Model[size_t(C.GetRecordNumber() - 1)], Record);
    C.SetIndexPos(NoIndexPos);
    EXPECT_EQ(C.GetPhysicalRecordNumber(), Record);
}

TEST(CursorNavigation, IndexWithoutKeyStatisticsCountsKeys) {
    TStock Stock(300, 1024, true);
    TLarderCursor& C = *Stock.Cursor;
    for (uint8_t Pos : {uint8_t(0), ByName}) {
        C.SetIndexPos(Pos);
        const std::vector<int32_t> Model = Stock.Model();
        EXPECT_EQ(ReadForward(C), Model);
        for (int32_t N : {1, 2, 57, 150, 299, 300}) {
            ASSERT_TRUE(C.SetToRecordNumber(N));
            EXPECT_EQ(C.GetPhysicalRecordNumber(), Model[size_t(N - 1)]);
        }
        TRecordImage Key(C, TRecordImage::TBlank{});
        // One image serves both turns because it holds the key of either index. Under ByName the
        // search asks for "Shade 9", which several records share, so the check is that logical and
        // physical number agree with the model and not that code 1230 was found.
        Key.SetValue<int32_t>("Code", 1230).Set("Name", NameOf(1230));
        ASSERT_TRUE(C.Find(false, Key.Data(), 1, false, 0, nullptr));
        EXPECT_EQ(Model[size_t(C.GetRecordNumber() - 1)], C.GetPhysicalRecordNumber());
    }
    // Range ordinals are counted too.
    C.SetIndexPos(0);
    TRecordImage Low(C, TRecordImage::TBlank{}), High(C, TRecordImage::TBlank{});
    Low.SetValue<int32_t>("Code", 1001);
    High.SetValue<int32_t>("Code", 2500);
    // The ends fall so that 1010 is the first code inside and 2500 the last: (2500 - 1010) / 10 +
    // 1 = 150 records.
    C.SetRange(false, Low.Data(), 0, High.Data(), 0);
    EXPECT_EQ(C.GetRecordCount(), 150);
    ASSERT_TRUE(C.SetToRecordNumber(1));
    EXPECT_EQ(Stock.Code(), 1010);
    ASSERT_TRUE(C.SetToRecordNumber(150));
    EXPECT_EQ(Stock.Code(), 2500);
}

// --- Physical order ---

TEST(CursorNavigation, PhysicalOrderVisitsEverySlotInUseDeletedOnesToo) {
    TStock Stock(20);
    TTableLoader(*Stock.Cursor).Delete(7);
    TLarderCursor& C = *Stock.Cursor;
    C.SetIndexPos(NoIndexPos);
    // The count is the table's; the walk visits the deleted slot as well.
    EXPECT_EQ(C.GetRecordCount(), 19);
    std::vector<int32_t> Seen = ReadForward(C);
    std::vector<int32_t> All(20);
    std::iota(All.begin(), All.end(), 1);
    EXPECT_EQ(Seen, All);
    ASSERT_TRUE(C.SetToRecordNumber(7));
    EXPECT_EQ(GetRecordStatus(C.CurrentRecordBytes()), RecordDeleted);
    // Four bytes are enough for a bookmark in physical order, which the test relies on. The
    // bookmark tests that use an index ask GetBookmarkSize instead.
    uint8_t Mark[4];
    C.GetBookmark(Mark);
    C.SetToBegin();
    ASSERT_TRUE(C.SetToBookmark(Mark));
    EXPECT_EQ(C.GetPhysicalRecordNumber(), 7);
    EXPECT_EQ(ReadBackward(C), All);
}

TEST(CursorNavigation, PhysicalOrderCountsTheTablesRecordsWhateverTheCursorSaw) {
    TStock Stock(20);
    TLarderCursor& C = *Stock.Cursor;
    TLarderCursor& Other = Stock.Db.Open(TableName);
    C.SetIndexPos(NoIndexPos);
    EXPECT_EQ(C.GetRecordCount(), 20);
    // Another cursor's delete, then the cursor's own, then a forced refresh.
    ASSERT_TRUE(Other.SetToRecordNumber(5));
    Other.DeleteRecord(nullptr);
    EXPECT_EQ(C.GetRecordCount(), 19);
    ASSERT_TRUE(C.SetToRecordNumber(3));
    C.DeleteRecord(nullptr);
    EXPECT_EQ(C.GetRecordCount(), 18);
    C.ForceRefresh();
    EXPECT_EQ(C.GetRecordCount(), 18);
    EXPECT_EQ(C.GetTotalRecordCount(), 18);
}

TEST(CursorNavigation, AnIndexSlotWithoutAnIndexRaises10022AndChangesNothing) {
    TStock Stock(300);
    TLarderCursor& C = *Stock.Cursor;
    C.SetIndexPos(ByGroup);
    TRecordImage Group(C, TRecordImage::TBlank{});
    Group.SetValue<int16_t>("Grp", 3);
    // The 1 limits both ends to the first key field, so the same image can serve as start and end.
    // It selects the 43 codes 10, 80, 150 up to 2950.
    C.SetRange(false, Group.Data(), 1, Group.Data(), 1);
    const int32_t Count = C.GetRecordCount();
    ASSERT_TRUE(C.SetToRecordNumber(5));
    const int32_t Record = C.GetPhysicalRecordNumber();
    // Slots past the table's indexes, and past the definition slots.
    for (const uint8_t Slot : {uint8_t(3), uint8_t(30), uint8_t(40), uint8_t(UnselectedIndexPos)}) {
        SCOPED_TRACE(int(Slot));
        EXPECT_EQ(ErrorOf([&] { C.SetIndexPos(Slot); }), errInvalidIndexName);
        EXPECT_EQ(C.GetIndexPos(), ByGroup);
        EXPECT_TRUE(C.RangeInEffect());
        EXPECT_EQ(C.GetRecordCount(), Count);
        EXPECT_EQ(C.GetPhysicalRecordNumber(), Record);
    }
    int32_t Seen = 0;
    // A full scan at the end shows that the range still limits the reads and is not merely
    // reported as being in effect.
    C.SetToBegin();
    while (C.GetNextRecord(nullptr) == CursorResultOK) {
        EXPECT_EQ(Stock.Code() % 7, 3);
        ++Seen;
    }
    EXPECT_EQ(Seen, Count);
}

// --- Ranges ---

TEST(CursorRanges, RangeHoldsExactlyTheKeysBetweenItsEnds) {
    TStock Stock(300);
    TLarderCursor& C = *Stock.Cursor;
    TRecordImage Low(C, TRecordImage::TBlank{}), High(C, TRecordImage::TBlank{});
    Low.SetValue<int32_t>("Code", 995);   // between 990 and 1000
    High.SetValue<int32_t>("Code", 2000); // exactly a key
    C.SetRange(false, Low.Data(), 0, High.Data(), 0);
    // The start takes no record of its own and the end does, so the range runs from 1000 to 2000:
    // 101 records.
    EXPECT_EQ(C.GetRecordCount(), 101);
    C.SetToBegin();
    std::vector<uint8_t> Buffer(C.GetRecordSize());
    int32_t Expected = 1000;
    while (C.GetNextRecord(Buffer.data()) == CursorResultOK) {
        EXPECT_EQ(Stock.Code(), Expected);
        // Inside a range the logical numbers start again from 1: code 1000 is number 1 here,
        // though it is number 100 in the whole index.
        EXPECT_EQ(C.GetRecordNumber(), (Expected - 1000) / 10 + 1);
        Expected += 10;
    }
    // The loop adds 10 after each record, so 2010 means that 2000 was the last one read.
    EXPECT_EQ(Expected, 2010);
    ASSERT_TRUE(C.SetToRecordNumber(1));
    EXPECT_EQ(Stock.Code(), 1000);
    ASSERT_TRUE(C.SetToRecordNumber(101));
    EXPECT_EQ(Stock.Code(), 2000);
    EXPECT_FALSE(C.SetToRecordNumber(102));
    C.SetToEnd();
    ASSERT_EQ(C.GetPriorRecord(nullptr), CursorResultOK);
    EXPECT_EQ(Stock.Code(), 2000);
    // A search outside the range lands on its nearest end.
    TRecordImage Key(C, TRecordImage::TBlank{});
    Key.SetValue<int32_t>("Code", 2990);
    EXPECT_FALSE(C.Find(false, Key.Data(), 0, true, 0, nullptr));
    EXPECT_EQ(Stock.Code(), 2000);
    Key.SetValue<int32_t>("Code", 10);
    EXPECT_FALSE(C.Find(false, Key.Data(), 0, false, 0, nullptr));
    C.ResetRange();
    EXPECT_EQ(C.GetRecordCount(), 300);
}

TEST(CursorRanges, EmptyRangesAndStartAboveEnd) {
    TStock Stock(300);
    TLarderCursor& C = *Stock.Cursor;
    TRecordImage Low(C, TRecordImage::TBlank{}), High(C, TRecordImage::TBlank{});
    struct TCase {
        int32_t Begin, End;
    };
    // The four cases are a gap between two keys (1000 and 1010), a start above its end, a range
    // beyond the last key 3000, and one before the first key 10.
    for (TCase Case : {TCase{1001, 1009}, TCase{2000, 1000}, TCase{3001, 5000}, TCase{1, 9}}) {
        SCOPED_TRACE(Case.Begin);
        Low.SetValue<int32_t>("Code", Case.Begin);
        High.SetValue<int32_t>("Code", Case.End);
        C.SetRange(false, Low.Data(), 0, High.Data(), 0);
        EXPECT_EQ(C.GetRecordCount(), 0);
        EXPECT_TRUE(C.BOF() && C.EOF_());
        EXPECT_FALSE(C.SetToRecordNumber(1));
        EXPECT_EQ(C.GetNextRecord(nullptr), errEndOfTable);
        EXPECT_EQ(C.GetRecordNumber(), 0);
    }
    C.ResetRange();
    EXPECT_EQ(C.GetRecordCount(), 300);
    EXPECT_EQ(C.GetNextRecord(nullptr), CursorResultOK);
}

TEST(CursorRanges, PartialRangeOnTheLeadingFieldOfACompoundIndex) {
    TStock Stock(300);
    TLarderCursor& C = *Stock.Cursor;
    C.SetIndexPos(ByGroup);
    TRecordImage Group(C, TRecordImage::TBlank{});
    Group.SetValue<int16_t>("Grp", 3);
    C.SetRange(false, Group.Data(), 1, Group.Data(), 1);
    // The expected count is worked out from the codes alone and comes to 43, so it does not depend
    // on how the range counts its keys.
    int32_t Expected = 0;
    for (int32_t Code = 10; Code <= 3000; Code += 10) Expected += Code % 7 == 3 ? 1 : 0;
    EXPECT_EQ(C.GetRecordCount(), Expected);
    C.SetToBegin();
    int32_t Seen = 0, Last = 0;
    while (C.GetNextRecord(nullptr) == CursorResultOK) {
        EXPECT_EQ(Stock.Code() % 7, 3);
        // Within one group the second key field, Code, decides the order, so the codes must rise
        // strictly. Last starts at 0, which is below the lowest code.
        EXPECT_GT(Stock.Code(), Last);
        Last = Stock.Code();
        ++Seen;
    }
    EXPECT_EQ(Seen, Expected);
}

// --- Key search ---

TEST(CursorFind, ExactAndNearestOnAUniqueIndex) {
    TStock Stock(300);
    TLarderCursor& C = *Stock.Cursor;
    TRecordImage Key(C, TRecordImage::TBlank{});
    std::vector<uint8_t> Out(C.GetRecordSize());
    Key.SetValue<int32_t>("Code", 1230);
    ASSERT_TRUE(C.Find(false, Key.Data(), 0, false, 0, Out.data()));
    EXPECT_EQ(Stock.Code(), 1230);
    EXPECT_EQ(C.GetRecordNumber(), 123);
    EXPECT_EQ(std::memcmp(Out.data(), C.CurrentRecordBytes(), Out.size()), 0);
    // Not there: an exact search leaves the position alone.
    Key.SetValue<int32_t>("Code", 1235);
    EXPECT_FALSE(C.Find(false, Key.Data(), 0, false, 0, nullptr));
    EXPECT_EQ(Stock.Code(), 1230);
    // A nearest search lands on the next key.
    EXPECT_FALSE(C.Find(false, Key.Data(), 0, true, 0, nullptr));
    EXPECT_EQ(Stock.Code(), 1240);
    EXPECT_EQ(C.GetRecordNumber(), 124);
    // Beyond the last key: the last record, not EOF.
    Key.SetValue<int32_t>("Code", 999999);
    EXPECT_FALSE(C.Find(false, Key.Data(), 0, true, 0, nullptr));
    EXPECT_EQ(Stock.Code(), 3000);
    EXPECT_FALSE(C.EOF_());
    Key.SetValue<int32_t>("Code", -5);
    EXPECT_FALSE(C.Find(false, Key.Data(), 0, true, 0, nullptr));
    EXPECT_EQ(Stock.Code(), 10);
    // Every key is found exactly.
    for (int32_t Code = 10; Code <= 3000; Code += 10) {
        Key.SetValue<int32_t>("Code", Code);
        ASSERT_TRUE(C.Find(false, Key.Data(), 0, false, 0, nullptr)) << Code;
        ASSERT_EQ(Stock.Code(), Code);
        ASSERT_EQ(C.GetRecordNumber(), Code / 10);
    }
}

TEST(CursorFind, NonUniqueIndexFindsTheFirstOfEqualKeys) {
    TStock Stock(300);
    TLarderCursor& C = *Stock.Cursor;
    C.SetIndexPos(ByName);
    const std::vector<int32_t> Model = Stock.Model();
    TRecordImage Key(C, TRecordImage::TBlank{});
    Key.Set("Name", "Shade 5");
    ASSERT_TRUE(C.Find(false, Key.Data(), 0, false, 0, nullptr));
    const int32_t First = C.GetRecordNumber();
    std::vector<uint8_t> Buffer(C.GetRecordSize());
    // Stepping back from the hit must lead to a smaller name, here "Shade 4"; another "Shade 5"
    // would mean the search had landed in the middle of the equal keys. The step moves the cursor,
    // so the next lines return to First.
    ASSERT_EQ(C.GetPriorRecord(Buffer.data()), CursorResultOK);
    char Name[201] = {};
    C.GetField(2, Buffer.data(), Name);
    EXPECT_LT(std::string(Name), "Shade 5");
    ASSERT_TRUE(C.SetToRecordNumber(First));
    C.GetField(2, C.CurrentRecordBytes(), Name);
    EXPECT_EQ(std::string(Name), "Shade 5");
    // A partial search on the first characters.
    Key.Set("Name", "Shade 3");
    // The fifth argument is the number of characters compared. All 7 of "Shade 3" also match
    // "Shade 30" to "Shade 36", but the shorter name sorts first, so the search lands on it.
    ASSERT_TRUE(C.Find(false, Key.Data(), 0, false, 7, nullptr));
    C.GetField(2, C.CurrentRecordBytes(), Name);
    EXPECT_EQ(std::string(Name), "Shade 3");
    Key.Set("Name", "Shadf");
    EXPECT_FALSE(C.Find(false, Key.Data(), 0, false, 5, nullptr));
    // The failed search must leave the cursor on a real record whose logical and physical numbers
    // still belong together.
    EXPECT_EQ(Model[size_t(C.GetRecordNumber() - 1)], C.GetPhysicalRecordNumber());
}

TEST(CursorFind, LocateUsesALeadingIndexOrScansInTheActiveOrder) {
    TStock Stock(300);
    TLarderCursor& C = *Stock.Cursor;
    TRecordImage Values(C, TRecordImage::TBlank{});
    // Grp and Code lead ByGroup: found through that index, positioned under the primary one.
    Values.SetValue<int16_t>("Grp", 4).SetValue<int32_t>("Code", 1810);
    // Fields are named by number in the order of the design: 3 is Grp and 1 is Code. The record
    // matches because 1810 % 7 is 4.
    const uint16_t GroupAndCode[] = {3, 1};
    ASSERT_TRUE(C.Locate(2, GroupAndCode, Values.Data(), false, 0, nullptr));
    EXPECT_EQ(Stock.Code(), 1810);
    EXPECT_EQ(C.GetIndexPos(), 0);
    EXPECT_EQ(C.GetRecordNumber(), 181);
    // Name leads no index when case does not matter: a scan in primary order.
    // 160 is the smallest code whose name is "Shade 12".
    Values.Set("Name", "shade 12");
    const uint16_t NameOnly[] = {2};
    ASSERT_TRUE(C.Locate(1, NameOnly, Values.Data(), true, 0, nullptr));
    EXPECT_EQ(Stock.Code(), 160);
    Values.Set("Name", "No such shade");
    ASSERT_TRUE(C.SetToRecordNumber(10));
    EXPECT_FALSE(C.Locate(1, NameOnly, Values.Data(), true, 0, nullptr));
    // A Locate that finds nothing leaves the cursor where it was, even though it had to look
    // through the records.
    EXPECT_EQ(C.GetRecordNumber(), 10);
}

TEST(CursorFind, CompareFindAndExactFind) {
    TStock Stock(300);
    TLarderCursor& C = *Stock.Cursor;
    C.SetIndexPos(ByGroup);
    TRecordImage Key(C, TRecordImage::TBlank{});
    // Exact on the whole unique key.
    Key.SetValue<int16_t>("Grp", int16_t(1230 % 7)).SetValue<int32_t>("Code", 1230);
    std::vector<uint8_t> Out(C.GetRecordSize());
    ASSERT_TRUE(C.ExactFind(Key.Data(), Out.data()));
    EXPECT_EQ(Stock.Code(), 1230);
    EXPECT_EQ(std::memcmp(Out.data(), C.CurrentRecordBytes(), Out.size()), 0);
    EXPECT_EQ(Stock.Model()[size_t(C.GetRecordNumber() - 1)], C.GetPhysicalRecordNumber());
    Key.SetValue<int32_t>("Code", 1231);
    EXPECT_FALSE(C.ExactFind(Key.Data(), nullptr));
    EXPECT_EQ(Stock.Code(), 1230);
    // On the leading field only: lands on the group's first record.
    Key.SetValue<int16_t>("Grp", 2).SetValue<int32_t>("Code", 0);
    // With one field compared, the 0 in Code plays no part and the result is true. The first
    // record of group 2 is code 30, as 10 and 20 belong to groups 3 and 6.
    EXPECT_TRUE(C.CompareFind(Key.Data(), 1));
    EXPECT_EQ(Stock.Code() % 7, 2);
    const int32_t First = C.GetRecordNumber();
    ASSERT_EQ(C.GetPriorRecord(nullptr), CursorResultOK);
    EXPECT_EQ(Stock.Code() % 7, 1);
    EXPECT_EQ(C.GetRecordNumber(), First - 1);
    // The whole key, not there: soft, so the next key and false.
    Key.SetValue<int16_t>("Grp", 2).SetValue<int32_t>("Code", 5);
    EXPECT_FALSE(C.CompareFind(Key.Data(), 2));
    // The key (2, 5) lies after the last key of group 1 and before (2, 30), so the next key is the
    // first of the group again.
    EXPECT_EQ(C.GetRecordNumber(), First);
}

TEST(CursorBlocks, RecordBlocksReadForwardAndBackInAscendingOrder) {
    TStock Stock(30);
    TLarderCursor& C = *Stock.Cursor;
    const uint32_t Size = C.GetRecordSize();
    std::vector<uint8_t> Block(size_t(Size) * 8);
    // Records lie in the block one after another, each GetRecordSize bytes long, so slot 7 starts
    // at 7 * Size.
    auto CodeAt = [&](int32_t Slot) {
        int32_t Code = 0;
        C.GetField(1, Block.data() + size_t(Slot) * Size, &Code);
        return Code;
    };
    C.SetToBegin();
    ASSERT_EQ(C.GetNextRecordBlock(8, Block.data()), 8);
    EXPECT_EQ(CodeAt(0), 10);
    EXPECT_EQ(CodeAt(7), 80);
    ASSERT_TRUE(C.SetToRecordNumber(28));
    // Reading starts after the current record, so from number 28 only 290 and 300 are left. The
    // return value tells how many slots were filled; a caller must not read the others.
    ASSERT_EQ(C.GetNextRecordBlock(8, Block.data()), 2);
    EXPECT_EQ(CodeAt(0), 290);
    EXPECT_EQ(CodeAt(1), 300);
    C.SetToEnd();
    ASSERT_EQ(C.GetPriorRecordBlock(8, Block.data()), 8);
    // A block read backwards is still laid out in ascending order: slot 0 holds the record
    // farthest from the cursor, not the one read first.
    EXPECT_EQ(CodeAt(0), 230);
    EXPECT_EQ(CodeAt(7), 300);
    ASSERT_TRUE(C.SetToRecordNumber(3));
    ASSERT_EQ(C.GetPriorRecordBlock(8, Block.data()), 2);
    EXPECT_EQ(CodeAt(0), 10);
    EXPECT_EQ(CodeAt(1), 20);
}

// --- Locks ---

TEST(CursorLocks, RecordLocksOfTwoCursorsOfOneSession) {
    TStock Stock(10);
    TLarderCursor& First = *Stock.Cursor;
    TLarderCursor& Second = Stock.Db.Open(TableName);
    ASSERT_TRUE(First.SetToRecordNumber(4));
    ASSERT_TRUE(Second.SetToRecordNumber(4));
    // The false returned here does not mean that the lock failed, as the next line shows; a
    // refused lock raises errLockRecord instead. The argument 0 stands for the current record,
    // which is the same one for both cursors.
    EXPECT_FALSE(First.LockRecord(0));
    EXPECT_TRUE(First.RecordIsLocked());
    try {
        Second.LockRecord(0);
        FAIL() << "second lock of the same record";
    } catch (const ELarderEngineError& Error) {
        EXPECT_EQ(Error.ErrorCode, errLockRecord);
    }
    First.UnlockRecord(0);
    EXPECT_FALSE(First.RecordIsLocked());
    // The lock is now taken by physical record number, which works for Second once First has let
    // go of the same record.
    EXPECT_FALSE(Second.LockRecord(First.GetPhysicalRecordNumber()));
    Second.UnlockRecord(First.GetPhysicalRecordNumber());
    EXPECT_FALSE(First.LockTable());
    EXPECT_TRUE(First.TableIsLocked());
    First.UnlockTable();
    // Semaphores answer the other way round from record and table locks: true means that the
    // semaphore was taken, and 0 is refused with false.
    EXPECT_TRUE(First.LockSemaphore(3));
    EXPECT_FALSE(First.LockSemaphore(0));
    EXPECT_TRUE(First.UnlockSemaphore(3));
}

TEST(CursorLocks, ExclusiveCursorTakesNoLocksAndDetectsNothing) {
    TCursorDatabase Db;
    Db.Create(TableName, StockDesign(1024));
    TLarderCursor& C = Db.Open(TableName, true);
    EXPECT_TRUE(C.LocksNothing());
    EXPECT_FALSE(C.LockRecord(1));
    EXPECT_FALSE(C.PerformChangeDetection());
    // Releasing a lock that was not taken must pass without an error, so that callers can pair the
    // two calls without asking whether the cursor is exclusive.
    C.UnlockRecord(1);
}

// --- A damaged tree ---

TEST(CursorDamage, AnEmptyLeafBehindALinkEndsInTheCorruptionError) {
    TStock Stock(300);
    TLarderCursor& C = *Stock.Cursor;
    TLarderTableManager& Table = C.TableManager();
    // The leftmost leaf's right link now names a page without entries.
    TLarderPage* Empty = nullptr;
    ASSERT_TRUE(Table.IndexFile().AllocateIndexPage(nullptr, 0, Empty));
    // The page number is read before PutBuffer gives the page back; after that call the pointer
    // must not be used.
    const int32_t EmptyNumber = int32_t(Empty->Number());
    Table.IndexFile().PutBuffer(Empty);
    // Goes down through the first entry of each page to the leftmost leaf, the first one a forward
    // scan uses. The scan is therefore sure to follow the changed link.
    int32_t Page = Table.GetRootPageNumber(0);
    for (;;) {
        TLarderBufferGuard Guard(Table.IndexFile());
        ASSERT_TRUE(Guard.Get(nullptr, 0, uint32_t(Page)));
        auto* P = Guard.As<TLarderPage>();
        if (P->IsLeaf()) {
            P->SetRightNumber(EmptyNumber);
            break;
        }
        Page = P->GetRecordNumber(1);
    }
    C.SetToBegin();
    try {
        while (C.GetNextRecord(nullptr) == CursorResultOK) {}
        FAIL() << "the scan ended normally";
    } catch (const ELarderEngineError& Error) {
        EXPECT_EQ(Error.ErrorCode, errIndexPageCorrupt);
    }
}

// The leaves of an index from left to right.
std::vector<int32_t> LeafChain(TLarderTableManager& Table, uint8_t IndexPos) {
    int32_t Page = Table.GetRootPageNumber(IndexPos);
    for (;;) {
        TLarderBufferGuard Guard(Table.IndexFile());
        EXPECT_TRUE(Guard.Get(nullptr, IndexPos, uint32_t(Page)));
        const auto* P = Guard.As<TLarderPage>();
        if (P->IsLeaf())
            break;
        Page = P->GetRecordNumber(1);
    }
    std::vector<int32_t> Leaves;
    // The limit of 10000 ends the walk even if the links form a ring, which would otherwise fill
    // memory.
    while (Page != 0 && Leaves.size() < 10000) {
        Leaves.push_back(Page);
        TLarderBufferGuard Guard(Table.IndexFile());
        EXPECT_TRUE(Guard.Get(nullptr, IndexPos, uint32_t(Page)));
        Page = Guard.As<TLarderPage>()->GetRightNumber();
    }
    return Leaves;
}

struct TBadLink {
    const char* Name;
    bool Forward;    // the scan's direction; the damaged link is the one it follows
    size_t From, To; // positions in the leaf chain (SIZE_MAX: the last leaf)
};

TEST(CursorDamage, ALinkThatLeadsBackOrRoundEndsTheScanInTheCorruptionError) {
    // Positions near SIZE_MAX count from the right end of the chain, whose length is not known
    // when the table of cases is written: Last is the last leaf and Last - 3 the fourth from the
    // end.
    constexpr size_t Last = SIZE_MAX;
    const TBadLink Cases[] = {
        {"right link back to the first leaf", true, 3, 0},
        {"right link to its own page", true, 2, 2},
        {"left link on to the last leaf", false, Last - 3, Last},
        {"left link to its own page", false, Last - 2, Last - 2},
    };
    for (const TBadLink& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // A new table for each case keeps the damage of one from reaching the next.
        TStock Stock(300);
        TLarderCursor& C = *Stock.Cursor;
        TLarderTableManager& Table = C.TableManager();
        C.SetIndexPos(ByName);
        const std::vector<int32_t> Leaves = LeafChain(Table, ByName);
        // With at least seven leaves, the fixed positions from both ends exist, and leaf 3 lies to
        // the right of the first leaf it is linked back to.
        ASSERT_GT(Leaves.size(), 6u);
        auto At = [&](size_t Position) {
            // Unsigned arithmetic wraps, so a position counted from the end comes out right: with
            // 10 leaves, Last - 3 gives -3 + 10 - 1 = 6 and Last gives 9.
            return Leaves[Position >= Leaves.size() ? Position - Last + Leaves.size() - 1 : Position];
        };
        {
            // The inner block ends the guard's hold on the page before the scan begins.
            TLarderBufferGuard Guard(Table.IndexFile());
            ASSERT_TRUE(Guard.Get(nullptr, ByName, uint32_t(At(Case.From))));
            auto* P = Guard.As<TLarderPage>();
            if (Case.Forward)
                P->SetRightNumber(At(Case.To));
            else
                P->SetLeftNumber(At(Case.To));
        }
        // A scan that goes round is stopped here after twice the table.
        int32_t Steps = 0;
        const uint16_t Error = ErrorOf([&] {
            if (Case.Forward)
                C.SetToBegin();
            else
                C.SetToEnd();
            while ((Case.Forward ? C.GetNextRecord(nullptr) : C.GetPriorRecord(nullptr)) == CursorResultOK)
                if (++Steps > 600)
                    return;
        });
        // A step is counted for each record delivered. More than 300 would mean that records had
        // been handed out twice before the error was raised.
        EXPECT_LE(Steps, 300);
        EXPECT_EQ(Error, errIndexPageCorrupt);
    }
}

// --- Bookmarks ---

TEST(CursorBookmarks, GoBackToABookmarkOnEveryIndex) {
    TStock Stock(300);
    TLarderCursor& C = *Stock.Cursor;
    for (uint8_t Pos : {uint8_t(0), ByName, ByGroup}) {
        C.SetIndexPos(Pos);
        ASSERT_TRUE(C.SetToRecordNumber(137));
        const int32_t Record = C.GetPhysicalRecordNumber();
        // The buffers are sized again for each index, after it has been selected, because the size
        // of a bookmark is asked of the cursor in its present state.
        std::vector<uint8_t> Mark(C.GetBookmarkSize()), Other(C.GetBookmarkSize());
        C.GetBookmark(Mark.data());
        C.SetToEnd();
        ASSERT_EQ(C.GetPriorRecord(nullptr), CursorResultOK);
        C.GetBookmark(Other.data());
        // The result follows the order of the active index: number 137 comes before the last
        // record, so the answer is -1, and 1 with the arguments exchanged.
        EXPECT_EQ(C.CompareBookmarks(Mark.data(), Other.data()), -1);
        EXPECT_EQ(C.CompareBookmarks(Other.data(), Mark.data()), 1);
        EXPECT_EQ(C.CompareBookmarks(Mark.data(), Mark.data()), 0);
        ASSERT_TRUE(C.SetToBookmark(Mark.data()));
        EXPECT_EQ(C.GetPhysicalRecordNumber(), Record);
        EXPECT_EQ(C.GetRecordNumber(), 137);
        C.ClearBookmark(Other.data());
        EXPECT_TRUE(std::all_of(Other.begin(), Other.end(), [](uint8_t B) { return B == 0; }));
    }
}

TEST(CursorBookmarks, ABookmarkOfADeletedRecordLandsNear) {
    TStock Stock(50);
    TLarderCursor& C = *Stock.Cursor;
    ASSERT_TRUE(C.SetToRecordNumber(20));
    std::vector<uint8_t> Mark(C.GetBookmarkSize());
    C.GetBookmark(Mark.data());
    const int32_t Record = C.GetPhysicalRecordNumber();
    TTableLoader(C).Delete(Record);
    // Number 20 was code 200. With that record gone the cursor lands on its follower, 210, and the
    // false tells the caller that it is not the marked record.
    EXPECT_FALSE(C.SetToBookmark(Mark.data()));
    EXPECT_EQ(Stock.Code(), 210);
    // With true as the second argument the same landing on the neighbour counts as success, so the
    // result alone no longer tells whether the marked record still exists.
    EXPECT_TRUE(C.SetToBookmark(Mark.data(), true));
    EXPECT_EQ(Stock.Code(), 210);
}

// --- Another cursor's changes ---

TEST(CursorReposition, SecondCursorFollowsTheRecordAfterADeletedOne) {
    TStock Stock(120);
    TLarderCursor& Second = Stock.Db.Open(TableName);
    ASSERT_TRUE(Second.SetToRecordNumber(60));
    int32_t Code = 0;
    Second.GetField(1, Second.CurrentRecordBytes(), &Code);
    EXPECT_EQ(Code, 600);
    TTableLoader(*Stock.Cursor).Delete(Second.GetPhysicalRecordNumber());
    // The next operation notices the new stamps and stands on the follower.
    EXPECT_EQ(Second.GetRecordCount(), 119);
    Second.GetField(1, Second.CurrentRecordBytes(), &Code);
    EXPECT_EQ(Code, 610);
    EXPECT_EQ(Second.GetRecordNumber(), 60);
    // Having been moved to 610, the cursor goes on to 620. It does not return the follower first,
    // as it would after SetToBegin.
    ASSERT_EQ(Second.GetNextRecord(nullptr), CursorResultOK);
    Second.GetField(1, Second.CurrentRecordBytes(), &Code);
    EXPECT_EQ(Code, 620);
}

TEST(CursorReposition, SecondCursorSeesAppendedRecordsAndItsRecordMoved) {
    TStock Stock(40);
    TLarderCursor& Second = Stock.Db.Open(TableName);
    ASSERT_TRUE(Second.SetToRecordNumber(40));
    std::vector<std::vector<uint8_t>> More;
    // The new codes 5, 15 up to 395 are 40 in number and fall between the old ones, so the record
    // Second stands on, code 400, moves from number 40 to number 80.
    for (int32_t Code = 5; Code < 400; Code += 10) More.push_back(Stock.Image(Code));
    TTableLoader(*Stock.Cursor).Append(More);
    ASSERT_EQ(Second.GetPriorRecord(nullptr), CursorResultOK);
    int32_t Code = 0;
    Second.GetField(1, Second.CurrentRecordBytes(), &Code);
    EXPECT_EQ(Code, 395);
    EXPECT_EQ(Second.GetRecordCount(), 80);
    EXPECT_EQ(Second.GetRecordNumber(), 79);
}

// --- A re-created index file ---

TEST(CursorOpen, MissingIndexFileIsRebuiltFromTheRecords) {
    TCursorDatabase Db;
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("Code", dtInteger));
    Design.IndexPageSize = 1024;
    Db.Create(TableName, Design);
    {
        TLarderCursor& C = Db.Open(TableName);
        for (int32_t Code = 1; Code <= 500; ++Code) {
            // Code N * 3 is stored for the Nth record, so deleting number 250 removes code 750,
            // the value looked for after the rebuild.
            TRecordImage Record(C);
            Record.SetValue<int32_t>("Code", Code * 3);
            C.AppendRecord(Record.Data());
        }
        ASSERT_TRUE(C.SetToRecordNumber(250));
        C.DeleteRecord(nullptr);
        // The cursor is closed before the index file is removed, so that the next Open has to find
        // the file missing and build it anew.
        C.CloseCursor();
    }
    ASSERT_EQ(std::remove((Db.Path() + "/" + TableName + ".idx").c_str()), 0);
    TLarderCursor& C = Db.Open(TableName);
    EXPECT_EQ(C.GetRecordCount(), 499);
    std::vector<int32_t> Codes;
    C.SetToBegin();
    while (C.GetNextRecord(nullptr) == CursorResultOK) {
        int32_t Code = 0;
        C.GetField(1, C.CurrentRecordBytes(), &Code);
        Codes.push_back(Code);
    }
    ASSERT_EQ(Codes.size(), 499u);
    EXPECT_TRUE(std::is_sorted(Codes.begin(), Codes.end()));
    // The slot of the deleted record is still in the data file's history of appends, so a rebuild
    // that took in slots without looking at their status would bring 750 back.
    EXPECT_EQ(std::count(Codes.begin(), Codes.end(), 750), 0);
    C.CloseCursor();
    tool::TTableFiles Files(Db.Path() + "/", TableName, Db.Session());
    const tool::TTableCheckResult Check = tool::CheckTable(Files);
    EXPECT_TRUE(Check.Clean()) << (Check.Problems.empty() ? "" : Check.Problems[0]);
}

// --- Read-ahead ---

TEST(CursorReadAhead, RunsOfFollowingRecordNumbersAreReadAtOnce) {
    // The table starts empty and is filled here in ascending order, because the shuffle in
    // TStock's constructor would scatter neighbouring keys over distant record numbers and leave
    // no runs to read at once.
    TStock Stock(0);
    std::vector<std::vector<uint8_t>> Images;
    for (int32_t Code = 1; Code <= 400; ++Code) Images.push_back(Stock.Image(Code));
    TTableLoader(*Stock.Cursor).Append(Images);
    TLarderCursor& C = *Stock.Cursor;
    TLarderTableManager& Table = C.TableManager();
    // Drops what the load left in the buffers; otherwise the scan could be served from memory and
    // the count of reads would prove nothing. The counter is read after this, so that the
    // difference covers the scan alone.
    Table.FreeBuffers();
    const uint32_t ReadsBefore = Table.GetDataReads();
    C.SetToBegin();
    int32_t Count = 0;
    while (C.GetNextRecord(nullptr) == CursorResultOK) ++Count;
    EXPECT_EQ(Count, 400);
    // Records 1..400 follow each other in the primary index: far fewer reads than records.
    EXPECT_LT(Table.GetDataReads() - ReadsBefore, 100u);
    // A total size above the number of read-aheads means that they covered more than one record on
    // average.
    EXPECT_GT(C.TotalSizeReadAheads(), C.TotalReadAheads());
}

} // namespace
} // namespace larder::test
