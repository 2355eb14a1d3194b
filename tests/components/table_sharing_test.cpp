// Datasets sharing a table: two in one session, and one in another process,
// each seeing the other's posts.
#include <gtest/gtest.h>

#include "engine/components/table.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "tests/fixtures/quor_tables.h"
#include "tests/helpers/run_helper.h"

namespace larder::test {
namespace {

// Two table objects opened on the same file take turns posting, and each has to find the other's
// change without being closed and opened again.
TEST(ComponentsSharing, TwoDatasetsInOneSessionSeeEachOthersPosts) {
    TQuorTables Tables;
    auto First = Tables.Table("Codes");
    auto Second = Tables.Table("Codes");
    First->Open();
    Second->Open();
    // Both datasets hold one database object, so what follows runs inside a single session.
    EXPECT_EQ(First->Database(), Second->Database());
    First->Insert();
    First->FieldByName("CodeType").SetAsString("WL");
    First->FieldByName("Code").SetAsString("NEW-1");
    First->Post();
    EXPECT_TRUE(Second->FindKey({"WL", "NEW-1"}));
    // The five rows the fixture starts with plus the one First posted.
    EXPECT_EQ(Second->RecordCount(), 6);
    Second->Edit();
    Second->FieldByName("Description").SetAsString("Edited by the second");
    Second->Post();
    ASSERT_TRUE(First->FindKey({"WL", "NEW-1"}));
    EXPECT_EQ(First->FieldByName("Description").AsString(), "Edited by the second");
    // A record changed by the other since it was read cannot be edited.
    First->Edit();
    First->FieldByName("Description").SetAsString("From the first");
    First->Post();
    // Second still holds the row as it stood at its own post, and First has posted over it since,
    // so Edit must throw instead of letting old values overwrite new ones.
    try {
        Second->Edit();
        FAIL() << "no error";
    } catch (const ELarderEngineError& E) {
        EXPECT_EQ(E.ErrorCode, errRecordChanged);
    }
    // The refused Edit leaves no half-started edit to cancel, so Refresh can follow directly.
    EXPECT_EQ(Second->State(), dsBrowse);
    Second->Refresh();
    EXPECT_EQ(Second->FieldByName("Description").AsString(), "From the first");
}

TEST(ComponentsSharing, ADatasetInAnotherProcessSeesPostsBothWays) {
    TQuorTables Tables;
    // Every read checks for changes by other processes.
    Tables.Session().SetStrictChangeDetection(true);
    auto Codes = Tables.Table("Codes");
    Codes->Open();
    Codes->Insert();
    Codes->FieldByName("CodeType").SetAsString("WL");
    Codes->FieldByName("Code").SetAsString("MINE");
    Codes->Post();
    // The helper process exits with 0 when it finds the key and with 1 when it does not.
    EXPECT_EQ(RunHelper({"components_find", Tables.Path(), "WL", "MINE"}), 0);
    EXPECT_EQ(RunHelper({"components_find", Tables.Path(), "WL", "THEIRS"}), 1);
    ASSERT_EQ(RunHelper({"components_post", Tables.Path(), "WL", "THEIRS"}), 0);
    EXPECT_TRUE(Codes->FindKey({"WL", "THEIRS"}));
    // Five fixture rows, MINE from this process and THEIRS from the helper.
    EXPECT_EQ(Codes->RecordCount(), 7);
}

} // namespace
} // namespace larder::test
