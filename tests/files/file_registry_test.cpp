// The registry's rules: sharing of file objects, errAccessDenied refusals, temporary
// files, memory files, renames and deletes, names and the read-only attribute.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "engine/files/engine_file.h"
#include "engine/files/file.h"
#include "engine/files/file_registry.h"
#include "engine/managers/engine_manager.h"
#include "tests/helpers/error_of.h"
#include "tests/helpers/temp_dir.h"

namespace larder {
namespace {

// Opens, creates, renames and deletes files through engine files and straight through the
// registry, then checks who is refused, what stays on disk and what stays registered. Each test
// gets a fresh directory with a ten-byte table; Make prepares an engine file, and the test itself
// then opens or creates it. An engine file's failures are raised and turned into a code by
// test::ErrorOf, while the registry's own calls return a negated code. The registry is the one
// held by Engine(), so a memory file left in it would outlive its test; the clearing test builds a
// separate registry instead.
class FileRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Dir.Path().empty());
        Path = Dir / "table.dat";
        // Each digit equals its own offset, so a byte read back tells the position it was read
        // from. Later checks also count on the size of ten.
        std::ofstream(Path) << "0123456789";
    }
    // The result is configured but not opened, and the caller owns it. Tests also rely on its
    // destruction to close a file that is still open.
    std::unique_ptr<TLarderEngineFile> Make(const std::string& Name, bool Exclusive = false, bool Memory = false) {
        auto File = std::make_unique<TLarderEngineFile>();
        File->SetFileName(Name);
        File->SetExclusive(Exclusive);
        File->SetInMemory(Memory);
        return File;
    }
    TLarderFileRegistry& Registry() { return Engine().FileRegistry(); }

    test::TTempDir Dir;
    std::string Path;
};

TEST_F(FileRegistryTest, SecondOpenIsRefusedWhenEitherIsExclusive) {
    struct TCase {
        bool FirstExclusive;
        bool SecondExclusive;
        uint16_t Expected;
    };
    const TCase Cases[] = {
        {false, false, 0},
        {false, true, errAccessDenied},
        {true, false, errAccessDenied},
        {true, true, errAccessDenied},
    };
    // The disk pass deletes Path only after its four cases, and the memory pass uses a name of its
    // own, so neither disturbs the other.
    for (bool Memory : {false, true}) {
        const std::string Name = Memory ? "Memory/t.dat" : Path;
        if (Memory)
            Make(Name, true, true)->CreateFile(); // closed at once, survives in memory
        for (const TCase& C : Cases) {
            SCOPED_TRACE(testing::Message()
                         << "memory " << Memory << " first " << C.FirstExclusive << " second " << C.SecondExclusive);
            // Both files of the previous case were destroyed at the end of its scope, so this
            // first open meets no other user, even when it asks for exclusive use.
            auto First = Make(Name, C.FirstExclusive, Memory);
            First->OpenFile();
            auto Second = Make(Name, C.SecondExclusive, Memory);
            EXPECT_EQ(test::ErrorOf([&] { Second->OpenFile(); }), C.Expected);
            // A refused open must leave the engine file closed, not half attached to the shared
            // object.
            EXPECT_EQ(Second->IsOpen(), C.Expected == 0);
            // Creating, renaming or deleting a file in use is refused too.
            auto Creator = Make(Name, false, Memory);
            EXPECT_EQ(test::ErrorOf([&] { Creator->CreateFile(); }), errAccessDenied);
            // Registry calls return the error negated instead of raising it, which keeps failures
            // apart from zero and positive results.
            EXPECT_EQ(Registry().RenameFile(Name, Memory, Name + ".new"), -int32_t{errAccessDenied});
            EXPECT_EQ(Registry().DeleteFile(Name, Memory), -int32_t{errAccessDenied});
        }
        // Nobody holds the file any more, so the delete that was refused inside the loop now
        // succeeds. It also takes the memory file out of the engine's registry.
        EXPECT_EQ(Registry().DeleteFile(Name, Memory), 0);
    }
}

TEST_F(FileRegistryTest, TwoEngineFilesShareOneObjectAndOneDescriptor) {
    auto First = Make(Path);
    auto Second = Make(Path);
    First->OpenFile();
    Second->OpenFile();
    ASSERT_EQ(First->BaseFile(), Second->BaseFile());
    EXPECT_EQ(First->BaseFile()->UseCount(), 2u);
    // The object is shared but the handles are not: a handle identifies one engine file's use of
    // it.
    EXPECT_NE(First->Handle(), Second->Handle());

    // Each handle keeps its own position over the one descriptor.
    First->Seek(2);
    // With a single shared position the second seek would win and the reads would give '5' and
    // '6'. Separate positions give '2' and '5'.
    Second->Seek(5);
    char A = 0, B = 0;
    First->Read(&A, 1);
    Second->Read(&B, 1);
    EXPECT_EQ(A, '2');
    EXPECT_EQ(B, '5');
    First->Seek(0);
    First->Write("X", 1);

    // Kept only to compare addresses: the object must stay the same one after its first user has
    // closed.
    const TLarderFile* Shared = First->BaseFile();
    First->CloseFile();
    int32_t Index = 0;
    ASSERT_TRUE(Registry().FindFile(Path, false, Index));
    EXPECT_EQ(Second->BaseFile(), Shared);
    // Second stands at offset 6 after its earlier read, so it has to go back to see the byte that
    // First wrote at 0.
    Second->Seek(0);
    Second->Read(&B, 1);
    EXPECT_EQ(B, 'X') << "closing one engine file leaves the other working";
    Second->CloseFile();
    EXPECT_FALSE(Registry().FindFile(Path, false, Index)) << "a disk file leaves the registry at its last close";
}

TEST_F(FileRegistryTest, TemporaryFileIsDeletedAtLastClose) {
    const std::string Name = Dir / "scratch.tmp";
    auto Creator = Make(Name);
    // The flag is set before the file is created, and the close further down then removes the file
    // from disk.
    Creator->SetTemporary(true);
    Creator->CreateFile();
    Creator->Write("abc", 3);
    Creator->CloseFile();
    EXPECT_FALSE(std::filesystem::exists(Name));

    // Opened twice: gone only when both are closed.
    std::ofstream(Name) << "x";
    auto First = Make(Name);
    auto Second = Make(Name);
    // Only First is marked temporary, yet Second is the last to close and the file still goes. The
    // mark therefore belongs to the shared object and not to whichever engine file closes last.
    First->SetTemporary(true);
    First->OpenFile();
    Second->OpenFile();
    First->CloseFile();
    EXPECT_TRUE(std::filesystem::exists(Name));
    Second->CloseFile();
    EXPECT_FALSE(std::filesystem::exists(Name));
}

TEST_F(FileRegistryTest, MemoryFilesSurviveClosingUnlessTemporary) {
    const std::string Name = "Memory/Stock.dat";
    auto Missing = Make(Name, false, true);
    // A memory file has to be created before it can be opened; opening an unknown name does not
    // make one.
    EXPECT_EQ(test::ErrorOf([&] { Missing->OpenFile(); }), errFileNotFound);

    auto File = Make(Name, false, true);
    File->CreateFile();
    // 70000 is more than 16 bits can hold: a size cut to 16 bits would come back as 4464.
    std::string Big(70000, 'q');
    File->Write(Big.data(), static_cast<uint32_t>(Big.size()));
    File->CloseFile();
    EXPECT_TRUE(Registry().FileExists(Name, true, false));
    EXPECT_TRUE(Registry().FileExists("  memory/STOCK.DAT ", true, false)) << "names ignore case and blanks";
    EXPECT_TRUE(Registry().FileExists("\tmemory/stock.dat\r\n", true, false)) << "control characters trim too";

    // The same engine file is opened again, and the full size shows that the content was kept
    // while nobody had it open.
    File->OpenFile();
    EXPECT_EQ(File->GetSize(), 70000u);
    File->CloseFile();

    EXPECT_EQ(Registry().RenameFile(Name, true, "Memory/Moved.dat"), 0);
    EXPECT_FALSE(Registry().FileExists(Name, true, false));
    EXPECT_EQ(Registry().DeleteFile("Memory/Moved.dat", true), 0);
    // The second delete reports not found, which proves that the first one removed the entry.
    EXPECT_EQ(Registry().DeleteFile("Memory/Moved.dat", true), -int32_t{errFileNotFound});

    auto Temp = Make("Memory/Temp.dat", false, true);
    Temp->SetTemporary(true);
    Temp->CreateFile();
    Temp->CloseFile();
    EXPECT_FALSE(Registry().FileExists("Memory/Temp.dat", true, false));
}

TEST_F(FileRegistryTest, ReadOnlyAttributeComesFromTheModeBits) {
    // The tests run as root, who could open the file for writing anyway.
    ASSERT_EQ(chmod(Path.c_str(), 0444), 0);
    auto File = Make(Path);
    File->OpenFile();
    // Nobody asked for read-only access here; both answers follow from the 0444 mode alone.
    EXPECT_TRUE(File->ReadOnly());
    EXPECT_TRUE(File->MarkedReadOnly());
    // A later open that wants to write shares the read-only descriptor.
    auto Second = Make(Path);
    Second->OpenFile();
    EXPECT_TRUE(Second->ReadOnly());
    EXPECT_TRUE(Second->MarkedReadOnly());
    // The shared open itself succeeds, and the refusal comes only when something is written.
    EXPECT_EQ(test::ErrorOf([&] { Second->Write("x", 1); }), errWriteError);
    Second->CloseFile();
    File->CloseFile();
    // The attribute forbids replacing the file, even for root.
    auto Creator = Make(Path);
    EXPECT_EQ(test::ErrorOf([&] { Creator->CreateFile(); }), errAccessDenied);
    // Still ten bytes, so the refused creation did not empty the file first.
    EXPECT_EQ(std::filesystem::file_size(Path), 10u);

    ASSERT_EQ(chmod(Path.c_str(), 0644), 0);
    // File reported read-only after its earlier open, so the request is set back before the same
    // object is opened on the now writable file.
    File->SetReadOnly(false);
    File->OpenFile();
    EXPECT_FALSE(File->ReadOnly());
    EXPECT_FALSE(File->MarkedReadOnly());
    File->CloseFile();

    // A read-only request is granted as asked; a later writer still writes.
    auto Reader = Make(Path);
    Reader->SetReadOnly(true);
    Reader->OpenFile();
    EXPECT_TRUE(Reader->ReadOnly());
    auto Writer = Make(Path);
    // Reader still has the file open, so Writer joins an object first opened for reading only and
    // must nevertheless be able to write.
    Writer->OpenFile();
    EXPECT_FALSE(Writer->ReadOnly());
    Writer->Write("w", 1);
}

TEST_F(FileRegistryTest, MissingFileRaises11010WithTheSystemNumberKept) {
    auto File = Make(Dir / "absent.dat");
    EXPECT_EQ(test::ErrorOf([&] { File->OpenFile(); }), errFileNotFound);
    // The engine's own code is checked first; the system's number and the full file name are then
    // read from the last error, before another call could replace them.
    EXPECT_EQ(Engine().LastError().FLastOSErrorNumber, static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(Engine().LastError().FLastErrorTableName, Dir / "absent.dat");
}

TEST_F(FileRegistryTest, NameDifferingOnlyInCaseOpensTheExistingFile) {
    auto File = Make(Dir / "TABLE.DAT");
    File->OpenFile();
    char C = 0;
    File->Read(&C, 1);
    // A '0' shows that the existing table was opened and not a new, empty file under the
    // upper-case name.
    EXPECT_EQ(C, '0');
    EXPECT_TRUE(Registry().FileExists(Dir / "Table.Dat", false, false));
    // The same file under another spelling shares the object.
    auto Other = Make(Dir / "table.DAT", true);
    // File still has the table open as shared, so an exclusive request under another spelling is
    // refused only if both spellings lead to the same file.
    EXPECT_EQ(test::ErrorOf([&] { Other->OpenFile(); }), errAccessDenied);
}

TEST_F(FileRegistryTest, RenameNeverReplacesAndDeleteOfUnregisteredFiles) {
    const std::string Other = Dir / "other.dat";
    std::ofstream(Other) << "keep";
    EXPECT_EQ(Registry().RenameFile(Path, false, Other), -int32_t{errAccessDenied});
    EXPECT_EQ(std::filesystem::file_size(Other), 4u) << "the existing file is not replaced";
    EXPECT_EQ(Registry().RenameFile(Path, false, Dir / "renamed.dat"), 0);
    EXPECT_TRUE(std::filesystem::exists(Dir / "renamed.dat"));
    // The earlier rename moved the file away, so its old name is no longer a valid source.
    EXPECT_EQ(Registry().RenameFile(Path, false, Dir / "again.dat"), -int32_t{errFileNotFound});
    EXPECT_EQ(Registry().DeleteFile(Dir / "renamed.dat", false), 0);
    EXPECT_EQ(Registry().DeleteFile(Dir / "renamed.dat", false), -int32_t{errFileNotFound});

    auto File = Make(Other);
    File->OpenFile();
    EXPECT_EQ(test::ErrorOf([&] { File->RenameFile(Dir / "x.dat"); }), errAccessDenied) << "in use";
    // After a refused rename the engine file must still carry the name that exists on disk.
    EXPECT_EQ(File->FileName(), Other);
}

TEST_F(FileRegistryTest, ClearingReleasesEveryFileAndDeletesTemporaryOnes) {
    // A registry of its own, so that no engine file of other tests is touched.
    TLarderFileRegistry Local(Engine());
    TLarderFile* Kept = nullptr;
    TLarderFile* Scratch = nullptr;
    TLarderFile* Memory = nullptr;
    bool ReadOnly = false, Marked = false;
    // Called directly, OpenFile and CreateFile return a positive number on success and hand the
    // file object back through the last argument.
    ASSERT_GT(Local.OpenFile(Path, false, false, false, true, ReadOnly, Marked, Kept), 0);
    ASSERT_GT(Local.CreateFile(Dir / "scratch.tmp", false, false, true, Scratch), 0);
    ASSERT_GT(Local.CreateFile("Memory/x.dat", true, false, false, Memory), 0);
    // Three files are registered but two are counted: the flag chooses between disk files and
    // memory files.
    EXPECT_EQ(Local.Count(false), 2u);
    // The three pointers must not be used after this. Kept is filled again by the open further
    // down.
    Local.Clear();
    EXPECT_EQ(Local.Count(false), 0u);
    EXPECT_EQ(Local.Count(true), 0u);
    EXPECT_TRUE(std::filesystem::exists(Path));
    EXPECT_FALSE(std::filesystem::exists(Dir / "scratch.tmp"));
    // The exclusive open is gone with its descriptor.
    EXPECT_GT(Local.OpenFile(Path, false, false, false, true, ReadOnly, Marked, Kept), 0);
    EXPECT_EQ(Local.CloseFile(Kept, false, 1), 0);
    // The first close removed the file from the registry, so the same pointer is now answered with
    // not found.
    EXPECT_EQ(Local.CloseFile(Kept, false, 1), -int32_t{errFileNotFound});
}

TEST_F(FileRegistryTest, FileNamesAndTempNames) {
    std::ofstream(Dir / "b.DAT") << "";
    std::ofstream(Dir / "c.idx") << "";
    // A directory whose name fits the pattern, to show that only files are listed.
    std::filesystem::create_directory(Dir / "sub.dat");
    std::vector<std::string> Names;
    Registry().GetFileNames(false, Dir / "*.dat", Names, false, false);
    // "b.DAT" fits "*.dat" despite its case. With both flags off, the names come back without
    // directory and extension, and in sorted order.
    EXPECT_EQ(Names, (std::vector<std::string>{"b", "table"}));
    Names.clear();
    Registry().GetFileNames(false, Dir / "*.*", Names, true, true);
    EXPECT_EQ(Names, (std::vector<std::string>{Dir / "b.DAT", Dir / "c.idx", Dir / "table.dat"}));

    std::string First, Second;
    Registry().GetTempFileName(Dir.Path() + "/", ".dat", First, false, false);
    // The number stands just before the extension, so the last five characters show it: 0 for the
    // first name.
    EXPECT_EQ(First.substr(First.size() - 5), "0.dat");
    // The name has to be taken on disk before the next request, which then moves on from 0 to 1.
    std::ofstream(First) << "";
    Registry().GetTempFileName(Dir.Path() + "/", ".dat", Second, false, false);
    EXPECT_NE(First, Second);
    EXPECT_EQ(Second.substr(Second.size() - 5), "1.dat");
}

} // namespace
} // namespace larder
