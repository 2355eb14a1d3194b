// Record changes through the cursor: new records, defaults, validity, record
// IDs and auto-increment values, slot reuse, key maintenance seen from the
// outside, the record-error hook, and both lock protocols between sessions
// and between processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/check/table_check.h"
#include "engine/check/table_files.h"
#include "engine/data/field_text.h"
#include "engine/data/record_format.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/index/page.h"
#include "engine/managers/engine_hooks.h"
#include "engine/managers/table_manager.h"
#include "engine/os/local_clock.h"
#include "engine/types/data_header.h"
#include "engine/types/page_header.h"
#include "tests/fixtures/cursor_fixture.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/cursor_driver.h"
#include "tests/helpers/error_of.h"
#include "tests/helpers/temp_dir.h"

namespace larder::test {
namespace {

// Name (unique secondary index), Qty (non-unique secondary index), Note.
TLarderTableDesign ItemsDesign() {
    // The indexes take positions 1 and 2 in the order listed; position 0 exists as well although
    // no primary index is designed, which is why the first test loops from 0 to 2.
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("Name", dtString, stNone, 20));
    Design.Fields.push_back(MakeFieldDesign("Qty", dtInteger));
    Design.Fields.push_back(MakeFieldDesign("Note", dtString, stNone, 30));
    TLarderIndexDesign ByName;
    ByName.Name = "ByName";
    ByName.Fields = {"Name"};
    // This is what makes a second record with the same Name fail; equal Qty values are accepted.
    ByName.Unique = true;
    TLarderIndexDesign ByQty;
    ByQty.Name = "ByQty";
    ByQty.Fields = {"Qty"};
    Design.Indexes = {ByName, ByQty};
    return Design;
}

using test::ErrorOf;

// Binary mode keeps the bytes as they are. A file that can't be opened reads as an empty string.
std::string FileBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

class CursorChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        FDb.Create("Items", ItemsDesign());
        FCursor = &FDb.Open("Items");
    }

    TRecordImage Row(const std::string& Name, int32_t Qty) {
        TRecordImage Image(*FCursor);
        Image.Set("Name", Name).SetValue<int32_t>("Qty", Qty);
        return Image;
    }
    // The record number the engine writes back goes into the local image and is lost; tests that
    // need it build the image themselves.
    void Append(const std::string& Name, int32_t Qty) {
        TRecordImage Image = Row(Name, Qty);
        FCursor->AppendRecord(Image.Data());
    }
    // The current record as the dataset holds it.
    TRecordImage Current() {
        // The image carries the record ID and the stored hash besides the fields, so it can be
        // handed on to DeleteRecord or edited for ModifyRecord.
        TRecordImage Image(*FCursor);
        EXPECT_EQ(FCursor->GetCurrentRecord(Image.Data(), false), 0);
        return Image;
    }
    bool Find(const std::string& Name) {
        // Leaves the cursor on ByName, so record numbers and the next record are in name order
        // from then on. The Qty of 0 only fills the row; it is not part of this index's key.
        FCursor->SetIndexName("ByName");
        TRecordImage Key = Row(Name, 0);
        return FCursor->Find(false, Key.Data(), 1, false, 0, nullptr);
    }
    void ExpectClean() {
        // The checker gets the path and the table name, not the cursor, and so judges the table
        // apart from the position and order the cursor has at the moment.
        tool::TTableFiles Files(FDb.Path(), "Items", FDb.Session());
        tool::TTableCheckResult Result = tool::CheckTable(Files);
        std::string Problems;
        for (const std::string& P : Result.Problems) Problems += P + "\n";
        EXPECT_TRUE(Result.Clean()) << Problems;
    }
    uint8_t RootPageType(uint8_t IndexPos) {
        TLarderTableManager& Table = FCursor->TableManager();
        TLarderBuffer* Page = nullptr;
        // A page obtained with GetPage must be given back with PutPage, and its type is read
        // before that, while the page is still held.
        EXPECT_TRUE(Table.GetPage(FCursor, IndexPos, Table.GetRootPageNumber(IndexPos), Page));
        const uint8_t Type = static_cast<TLarderPage*>(Page)->GetPageType();
        Table.PutPage(Page);
        return Type;
    }

    TCursorDatabase FDb;
    TLarderCursor* FCursor = nullptr;
};

TEST_F(CursorChangesTest, FirstAppendMakesRootLeavesRecordOneAndIdOne) {
    TLarderTableManager& Table = FCursor->TableManager();
    // Root page 0 means that the index has no page yet; the first key creates it.
    for (uint8_t I = 0; I <= 2; ++I) EXPECT_EQ(Table.GetRootPageNumber(I), 0);
    TRecordImage Image = Row("apple", 3);
    FCursor->AppendRecord(Image.Data());
    EXPECT_EQ(GetRecordNo(Image.Data()), 1) << "the caller's buffer learns the record number";
    for (uint8_t I = 0; I <= 2; ++I) {
        EXPECT_NE(Table.GetRootPageNumber(I), 0);
        // With a single record, one page is root and leaf at once.
        EXPECT_EQ(RootPageType(I), ptRootLeaf);
    }
    EXPECT_EQ(Table.GetRecordCount(), 1);
    EXPECT_EQ(Table.GetLastRecordID(), 1);
    // The ID is checked on the record read back, which shows that it was stored and not merely
    // counted.
    TRecordImage Now = Current();
    EXPECT_EQ(GetRecordID(Now.Data()), 1);
    EXPECT_EQ(FCursor->GetPhysicalRecordNumber(), 1);
    EXPECT_EQ(Now.Text("Name"), "apple");
    // The stored hash is the hash of the field bytes.
    TMD5Digest Digest;
    FCursor->CalcRecordHash(Now.Data(), Digest);
    EXPECT_EQ(std::memcmp(&Digest, Now.Data() + RecordHashOffset, sizeof(Digest)), 0);
    ExpectClean();
}

TEST_F(CursorChangesTest, DuplicateKeyLeavesTheTableUnchanged) {
    Append("apple", 1);
    Append("pear", 2);
    TLarderTableManager& Table = FCursor->TableManager();
    // Counters and file bytes are both kept. The write counter would reveal an index page
    // rewritten with the same content, which comparing the bytes alone would miss.
    const int32_t Count = Table.GetRecordCount();
    const int32_t FreeHead = Table.GetNextFreeRecordNumber();
    const int32_t LastID = Table.GetLastRecordID();
    const std::string Data = FileBytes(FDb.Path() + "/Items.dat");
    const std::string Index = FileBytes(FDb.Path() + "/Items.idx");
    const uint32_t IndexWrites = Table.GetIndexWrites();

    // Only the name collides; Qty 5 is new to its index, so a half-done append could leave a key
    // there.
    TRecordImage Image = Row("pear", 5);
    EXPECT_EQ(ErrorOf([&] { FCursor->AppendRecord(Image.Data()); }), errDuplicateKey);
    EXPECT_EQ(Table.GetRecordCount(), Count);
    EXPECT_EQ(Table.GetNextFreeRecordNumber(), FreeHead);
    EXPECT_EQ(Table.GetLastRecordID(), LastID);
    EXPECT_EQ(Table.GetIndexWrites(), IndexWrites);
    EXPECT_EQ(FileBytes(FDb.Path() + "/Items.dat"), Data);
    EXPECT_EQ(FileBytes(FDb.Path() + "/Items.idx"), Index);

    // A refused modify leaves everything as it was too.
    ASSERT_TRUE(Find("apple"));
    TRecordImage Edit = Current();
    // The edit has to be open before ModifyRecord is tried. The refusal does not end it, hence the
    // CancelRecord before the files are compared.
    ASSERT_EQ(FCursor->GetCurrentRecord(Edit.Data(), true), 0);
    Edit.Set("Name", "pear");
    EXPECT_EQ(ErrorOf([&] { FCursor->ModifyRecord(Edit.Data()); }), errDuplicateKey);
    FCursor->CancelRecord();
    EXPECT_EQ(FileBytes(FDb.Path() + "/Items.dat"), Data);
    EXPECT_EQ(FileBytes(FDb.Path() + "/Items.idx"), Index);
    EXPECT_EQ(Current().Text("Name"), "apple");
    ExpectClean();
}

TEST_F(CursorChangesTest, DeletedSlotsAreReusedLastInFirstOut) {
    for (int I = 1; I <= 6; ++I) Append("item" + std::to_string(I), I);
    TLarderTableManager& Table = FCursor->TableManager();
    // Slot 5 is freed first and slot 3 second, so the free list starts at 3 and leads on to 5.
    for (const char* Name : {"item5", "item3"}) {
        ASSERT_TRUE(Find(Name));
        TRecordImage Image = Current();
        FCursor->DeleteRecord(Image.Data());
    }
    EXPECT_EQ(Table.GetNextFreeRecordNumber(), 3);
    EXPECT_EQ(Table.GetRecordCount(), 4);
    std::vector<int32_t> Numbers;
    for (const char* Name : {"new1", "new2", "new3"}) {
        TRecordImage Image = Row(Name, 9);
        FCursor->AppendRecord(Image.Data());
        Numbers.push_back(GetRecordNo(Image.Data()));
    }
    // The first two appends empty the free list from its head. The third finds it empty and
    // extends the file past the six slots in use.
    EXPECT_EQ(Numbers, (std::vector<int32_t>{3, 5, 7}));
    EXPECT_EQ(Table.GetNextFreeRecordNumber(), 0);
    // Record IDs are never reused.
    ASSERT_TRUE(Find("new1"));
    // The record sits in slot 3, but IDs 1 to 6 were spent on the first six rows, so it gets 7.
    EXPECT_EQ(GetRecordID(Current().Data()), 7);
    ExpectClean();
}

TEST_F(CursorChangesTest, ModifyWithoutKeyChangeTouchesNoIndexPage) {
    Append("apple", 1);
    Append("pear", 2);
    TLarderTableManager& Table = FCursor->TableManager();
    ASSERT_TRUE(Find("pear"));
    // Index writes, index stamp and file bytes are noted before the edit; all three must stay,
    // since other users could take a moved stamp for a changed index.
    const uint32_t IndexWrites = Table.GetIndexWrites();
    const int32_t IndexStamp = Table.GetLastIndexUpdateStamp();
    const std::string Index = FileBytes(FDb.Path() + "/Items.idx");
    TRecordImage Edit = Current();
    ASSERT_EQ(FCursor->GetCurrentRecord(Edit.Data(), true), 0);
    // Note belongs to neither index, so no key changes.
    Edit.Set("Note", "ripe");
    FCursor->ModifyRecord(Edit.Data());
    EXPECT_EQ(Table.GetIndexWrites(), IndexWrites);
    EXPECT_EQ(Table.GetLastIndexUpdateStamp(), IndexStamp);
    EXPECT_EQ(FileBytes(FDb.Path() + "/Items.idx"), Index);
    EXPECT_EQ(Current().Text("Note"), "ripe");
    EXPECT_EQ(FCursor->GetPhysicalRecordNumber(), 2) << "rewritten in place";
    ExpectClean();
}

TEST_F(CursorChangesTest, CursorFollowsAMovedKeyAndDeleteLandsOnTheNextRecord) {
    // In name order these are records 1 to 4. Renaming b to g takes it from place 1 to place 3,
    // between f and h, and the cursor has to go along.
    for (const char* Name : {"b", "d", "f", "h"}) Append(Name, 1);
    ASSERT_TRUE(Find("b"));
    EXPECT_EQ(FCursor->GetRecordNumber(), 1);
    TRecordImage Edit = Current();
    ASSERT_EQ(FCursor->GetCurrentRecord(Edit.Data(), true), 0);
    Edit.Set("Name", "g");
    FCursor->ModifyRecord(Edit.Data());
    EXPECT_EQ(Current().Text("Name"), "g");
    EXPECT_EQ(FCursor->GetRecordNumber(), 3) << "d, f, g, h";

    TRecordImage Doomed = Current();
    // The deleted g is followed by h, so the cursor must land there and not return to where the
    // edit began.
    FCursor->DeleteRecord(Doomed.Data());
    EXPECT_EQ(Current().Text("Name"), "h");
    EXPECT_EQ(FCursor->GetRecordCount(), 3);
    ExpectClean();
}

TEST_F(CursorChangesTest, ChangesInPhysicalOrderKeepTheRecordSet) {
    Append("first", 1);
    // From here the cursor follows the slots in the file instead of an index, so record number and
    // slot number agree while no slot is free.
    FCursor->SetIndexPos(NoIndexPos);
    Append("second", 2);
    EXPECT_EQ(FCursor->GetRecordCount(), 2);
    EXPECT_EQ(Current().Text("Name"), "second");
    EXPECT_EQ(FCursor->GetPhysicalRecordNumber(), 2);
    Append("third", 3);
    // Moves off the record just appended, so that the deletion hits a slot with used ones on both
    // sides.
    ASSERT_TRUE(FCursor->SetToRecordNumber(2));
    TRecordImage Doomed = Current();
    ASSERT_EQ(Doomed.Text("Name"), "second");
    FCursor->DeleteRecord(Doomed.Data());
    EXPECT_EQ(FCursor->GetRecordCount(), 2);
    EXPECT_EQ(Current().Text("Name"), "third");
    // The freed slot is taken again and shows up in the view.
    Append("fourth", 4);
    // The new record takes freed slot 2 and not the end, so in physical order it stands between
    // first and third although it was added last.
    EXPECT_EQ(FCursor->GetPhysicalRecordNumber(), 2);
    EXPECT_EQ(FCursor->GetRecordCount(), 3);
    ExpectClean();
}

TEST_F(CursorChangesTest, DeleteWithoutCurrentRecordAndWithStaleImage) {
    // With no record in the table, reading reports the missing current record as a return value,
    // while deleting throws it as an error.
    TRecordImage Empty(*FCursor);
    EXPECT_EQ(FCursor->GetCurrentRecord(Empty.Data(), false), errNoCurrentRecord);
    EXPECT_EQ(ErrorOf([&] { FCursor->DeleteRecord(Empty.Data()); }), errNoCurrentRecord);
    Append("apple", 1);
    ASSERT_TRUE(Find("apple"));
    TRecordImage Stale = Current();
    Stale.Set("Note", "edited elsewhere");
    TMD5Digest Digest;
    // The hash is recomputed for the changed field, so the image looks like a complete record of
    // another state. DeleteRecord must notice that it does not match the stored record and refuse.
    FCursor->CalcRecordHash(Stale.Data(), Digest);
    SetRecordHash(Stale.Data(), Digest);
    EXPECT_EQ(ErrorOf([&] { FCursor->DeleteRecord(Stale.Data()); }), errRecordChanged);
    EXPECT_EQ(FCursor->TableManager().GetRecordCount(), 1);
}

TEST_F(CursorChangesTest, SecondCursorLandsOnTheRecordAfterTheOneDeleted) {
    for (const char* Name : {"a", "b", "c"}) Append(Name, 1);
    // A second cursor on the same table with its own position. It stands on b when the first
    // cursor deletes b, and finds out only at its next read.
    TLarderCursor& Other = FDb.Open("Items");
    Other.SetIndexName("ByName");
    TRecordImage Key = Row("b", 0);
    ASSERT_TRUE(Other.Find(false, Key.Data(), 1, false, 0, nullptr));
    ASSERT_TRUE(Find("b"));
    TRecordImage Image = Current();
    FCursor->DeleteRecord(Image.Data());
    // Built from the first cursor, which works because both cursors read records of the same
    // table.
    TRecordImage Seen(*FCursor);
    EXPECT_EQ(Other.GetCurrentRecord(Seen.Data(), false), 0);
    EXPECT_EQ(Seen.Text("Name"), "c");
}

TEST(CursorChangesExclusiveTest, AppendsStayInTheCachesUntilTheTableCloses) {
    TCursorDatabase Db;
    Db.Create("Items", ItemsDesign());
    const std::string DataPath = Db.Path() + "/Items.dat";
    const auto SizeBefore = std::filesystem::file_size(DataPath);
    {
        // The second argument asks for exclusive use. With nobody else to see the table, changed
        // blocks may wait in memory.
        TLarderCursor& Cursor = Db.Open("Items", true);
        const int32_t Stamp = Cursor.TableManager().GetLastDataUpdateStamp();
        for (int I = 0; I < 300; ++I) {
            TRecordImage Image(Cursor);
            Image.Set("Name", "item" + std::to_string(I)).SetValue<int32_t>("Qty", I % 7);
            Cursor.AppendRecord(Image.Data());
        }
        // No write is counted and the data file keeps its size although 300 records have been
        // appended.
        EXPECT_EQ(Cursor.TableManager().GetDataWrites(), 0u);
        EXPECT_EQ(Cursor.TableManager().GetIndexWrites(), 0u);
        EXPECT_EQ(std::filesystem::file_size(DataPath), SizeBefore);
        // The stamps advance in memory, and the cursor takes them as its own.
        EXPECT_GT(Cursor.TableManager().GetLastDataUpdateStamp(), Stamp);
        EXPECT_EQ(Cursor.LastDataUpdateStamp(), Cursor.TableManager().GetLastDataUpdateStamp());
        // Closing is what brings the cached blocks to disk. The checker and the header count below
        // read the files, so they have to come after it.
        Cursor.CloseCursor();
    }
    tool::TTableFiles Files(Db.Path(), "Items", Db.Session());
    EXPECT_TRUE(tool::CheckTable(Files).Clean());
    const int32_t Count = Files.DataHeader().RecordCount; // a packed field: no reference to it
    EXPECT_EQ(Count, 300);
}

// --- Wide keys on small pages ---

// One string field of Length characters under a non-unique index "ByS".
TLarderTableDesign WideKeyDesign(uint16_t Length, int32_t IndexPageSize) {
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("S", dtString, stNone, Length));
    TLarderIndexDesign ByS;
    ByS.Name = "ByS";
    ByS.Fields = {"S"};
    Design.Indexes = {ByS};
    Design.IndexPageSize = IndexPageSize;
    return Design;
}

// Levels of an index's tree, counted down its first pages.
int TreeDepth(TLarderCursor& Cursor, uint8_t IndexPos) {
    TLarderTableManager& Table = Cursor.TableManager();
    int Depth = 0;
    // Follows the first entry of each branch page down to a leaf. One path is enough because the
    // leaves of such a tree are all at the same depth. Page 0 ends the loop, so an index without a
    // root has depth 0; a page that can't be obtained gives -1.
    for (int32_t Page = Table.GetRootPageNumber(IndexPos); Page != 0; ++Depth) {
        TLarderBuffer* Buffer = nullptr;
        if (!Table.GetPage(&Cursor, IndexPos, Page, Buffer))
            return -1;
        auto* P = static_cast<TLarderPage*>(Buffer);
        Page = P->IsBranch() ? P->GetRecordNumber(1) : 0;
        Table.PutPage(Buffer);
    }
    return Depth;
}

std::string WideKey(int N) {
    char Key[16];
    // The zero padding makes text order equal number order: K000099 sorts before K000100, while
    // without it K99 would come after K100.
    std::snprintf(Key, sizeof Key, "K%06d", N);
    return Key;
}

// Appends S = WideKey(N) for N from First down until an append fails;
// returns its error code, and the rows added before it in Added.
uint16_t AppendDescending(TLarderCursor& Cursor, int First, int& Added, std::vector<std::string>* FilesBefore,
                          const std::vector<std::string>& Paths) {
    // Counting down makes each new key the smallest, so it goes into the first leaf and the splits
    // pile up on one side of the tree.
    Added = 0;
    for (int N = First; N > 0; --N) {
        // The snapshot is replaced before each append, so after a failure it holds the files as
        // they were just before the append that failed. A null pointer skips the reading, which
        // would otherwise repeat for each row.
        if (FilesBefore != nullptr) {
            FilesBefore->clear();
            for (const std::string& Path : Paths) FilesBefore->push_back(FileBytes(Path));
        }
        TRecordImage Image(Cursor);
        Image.Set("S", WideKey(N));
        const uint16_t Code = ErrorOf([&] { Cursor.AppendRecord(Image.Data()); });
        if (Code != 0)
            return Code;
        ++Added;
    }
    // Reached when all keys from First down to 1 were accepted.
    return 0;
}

TEST(CursorChangesWideKeyTest, TheWidestKeyAcceptedOnSmallPagesKeepsTheTreeShallow) {
    TCursorDatabase Db;
    // Three branch entries of 349 bytes are the most a 1024-byte page holds.
    EXPECT_EQ(ErrorOf([&] { Db.Create("Wider", WideKeyDesign(324, 1024)); }), errInvalidKeySize);
    // One character less than the width refused above, so this is the widest key Create accepts at
    // this page size.
    Db.Create("Wide", WideKeyDesign(323, 1024));
    TLarderCursor& Cursor = Db.Open("Wide");
    int Added = 0;
    // A result of 0 means that all 400 rows went in.
    ASSERT_EQ(AppendDescending(Cursor, 400, Added, nullptr, {}), 0);
    // Splits leave at least two entries in every page: at most log2(400)
    // levels, where two entries per branch page gave one level per leaf.
    EXPECT_LE(TreeDepth(Cursor, 1), 8);
    Cursor.CloseCursor();
    tool::TTableFiles Files(Db.Path(), "Wide", Db.Session());
    EXPECT_TRUE(tool::CheckTable(Files).Clean());
}

// A table written elsewhere with an index whose branch pages hold two
// entries opens; every leaf split in descending order adds a level, and the
// append that would make the tree deeper than its limit fails without a
// trace in the files, the caches or the cursor.
TEST(CursorChangesWideKeyTest, AnAppendThatWouldPassTheDepthLimitFailsAndChangesNothing) {
    TTempDir Dir;
    {
        // The inner block closes this database before the header is changed on disk; an open table
        // could go on with the old page size or write its own header back.
        TCursorDatabase Db(Dir.Path());
        EXPECT_EQ(ErrorOf([&] { Db.Create("Wide", WideKeyDesign(335, 1024)); }), errInvalidKeySize);
        // The same key width is refused at 1024 bytes and accepted at 2048, so the table has to be
        // made with the larger page first.
        Db.Create("Wide", WideKeyDesign(335, 2048));
    }
    // The same table on 1024-byte pages, as another writer may make it: its
    // key width is a third of the page, which opening accepts.
    const std::string DataPath = Dir / "Wide.dat";
    {
        // Opening for both reading and writing keeps the content; output alone would truncate the
        // file. Only the bytes of IndexPageSize are replaced. The table has no rows, so its
        // indexes have no root pages laid out in the old size.
        std::fstream Data(DataPath, std::ios::binary | std::ios::in | std::ios::out);
        const int32_t PageSize = 1024;
        Data.seekp(offsetof(TLarderDataHeader, IndexPageSize));
        Data.write(reinterpret_cast<const char*>(&PageSize), sizeof PageSize);
    }
    const std::vector<std::string> Paths = {DataPath, Dir / "Wide.idx"};
    TCursorDatabase Db(Dir.Path());
    TLarderCursor& Cursor = Db.Open("Wide");
    int Added = 0;
    std::vector<std::string> Before;
    // The keys from 999 down are far more than such a narrow tree can take, so the append stops at
    // the depth limit and not for want of keys.
    ASSERT_EQ(AppendDescending(Cursor, 999, Added, &Before, Paths), errTableFull);
    EXPECT_EQ(TreeDepth(Cursor, 1), MaxIndexLevels);
    for (std::size_t I = 0; I < Paths.size(); ++I) EXPECT_EQ(FileBytes(Paths[I]), Before[I]) << Paths[I];
    // The cursor's own count must leave the failed row out as well.
    EXPECT_EQ(Cursor.GetRecordCount(), Added);
    // The caches hold the table as the files do: every row in key order.
    Cursor.SetIndexName("ByS");
    Cursor.SetToBegin();
    TRecordImage Image(Cursor);
    std::vector<std::string> Keys;
    while (Cursor.GetNextRecord(Image.Data()) == 0) Keys.push_back(Image.Text("S"));
    ASSERT_EQ(int(Keys.size()), Added);
    EXPECT_TRUE(std::is_sorted(Keys.begin(), Keys.end()));
    // Keys run from 999 downwards, so after Added rows the smallest is 999 - Added + 1; with 10
    // rows that would be 990. A trace of the failed append would show as one key lower.
    EXPECT_EQ(Keys.front(), WideKey(999 - Added + 1));
    // Closed before the check, so that the checker sees whatever closing writes.
    Cursor.CloseCursor();
    tool::TTableFiles Files(Dir.Path(), "Wide", Db.Session());
    const tool::TTableCheckResult Check = tool::CheckTable(Files);
    std::string Problems;
    for (const std::string& P : Check.Problems) Problems += P + "\n";
    EXPECT_TRUE(Check.Clean()) << Problems;
}

TEST(CursorChangesAutoIncTest, AutoIncrementValuesAndCounter) {
    TCursorDatabase Db;
    TLarderTableDesign Design;
    Design.Fields.push_back(MakeFieldDesign("ID", dtInteger, stAutoInc));
    Design.Fields.push_back(MakeFieldDesign("Name", dtString, stNone, 10));
    Db.Create("Counted", Design);
    TLarderCursor& Cursor = Db.Open("Counted");
    // Without a value the ID field stays unset and the engine fills it in. The value returned is
    // the one read back from the table, not the one handed over.
    auto Append = [&](std::optional<int32_t> ID) {
        TRecordImage Image(Cursor);
        Image.Set("Name", "x");
        if (ID)
            Image.SetValue<int32_t>("ID", *ID);
        Cursor.AppendRecord(Image.Data());
        TRecordImage Now(Cursor);
        EXPECT_EQ(Cursor.GetCurrentRecord(Now.Data(), false), 0);
        return Now.Value<int32_t>("ID");
    };
    EXPECT_EQ(Append(std::nullopt), 1);
    EXPECT_EQ(Append(std::nullopt), 2);
    EXPECT_EQ(Append(50), 50) << "a value given is kept";
    // A given value above the counter pulls it up to 50; the 7 below leaves it alone, so the next
    // automatic value is 51.
    EXPECT_EQ(Cursor.TableManager().GetLastAutoIncID(), 50);
    EXPECT_EQ(Append(7), 7);
    EXPECT_EQ(Cursor.TableManager().GetLastAutoIncID(), 50) << "the counter never goes back";
    EXPECT_EQ(Append(std::nullopt), 51);
    // The session remembers the last value too, here the 51 just given out.
    EXPECT_EQ(Db.Session().FSessionLastAutoInc, 51u);
}

TEST(CursorChangesDefaultsTest, NewRecordsCarryTheDefaults) {
    TCursorDatabase Db;
    TLarderTableDesign Design;
    // Defaults are handed over as text whatever the field type; the checks below read them back in
    // the type's binary form.
    auto Field = [&](const char* Name, uint8_t Type, uint8_t Sub, uint16_t Length, const char* Default) {
        TLarderFieldDefinition F = MakeFieldDesign(Name, Type, Sub, Length);
        F.Default.Set(Default);
        Design.Fields.push_back(F);
    };
    Field("Text", dtString, stNone, 10, "abc");
    Field("Count", dtInteger, stNone, 0, "42");
    Field("Flag", dtBoolean, stNone, 0, "true");
    Field("Day", dtDate, stNone, 0, "2020-01-02");
    Field("Today", dtDate, stNone, 0, "CURRENT_DATE");
    Field("Ratio", dtFloat, stNone, 0, "1.5");
    Field("Big", dtLargeInt, stNone, 0, "-9000000000");
    Field("Key", dtString, stGuid, 38, "CURRENT_GUID");
    Field("Plain", dtInteger, stNone, 0, "");
    Db.Create("Defaults", Design);
    TLarderCursor& Cursor = Db.Open("Defaults");
    TRecordImage Image(Cursor); // InitRecord
    EXPECT_EQ(Image.Text("Text"), "abc");
    EXPECT_EQ(Image.Value<int32_t>("Count"), 42);
    // A boolean field is read as a two-byte value, with 1 for true.
    EXPECT_EQ(Image.Value<uint16_t>("Flag"), 1);
    int32_t Day = 0;
    ASSERT_TRUE(ParseDateText("2020-01-02", Day));
    EXPECT_EQ(Image.Value<int32_t>("Day"), Day);
    // The clock is read after the image was filled, so the stored date can be the same day or the
    // day before, but not a later one.
    int32_t Today = 0, Ms = 0;
    os::LocalNow(Today, Ms);
    const int32_t Stored = Image.Value<int32_t>("Today");
    EXPECT_TRUE(Stored == Today || Stored == Today - 1) << "around midnight the day may have turned";
    EXPECT_EQ(Image.Value<double>("Ratio"), 1.5);
    EXPECT_EQ(Image.Value<int64_t>("Big"), -9000000000LL);
    const std::string Guid = Image.Text("Key");
    // The text form has 36 characters plus the two braces.
    ASSERT_EQ(Guid.size(), 38u);
    EXPECT_EQ(Guid.front(), '{');
    EXPECT_EQ(Guid.back(), '}');
    // The temporary image initialises a second record, which must not share the first one's value.
    EXPECT_NE(TRecordImage(Cursor).Text("Key"), Guid) << "every new record gets its own GUID";
    int32_t Plain = 0;
    // GetField returns false for a field without a value, so the variable's content proves nothing
    // here.
    EXPECT_FALSE(Cursor.GetField(Cursor.GetFieldDefinitionByName("Plain")->FieldNum, Image.Data(), &Plain));
}

TEST(CursorChangesValidityTest, RequiredMinimumAndMaximumRefuseBeforeAnyWrite) {
    TCursorDatabase Db;
    TLarderTableDesign Design;
    // Limits are set as text, as defaults are. Cat lies between B and M, Apple comes before B and
    // Zebra after M.
    TLarderFieldDefinition Name = MakeFieldDesign("Name", dtString, stNone, 10);
    Name.Minimum.Set("B");
    Name.Maximum.Set("M");
    TLarderFieldDefinition Qty = MakeFieldDesign("Qty", dtInteger);
    Qty.Required = 1;
    Qty.Minimum.Set("-5");
    Qty.Maximum.Set("100");
    TLarderFieldDefinition Day = MakeFieldDesign("Day", dtDate);
    Day.Maximum.Set("2030-12-31");
    Design.Fields = {Name, Qty, Day};
    Db.Create("Checked", Design);
    TLarderCursor& Cursor = Db.Open("Checked");
    TLarderTableManager& Table = Cursor.TableManager();
    // One day past the maximum, the closest value that must be refused.
    int32_t Late = 0;
    ASSERT_TRUE(ParseDateText("2031-01-01", Late));

    // Fill changes a freshly initialised image, so the fields it does not name keep their initial
    // state. An Error of 0 means that the append must succeed.
    struct TCase {
        const char* Name;
        std::function<void(TRecordImage&)> Fill;
        uint16_t Error;
    };
    // The numbers sit right at the limits: -6 fails where -5 passes, and 101 is one above the
    // maximum of 100.
    const std::vector<TCase> Cases = {
        {"valid", [](TRecordImage& R) { R.Set("Name", "Cat").SetValue<int32_t>("Qty", 1); }, 0},
        {"required missing", [](TRecordImage& R) { R.Set("Name", "Cat"); }, errRequiredValue},
        {"below minimum", [](TRecordImage& R) { R.Set("Name", "Cat").SetValue<int32_t>("Qty", -6); }, errMinValue},
        {"at minimum", [](TRecordImage& R) { R.Set("Name", "Cat").SetValue<int32_t>("Qty", -5); }, 0},
        {"above maximum", [](TRecordImage& R) { R.Set("Name", "Cat").SetValue<int32_t>("Qty", 101); }, errMaxValue},
        {"string below", [](TRecordImage& R) { R.Set("Name", "Apple").SetValue<int32_t>("Qty", 1); }, errMinValue},
        {"string above", [](TRecordImage& R) { R.Set("Name", "Zebra").SetValue<int32_t>("Qty", 1); }, errMaxValue},
        {"null string compares as empty", [](TRecordImage& R) { R.SetValue<int32_t>("Qty", 1); }, errMinValue},
        {"date above",
         [&](TRecordImage& R) { R.Set("Name", "Cat").SetValue<int32_t>("Qty", 1).SetValue<int32_t>("Day", Late); },
         errMaxValue},
    };
    // Counts the accepted rows and serves as the expected last record ID too, because a refused
    // append must not use one up. Two of the cases are accepted, so it ends at 2.
    int32_t Expected = 0;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TRecordImage Image(Cursor);
        Case.Fill(Image);
        const uint32_t Writes = Table.GetDataWrites();
        EXPECT_EQ(ErrorOf([&] { Cursor.AppendRecord(Image.Data()); }), Case.Error);
        if (Case.Error == 0)
            ++Expected;
        else
            EXPECT_EQ(Table.GetDataWrites(), Writes);
        EXPECT_EQ(Table.GetRecordCount(), Expected);
        EXPECT_EQ(Table.GetLastRecordID(), Expected);
    }
}

// --- The record-error hook ---

struct THookState {
    // Responses is a queue of answers prepared by the test, Types a log of the error types
    // received. Cursor is needed to repair a record through PutField.
    std::vector<uint8_t> Responses;
    std::vector<uint8_t> Types;
    TLarderCursor* Cursor = nullptr;
};

void RecordErrorHook(void* ClientData, uint8_t ErrorType, TLarderSessionManager*, TLarderDatabaseManager*,
                     TLarderCursor*, int32_t, uint8_t* RecordBuffer, const std::exception&, uint8_t& Response) {
    auto* State = static_cast<THookState*>(ClientData);
    State->Types.push_back(ErrorType);
    // With no answer prepared the hook asks for the error to be raised, so a call the test did not
    // expect comes to light. An answer is used once and then removed.
    Response = State->Responses.empty() ? erRaise : State->Responses.front();
    if (!State->Responses.empty())
        State->Responses.erase(State->Responses.begin());
    // A retry gets a record that passes this time.
    if (Response == erRetry && RecordBuffer != nullptr) {
        // The name is free in the table, so the retried append passes the unique index. Without
        // this change the retry would meet the same duplicate again.
        std::string Fixed = "fixed";
        Fixed.push_back('\0');
        State->Cursor->PutField(State->Cursor->GetFieldDefinitionByName("Name")->FieldNum, RecordBuffer, Fixed.data());
    }
}

TEST_F(CursorChangesTest, RecordErrorHookRaisesAbortsOrRetries) {
    THookState State;
    State.Cursor = FCursor;
    Engine().SetErrorCallback(&State, RecordErrorHook);
    // The callback is set for the whole engine and points at a local variable. The destructor
    // takes it out again even if an assertion leaves the test early; declared after State, it runs
    // while State still exists.
    struct TRestore {
        ~TRestore() { Engine().SetErrorCallback(nullptr, nullptr); }
    } Restore;
    Append("taken", 1);
    TLarderTableManager& Table = FCursor->TableManager();

    // One answer is prepared per attempt, so each step decides how its own error ends.
    State.Responses = {erRaise};
    TRecordImage First = Row("taken", 2);
    EXPECT_EQ(ErrorOf([&] { FCursor->AppendRecord(First.Data()); }), errDuplicateKey);

    State.Responses = {erAbort};
    TRecordImage Second = Row("taken", 2);
    EXPECT_EQ(ErrorOf([&] { FCursor->AppendRecord(Second.Data()); }), 0) << "aborted silently";
    EXPECT_EQ(Table.GetRecordCount(), 1);

    State.Responses = {erRetry};
    TRecordImage Third = Row("taken", 2);
    EXPECT_EQ(ErrorOf([&] { FCursor->AppendRecord(Third.Data()); }), 0);
    EXPECT_EQ(Table.GetRecordCount(), 2);
    // The row went in under the name the hook wrote. This call also puts the cursor on it for the
    // modify that follows.
    EXPECT_TRUE(Find("fixed"));

    State.Responses = {erRaise};
    TRecordImage Edit = Current();
    ASSERT_EQ(FCursor->GetCurrentRecord(Edit.Data(), true), 0);
    Edit.Set("Name", "taken");
    EXPECT_EQ(ErrorOf([&] { FCursor->ModifyRecord(Edit.Data()); }), errDuplicateKey);
    FCursor->CancelRecord();
    // Four calls in all: the accepted retry adds none of its own, and the refused modify is
    // reported under a different type from the appends.
    EXPECT_EQ(State.Types, (std::vector<uint8_t>{etAppendError, etAppendError, etAppendError, etModifyError}));
}

// --- Lock protocols between two sessions of this process ---

class CursorChangesSessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The first session creates the table and adds a row before the second one opens it, so
        // both start with the same content.
        ASSERT_EQ(FFirst.Execute("strict"), "ok");
        ASSERT_EQ(FSecond.Execute("strict"), "ok");
        ASSERT_EQ(FFirst.Execute("open " + FDir.Path() + " create"), "ok");
        ASSERT_EQ(FFirst.Execute("append apple 1"), "ok");
        ASSERT_EQ(FSecond.Execute("open " + FDir.Path()), "ok");
        // A refused record lock fails at once.
        ASSERT_EQ(FSecond.Execute("retries 0 0"), "ok");
        ASSERT_EQ(FFirst.Execute("retries 0 0"), "ok");
    }
    TTempDir FDir;
    TCursorDriver FFirst;
    TCursorDriver FSecond;
};

TEST_F(CursorChangesSessionsTest, PessimisticEditKeepsOtherSessionsOff) {
    // Both sessions need an image of the record before they can edit it, and here both images are
    // up to date.
    ASSERT_EQ(FFirst.Execute("first"), "ok apple 1");
    ASSERT_EQ(FSecond.Execute("first"), "ok apple 1");
    ASSERT_EQ(FFirst.Execute("edit"), "ok");
    // While the first session's edit is open the record lock is refused, for deleting as well as
    // for editing.
    EXPECT_EQ(FSecond.Execute("edit"), "err 10258");
    EXPECT_EQ(FSecond.Execute("delete"), "err 10258");
    // Posting ends the edit and releases the record.
    EXPECT_EQ(FFirst.Execute("post 2"), "ok");
    // The first session's change is seen, and the record is free again.
    EXPECT_EQ(FSecond.Execute("first"), "ok apple 2");
    // Works because the second session has just read the record again; an edit begun from its old
    // image would be refused as out of date.
    EXPECT_EQ(FSecond.Execute("edit"), "ok");
    EXPECT_EQ(FSecond.Execute("post 3"), "ok");
    EXPECT_EQ(FFirst.Execute("first"), "ok apple 3");
}

// A cursor before the first record that meets another session's change at
// its next step still starts with the first record (records follow in the
// order they were added: the table has no primary index).
TEST_F(CursorChangesSessionsTest, ACursorAtTheBeginningStillReadsTheFirstRecordAfterAChange) {
    // Puts the second session before the first record; the change by the other session comes
    // before it has read anything.
    ASSERT_EQ(FSecond.Execute("begin"), "ok");
    ASSERT_EQ(FFirst.Execute("append aardvark 0"), "ok");
    // Starting over after the change must neither skip apple nor return it twice. The name
    // aardvark sorts first, yet it comes second here because it was added later.
    EXPECT_EQ(FSecond.Execute("next"), "ok apple 1");
    EXPECT_EQ(FSecond.Execute("next"), "ok aardvark 0");
    EXPECT_EQ(FSecond.Execute("next"), "ok none");
}

// The same after the last record: the next step back starts with the record
// that is last now.
TEST_F(CursorChangesSessionsTest, ACursorAtTheEndStillReadsTheLastRecordAfterAChange) {
    ASSERT_EQ(FFirst.Execute("append aardvark 0"), "ok");
    // Stands after aardvark, the last record at this moment. The banana added next must still be
    // met on the way back.
    ASSERT_EQ(FSecond.Execute("end"), "ok");
    ASSERT_EQ(FFirst.Execute("append banana 2"), "ok");
    EXPECT_EQ(FSecond.Execute("prior"), "ok banana 2");
    EXPECT_EQ(FSecond.Execute("prior"), "ok aardvark 0");
    EXPECT_EQ(FSecond.Execute("prior"), "ok apple 1");
    EXPECT_EQ(FSecond.Execute("prior"), "ok none");
}

TEST(CursorChangesEmptyStart, ACursorThatBeganOnAnEmptyTableReadsEveryRowAddedSince) {
    TTempDir Dir;
    TCursorDriver First, Second;
    ASSERT_EQ(First.Execute("strict"), "ok");
    ASSERT_EQ(Second.Execute("strict"), "ok");
    ASSERT_EQ(First.Execute("open " + Dir.Path() + " create"), "ok");
    ASSERT_EQ(Second.Execute("open " + Dir.Path()), "ok");
    // There is no record yet that the position could be tied to, so the cursor has to pick up the
    // rows when it takes its first step.
    ASSERT_EQ(Second.Execute("begin"), "ok");
    ASSERT_EQ(First.Execute("append banana 2"), "ok");
    ASSERT_EQ(First.Execute("append cherry 3"), "ok");
    EXPECT_EQ(Second.Execute("next"), "ok banana 2");
    EXPECT_EQ(Second.Execute("next"), "ok cherry 3");
    EXPECT_EQ(Second.Execute("next"), "ok none");
}

TEST_F(CursorChangesSessionsTest, OptimisticPostOfAChangedRecordFails) {
    // Both sessions switch; under this protocol conflicts show up when posting instead of when the
    // edit begins.
    ASSERT_EQ(FFirst.Execute("protocol optimistic"), "ok");
    ASSERT_EQ(FSecond.Execute("protocol optimistic"), "ok");
    ASSERT_EQ(FFirst.Execute("first"), "ok apple 1");
    ASSERT_EQ(FSecond.Execute("first"), "ok apple 1");
    ASSERT_EQ(FFirst.Execute("edit"), "ok");
    ASSERT_EQ(FSecond.Execute("edit"), "ok") << "no lock is taken";
    // Whoever posts first wins; this session's image still matches the stored record.
    EXPECT_EQ(FSecond.Execute("post 5"), "ok");
    // The first session's edit started from apple 1, but the record now holds 5, so writing 6
    // would wipe out the other change unseen.
    EXPECT_EQ(FFirst.Execute("post 6"), "err 8708");
    // The refused post leaves the edit open, so it is given up before the record is read again.
    EXPECT_EQ(FFirst.Execute("cancel"), "ok");
    EXPECT_EQ(FFirst.Execute("first"), "ok apple 5");
    // An edit started on an image that is out of date fails at once.
    ASSERT_EQ(FSecond.Execute("edit"), "ok");
    // Moves the record on to 7 while the first session still holds its image of apple 5.
    ASSERT_EQ(FSecond.Execute("post 7"), "ok");
    EXPECT_EQ(FFirst.Execute("edit"), "err 8708");
}

// --- Lock protocols between two processes ---

class CursorChangesProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The table and its row must exist before the child process opens it. Each command has to
        // be answered before the next is sent, which keeps the order fixed across the two
        // processes.
        ASSERT_EQ(FLocal.Execute("strict"), "ok");
        ASSERT_EQ(FLocal.Execute("open " + FDir.Path() + " create"), "ok");
        ASSERT_EQ(FLocal.Execute("append apple 1"), "ok");
        ASSERT_TRUE(FOther.Started());
        ASSERT_EQ(FOther.Ask("strict"), "ok");
        ASSERT_EQ(FOther.Ask("open " + FDir.Path()), "ok");
    }
    TTempDir FDir;
    TCursorDriver FLocal;
    // The child process runs the same command driver. Ask sends a command and waits for the reply;
    // Send and Answer do the two halves separately.
    TChildProcess FOther{{"cursor_driver"}};
};

TEST_F(CursorChangesProcessTest, PessimisticEditMakesTheOtherProcessWaitForTheRecord) {
    ASSERT_EQ(FLocal.Execute("first"), "ok apple 1");
    ASSERT_EQ(FOther.Ask("first"), "ok apple 1");
    ASSERT_EQ(FLocal.Execute("edit"), "ok");
    // Refused while held, when the other process does not wait.
    ASSERT_EQ(FOther.Ask("retries 0 0"), "ok");
    EXPECT_EQ(FOther.Ask("edit"), "err 10258");
    // Waiting: the other process retries until the edit here is posted.
    ASSERT_EQ(FOther.Ask("retries 255 100"), "ok");
    // Sent without waiting for the reply: the child can't answer before the record is released,
    // and that happens only with the post below, so Ask would hold up the very step it depends on.
    FOther.Send("edit");
    // It makes no difference whether the child is already retrying or gets the command after this
    // post. Either way it obtains the record with an image from before the change.
    EXPECT_EQ(FLocal.Execute("post 2"), "ok");
    // The record changed while the other process waited for it: its image
    // is out of date.
    EXPECT_EQ(FOther.Answer(), "err 8708");
    // Reading again gives the child a current image, after which the same edit succeeds.
    EXPECT_EQ(FOther.Ask("first"), "ok apple 2");
    EXPECT_EQ(FOther.Ask("edit"), "ok");
    EXPECT_EQ(FOther.Ask("post 3"), "ok");
    EXPECT_EQ(FLocal.Execute("first"), "ok apple 3");
    EXPECT_EQ(FOther.Ask("quit"), "ok");
}

TEST_F(CursorChangesProcessTest, OptimisticPostAfterAnotherProcessChangedTheRecordFails) {
    ASSERT_EQ(FLocal.Execute("protocol optimistic"), "ok");
    ASSERT_EQ(FOther.Ask("protocol optimistic"), "ok");
    ASSERT_EQ(FLocal.Execute("first"), "ok apple 1");
    ASSERT_EQ(FOther.Ask("first"), "ok apple 1");
    ASSERT_EQ(FLocal.Execute("edit"), "ok");
    ASSERT_EQ(FOther.Ask("edit"), "ok");
    // The child posts first although it began its edit second, as neither edit has locked the
    // record.
    EXPECT_EQ(FOther.Ask("post 4"), "ok");
    EXPECT_EQ(FLocal.Execute("post 5"), "err 8708");
    EXPECT_EQ(FLocal.Execute("cancel"), "ok");
    EXPECT_EQ(FLocal.Execute("first"), "ok apple 4");
    // A delete by the other process: this one's post fails the same way.
    ASSERT_EQ(FLocal.Execute("edit"), "ok");
    // Reads the record again so that the delete starts from a current image.
    EXPECT_EQ(FOther.Ask("first"), "ok apple 4");
    // Succeeds in spite of the edit open in this process, because that edit holds no lock.
    EXPECT_EQ(FOther.Ask("delete"), "ok");
    EXPECT_EQ(FLocal.Execute("post 6"), "err 8708");
    // The failed post must not bring the deleted record back.
    EXPECT_EQ(FLocal.Execute("count"), "ok 0");
    EXPECT_EQ(FOther.Ask("quit"), "ok");
}

} // namespace
} // namespace larder::test
