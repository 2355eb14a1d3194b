// larder-tool repair end to end: what it reports, its exit codes, and a lost
// index file rebuilt from --schema.
#include "tools/tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/helpers/temp_dir.h"
#include "tests/tools/tool_run.h"

namespace larder::tool {
namespace {

// No primary index is given, so the automatic one comes on top of ByCode and ByQty. That makes the
// three indexes that repair counts below.
constexpr const char* Schema = R"({"fields": [{"name": "Code", "type": "VARCHAR", "length": 8},
  {"name": "Qty", "type": "INTEGER"}, {"name": "Notes", "type": "MEMO", "compression": 6}],
  "indexes": [{"name": "ByCode", "fields": ["Code"], "unique": true}, {"name": "ByQty", "fields": ["Qty"]}]})";

class RepairCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        Write(FDir.Path() + "/schema.json", Schema);
        // Qty runs 3, 1, 2, so an export by ByQty gives B2, C3, A1, an order that differs from the
        // import order. B2 has no note, which leaves one record with an empty memo.
        Write(FDir.Path() + "/rows.csv", "Code,Qty,Notes\nA1,3,first note\nB2,1,\nC3,2,third\n");
        ASSERT_EQ(Tool({"create", FDir.Path(), "Items", "--schema", FDir.Path() + "/schema.json"}).Code, 0);
        ASSERT_EQ(Tool({"import", FDir.Path(), "Items", FDir.Path() + "/rows.csv"}).Code, 0);
    }
    static void Write(const std::string& Name, const std::string& Text) { std::ofstream(Name) << Text; }
    std::string Export(const std::string& Index) {
        const TRun Run = Tool({"export", FDir.Path(), "Items", "--index", Index});
        EXPECT_EQ(Run.Code, 0) << Run.Err;
        return Run.Out;
    }
    test::TTempDir FDir;
};

TEST_F(RepairCommandTest, RebuildsALostIndexFileFromTheSchemaAndReportsTheVerdict) {
    // Taken while the index file is still sound, as the measure for the rebuilt one.
    const std::string Before = Export("ByQty");
    const TRun Clean = Tool({"repair", FDir.Path(), "Items"});
    EXPECT_EQ(Clean.Code, 0);
    EXPECT_EQ(Clean.Out, "table Items: no problems found, nothing to repair\n");

    std::filesystem::remove(FDir.Path() + "/Items.idx");
    // A dry run reports what it would do but writes nothing. It exits with 1, since the damage is
    // still there.
    const TRun Dry = Tool({"repair", FDir.Path(), "Items", "--dry-run", "--schema", FDir.Path() + "/schema.json"});
    EXPECT_EQ(Dry.Code, 1) << Dry.Out;
    EXPECT_NE(Dry.Out.find("would be done: index definitions taken from the schema"), std::string::npos) << Dry.Out;
    EXPECT_FALSE(std::filesystem::exists(FDir.Path() + "/Items.idx"));

    const TRun Run = Tool({"repair", FDir.Path(), "Items", "--schema", FDir.Path() + "/schema.json"});
    EXPECT_EQ(Run.Code, 0) << Run.Out << Run.Err;
    EXPECT_NE(Run.Out.find("index file: written anew; 3 of 3 indexes rebuilt"), std::string::npos) << Run.Out;
    EXPECT_NE(Run.Out.find("table Items: repaired, no problems found\n"), std::string::npos) << Run.Out;
    // No backup copy of the data file may be there after the repair.
    EXPECT_FALSE(std::filesystem::exists(FDir.Path() + "/Items.dat.bak"));
    // Equal text means that the rebuilt index holds the same records in the same order.
    EXPECT_EQ(Export("ByQty"), Before);
    EXPECT_EQ(Tool({"check", FDir.Path(), "Items"}).Code, 0);
}

TEST_F(RepairCommandTest, RefusesWhatItCannotRepair) {
    EXPECT_EQ(Tool({"repair", FDir.Path()}).Code, 2);
    EXPECT_EQ(Tool({"repair", FDir.Path(), "Missing"}).Code, 2);
    // Items itself exists and is sound, so the refusal must come from the schema file that cannot
    // be read.
    const TRun BadSchema = Tool({"repair", FDir.Path(), "Items", "--schema", FDir.Path() + "/none.json"});
    EXPECT_EQ(BadSchema.Code, 2);
    EXPECT_NE(BadSchema.Err.find("cannot read the schema file"), std::string::npos) << BadSchema.Err;
}

} // namespace
} // namespace larder::tool
