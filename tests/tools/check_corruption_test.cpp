// Flips and truncates bytes of valid tables, then checks, shows and opens
// each damaged copy: every run must end in a report or an engine error, never
// in a crash, a hang or a sanitizer finding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "engine/errors/engine_error.h"
#include "engine/managers/table_manager.h"
#include "tests/fixtures/hand_built_table.h"
#include "tests/fixtures/test_table_owner.h"
#include "tests/helpers/long_tests.h"
#include "tests/helpers/temp_dir.h"
#include "tools/tool.h"

namespace larder::tool {
namespace {

using test::TTempDir;

// A file that does not exist gives an empty vector and no error. The test relies on this to pass
// over files the table does not have.
std::vector<uint8_t> ReadBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

// The old content is cut off first, so a shortened copy does not keep the tail of the longer file.
// The temporary stream closes at the end of the statement, so the bytes are written before
// anything opens the file again.
void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream(Path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// The tool runs inside the test's own process, so a crash in it ends the test. Its output is
// dropped and only the exit code is judged.
int RunArgs(const std::vector<std::string>& Args) {
    std::ostringstream Out, Err;
    return RunTool(Args, Out, Err);
}

// Name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct TCorruptionCase {
    const char* Name;
    const char* Schema;
    bool Encrypted;
    bool WithContent; // records, an index page and a memo written by hand
};

class CheckCorruptionTest : public ::testing::TestWithParam<TCorruptionCase> {};

TEST_P(CheckCorruptionTest, EveryDamagedCopyEndsInAReportOrARefusal) {
    TTempDir Dir;
    {
        std::ofstream(Dir / "schema.json") << GetParam().Schema;
        std::ofstream(Dir / "pw") << "pw\n";
    }
    std::vector<std::string> Create = {"create", Dir.Path(), "T", "--schema", Dir / "schema.json"};
    std::vector<std::string> Check = {"check", Dir.Path(), "T"};
    std::vector<std::string> Info = {"info", Dir.Path(), "T", "--json"};
    // The loop goes over pointers, because the options must be added to the three argument lists
    // themselves and not to copies.
    if (GetParam().Encrypted)
        for (auto* Args : {&Create, &Check, &Info}) {
            Args->push_back("--password-file");
            Args->push_back(Dir / "pw");
        }
    ASSERT_EQ(RunArgs(Create), 0);
    if (GetParam().WithContent)
        test::AddHandBuiltContent(Dir / "T");
    // The undamaged table must pass, or the codes seen later could not be put down to the damage.
    ASSERT_EQ(RunArgs(Check), 0);

    const std::vector<std::string> Extensions = {".dat", ".idx", ".blb"};
    std::vector<std::vector<uint8_t>> Originals;
    // Originals runs parallel to Extensions: the same index means the same file in both.
    for (const std::string& Extension : Extensions) Originals.push_back(ReadBytes(Dir / ("T" + Extension)));
    test::TTestTableOwner Owner(Dir.Path());
    Owner.GetSessionManager().AddPassword("pw");

    // Checks, shows and opens the damaged table, then puts every file back
    // (opening may re-create an unreadable index file).
    auto Attempt = [&](const std::string& Label, bool WithInfo, bool MayBeClean) {
        // A code other than 0, 1 or 2 always fails, and 0 passes only where the caller says that
        // the damage may go unnoticed.
        const int Code = RunArgs(Check);
        EXPECT_TRUE(Code == 1 || Code == 2 || (MayBeClean && Code == 0)) << Label << ": check gave " << Code;
        if (WithInfo) {
            const int InfoCode = RunArgs(Info);
            EXPECT_TRUE(InfoCode == 0 || InfoCode == 1) << Label;
        }
        {
            // The inner scope destroys the table before the files are written back, so it no
            // longer holds them at that point. Only engine errors are caught, and any other
            // exception fails the test.
            TLarderTableManager Table(Owner);
            Table.SetTableName("T");
            try {
                Table.OpenTable();
                Table.CloseTable();
            } catch (const ELarderEngineError&) {
                // A refused open must not leave the table half open.
                EXPECT_FALSE(Table.IsOpen()) << Label;
            }
        }
        for (std::size_t I = 0; I < Extensions.size(); ++I)
            if (!Originals[I].empty())
                WriteBytes(Dir / ("T" + Extensions[I]), Originals[I]);
    };

    // The fixed seed makes a rerun of the same build choose the same offsets, so a failure can be
    // repeated from its label.
    std::mt19937 Random(20240611);
    for (std::size_t F = 0; F < Extensions.size(); ++F) {
        const std::string Path = Dir / ("T" + Extensions[F]);
        const std::vector<uint8_t>& Original = Originals[F];
        if (Original.empty())
            continue;
        // Every byte of the header and the first definitions once, then a
        // spread of random bytes, then the content after the headers.
        std::vector<std::pair<std::size_t, uint8_t>> Flips;
        // Takes the even offsets below 512 and flips one bit in each. The bit moves on with every
        // step: offset 0 gets bit 0, offset 2 bit 1, offset 14 bit 7, and offset 16 bit 0 again.
        for (std::size_t I = 0; I < std::min<std::size_t>(Original.size(), 512); I += 2)
            Flips.emplace_back(I, static_cast<uint8_t>(1u << (I / 2 % 8)));
        // The mask lies between 1 and 255. A mask of 0 would leave the byte as it was and test
        // nothing.
        for (int I = 0; I < 100 * larder::test::LongTestFactor(); ++I)
            Flips.emplace_back(Random() % Original.size(), static_cast<uint8_t>(Random() % 255 + 1));
        // Covers the last 200 bytes, or the whole file if it is shorter. The size is compared
        // first because the unsigned subtraction would wrap around. Here the bit runs from the top
        // down: 0x80 where the offset divides by 8, 0x01 seven bytes later.
        for (std::size_t I = Original.size() > 200 ? Original.size() - 200 : 0; I < Original.size(); ++I)
            Flips.emplace_back(I, static_cast<uint8_t>(0x80u >> (I % 8)));
        // Each flip starts from the original, so damage never adds up and the label names the one
        // changed byte. The info command joins in only at offsets that divide by 4.
        for (const auto& [Offset, Mask] : Flips) {
            std::vector<uint8_t> Damaged = Original;
            Damaged[Offset] ^= Mask;
            WriteBytes(Path, Damaged);
            // Some bytes are reserved or unused: flipping them harms nothing.
            Attempt(Extensions[F] + " offset " + std::to_string(Offset), Offset % 4 == 0, true);
        }
        // Lengths that would not shorten the file are skipped: a file of 300 bytes is cut to 0, 1,
        // 150 and 299. A cut must be noticed, so code 0 is not accepted here. Empty originals were
        // passed over above, so size() - 1 cannot wrap.
        for (std::size_t Length : {std::size_t{0}, std::size_t{1}, std::size_t{511}, std::size_t{512},
                                   Original.size() / 2, Original.size() - 1}) {
            if (Length >= Original.size())
                continue;
            WriteBytes(Path, std::vector<uint8_t>(Original.begin(), Original.begin() + static_cast<long>(Length)));
            Attempt(Extensions[F] + " cut to " + std::to_string(Length), true, false);
        }
    }
    // A clean result at the end shows that the attempts put the files back as they were.
    EXPECT_EQ(RunArgs(Check), 0);
}

// Hand-written content is added only to an unencrypted table. The encrypted one is damaged as the
// create command left it.
INSTANTIATE_TEST_SUITE_P(
    Tables, CheckCorruptionTest,
    ::testing::Values(TCorruptionCase{"Plain",
                                      R"({"fields": [{"name": "Code", "type": "VARCHAR", "length": 8},
                                       {"name": "Qty", "type": "INTEGER", "default": "0"},
                                       {"name": "Notes", "type": "MEMO", "compression": 6}],
                            "primaryIndex": {"fields": ["Code"]},
                            "indexes": [{"name": "ByQty", "fields": ["Qty"], "compression": 3}]})",
                                      false, false},
                      TCorruptionCase{"WithContent", test::HandBuiltSchema, false, true},
                      TCorruptionCase{"Encrypted",
                                      R"({"encrypted": true, "blobBlockSize": 100,
                            "fields": [{"name": "Code", "type": "VARCHAR", "length": 8},
                                       {"name": "Picture", "type": "GRAPHIC"}],
                            "indexes": [{"name": "ByCode", "fields": ["Code"], "unique": true}]})",
                                      true, false}),
    [](const ::testing::TestParamInfo<TCorruptionCase>& Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace larder::tool
