// The database component: name and directory forms, connect events,
// temporary and in-memory databases, keep-connection and transactions.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "engine/components/component_errors.h"
#include "engine/components/database.h"
#include "engine/components/engine.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/table_creation.h"
#include "tests/fixtures/quor_tables.h"

namespace larder::test {
namespace {

// Follows a database component through its life: its name and directory are brought to a standard
// form, connecting fires events and yields a handle, and opening a dataset connects the database
// and raises its reference count. When a table or session asks for a database that no component
// provides, the session makes a temporary one, whose survival after its last use depends on the
// keep-connections setting. Tests that need files build a TQuorTables first, which supplies the
// connected dbQuor in the session sQuor. Databases, tables and event logs are mostly locals, so
// their order of declaration decides which of them outlives the other.
TEST(ComponentsDatabase, DirectoryFormsOnAClosedDatabase) {
    struct TCase {
        const char* Given;
        const char* Kept;
    };
    // Blanks around the path and trailing slashes go, and backslashes turn into slashes: "
    // /data//  " ends as "/data". A lone "/" stays, because stripping it would leave the empty
    // directory, which means the current one at connect.
    const TCase Cases[] = {
        {"/data/", "/data"}, {"\\data\\sub\\", "/data/sub"},   {"  /data//  ", "/data"},
        {"/", "/"},          {"relative/dir", "relative/dir"}, {"", ""},
    };
    for (const TCase& Case : Cases) {
        TLarderDatabase Database;
        // Starting from another value makes the empty case meaningful: it must clear the
        // directory, not just leave it untouched.
        Database.SetDirectory("/elsewhere");
        Database.SetDirectory(Case.Given);
        EXPECT_EQ(Database.Directory(), Case.Kept) << Case.Given;
    }
}

TEST(ComponentsDatabase, NameForms) {
    EXPECT_TRUE(TLarderDatabase::IsPathName(TLarderDatabase::NormalizeName("C\\data")));
    EXPECT_FALSE(TLarderDatabase::IsPathName("dbQuor"));
    EXPECT_TRUE(TLarderDatabase::IsMemoryName("memory"));
    // Letter case and enclosing backslashes do not matter, but the rest must be the whole word, so
    // Memory2 is an ordinary name.
    EXPECT_TRUE(TLarderDatabase::IsMemoryName("\\Memory\\"));
    EXPECT_FALSE(TLarderDatabase::IsMemoryName("Memory2"));
}

TEST(ComponentsDatabase, ConnectedDatabaseKeepsItsDirectory) {
    TQuorTables Tables;
    TLarderDatabase& Database = Tables.Database();
    // Setting the value it already has is accepted while connected; only a different directory
    // raises the error.
    EXPECT_NO_THROW(Database.SetDirectory(Tables.Path()));
    try {
        Database.SetDirectory("/other");
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), SDatabaseOpen);
    }
    EXPECT_EQ(Database.Directory(), Tables.Path());
}

TEST(ComponentsDatabase, ConnectEventsInOrderAndBeforeConnectSetsTheDirectory) {
    TQuorTables Tables;
    // Declared before Database, so that the handlers, which hold the log by reference, never
    // outlive it.
    std::vector<std::string> Log;
    TLarderDatabase Database(&Tables.Session());
    Database.SetDatabaseName("dbEvents");
    // No directory is set before Open. The handler supplies it, which works only because the
    // directory is read after this event; the cast holds because the handler is attached to a
    // database.
    Database.BeforeConnect = [&](TLarderComponent& Sender) {
        Log.push_back("BeforeConnect");
        static_cast<TLarderDatabase&>(Sender).SetDirectory(Tables.Path());
    };
    Database.AfterConnect = [&](TLarderComponent&) { Log.push_back("AfterConnect"); };
    Database.BeforeDisconnect = [&](TLarderComponent&) { Log.push_back("BeforeDisconnect"); };
    Database.AfterDisconnect = [&](TLarderComponent&) { Log.push_back("AfterDisconnect"); };
    Database.Open();
    ASSERT_TRUE(Database.Connected());
    // The handle's directory ends in a slash, while the component keeps its own without one.
    EXPECT_EQ(Database.Handle()->Directory(), Tables.Path() + "/");
    EXPECT_EQ(&Database.Session(), &Tables.Session());
    Database.Close();
    EXPECT_EQ(Log, (std::vector<std::string>{"BeforeConnect", "AfterConnect", "BeforeDisconnect", "AfterDisconnect"}));
}

TEST(ComponentsDatabase, EmptyDirectoryIsTheCurrentDirectoryAtConnect) {
    TQuorTables Tables;
    const std::filesystem::path Before = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is put back as soon as Open has
    // used it. The handle still reports the directory that was current at connect.
    std::filesystem::current_path(Tables.Path());
    TLarderDatabase Database(&Tables.Session());
    Database.SetDatabaseName("dbHere");
    Database.Open();
    std::filesystem::current_path(Before);
    EXPECT_EQ(Database.Handle()->Directory(), Tables.Path() + "/");
}

TEST(ComponentsDatabase, DirectoryPathGivesATemporaryDatabaseKeptByDefault) {
    TQuorTables Tables;
    TLarderSession& Session = Tables.Session();
    auto Table = std::make_unique<TLarderTable>();
    Table->SetSessionName("sQuor");
    // The path is split at its last slash: the part before it becomes the database name and the
    // part after it the table name.
    Table->SetTableName(Tables.Path() + "/Codes");
    EXPECT_EQ(Table->DatabaseName(), Tables.Path());
    EXPECT_EQ(Table->TableName(), "Codes");
    Table->Open();
    TLarderDatabase* Temporary = Table->Database();
    ASSERT_NE(Temporary, nullptr);
    EXPECT_TRUE(Temporary->Temporary());
    EXPECT_EQ(Temporary->Directory(), Tables.Path());
    // Temporary databases are left out of the list, although this one is connected and in use.
    EXPECT_EQ(Session.GetDatabaseNames(), std::vector<std::string>{"dbQuor"});
    Table->Close();
    // The session keeps connections: the database stays, unused.
    ASSERT_EQ(Session.FindDatabase(Tables.Path()), Temporary);
    EXPECT_TRUE(Temporary->Connected());
    EXPECT_EQ(Temporary->RefCount(), 0);
    // Dropping connections removes the unused temporary database from the session, so the pointer
    // Temporary is not used below this point.
    Session.DropConnections();
    EXPECT_EQ(Session.FindDatabase(Tables.Path()), nullptr);

    Session.SetKeepConnections(false);
    // The same table gets a new temporary database here. With keep-connections off, closing the
    // last dataset is enough to remove it.
    Table->Open();
    Table->Close();
    EXPECT_EQ(Session.FindDatabase(Tables.Path()), nullptr);
}

TEST(ComponentsDatabase, NamedLikeAnUnusedTemporaryReplacesIt) {
    TQuorTables Tables;
    // The temporary database opens the current directory.
    const std::filesystem::path Before = std::filesystem::current_path();
    std::filesystem::current_path(Tables.Path());
    TLarderSession& Session = Tables.Session();
    // No component is named Ghost and the name is no path, so the session creates a temporary
    // database, which counts as in use until CloseDatabase.
    TLarderDatabase& Temporary = Session.OpenDatabase("Ghost");
    std::filesystem::current_path(Before);
    EXPECT_TRUE(Temporary.Temporary());
    TLarderDatabase Second(&Session);
    try {
        Second.SetDatabaseName("ghost");
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_EQ(std::string(E.what()), "Database name 'ghost' already exists");
    }
    Session.CloseDatabase(Temporary);
    // The same call that failed above now succeeds: the temporary is no longer in use and gives
    // way to the named component.
    Second.SetDatabaseName("ghost");
    EXPECT_EQ(Session.FindDatabase("GHOST"), &Second);
}

TEST(ComponentsDatabase, KeepConnectionDecidesAfterTheLastDataset) {
    TQuorTables Tables;
    TLarderDatabase& Database = Tables.Database();
    // Closed first, so that opening the table has to connect the database by itself.
    Database.Close();
    auto Table = Tables.Table("Codes");
    Table->Open();
    EXPECT_TRUE(Database.Connected());
    EXPECT_EQ(Database.RefCount(), 1);
    Table->Close();
    EXPECT_TRUE(Database.Connected());
    // Accepted while the database is connected, unlike SetKeepTablesOpen, which raises an error
    // then.
    Database.SetKeepConnection(false);
    Table->Open();
    Table->Close();
    EXPECT_FALSE(Database.Connected());
    // Disconnecting closes the datasets still open.
    Table->Open();
    Database.Close();
    EXPECT_FALSE(Table->Active());
}

TEST(ComponentsDatabase, InMemoryDatabaseHoldsTables) {
    TLarderSession Session;
    Session.SetSessionName("sMemory");
    TLarderDatabase Database(&Session);
    // This name alone makes the database an in-memory one; no directory is set.
    Database.SetDatabaseName("Memory");
    Database.Open();
    ASSERT_TRUE(Database.Connected());
    EXPECT_TRUE(Database.Handle()->GetInMemory());
    // Tables are created through the manager behind the handle, so the database must be connected
    // before this line.
    CreateTable(*Database.Handle(), "Codes", QuorCodesDesign());
    // Finds its database by session and database name only, and is destroyed before both because
    // it is declared last.
    TLarderTable Table;
    Table.SetSessionName("sMemory");
    Table.SetDatabaseName("Memory");
    Table.SetTableName("Codes");
    Table.Open();
    Table.Insert();
    Table.FieldByName("CodeType").SetAsString("WL");
    Table.FieldByName("Code").SetAsString("M1");
    Table.Post();
    EXPECT_EQ(Table.RecordCount(), 1);
    EXPECT_EQ(Session.GetTableNames("Memory"), std::vector<std::string>{"Codes"});
}

TEST(ComponentsDatabase, TransactionEventsAndCommit) {
    TQuorTables Tables;
    TLarderDatabase& Database = Tables.Database();
    std::vector<std::string> Log;
    Database.OnStartTransaction = [&](TLarderComponent&) { Log.push_back("start"); };
    Database.OnCommit = [&](TLarderComponent&) { Log.push_back("commit"); };
    Database.OnRollback = [&](TLarderComponent&) { Log.push_back("rollback"); };
    auto Codes = Tables.Table("Codes");
    Codes->Open();
    Database.StartTransaction();
    EXPECT_TRUE(Database.InTransaction());
    Codes->Insert();
    Codes->FieldByName("CodeType").SetAsString("X");
    Codes->FieldByName("Code").SetAsString("T1");
    Codes->Post();
    Database.Rollback();
    // The table stayed open across the rollback, so it is refreshed before the search for the row
    // that was undone.
    Codes->Refresh();
    EXPECT_FALSE(Codes->Locate("CodeType;Code", {"X", "T1"}));
    Database.StartTransaction();
    Codes->Insert();
    Codes->FieldByName("CodeType").SetAsString("X");
    // A key different from the T1 that was rolled back, so that finding it can only be due to the
    // second transaction.
    Codes->FieldByName("Code").SetAsString("T2");
    Codes->Post();
    Database.Commit();
    EXPECT_FALSE(Database.InTransaction());
    EXPECT_TRUE(Codes->Locate("CodeType;Code", {"X", "T2"}));
    EXPECT_EQ(Log, (std::vector<std::string>{"start", "rollback", "start", "commit"}));
}

} // namespace
} // namespace larder::test
