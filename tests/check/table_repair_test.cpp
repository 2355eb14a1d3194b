// The repair on damaged tables: every record whose bytes are intact comes
// back, reachable through every index, and the checker finds nothing after.
#include "engine/check/table_repair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/check/table_files.h"
#include "engine/check/table_verifier.h"
#include "engine/data/record_format.h"
#include "engine/types/block_header.h"
#include "engine/types/data_header.h"
#include "engine/types/index_format.h"
#include "tests/fixtures/cursor_fixture.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/write_fault_scenario.h"

namespace larder::test {
namespace {

// Damages the files of small tables, lets the repairer work on them and checks the rows it leaves.
// The fixture builds a table through a cursor, notes in FRows which rows remain, and keeps the
// file names so that its helpers can read and rewrite the raw bytes. A test then does its damage,
// runs Repair, which needs the table closed, looks at the report and reopens the table to compare
// the rows through its indexes. Damage that must cost a row or a BLOB is applied to the expected
// rows as well. Auto-increment values are tested on tables of their own.
std::string Memo(int N) { return N % 3 == 0 ? std::string() : std::string(size_t(300 + 200 * (N % 4)), char('a' + N)); }

// The rows a walk through the index finds.
int32_t CountRows(TLarderCursor& Cursor, const std::string& Index) {
    // Counting by a walk through the index, not from the record count, makes a row the index lacks
    // show as a lower number.
    Cursor.SetIndexName(Index);
    Cursor.SetToBegin();
    std::vector<uint8_t> Record(Cursor.GetRecordSize());
    int32_t Count = 0;
    while (Cursor.GetNextRecord(Record.data()) == 0) ++Count;
    return Count;
}

// Walks the table in record order to the record of that number, whose
// image Record receives.
bool MoveToRecord(TLarderCursor& Cursor, int32_t Number, std::vector<uint8_t>& Record) {
    // The empty name selects the primary index, so a record missing from ByName is still met.
    Cursor.SetIndexName("");
    Cursor.SetToBegin();
    Record.assign(Cursor.GetRecordSize(), 0);
    while (Cursor.GetNextRecord(Record.data()) == 0)
        if (Cursor.GetPhysicalRecordNumber() == Number)
            return true;
    return false;
}

std::string Lines(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& L : Lines) Text += L + "\n";
    return Text;
}

// Where the value of the first field, Name, starts in a record.
constexpr std::size_t NameOffset = 26;

// A table of 30 rows, 10 of them deleted again, and raw access to its files.
class TableRepairTest : public ::testing::Test {
public: // the damage cases reach the files through the fixture
    void SetUp() override {
        TCursorDatabase Db(FDir.Path());
        Db.Create("Items", WriteFaultDesign());
        TLarderCursor& Cursor = Db.Open("Items");
        // Three-digit numbers make the names sort in the order of N. Memo gives an empty string
        // for every third row and 300 to 900 bytes otherwise: N = 1 gives 500 times 'b', N = 4
        // gives 300 times 'e'.
        for (int N = 0; N < 30; ++N) {
            AppendWriteFaultRow(Cursor, "row " + std::to_string(100 + N), N % 4, Memo(N));
            FRows["row " + std::to_string(100 + N)] = {N % 4, Memo(N)};
        }
        Cursor.SetIndexName("ByName");
        std::vector<uint8_t> Record(Cursor.GetRecordSize());
        // With k = N / 3 rows already gone, the walk stops at position 2k of those left, which was
        // position 3k of the full index. For N = 6 that is five steps to position 4, originally 6,
        // so every third row of the index order goes.
        for (int N = 0; N < 30; N += 3) {
            Cursor.SetToBegin();
            for (int I = 0; I <= N / 3 * 2; ++I) ASSERT_EQ(Cursor.GetNextRecord(Record.data()), 0);
            ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), true), 0);
            // The name comes from the deleted record itself, so FRows drops just that row; the
            // zeroed buffer ends the string.
            std::vector<char> Name(64, '\0');
            Cursor.GetField(WriteFaultFieldNum(Cursor, "Name"), Record.data(), Name.data());
            Cursor.DeleteRecord(Record.data());
            FRows.erase(Name.data());
        }
        const TLarderTableFileNames Names = Cursor.TableManager().GetFileNames();
        FData = Names.Data;
        FIndex = Names.Index;
        FBlob = Names.Blob;
        FRecordLength = Cursor.TableManager().DataFile().GetRecordLength();
    }

    std::vector<uint8_t> ReadFile(const std::string& Name) {
        std::ifstream In(Name, std::ios::binary);
        return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
    }
    void WriteFile(const std::string& Name, const std::vector<uint8_t>& Bytes) {
        std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
        Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
    }
    TLarderDataHeader DataHeader() {
        TLarderDataHeader H;
        std::memcpy(&H, ReadFile(FData).data(), sizeof H);
        return H;
    }
    void PutDataHeader(const TLarderDataHeader& H) {
        std::vector<uint8_t> Bytes = ReadFile(FData);
        std::memcpy(Bytes.data(), &H, sizeof H);
        WriteFile(FData, Bytes);
    }
    // The header comes first, then one definition per field, then the records. Numbers start at 1,
    // so record 1 follows the definitions directly and record 5 lies four record lengths further.
    uint64_t RecordOffset(int32_t Number) {
        return DataHeaderSize + uint64_t{FieldDefinitionSize} * DataHeader().FieldCount +
               uint64_t(Number - 1) * FRecordLength;
    }
    // Changes one record's bytes through Edit.
    void EditRecord(int32_t Number, const std::function<void(uint8_t*)>& Edit) {
        std::vector<uint8_t> Bytes = ReadFile(FData);
        // The stored hash is not renewed here. An Edit that changes bytes the hash covers has to
        // set it itself if the record is to count as intact.
        Edit(Bytes.data() + RecordOffset(Number));
        WriteFile(FData, Bytes);
    }
    // The first active record with a BLOB, and that field's definition.
    int32_t RecordWithBlob(TCursorDatabase& Db, TLarderFieldDefinition& Field) {
        tool::TTableFiles Files(FDir.Path(), "Items", Db.Session());
        for (const TLarderFieldDefinition& F : Files.Fields())
            if (F.DataType == dtBlob)
                Field = F;
        std::vector<uint8_t> Record;
        // Ends at the first number ReadRecord cannot supply. Deleted records are passed over, and
        // 0, which is no record number, tells that none was found.
        for (int32_t R = 1; Files.ReadRecord(R, Record); ++R)
            if (GetRecordStatus(Record.data()) == RecordActive && GetBlobBlockNumber(Field, Record.data()) != 0)
                return R;
        return 0;
    }

    // Edits the first record with a BLOB; answers its name as it was.
    std::string EditRecordWithBlob(TCursorDatabase& Db,
                                   const std::function<void(uint8_t*, const TLarderFieldDefinition&)>& Edit) {
        TLarderFieldDefinition Memo{};
        const int32_t R = RecordWithBlob(Db, Memo);
        std::string Name;
        // The name is taken before Edit runs, since Edit may damage it and the caller needs the
        // old name to find the row in its expected set. There must be a record with a BLOB, as
        // RecordOffset counts from 1.
        EditRecord(R, [&](uint8_t* Record) {
            Name = reinterpret_cast<const char*>(Record + NameOffset);
            Edit(Record, Memo);
        });
        return Name;
    }

    // Runs the repairer on the fixture's table in the given session, in which the table must not
    // be open. A null Schema means none is offered; with DryRun the report tells what would be
    // done.
    TLarderRepairReport Repair(TCursorDatabase& Db, const TLarderTableDesign* Schema = nullptr, bool DryRun = false) {
        TLarderRepairOptions Options;
        Options.Schema = Schema;
        Options.DryRun = DryRun;
        return TLarderTableRepairer(Db.Session(), FDir.Path(), "Items").Repair(Options);
    }
    // Opens the table in a new session and compares the rows through the primary index, ByName and
    // ByQty, so a row that one index lost shows even if the others hold it.
    void ExpectRows(const TWriteFaultRows& Expected) {
        TCursorDatabase Db(FDir.Path());
        TLarderCursor& Cursor = Db.Open("Items");
        EXPECT_EQ(ReadWriteFaultRows(Cursor, ""), Expected);
        EXPECT_EQ(ReadWriteFaultRows(Cursor, "ByName"), Expected);
        EXPECT_EQ(ReadWriteFaultRows(Cursor, "ByQty"), Expected);
    }
    // Gives the first record with a BLOB the name of the next live record,
    // each with a sound hash. Answers the two record numbers, lower first.
    std::pair<int32_t, int32_t> ShareOneName(TCursorDatabase& Db) {
        TLarderFieldDefinition Memo{};
        const int32_t R = RecordWithBlob(Db, Memo);
        std::vector<TLarderFieldDefinition> Fields;
        std::vector<uint8_t> Other;
        int32_t Source = R + 1;
        {
            tool::TTableFiles Files(FDir.Path(), "Items", Db.Session());
            Fields = Files.Fields();
            while (Files.ReadRecord(Source, Other) && GetRecordStatus(Other.data()) != RecordActive) ++Source;
        }
        EditRecord(R, [&](uint8_t* Record) {
            // The field's value starts one byte after Offset, hence DataSize + 1 bytes: the
            // leading byte goes along with the value.
            std::memcpy(Record + Fields[0].Offset, Other.data() + Fields[0].Offset, Fields[0].DataSize + 1u);
            // Without a fitting hash the repair would take the record for damaged and delete it,
            // and no duplicate would arise.
            SetRecordHash(Record, ComputeRecordHash(Fields, Record, FRecordLength, true));
        });
        return {std::min(R, Source), std::max(R, Source)};
    }
    void DeleteADuplicateAndRepairAgain(bool DeleteKept);
    bool BackupsExist() {
        for (const auto& Entry : std::filesystem::directory_iterator(FDir.Path()))
            if (Entry.path().extension() == ".bak")
                return true;
        return false;
    }

    TTempDir FDir;
    TWriteFaultRows FRows;
    std::string FData, FIndex, FBlob;
    uint32_t FRecordLength = 0;
};

TEST_F(TableRepairTest, RestoresEveryIntactRecordAfterEachDamage) {
    // Damage also gets the expected rows, and takes out what the repair cannot bring back.
    struct TCase {
        const char* Name;
        std::function<void(TableRepairTest&, TCursorDatabase&, TWriteFaultRows&)> Damage;
        const char* Action; // a line of the report contains this
    };
    const TCase Cases[] = {
        {"counters off",
         [](TableRepairTest& T, TCursorDatabase&, TWriteFaultRows&) {
             TLarderDataHeader H = T.DataHeader();
             // One counter is too high and one too low, so the repair has to derive both from the
             // records in the file.
             H.RecordCount += 5;
             H.NextEndingRecord -= 2;
             T.PutDataHeader(H);
         },
         "data header: counters set from the file"},
        {"free record chain cut",
         [](TableRepairTest& T, TCursorDatabase&, TWriteFaultRows&) {
             TLarderDataHeader H = T.DataHeader();
             // The ten deleted records stay in the file, but the header no longer leads to them.
             H.NextFreeRecord = 0;
             T.PutDataHeader(H);
         },
         "free record chain: rebuilt"},
        {"partial record at the end",
         [](TableRepairTest& T, TCursorDatabase&, TWriteFaultRows&) {
             std::vector<uint8_t> Bytes = T.ReadFile(T.FData);
             Bytes.resize(Bytes.size() + T.FRecordLength / 2, 0x5A);
             T.WriteFile(T.FData, Bytes);
         },
         "partial record at the end"},
        {"record bytes damaged",
         [](TableRepairTest& T, TCursorDatabase& Db, TWriteFaultRows& Rows) {
             // Flips one bit in the fifth byte of the name, so '1' (0x31) becomes 0x11 and the
             // hash no longer fits. The row is lost, and is struck from the expected set under its
             // old name.
             Rows.erase(T.EditRecordWithBlob(
                 Db, [](uint8_t* Record, const TLarderFieldDefinition&) { Record[NameOffset + 4] ^= 0x20; }));
         },
         "contents do not match the record hash; deleted"},
        {"dangling BLOB reference",
         [](TableRepairTest& T, TCursorDatabase& Db, TWriteFaultRows& Rows) {
             // The row survives with an empty memo: only the reference is bad, and the rest of the
             // record is kept.
             Rows[T.EditRecordWithBlob(Db, [](uint8_t* Record, const TLarderFieldDefinition& Memo) {
                 const int32_t Far = 100000;
                 std::memcpy(Record + Memo.Offset + 1, &Far, sizeof Far);
             })].Memo.clear();
         },
         "field Memo: BLOB damaged (block number 100000 outside the file); set to null"},
        {"orphan BLOB blocks",
         [](TableRepairTest& T, TCursorDatabase&, TWriteFaultRows&) {
             // Blocks a writer added and counted before it died.
             std::vector<uint8_t> Bytes = T.ReadFile(T.FBlob);
             TLarderBlobHeader H;
             std::memcpy(&H, Bytes.data(), sizeof H);
             // The count in the header and the file length grow by the same three blocks, so the
             // two agree and only the missing references give the blocks away.
             H.NextEndingBlock += 3;
             std::memcpy(Bytes.data(), &H, sizeof H);
             Bytes.resize(Bytes.size() + 3 * DefaultBlobBlockSize, 0x33);
             T.WriteFile(T.FBlob, Bytes);
         },
         "3 orphan blocks freed"},
        {"index pages overwritten",
         [](TableRepairTest& T, TCursorDatabase&, TWriteFaultRows&) {
             std::vector<uint8_t> Bytes = T.ReadFile(T.FIndex);
             // Starts behind the file header and overwrites every seventh byte, enough to spoil
             // the pages. No schema is passed, yet all three indexes must come back.
             for (size_t I = IndexFileHeaderSize; I < Bytes.size(); I += 7) Bytes[I] = uint8_t(I * 31);
             T.WriteFile(T.FIndex, Bytes);
         },
         "index file: written anew; 3 of 3 indexes rebuilt"},
    };
    // An undamaged copy in a subfolder; the files are restored from it before each case, so no
    // damage or repair carries over to the next.
    const std::string Pristine = FDir.Path() + "/pristine";
    std::filesystem::create_directory(Pristine);
    for (const std::string& Name : {FData, FIndex, FBlob})
        std::filesystem::copy_file(Name, Pristine + "/" + std::filesystem::path(Name).filename().string());
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        for (const std::string& Name : {FData, FIndex, FBlob})
            std::filesystem::copy_file(Pristine + "/" + std::filesystem::path(Name).filename().string(), Name,
                                       std::filesystem::copy_options::overwrite_existing);
        TWriteFaultRows Expected = FRows;
        TLarderRepairReport Report;
        {
            TCursorDatabase Db(FDir.Path());
            Case.Damage(*this, Db, Expected);
            // The verifier has to see the damage first, or a repair that did nothing could pass.
            EXPECT_FALSE(TLarderTableVerifier(Db.Session(), FDir.Path(), "Items").Verify().Clean());
            Report = Repair(Db);
        }
        EXPECT_NE(Lines(Report.Actions).find(Case.Action), std::string::npos) << Lines(Report.Actions);
        EXPECT_EQ(Lines(Report.Verdict.Problems), "");
        EXPECT_FALSE(BackupsExist()) << "the copy goes once the repair succeeded";
        ExpectRows(Expected);
    }
}

TEST_F(TableRepairTest, RebuildsALostIndexFileFromTheSchema) {
    // With this file go the definitions of ByName and ByQty, which the schema has to supply.
    std::filesystem::remove(FIndex);
    {
        TCursorDatabase Db(FDir.Path());
        const TLarderTableDesign Schema = WriteFaultDesign();
        const TLarderRepairReport Report = Repair(Db, &Schema);
        EXPECT_NE(Lines(Report.Actions).find("index definitions taken from the schema"), std::string::npos);
        EXPECT_EQ(Lines(Report.Verdict.Problems), "");
    }
    ExpectRows(FRows);
}

TEST_F(TableRepairTest, WithoutSchemaALostIndexFileKeepsOnlyThePrimaryIndex) {
    std::filesystem::remove(FIndex);
    TCursorDatabase Db(FDir.Path());
    const TLarderRepairReport Report = Repair(Db);
    EXPECT_NE(Lines(Report.Actions).find("no schema was given"), std::string::npos);
    EXPECT_EQ(Lines(Report.Verdict.Problems), "");
    TLarderCursor& Cursor = Db.Open("Items");
    EXPECT_EQ(ReadWriteFaultRows(Cursor, ""), FRows);
    EXPECT_FALSE(Cursor.IndexExists("ByName"));
}

TEST_F(TableRepairTest, ReportsUniqueDuplicatesAndDeletesNoRow) {
    TWriteFaultRows Expected = FRows;
    {
        TCursorDatabase Db(FDir.Path());
        // Kept is the lower record number, the one the unique index goes on holding the key for.
        const auto [Kept, Other] = ShareOneName(Db);
        const TLarderRepairReport Report = Repair(Db);
        ASSERT_EQ(Report.Duplicates.size(), 1u) << Lines(Report.Duplicates);
        EXPECT_NE(Report.Duplicates[0].find("index ByName: records " + std::to_string(Kept) + " " +
                                            std::to_string(Other) + " share one key"),
                  std::string::npos)
            << Report.Duplicates[0];
        EXPECT_NE(Report.Duplicates[0].find("the index holds it for record " + std::to_string(Kept)), std::string::npos)
            << Report.Duplicates[0];
        EXPECT_NE(Lines(Report.Actions).find("index ByName: a key shared by several records is held for the first"),
                  std::string::npos)
            << Lines(Report.Actions);
        // The shared key remains a problem after the repair, and unlike after a full success the
        // backup stays.
        EXPECT_FALSE(Report.Verdict.Clean());
        EXPECT_TRUE(Report.BackupKept);
    }
    EXPECT_TRUE(BackupsExist());
    TCursorDatabase Db(FDir.Path());
    TLarderCursor& Cursor = Db.Open("Items");
    EXPECT_EQ(Cursor.GetRecordCount(), int32_t(FRows.size())) << "no row was deleted";
    // The rows are gathered by name, so the two with one name fall together: 20 records give 19
    // entries.
    EXPECT_EQ(ReadWriteFaultRows(Cursor, "ByQty").size(), FRows.size() - 1) << "one name is held twice";
    // Every other row is reachable through the index the records share.
    EXPECT_EQ(CountRows(Cursor, "ByName"), int32_t(FRows.size()) - 1);
}

// The way out the report describes: delete one of the records that share a
// key through the engine, then run repair again. Either record may go.
void TableRepairTest::DeleteADuplicateAndRepairAgain(bool DeleteKept) {
    TCursorDatabase Db(FDir.Path());
    const auto [Kept, Other] = ShareOneName(Db);
    const int32_t Gone = DeleteKept ? Kept : Other;
    const int32_t Stays = DeleteKept ? Other : Kept;
    ASSERT_FALSE(Repair(Db).Verdict.Clean());

    TLarderCursor& Cursor = Db.Open("Items");
    const int32_t Rows = Cursor.GetRecordCount();
    std::vector<uint8_t> Record(Cursor.GetRecordSize());
    // The two records share a name, so the one to delete is found by its record number, in primary
    // order, where both are listed.
    ASSERT_TRUE(MoveToRecord(Cursor, Gone, Record));
    ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), true), 0);
    Cursor.DeleteRecord(Record.data());
    EXPECT_EQ(Cursor.GetRecordCount(), Rows - 1);
    // Repair refuses a table that is still open in the session.
    Db.CloseAll();
    // Only in this case is the index already right. With the holder deleted, ByName has no entry
    // for the record that stays until the next repair.
    if (!DeleteKept) {
        // The index already held the key for the record that stays.
        EXPECT_EQ(Lines(TLarderTableVerifier(Db.Session(), FDir.Path(), "Items").Verify().Problems), "");
    }

    // A backup left by the first repair would make the second one refuse to run.
    for (const auto& Entry : std::filesystem::directory_iterator(FDir.Path()))
        if (Entry.path().extension() == ".bak")
            std::filesystem::remove(Entry.path());
    const TLarderRepairReport Again = Repair(Db);
    EXPECT_TRUE(Again.Duplicates.empty()) << Lines(Again.Duplicates);
    EXPECT_EQ(Lines(Again.Verdict.Problems), "");
    // The other record is there, and found under its name.
    TLarderCursor& Repaired = Db.Open("Items");
    EXPECT_EQ(CountRows(Repaired, ""), Rows - 1);
    EXPECT_EQ(CountRows(Repaired, "ByName"), Rows - 1);
    EXPECT_TRUE(MoveToRecord(Repaired, Stays, Record));
}

TEST_F(TableRepairTest, TheDuplicateLeftOutOfTheIndexCanBeDeleted) { DeleteADuplicateAndRepairAgain(false); }
TEST_F(TableRepairTest, TheDuplicateTheIndexHoldsCanBeDeleted) { DeleteADuplicateAndRepairAgain(true); }

// Repair raises the last auto-increment value to the largest a surviving
// record holds and never lowers it, so the next append hands out a new one.
TEST(TableRepairAutoIncTest, TheLastAutoIncrementValueCoversEveryRecord) {
    struct TCase {
        int32_t Stored;
        int32_t After;
    };
    // The records hold 1 to 10. A stored 4 or -3 is raised to 10, while 10 stays, and so does 50,
    // although no record holds it.
    for (const TCase Case : {TCase{4, 10}, TCase{-3, 10}, TCase{10, 10}, TCase{50, 50}}) {
        SCOPED_TRACE("stored " + std::to_string(Case.Stored));
        TTempDir Dir;
        {
            TCursorDatabase Db(Dir.Path());
            TLarderTableDesign Design;
            Design.Fields.push_back(MakeFieldDesign("ID", dtInteger, stAutoInc));
            Design.Fields.push_back(MakeFieldDesign("Name", dtString, stNone, 20));
            Db.Create("Counted", Design);
            TLarderCursor& Cursor = Db.Open("Counted");
            // ID is not set, so the engine numbers the rows 1 to 10.
            for (int N = 0; N < 10; ++N)
                Cursor.AppendRecord(TRecordImage(Cursor).Set("Name", "n" + std::to_string(N)).Data());
        }
        // A damaged header: the record count is off (so there is something
        // to repair in every case) and the counter is as the case says.
        const std::string Data = Dir / "Counted.dat";
        std::vector<uint8_t> Bytes;
        {
            std::ifstream In(Data, std::ios::binary);
            Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
        }
        TLarderDataHeader H;
        std::memcpy(&H, Bytes.data(), sizeof H);
        H.RecordCount = 3;
        H.LastAutoIncID = Case.Stored;
        std::memcpy(Bytes.data(), &H, sizeof H);
        {
            std::ofstream Out(Data, std::ios::binary | std::ios::trunc);
            Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
        }
        TCursorDatabase Db(Dir.Path());
        const std::string Problems = Lines(TLarderTableVerifier(Db.Session(), Dir.Path(), "Counted").Verify().Problems);
        // The verifier must name the counter when it is below 10 and only then: for 4 and -3, not
        // for 10 or 50.
        EXPECT_EQ(Problems.find("last auto-increment value " + std::to_string(Case.Stored) +
                                " but a record holds 10") != std::string::npos,
                  Case.Stored < 10)
            << Problems;
        const TLarderRepairReport Report =
            TLarderTableRepairer(Db.Session(), Dir.Path(), "Counted").Repair(TLarderRepairOptions{});
        EXPECT_EQ(Lines(Report.Verdict.Problems), "");
        TLarderCursor& Cursor = Db.Open("Counted");
        EXPECT_EQ(Cursor.TableManager().GetLastAutoIncID(), Case.After);
        Cursor.AppendRecord(TRecordImage(Cursor).Set("Name", "new").Data());
        // A blank image, so the ID compared below can only come from the table: 11, or 51 after a
        // stored 50.
        TRecordImage Added(Cursor, TRecordImage::TBlank{});
        ASSERT_EQ(Cursor.GetCurrentRecord(Added.Data(), false), 0);
        EXPECT_EQ(Added.Value<int32_t>("ID"), Case.After + 1);
    }
}

TEST_F(TableRepairTest, ADryRunChangesNothingAndATableInUseIsRefused) {
    TLarderDataHeader H = DataHeader();
    H.NextFreeRecord = 0;
    PutDataHeader(H);
    const std::vector<uint8_t> Before = ReadFile(FData);
    {
        TCursorDatabase Db(FDir.Path());
        const TLarderRepairReport Report = Repair(Db, nullptr, true);
        EXPECT_NE(Lines(Report.Actions).find("free record chain: rebuilt"), std::string::npos);
        EXPECT_FALSE(Report.Changed);
        // The damage is still in the file, so the verdict stays bad though the actions are listed.
        EXPECT_FALSE(Report.Verdict.Clean());
    }
    EXPECT_EQ(ReadFile(FData), Before);
    EXPECT_FALSE(BackupsExist());
    {
        TCursorDatabase Db(FDir.Path());
        // One open cursor in the same session is enough to have the repair refused, before it
        // changes the data file or makes a backup.
        Db.Open("Items");
        EXPECT_THROW(Repair(Db), tool::ETableUnreadable);
    }
    EXPECT_EQ(ReadFile(FData), Before);
    EXPECT_FALSE(BackupsExist());
    // A copy left by an earlier repair is never overwritten.
    WriteFile(FData + ".bak", {1, 2, 3});
    {
        TCursorDatabase Db(FDir.Path());
        // Here the table is closed; the existing backup alone is the reason for the refusal.
        EXPECT_THROW(Repair(Db), tool::ETableUnreadable);
    }
    EXPECT_EQ(ReadFile(FData + ".bak"), (std::vector<uint8_t>{1, 2, 3}));
}

} // namespace
} // namespace larder::test
