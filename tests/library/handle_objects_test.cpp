// The handle table: lowest free numbers, reuse, look-ups, the capacity limit,
// walks in handle order and the release of what it holds.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/library/handle_objects.h"

namespace larder {
namespace {

// Exercises a table that owns its objects and numbers them from 1, always giving out the lowest
// free number. The item type counts its living instances through a reference to a counter in each
// test, so the tests can tell whether an object was destroyed, kept or handed back. Add takes
// ownership and Remove returns it, so an ignored result from Remove destroys the object.
class TItem : public TLarderHandleObject {
public:
    explicit TItem(int& ALive) : FLive(ALive) { ++FLive; }
    ~TItem() override { --FLive; }

private:
    // The counter must outlive every item, so tests declare it before the table and any pointers.
    int& FLive;
};

TEST(HandleObjectsTest, LowestFreeHandleIsGivenAndTakenBack) {
    int Live = 0;
    TLarderHandleObjects<TItem> Table(512);
    std::vector<TItem*> Items;
    for (int I = 0; I < 40; ++I) {
        auto Item = std::make_unique<TItem>(Live);
        Items.push_back(Item.get());
        EXPECT_EQ(Table.Add(std::move(Item)), I + 1);
        EXPECT_EQ(Items.back()->Handle(), I + 1);
    }
    EXPECT_EQ(Table.Count(), 40);
    EXPECT_EQ(Table.Find(33), Items[32]);

    // Index 4 holds handle 5. Removal resets the object's own handle to 0.
    auto Taken = Table.Remove(Items[4]);
    ASSERT_EQ(Taken.get(), Items[4]);
    EXPECT_EQ(Taken->Handle(), 0);
    EXPECT_EQ(Table.Find(5), nullptr);
    auto Second = Table.Remove(Items[1]->Handle());
    EXPECT_EQ(Second.get(), Items[1]);
    // Taken is still alive but no longer in the table, so removing it again yields null.
    EXPECT_EQ(Table.Remove(Taken.get()), nullptr);
    EXPECT_EQ(Table.Count(), 38);

    // Freed numbers come back lowest first.
    EXPECT_EQ(Table.Add(std::move(Second)), 2);
    EXPECT_EQ(Table.Add(std::make_unique<TItem>(Live)), 5);
    // The gaps at 2 and 5 are filled, so numbering goes on after 40.
    EXPECT_EQ(Table.Add(std::make_unique<TItem>(Live)), 41);
    // 40 first items plus 2 new ones; Taken still counts although it is outside the table.
    EXPECT_EQ(Live, 42);
}

TEST(HandleObjectsTest, UnknownHandlesFindNothing) {
    int Live = 0;
    TLarderHandleObjects<TItem> Table(64);
    Table.Add(std::make_unique<TItem>(Live));
    for (int32_t Handle : {0, -1, 2, 64, 65, 1000}) EXPECT_EQ(Table.Find(Handle), nullptr) << Handle;
    EXPECT_EQ(Table.Remove(int32_t{2}), nullptr);
    EXPECT_EQ(Table.Remove(int32_t{-5}), nullptr);
    TItem Outside(Live);
    EXPECT_FALSE(Table.Contains(&Outside));
    // The item lives on the stack, so the table must not hand out an owning pointer to it.
    EXPECT_EQ(Table.Remove(&Outside), nullptr);
    EXPECT_NE(Table.Find(1), nullptr);
}

TEST(HandleObjectsTest, CapacityExceededRegistersNothing) {
    int Live = 0;
    TLarderHandleObjects<TItem> Table(512);
    for (int I = 0; I < 512; ++I) Table.Add(std::make_unique<TItem>(Live));
    EXPECT_NE(Table.Find(512), nullptr);
    try {
        Table.Add(std::make_unique<TItem>(Live));
        FAIL() << "the 513th object was registered";
    } catch (const ELarderHandleObjectsError& E) {
        EXPECT_STREQ(E.what(), "Handle objects container capacity (512) exceeded");
        EXPECT_EQ(E.Capacity, 512);
    }
    EXPECT_EQ(Table.Count(), 512);
    // The rejected item has already been destroyed when the exception is handled.
    EXPECT_EQ(Live, 512);
    // One freed number makes room again.
    Table.Remove(int32_t{300});
    EXPECT_EQ(Table.Add(std::make_unique<TItem>(Live)), 300);
}

TEST(HandleObjectsTest, AnObjectMovesBetweenTables) {
    int Live = 0;
    TLarderHandleObjects<TItem> First(8), Second(8);
    First.Add(std::make_unique<TItem>(Live));
    First.Add(std::make_unique<TItem>(Live));
    Second.Add(std::make_unique<TItem>(Live));
    auto Moved = First.Remove(int32_t{2});
    TItem* Raw = Moved.get();
    // The number comes from the receiving table, where 1 is in use; the old handle plays no part.
    EXPECT_EQ(Second.Add(std::move(Moved)), 2);
    EXPECT_EQ(Raw->Handle(), 2);
    EXPECT_EQ(First.Find(2), nullptr);
    EXPECT_EQ(Second.Find(2), Raw);
    EXPECT_THROW(Second.Add(nullptr), std::invalid_argument);
    EXPECT_EQ(Live, 3);
}

TEST(HandleObjectsTest, WalksGoInHandleOrderAndSurviveRemovals) {
    int Live = 0;
    TLarderHandleObjects<TItem> Table(64);
    for (int I = 0; I < 10; ++I) Table.Add(std::make_unique<TItem>(Live));
    Table.Remove(int32_t{3});
    Table.Remove(int32_t{7});
    std::vector<int32_t> Seen;
    // H is both cursor and result: Next moves it to the following used handle, and null ends the
    // loop.
    for (int32_t H = 0; TItem* Item = Table.Next(H);) {
        EXPECT_EQ(Item->Handle(), H);
        Seen.push_back(H);
        // This destroys Item, so it must not be used afterwards. The walk goes on from the number
        // in H.
        if (H % 2 == 0)
            Table.Remove(H); // taken out while walking
    }
    EXPECT_EQ(Seen, (std::vector<int32_t>{1, 2, 4, 5, 6, 8, 9, 10}));
    std::vector<int32_t> Left;
    for (TItem* Item : Table.Objects()) Left.push_back(Item->Handle());
    EXPECT_EQ(Left, (std::vector<int32_t>{1, 5, 9}));
    EXPECT_EQ(Live, 3);
}

TEST(HandleObjectsTest, ReleasingTheTableReleasesItsObjects) {
    int Live = 0;
    std::unique_ptr<TItem> Kept;
    {
        TLarderHandleObjects<TItem> Table(512);
        for (int I = 0; I < 100; ++I) Table.Add(std::make_unique<TItem>(Live));
        // Kept now owns item 50, so neither Clear nor the end of the table touches it.
        Kept = Table.Remove(int32_t{50});
        Table.Clear();
        EXPECT_EQ(Live, 1);
        EXPECT_EQ(Table.Count(), 0);
        EXPECT_EQ(Table.Add(std::make_unique<TItem>(Live)), 1);
        // Two items are left in the table for its destructor to release.
        Table.Add(std::make_unique<TItem>(Live));
    }
    EXPECT_EQ(Live, 1);
    EXPECT_EQ(Kept->Handle(), 0);
}

} // namespace
} // namespace larder
