// The block caches keep a table's memory within their budgets, however many
// rows go in: compressed index leaves unpack to several times their page, and
// an exclusive table's cache fills with blocks it has not written yet.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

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

} // namespace
} // namespace larder::test
