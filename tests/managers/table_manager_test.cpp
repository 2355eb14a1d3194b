/*
 * Runs the table manager against real files in a temporary directory. The fixture creates one
 * table with a BLOB field and one without; tests then open, alter, damage or close tables through
 * a manager and compare its answers with the files on disk. The owner supplies the directory, the
 * session with its passwords and the lock managers, so its request counter shows whether an open
 * asked for locking. Managers hold changes in memory until a flush or a close writes them, which
 * is why several tests reread the header from disk instead of asking the manager.
 */
#include "engine/managers/table_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/blob/blob_file.h"
#include "engine/data/data_file.h"
#include "engine/errors/engine_error.h"
#include "engine/index/index_file.h"
#include "engine/managers/table_creation.h"
#include "engine/types/field_types.h"
#include "engine/types/index_format.h"
#include "tests/fixtures/test_table_owner.h"
#include "tests/helpers/temp_dir.h"

namespace larder {
namespace {

using test::TTempDir;
using test::TTestTableOwner;

// Reads through a stream of its own, so it sees what has reached the file and not what a manager
// still holds in memory. A file that can't be opened gives an empty vector.
std::vector<uint8_t> ReadBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

// A file shorter than the header gives an all-zero header instead of an error, so a test that
// expects zeros needs another check that the file is really there.
TLarderDataHeader DiskDataHeader(const std::string& Path) {
    TLarderDataHeader H{};
    const std::vector<uint8_t> Bytes = ReadBytes(Path);
    if (Bytes.size() >= sizeof H)
        std::memcpy(&H, Bytes.data(), sizeof H);
    return H;
}

// Counts the lock managers asked for; hands out none.
class TCountingOwner : public TTestTableOwner {
public:
    using TTestTableOwner::TTestTableOwner;
    // Returning null is a valid answer here: the open goes on without a lock manager, and the
    // counter alone tells whether one was requested.
    TLarderTableLockManager* RegisterTable(const std::string& TableName) override {
        ++FRegistered;
        FLastName = TableName;
        return nullptr;
    }
    int FRegistered = 0;
    std::string FLastName;
};

// The order of the fields fixes their numbers, counted from 1, so InStock is field 2 with or
// without the BLOB field. Tests rely on the totals too: three fields with Notes, two without.
TLarderTableDesign ShadesDesign(bool WithBlob) {
    TLarderTableDesign Design;
    Design.Fields = {MakeFieldDesign("ManCode", dtString, 0, 5), MakeFieldDesign("InStock", dtFloat)};
    if (WithBlob)
        Design.Fields.push_back(MakeFieldDesign("Notes", dtBlob, stMemo));
    Design.HasPrimaryIndex = true;
    Design.PrimaryIndex.Fields = {"ManCode"};
    return Design;
}

class TableManagerTest : public ::testing::Test {
protected:
    // Creating the tables requests no lock manager, so FRegistered is still 0 when a test body
    // starts and the tests can compare it with absolute numbers.
    void SetUp() override {
        CreateTable(FOwner, "Shades", ShadesDesign(true));
        CreateTable(FOwner, "Codes", ShadesDesign(false));
    }
    std::string Path(const std::string& Name) const { return FDir / Name; }
    // Only sets the name; nothing is opened, so the table need not exist yet. Without an owner
    // argument the manager uses the fixture's, which outlives it because the test's locals are
    // destroyed first.
    std::unique_ptr<TLarderTableManager> Table(const std::string& Name, TLarderTableOwner* Owner = nullptr) {
        auto T = std::make_unique<TLarderTableManager>(Owner ? *Owner : FOwner);
        T->SetTableName(Name);
        return T;
    }
    // Gives 0 when the open succeeds, and the table then stays open. Exceptions of other types
    // pass through and fail the test.
    static uint16_t OpenError(TLarderTableManager& T) {
        try {
            T.OpenTable();
        } catch (const ELarderEngineError& E) {
            return E.ErrorCode;
        }
        return 0;
    }

    // Must stay declared before FOwner, whose initializer takes the path from it. Destruction runs
    // the other way round, so the owner goes before its directory.
    TTempDir FDir;
    TCountingOwner FOwner{FDir.Path()};
};

TEST_F(TableManagerTest, UsersShareTheOpenFilesAndTheLastOneClosesThem) {
    auto T = Table("Shades");
    T->OpenTable();
    T->OpenTable();
    EXPECT_EQ(T->UseCount(), 2);
    EXPECT_TRUE(T->DataFile().IsOpen());
    // The second open only raised the use count from 1 to 2; it reused the open files and the
    // first registration.
    EXPECT_EQ(FOwner.FRegistered, 1);
    EXPECT_EQ(FOwner.FLastName, "Shades");
    T->CloseTable();
    EXPECT_TRUE(T->IsOpen());
    EXPECT_TRUE(T->IndexFile().IsOpen());
    T->CloseTable();
    EXPECT_FALSE(T->IsOpen());
    EXPECT_FALSE(T->DataFile().IsOpen());
    EXPECT_FALSE(T->IndexFile().IsOpen());
    EXPECT_FALSE(T->BlobFile().IsOpen());
    // A close without a matching open is harmless: the count stays at 0 and doesn't drop to -1,
    // which would upset the next open.
    T->CloseTable();
    EXPECT_EQ(T->UseCount(), 0);

    // A system open counts no use.
    T->OpenTable(true);
    EXPECT_EQ(T->UseCount(), 0);
    // With no use counted there is nothing to count down, so the second argument is what makes
    // this close the files.
    T->CloseTable(false, true);
    EXPECT_FALSE(T->IsOpen());
}

TEST_F(TableManagerTest, KeptOpenDatabaseLeavesTheFilesOpenWithoutUsers) {
    FOwner.FKeepTablesOpen = true;
    auto T = Table("Shades");
    // With FKeepTablesOpen set, the use count falls from 1 to 0 as usual but no longer triggers
    // closing the files. They stay open until a close passes true as its second argument.
    T->OpenTable();
    T->CloseTable();
    EXPECT_EQ(T->UseCount(), 0);
    EXPECT_TRUE(T->IsOpen());
    EXPECT_TRUE(T->DataFile().IsOpen());
    T->CloseTable(false, true);
    EXPECT_FALSE(T->IsOpen());
}

TEST_F(TableManagerTest, NameWithTheDataExtensionNamesTheSameFiles) {
    // The blanks around the name and its extension are dropped before the file names are built,
    // and the standard lower-case extensions are added. GetProperTableName still returns the text
    // exactly as it was set, until an error table name replaces it.
    auto T = Table(" Shades.DAT ");
    const TLarderTableFileNames Names = T->GetFileNames();
    EXPECT_EQ(Names.Data, Path("Shades.dat"));
    EXPECT_EQ(Names.Index, Path("Shades.idx"));
    EXPECT_EQ(Names.Blob, Path("Shades.blb"));
    T->OpenTable();
    EXPECT_EQ(T->GetFieldCount(), 3);
    EXPECT_EQ(T->GetBlobFieldCount(), 1);
    EXPECT_EQ(T->GetProperTableName(), " Shades.DAT ");
    T->SetErrorTableName("Stock");
    EXPECT_EQ(T->GetProperTableName(), "Stock");
}

TEST_F(TableManagerTest, OpenTableGivesTheTablesHeaderAndDefinitions) {
    auto T = Table("Shades");
    T->OpenTable();
    EXPECT_EQ(T->GetRecordCount(), 0);
    EXPECT_EQ(T->GetVersionNum(), "4.00");
    EXPECT_EQ(T->GetIndexPageSize(), DefaultIndexPageSize);
    EXPECT_EQ(T->GetIndexPageBufferSize(), DefaultIndexPageSize - 13);
    EXPECT_EQ(T->GetBlobBlockBufferSize(), DefaultBlobBlockSize - 18);
    // The lookup ignores case: "instock" finds InStock, the second field.
    EXPECT_EQ(T->GetFieldNumber("instock"), 2);
    ASSERT_NE(T->GetFieldDefinitionByName("Notes"), nullptr);
    // False because the design names ManCode as the primary key. An index file that had to be
    // recreated reports true here.
    EXPECT_FALSE(T->GetAutoPrimaryIndex());
    // The primary index isn't part of this count, so a table that has only that one gives 0.
    EXPECT_EQ(T->GetIndexCount(), 0);
    // An empty table's data file is its header followed by one definition for each of the three
    // fields, with no record space set aside.
    EXPECT_EQ(T->GetDataFileSize(), DataHeaderSize + 3 * FieldDefinitionSize);
    EXPECT_EQ(T->GetIndexFileSize(), IndexFileHeaderSize);
    EXPECT_EQ(T->GetBlobFileSize(), BlobHeaderSize);
    EXPECT_FALSE(T->ReadOnly());
    EXPECT_FALSE(T->MissingIndex());
}

TEST_F(TableManagerTest, TableWithoutBlobFieldsNeverOpensABlobFile) {
    // A stray file of that name is not even looked at.
    std::ofstream(Path("Codes.blb")) << "not a BLOB file";
    auto T = Table("Codes");
    T->OpenTable();
    EXPECT_FALSE(T->BlobFile().IsOpen());
    // The stray file holds 15 bytes, so a size of 0 shows that the manager goes by the field
    // definitions and not by what lies in the directory.
    EXPECT_EQ(T->GetBlobFileSize(), 0u);
    EXPECT_EQ(T->GetLastBlobUpdateStamp(), 0);
    EXPECT_EQ(T->GetNextFreeBlockNumber(), 0);
}

TEST_F(TableManagerTest, MissingBlobFileOfATableWithBlobFieldsIsAnError) {
    std::filesystem::remove(Path("Shades.blb"));
    auto T = Table("Shades");
    // Unlike a missing index file, a missing BLOB file isn't recreated. The failed open must also
    // undo its own work: no use counted and no file left open.
    EXPECT_EQ(OpenError(*T), errFileNotFound);
    EXPECT_FALSE(T->IsOpen());
    EXPECT_EQ(T->UseCount(), 0);
    EXPECT_FALSE(T->DataFile().IsOpen());
    EXPECT_FALSE(T->IndexFile().IsOpen());
}

TEST_F(TableManagerTest, MissingOrUnreadableIndexFileIsRecreatedEmpty) {
    // The order matters: the first pass deletes the index file and has it recreated, and the
    // second pass resizes that recreated file.
    for (const bool Truncate : {false, true}) {
        if (Truncate)
            std::filesystem::resize_file(Path("Shades.idx"), 700);
        else
            std::filesystem::remove(Path("Shades.idx"));
        auto T = Table("Shades");
        T->OpenTable();
        EXPECT_TRUE(T->MissingIndex());
        // The ManCode key was described in the lost index file and doesn't come back from the data
        // file, so the table falls back to an automatic primary index. Root page 0 goes with an
        // index that has no pages yet.
        EXPECT_TRUE(T->GetAutoPrimaryIndex());
        EXPECT_EQ(T->GetIndexCount(), 0);
        EXPECT_EQ(T->GetRootPageNumber(0), 0);
        EXPECT_EQ(T->GetIndexDefinition(FullTextIndexPos)->GetIndexName(), FullTextIndexName);
        T->CloseTable();
        EXPECT_EQ(std::filesystem::file_size(Path("Shades.idx")), IndexFileHeaderSize);
        // The new file passes the header checks at the next open.
        T->OpenTable();
        // The flag describes the latest open and not the manager's whole life: the same object
        // reported true one open earlier.
        EXPECT_FALSE(T->MissingIndex());
        T->CloseTable();
    }
}

TEST_F(TableManagerTest, FailedOpenLeavesTheTableClosed) {
    auto T = Table("Nowhere");
    EXPECT_EQ(OpenError(*T), errFileNotFound);
    EXPECT_EQ(T->UseCount(), 0);
    EXPECT_FALSE(T->IsOpen());
    // The same manager opens once the table exists.
    CreateTable(FOwner, "Nowhere", ShadesDesign(false));
    T->OpenTable();
    EXPECT_EQ(T->UseCount(), 1);
    EXPECT_TRUE(T->IsOpen());
}

TEST_F(TableManagerTest, ReadOnlyAttributeOpensReadOnlyWithoutALockManager) {
    // Only the data file loses its write permission; the index file is left alone, and that is
    // enough to make the whole table read-only.
    std::filesystem::permissions(Path("Codes.dat"), std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::others_read);
    auto T = Table("Codes");
    T->OpenTable();
    EXPECT_TRUE(T->MarkedReadOnly());
    EXPECT_TRUE(T->ReadOnly());
    EXPECT_EQ(T->TableLockManager(), nullptr);
    // The null lock manager above proves little, since this owner hands out nothing else. The
    // counter shows that none was even requested.
    EXPECT_EQ(FOwner.FRegistered, 0);
    // Nothing is written to a read-only table.
    T->SetLastAutoIncID(9);
    // False means that nothing was written, even though a counter was set just before and all
    // three arguments are true.
    EXPECT_FALSE(T->FlushBuffers(true, true, true));
    T->CloseTable();
    // The read-only state found on the file lasts only while the table is open.
    EXPECT_FALSE(T->ReadOnly());

    // An exclusive table takes no locks either.
    auto E = Table("Shades");
    E->SetExclusive(true);
    E->OpenTable();
    EXPECT_FALSE(E->ReadOnly());
    EXPECT_EQ(FOwner.FRegistered, 0);
}

TEST_F(TableManagerTest, RequestedReadOnlyWritesNothing) {
    auto T = Table("Codes");
    T->SetReadOnly(true);
    T->OpenTable();
    EXPECT_TRUE(T->ReadOnly());
    // ReadOnly is true for either cause, the caller's request or the file's attribute;
    // MarkedReadOnly tells the second one apart.
    EXPECT_FALSE(T->MarkedReadOnly());
    const std::vector<uint8_t> Before = ReadBytes(Path("Codes.dat"));
    EXPECT_FALSE(T->FlushBuffers(true, true, true));
    EXPECT_EQ(ReadBytes(Path("Codes.dat")), Before);
}

TEST_F(TableManagerTest, DataHeaderIsWrittenWhenOnlyTheIndexHeaderChanged) {
    auto T = Table("Codes");
    T->OpenTable();
    const int32_t Before = DiskDataHeader(Path("Codes.dat")).UpdateStamp;
    // Only the second flag, the one for the index header, is set. The stamp in the data header on
    // disk must still rise by exactly one.
    T->UpdateHeaderStamps(false, true, false);
    EXPECT_TRUE(T->FlushBuffers());
    // The unary plus passes a copy of the value, so the comparison doesn't bind a reference to a
    // field inside the header.
    EXPECT_EQ(+DiskDataHeader(Path("Codes.dat")).UpdateStamp, Before + 1);
    EXPECT_TRUE(T->WrittenTo());
    // Nothing changed: nothing is written.
    EXPECT_FALSE(T->FlushBuffers());
    EXPECT_EQ(+DiskDataHeader(Path("Codes.dat")).UpdateStamp, Before + 1);
}

TEST_F(TableManagerTest, ExclusiveTableWritesItsCachesWhenTheLastUserCloses) {
    auto T = Table("Codes");
    T->SetExclusive(true);
    T->OpenTable();
    T->SetLastAutoIncID(41);
    T->CloseTable();
    // No flush was called: closing the last use wrote the cached 41.
    EXPECT_EQ(+DiskDataHeader(Path("Codes.dat")).LastAutoIncID, 41);
}

TEST_F(TableManagerTest, EmptyTableResetsTheCountersOnDisk) {
    auto T = Table("Shades");
    T->OpenTable();
    T->SetLastRecordID(7);
    T->SetLastAutoIncID(3);
    // The non-zero counters must reach the disk first; otherwise the zeros found after EmptyTable
    // would prove nothing. EmptyTable itself needs no flush afterwards.
    T->FlushBuffers(true, true);
    ASSERT_EQ(+DiskDataHeader(Path("Shades.dat")).LastRecordID, 7);
    T->EmptyTable();
    const TLarderDataHeader H = DiskDataHeader(Path("Shades.dat"));
    EXPECT_EQ(+H.LastRecordID, 0);
    EXPECT_EQ(+H.LastAutoIncID, 0);
    EXPECT_EQ(+H.NextEndingRecord, 1);
    EXPECT_EQ(std::filesystem::file_size(Path("Shades.dat")), DataHeaderSize + 3 * FieldDefinitionSize);
    T->CloseTable();
    T->OpenTable();
    EXPECT_EQ(T->GetLastRecordID(), 0);
}

class EncryptedTableTest : public TableManagerTest {
protected:
    // The base SetUp has to be called by hand, as this override replaces it. The password is added
    // to the owner's session before the encrypted table is created.
    void SetUp() override {
        TableManagerTest::SetUp();
        FOwner.GetSessionManager().AddPassword("right");
        TLarderTableDesign Design = ShadesDesign(true);
        Design.Encrypted = true;
        Design.Password = "right";
        CreateTable(FOwner, "Locked", Design);
    }
    // A second owner on the same directory with a session of its own, so the password known to
    // FOwner isn't known here.
    TTestTableOwner FOther{FDir.Path()};
};

TEST_F(EncryptedTableTest, OpensWithTheSessionsPassword) {
    auto T = Table("Locked");
    T->OpenTable();
    EXPECT_TRUE(T->GetEncrypted());
    EXPECT_EQ(T->GetPassword(), "right");
    ASSERT_NE(T->GetFieldDefinitionByName("InStock"), nullptr);
    EXPECT_FALSE(T->GetAutoPrimaryIndex());
    EXPECT_EQ(T->GetBlobFileSize(), BlobHeaderSize);
}

TEST_F(EncryptedTableTest, WithoutTheRightPasswordOpeningFailsWith10498) {
    FOther.GetSessionManager().AddPassword("wrong");
    auto T = Table("Locked", &FOther);
    EXPECT_EQ(OpenError(*T), errPasswordRequired);
    EXPECT_FALSE(T->IsOpen());
    EXPECT_EQ(T->UseCount(), 0);
    // The header stays readable without the password.
    const TLarderDataHeader H = DiskDataHeader(Path("Locked.dat"));
    // The bytes are read raw, without any decryption, so correct values show that these header
    // fields are stored in the clear.
    EXPECT_EQ(+H.Encrypted, 1);
    EXPECT_EQ(+H.FieldCount, 3);
}

TEST_F(EncryptedTableTest, AsksTheApplicationAndLooksAgain) {
    struct TAnswer {
        TLarderSessionManager* Session;
        int Calls = 0;
    } Answer{&FOther.GetSessionManager()};
    // The lambda captures nothing and gets its state through the pointer, so Answer has to live
    // until the open is over. Returning true makes the open search the session's passwords again:
    // "guess" fails and causes a second call, "right" ends it.
    FOther.GetSessionManager().SetPasswordCallback(&Answer, [](void* Data) {
        auto* A = static_cast<TAnswer*>(Data);
        // First a wrong password, then the right one.
        A->Session->AddPassword(++A->Calls == 1 ? "guess" : "right");
        return true;
    });
    auto T = Table("Locked", &FOther);
    T->OpenTable();
    EXPECT_EQ(Answer.Calls, 2);
    EXPECT_EQ(T->GetPassword(), "right");
}

} // namespace
} // namespace larder

namespace larder {
namespace {

TEST_F(TableManagerTest, HeaderCheckFailuresRefuseTheOpenUnlessChecksAreOff) {
    // The free-page chain head of the index header points past the file.
    std::vector<uint8_t> Index = ReadBytes(Path("Codes.idx"));
    Index[25] = 5;
    std::ofstream(Path("Codes.idx"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Index.data()), static_cast<std::streamsize>(Index.size()));
    auto T = Table("Codes");
    // A damaged index header is refused, not replaced by an empty file as a missing index is.
    // Passing false as the second argument of OpenTable skips the check, and the earlier failure
    // doesn't hinder the same manager.
    EXPECT_EQ(OpenError(*T), errHeaderCorrupt);
    EXPECT_FALSE(T->IsOpen());
    T->OpenTable(false, false);
    EXPECT_TRUE(T->IsOpen());
}

TEST_F(TableManagerTest, CreatesItsTableWhileClosed) {
    auto T = Table("Fresh");
    T->CreateTable(ShadesDesign(false));
    T->OpenTable();
    EXPECT_EQ(T->GetFieldCount(), 2);
    try {
        // The open table is refused with its own error code, before the existing files could be
        // replaced under its user.
        T->CreateTable(ShadesDesign(false));
        FAIL() << "created while open";
    } catch (const ELarderEngineError& E) {
        EXPECT_EQ(E.ErrorCode, errTableInUse);
    }
}

TEST_F(TableManagerTest, BlobFileErrorsNameTheTable) {
    std::vector<uint8_t> Blob = ReadBytes(Path("Shades.blb"));
    Blob[8] = 9; // a version from the future
    std::ofstream(Path("Shades.blb"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Blob.data()), static_cast<std::streamsize>(Blob.size()));
    auto T = Table("Shades");
    T->SetErrorTableName("Stock");
    try {
        T->OpenTable();
        FAIL() << "opened";
    } catch (const ELarderEngineError& E) {
        EXPECT_EQ(E.ErrorCode, errInvalidTableFile);
        // The message must carry the name set for errors, not Shades, although the fault was found
        // in the BLOB file.
        EXPECT_NE(std::string(E.what()).find("'Stock'"), std::string::npos) << E.what();
    }
}

} // namespace
} // namespace larder
