// The tool's CSV reader and writer.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/csv.h"

namespace larder::tool {
namespace {

// The line is asked for right after its record, while the reader still stands on it. An ECsvError
// passes through to the caller.
std::vector<std::vector<TCsvCell>> ReadAll(const std::string& Text, std::vector<size_t>* Lines = nullptr) {
    std::istringstream In(Text);
    TCsvReader Reader(In);
    std::vector<std::vector<TCsvCell>> Out;
    while (auto R = Reader.ReadRecord()) {
        Out.push_back(*R);
        if (Lines)
            Lines->push_back(Reader.RecordLine());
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

TEST(Csv, ByteOrderMarkAndCarriageReturnLineEnds) {
    struct TCase {
        const char* What;
        std::string Text;
    };
    // The mark has to go before the first cell is read. Otherwise the quote after it would stand
    // inside an unquoted cell, which is an error.
    const TCase Cases[] = {
        {"mark before a quoted header", "\xEF\xBB\xBF\"Id\",\"Name\"\r\n1,a\r\n2,b"},
        {"mark before a plain header", "\xEF\xBB\xBFId,Name\n1,a\n2,b\n"},
        {"CR line ends", "Id,Name\r1,a\r2,b\r"},
        {"CR line ends after a mark", "\xEF\xBB\xBF\"Id\",Name\r1,\"a\"\r2,b"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        std::vector<size_t> Lines;
        const auto Rows = ReadAll(C.Text, &Lines);
        ASSERT_EQ(Rows.size(), 3u);
        EXPECT_EQ(Rows[0][0].Text, "Id");
        EXPECT_EQ(Rows[0][1].Text, "Name");
        EXPECT_EQ(Rows[2][1].Text, "b");
        // A CR LF pair counts as one break and a lone CR as one too, so all four texts give the
        // same lines.
        EXPECT_EQ(Lines, (std::vector<size_t>{1, 2, 3}));
    }
    // Bytes that only begin like a mark are text.
    const auto Rows = ReadAll("\xEF\xBBx,y\n");
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0][0].Text, "\xEF\xBBx");
    // A CR inside quotes is text, and counts as a line break.
    std::vector<size_t> Lines;
    const auto Quoted = ReadAll("\"a\rb\"\r2", &Lines);
    ASSERT_EQ(Quoted.size(), 2u);
    EXPECT_EQ(Quoted[0][0].Text, "a\rb");
    EXPECT_EQ(Lines, (std::vector<size_t>{1, 3}));
}

TEST(Csv, WriteThenReadGivesTheSameCells) {
    // The second cell is null and the third an empty text. They differ only in the Null flag, so
    // the writer must put quotes around the empty text.
    std::vector<TCsvCell> Cells = {{"plain"}, {"", true}, {""}, {"with,comma"}, {"quote\"d"}, {"two\r\nlines"}};
    // Joining two lines without anything between them shows that CsvLine ends its record itself.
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
    // In turn: a quote that is never closed, text after a closing quote, and a quote inside an
    // unquoted cell.
    for (const char* Text : {"\"open", "\"a\"b,c", "a\"b"}) EXPECT_THROW(ReadAll(Text), ECsvError) << Text;
}

} // namespace
} // namespace larder::tool
