// The table dataset on the Quor tables: navigation, key search, editing,
// failed posts, filters and counts, fields and their text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/components/blob_stream.h"
#include "engine/components/component_errors.h"
#include "engine/components/database.h"
#include "engine/components/engine.h"
#include "engine/components/table.h"
#include "engine/cursor/cursor.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/managers/table_creation.h"
#include "tests/fixtures/quor_tables.h"

namespace larder::test {
namespace {

// Walks the table from First to Eof and gathers one field as text, in the order of the current
// index and through any filter that is on. It moves the table it is given: afterwards the table
// stands at Eof on its last visible record, so a test that cares about position must set it again.
std::vector<std::string> Column(TLarderTable& Table, const std::string& Field) {
    std::vector<std::string> Values;
    for (Table.First(); !Table.Eof(); Table.Next()) Values.push_back(Table.FieldByName(Field).AsString());
    return Values;
}

// Posts a row with just the two key fields set, so its other fields stay unset. A Post that fails
// throws out of here and leaves the table in its insert state.
void AddCode(TLarderTable& Codes, const std::string& Type, const std::string& Code) {
    Codes.Insert();
    Codes.FieldByName("CodeType").SetAsString(Type);
    Codes.FieldByName("Code").SetAsString(Code);
    Codes.Post();
}

class ComponentsTable : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so rows, files and session settings
    // changed through it do not carry over to the next one.
    TQuorTables Tables;
};

TEST_F(ComponentsTable, OpensOnThePrimaryIndexWithItsFields) {
    auto Codes = Tables.Table("Codes");
    Codes->Open();
    EXPECT_EQ(Codes->FieldCount(), 5);
    // Field names are matched without regard to case: the lower-case name here and the mixed-case
    // one below reach the same field.
    EXPECT_EQ(Codes->FieldByName("description").DataType(), ftString);
    EXPECT_EQ(Codes->FieldByName("Description").Size(), 50);
    // CodeType leads the primary key and Code comes second, so the B row is first, then the W row,
    // then the three WL rows. That is why W1-B1 comes before W1.
    EXPECT_EQ(Column(*Codes, "Code"), (std::vector<std::string>{"W1-B1", "W1", "W1-B1-L01", "W1-B1-L02", "W2-B1-L01"}));
    EXPECT_EQ(Codes->RecordCount(), 5);
    ASSERT_EQ(Codes->IndexDefs().size(), 2u);
    EXPECT_EQ(Codes->IndexDefs()[0].Name, "<Primary>");
    EXPECT_EQ(Codes->IndexDefs()[0].Fields, "CodeType;Code");
    EXPECT_EQ(Codes->IndexDefs()[1].Name, "ByDescription");
    EXPECT_EQ(Codes->EngineVersion(), "4.45 Build 5");
    // Both read sizes are 1 when nothing has set them; the next test changes them.
    EXPECT_EQ(Codes->Handle()->RecordsToRead(), 1);
    EXPECT_EQ(Codes->Handle()->ReadAheadRecords(), 1);
}

TEST_F(ComponentsTable, ReadSizesReachTheCursorAndNonPositiveOnesAreIgnored) {
    auto Codes = Tables.Table("Codes");
    Codes->SetRemoteReadSize(20);
    Codes->SetLocalReadSize(8);
    // Zero and negative sizes are dropped without an error and the earlier value stands, so the
    // cursor gets 8 and 20 once the table opens.
    Codes->SetLocalReadSize(0);
    Codes->SetRemoteReadSize(-3);
    Codes->Open();
    EXPECT_EQ(Codes->Handle()->RecordsToRead(), 20);
    EXPECT_EQ(Codes->Handle()->ReadAheadRecords(), 8);
}

TEST_F(ComponentsTable, FindKeyFoundAndNotFound) {
    auto Codes = Tables.Table("Codes");
    Codes->Open();
    Codes->SetIndexName("");
    // Values are given in key order, CodeType and then Code. ASSERT is used because the field
    // checks below mean nothing on another record.
    ASSERT_TRUE(Codes->FindKey({"WL", "W1-B1-L02"}));
    EXPECT_EQ(Codes->FieldByName("Description").AsString(), "Shelf 2");
    EXPECT_EQ(Codes->FieldByName("Bay").AsString(), "W1-B1");
    EXPECT_FALSE(Codes->FindKey({"WL", "NOPE"}));
    // The record stays, and the cursor comes back to it for the next move.
    EXPECT_EQ(Codes->FieldByName("Code").AsString(), "W1-B1-L02");
    // The failed search left W1-B1-L02 current, so one step forward gives W2-B1-L01, the next key
    // of the same type.
    Codes->Next();
    EXPECT_EQ(Codes->FieldByName("Code").AsString(), "W2-B1-L01");
    // A partial key finds the first record of the type.
    ASSERT_TRUE(Codes->FindKey({"WL"}));
    EXPECT_EQ(Codes->FieldByName("Code").AsString(), "W1-B1-L01");
    // FindNearest takes the first key not below the one asked for. W1-B1-L015 sorts after
    // W1-B1-L01 and before W1-B1-L02, so the table lands on W1-B1-L02.
    Codes->FindNearest({"WL", "W1-B1-L015"});
    EXPECT_EQ(Codes->FieldByName("Code").AsString(), "W1-B1-L02");
}

TEST_F(ComponentsTable, IndexSwitchesKeepTheTableOpen) {
    auto Codes = Tables.Table("Codes");
    Codes->Open();
    Codes->SetIndexName("ByDescription");
    EXPECT_EQ(Column(*Codes, "Description").front(), "Main bay 1");
    EXPECT_EQ(Column(*Codes, "Description").back(), "Shelf 3");
    // Naming the leading field is enough to choose an index, in any case of letters. codetype
    // picks the one on CodeType;Code, and IndexFieldCount reports both of its fields, not just the
    // one named.
    Codes->SetIndexFieldNames("codetype");
    EXPECT_EQ(Codes->IndexName(), "");
    EXPECT_EQ(Codes->IndexFieldCount(), 2);
    Codes->SetIndexName("");
    EXPECT_TRUE(Codes->Active());
    EXPECT_EQ(Column(*Codes, "Code").front(), "W1-B1");
}

TEST_F(ComponentsTable, DuplicateKeyPostLeavesInsertStateThenCancelReturns) {
    auto Codes = Tables.Table("Codes");
    Codes->Open();
    // Stands on a known record that is not the first, so that the return after Cancel can be told
    // from a jump to the top.
    ASSERT_TRUE(Codes->FindKey({"WL", "W1-B1-L01"}));
    Codes->Insert();
    // W with W1 is already the key of the second fixture row, so the primary index must refuse the
    // post.
    Codes->FieldByName("CodeType").SetAsString("W");
    Codes->FieldByName("Code").SetAsString("W1");
    Codes->FieldByName("Description").SetAsString("Duplicate");
    try {
        Codes->Post();
        FAIL() << "no error";
    } catch (const ELarderEngineError& E) {
        EXPECT_EQ(E.ErrorCode, errDuplicateKey);
    }
    // A failed Post keeps the row pending with the values typed so far. The caller can correct the
    // key and post again, or give up with Cancel.
    EXPECT_EQ(Codes->State(), dsInsert);
    EXPECT_EQ(Codes->FieldByName("Description").AsString(), "Duplicate");
    Codes->Cancel();
    EXPECT_EQ(Codes->State(), dsBrowse);
    // Cancel goes back to the record that was current before Insert.
    EXPECT_EQ(Codes->FieldByName("Code").AsString(), "W1-B1-L01");
    EXPECT_EQ(Codes->RecordCount(), 5);
}

TEST_F(ComponentsTable, EmptyTableIsBothEofAndBof) {
    auto ShadesLoc = Tables.Table("ShadesLoc");
    ShadesLoc->Open();
    EXPECT_TRUE(ShadesLoc->Eof());
    EXPECT_TRUE(ShadesLoc->Bof());
    // First and Last on an empty table must not throw, and they leave both flags set.
    ShadesLoc->First();
    EXPECT_TRUE(ShadesLoc->Eof() && ShadesLoc->Bof());
    ShadesLoc->Last();
    EXPECT_TRUE(ShadesLoc->Eof() && ShadesLoc->Bof());
    EXPECT_TRUE(ShadesLoc->IsEmpty());
    // With no current record a field can still be read: it is null, and its number is 0.0.
    EXPECT_TRUE(ShadesLoc->FieldByName("InStock").IsNull());
    EXPECT_EQ(ShadesLoc->FieldByName("InStock").AsFloat(), 0.0);

    auto Codes = Tables.Table("Codes");
    Codes->Open();
    // Last sets Eof at once, although a record is current. Stepping there behaves differently, as
    // the loop below shows.
    Codes->Last();
    EXPECT_TRUE(Codes->Eof());
    Codes->First();
    // Four steps from the first of five records reach the fifth, and Eof is still false. It takes
    // a fifth Next, which finds nothing further, to set it, and the last record stays current.
    for (int I = 0; I < 4; ++I) Codes->Next();
    EXPECT_FALSE(Codes->Eof());
    Codes->Next();
    EXPECT_TRUE(Codes->Eof());
    EXPECT_EQ(Codes->FieldByName("Code").AsString(), "W2-B1-L01");
    // Prior from Eof counts from the last record, which is still current, so it gives the fourth
    // row and not the fifth again.
    Codes->Prior();
    EXPECT_EQ(Codes->FieldByName("Code").AsString(), "W1-B1-L02");
}

TEST_F(ComponentsTable, FilteredRecordCountFollowsTheEngineSetting) {
    auto WHLoc = Tables.Table("Codes");
    // The filter is set and switched on before Open, so the first read already goes through it.
    WHLoc->SetFilter("CodeType = 'WL'");
    WHLoc->SetFiltered(true);
    WHLoc->Open();
    EXPECT_EQ(Column(*WHLoc, "Code"), (std::vector<std::string>{"W1-B1-L01", "W1-B1-L02", "W2-B1-L01"}));
    EXPECT_EQ(WHLoc->RecordCount(), 3);
    EXPECT_FALSE(WHLoc->IsSequenced());
    // With filtered counts off, RecordCount gives all 5 rows while the filter still hides two of
    // them, and IsSequenced turns true. The count then no longer tells how many records a walk
    // will visit.
    LarderEngine().SetFilterRecordCounts(false);
    EXPECT_EQ(WHLoc->RecordCount(), 5);
    EXPECT_TRUE(WHLoc->IsSequenced());
    // The setting belongs to the engine and not to the fixture, so it is put back here for the
    // tests that follow. The checks above are EXPECTs, which do not leave the test when they fail,
    // so this line is still reached.
    LarderEngine().SetFilterRecordCounts(true);
    WHLoc->SetFiltered(false);
    EXPECT_EQ(WHLoc->RecordCount(), 5);
    // Column had left the table on W2-B1-L01, so W1-B1 shows that switching the filter off goes
    // back to the first record.
    EXPECT_EQ(WHLoc->FieldByName("Code").AsString(), "W1-B1");
}

TEST_F(ComponentsTable, FunctionFilterSeesEachRecord) {
    auto Codes = Tables.Table("Codes");
    // The function reads the record under test through the dataset it is handed and answers
    // through Accept. It filters on Warehouse, which is not part of the primary key.
    Codes->SetOnFilterRecord([](TLarderCustomDataSet& DataSet, bool& Accept) {
        Accept = DataSet.FieldByName("Warehouse").AsString() == "W1";
    });
    Codes->SetFiltered(true);
    Codes->Open();
    EXPECT_EQ(Column(*Codes, "Code"), (std::vector<std::string>{"W1-B1", "W1-B1-L01", "W1-B1-L02"}));
    // A new record that fails the filter leaves the view.
    AddCode(*Codes, "WL", "W9");
    EXPECT_EQ(Codes->RecordCount(), 3);
    Codes->SetFiltered(false);
    // Six rows without the filter: the post did store the row, and the filter had merely hidden
    // it.
    EXPECT_EQ(Codes->RecordCount(), 6);
}

TEST_F(ComponentsTable, ReadOnlyTablesRefuseChanges) {
    // The permissions call replaces the whole mode by default, so both files lose their write
    // bits. This has to come before Open, which is where the table finds out that it is read-only.
    for (const auto& Extension : {".dat", ".idx"})
        std::filesystem::permissions(Tables.Path() + "/Codes" + Extension,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    auto Codes = Tables.Table("Codes");
    Codes->Open();
    EXPECT_TRUE(Codes->ReadOnly());
    EXPECT_FALSE(Codes->CanModify());
    try {
        // Insert is refused up front, with no row started. Edit and Delete below are refused in
        // the same way, and the state is still dsBrowse after all three.
        Codes->Insert();
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), SDataSetReadOnly);
    }
    EXPECT_THROW(Codes->Edit(), EDatabaseError);
    EXPECT_THROW(Codes->Delete(), EDatabaseError);
    EXPECT_EQ(Codes->State(), dsBrowse);
}

TEST_F(ComponentsTable, TextIsUTF8CutToSizeAndRefusedWhenTheCodePageCannotHoldIt) {
    auto Codes = Tables.Table("Codes");
    Codes->Open();
    Codes->Insert();
    // CodeType holds three characters, so this is cut to ÄBC without an error. The cut counts
    // characters and not UTF-8 bytes: ÄBC takes four bytes in UTF-8.
    Codes->FieldByName("CodeType").SetAsString("ÄBCDEF");
    Codes->FieldByName("Code").SetAsString("Größe");
    try {
        // Text that is too long is cut, but a character the code page lacks is refused, with the
        // field named in the message.
        Codes->FieldByName("Description").SetAsString("Łódź");
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_NE(std::string(E.what()).find("'Description'"), std::string::npos) << E.what();
    }
    // The refused text does not spoil the row. It posts with Description left null, as the checks
    // below confirm.
    Codes->Post();
    ASSERT_TRUE(Codes->FindKey({"ÄBC", "Größe"}));
    EXPECT_EQ(Codes->FieldByName("CodeType").AsString(), "ÄBC");
    EXPECT_EQ(Codes->FieldByName("Code").AsString(), "Größe");
    EXPECT_TRUE(Codes->FieldByName("Description").IsNull());
    EXPECT_EQ(Codes->FieldByName("Description").AsFloat(), 0.0);
}

TEST_F(ComponentsTable, PendingRowIsPostedBeforeAMoveAndCancelledByClose) {
    auto ShadesLoc = Tables.Table("ShadesLoc");
    ShadesLoc->Open();
    ShadesLoc->Insert();
    ShadesLoc->FieldByName("ManCode").SetAsString("ACME");
    ShadesLoc->FieldByName("InStock").SetAsFloat(2.5);
    // Moving away from a pending insert posts it first, so the row is stored without a call to
    // Post.
    ShadesLoc->First();
    EXPECT_EQ(ShadesLoc->State(), dsBrowse);
    EXPECT_EQ(ShadesLoc->RecordCount(), 1);
    EXPECT_EQ(ShadesLoc->FieldByName("InStock").AsFloat(), 2.5);
    EXPECT_EQ(ShadesLoc->FieldByName("InStock").AsString(), "2.5");

    ShadesLoc->Insert();
    ShadesLoc->FieldByName("ManCode").SetAsString("BRILL");
    // Close drops a pending row where a move would have posted it. After reopening, the count is
    // still 1 and BRILL is gone.
    ShadesLoc->Close();
    ShadesLoc->Open();
    EXPECT_EQ(ShadesLoc->RecordCount(), 1);
    EXPECT_EQ(ShadesLoc->FieldByName("ManCode").AsString(), "ACME");
}

// A float reads as text with 15 significant digits whichever way it is
// formatted inside: whole, short, long, tiny, huge and negative values, then
// random ones.
TEST_F(ComponentsTable, FloatTextHasFifteenSignificantDigits) {
    auto ShadesLoc = Tables.Table("ShadesLoc");
    ShadesLoc->Open();
    ShadesLoc->Insert();
    // All values go through this one field of a single pending row: each is set, read back as text
    // and then overwritten by the next.
    TLarderField& InStock = ShadesLoc->FieldByName("InStock");
    std::vector<double> Values = {0.0,
                                  -0.0,
                                  1.0,
                                  -7.0,
                                  12.5,
                                  0.1,
                                  0.1 + 0.2,
                                  1.0 / 3.0,
                                  2.0 / 3.0,
                                  0.0001,
                                  0.00012345,
                                  0.0000999,
                                  1e-5,
                                  123456789012345.0,
                                  99999999999999.9,
                                  999999999999999.9,
                                  1e15,
                                  1e16,
                                  1.5e300,
                                  -2.25e-300,
                                  123.456,
                                  -0.000123456789012345678};
    // A fixed seed repeats the same numbers on each run of a given build, so a failure can be
    // reproduced.
    std::mt19937_64 Random(20261218);
    for (int I = 0; I < 2000; ++I) {
        const double Mantissa = std::uniform_real_distribution<double>(-10.0, 10.0)(Random);
        const int Exponent = std::uniform_int_distribution<int>(-8, 18)(Random);
        // Scales the number by a power of ten from -8 to 18, which covers both sides of the points
        // where the text changes to exponent form.
        Values.push_back(Mantissa * std::pow(10.0, Exponent));
        // Gives short values with at most two decimals: 1.2344 becomes 1234 and then 12.34.
        Values.push_back(std::round(Mantissa * 1000.0) / 100.0);
    }
    for (const double Value : Values) {
        InStock.SetAsFloat(Value);
        char Expected[64];
        // The C library sets the expected text. %.15g drops trailing zeros and uses an exponent
        // below 1e-4 or from 1e15 up: 0.1 + 0.2 gives 0.3, 0.0000999 gives 9.99e-05, and
        // 999999999999999.9 rounds up to 1e+15.
        std::snprintf(Expected, sizeof Expected, "%.15g", Value);
        ASSERT_EQ(InStock.AsString(), Expected) << Value;
    }
    // The row served as a scratch buffer and is dropped without being stored.
    ShadesLoc->Cancel();
}

TEST_F(ComponentsTable, EditDeleteAndTheirEventsInOrder) {
    auto Codes = Tables.Table("Codes");
    std::vector<std::string> Log;
    // Makes a handler that logs its own name. The inner lambda holds Name by copy, because that
    // parameter is gone when the event fires, and Log by reference, so that all handlers write to
    // one list.
    auto Note = [&](const char* Name) { return [&Log, Name](TLarderCustomDataSet&) { Log.push_back(Name); }; };
    Codes->BeforeInsert = Note("BeforeInsert");
    Codes->OnNewRecord = Note("OnNewRecord");
    Codes->AfterInsert = Note("AfterInsert");
    Codes->BeforeEdit = Note("BeforeEdit");
    Codes->AfterEdit = Note("AfterEdit");
    Codes->BeforePost = Note("BeforePost");
    Codes->AfterPost = Note("AfterPost");
    Codes->BeforeDelete = Note("BeforeDelete");
    Codes->AfterDelete = Note("AfterDelete");
    Codes->Open();
    // An insert and its post give the first five entries of the log.
    AddCode(*Codes, "Z", "Z1");
    ASSERT_TRUE(Codes->FindKey({"W", "W1"}));
    Codes->Edit();
    Codes->FieldByName("Description").SetAsString("Renamed");
    Codes->Post();
    ASSERT_TRUE(Codes->FindKey({"Z", "Z1"}));
    Codes->Delete();
    // OnNewRecord falls between BeforeInsert and AfterInsert. Posting fires the same pair for a
    // new row and for an edited one, so that pair appears twice. FindKey adds nothing to the log.
    EXPECT_EQ(Log, (std::vector<std::string>{"BeforeInsert", "OnNewRecord", "AfterInsert", "BeforePost", "AfterPost",
                                             "BeforeEdit", "AfterEdit", "BeforePost", "AfterPost", "BeforeDelete",
                                             "AfterDelete"}));
    // The added row is deleted again, which brings the count back to the five fixture rows.
    EXPECT_EQ(Codes->RecordCount(), 5);
    ASSERT_TRUE(Codes->FindKey({"W", "W1"}));
    EXPECT_EQ(Codes->FieldByName("Description").AsString(), "Renamed");
    EXPECT_FALSE(Codes->FindKey({"Z", "Z1"}));
}

TEST_F(ComponentsTable, FailedOpenLeavesItClosedAndReleasesTheDatabase) {
    // The database is closed and told not to stay connected by itself, so whatever connection Open
    // makes has to be given up again when Open fails.
    Tables.Database().Close();
    Tables.Database().SetKeepConnection(false);
    auto Missing = Tables.Table("Nothing");
    try {
        Missing->Open();
        FAIL() << "no error";
    } catch (const ELarderEngineError& E) {
        EXPECT_EQ(E.ErrorCode, errFileNotFound);
    }
    EXPECT_FALSE(Missing->Active());
    // A failed Open must undo all it had begun: no cursor, no database reference and no connection
    // may remain.
    EXPECT_EQ(Missing->Handle(), nullptr);
    EXPECT_EQ(Missing->Database(), nullptr);
    EXPECT_FALSE(Tables.Database().Connected());
    // A persistent field the table lacks: the same.
    auto Shades = Tables.Table("Shades");
    // Here the table does exist, so Open fails later, when the declared field finds no match, and
    // the cursor must be released as well.
    Shades->AddField("NoSuchField", ftString, 5);
    EXPECT_THROW(Shades->Open(), EDatabaseError);
    EXPECT_EQ(Shades->Handle(), nullptr);
    EXPECT_FALSE(Tables.Database().Connected());
}

TEST_F(ComponentsTable, PersistentFieldsBindByNameAndCalculatedOnesFollowTheRecord) {
    auto Codes = Tables.Table("Codes");
    // Fields added before Open replace the automatic set: the table has five, but just those
    // declared here exist, so Description cannot be found.
    Codes->AddField("CodeType", ftString, 3);
    Codes->AddField("Code", ftString, 10);
    TLarderField& Label = Codes->AddField("Label", ftString, 20, fkCalculated);
    // A calculated field has no column in the table. This handler fills it from the other fields
    // of the current record, and its text changes on each move, from B:W1-B1 to W:W1.
    Codes->OnCalcFields = [](TLarderCustomDataSet& DataSet) {
        DataSet.FieldByName("Label").SetAsString(DataSet.FieldByName("CodeType").AsString() + ":" +
                                                 DataSet.FieldByName("Code").AsString());
    };
    Codes->Open();
    EXPECT_EQ(Codes->FieldCount(), 3);
    EXPECT_EQ(Codes->FindField("Description"), nullptr);
    EXPECT_EQ(Label.AsString(), "B:W1-B1");
    Codes->Next();
    EXPECT_EQ(Label.AsString(), "W:W1");
    Codes->Close();
    // Declared fields belong to the dataset and survive Close.
    EXPECT_EQ(Codes->FieldCount(), 3);
}

TEST_F(ComponentsTable, RangesLocateAndLookup) {
    auto Codes = Tables.Table("Codes");
    Codes->Open();
    // Both ends give just the first key field, so the range takes in all rows of type WL, whatever
    // their Code. It also moves the table to the first of them.
    Codes->SetRange({"WL"}, {"WL"});
    EXPECT_EQ(Codes->RecordCount(), 3);
    EXPECT_EQ(Codes->FieldByName("Code").AsString(), "W1-B1-L01");
    Codes->CancelRange();
    EXPECT_EQ(Codes->RecordCount(), 5);
    // Names are separated by semicolons and matched with the values in order. Neither field is
    // part of the primary key, so Locate does not depend on the current index.
    ASSERT_TRUE(Codes->Locate("Warehouse;Bay", {"W2", "W2-B1"}));
    EXPECT_EQ(Codes->FieldByName("Code").AsString(), "W2-B1-L01");
    // The stored text is Shelf 1, which matches because of the option. The row lies before the
    // current one, so the search covers the whole table and not just what follows.
    EXPECT_TRUE(Codes->Locate("Description", {"shelf 1"}, loCaseInsensitive));
    EXPECT_EQ(Codes->FieldByName("Code").AsString(), "W1-B1-L01");
    // Lookup returns the named fields in the order asked for and leaves the current record alone,
    // as the next check shows. W1 must match the whole value: the first row, W1-B1, is passed
    // over.
    EXPECT_EQ(Codes->Lookup("Code", {"W1"}, "Description;CodeType"), (std::vector<std::string>{"Main warehouse", "W"}));
    EXPECT_EQ(Codes->FieldByName("Code").AsString(), "W1-B1-L01");
    // No match gives an empty list, not a list of empty strings.
    EXPECT_TRUE(Codes->Lookup("Code", {"none"}, "Description").empty());
}

TEST_F(ComponentsTable, DetailFollowsItsMaster) {
    auto Master = Tables.Table("Codes");
    Master->SetIndexName("");
    Master->Open();
    // Master and detail are two datasets on the same table, each with its own position.
    auto Detail = Tables.Table("Codes");
    Detail->Open();
    // The detail shows the rows whose leading index field equals the master's CodeType. The master
    // stands on the single B row, hence a count of 1.
    Detail->SetMasterSource(Master.get(), "CodeType");
    EXPECT_EQ(Detail->RecordCount(), 1); // "B"
    ASSERT_TRUE(Master->FindKey({"WL", "W1-B1-L02"}));
    // Moving the master to a WL row was enough: the detail follows with no call of its own and now
    // shows three rows.
    EXPECT_EQ(Detail->RecordCount(), 3);
    Detail->Last();
    Detail->Prior();
    Master->GotoCurrent(*Detail);
    EXPECT_EQ(Master->FieldByName("Code").AsString(), "W1-B1-L02");
}

TEST_F(ComponentsTable, BlobAndTypedFields) {
    TLarderTableDesign Design;
    // The subtype decides how a field appears: the integer with stAutoInc becomes ftAutoInc, and
    // the BLOB with stMemo becomes ftMemo. Price is given two decimals.
    Design.Fields = {MakeFieldDesign("Id", dtInteger, stAutoInc), MakeFieldDesign("Note", dtBlob, stMemo),
                     MakeFieldDesign("Count", dtSmallInt),        MakeFieldDesign("Big", dtLargeInt),
                     MakeFieldDesign("Flag", dtBoolean),          MakeFieldDesign("Day", dtDate),
                     MakeFieldDesign("At", dtTimeStamp),          MakeFieldDesign("Price", dtBcd, 0, 0, 2)};
    CreateTable(*Tables.Database().Handle(), "Typed", Design);
    auto Typed = Tables.Table("Typed");
    Typed->Open();
    EXPECT_EQ(Typed->FieldByName("Id").DataType(), ftAutoInc);
    EXPECT_EQ(Typed->FieldByName("Note").DataType(), ftMemo);
    EXPECT_EQ(Typed->FieldByName("Price").DataType(), ftBCD);
    Typed->Insert();
    Typed->FieldByName("Note").SetAsString("Größe of a memo");
    Typed->FieldByName("Count").SetAsString("-12");
    // Does not fit in 32 bits, so a narrowing anywhere on the way would show.
    Typed->FieldByName("Big").SetAsLargeInt(int64_t{1} << 40);
    Typed->FieldByName("Flag").SetAsBoolean(true);
    Typed->FieldByName("Day").SetAsString("2024-02-29");
    Typed->FieldByName("At").SetAsString("2024-02-29 13:45:10");
    Typed->FieldByName("Price").SetAsString("12.3");
    // 70000 lies beyond the 32767 a 16-bit field can hold. The refusal must leave the -12 set
    // earlier in place, and likewise Flag stays true after the text below is refused.
    EXPECT_THROW(Typed->FieldByName("Count").SetAsInteger(70000), EDatabaseError);
    EXPECT_THROW(Typed->FieldByName("Flag").SetAsString("maybe"), EDatabaseError);
    Typed->Post();
    Typed->First();
    // Id was never set; the first row posted gets 1.
    EXPECT_EQ(Typed->FieldByName("Id").AsInteger(), 1);
    EXPECT_EQ(Typed->FieldByName("Note").AsString(), "Größe of a memo");
    EXPECT_EQ(Typed->FieldByName("Count").AsInteger(), -12);
    EXPECT_EQ(Typed->FieldByName("Big").AsLargeInt(), int64_t{1} << 40);
    EXPECT_EQ(Typed->FieldByName("Flag").AsString(), "True");
    EXPECT_EQ(Typed->FieldByName("Day").AsString(), "2024-02-29");
    EXPECT_EQ(Typed->FieldByName("At").AsString(), "2024-02-29 13:45:10");
    // Dates count in days from 30 December 1899, and 29 February 2024 is day 45351.
    EXPECT_DOUBLE_EQ(Typed->FieldByName("Day").AsDateTime(), 45351.0);
    // The text is padded to the two decimals of the field, although 12.3 was entered.
    EXPECT_EQ(Typed->FieldByName("Price").AsString(), "12.30");
    EXPECT_DOUBLE_EQ(Typed->FieldByName("Price").AsFloat(), 12.3);
    // A BLOB stream reads and rewrites the memo.
    Typed->Edit();
    {
        // A writing stream needs the table in an edit state. The inner block ends its life before
        // Post.
        auto Stream = Typed->CreateBlobStream(Typed->FieldByName("Note"), true);
        Stream->Write("abc", 3);
        // Cuts the three bytes just written to the first two.
        Stream->SetSize(2);
    }
    Typed->Post();
    EXPECT_EQ(Typed->FieldByName("Note").AsString(), "ab");
    auto Reader = Typed->CreateBlobStream(Typed->FieldByName("Note"), false);
    char Bytes[4] = {};
    // Four bytes are asked for and two are there: Read returns the number it got and does not fail
    // at the end.
    EXPECT_EQ(Reader->Read(Bytes, 4), 2);
    // The Post above put the table back to browsing, so a stream for writing is refused.
    EXPECT_THROW(Typed->CreateBlobStream(Typed->FieldByName("Note"), true), EDatabaseError);
}

} // namespace
} // namespace larder::test
