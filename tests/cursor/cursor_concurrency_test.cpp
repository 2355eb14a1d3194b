// Four writer processes append to one shared table through their cursors
// while a fifth scans it over and over in primary-index order. Every scan
// must show each writer's rows as a prefix that never shrinks; at the end
// every row is there exactly once and the table checks clean.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/check/table_check.h"
#include "engine/check/table_files.h"
#include "tests/fixtures/cursor_fixture.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/cursor_concurrency.h"

namespace larder::test {
namespace {

constexpr int Writers = 4;
constexpr int RowsPerWriter = 5000;

// The scanner's change detection: "strict" takes the table read lock at every
// operation, "lazy" only when it has to read from the file.
class CursorConcurrencyTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CursorConcurrencyTest, WritersAppendWhileAScannerSeesGrowingPrefixes) {
    TCursorDatabase Db;
    Db.Create(StressTableName, StressTableDesign());
    const std::string Marker = Db.Path() + "/writers-done";

    std::vector<std::unique_ptr<TChildProcess>> Children;
    for (int W = 1; W <= Writers; ++W)
        Children.push_back(std::make_unique<TChildProcess>(
            std::vector<std::string>{"stress_writer", Db.Path(), std::to_string(W), std::to_string(RowsPerWriter)}));
    Children.push_back(std::make_unique<TChildProcess>(std::vector<std::string>{
        "stress_scanner", Db.Path(), std::to_string(Writers), std::to_string(RowsPerWriter), Marker, GetParam()}));
    TChildProcess& Scanner = *Children.back();

    // Everyone has its cursor open before anyone starts.
    for (auto& Child : Children) {
        ASSERT_TRUE(Child->Started());
        ASSERT_EQ(Child->Receive(), "ready");
    }
    for (auto& Child : Children) Child->Send("go");

    for (int W = 0; W < Writers; ++W) {
        EXPECT_EQ(Children[W]->Receive(), "done") << "writer " << W + 1;
        const int Status = Children[W]->Wait();
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "writer " << W + 1 << " status " << Status;
    }
    std::ofstream(Marker) << "done\n";
    const std::string ScannerEnd = Scanner.Receive();
    EXPECT_EQ(ScannerEnd.rfind("done ", 0), 0u) << ScannerEnd;
    const int ScannerStatus = Scanner.Wait();
    EXPECT_TRUE(WIFEXITED(ScannerStatus) && WEXITSTATUS(ScannerStatus) == 0) << "scanner status " << ScannerStatus;
    Children.clear();

    // Every (Writer, Seq) exactly once, in key order.
    TLarderCursor& Cursor = Db.Open(StressTableName);
    EXPECT_EQ(Cursor.GetTotalRecordCount(), Writers * RowsPerWriter);
    EXPECT_EQ(Cursor.GetRecordCount(), Writers * RowsPerWriter);
    std::map<int32_t, int32_t> Rows; // writer -> rows seen, all in order
    int Wrong = 0;
    TRecordImage Record(Cursor);
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record.Data()) == CursorResultOK) {
        const int32_t Writer = Record.Value<int32_t>("Writer");
        const int32_t Seq = Record.Value<int32_t>("Seq");
        if (Seq != Rows[Writer] + 1 || Record.Text("Payload") != StressPayload(Writer, Seq)) {
            if (++Wrong <= 10)
                ADD_FAILURE() << "row " << Writer << "/" << Seq << " after " << Rows[Writer];
        }
        Rows[Writer] = Seq;
    }
    EXPECT_EQ(Wrong, 0);
    std::map<int32_t, int32_t> Expected;
    for (int W = 1; W <= Writers; ++W) Expected[W] = RowsPerWriter;
    EXPECT_EQ(Rows, Expected);

    tool::TTableFiles Files(Db.Path(), StressTableName, Db.Session());
    const tool::TTableCheckResult Check = tool::CheckTable(Files);
    std::string Problems;
    for (const std::string& P : Check.Problems) Problems += P + "\n";
    EXPECT_TRUE(Check.Clean()) << Problems;
}

INSTANTIATE_TEST_SUITE_P(ScannerDetection, CursorConcurrencyTest, ::testing::Values("strict", "lazy"),
                         [](const ::testing::TestParamInfo<const char*>& Info) { return std::string(Info.param); });

} // namespace
} // namespace larder::test
