// The database manager within one process: opening and sharing tables with
// the exclusive rules, keeping tables open, table names, transactions of
// both kinds, read-only databases and the in-memory database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/errors/error_codes.h"
#include "engine/locks/database_lock_manager.h"
#include "engine/locks/table_lock_manager.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_manager.h"
#include "tests/helpers/database_driver.h"
#include "tests/helpers/error_of.h"
#include "tests/helpers/temp_dir.h"

namespace larder {
namespace {

using test::TDatabaseDriver;
using test::TTempDir;

// A file that cannot be opened gives an empty string, not an error, so two reads of a missing file
// compare equal. Pass names of files that are known to exist.
std::string FileBytes(const std::string& Name) {
    std::ifstream In(Name, std::ios::binary);
    // Stream buffer iterators hand over the raw bytes. Formatted reading would skip whitespace
    // bytes and hide differences in them.
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

using test::ErrorOf;

// Each test gets its own directory and session, while the engine behind Engine() is shared by the
// tests of the process. What a test changes on the engine itself must therefore be put back.
class DatabaseManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureEngine();
        // Saved in the order read, write, transaction. TearDown restores by index, so both places
        // must keep this order.
        FSaved = {Engine().FReadLockTimeout, Engine().FWriteLockTimeout, Engine().FTransLockTimeout};
        FSession = Engine().StartSession();
    }
    void TearDown() override {
        // The session is closed in TearDown, which runs before the fixture's members are
        // destroyed, so FDir still exists while the tables are being closed.
        Engine().CloseSession(FSession);
        Engine().FReadLockTimeout = FSaved[0];
        Engine().FWriteLockTimeout = FSaved[1];
        Engine().FTransLockTimeout = FSaved[2];
    }
    // A database on the temporary directory with the given tables.
    TLarderDatabaseManager& Open(const std::vector<std::string>& Tables = {"Shades"}) {
        // The tables are created without asking whether they exist, so a test that calls this once
        // starts from new tables. They are created but not left open for the test: it opens what
        // it needs.
        TLarderDatabaseManager* Db = FSession->OpenDatabase("Quor", FDir.Path());
        for (const std::string& T : Tables) CreateTable(*Db, T, test::SmallTableDesign());
        return *Db;
    }
    std::string DataFile(const std::string& Table) const { return FDir / (Table + ".dat"); }
    // The three files of a table, as bytes.
    std::string TableBytes(const std::string& Table) const {
        // Both files are joined into one string so that a single comparison notices a change in
        // either of them.
        return FileBytes(FDir / (Table + ".dat")) + "|" + FileBytes(FDir / (Table + ".idx"));
    }

    TTempDir FDir;
    TLarderSessionManager* FSession = nullptr;
    std::array<uint16_t, 3> FSaved{};
};

// --- Opening and closing tables ---

TEST_F(DatabaseManagerTest, CursorsOfOneSessionShareOneTableManager) {
    TLarderDatabaseManager& Db = Open();
    TLarderTableManager* First = Db.OpenTable("Shades", "Shades");
    // The data extension and surrounding blanks name the same table.
    TLarderTableManager* Second = Db.OpenTable(" shades.DAT ", "Shades");
    // Letter case does not matter either: "Shades" and " shades.DAT " end at the same manager,
    // whose use count goes from 1 to 2 while the list still holds one entry.
    EXPECT_EQ(First, Second);
    EXPECT_EQ(First->UseCount(), 2);
    EXPECT_EQ(Db.TableManagers().Count(), 1);

    // First and Second are one pointer, so each call just takes one use away: 2 to 1 leaves the
    // table open, 1 to 0 closes it.
    Db.CloseTable(First);
    EXPECT_TRUE(First->IsOpen());
    EXPECT_EQ(First->UseCount(), 1);
    Db.CloseTable(Second);
    EXPECT_FALSE(Db.HasOpenTables());

    // A table manager of another database is not this one's to close.
    TDatabaseDriver Other;
    // The name and directory are the same as for Db, but the session is another one. It has its
    // own database manager and its own table managers, so Foreign is unknown to Db.
    TLarderDatabaseManager* OtherDb = Other.Session().OpenDatabase("Quor", FDir.Path());
    TLarderTableManager* Foreign = OtherDb->OpenTable("Shades", "Shades");
    // The refused close must also leave the use count of the other session's manager at 1, and the
    // engine's last error must name the table.
    EXPECT_EQ(ErrorOf([&] { Db.CloseTable(Foreign); }), errFileNotFound);
    EXPECT_EQ(Engine().LastError().FLastErrorTableName, "Shades");
    EXPECT_EQ(Foreign->UseCount(), 1);
}

// Runs the four combinations of a first and a second open within one session. Two shared opens are
// the one pair that may coexist; an Expected of 0 stands for no error.
TEST_F(DatabaseManagerTest, ExclusiveOpensExcludeEveryOtherOpenOfTheSession) {
    struct TCase {
        bool FirstExclusive;
        bool SecondExclusive;
        uint16_t Expected;
    };
    for (const TCase& C : {TCase{false, false, 0}, TCase{false, true, errAccessDenied},
                           TCase{true, false, errAccessDenied}, TCase{true, true, errAccessDenied}}) {
        SCOPED_TRACE(std::to_string(C.FirstExclusive) + std::to_string(C.SecondExclusive));
        // A new driver for each case brings a new session, so the tables opened by one case are
        // not counted as open in the next.
        TDatabaseDriver Driver;
        TLarderDatabaseManager* Db = Driver.Session().OpenDatabase("Quor", FDir.Path());
        // The directory is shared by the four cases, so the table is there already from the second
        // case on.
        if (!Db->TableExists("Shades"))
            CreateTable(*Db, "Shades", test::SmallTableDesign());
        TLarderTableManager* First = Db->OpenTable("Shades", "Shades", true, false, false, false, C.FirstExclusive);
        EXPECT_EQ(ErrorOf([&] { Db->OpenTable("Shades", "Shades", true, false, false, false, C.SecondExclusive); }),
                  C.Expected);
        // A refused open changes nothing.
        EXPECT_EQ(First->UseCount(), C.Expected == 0 ? 2 : 1);
        // The first open decides the mode. In the case shared then exclusive, the manager stays
        // shared with a use count of 1.
        EXPECT_EQ(First->Exclusive(), C.FirstExclusive);
    }
}

TEST_F(DatabaseManagerTest, KeptOpenSharedTablesOutliveTheirLastUser) {
    // The third argument asks the database to keep tables open after their last user has closed
    // them.
    TLarderDatabaseManager* Db = FSession->OpenDatabase("Quor", FDir.Path(), true);
    CreateTable(*Db, "Shades", test::SmallTableDesign());
    CreateTable(*Db, "Codes", test::SmallTableDesign());
    TLarderTableManager* Shared = Db->OpenTable("Shades", "Shades");
    TLarderTableManager* Exclusive = Db->OpenTable("Codes", "Codes", true, false, false, false, true);
    Db->CloseTable(Shared);
    Db->CloseTable(Exclusive);
    // Both tables were closed, yet one manager is left: the shared one stays with a use count of
    // 0, while the exclusive one is dropped, since keeping it would go on shutting others out.
    ASSERT_EQ(Db->TableManagers().Count(), 1);
    EXPECT_EQ(Db->TableManagers()[0], Shared);
    EXPECT_TRUE(Shared->IsOpen());
    EXPECT_EQ(Shared->UseCount(), 0);
    // The next open takes the same manager with its files.
    EXPECT_EQ(Db->OpenTable("Shades", "Shades"), Shared);
    EXPECT_EQ(Shared->UseCount(), 1);
    // Closing the database closes it.
    FSession->CloseDatabase(Db);
    EXPECT_FALSE(FSession->GetHasOpenDirectories());
}

TEST_F(DatabaseManagerTest, MissingTableFailsAndLeavesNothingBehind) {
    TLarderDatabaseManager& Db = Open();
    // The failed open must neither leave a manager in the list nor create an empty data file as a
    // side effect.
    EXPECT_EQ(ErrorOf([&] { Db.OpenTable("Nowhere", "Nowhere"); }), errFileNotFound);
    EXPECT_FALSE(Db.HasOpenTables());
    EXPECT_FALSE(std::filesystem::exists(FDir / "Nowhere.dat"));
}

// A table of a subdirectory reached as "sub/T" would take its locks in this
// directory's lock file while "T" in a database on "sub" takes them in
// another: the two would change one table unaware of each other.
TEST_F(DatabaseManagerTest, NamesThatHoldAPathAreRefusedByOpenAndExists) {
    std::filesystem::create_directory(FDir / "sub");
    TLarderDatabaseManager* Sub = FSession->OpenDatabase("Sub", FDir / "sub");
    // The table really exists in the subdirectory, so the refusals below come from the form of the
    // name and not from a missing file.
    CreateTable(*Sub, "T", test::SmallTableDesign());
    TLarderDatabaseManager& Db = Open({});
    // The last two names hold no path but are refused by the same rule, because nothing is left as
    // a table name: "" is empty, and ".dat" has nothing before its extension.
    for (const std::string Name : {"sub/T", "sub\\T", "./sub/T", "../T", "", ".dat"}) {
        EXPECT_EQ(ErrorOf([&] { Db.OpenTable(Name, Name); }), errInvalidTableFile) << Name;
        // A bad name is an error here too and is not answered with false, which would read as a
        // name that is free to use.
        EXPECT_EQ(ErrorOf([&] { Db.TableExists(Name); }), errInvalidTableFile) << Name;
    }
    EXPECT_FALSE(Db.HasOpenTables());
}

TEST_F(DatabaseManagerTest, TableNamesExistenceAndTemporaryNames) {
    TLarderDatabaseManager& Db = Open({"Shades", "Codes"});
    std::vector<std::string> Names;
    Db.ListTableNames(Names);
    // The tables were created as Shades, Codes and are expected back in name order, without the
    // extension.
    EXPECT_EQ(Names, (std::vector<std::string>{"Codes", "Shades"}));

    EXPECT_TRUE(Db.TableExists("Shades"));
    EXPECT_TRUE(Db.TableExists("SHADES.dat"));
    EXPECT_FALSE(Db.TableExists("Shades", true)); // not open
    EXPECT_FALSE(Db.TableExists("ShadesLoc"));
    // With true as its second argument TableExists asks for an open table, so the same question
    // changes from false to true through this open.
    Db.OpenTable("Shades", "Shades");
    EXPECT_TRUE(Db.TableExists("Shades", true));

    // Asking for a name creates no file. Once a table has been created under it, the next call has
    // to come up with a different name.
    const std::string Temp = Db.GetTempTableName();
    EXPECT_TRUE(Temp.ends_with(".dat"));
    EXPECT_FALSE(Db.TableExists(Temp));
    CreateTable(Db, Temp, test::SmallTableDesign());
    const std::string Next = Db.GetTempTableName();
    EXPECT_NE(Next, Temp);
    EXPECT_FALSE(Db.TableExists(Next));
}

// --- Transactions ---

TEST_F(DatabaseManagerTest, RollbackDropsTheCachedChangesAndLeavesTheFilesAsBefore) {
    TLarderDatabaseManager& Db = Open();
    TLarderTableManager* T = Db.OpenTable("Shades", "Shades");
    // The last auto-increment ID serves as the change in these tests: it is easy to set and to
    // read, and writing it alters the bytes of the files.
    const int32_t Before = T->GetLastAutoIncID();
    const std::string Files = TableBytes("Shades");

    Db.StartTransaction();
    ASSERT_TRUE(Db.InTransaction());
    EXPECT_TRUE(T->InTransaction());
    T->SetLastAutoIncID(Before + 5);
    T->FlushBuffers();
    // The transaction sees its own change through the cache, while the files still hold the old
    // value.
    EXPECT_EQ(T->GetLastAutoIncID(), Before + 5);
    EXPECT_EQ(TableBytes("Shades"), Files) << "nothing reaches the files before the commit";

    Db.RollbackTransaction();
    EXPECT_FALSE(Db.InTransaction());
    EXPECT_FALSE(T->InTransaction());
    EXPECT_EQ(T->GetLastAutoIncID(), Before);
    EXPECT_EQ(TableBytes("Shades"), Files);
    // A later flush has nothing left to write.
    T->FlushBuffers();
    EXPECT_EQ(TableBytes("Shades"), Files);
}

TEST_F(DatabaseManagerTest, CommitWritesTheChangesWithOrWithoutEndingTheTransaction) {
    TLarderDatabaseManager& Db = Open();
    TLarderTableManager* T = Db.OpenTable("Shades", "Shades");
    const std::string Files = TableBytes("Shades");

    Db.StartTransaction();
    T->SetLastAutoIncID(41);
    T->FlushBuffers();
    // The second argument says whether the locks are released. With false the changes are written,
    // but the transaction stays open and can still be rolled back.
    Db.CommitTransaction(false, false);
    EXPECT_TRUE(Db.InTransaction()) << "without releasing the locks the transaction goes on";
    EXPECT_TRUE(T->InTransaction());
    // This is the new base for the rollback below, which returns to the value 41 of this commit,
    // not to the state before the transaction. The 42 is dropped.
    const std::string Committed = TableBytes("Shades");
    EXPECT_NE(Committed, Files);

    // Changes after that commit are still the transaction's to drop.
    T->SetLastAutoIncID(42);
    T->FlushBuffers();
    Db.RollbackTransaction();
    EXPECT_EQ(TableBytes("Shades"), Committed);
    EXPECT_EQ(T->GetLastAutoIncID(), 41);

    Db.StartTransaction();
    // There is no flush before the commit this time, so the commit itself has to bring the cached
    // 43 into the file.
    T->SetLastAutoIncID(43);
    Db.CommitTransaction();
    EXPECT_FALSE(Db.InTransaction());
    EXPECT_FALSE(T->InTransaction());

    // Another session reads the committed value from the file.
    TDatabaseDriver Other;
    EXPECT_EQ(Other.Execute("open Quor " + FDir.Path()), "ok");
    EXPECT_EQ(Other.Execute("table Shades"), "ok");
    EXPECT_EQ(Other.Execute("get Shades"), "ok 43");
}

TEST_F(DatabaseManagerTest, TablesOpenedDuringAnUnrestrictedTransactionJoinIt) {
    TLarderDatabaseManager& Db = Open({"Shades", "Codes"});
    Db.OpenTable("Shades", "Shades");
    // Called without a table list, this starts an unrestricted transaction over the whole
    // database, which is why a table opened later belongs to it as well.
    Db.StartTransaction();
    TLarderTableManager* Late = Db.OpenTable("Codes", "Codes");
    EXPECT_TRUE(Late->InTransaction());
    Db.RollbackTransaction();
    EXPECT_FALSE(Late->InTransaction());
}

TEST_F(DatabaseManagerTest, RestrictedTransactionTakesItsTablesInTableIDOrder) {
    TLarderDatabaseManager& Db = Open({"Alpha", "Beta", "Gamma"});
    // The lock file numbers tables in the order they were created, so that
    // name order and number order differ: Gamma gets the lowest number.
    for (const char* Name : {"Gamma", "Alpha", "Beta"}) Db.CloseTable(Db.OpenTable(Name, Name));
    // Alpha is open before the transaction starts, so it must survive the commit, unlike Beta and
    // Gamma.
    TLarderTableManager* Other = Db.OpenTable("Alpha", "Alpha");

    // The list follows neither name order nor one way of writing names. Taking the locks by table
    // ID instead gives sessions a common order, so that two of them with overlapping lists do not
    // each hold a lock the other waits for.
    Db.StartTransaction(false, {"Beta.dat", "Gamma", "Alpha"});
    ASSERT_TRUE(Db.RestrictedTransaction());
    const auto& Tables = Db.TransactionTableManagers();
    ASSERT_EQ(Tables.Count(), 3);
    // The comparison is strict, so it also shows that no table is in the list twice.
    for (int32_t I = 1; I < Tables.Count(); ++I)
        EXPECT_LT(Tables[I - 1]->TableLockManager()->TableID(), Tables[I]->TableLockManager()->TableID());
    for (TLarderTableManager* T : Tables) EXPECT_TRUE(T->TableLockManager()->IsLocked(lsTransLocked)) << T->TableName();

    // A table opened meanwhile stays outside a restricted transaction.
    CreateTable(Db, "Delta", test::SmallTableDesign());
    EXPECT_FALSE(Db.OpenTable("Delta", "Delta")->InTransaction());

    Db.CommitTransaction();
    EXPECT_FALSE(Db.InTransaction());
    // Alpha stays open, but the lock it held for the transaction is gone.
    EXPECT_FALSE(Other->TableLockManager()->IsLocked(lsTransLocked));
    // The tables opened only for the transaction are closed again.
    EXPECT_EQ(Db.TableManagers().Count(), 2);
    EXPECT_TRUE(Db.TableExists("Alpha", true));
    EXPECT_TRUE(Db.TableExists("Delta", true));
    EXPECT_FALSE(Db.TableExists("Beta", true));
}

TEST_F(DatabaseManagerTest, FailedRestrictedStartLeavesNoTransactionAndNoTableOpen) {
    TLarderDatabaseManager& Db = Open({"Shades"});
    // Shades exists and Missing does not, so whatever the start has already done for Shades must
    // be undone before the error goes out.
    EXPECT_EQ(ErrorOf([&] { Db.StartTransaction(false, {"Shades", "Missing"}); }), errFileNotFound);
    EXPECT_FALSE(Db.InTransaction());
    EXPECT_FALSE(Db.HasOpenTables());
}

TEST_F(DatabaseManagerTest, TwoSessionsOfOneProcessMeetAtTheTransactionLocks) {
    for (const std::string Name : {"Quor", "memory"}) {
        SCOPED_TRACE(Name);
        // The process id gives each running test process a path of its own for the in-memory
        // database.
        const std::string Path = Name == "Quor" ? FDir.Path() : "/mem/" + std::to_string(getpid());
        TDatabaseDriver A;
        TDatabaseDriver B;
        // With zero timeouts a lock that cannot be had is reported at once, so the refusals below
        // come back without waiting.
        ASSERT_EQ(A.Execute("timeouts 0 0 0"), "ok");
        ASSERT_EQ(A.Execute("open " + Name + " " + Path), "ok");
        ASSERT_EQ(B.Execute("open " + Name + " " + Path), "ok");
        if (!A.Database()->TableExists("Shades")) {
            ASSERT_EQ(A.Execute("create Shades"), "ok");
        }
        ASSERT_EQ(A.Execute("table Shades"), "ok");
        ASSERT_EQ(B.Execute("table Shades"), "ok");
        // Set outside a transaction, so 7 is the committed value that B must still see while A
        // works on 8.
        ASSERT_EQ(A.Execute("set Shades 7"), "ok");
        EXPECT_EQ(A.Database()->GetInMemory(), Name == "memory");

        ASSERT_EQ(A.Execute("start"), "ok");
        EXPECT_EQ(A.Execute("set Shades 8"), "ok");
        // Others read what was there before, and cannot write.
        EXPECT_EQ(B.Execute("get Shades"), "ok 7");
        // The two refusals have different causes and codes: B may not write a table under A's
        // transaction, nor start a transaction beside it.
        EXPECT_EQ(B.Execute("write Shades"), "err " + std::to_string(errWriteLockTable));
        EXPECT_EQ(B.Execute("start"), "err " + std::to_string(errTransLock));
        // While the commit lock is held (as during the commit), reads wait too.
        A.Database()->LockManager()->TransWriteLockDatabase();
        // The lock is taken by hand because a real commit leaves no moment in which B could try.
        // It must be given back before the commit that follows.
        EXPECT_EQ(B.Execute("read Shades"), "err " + std::to_string(errReadLockTable));
        A.Database()->LockManager()->TransWriteUnlockDatabase();
        ASSERT_EQ(A.Execute("commit"), "ok");

        // The value now travels both ways, 8 from A to B and 9 from B to A. This shows that the
        // locks are free and that each session notices what the other wrote.
        EXPECT_EQ(B.Execute("get Shades"), "ok 8");
        EXPECT_EQ(B.Execute("set Shades 9"), "ok");
        EXPECT_EQ(A.Execute("get Shades"), "ok 9");
    }
}

TEST_F(DatabaseManagerTest, TransactionTriggersNameTheTablesUnlessSuppressed) {
    TLarderDatabaseManager& Db = Open({"Shades", "Codes"});
    Db.OpenTable("Shades", "Shades");
    // The callback below captures nothing, so it can reach this list just because the list is
    // static. A static also outlives the test, hence the clear before use.
    static std::vector<std::string> Calls;
    Calls.clear();
    Engine().SetTransactionTriggerCallback(nullptr,
                                           [](void*, uint8_t Type, TLarderSessionManager*, TLarderDatabaseManager*,
                                              const std::vector<std::string>& Tables) {
                                               std::string Call = std::to_string(Type);
                                               for (const std::string& T : Tables) Call += " " + T;
                                               Calls.push_back(Call);
                                           });
    Db.StartTransaction();
    Db.CommitTransaction();
    Db.StartTransaction(false, {"Codes"});
    Db.RollbackTransaction();
    Db.SetSuppressTriggers(true);
    Db.StartTransaction();
    Db.RollbackTransaction();
    // The callback belongs to the engine, not to the session, so it has to be removed before other
    // tests start transactions.
    Engine().SetTransactionTriggerCallback(nullptr, nullptr);
    // The leading number is 0 for a start, 1 for a commit and 2 for a rollback. The unrestricted
    // transaction names the open table Shades and not the closed Codes; the restricted one names
    // Codes from its list. The suppressed pair adds nothing.
    EXPECT_EQ(Calls, (std::vector<std::string>{"0 Shades", "1 Shades", "0 Codes", "2 Codes"}));
}

TEST_F(DatabaseManagerTest, ResetRollsBackAndClosesEverything) {
    TLarderDatabaseManager& Db = Open();
    TLarderTableManager* T = Db.OpenTable("Shades", "Shades");
    // With a use count of 2, one ordinary close would not be enough, so the reset must close the
    // table whatever its count.
    T->OpenTable(); // a second user
    const std::string Files = TableBytes("Shades");
    Db.StartTransaction();
    T->SetLastAutoIncID(99);
    T->FlushBuffers();

    // With false the reset rolls back but leaves the tables open; with true it closes them too.
    Db.Reset(false);
    EXPECT_FALSE(Db.InTransaction());
    EXPECT_TRUE(Db.HasOpenTables());
    Db.Reset(true);
    EXPECT_FALSE(Db.HasOpenTables());
    EXPECT_EQ(TableBytes("Shades"), Files);
    // The files are free again: an exclusive open succeeds.
    EXPECT_NO_THROW(Db.OpenTable("Shades", "Shades", true, false, false, false, true));
}

TEST_F(DatabaseManagerTest, ClosingTheSessionRollsBackAnOpenTransaction) {
    TLarderDatabaseManager& Db = Open();
    const std::string Files = TableBytes("Shades");
    {
        // The block ends with the transaction still open, so the driver's destruction has to end
        // the session and drop the cached 5.
        TDatabaseDriver Driver;
        ASSERT_EQ(Driver.Execute("open Quor " + FDir.Path()), "ok");
        ASSERT_EQ(Driver.Execute("table Shades"), "ok");
        ASSERT_EQ(Driver.Execute("start"), "ok");
        ASSERT_EQ(Driver.Execute("set Shades 5"), "ok");
    }
    EXPECT_EQ(TableBytes("Shades"), Files);
    // Its transaction lock is gone with it.
    TLarderTableManager* T = Db.OpenTable("Shades", "Shades");
    // Without waiting time a transaction lock left behind would show up at once as an error of the
    // write lock. TearDown puts the timeout back.
    Engine().FWriteLockTimeout = 0;
    EXPECT_NO_THROW(T->WriteLockTable());
    T->WriteUnlockTable();
}

// --- Read-only databases ---

TEST_F(DatabaseManagerTest, ReadOnlyDatabaseRefusesChangesAndLocksWithoutEffect) {
    // Two ways to a read-only database: a lock file that carries the
    // read-only attribute, and one that can neither be created nor opened
    // (a directory stands in its way).
    for (const std::string Way : {"attribute", "unopenable"}) {
        SCOPED_TRACE(Way);
        // Each way gets its own directory, because the lock file is changed for good.
        TTempDir Dir;
        {
            // The maker's session ends with this block, before the lock file is altered, so the
            // database is opened anew under the changed conditions.
            TDatabaseDriver Maker;
            ASSERT_EQ(Maker.Execute("open Quor " + Dir.Path()), "ok");
            ASSERT_EQ(Maker.Execute("create Shades"), "ok");
        }
        const std::string LockFile = Dir / DefaultLockFileName;
        if (Way == "attribute") {
            ASSERT_EQ(chmod(LockFile.c_str(), 0444), 0);
        } else {
            // The file has to go first, since a directory cannot be created under a name that a
            // file still holds.
            std::filesystem::remove(LockFile);
            std::filesystem::create_directory(LockFile);
        }
        const std::string Files = FileBytes(Dir / "Shades.dat");

        TDatabaseDriver A;
        TDatabaseDriver B;
        ASSERT_EQ(A.Execute("timeouts 0 0 0"), "ok");
        ASSERT_EQ(A.Execute("open Quor " + Dir.Path()), "ok readonly");
        ASSERT_EQ(B.Execute("open Quor " + Dir.Path()), "ok readonly");
        EXPECT_EQ(A.Execute("create Codes"), "err " + std::to_string(errAccessDenied));
        ASSERT_EQ(A.Execute("table Shades"), "ok");
        ASSERT_EQ(B.Execute("table Shades"), "ok");
        EXPECT_TRUE(A.Table("Shades")->ReadOnly());

        // Every lock succeeds, for both sessions at once.
        EXPECT_EQ(A.Execute("write Shades"), "ok");
        // In a writable database the second write lock would be refused. Here both sessions hold
        // one, so success of a lock does not mean that others are kept out.
        EXPECT_EQ(B.Execute("write Shades"), "ok");
        EXPECT_EQ(B.Execute("read Shades"), "ok");
        EXPECT_NO_THROW(A.Table("Shades")->LockRecord(1));
        EXPECT_NO_THROW(B.Table("Shades")->LockRecord(1));
        // A transaction does not start; a change is never written.
        EXPECT_EQ(A.Execute("start"), "ok none");
        // The new value is accepted into the cache without an error; it is the flush that writes
        // nothing.
        A.Table("Shades")->SetLastAutoIncID(77);
        A.Table("Shades")->FlushBuffers();
        EXPECT_EQ(FileBytes(Dir / "Shades.dat"), Files);
        // The refused creation of Codes must not leave a data file behind either.
        EXPECT_FALSE(std::filesystem::exists(Dir / "Codes.dat"));
    }
}

} // namespace
} // namespace larder
