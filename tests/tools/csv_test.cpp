// The tool's CSV reader and writer.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/csv.h"

namespace larder::tool {
namespace {

std::vector<std::vector<TCsvCell>> ReadAll(const std::string& Text, std::vector<size_t>* Lines = nullptr) {
    std::istringstream In(Text);
    TCsvReader Reader(In);
    std::vector<std::vector<TCsvCell>> Out;
    while (auto R = Reader.ReadRecord()) {
        Out.push_back(*R);
        if (Lines) Lines->push_back(Reader.RecordLine());
    }
    return Out;
}

TEST(Csv, ReadsQuotingNullsAndLineEnds) {
    std::vector<size_t> Lines;
    auto Rows = ReadAll("a,b,c\r\n1,,\"\"\r\n\"x,\"\"y\"\"\nz\",2,\n3", &Lines);
    ASSERT_EQ(Rows.size(), 4u);
    EXPECT_EQ(Rows[0][2].Text, "c");
    EXPECT_TRUE(Rows[1][1].Null) << "an empty cell is null";
    EXPECT_FALSE(Rows[1][2].Null) << "a quoted empty cell is an empty text";
    EXPECT_EQ(Rows[1][2].Text, "");
    EXPECT_EQ(Rows[2][0].Text, "x,\"y\"\nz");
    EXPECT_TRUE(Rows[2][2].Null);
    ASSERT_EQ(Rows[3].size(), 1u);
    EXPECT_EQ(Rows[3][0].Text, "3");
    EXPECT_EQ(Lines, (std::vector<size_t>{1, 2, 3, 5})) << "a record's line counts the breaks inside quotes";
}

TEST(Csv, WriteThenReadGivesTheSameCells) {
    std::vector<TCsvCell> Cells = {{"plain"}, {"", true}, {""}, {"with,comma"}, {"quote\"d"}, {"two\r\nlines"}};
    auto Rows = ReadAll(CsvLine(Cells) + CsvLine(Cells));
    ASSERT_EQ(Rows.size(), 2u);
    for (const auto& Row : Rows) {
        ASSERT_EQ(Row.size(), Cells.size());
        for (size_t I = 0; I < Cells.size(); ++I) {
            EXPECT_EQ(Row[I].Text, Cells[I].Text) << I;
            EXPECT_EQ(Row[I].Null, Cells[I].Null) << I;
        }
    }
}

TEST(Csv, MalformedQuotingIsAnError) {
    for (const char* Text : {"\"open", "\"a\"b,c", "a\"b"}) EXPECT_THROW(ReadAll(Text), ECsvError) << Text;
}

} // namespace
} // namespace larder::tool
