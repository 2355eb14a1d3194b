// The block caches keep a table's memory within their budgets, however many
// rows go in: compressed index leaves unpack to several times their page, and
// an exclusive table's cache fills with blocks it has not written yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/page.h"
#include "engine/managers/table_manager.h"
#include "tests/fixtures/cursor_fixture.h"
#include "tests/helpers/heap_counter.h"

namespace larder::test {
namespace {

TLarderTableDesign StockDesign() {
    TLarderTableDesign Design;
    Design.Fields = {MakeFieldDesign("Item", dtString, stNone, 10), MakeFieldDesign("Warehouse", dtString, stNone, 10),
                     MakeFieldDesign("Bay", dtString, stNone, 10), MakeFieldDesign("Location", dtString, stNone, 10),
                     MakeFieldDesign("InStock", dtFloat)};
    Design.HasPrimaryIndex = true;
    Design.PrimaryIndex.Fields = {"Item"};
    TLarderIndexDesign ByLocation;
    ByLocation.Name = "ByLocation";
    ByLocation.Fields = {"Warehouse", "Bay", "Location"};
    ByLocation.Compression = 3;
    Design.Indexes = {ByLocation};
    return Design;
}

void AppendRows(TLarderCursor& Cursor, const std::vector<int>& Order) {
    TRecordImage Row(Cursor);
    char Text[16];
    for (int I : Order) {
        std::snprintf(Text, sizeof Text, "I%08d", I);
        Row.Set("Item", Text);
        std::snprintf(Text, sizeof Text, "W%03d", (I * 7919) % 100);
        Row.Set("Warehouse", Text);
        std::snprintf(Text, sizeof Text, "B%03d", (I * 31) % 200);
        Row.Set("Bay", Text);
        std::snprintf(Text, sizeof Text, "L%05d", int(static_cast<long long>(I) * 104729 % 50000));
        Row.Set("Location", Text);
        Row.SetValue("InStock", double(I % 1000));
        Cursor.AppendRecord(Row.Data());
    }
}

// Ascending keys fill the primary at its right edge; the scattered secondary
// keys touch every compressed leaf in turn. The index cache is large enough
// that leaves counted by their page size alone would overrun it.
TEST(CacheMemoryTest, TwoHundredThousandAppendsStayWithinTheCachesAndOneMegabyte) {
    constexpr int Rows = 200000;
    std::vector<int> Order(Rows);
    std::iota(Order.begin(), Order.end(), 0);
    TCursorDatabase Db;
    Db.Create("Stock", StockDesign());
    const uint32_t SavedIndexBytes = Engine().FMaxIndexBufferSize;
    Engine().FMaxIndexBufferSize = 1024 * 1024;
    struct TRestore {
        uint32_t Bytes;
        ~TRestore() { Engine().FMaxIndexBufferSize = Bytes; }
    } Restore{SavedIndexBytes};
    TLarderCursor& Cursor = Db.Open("Stock", true);
    const int64_t Budget = int64_t(Engine().FMaxDataBufferSize) + int64_t(Engine().FMaxIndexBufferSize);
    TPeakHeap Heap;
    AppendRows(Cursor, Order);
    Cursor.CloseCursor();
    EXPECT_LE(Heap.PeakGrowth(), Budget + 1024 * 1024) << "budget " << Budget;
    EXPECT_EQ(Db.Open("Stock").GetRecordCount(), Rows);
}

// Leaves that no longer fit the index cache unpacked stay in it packed, so
// an exclusive table appends without writing index pages back and reading
// them again.
TEST(CacheMemoryTest, LeavesKeptPackedSpareTheIndexFileUntilClose) {
    constexpr int Rows = 30000;
    std::vector<int> Order(Rows);
    std::iota(Order.begin(), Order.end(), 0);
    std::shuffle(Order.begin(), Order.end(), std::mt19937(7));
    TCursorDatabase Db;
    Db.Create("Stock", StockDesign());
    const uint32_t SavedIndexBytes = Engine().FMaxIndexBufferSize;
    Engine().FMaxIndexBufferSize = 2 * 1024 * 1024;
    struct TRestore {
        uint32_t Bytes;
        ~TRestore() { Engine().FMaxIndexBufferSize = Bytes; }
    } Restore{SavedIndexBytes};
    TLarderCursor& Cursor = Db.Open("Stock", true);
    TLarderIndexFile& Index = Cursor.TableManager().IndexFile();
    AppendRows(Cursor, Order);
    EXPECT_EQ(Index.Writes(), 0u);
    EXPECT_LE(Index.CacheBytes(), Engine().FMaxIndexBufferSize);
    size_t Packed = 0;
    for (uint32_t Number : Index.MRUNumbers())
        Packed += static_cast<const TLarderPage*>(Index.CachedBuffer(Number))->IsPacked() ? 1 : 0;
    EXPECT_GT(Packed, 0u);
    Cursor.CloseCursor();
    TLarderCursor& Reader = Db.Open("Stock");
    EXPECT_EQ(Reader.GetRecordCount(), Rows);
    Reader.SetIndexPos(1);
    Reader.SetToBegin();
    TRecordImage Row(Reader);
    std::string Last;
    int Seen = 0;
    while (Reader.GetNextRecord(Row.Data()) == CursorResultOK) {
        const std::string Key = Row.Text("Warehouse") + Row.Text("Bay") + Row.Text("Location");
        EXPECT_LE(Last, Key);
        Last = Key;
        ++Seen;
    }
    EXPECT_EQ(Seen, Rows);
}

} // namespace
} // namespace larder::test
