// The object list: order, ownership, binary search and sorting.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/library/object_list.h"

namespace larder {
namespace {

// Exercises an owning and a non-owning pointer list with small objects that count themselves. Each
// object adds one to a caller's counter when built and takes one off when destroyed, so a test
// reads from Live what the list has freed. The counter is held by reference and must outlive the
// objects, which is why each test declares it before its lists. A helper turns the list into names
// for comparing order, and a comparator serves the binary search.
class TNamed : public TLarderBaseObject {
public:
    TNamed(std::string AName, int& ALive, int AOrder = 0) : Name(std::move(AName)), Order(AOrder), FLive(ALive) {
        ++FLive;
    }
    ~TNamed() override { --FLive; }
    std::string Name;
    int Order;

private:
    int& FLive;
};

// Reads the list by index and again by iterator, and expects both to give the same sequence.
std::vector<std::string> Names(const TLarderObjectList<TNamed>& L) {
    std::vector<std::string> Result;
    for (int32_t I = 0; I < L.Count(); ++I) Result.push_back(L[I]->Name);
    std::vector<std::string> Walked;
    for (TNamed* Item : L) Walked.push_back(Item->Name);
    EXPECT_EQ(Walked, Result);
    return Result;
}

// Orders an item against a bare key, so Find needs no dummy object. Its sign must agree with the
// order the list was sorted by.
int ByName(const TNamed* A, const std::string& Key) { return A->Name.compare(Key); }

TEST(ObjectListTest, OrderOfAddInsertExchangeAndDelete) {
    int Live = 0;
    TLarderObjectList<TNamed> L;
    EXPECT_EQ(L.First(), nullptr);
    EXPECT_EQ(L.Last(), nullptr);
    EXPECT_EQ(L.Add(new TNamed("b", Live)), 0);
    EXPECT_EQ(L.Add(std::make_unique<TNamed>("d", Live)), 1);
    L.Insert(0, new TNamed("a", Live));
    L.Insert(2, std::make_unique<TNamed>("c", Live));
    // An index equal to Count appends, so 4 is accepted here with four items, while 5 is refused
    // below when the list again holds four.
    L.Insert(4, new TNamed("e", Live));
    EXPECT_EQ(Names(L), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(L.First()->Name, "a");
    EXPECT_EQ(L.Last()->Name, "e");
    L.Exchange(0, 4);
    EXPECT_EQ(Names(L), (std::vector<std::string>{"e", "b", "c", "d", "a"}));
    L.Delete(1);
    EXPECT_EQ(Live, 4);
    EXPECT_EQ(Names(L), (std::vector<std::string>{"e", "c", "d", "a"}));

    EXPECT_THROW(L.Insert(5, nullptr), std::out_of_range);
    EXPECT_THROW(L.Insert(-1, nullptr), std::out_of_range);
    EXPECT_THROW(L.Delete(4), std::out_of_range);
    EXPECT_THROW(L.Items(-1), std::out_of_range);
    EXPECT_THROW(L.Exchange(0, 9), std::out_of_range);
    EXPECT_EQ(L.Count(), 4);
}

TEST(ObjectListTest, OwningListFreesWhatItDrops) {
    int Live = 0;
    TNamed* Out = nullptr;
    {
        TLarderObjectList<TNamed> L;
        auto* A = new TNamed("a", Live);
        auto* B = new TNamed("b", Live);
        auto* C = new TNamed("c", Live);
        L.Add(A);
        L.Add(B);
        L.Add(C);
        EXPECT_EQ(L.Remove(B), 1);
        EXPECT_EQ(Live, 2);
        // B is already destroyed, so this lookup may only compare addresses.
        EXPECT_EQ(L.Remove(B), -1);
        Out = L.Extract(A);
        EXPECT_EQ(Out, A);
        EXPECT_EQ(L.Extract(A), nullptr);
        EXPECT_EQ(Live, 2);
        EXPECT_EQ(L.IndexOf(C), 0);
        L.Add(new TNamed("d", Live));
    }
    // The list's end freed "c" and "d"; "a" was extracted and belongs to the test.
    EXPECT_EQ(Live, 1);
    delete Out;
    EXPECT_EQ(Live, 0);
}

TEST(ObjectListTest, ListThatDoesNotOwnSharesObjects) {
    int Live = 0;
    TNamed A("a", Live), B("b", Live);
    TLarderObjectList<TNamed> Owner(true);
    Owner.Add(std::make_unique<TNamed>("x", Live));
    {
        TLarderObjectList<TNamed> L(false);
        L.Add(&A);
        L.Add(&B);
        L.Delete(0);
        L.Remove(&B);
        L.Add(&A);
        L.Clear();
        L.Add(&B);
        // The refused object must not leak: "y" is gone again by the count of three below, which
        // is A, B and "x".
        EXPECT_THROW(L.Add(std::make_unique<TNamed>("y", Live)), std::logic_error);
        L.Assign(Owner);
        EXPECT_EQ(Names(L), std::vector<std::string>{"x"});
    }
    EXPECT_EQ(Live, 3);
    TLarderObjectList<TNamed> Other(true);
    // Sharing is possible only for a list that does not own; two owners would both delete "x".
    EXPECT_THROW(Other.Assign(Owner), std::logic_error);
    EXPECT_EQ(Owner.Count(), 1);
}

TEST(ObjectListTest, SortIsStableAndFindSearchesTheSortedList) {
    int Live = 0;
    TLarderObjectList<TNamed> L;
    const char* Input[] = {"m", "c", "x", "c", "a"};
    for (int I = 0; I < 5; ++I) L.Add(new TNamed(Input[I], Live, I));
    L.Sort([](const TNamed* A, const TNamed* B) { return A->Name.compare(B->Name); });
    EXPECT_EQ(Names(L), (std::vector<std::string>{"a", "c", "c", "m", "x"}));
    // The two "c" items went in as numbers 1 and 3, and a stable sort keeps them so.
    EXPECT_EQ(L[1]->Order, 1);
    EXPECT_EQ(L[2]->Order, 3);

    struct Case {
        const char* Key;
        bool Found;
        int32_t Index;
    };
    // A found key gives its first match, 1 for "c". A missing key gives the place to insert it: 1
    // for "b", and 5, the count, for "z".
    const Case Cases[] = {{"a", true, 0},  {"c", true, 1},  {"x", true, 4}, {"0", false, 0},
                          {"b", false, 1}, {"n", false, 4}, {"z", false, 5}};
    for (const Case& C : Cases) {
        int32_t Index = -1;
        EXPECT_EQ(L.Find(std::string(C.Key), ByName, Index), C.Found) << C.Key;
        EXPECT_EQ(Index, C.Index) << C.Key;
    }
    TLarderObjectList<TNamed> Empty;
    int32_t Index = -1;
    EXPECT_FALSE(Empty.Find(std::string("a"), ByName, Index));
    EXPECT_EQ(Index, 0);
}

} // namespace
} // namespace larder
