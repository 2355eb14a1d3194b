/*
 * Runs the create, info and check commands inside the test process and judges them by exit code,
 * printed text and the table files they leave. Schemas are written as JSON into a temporary
 * directory, the tool builds tables from them, and the tests read the result back through the
 * tool, the engine or the raw bytes. LARDER_PASSWORD is state shared by the whole process, so the
 * fixture clears it before and after each test. The last fixture adds hand-built content to a
 * table, and its damage test changes single bytes or file lengths to see what check reports.
 */
#include "tools/tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "engine/errors/engine_error.h"
#include "engine/managers/table_creation.h"
#include "engine/managers/table_manager.h"
#include "engine/types/blob_header.h"
#include "engine/types/data_header.h"
#include "engine/types/index_header.h"
#include "tests/fixtures/hand_built_table.h"
#include "tests/fixtures/test_table_owner.h"
#include "tests/helpers/temp_dir.h"
#include "tools/json.h"
#include "tools/schema.h"

namespace larder::tool {
namespace {

using test::TTempDir;

// The round-trip test compares each key given here with what info writes, and the index objects as
// a whole, so default values such as compression 0 are spelled out and the order of the index keys
// matters. The encryption tests search for the encrypted entry as text, so its spacing must stay
// as it is.
constexpr const char* StockSchema = R"({
  "description": "Stock per shade and location",
  "localeId": 0,
  "indexPageSize": 4096,
  "blobBlockSize": 512,
  "userMajorVersion": 1, "userMinorVersion": 0,
  "encrypted": false,
  "fields": [
    {"name": "ManCode", "type": "VARCHAR", "length": 5, "required": true, "charCase": "upper"},
    {"name": "InStock", "type": "FLOAT", "default": "0", "minimum": "", "maximum": ""},
    {"name": "Price", "type": "DECIMAL", "decimals": 2},
    {"name": "Notes", "type": "MEMO", "compression": 6, "description": "free text"},
    {"name": "Secret", "type": "INTEGER", "hidden": true}
  ],
  "primaryIndex": {"fields": ["ManCode"], "descending": [], "caseInsensitive": false, "compression": 0, "noKeyStatistics": false},
  "indexes": [
    {"name": "ByStock", "fields": ["InStock", "ManCode"], "unique": false, "descending": ["InStock"],
     "caseInsensitive": false, "compression": 3, "noKeyStatistics": false}
  ]
})";

struct TRun {
    int Code;
    std::string Out;
    std::string Err;
};

// No new process is started, so a variable set with setenv in a test is what the tool sees. The
// streams stand in for standard output and standard error.
TRun RunArgs(std::vector<std::string> Args) {
    std::ostringstream Out, Err;
    const int Code = RunTool(Args, Out, Err);
    return {Code, Out.str(), Err.str()};
}

// The unnamed stream closes at the end of the statement, so the text is on disk before a command
// reads the file.
void WriteFile(const std::string& Path, const std::string& Text) { std::ofstream(Path, std::ios::binary) << Text; }

// A file that cannot be opened gives an empty vector, not an error, so callers that index into the
// result need to know that the file is there.
std::vector<uint8_t> ReadBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

// The old content is dropped first, so the file ends up exactly as long as Bytes. The truncation
// cases depend on this.
void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream(Path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// Keeps LARDER_PASSWORD out of the tests that do not set it.
class LarderToolTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("LARDER_PASSWORD"); }
    // Runs even when a fatal assertion ends a test early, so a password set there cannot reach the
    // next test.
    void TearDown() override { unsetenv("LARDER_PASSWORD"); }
    // Writes the schema and returns its path, ready for use in an argument list. A second call
    // with the same name overwrites the first file; pass another name when both are needed.
    std::string Schema(const std::string& Text, const std::string& Name = "schema.json") {
        WriteFile(FDir / Name, Text);
        return FDir / Name;
    }
    TTempDir FDir;
};

TEST_F(LarderToolTest, CreateInfoJsonGivesTheSchemaBackAndCheckIsClean) {
    const TRun Created = RunArgs({"create", FDir.Path(), "Shades", "--schema", Schema(StockSchema)});
    ASSERT_EQ(Created.Code, 0) << Created.Err;

    const TRun Info = RunArgs({"info", FDir.Path(), "Shades", "--json"});
    ASSERT_EQ(Info.Code, 0) << Info.Err;
    const TJsonValue Got = ParseJson(Info.Out);
    const TJsonValue Want = ParseJson(StockSchema);
    // Every key the schema gives comes back with its value.
    for (const auto& [Key, Value] : Want.Members()) {
        // These three hold nested values and are compared on their own below.
        if (Key == "fields" || Key == "primaryIndex" || Key == "indexes")
            continue;
        ASSERT_NE(Got.Find(Key), nullptr) << Key;
        EXPECT_EQ(Got.Find(Key)->Write(0), Value.Write(0)) << Key;
    }
    const auto& WantFields = Want.Find("fields")->Items();
    const auto& GotFields = Got.Find("fields")->Items();
    ASSERT_EQ(GotFields.size(), WantFields.size());
    // Just the keys the schema gives are looked up, so info may print more keys for a field
    // without failing the test.
    for (std::size_t I = 0; I < WantFields.size(); ++I)
        for (const auto& [Key, Value] : WantFields[I].Members())
            EXPECT_EQ(GotFields[I].Find(Key)->Write(0), Value.Write(0)) << "field " << I << " " << Key;
    // Write(0) gives compact text, so blanks and line breaks do not matter, but the order of
    // members does.
    EXPECT_EQ(Got.Find("primaryIndex")->Write(0), Want.Find("primaryIndex")->Write(0));
    EXPECT_EQ(Got.Find("indexes")->Write(0), Want.Find("indexes")->Write(0));
    ASSERT_NE(Got.Find("header"), nullptr);
    EXPECT_EQ(Got.Find("header")->Find("recordCount")->AsInteger(), 0);
    // The table is new and empty, and its next record number is 1.
    EXPECT_EQ(Got.Find("header")->Find("nextEndingRecord")->AsInteger(), 1);

    // The info output creates the same structure again.
    const TRun Copy = RunArgs({"create", FDir.Path(), "Copy", "--schema", Schema(Info.Out, "copy.json")});
    ASSERT_EQ(Copy.Code, 0) << Copy.Err;
    const TJsonValue CopyInfo = ParseJson(RunArgs({"info", FDir.Path(), "Copy", "--json"}).Out);
    EXPECT_EQ(CopyInfo.Find("fields")->Write(0), Got.Find("fields")->Write(0));
    EXPECT_EQ(CopyInfo.Find("indexes")->Write(0), Got.Find("indexes")->Write(0));

    const TRun Check = RunArgs({"check", FDir.Path(), "Shades"});
    EXPECT_EQ(Check.Code, 0) << Check.Out << Check.Err;

    const TRun Text = RunArgs({"info", FDir.Path(), "Shades"});
    EXPECT_EQ(Text.Code, 0);
    EXPECT_NE(Text.Out.find("ManCode VARCHAR(5) required upper-case"), std::string::npos) << Text.Out;
    EXPECT_NE(Text.Out.find("ByStock: InStock desc ManCode compression 3"), std::string::npos) << Text.Out;
}

// A primary index counts as automatic when it is left out or is RecordID alone with no other
// setting. One more field, compression, descending order or the statistics flag makes it an index
// of its own, which info must print in full.
TEST_F(LarderToolTest, OnlyThePlainRecordIDPrimaryShowsAsAutomatic) {
    // Each primary index (none: the automatic one), whether info treats it as
    // the automatic index, and the line info prints otherwise.
    struct TCase {
        const char* Primary;
        bool Automatic;
        const char* Line;
    };
    const TCase Cases[] = {
        {nullptr, true, nullptr},
        {R"({"fields": ["RecordID"]})", true, nullptr},
        {R"({"fields": ["RecordID", "A"], "compression": 2})", false, "primary: RecordID A unique compression 2"},
        {R"({"fields": ["RecordID"], "compression": 1})", false, "primary: RecordID unique compression 1"},
        {R"({"fields": ["RecordID"], "descending": ["RecordID"]})", false, "primary: RecordID desc unique"},
        {R"({"fields": ["RecordID"], "noKeyStatistics": true})", false, "primary: RecordID unique no-key-statistics"},
    };
    int N = 0;
    for (const TCase& C : Cases) {
        // The names run from T1 to T6, because creating a table that exists is refused.
        const std::string Table = "T" + std::to_string(++N);
        // The object is left open here, so that the primary index can be added before the closing
        // brace.
        std::string Text = R"({"fields": [{"name": "A", "type": "INTEGER"}])";
        if (C.Primary != nullptr)
            Text += std::string(R"(, "primaryIndex": )") + C.Primary;
        Text += "}";
        ASSERT_EQ(RunArgs({"create", FDir.Path(), Table, "--schema", Schema(Text)}).Code, 0) << Text;

        const TRun Info = RunArgs({"info", FDir.Path(), Table});
        ASSERT_EQ(Info.Code, 0) << Info.Err;
        // Compares two truth values, so the word must be there for an automatic index and absent
        // for the others.
        EXPECT_EQ(Info.Out.find("(automatic)") != std::string::npos, C.Automatic) << Text << "\n" << Info.Out;
        if (C.Line != nullptr) {
            EXPECT_NE(Info.Out.find(C.Line), std::string::npos) << Text << "\n" << Info.Out;
        }

        // The JSON carries the index exactly when it is not the automatic one,
        // and a table created from it gets the same index.
        const TRun Json = RunArgs({"info", FDir.Path(), Table, "--json"});
        ASSERT_EQ(Json.Code, 0) << Json.Err;
        const TJsonValue Got = ParseJson(Json.Out);
        EXPECT_EQ(Got.Find("primaryIndex") == nullptr, C.Automatic) << Text;
        ASSERT_EQ(RunArgs({"create", FDir.Path(), Table + "Copy", "--schema", Schema(Json.Out, "copy.json")}).Code, 0);
        const std::vector<uint8_t> Original = ReadBytes(FDir / (Table + ".idx"));
        const std::vector<uint8_t> Copy = ReadBytes(FDir / (Table + "Copy.idx"));
        // The sizes are checked with fatal assertions first, since the comparison below reads from
        // both vectors at fixed offsets.
        ASSERT_GE(Original.size(), IndexHeaderSize + IndexDefinitionSize);
        ASSERT_EQ(Copy.size(), Original.size());
        // The definition right after the file header is the primary index. Just these bytes are
        // compared, not the file header before them.
        EXPECT_TRUE(std::equal(Original.begin() + IndexHeaderSize,
                               Original.begin() + IndexHeaderSize + IndexDefinitionSize,
                               Copy.begin() + IndexHeaderSize))
            << Text << ": the copy's primary index differs";
    }
}

// The message must give the path to the bad key, with list positions counted from 0, as in
// fields[0].colour. The cases cover unknown keys, wrong types, values out of range and missing
// keys. A name is required for a secondary index but refused for the primary one.
TEST_F(LarderToolTest, SchemaErrorsNameTheKey) {
    struct TCase {
        const char* Schema;
        const char* Names;
    };
    const TCase Cases[] = {
        {R"({"fields": [{"name": "A", "type": "INTEGER", "colour": 1}]})", "fields[0].colour"},
        {R"({"fields": [{"name": "A", "type": "NUMBERISH"}]})", "fields[0].type"},
        {R"({"fields": [{"name": "A", "type": "VARCHAR", "length": "5"}]})", "fields[0].length"},
        {R"({"fields": [{"name": "A", "type": "VARCHAR", "length": 5, "charCase": "title"}]})", "fields[0].charCase"},
        {R"({"indexPageSize": 100, "fields": [{"name": "A", "type": "INTEGER"}]})", "indexPageSize"},
        {R"({"fields": []})", "fields"},
        {R"({"tables": 1, "fields": [{"name": "A", "type": "INTEGER"}]})", "tables"},
        {R"({"fields": [{"name": "A", "type": "INTEGER"}], "indexes": [{"fields": ["A"]}]})", "indexes[0].name"},
        {R"({"fields": [{"name": "A", "type": "INTEGER"}], "primaryIndex": {"name": "P", "fields": ["A"]}})",
         "primaryIndex.name"},
    };
    for (const TCase& C : Cases) {
        const TRun R = RunArgs({"create", FDir.Path(), "T", "--schema", Schema(C.Schema)});
        EXPECT_EQ(R.Code, 1) << C.Schema;
        EXPECT_NE(R.Err.find(C.Names), std::string::npos) << R.Err;
        // A schema that is refused must leave no data file. The successful create of T further
        // down depends on this too.
        EXPECT_FALSE(std::filesystem::exists(FDir / "T.dat"));
    }
    // Engine refusals come back as engine errors.
    const TRun Bad =
        RunArgs({"create", FDir.Path(), "T", "--schema",
                 Schema(R"({"fields": [{"name": "A", "type": "INTEGER"}], "primaryIndex": {"fields": ["B"]}})")});
    // This schema is well formed, but its primary index uses a field B that does not exist. The
    // refusal therefore carries an engine error number and not a key path.
    EXPECT_EQ(Bad.Code, 1);
    EXPECT_NE(Bad.Err.find("Larder Engine Error # 12292"), std::string::npos) << Bad.Err;
    ASSERT_EQ(RunArgs({"create", FDir.Path(), "T", "--schema", Schema(StockSchema)}).Code, 0);
    const TRun Again = RunArgs({"create", FDir.Path(), "T", "--schema", Schema(StockSchema)});
    // The same command succeeded just before, so the existing table is the reason for this
    // refusal.
    EXPECT_EQ(Again.Code, 1);
    EXPECT_NE(Again.Err.find("13060"), std::string::npos) << Again.Err;
}

// Covers no command, an unknown command, a missing --schema, a missing table name and an option
// that check does not take. Each must exit with 2 and say something on the error stream.
TEST_F(LarderToolTest, UsageErrorsExitTwo) {
    for (const std::vector<std::string>& Args :
         std::vector<std::vector<std::string>>{{},
                                               {"frobnicate"},
                                               {"create", FDir.Path(), "T"},
                                               {"info", FDir.Path()},
                                               {"check", FDir.Path(), "T", "--password", "x"}}) {
        const TRun R = RunArgs(Args);
        EXPECT_EQ(R.Code, 2);
        EXPECT_FALSE(R.Err.empty());
    }
    EXPECT_EQ(RunArgs({"--help"}).Code, 0);
}

TEST_F(LarderToolTest, CheckOfAMissingTableExitsTwo) {
    const TRun R = RunArgs({"check", FDir.Path(), "Nothing"});
    // Exit code 1 from check means that it found damage, so a table it cannot open at all must
    // give 2.
    EXPECT_EQ(R.Code, 2);
    EXPECT_NE(R.Err.find("11010"), std::string::npos) << R.Err;
}

TEST_F(LarderToolTest, EncryptedTableNeedsItsPasswordFromFileOrEnvironment) {
    std::string Text = StockSchema;
    // The searched text is 18 characters long, which is the count to replace. If the text were not
    // found, replace would throw and the test would fail at once.
    Text.replace(Text.find("\"encrypted\": false"), 18, "\"encrypted\": true");
    const std::string SchemaFile = Schema(Text);
    // No password is given, so create must fail. The name Locked has to stay free for the next
    // create.
    EXPECT_EQ(RunArgs({"create", FDir.Path(), "Locked", "--schema", SchemaFile}).Code, 1);
    // The line end is not part of the password: the variable set further down has none and opens
    // the same table.
    WriteFile(FDir / "pw", "open sesame\n");
    ASSERT_EQ(RunArgs({"create", FDir.Path(), "Locked", "--schema", SchemaFile, "--password-file", FDir / "pw"}).Code,
              0);

    // Without the password only the plain header shows; a wrong one cannot open.
    const TRun Header = RunArgs({"info", FDir.Path(), "Locked"});
    // Info still prints the plain header, but exits with 1 because it could not show the whole
    // structure.
    EXPECT_EQ(Header.Code, 1);
    EXPECT_NE(Header.Out.find("Encrypted:          yes"), std::string::npos) << Header.Out;
    EXPECT_NE(Header.Out.find("Stock per shade and location"), std::string::npos);
    // Field names are behind the password and must not show.
    EXPECT_EQ(Header.Out.find("ManCode"), std::string::npos);
    // This is the right password without its last character. The final argument 1 makes setenv
    // replace a value that is already set.
    setenv("LARDER_PASSWORD", "open sesam", 1);
    const TRun Wrong = RunArgs({"check", FDir.Path(), "Locked"});
    EXPECT_EQ(Wrong.Code, 2);
    EXPECT_NE(Wrong.Err.find("10498"), std::string::npos) << Wrong.Err;

    setenv("LARDER_PASSWORD", "open sesame", 1);
    const TRun Info = RunArgs({"info", FDir.Path(), "Locked", "--json"});
    ASSERT_EQ(Info.Code, 0) << Info.Err;
    EXPECT_EQ(ParseJson(Info.Out).Find("fields")->Items().size(), 5u);
    const TRun Check = RunArgs({"check", FDir.Path(), "Locked"});
    EXPECT_EQ(Check.Code, 0) << Check.Out << Check.Err;
    // With the variable gone, the password file alone has to open the table.
    unsetenv("LARDER_PASSWORD");
    EXPECT_EQ(RunArgs({"check", FDir.Path(), "Locked", "--password-file", FDir / "pw"}).Code, 0);
}

// The tool takes passwords as UTF-8 but must key tables with their windows-1252 bytes. For é that
// is the single byte E9 and not the pair C3 A9, so tables can be shared with programs that pass
// the 8-bit text.
TEST_F(LarderToolTest, PasswordsAreKeyedWithTheirCodePageBytes) {
    std::string Text = StockSchema;
    Text.replace(Text.find("\"encrypted\": false"), 18, "\"encrypted\": true");
    const std::string SchemaFile = Schema(Text);
    const std::string CodePagePassword = "p\xE9"; // windows-1252
    const std::string UTF8Password = "p\xC3\xA9"; // the same text in UTF-8
    // Tries a password on the engine directly, past the tool's own conversion, to learn which
    // bytes the table was keyed with. Each call has its own owner, and any engine error counts as
    // not opened.
    auto Opens = [&](const std::string& Table, const std::string& Password) {
        test::TTestTableOwner Owner(FDir.Path());
        Owner.GetSessionManager().AddPassword(Password);
        TLarderTableManager Manager(Owner);
        Manager.SetTableName(Table);
        try {
            Manager.OpenTable();
        } catch (const ELarderEngineError&) {
            return false;
        }
        Manager.CloseTable();
        return true;
    };

    // A table the tool keys opens with the 8-bit text, not the UTF-8 bytes.
    setenv("LARDER_PASSWORD", UTF8Password.c_str(), 1);
    const TRun Created = RunArgs({"create", FDir.Path(), "ByTool", "--schema", SchemaFile});
    ASSERT_EQ(Created.Code, 0) << Created.Err;
    EXPECT_TRUE(Opens("ByTool", CodePagePassword));
    // Without this check a table keyed with the unconverted bytes would show up only through the
    // line above.
    EXPECT_FALSE(Opens("ByTool", UTF8Password));

    // A table keyed elsewhere with the 8-bit text opens through both sources.
    {
        // The owner lives in a block of its own, so it is gone before the tool opens the table.
        test::TTestTableOwner Owner(FDir.Path());
        Owner.GetSessionManager().AddPassword(CodePagePassword);
        TLarderTableDesign Design = ParseSchema(ParseJson(Text));
        // The schema says only that the table is encrypted; the password is put into the design
        // separately.
        Design.Password = CodePagePassword;
        CreateTable(Owner, "Elsewhere", Design);
    }
    // LARDER_PASSWORD still holds the UTF-8 form set above, so this checks the environment as a
    // source. The file is tried next, with the variable removed.
    EXPECT_EQ(RunArgs({"check", FDir.Path(), "Elsewhere"}).Code, 0);
    unsetenv("LARDER_PASSWORD");
    WriteFile(FDir / "pw", UTF8Password + "\n");
    EXPECT_EQ(RunArgs({"check", FDir.Path(), "Elsewhere", "--password-file", FDir / "pw"}).Code, 0);

    // A character the code page lacks, or bytes that are no UTF-8, are refused
    // before anything is created.
    struct TBadPassword {
        const char* Text;
        bool FromFile;
    };
    // The bytes D0 96 are valid UTF-8 for a Cyrillic letter that windows-1252 lacks, and are tried
    // from both sources. A lone E9 is an unfinished UTF-8 sequence.
    for (const TBadPassword& Bad :
         {TBadPassword{"p\xD0\x96", false}, TBadPassword{"p\xD0\x96", true}, TBadPassword{"p\xE9", false}}) {
        std::vector<std::string> Args = {"create", FDir.Path(), "Refused", "--schema", SchemaFile};
        if (Bad.FromFile) {
            WriteFile(FDir / "bad", std::string(Bad.Text) + "\n");
            Args.insert(Args.end(), {"--password-file", FDir / "bad"});
        } else {
            setenv("LARDER_PASSWORD", Bad.Text, 1);
        }
        const TRun Refused = RunArgs(Args);
        // Cleared within the loop, so that the case that reads from a file does not find the
        // variable of the case before it.
        unsetenv("LARDER_PASSWORD");
        EXPECT_EQ(Refused.Code, 1) << Bad.Text;
        EXPECT_NE(Refused.Err.find("cannot hold"), std::string::npos) << Refused.Err;
        EXPECT_FALSE(std::filesystem::exists(FDir / "Refused.dat"));
    }
}

// The hand-built table: records, a free chain, an index page and a memo.
class CheckedTableTest : public LarderToolTest {
protected:
    void SetUp() override {
        // The base SetUp is hidden by this one and must be called, or an outside LARDER_PASSWORD
        // would stay set.
        LarderToolTest::SetUp();
        ASSERT_EQ(RunArgs({"create", FDir.Path(), "Codes", "--schema", Schema(test::HandBuiltSchema)}).Code, 0);
        test::AddHandBuiltContent(FDir / "Codes");
        TLarderDataHeader H;
        // The data file starts with its header, which is copied out of the raw bytes to learn the
        // number of fields.
        std::memcpy(&H, ReadBytes(FDir / "Codes.dat").data(), sizeof H);
        // The field definitions lie between the header and the first record, so the start of the
        // records depends on the field count.
        FRecordStart = DataHeaderSize + FieldDefinitionSize * H.FieldCount;
    }
    std::size_t FRecordStart = 0;
};

// The control for the damage test: the untouched table passes, so the findings there come from the
// changed bytes.
TEST_F(CheckedTableTest, SoundTableIsClean) {
    const TRun R = RunArgs({"check", FDir.Path(), "Codes"});
    EXPECT_EQ(R.Code, 0) << R.Out << R.Err;
}

TEST_F(CheckedTableTest, DamageIsReportedWithExitOne) {
    struct TCase {
        const char* What;
        // Each function gets all three file images and changes the one it is about; the others are
        // unnamed parameters.
        std::function<void(std::vector<uint8_t>& Data, std::vector<uint8_t>& Index, std::vector<uint8_t>& Blob)> Damage;
        const char* Reported;
    };
    const std::size_t Start = FRecordStart;
    // Blocks are numbered from 1. The first follows the file header directly, and the second lies
    // one block size later.
    const std::size_t Block1 = BlobHeaderSize, Block2 = BlobHeaderSize + DefaultBlobBlockSize;
    // The same place is damaged in different ways to reach different findings. Byte 4 of a BLOB
    // block links to the next one: 1 in block 2 leads back to block 1, 0 in block 1 ends the chain
    // too early, and 9 points past the file. Byte 25 of the data file starts the free chain: 0
    // leaves the deleted record off it, and 1 puts an active record on it. A flip with ^= 1
    // changes the byte whatever it held.
    const TCase Cases[] = {
        {"a changed value", [&](auto& D, auto&, auto&) { D[Start + 26] ^= 1; }, "record hash does not match"},
        {"a record count off by one", [&](auto& D, auto&, auto&) { D[41] = 2; }, "record count 2 but 3 active"},
        {"a deleted record off the chain", [&](auto& D, auto&, auto&) { D[25] = 0; }, "not on the free record chain"},
        {"an active record on the chain", [&](auto& D, auto&, auto&) { D[25] = 1; }, "record 1 is not deleted"},
        {"a changed key", [&](auto& D, auto&, auto&) { D[Start + 26] = 40; }, "record hash"},
        {"a BLOB signature", [&](auto&, auto&, auto& B) { B[Block1 + 10] = 7; }, "signature 7 differs"},
        {"a BLOB chain cycle", [&](auto&, auto&, auto& B) { B[Block2 + 4] = 1; }, "cycle at block 1"},
        {"a short BLOB chain", [&](auto&, auto&, auto& B) { B[Block1 + 4] = 0; }, "bytes shorter than its length"},
        {"a BLOB block beyond the file", [&](auto&, auto&, auto& B) { B[Block1 + 4] = 9; }, "outside the file"},
        {"a truncated BLOB file", [&](auto&, auto&, auto& B) { B.resize(B.size() - 10); }, "BLOB"},
        {"a lost index entry", [&](auto&, auto& I, auto&) { I[IndexFileHeaderSize + 1] = 2; }, "holds record"},
        {"a wrong root type", [&](auto&, auto& I, auto&) { I[IndexFileHeaderSize] = ptLeaf; }, "for a root"},
        {"a root beyond the file", [&](auto&, auto& I, auto&) { I[34] = 9; }, "index header"},
        {"a truncated index file", [&](auto&, auto& I, auto&) { I.resize(I.size() - 100); }, "index"},
        {"a truncated data file", [&](auto& D, auto&, auto&) { D.resize(D.size() - 3); }, "data header"},
    };
    const std::vector<uint8_t> Data = ReadBytes(FDir / "Codes.dat");
    const std::vector<uint8_t> Index = ReadBytes(FDir / "Codes.idx");
    const std::vector<uint8_t> Blob = ReadBytes(FDir / "Codes.blb");
    for (const TCase& C : Cases) {
        // Every case works on new copies of the sound images, so damage does not add up from one
        // case to the next.
        std::vector<uint8_t> D = Data, I = Index, B = Blob;
        C.Damage(D, I, B);
        // All three files are written, even those the case left alone, because this also undoes
        // the damage of the case before.
        WriteBytes(FDir / "Codes.dat", D);
        WriteBytes(FDir / "Codes.idx", I);
        WriteBytes(FDir / "Codes.blb", B);
        const TRun R = RunArgs({"check", FDir.Path(), "Codes"});
        EXPECT_EQ(R.Code, 1) << C.What << "\n" << R.Out << R.Err;
        // Findings are the result of check, so they are looked for in its standard output.
        EXPECT_NE(R.Out.find(C.Reported), std::string::npos) << C.What << "\n" << R.Out;
    }
}

} // namespace
} // namespace larder::tool
