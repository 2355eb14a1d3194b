// Key searches against every record: ExactFind on a non-unique index whose
// leaves begin with new values, and Locate under a table locale with and
// without an index on the searched field.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/os/locale_services.h"
#include "engine/types/field_types.h"
#include "tests/fixtures/cursor_fixture.h"

namespace larder::test {
namespace {

// Wide keys in 1024-byte pages: a handful per leaf, so many leaves begin
// with a value of their own.
TLarderTableDesign WideNameDesign() {
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("Code", dtInteger));
    Design.Fields.push_back(MakeFieldDesign("Name", dtString, 0, 200));
    Design.HasPrimaryIndex = true;
    Design.PrimaryIndex.Fields = {"Code"};
    TLarderIndexDesign Name;
    Name.Name = "ByName";
    Name.Fields = {"Name"};
    Design.Indexes.push_back(Name);
    Design.IndexPageSize = 1024;
    return Design;
}

TEST(CursorExactFind, NonUniqueIndexFindsEveryValueWhereverItsLeafBegins) {
    // Every value once, and every value twice: equal values that begin a
    // leaf sort after the search key's low record ID of the separator.
    for (const int32_t Copies : {1, 2}) {
        SCOPED_TRACE(Copies);
        TCursorDatabase Db;
        Db.Create("Wide", WideNameDesign());
        TLarderCursor& C = Db.Open("Wide");
        auto NameOf = [](int32_t Value) { return "Value " + std::to_string(1000 + Value); };
        std::vector<int32_t> Values(200);
        std::iota(Values.begin(), Values.end(), 0);
        std::vector<std::vector<uint8_t>> Images;
        for (int32_t Copy = 0; Copy < Copies; ++Copy) {
            std::shuffle(Values.begin(), Values.end(), std::mt19937(uint32_t(11 + Copy)));
            for (const int32_t Value : Values) {
                TRecordImage Record(C, TRecordImage::TBlank{});
                Record.SetValue<int32_t>("Code", int32_t(Images.size()) + 1).Set("Name", NameOf(Value));
                Images.emplace_back(Record.Data(), Record.Data() + C.GetRecordSize());
            }
        }
        TTableLoader(C).Append(Images);
        C.SetIndexName("ByName");
        std::vector<int32_t> Missed;
        std::vector<uint8_t> Out(C.GetRecordSize());
        for (int32_t Value = 0; Value < 200; ++Value) {
            TRecordImage Key(C, TRecordImage::TBlank{});
            Key.Set("Name", NameOf(Value));
            if (!C.ExactFind(Key.Data(), Out.data())) {
                Missed.push_back(Value);
                continue;
            }
            TRecordImage Found(C, TRecordImage::TBlank{});
            std::copy(Out.begin(), Out.end(), Found.Data());
            EXPECT_EQ(Found.Text("Name"), NameOf(Value));
            EXPECT_FALSE(C.BOF() || C.EOF_());
        }
        EXPECT_EQ(Missed, std::vector<int32_t>{});
        TRecordImage Absent(C, TRecordImage::TBlank{});
        Absent.Set("Name", "Value 0999");
        EXPECT_FALSE(C.ExactFind(Absent.Data(), nullptr));
    }
}

// --- Locate under a locale ---

constexpr uint32_t German = 0x0407;

TLarderTableDesign CafeDesign(bool NameIndex) {
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("Code", dtInteger));
    Design.Fields.push_back(MakeFieldDesign("Name", dtString, 0, 20));
    Design.HasPrimaryIndex = true;
    Design.PrimaryIndex.Fields = {"Code"};
    if (NameIndex) {
        TLarderIndexDesign Name;
        Name.Name = "ByName";
        Name.Fields = {"Name"};
        Design.Indexes.push_back(Name);
    }
    Design.LocaleID = int32_t(German);
    return Design;
}

struct TLocateCase {
    const char* Text; // windows-1252 bytes
    bool CaseInsensitive;
    uint32_t PartialLength;
    int32_t Code; // the record found, 0 for none
};

TEST(CursorLocate, WithoutAnIndexTextsCompareAsKeysOfTheTablesLocale) {
    if (!os::IsValidLocale(German))
        GTEST_SKIP() << "no German locale";
    const TLocateCase Cases[] = {
        {"Caf\xE9", false, 0, 2},                        // the stored text itself
        {"Cafe", false, 0, 2},                           // accents do not count
        {"CAFE", false, 0, 0},                           // letter case does
        {"cafe", true, 0, 2},                            // unless case is to be ignored
        {"Cafes", false, 0, 0},   {"Cafx", false, 3, 2}, // a prefix of three characters
        {"Tee", false, 0, 1},
    };
    // The scan (no index leads with Name) and the index search agree.
    for (const bool NameIndex : {false, true}) {
        SCOPED_TRACE(NameIndex ? "with an index on Name" : "without an index on Name");
        TCursorDatabase Db;
        Db.Create("Menu", CafeDesign(NameIndex));
        TLarderCursor& C = Db.Open("Menu");
        for (const auto& [Code, Name] : std::vector<std::pair<int32_t, std::string>>{{1, "Tee"}, {2, "Caf\xE9"}}) {
            TRecordImage Record(C);
            Record.SetValue<int32_t>("Code", Code).Set("Name", Name);
            C.AppendRecord(Record.Data());
        }
        const uint16_t Fields[] = {2};
        for (const TLocateCase& Case : Cases) {
            SCOPED_TRACE(std::string(Case.Text) + (Case.CaseInsensitive ? " ignoring case" : "") + " partial " +
                         std::to_string(Case.PartialLength));
            // A case-insensitive search finds no case-sensitive index: it scans.
            TRecordImage Values(C, TRecordImage::TBlank{});
            Values.Set("Name", Case.Text);
            const bool Found = C.Locate(1, Fields, Values.Data(), Case.CaseInsensitive, Case.PartialLength, nullptr);
            EXPECT_EQ(Found, Case.Code != 0);
            if (Found) {
                int32_t Code = 0;
                C.GetField(1, C.CurrentRecordBytes(), &Code);
                EXPECT_EQ(Code, Case.Code);
            }
        }
    }
}

} // namespace
} // namespace larder::test
