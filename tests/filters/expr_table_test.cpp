// Filter texts through a real table: the cursor reads the columns for the
// evaluator, and the view holds exactly the records the filter's meaning
// selects, NULLs included.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/data/field_text.h"
#include "engine/types/field_types.h"
#include "tests/fixtures/cursor_fixture.h"

namespace larder::test {
namespace {

// The test's own copy of a stored record. The wanted result is worked out from these rows in plain
// C++, apart from the engine, and then compared with what the cursor returns. An empty optional
// stands for NULL.
struct TRow {
    int32_t Code;
    std::optional<std::string> Name;
    std::optional<int32_t> Qty;
    int32_t Born;
};

// Derives a row from its code so that NULLs and letter case fall on different, overlapping cycles.
// Code 24 has no Qty although 24 % 7 is 3, code 30 lacks both values, and code 35 has no name
// because the test for 5 comes before the one for 7. Born is January 1 plus Code days: code 31 is
// February 1 and code 60 is March 1.
TRow RowOf(int32_t Code) {
    TRow R{Code, std::nullopt, std::nullopt, EncodeDayNumber(2024, 1, 1) + Code};
    if (Code % 5 != 0)
        R.Name = (Code % 7 == 0 ? "n" : "N") + std::to_string(Code);
    if (Code % 6 != 0)
        R.Qty = Code % 7;
    return R;
}

TEST(ExprTableTest, TextFiltersSelectByTheirMeaning) {
    TCursorDatabase Db;
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("Code", dtInteger));
    Design.Fields.push_back(MakeFieldDesign("Name", dtString, 0, 20));
    Design.Fields.push_back(MakeFieldDesign("Qty", dtInteger));
    Design.Fields.push_back(MakeFieldDesign("Born", dtDate));
    // The scan has to return codes in ascending order, because the results are compared as ordered
    // lists.
    Design.HasPrimaryIndex = true;
    Design.PrimaryIndex.Fields = {"Code"};
    TLarderIndexDesign ByName;
    ByName.Name = "ByName";
    ByName.Fields = {"Name"};
    Design.Indexes.push_back(ByName);
    Db.Create("Stock", Design);
    TLarderCursor& Cursor = Db.Open("Stock");
    std::vector<TRow> Rows;
    for (int32_t Code = 1; Code <= 60; ++Code) {
        const TRow R = RowOf(Code);
        TRecordImage Image(Cursor);
        Image.SetValue("Code", Code).SetValue("Born", R.Born);
        if (R.Name)
            Image.Set("Name", *R.Name);
        else
            Image.SetNull("Name");
        if (R.Qty)
            Image.SetValue("Qty", *R.Qty);
        else
            Image.SetNull("Qty");
        Cursor.AppendRecord(Image.Data());
        Rows.push_back(R);
    }

    struct Case {
        const char* Filter;
        bool CaseInsensitive;
        // The filter restated as a C++ predicate.
        std::function<bool(const TRow&)> Meaning;
    };
    const int32_t February = EncodeDayNumber(2024, 2, 1);
    // NULL is not treated alike everywhere. It passes <>, NOT LIKE and NOT (...), and it sorts
    // below 'N2' for strings, yet Qty < 3 leaves it out. A trailing * in an = comparison matches a
    // prefix. Division by zero selects nothing and raises no error.
    const Case Cases[] = {
        {"Qty = 3", false, [](const TRow& R) { return R.Qty == 3; }},
        {"Qty <> 3", false, [](const TRow& R) { return R.Qty != 3; }},
        {"Qty < 3", false, [](const TRow& R) { return R.Qty && *R.Qty < 3; }},
        {"Qty <= NULL", false, [](const TRow& R) { return !R.Qty; }},
        {"Name < 'N2'", false, [](const TRow& R) { return !R.Name || *R.Name < "N2"; }},
        {"Name LIKE 'N1%'", false, [](const TRow& R) { return R.Name && R.Name->rfind("N1", 0) == 0; }},
        {"Name = 'n*'", true, [](const TRow& R) { return R.Name.has_value(); }},
        {"Name = 'n*'", false, [](const TRow& R) { return R.Name && (*R.Name)[0] == 'n'; }},
        {"Name NOT LIKE '%5'", false, [](const TRow& R) { return !R.Name || R.Name->back() != '5'; }},
        {"NOT (Name = 'N1*')", false, [](const TRow& R) { return !R.Name || R.Name->rfind("N1", 0) != 0; }},
        {"Qty / 0 = 1", false, [](const TRow&) { return false; }},
        {"Qty BETWEEN 2 AND 4 AND Name IS NOT NULL", false,
         [](const TRow& R) { return R.Qty && *R.Qty >= 2 && *R.Qty <= 4 && R.Name; }},
        {"Born > '2024-02-01'", false, [&](const TRow& R) { return R.Born > February; }},
        {"EXTRACT(DAY FROM Born) = 15 OR Qty IN (0, 6)", false,
         [](const TRow& R) {
             int Year = 0, Month = 0, Day = 0;
             // Code 45 falls on February 15 with Qty 3, so it gets in through the date alone.
             DecodeDayNumber(R.Born, Year, Month, Day);
             return Day == 15 || R.Qty == 0 || R.Qty == 6;
         }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Filter);
        std::vector<int32_t> Want;
        for (const TRow& R : Rows)
            if (C.Meaning(R))
                Want.push_back(R.Code);
        const int32_t Handle =
            Cursor.AddFilter(nullptr, C.Filter, nullptr, true, nullptr, false, true, C.CaseInsensitive, false);
        Cursor.ActivateFilter(Handle);
        std::vector<int32_t> Got;
        std::vector<uint8_t> Buffer(Cursor.GetRecordSize());
        // Reading starts over from the top once the filter is active.
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(Buffer.data()) == CursorResultOK) {
            int32_t Code = 0;
            Cursor.GetField(Cursor.GetFieldDefinitionByName("Code")->FieldNum, Buffer.data(), &Code);
            Got.push_back(Code);
        }
        EXPECT_EQ(Got, Want);
        // Must be asked while the filter is still active.
        EXPECT_EQ(Cursor.FilterRecordCount(), static_cast<int32_t>(Want.size()));
        // Removes the filter so that it cannot narrow the next case.
        Cursor.DropFilter(Handle);
    }
}

} // namespace
} // namespace larder::test
