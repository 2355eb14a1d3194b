// larder-tool on unsafe names, existing files, damaged or missing files,
// piped input, names outside ASCII and large BLOBs; partly through the real
// binary, as a shell would run it.
#include "tools/tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "engine/types/blob_header.h"
#include "tests/helpers/temp_dir.h"
#include "tests/tools/tool_run.h"
#include "tools/json.h"

namespace larder::tool {
namespace {

using test::TTempDir;

// Reads the bytes as they are, with no conversion of line ends. A file that cannot be opened gives
// an empty string and no error, so a check that some text is absent would pass on it; the tests
// pair such checks with one for text that must be present.
std::string ReadAll(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

// Small, but with a secondary index and a MEMO field, so that a table has a .dat, an .idx and a
// .blb file and each can be damaged by itself.
constexpr const char* SmallSchema = R"({
  "fields": [
    {"name": "Id", "type": "INTEGER", "required": true},
    {"name": "Name", "type": "VARCHAR", "length": 10},
    {"name": "Note", "type": "MEMO"}
  ],
  "primaryIndex": {"fields": ["Id"]},
  "indexes": [{"name": "ByName", "fields": ["Name"], "unique": false}]
})";

// The tables live in the subdirectory db, while schemas, CSV files and captured output go to FDir
// itself. A table name that climbs out of db therefore still lands inside the temporary directory,
// where the tests can look for it.
class ToolSafetyTest : public ::testing::Test {
protected:
    // The tests count on having no password unless they set one themselves.
    void SetUp() override { unsetenv("LARDER_PASSWORD"); }

    // The stream is closed at the end of the statement, so the file is complete when the path is
    // returned. Name may contain a subdirectory, but that has to exist already: the stream does
    // not create it, and the failure would go unnoticed here.
    std::string File(const std::string& Name, const std::string& Text) {
        std::ofstream(FDir / Name, std::ios::binary) << Text;
        return FDir / Name;
    }
    std::string Db() const { return FDir / "db"; }
    // Creates the directory first, since the tool refuses one that does not exist. It also leaves
    // small.json in FDir, which some tests use afterwards without writing it themselves.
    void CreateSmall(const std::string& Table) {
        std::filesystem::create_directories(Db());
        const TRun R = Tool({"create", Db(), Table, "--schema", File("small.json", SmallSchema)});
        ASSERT_EQ(R.Code, 0) << R.Err;
    }
    // The names b, a, c run against the order of the Ids, and the third row has no memo. Row 1 has
    // one, which the test with the damaged BLOB relies on.
    void Fill(const std::string& Table) {
        const TRun R = Tool({"import", Db(), Table, File("rows.csv", "Id,Name,Note\n1,b,x\n2,a,y\n3,c,\n")});
        ASSERT_EQ(R.Code, 0) << R.Err;
    }
    // Runs the real binary through the shell; stdout and stderr are kept.
    TRun Shell(const std::string& Command) {
        const std::string Out = FDir / "shell.out", Err = FDir / "shell.err";
        // The redirections are appended to the text, so in a pipeline or a list they apply to its
        // last command; the commands here are built with the tool in that place. Nothing is
        // quoted, so the paths must be free of spaces.
        const int Status = std::system((Command + " >" + Out + " 2>" + Err).c_str());
        // system returns a wait status, not an exit code. A run that did not end normally becomes
        // -1, which equals none of the expected codes.
        return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, ReadAll(Out), ReadAll(Err)};
    }

    TTempDir FDir;
};

// --- names ---

TEST_F(ToolSafetyTest, TableNamesThatHoldAPathOrNoFileNameAreRefusedWithTheReason) {
    // Needed twice: the table T exists for the commands that read, and small.json exists for those
    // that create.
    CreateSmall("T");
    // Both targets exist, so a tool that followed the path could really write there, and the
    // refusal cannot come from a missing directory.
    std::filesystem::create_directories(Db() + "/sub");
    std::filesystem::create_directories(FDir / "outside");
    const std::string Schema = FDir / "small.json";
    struct TCase {
        std::vector<std::string> Args;
        const char* Reason;
    };
    // The table name is the third argument in each case. A backslash is refused like a slash
    // although Linux allows it in a file name, and 300 letters are more than the 255 bytes that
    // common file systems allow for one.
    const TCase Cases[] = {
        {{"create", Db(), "../x", "--schema", Schema}, "path separator"},
        {{"create", Db(), "../outside/Evil", "--schema", Schema}, "path separator"},
        {{"create", Db(), "sub/T", "--schema", Schema}, "path separator"},
        {{"create", Db(), "", "--schema", Schema}, "empty"},
        {{"create", Db(), "..", "--schema", Schema}, "'..'"},
        {{"create", Db(), std::string(300, 'L'), "--schema", Schema}, "too long"},
        {{"import", Db(), "sub/T", FDir / "rows.csv"}, "path separator"},
        {{"export", Db(), "../db/T"}, "path separator"},
        {{"get", Db(), "sub\\T", "1"}, "path separator"},
        {{"info", Db(), "sub/T"}, "path separator"},
        {{"check", Db(), "sub/T"}, "path separator"},
    };
    // Written after the table of cases but before they run; the cases hold only its path.
    File("rows.csv", "Id\n1\n");
    for (const TCase& C : Cases) {
        const TRun R = Tool(C.Args);
        EXPECT_NE(R.Code, 0) << C.Args[0] << " " << C.Args[2];
        EXPECT_NE(R.Err.find(C.Reason), std::string::npos) << R.Err;
        // The name has to be refused by the tool's own test. An operating system error would mean
        // that it had already been passed on to a file call.
        EXPECT_EQ(R.Err.find("operating system error"), std::string::npos) << R.Err;
    }
    // The places where the refused names would have led: sub, outside, x.dat beside db, and a file
    // with nothing before its extension.
    EXPECT_TRUE(std::filesystem::is_empty(Db() + "/sub"));
    EXPECT_TRUE(std::filesystem::is_empty(FDir / "outside"));
    EXPECT_FALSE(std::filesystem::exists(FDir / "x.dat"));
    EXPECT_FALSE(std::filesystem::exists(Db() + "/.dat"));
}

// --- creating never overwrites ---

TEST_F(ToolSafetyTest, CreateAndDemoRefuseAnyExistingFileAndLeaveItAsItWas) {
    std::filesystem::create_directories(Db());
    File("precious", "keep me");
    // If the tool opened W.idx for writing, it would follow the link and overwrite the file behind
    // it.
    std::filesystem::create_symlink(FDir / "precious", Db() + "/W.idx");
    const TRun Linked = Tool({"create", Db(), "W", "--schema", File("small.json", SmallSchema)});
    EXPECT_EQ(Linked.Code, 1);
    EXPECT_NE(Linked.Err.find("13060"), std::string::npos) << Linked.Err;
    EXPECT_EQ(ReadAll(FDir / "precious"), "keep me");
    // The other two names were free, but no half-made table may remain beside the link.
    EXPECT_FALSE(std::filesystem::exists(Db() + "/W.dat"));
    EXPECT_FALSE(std::filesystem::exists(Db() + "/W.blb"));

    const std::string Demo = FDir / "demo";
    std::filesystem::create_directories(Demo);
    // The file is in the way of Codes only; Shades must be missing afterwards all the same.
    File("demo/Codes.idx", "an index of something else");
    const TRun Refused = Tool({"demo", Demo, "--shades", "10"});
    EXPECT_EQ(Refused.Code, 1);
    EXPECT_NE(Refused.Err.find("Codes.idx"), std::string::npos) << Refused.Err;
    EXPECT_EQ(ReadAll(Demo + "/Codes.idx"), "an index of something else");
    EXPECT_FALSE(std::filesystem::exists(Demo + "/Shades.dat"));

    // A dangling link counts as well: nothing is created before the refusal.
    const std::string LinkedDemo = FDir / "linked";
    std::filesystem::create_directories(LinkedDemo);
    // std::filesystem::exists follows links and answers false for this one, so a plain test for
    // existence would overlook it and the table would be written through it.
    std::filesystem::create_symlink(FDir / "nowhere", LinkedDemo + "/ShadesLoc.blb");
    const TRun Dangling = Tool({"demo", LinkedDemo, "--shades", "10"});
    EXPECT_EQ(Dangling.Code, 1);
    EXPECT_NE(Dangling.Err.find("ShadesLoc.blb"), std::string::npos) << Dangling.Err;
    EXPECT_FALSE(std::filesystem::exists(LinkedDemo + "/Shades.dat"));
    // The link's target must not have been created through the link either.
    EXPECT_FALSE(std::filesystem::exists(FDir / "nowhere"));
}

// --- names outside ASCII ---

TEST_F(ToolSafetyTest, FieldAndIndexNamesAreStoredInTheCodePageAndRoundTrip) {
    std::filesystem::create_directories(Db());
    const std::string Schema = R"({
      "description": "F\u00fcr den \u00c4rger",
      "fields": [
        {"name": "Id", "type": "INTEGER"},
        {"name": "\u00c4rger", "type": "VARCHAR", "length": 10, "description": "gro\u00df"}
      ],
      "primaryIndex": {"fields": ["Id"]},
      "indexes": [{"name": "By\u00c4rger", "fields": ["\u00c4rger"], "unique": false}]
    })";
    const TRun Created = Tool({"create", Db(), "T", "--schema", File("umlaut.json", Schema)});
    ASSERT_EQ(Created.Code, 0) << Created.Err;
    // windows-1252: one byte 0xC4 for the letter, never its two UTF-8 bytes.
    const std::string Data = ReadAll(Db() + "/T.dat"), Index = ReadAll(Db() + "/T.idx");
    // Each pair of checks looks for the code page form and rules out the UTF-8 form, first in the
    // table file and then in the index file, because the names are stored in both.
    EXPECT_NE(Data.find("\xC4rger"), std::string::npos);
    EXPECT_EQ(Data.find("\xC3\x84rger"), std::string::npos);
    EXPECT_NE(Index.find("By\xC4rger"), std::string::npos);
    EXPECT_EQ(Index.find("By\xC3\x84rger"), std::string::npos);

    const TRun Info = Tool({"info", Db(), "T"});
    ASSERT_EQ(Info.Code, 0) << Info.Err;
    // On the way out the stored bytes are turned back into UTF-8; 2 is the field's position in the
    // table.
    EXPECT_NE(Info.Out.find("2 \xC3\x84rger VARCHAR(10) -- gro\xC3\x9F"), std::string::npos) << Info.Out;
    EXPECT_NE(Info.Out.find("By\xC3\x84rger: \xC3\x84rger"), std::string::npos) << Info.Out;
    EXPECT_NE(Info.Out.find("F\xC3\xBCr den \xC3\x84rger"), std::string::npos) << Info.Out;
    const TRun Json = Tool({"info", Db(), "T", "--json"});
    ASSERT_EQ(Json.Code, 0) << Json.Err;
    // The JSON creates the same table again.
    const TRun Copy = Tool({"create", Db(), "Copy", "--schema", File("copy.json", Json.Out)});
    ASSERT_EQ(Copy.Code, 0) << Copy.Err;
    // Looks at the bytes of the copy, so the name went from code page to JSON and back without
    // being changed.
    EXPECT_EQ(ReadAll(Db() + "/Copy.idx").find("By\xC4rger") != std::string::npos, true);

    const TRun Imported = Tool({"import", Db(), "T", File("in.csv", "Id,\xC3\x84rger\n1,zwei\n2,eins\n")});
    ASSERT_EQ(Imported.Code, 0) << Imported.Err;
    const TRun Export = Tool({"export", Db(), "T", "--index", "By\xC3\x84rger"});
    ASSERT_EQ(Export.Code, 0) << Export.Err;
    // In index order eins comes before zwei, so record 2 is printed first. The index name on the
    // command line is UTF-8 as well.
    EXPECT_EQ(Export.Out, "Id,\xC3\x84rger\r\n2,eins\r\n1,zwei\r\n");
    const TRun Lines = Tool({"export", Db(), "T", "--format", "jsonl"});
    EXPECT_EQ(Lines.Out, "{\"Id\":1,\"\xC3\x84rger\":\"zwei\"}\n{\"Id\":2,\"\xC3\x84rger\":\"eins\"}\n");
    const TRun Got = Tool({"get", Db(), "T", "--index", "By\xC3\x84rger", "eins"});
    ASSERT_EQ(Got.Code, 0) << Got.Err;
    EXPECT_EQ(Got.Out, "Id: 2\n\xC3\x84rger: eins\n");
    // The export imports into the copy unchanged.
    const TRun Again = Tool({"import", Db(), "Copy", File("again.csv", Export.Out)});
    ASSERT_EQ(Again.Code, 0) << Again.Err;
    // The rows entered the copy in the order 2, 1; both tables are read through the same index,
    // which makes the outputs comparable.
    EXPECT_EQ(Tool({"export", Db(), "Copy", "--index", "By\xC3\x84rger"}).Out, Export.Out);

    // This character has no place in windows-1252, so the name cannot be stored. The message gives
    // its position in the schema.
    const TRun Beyond = Tool({"create", Db(), "Bad", "--schema",
                              File("bad.json", R"({"fields": [{"name": "\u65e5", "type": "INTEGER"}]})")});
    EXPECT_EQ(Beyond.Code, 1);
    EXPECT_NE(Beyond.Err.find("fields[0].name"), std::string::npos) << Beyond.Err;
}

TEST_F(ToolSafetyTest, InfoShowsTheTablesTextsInUTF8AndCreateStoresThemInTheCodePage) {
    std::filesystem::create_directories(Db());
    // ENCRYPTED is a placeholder, and the text is not valid JSON until Create has replaced it.
    const std::string Schema = R"({
      "description": "Caf\u00e9",
      "encrypted": ENCRYPTED,
      "fields": [{"name": "Id", "type": "INTEGER"},
                 {"name": "Season", "type": "VARCHAR", "length": 10, "default": "\u00e9t\u00e9"}]
    })";
    auto Create = [&](const std::string& Table, bool Encrypted) {
        std::string Text = Schema;
        // 9 is the length of the placeholder; the word has to go completely for the value to be a
        // JSON boolean.
        Text.replace(Text.find("ENCRYPTED"), 9, Encrypted ? "true" : "false");
        const TRun R = Tool({"create", Db(), Table, "--schema", File(Table + ".json", Text)});
        ASSERT_EQ(R.Code, 0) << R.Err;
    };
    Create("Plain", false);
    const std::string Data = ReadAll(Db() + "/Plain.dat");
    // In windows-1252 the accented letter is the single byte 0xE9; the next check rules out its
    // two UTF-8 bytes.
    EXPECT_NE(Data.find("Caf\xE9"), std::string::npos);
    EXPECT_EQ(Data.find("Caf\xC3\xA9"), std::string::npos);
    EXPECT_NE(Data.find("\xE9t\xE9"), std::string::npos);

    const TRun Text = Tool({"info", Db(), "Plain"});
    ASSERT_EQ(Text.Code, 0) << Text.Err;
    EXPECT_NE(Text.Out.find("Description:        Caf\xC3\xA9\n"), std::string::npos) << Text.Out;
    EXPECT_NE(Text.Out.find("default '\xC3\xA9t\xC3\xA9'"), std::string::npos) << Text.Out;
    // The JSON reader refuses anything that is not UTF-8.
    const TRun Json = Tool({"info", Db(), "Plain", "--json"});
    ASSERT_EQ(Json.Code, 0) << Json.Err;
    const TJsonValue Root = ParseJson(Json.Out);
    EXPECT_EQ(Root.Find("description")->AsString(), "Caf\xC3\xA9");
    EXPECT_EQ(Root.Find("fields")->Items()[1].Find("default")->AsString(), "\xC3\xA9t\xC3\xA9");

    // Without its password an encrypted table shows only its header, in UTF-8 too.
    setenv("LARDER_PASSWORD", "pw", 1);
    Create("Locked", true);
    unsetenv("LARDER_PASSWORD");
    const TRun LockedJson = Tool({"info", Db(), "Locked", "--json"});
    // The command fails and still prints JSON that can be parsed, so a caller has to look at the
    // exit code and not only at the output.
    EXPECT_EQ(LockedJson.Code, 1);
    EXPECT_EQ(ParseJson(LockedJson.Out).Find("description")->AsString(), "Caf\xC3\xA9");
}

TEST_F(ToolSafetyTest, EngineMessagesAndCheckLinesNameThingsInUTF8) {
    std::filesystem::create_directories(Db());
    const std::string Schema = R"({
      "fields": [{"name": "Id", "type": "INTEGER"}, {"name": "\u00c4rger", "type": "VARCHAR", "length": 10}],
      "indexes": [{"name": "By\u00c4rger", "fields": ["\u00c4rger"], "unique": true}]
    })";
    // The table's own name is kept as it was given.
    const std::string Table = "K\xC3\xB6";
    ASSERT_EQ(Tool({"create", Db(), Table, "--schema", File("s.json", Schema)}).Code, 0);
    // Rows 2 and 3 share a key in a unique index, so the third is refused. The first two stay in
    // the table, and the damage below is done to their index.
    const TRun Duplicate = Tool({"import", Db(), Table, File("in.csv", "Id,\xC3\x84rger\n1,alpha\n2,beta\n3,beta\n")});
    EXPECT_EQ(Duplicate.Code, 1);
    EXPECT_NE(Duplicate.Err.find("index 'By\xC3\x84rger' of the table 'K\xC3\xB6'"), std::string::npos)
        << Duplicate.Err;

    // A key changed on disk: the checker's line names the index.
    std::string Index = ReadAll(Db() + "/" + Table + ".idx");
    const std::size_t Key = Index.rfind("beta");
    // Has to stop the test: npos + 2 wraps round to 1, and the next line would change a byte at
    // the start of the file instead of the key.
    ASSERT_NE(Key, std::string::npos);
    // Turns beta into bexa in the index while the record keeps beta, so the two no longer agree.
    // Searching from the end changes just one occurrence.
    Index[Key + 2] = 'x';
    std::ofstream(Db() + "/" + Table + ".idx", std::ios::binary) << Index;
    const TRun Check = Tool({"check", Db(), Table});
    EXPECT_EQ(Check.Code, 1);
    EXPECT_NE(Check.Out.find("(By\xC3\x84rger)"), std::string::npos) << Check.Out;
    // The first byte of the code page form must not appear; the UTF-8 form begins with another
    // byte, so it does not match.
    EXPECT_EQ(Check.Out.find("By\xC4"), std::string::npos) << Check.Out;

    // So does the directory: a damaged lock file is named by its path.
    const std::string Other = FDir / "d\xC3\xA4";
    std::filesystem::create_directories(Other);
    ASSERT_EQ(Tool({"create", Other, "T", "--schema", File("s.json", Schema)}).Code, 0);
    // Opening the stream this way empties the file first, so the text replaces all of the lock
    // file.
    std::ofstream(Other + "/larder.lck", std::ios::binary) << "damaged damaged damaged";
    const TRun Export = Tool({"export", Other, "T"});
    EXPECT_NE(Export.Err.find("d\xC3\xA4/larder.lck"), std::string::npos) << Export.Err;
    const TRun Locked = Tool({"check", Other, "T"});
    EXPECT_NE(Locked.Out.find("d\xC3\xA4/larder.lck"), std::string::npos) << Locked.Out;
}

// --- read-only commands ---

TEST_F(ToolSafetyTest, ReadingCommandsReportAMissingOrDamagedIndexFileAndLeaveItAlone) {
    CreateSmall("T");
    Fill("T");
    const std::string IndexFile = Db() + "/T.idx";
    // Kept so that the index can be put back after each case.
    const std::string Sound = ReadAll(IndexFile);
    struct TCase {
        const char* What;
        std::function<void()> Damage;
    };
    // The actions work on the same file one after the other; truncating needs the file that was
    // restored after it had been removed.
    const TCase Cases[] = {
        {"missing", [&] { std::filesystem::remove(IndexFile); }},
        {"truncated", [&] { std::filesystem::resize_file(IndexFile, 100); }},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        C.Damage();
        const bool Missing = !std::filesystem::exists(IndexFile);
        // What the file looks like after the damage and before any command has run, which is the
        // state the commands must leave.
        const std::string Before = Missing ? std::string() : ReadAll(IndexFile);
        for (const std::vector<std::string>& Args :
             {std::vector<std::string>{"export", Db(), "T"}, std::vector<std::string>{"get", Db(), "T", "1"}}) {
            const TRun R = Tool(Args);
            EXPECT_NE(R.Code, 0) << Args[0];
            EXPECT_NE(R.Err.find("index file"), std::string::npos) << R.Err;
            EXPECT_NE(R.Err.find("restore it from a backup"), std::string::npos) << R.Err;
            // A missing index file must stay missing: a new one without keys would hide the loss
            // from the next command.
            EXPECT_EQ(std::filesystem::exists(IndexFile), !Missing);
            if (!Missing) {
                EXPECT_EQ(ReadAll(IndexFile), Before);
            }
        }
        // Unlike export and get, info still describes the table and puts the problem in the place
        // of the index list.
        const TRun Info = Tool({"info", Db(), "T"});
        EXPECT_NE(Info.Out.find("Indexes: index file"), std::string::npos) << Info.Out;
        EXPECT_EQ(std::filesystem::exists(IndexFile), !Missing);
        // Restores the file for the next case, creating it if it was removed.
        std::ofstream(IndexFile, std::ios::binary | std::ios::trunc) << Sound;
    }
}

TEST_F(ToolSafetyTest, CheckReportsIndexesLostToAReCreatedIndexFile) {
    CreateSmall("T");
    Fill("T");
    // What the engine writes when it re-creates a missing index file: the
    // automatic primary index and no key, which a table without indexes of
    // its own has when it is new.
    const TRun Fresh = Tool({"create", Db(), "Fresh", "--schema",
                             File("fresh.json", R"({"fields": [{"name": "Id", "type": "INTEGER"}]})")});
    ASSERT_EQ(Fresh.Code, 0) << Fresh.Err;
    // T now has three records beside an index file without any key and without ByName. The option
    // is needed because T.idx exists and copy_file would otherwise fail.
    std::filesystem::copy_file(Db() + "/Fresh.idx", Db() + "/T.idx", std::filesystem::copy_options::overwrite_existing);
    const TRun Check = Tool({"check", Db(), "T"});
    EXPECT_EQ(Check.Code, 1) << Check.Out;
    EXPECT_NE(Check.Out.find("the indexes were lost"), std::string::npos) << Check.Out;
    // A new table without records is sound.
    EXPECT_EQ(Tool({"check", Db(), "Fresh"}).Code, 0);
}

// --- piped input ---

TEST_F(ToolSafetyTest, ImportReadsStandardInputPipesAndFifos) {
    CreateSmall("T");
    const std::string Binary = LARDER_TOOL_PATH;
    File("a.csv", "Id,Name\n1,a\n2,b\n");
    File("b.csv", "Id,Name\n3,c\n");
    File("c.csv", "Id,Name\n4,d\n");
    // A single dash stands for standard input, here redirected from a file.
    const TRun Dash = Shell(Binary + " import " + Db() + " T - <" + (FDir / "a.csv"));
    EXPECT_EQ(Dash.Code, 0) << Dash.Err;
    EXPECT_NE(Dash.Out.find("2 rows added"), std::string::npos) << Dash.Out << Dash.Err;
    // Now the input is a real pipe, opened by name; it can be read only once and from front to
    // back, so a second pass over the data would find nothing.
    const TRun Pipe = Shell("cat " + (FDir / "b.csv") + " | " + Binary + " import " + Db() + " T /dev/stdin");
    EXPECT_EQ(Pipe.Code, 0) << Pipe.Err;
    EXPECT_NE(Pipe.Out.find("1 rows added"), std::string::npos) << Pipe.Out << Pipe.Err;
    const std::string Fifo = FDir / "fifo";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until someone reads from it, so cat runs in the background
    // while the tool opens the other end. In the foreground, the command would hang before the
    // tool started.
    const TRun FromFifo =
        Shell("(cat " + (FDir / "c.csv") + " >" + Fifo + " &) ; " + Binary + " import " + Db() + " T " + Fifo);
    EXPECT_EQ(FromFifo.Code, 0) << FromFifo.Err;
    EXPECT_NE(FromFifo.Out.find("1 rows added"), std::string::npos) << FromFifo.Out << FromFifo.Err;
    const TRun Export = Tool({"export", Db(), "T"});
    // All three imports went into the same table. Note is missing from their headers and is null.
    EXPECT_EQ(Export.Out, "Id,Name,Note\r\n1,a,\r\n2,b,\r\n3,c,\r\n4,d,\r\n");

    // A byte-order mark before a quoted header and CR line ends.
    const TRun Marked = Tool({"import", Db(), "T", File("marked.csv", "\xEF\xBB\xBF\"Id\",\"Name\"\r5,e\r6,f\r")});
    EXPECT_EQ(Marked.Code, 0) << Marked.Err;
    EXPECT_NE(Marked.Out.find("2 rows added"), std::string::npos) << Marked.Out;
}

// --- messages ---

TEST_F(ToolSafetyTest, FailuresNameTheirCause) {
    CreateSmall("T");
    Fill("T");
    // A damaged lock file: the database and the file are named, and check finds it.
    const std::string Lock = Db() + "/larder.lck";
    {
        // Opening for reading and writing keeps the contents, so only the first eight bytes are
        // replaced and the size stays the same.
        std::fstream F(Lock, std::ios::in | std::ios::out | std::ios::binary);
        const uint32_t Bad[2] = {12345, 0xFFFFFF};
        F.write(reinterpret_cast<const char*>(Bad), sizeof Bad);
    }
    const TRun Locked = Tool({"export", Db(), "T"});
    EXPECT_EQ(Locked.Code, 1);
    EXPECT_NE(Locked.Err.find("larder.lck"), std::string::npos) << Locked.Err;
    const TRun LockCheck = Tool({"check", Db(), "T"});
    EXPECT_EQ(LockCheck.Code, 1);
    EXPECT_NE(LockCheck.Out.find("lock file"), std::string::npos) << LockCheck.Out;
    // Removed so that the next export gets past the lock file and meets the damaged BLOB instead.
    std::filesystem::remove(Lock);

    // A damaged BLOB: the record and the field.
    const std::string Blob = Db() + "/T.blb";
    std::string Bytes = ReadAll(Blob);
    // Makes sure that there is something behind the header to damage; with less, the loop could
    // leave the file as it was.
    ASSERT_GT(Bytes.size(), BlobHeaderSize + 8);
    // The file's header and its size are kept, so the file can still be opened and the damage is
    // met only when a memo is read.
    for (std::size_t I = BlobHeaderSize; I < Bytes.size(); ++I) Bytes[I] = static_cast<char>(0xA5);
    std::ofstream(Blob, std::ios::binary | std::ios::trunc) << Bytes;
    const TRun Damaged = Tool({"export", Db(), "T"});
    EXPECT_EQ(Damaged.Code, 1);
    // Row 1 of Fill has a memo and comes first in the export, so it is the record to be named.
    EXPECT_NE(Damaged.Err.find("record 1 (RecordID"), std::string::npos) << Damaged.Err;
    EXPECT_NE(Damaged.Err.find("field 'Note'"), std::string::npos) << Damaged.Err;

    // A missing directory, a password file that is a directory.
    const TRun NoDir = Tool({"create", FDir / "nowhere", "All", "--schema", FDir / "small.json"});
    EXPECT_EQ(NoDir.Code, 1);
    EXPECT_NE(NoDir.Err.find("directory '" + (FDir / "nowhere") + "' does not exist"), std::string::npos) << NoDir.Err;
    EXPECT_EQ(Tool({"export", FDir / "nowhere", "All"}).Err.find("does not exist") == std::string::npos, false);
    // The BLOB file is still damaged here and would give the exit code 1 as well. Only the text of
    // the message tells the two causes apart.
    const TRun PasswordDir = Tool({"export", Db(), "T", "--password-file", FDir.Path()});
    EXPECT_EQ(PasswordDir.Code, 1);
    EXPECT_NE(PasswordDir.Err.find("is a directory"), std::string::npos) << PasswordDir.Err;
}

// --- large BLOBs ---

TEST_F(ToolSafetyTest, MultiMegabyteMemoRoundTripsThroughImportAndExport) {
    CreateSmall("T");
    // Every piece boundary meets a different character: ASCII, two-byte
    // UTF-8, quotes, commas and line breaks.
    std::string Memo;
    // A pattern of 25 bytes, to which the loop adds the current size of the memo. The digits (0,
    // then 26 and so on) shift each copy against the last, so the characters do not fall at the
    // same offsets in each piece, and lost or swapped pieces would show.
    const std::string Pattern = "Gr\xC3\xBCn, \"quoted\"\r\nline \xE2\x82\xAC";
    while (Memo.size() < 6 * 1024 * 1024) Memo += Pattern + std::to_string(Memo.size());
    std::string Quoted = "\"";
    // Doubles each quote, as CSV requires inside a quoted cell.
    for (char C : Memo) {
        if (C == '"')
            Quoted += '"';
        Quoted += C;
    }
    Quoted += '"';
    // Written in the form the export uses, with CRLF and quotes only where they are needed, so
    // that input and output can be compared byte for byte.
    const std::string Csv = "Id,Name,Note\r\n1,big," + Quoted + "\r\n2,small,plain\r\n";
    const TRun Imported = Tool({"import", Db(), "T", File("big.csv", Csv)});
    ASSERT_EQ(Imported.Code, 0) << Imported.Err;
    const TRun Exported = Tool({"export", Db(), "T"});
    ASSERT_EQ(Exported.Code, 0) << Exported.Err;
    // EXPECT_TRUE on the comparison instead of EXPECT_EQ, which would print several megabytes on a
    // failure.
    EXPECT_TRUE(Exported.Out == Csv) << "export differs from the import";

    const TRun Lines = Tool({"export", Db(), "T", "--format", "jsonl"});
    ASSERT_EQ(Lines.Code, 0) << Lines.Err;
    EXPECT_TRUE(Lines.Out.starts_with("{\"Id\":1,\"Name\":\"big\",\"Note\":\"Gr\xC3\xBCn, \\\"quoted\\\"\\r\\nline"))
        << Lines.Out.substr(0, 80);
    // The record after the large memo must come out whole as well.
    EXPECT_TRUE(Lines.Out.ends_with("{\"Id\":2,\"Name\":\"small\",\"Note\":\"plain\"}\n"));
}

TEST_F(ToolSafetyTest, MemoOfOnlyMultiByteCharactersSurvivesEveryPieceBoundary) {
    CreateSmall("T");
    // Two- and three-byte characters back to back: every boundary of the
    // pieces a memo is converted in falls inside or between characters.
    std::string Memo;
    while (Memo.size() < 300 * 1024) Memo += "\xC3\xA9\xE2\x82\xAC";
    const std::string Csv = "Id,Name,Note\r\n1,x," + Memo + "\r\n";
    const TRun Imported = Tool({"import", Db(), "T", File("multi.csv", Csv)});
    ASSERT_EQ(Imported.Code, 0) << Imported.Err;
    // Stored in the code page, one byte per character (as far as one block holds).
    std::string Stored;
    // One pair of characters takes 5 bytes in UTF-8 and 2 in the code page: 0xE9 and 0x80. The
    // memo of 307200 bytes therefore becomes 61440 pairs, or 122880 bytes.
    for (std::size_t I = 0; I < Memo.size() / 5; ++I) Stored += "\xE9\x80";
    // Looks for the first 400 bytes only, 200 pairs, because a longer stretch could be interrupted
    // where one block of the file ends.
    EXPECT_NE(ReadAll(Db() + "/T.blb").find(Stored.substr(0, 400)), std::string::npos);
    const TRun Exported = Tool({"export", Db(), "T"});
    ASSERT_EQ(Exported.Code, 0) << Exported.Err;
    EXPECT_TRUE(Exported.Out == Csv) << "export differs from the import";
    const TRun Lines = Tool({"export", Db(), "T", "--format", "jsonl"});
    ASSERT_EQ(Lines.Code, 0) << Lines.Err;
    // There is a single record, so the whole output can be parsed as one value.
    EXPECT_EQ(ParseJson(Lines.Out).Find("Note")->AsString(), Memo);
}

TEST_F(ToolSafetyTest, MemoInAMultiByteCodePageExportsWholeCharactersAcrossPieces) {
    // Shift_JIS holds these characters in two bytes each; after one ASCII
    // byte, the boundaries of the pieces a memo is read in cut characters.
    std::filesystem::create_directories(Db());
    // The one-byte letter moves each following character to an odd offset in Shift_JIS. A piece of
    // even length, say 4096 bytes, then ends with the first half of the character that begins at
    // offset 4095.
    std::string Memo = "a";
    while (Memo.size() < 200 * 1024) Memo += "\xE6\x97\xA5\xE6\x9C\xAC"; // two characters
    const std::string Csv = "Id,Name,Note\r\n1,x," + Memo + "\r\n";
    // This string hides the function Tool for the rest of the test. The real binary is used
    // because the variable in front of the command then sets the code page for that process only
    // and leaves the test's own untouched.
    const std::string Tool = std::string("LARDER_CODEPAGE=shift_jis ") + LARDER_TOOL_PATH;
    // Each command below needs the same code page as this one, since the stored bytes would be
    // read as other characters under another.
    const TRun Created = Shell(Tool + " create " + Db() + " T --schema " + File("small.json", SmallSchema));
    ASSERT_EQ(Created.Code, 0) << Created.Err;
    const TRun Imported = Shell(Tool + " import " + Db() + " T " + File("sj.csv", Csv));
    ASSERT_EQ(Imported.Code, 0) << Imported.Err;
    const TRun Exported = Shell(Tool + " export " + Db() + " T");
    ASSERT_EQ(Exported.Code, 0) << Exported.Err;
    EXPECT_TRUE(Exported.Out == Csv) << "export differs from the import";
    const TRun Lines = Shell(Tool + " export " + Db() + " T --format jsonl");
    ASSERT_EQ(Lines.Code, 0) << Lines.Err;
    // The JSON output must put the cut characters together just as the CSV output does.
    EXPECT_EQ(ParseJson(Lines.Out).Find("Note")->AsString(), Memo);
}

} // namespace
} // namespace larder::tool
