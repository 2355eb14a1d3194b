// The tool's JSON reader and writer.
#include <gtest/gtest.h>

#include "tools/json.h"

namespace larder::tool {
namespace {

TEST(Json, ReadsNestedDocumentsInOrder) {
    auto V = ParseJson(R"({"b": [1, -2.5, true, null, "x\u00e9\n"], "a": {"k": 12345678901}})");
    ASSERT_EQ(V.Members().size(), 2u);
    EXPECT_EQ(V.Members()[0].first, "b") << "members keep their order";
    const auto& Items = V.Find("b")->Items();
    EXPECT_EQ(Items[0].AsInteger(), 1);
    EXPECT_DOUBLE_EQ(Items[1].AsNumber(), -2.5);
    // A number with a fraction is refused as an integer, not rounded.
    EXPECT_THROW(Items[1].AsInteger(), EJsonError);
    EXPECT_TRUE(Items[2].AsBool());
    EXPECT_TRUE(Items[3].IsNull());
    EXPECT_EQ(Items[4].AsString(), "x\xc3\xa9\n");
    EXPECT_EQ(V.Find("a")->Find("k")->AsInteger(), 12345678901LL);
    EXPECT_EQ(V.Find("missing"), nullptr);
    // UTF-8 in strings is taken as it stands, four-byte forms too.
    EXPECT_EQ(ParseJson("\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"").AsString(),
              "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
}

TEST(Json, WriteThenReadGivesTheSameDocument) {
    auto V = TJsonValue::Object();
    V.Set("name", TJsonValue::String("Quote \" and \\ and \x01"));
    // Set returns a reference to the value stored in V, so the items added through A become part
    // of the document.
    auto& A = V.Set("list", TJsonValue::Array());
    A.Add(TJsonValue::Integer(-7));
    // 0.125 is exact in binary, so its text form loses nothing on the way back.
    A.Add(TJsonValue::Number(0.125));
    A.Add(TJsonValue::Bool(false));
    V.Set("empty", TJsonValue::Object());
    // The compact and the indented layout must both parse to the same document; comparing through
    // Write(0) takes the layout out of it.
    for (int Indent : {0, 2}) {
        auto Back = ParseJson(V.Write(Indent));
        EXPECT_EQ(Back.Write(0), V.Write(0));
    }
    EXPECT_EQ(V.Write(0), R"({"name":"Quote \" and \\ and \u0001","list":[-7,0.125,false],"empty":{}})");
}

TEST(Json, BadDocumentsNameTheirPlace) {
    struct Case {
        const char* Text;
        const char* Fragment;
    };
    // Places count from 1 and point to where the bad token starts: in the second line of the tru
    // case, two blanks, the quoted name, the colon and a blank fill columns 1 to 7, so the word
    // starts at 8.
    const Case Cases[] = {
        {"{\"a\": 1,}", "expected a member name at line 1"},
        {"{\"a\": 1 \"b\": 2}", "expected ',' or '}'"},
        {"[1, 2", "expected ',' or ']'"},
        {"{\n  \"a\": tru\n}", "at line 2, column 8"},
        {"\"abc", "unterminated string"},
        {"{\"a\":1,\"a\":2}", "duplicate member"},
        {"01", "bad number"},
        {"1.", "bad number"},
        {"\"\\ud800\"", "unpaired surrogate"},
        {"", "unexpected end"},
        {"[1] x", "unexpected text"},
        // Strings must be UTF-8: a code-page byte, a cut sequence, an
        // overlong form, a surrogate, a code point beyond U+10FFFF.
        {"\"Caf\xE9\"", "not UTF-8 at line 1, column 5"},
        {"\"ab\xC3\"", "not UTF-8"},
        {"\"\xC0\xAF\"", "not UTF-8"},
        {"\"\xED\xA0\x80\"", "not UTF-8"},
        {"\"\xF4\x90\x80\x80\"", "not UTF-8"},
    };
    for (const auto& C : Cases) {
        try {
            ParseJson(C.Text);
            // Reached only when ParseJson returns without throwing.
            ADD_FAILURE() << "accepted: " << C.Text;
        } catch (const EJsonError& E) {
            EXPECT_NE(std::string(E.what()).find(C.Fragment), std::string::npos) << C.Text << " -> " << E.what();
        }
    }
    // The brackets balance, so nothing but the depth can be the reason for refusing this text.
    EXPECT_THROW(ParseJson(std::string(1000, '[') + std::string(1000, ']')), EJsonError) << "deep nesting is refused";
}

} // namespace
} // namespace larder::tool
