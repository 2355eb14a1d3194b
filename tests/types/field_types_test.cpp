// SQL type names and the codes they stand for.
#include <gtest/gtest.h>

#include "engine/types/field_types.h"

namespace larder {
namespace {

// Checks the table of SQL type names in both directions: from a name to its data type and subtype,
// and from such a pair back to a name. Several names may share one pair, so the way back yields
// the name listed first. A closing round trip over the table ties both lookups together.
TEST(SqlTypeNames, EveryNameMapsToItsCodes) {
    struct Case {
        const char* Name;
        uint8_t DataType;
        uint8_t SubType;
    };
    const Case Cases[] = {
        {"VARCHAR", 1, 0},    {"CHAR", 1, 31},   {"CHARACTER", 1, 31},    {"WIDECHAR", 1, 32},  {"GUID", 1, 50},
        {"DATE", 2, 0},       {"BLOB", 3, 0},    {"LONGVARBINARY", 3, 0}, {"MEMO", 3, 22},      {"LONGVARCHAR", 3, 22},
        {"GRAPHIC", 3, 26},   {"BOOLEAN", 4, 0}, {"BOOL", 4, 0},          {"BIT", 4, 0},        {"SMALLINT", 5, 0},
        {"INTEGER", 6, 0},    {"INT", 6, 0},     {"AUTOINC", 6, 29},      {"FLOAT", 7, 0},      {"MONEY", 7, 21},
        {"DECIMAL", 8, 0},    {"NUMERIC", 8, 0}, {"BYTES", 9, 0},         {"BINARY", 9, 0},     {"TIME", 10, 0},
        {"TIMESTAMP", 11, 0}, {"WORD", 12, 0},   {"VARBYTES", 15, 0},     {"VARBINARY", 15, 0}, {"LARGEINT", 18, 0},
    };
    // Comparing the counts as well means that a name added to the table fails here until it gets a
    // row above, which the loop alone would not notice.
    EXPECT_EQ(SqlTypeNames().size(), std::size(Cases));
    for (const Case& C : Cases) {
        auto T = FindSqlTypeName(C.Name);
        ASSERT_TRUE(T.has_value()) << C.Name;
        EXPECT_EQ(T->DataType, C.DataType) << C.Name;
        EXPECT_EQ(T->SubType, C.SubType) << C.Name;
    }
    EXPECT_TRUE(FindSqlTypeName("varchar").has_value()) << "names compare without regard to case";
    EXPECT_FALSE(FindSqlTypeName("TEXT").has_value());
}

TEST(SqlTypeNames, CodesGiveTheirFirstName) {
    EXPECT_EQ(SqlTypeNameOf(1, 31), "CHAR");
    EXPECT_EQ(SqlTypeNameOf(3, 22), "MEMO");
    // The pair 3, 27 has no row of its own, so the lookup falls back to the plain name of data
    // type 3; an unlisted data type such as 13 gives an empty name.
    EXPECT_EQ(SqlTypeNameOf(3, 27), "BLOB");
    EXPECT_EQ(SqlTypeNameOf(6, 29), "AUTOINC");
    EXPECT_EQ(SqlTypeNameOf(18, 0), "LARGEINT");
    EXPECT_EQ(SqlTypeNameOf(13, 0), "");
    // Every listed name leads back to a name with the same codes.
    for (const auto& T : SqlTypeNames()) {
        // The codes are compared, not the names: CHARACTER comes back as CHAR, and both stand for
        // 1, 31.
        auto Back = FindSqlTypeName(SqlTypeNameOf(T.DataType, T.SubType));
        ASSERT_TRUE(Back.has_value());
        EXPECT_EQ(Back->DataType, T.DataType);
        EXPECT_EQ(Back->SubType, T.SubType);
    }
}

} // namespace
} // namespace larder
