// Names, masks, attributes and directories of the platform layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "engine/os/file_system.h"
#include "tests/helpers/temp_dir.h"

namespace larder::os {
namespace {

TEST(FileSystemTest, MasksMatchWithoutRegardToCase) {
    struct TCase {
        const char* Name;
        const char* Mask;
        bool Expected;
    };
    // The mask must cover the whole name, so "c?des" fails on "Codes.dat", yet "*.*" also accepts
    // a name without a dot. In "abcabd" the star first tries "ab" at position 0, meets c instead
    // of d, and must go back and match at position 3.
    const TCase Cases[] = {
        {"Shades.dat", "*.dat", true},
        {"SHADES.DAT", "*.dat", true},
        {"Shades.idx", "*.dat", false},
        {"Shades", "*.*", true},
        {"a.b.c", "*.c", true},
        {"Codes.dat", "c?des.*", true},
        {"Codes.dat", "c?des", false},
        {"", "*", true},
        {"x", "", false},
        {"abcabd", "*abd", true},
        {"Shades.dat", "shades.dat", true},
    };
    for (const TCase& C : Cases) EXPECT_EQ(MatchesMask(C.Name, C.Mask), C.Expected) << C.Name << " ~ " << C.Mask;
}

TEST(FileSystemTest, ReadOnlyAttributeIsTheAbsenceOfEveryWriteBit) {
    test::TTempDir Dir;
    const std::string Path = Dir / "f.dat";
    std::ofstream(Path) << "x";
    struct TCase {
        mode_t Mode;
        bool ReadOnly;
    };
    // One write bit for anyone is enough: 0464 is writable through the group alone, and 0222
    // counts as writable though nobody may read it. The answer comes from the mode bits, not from
    // what the current user may do.
    const TCase Cases[] = {{0644, false}, {0444, true}, {0400, true}, {0464, false}, {0000, true}, {0222, false}};
    for (const TCase& C : Cases) {
        ASSERT_EQ(chmod(Path.c_str(), C.Mode), 0);
        TFileAttributes Attributes;
        ASSERT_TRUE(GetFileAttributes(Path, Attributes));
        EXPECT_EQ(Attributes.ReadOnly, C.ReadOnly) << std::oct << C.Mode;
        EXPECT_FALSE(Attributes.IsDirectory);
    }
    TFileAttributes Attributes;
    EXPECT_FALSE(GetFileAttributes(Dir / "missing", Attributes));
}

TEST(FileSystemTest, NamesResolveToAFileDifferingOnlyInCase) {
    test::TTempDir Dir;
    std::ofstream(Dir / "Stock.DAT") << "x";
    // An exact or case-differing match gives the name as stored on disk; without a match the name
    // comes back unchanged, so it can still be used to create a file.
    EXPECT_EQ(ResolveFileName(Dir / "stock.dat"), Dir / "Stock.DAT");
    EXPECT_EQ(ResolveFileName(Dir / "Stock.DAT"), Dir / "Stock.DAT");
    EXPECT_EQ(ResolveFileName(Dir / "other.dat"), Dir / "other.dat");
    EXPECT_TRUE(FileExists(Dir / "STOCK.dat"));
}

TEST(FileSystemTest, TempDirectoryEndsWithASeparator) {
    const char* Saved = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the text that getenv pointed to. The variable belongs
    // to the whole process, so it is put back for later tests.
    const std::string Keep = Saved != nullptr ? Saved : "";
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(TempDirectory(), "/var/tmp/");
    setenv("TMPDIR", "/var/tmp/", 1);
    EXPECT_EQ(TempDirectory(), "/var/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(TempDirectory(), "/tmp/");
    if (Saved != nullptr)
        setenv("TMPDIR", Keep.c_str(), 1);
    EXPECT_FALSE(CurrentDirectory().empty());
}

} // namespace
} // namespace larder::os
