// The databases of a session: one database manager per directory, shared
// with use counts, the limit of 512 directories, closing and resetting.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/library/handle_objects_error.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/os/process_directories.h"
#include "tests/helpers/database_driver.h"
#include "tests/helpers/temp_dir.h"

namespace larder {
namespace {

using test::TTempDir;

class SessionDatabasesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureEngine();
        FSession = Engine().StartSession();
    }
    void TearDown() override { Engine().CloseSession(FSession); }

    TTempDir FDir;
    TLarderSessionManager* FSession = nullptr;
};

TEST_F(SessionDatabasesTest, OneDirectoryIsOneDatabaseWithUseCounts) {
    // The same directory however it is written: letter case, trailing
    // separator, surrounding blanks. Names do not matter unless compared.
    const std::string Upper = [&] {
        std::string U = FDir.Path();
        // Only the last component's case changes; the rest must still exist
        // for the first open.
        const size_t Slash = U.rfind('/');
        for (size_t I = Slash + 1; I < U.size(); ++I)
            U[I] = static_cast<char>(std::toupper(static_cast<unsigned char>(U[I])));
        return U;
    }();
    TLarderDatabaseManager* First = FSession->OpenDatabase("Quor", FDir.Path());
    TLarderDatabaseManager* Second = FSession->OpenDatabase("Other", " " + Upper + "/ ");
    EXPECT_EQ(First, Second);
    EXPECT_EQ(First->UseCount(), 2);
    EXPECT_EQ(First->Directory(), FDir.Path() + "/");
    EXPECT_EQ(First->GetProperDatabaseName(), FDir.Path());
    EXPECT_EQ(First->Handle(), 1);
    EXPECT_TRUE(std::filesystem::exists(FDir / DefaultLockFileName));

    // Compared by name as well, another name is another database.
    TLarderDatabaseManager* Named = FSession->OpenDatabase("Other", FDir.Path(), false, false, true);
    EXPECT_NE(Named, First);
    EXPECT_EQ(Named->Handle(), 2);
    FSession->CloseDatabase(Named);

    FSession->CloseDatabase(First);
    EXPECT_TRUE(FSession->GetHasOpenDirectories());
    EXPECT_EQ(First->UseCount(), 1);
    FSession->CloseDatabase(First);
    EXPECT_FALSE(FSession->GetHasOpenDirectories());
    // A third close finds nothing to close.
    FSession->CloseDatabase(First);
    EXPECT_FALSE(FSession->GetHasOpenDirectories());
}

TEST_F(SessionDatabasesTest, EmptyPathIsTheCurrentDirectoryExceptForTheMemoryDatabase) {
    const std::filesystem::path Previous = std::filesystem::current_path();
    std::filesystem::current_path(FDir.Path());
    TLarderDatabaseManager* Current = FSession->OpenDatabase("Quor", "");
    TLarderDatabaseManager* Memory = FSession->OpenDatabase("MEMORY", "");
    std::filesystem::current_path(Previous);

    EXPECT_EQ(Current->Directory(), os::CurrentDirectoryPath().empty() ? "" : FDir.Path() + "/");
    EXPECT_FALSE(Current->GetInMemory());
    EXPECT_EQ(Memory->Directory(), "");
    EXPECT_TRUE(Memory->GetInMemory());
    EXPECT_NE(Current, Memory);
    // The in-memory database leaves the disk alone.
    EXPECT_FALSE(Memory->ReadOnly());
    EXPECT_TRUE(Engine().FileRegistry().FileExists(DefaultLockFileName, true, true));
    // A path of blanks stays empty, without a separator.
    EXPECT_EQ(FSession->OpenDatabase("Memory", "   "), Memory);
    EXPECT_EQ(Memory->UseCount(), 2);
}

TEST_F(SessionDatabasesTest, The513thDirectoryIsRefusedAndNothingIsRegistered) {
    // In-memory databases under distinct paths: 512 directories without
    // touching the disk.
    for (int I = 1; I <= MaxSessionDatabases; ++I) {
        TLarderDatabaseManager* Db = FSession->OpenDatabase("Memory", "/limit/" + std::to_string(I));
        ASSERT_EQ(Db->Handle(), I);
    }
    try {
        FSession->OpenDatabase("Quor", FDir.Path());
        FAIL() << "a 513th directory was accepted";
    } catch (const ELarderEngineError&) {
        FAIL() << "the limit is a plain failure, not an engine error";
    } catch (const std::exception& E) {
        EXPECT_STREQ(E.what(), "Handle objects container capacity (512) exceeded");
    }
    EXPECT_EQ(FSession->DatabaseManagers().Count(), MaxSessionDatabases);
    EXPECT_FALSE(std::filesystem::exists(FDir / DefaultLockFileName));
    // A directory already open is still shared.
    EXPECT_EQ(FSession->OpenDatabase("Memory", "/limit/7")->UseCount(), 2);

    // Closing one makes room, and the freed handle is the one given out.
    FSession->CloseDatabase(FSession->DatabaseManagers().Find(300));
    TLarderDatabaseManager* Db = FSession->OpenDatabase("Quor", FDir.Path());
    EXPECT_EQ(Db->Handle(), 300);
}

TEST_F(SessionDatabasesTest, ClosingADatabaseClosesItsTables) {
    TLarderDatabaseManager* Db = FSession->OpenDatabase("Quor", FDir.Path());
    CreateTable(*Db, "Shades", test::SmallTableDesign());
    Db->OpenTable("Shades", "Shades");
    FSession->CloseDatabase(Db);
    // The files are free: another session opens the table exclusively.
    test::TDatabaseDriver Other;
    TLarderDatabaseManager* OtherDb = Other.Session().OpenDatabase("Quor", FDir.Path());
    EXPECT_NO_THROW(OtherDb->OpenTable("Shades", "Shades", true, false, false, false, true));
}

TEST_F(SessionDatabasesTest, ResetDatabasesWithCursorsClosesEveryTable) {
    TTempDir Second;
    TLarderDatabaseManager* A = FSession->OpenDatabase("Quor", FDir.Path());
    TLarderDatabaseManager* B = FSession->OpenDatabase("Quor", Second.Path());
    CreateTable(*A, "Shades", test::SmallTableDesign());
    CreateTable(*B, "Codes", test::SmallTableDesign());
    A->OpenTable("Shades", "Shades");
    B->OpenTable("Codes", "Codes");
    FSession->ResetDatabases(false);
    EXPECT_TRUE(A->HasOpenTables());
    FSession->ResetDatabases(true);
    EXPECT_FALSE(A->HasOpenTables());
    EXPECT_FALSE(B->HasOpenTables());
    EXPECT_TRUE(FSession->GetHasOpenDirectories());
}

} // namespace
} // namespace larder
