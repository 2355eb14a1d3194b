// The table checker on tables the engine wrote: every index checked with the
// engine's own keys, so the two cannot disagree about a value.
#include "engine/check/table_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "engine/check/table_files.h"
#include "engine/data/record_format.h"
#include "engine/types/bcd.h"
#include "engine/types/data_header.h"
#include "engine/types/field_types.h"
#include "tests/fixtures/cursor_fixture.h"
#include "tests/helpers/temp_dir.h"

namespace larder::test {
namespace {

std::string Lines(const tool::TTableCheckResult& Result) {
    std::string Text;
    for (const std::string& P : Result.Problems) Text += P + "\n";
    return Text;
}

tool::TTableCheckResult Check(TCursorDatabase& Db, const std::string& Directory, const std::string& Table) {
    tool::TTableFiles Files(Directory, Table, Db.Session());
    return tool::CheckTable(Files);
}

// Amount (DECIMAL) under a non-unique index; Name under a unique,
// case-insensitive index that sorts descending, in a German table.
TLarderTableDesign PricesDesign() {
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("Name", dtString, stNone, 20));
    Design.Fields.push_back(MakeFieldDesign("Amount", dtBcd, stNone, 0, 4));
    TLarderIndexDesign ByAmount;
    ByAmount.Name = "ByAmount";
    ByAmount.Fields = {"Amount"};
    TLarderIndexDesign ByName;
    ByName.Name = "ByName";
    ByName.Fields = {"Name"};
    ByName.DescendingFields = {"Name"};
    ByName.Unique = true;
    ByName.CaseInsensitive = true;
    Design.Indexes = {ByAmount, ByName};
    Design.LocaleID = 1031;
    return Design;
}

TBcd Decimal(const std::string& Text) {
    TBcd Value{};
    EXPECT_TRUE(StringToBcd(Text, 4, Value)) << Text;
    return Value;
}

// Values beyond the 64-bit currency range key as its ends, both in the
// engine and in the checker; a value changed behind the index's back is
// still found.
TEST(TableCheckKeysTest, DecimalsBeyondTheCurrencyRangeKeyAsTheEngineKeysThem) {
    TCursorDatabase Db;
    Db.Create("Prices", PricesDesign());
    const struct {
        const char* Name;
        const char* Amount;
    } Rows[] = {{"\xC4pfel", "922337203685478"},
                {"Quitte", "-922337203685478"},
                {"Birne", "922337203685477.5807"},
                {"birnen", "99999999999999999999"},
                {"Zitrone", "-0.5"}};
    {
        TLarderCursor& Cursor = Db.Open("Prices");
        for (const auto& Row : Rows) {
            TRecordImage Image(Cursor);
            Image.Set("Name", Row.Name).SetValue("Amount", Decimal(Row.Amount));
            Cursor.AppendRecord(Image.Data());
        }
        Cursor.CloseCursor();
    }
    const tool::TTableCheckResult Sound = Check(Db, Db.Path(), "Prices");
    EXPECT_TRUE(Sound.Clean()) << Lines(Sound);

    // Record 5 gets another amount (and its hash), its key stays.
    const std::string DataPath = Db.Path() + "/Prices.dat";
    {
        tool::TTableFiles Files(Db.Path(), "Prices", Db.Session());
        std::vector<uint8_t> Record;
        ASSERT_TRUE(Files.ReadRecord(5, Record));
        const TLarderFieldDefinition& Amount = Files.Fields()[1];
        const TBcd Changed = Decimal("-922337203685479");
        PutFieldValue(Amount, Record.data(), &Changed);
        const TLarderDataHeader& H = Files.DataHeader();
        SetRecordHash(Record.data(), ComputeRecordHash(Files.Fields(), Record.data(), H.RecordLength, false));
        std::fstream Data(DataPath, std::ios::binary | std::ios::in | std::ios::out);
        Data.seekp(std::streamoff(DataHeaderSize + FieldDefinitionSize * H.FieldCount + 4u * H.RecordLength));
        Data.write(reinterpret_cast<const char*>(Record.data()), std::streamsize(Record.size()));
    }
    const tool::TTableCheckResult Changed = Check(Db, Db.Path(), "Prices");
    EXPECT_EQ(Lines(Changed), "index 1 (ByAmount): record 5 is held under a key other than its current one\n");
}

// --- Indexes lost to a re-created index file ---

// Id under the primary index, Name under a secondary one.
TLarderTableDesign ItemsDesign() {
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("Id", dtInteger));
    Design.Fields.push_back(MakeFieldDesign("Name", dtString, stNone, 10));
    Design.HasPrimaryIndex = true;
    Design.PrimaryIndex.Fields = {"Id"};
    TLarderIndexDesign ByName;
    ByName.Name = "ByName";
    ByName.Fields = {"Name"};
    Design.Indexes = {ByName};
    return Design;
}

struct TLostIndexCase {
    const char* Name;
    int Rows;
    int Deleted;       // the first rows in primary order
    bool ThroughTable; // re-created by opening the table alone, not a cursor
};

void PrintTo(const TLostIndexCase& Case, std::ostream* Out) { *Out << Case.Name; }

class LostIndexesTest : public ::testing::TestWithParam<TLostIndexCase> {};

// The engine re-creates a missing index file when the table opens (and a
// cursor then keys the records left in the new primary index); without
// records, or before the primary index is rebuilt, check tells that the
// indexes were lost, while the same table with its index file is sound.
TEST_P(LostIndexesTest, AreReportedAfterTheEngineReCreatedTheIndexFile) {
    TTempDir Dir;
    {
        TCursorDatabase Db(Dir.Path());
        Db.Create("Items", ItemsDesign());
        TLarderCursor& Cursor = Db.Open("Items");
        for (int32_t Id = 1; Id <= GetParam().Rows; ++Id) {
            TRecordImage Image(Cursor);
            Image.SetValue("Id", Id).Set("Name", "n" + std::to_string(Id));
            Cursor.AppendRecord(Image.Data());
        }
        TRecordImage Image(Cursor);
        for (int K = 0; K < GetParam().Deleted; ++K) {
            Cursor.SetToBegin();
            ASSERT_EQ(Cursor.GetNextRecord(Image.Data()), 0);
            Cursor.DeleteRecord(Image.Data());
        }
        Cursor.CloseCursor();
        const tool::TTableCheckResult Sound = Check(Db, Dir.Path(), "Items");
        EXPECT_TRUE(Sound.Clean()) << Lines(Sound);
    }
    std::filesystem::remove(Dir / "Items.idx");
    {
        TCursorDatabase Db(Dir.Path());
        if (GetParam().ThroughTable)
            Db.Database().CloseTable(Db.Database().OpenTable("Items", "Items"));
        else
            Db.Open("Items");
    }
    TCursorDatabase Db(Dir.Path());
    const tool::TTableCheckResult Lost = Check(Db, Dir.Path(), "Items");
    EXPECT_NE(Lines(Lost).find("the indexes were lost"), std::string::npos) << Lines(Lost);
}

INSTANTIATE_TEST_SUITE_P(Cases, LostIndexesTest,
                         ::testing::Values(TLostIndexCase{"RecordsLeftTableOpened", 4, 1, true},
                                           TLostIndexCase{"AllDeletedTableOpened", 4, 4, true},
                                           TLostIndexCase{"AllDeletedCursorOpened", 4, 4, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace larder::test
