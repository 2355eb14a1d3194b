// A random walk of inserts, edits, posts, cancels, deletes, moves and filter
// toggles on Codes, checked step by step against a model of its rows; the
// table's files check clean at the end.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "engine/components/table.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "tests/fixtures/quor_tables.h"
#include "tools/tool.h"

namespace larder::test {
namespace {

using TKey = std::pair<std::string, std::string>;

// Applies each change to the table and to a map of its rows, then compares the two. The map sorts
// by type and then code, which is the order expected from the primary index. The caller runs Step
// as often as it likes, then CheckAll and Close.
class TModelWalk {
public:
    TModelWalk(TQuorTables& Tables, int BufferCount, uint32_t Seed) : FRandom(Seed) {
        FCodes = Tables.Table("Codes");
        FCodes->SetBufferCount(BufferCount);
        // Visible repeats this condition for the model, so the two must be changed together.
        FCodes->SetOnFilterRecord([](TLarderCustomDataSet& DataSet, bool& Accept) {
            Accept = DataSet.FieldByName("CodeType").AsString() == "WL";
        });
        FCodes->Open();
        for (const auto& Row : TQuorTables::CodeRows()) FModel[{Row[0], Row[1]}] = Row[2];
    }

    void Step(int Number) {
        SCOPED_TRACE("step " + std::to_string(Number));
        // Out of ten draws, two insert, two move and one each edits, deletes, goes first, goes
        // last, toggles the filter or checks everything.
        switch (Pick(10)) {
        case 0:
        case 1: InsertRow(); break;
        case 2: EditRow(); break;
        case 3: DeleteRow(); break;
        case 4: FCodes->First(); break;
        case 5: FCodes->Last(); break;
        case 6:
        case 7: {
            // Gives -2 to 2. The cast comes before the subtraction, because an unsigned 0 minus 2
            // would wrap around to a huge number.
            const int Distance = static_cast<int>(Pick(5)) - 2;
            FCodes->MoveBy(Distance);
            break;
        }
        case 8: FCodes->SetFiltered(!FCodes->Filtered()); break;
        default: CheckAll(); break;
        }
        CheckCurrent();
    }

    void CheckAll() {
        std::vector<TKey> Seen;
        for (FCodes->First(); !FCodes->Eof(); FCodes->Next())
            Seen.emplace_back(FCodes->FieldByName("CodeType").AsString(), FCodes->FieldByName("Code").AsString());
        std::vector<TKey> Want;
        for (const auto& [Key, Description] : FModel)
            if (Visible(Key))
                Want.push_back(Key);
        // A failed assertion returns from this function only; the test's loop notices it through
        // HasFatalFailure.
        ASSERT_EQ(Seen, Want);
        EXPECT_EQ(FCodes->RecordCount(), static_cast<int32_t>(Want.size()));
        // Backwards too.
        std::vector<TKey> Back;
        // This walk ends at the beginning of the table, so CheckAll does not keep the position it
        // was called at.
        for (FCodes->Last(); !FCodes->Bof(); FCodes->Prior())
            Back.emplace_back(FCodes->FieldByName("CodeType").AsString(), FCodes->FieldByName("Code").AsString());
        std::reverse(Back.begin(), Back.end());
        EXPECT_EQ(Back, Want);
    }

    void Close() { FCodes->Close(); }

private:
    // Both bounds are inclusive, hence Count - 1. Count must be at least 1, as 0 would wrap
    // around.
    uint32_t Pick(uint32_t Count) { return std::uniform_int_distribution<uint32_t>(0, Count - 1)(FRandom); }
    bool Visible(const TKey& Key) const { return !FCodes->Filtered() || Key.first == "WL"; }
    TKey RandomKey() {
        static const char* const Types[] = {"A", "B", "WL"};
        std::ostringstream Code;
        // Three types with 40 codes give 120 keys, few enough for 600 steps to run into
        // duplicates.
        Code << "C" << Pick(40);
        return {Types[Pick(3)], Code.str()};
    }
    TKey CurrentKey() const {
        return {FCodes->FieldByName("CodeType").AsString(), FCodes->FieldByName("Code").AsString()};
    }

    void InsertRow() {
        const TKey Key = RandomKey();
        const std::string Description = "D" + std::to_string(Pick(1000));
        FCodes->Insert();
        FCodes->FieldByName("CodeType").SetAsString(Key.first);
        FCodes->FieldByName("Code").SetAsString(Key.second);
        FCodes->FieldByName("Description").SetAsString(Description);
        // One insert in six is abandoned, and the model stays as it was.
        if (Pick(6) == 0) {
            FCodes->Cancel();
            return;
        }
        if (FModel.count(Key) != 0) {
            try {
                FCodes->Post();
                ADD_FAILURE() << "duplicate posted";
            } catch (const ELarderEngineError& E) {
                EXPECT_EQ(E.ErrorCode, errDuplicateKey);
            }
            // A refused post leaves the new record pending. It has to be cancelled, because
            // CheckCurrent expects browse mode after every step.
            EXPECT_EQ(FCodes->State(), dsInsert);
            FCodes->Cancel();
            return;
        }
        FCodes->Post();
        FModel[Key] = Description;
        // With the filter on, a new row of type A or B is hidden, so the table cannot stand on it.
        if (Visible(Key)) {
            EXPECT_EQ(CurrentKey(), Key);
        }
    }

    void EditRow() {
        if (FCodes->IsEmpty())
            return;
        // Only the description is changed, so the row must still be the current one after either a
        // post or a cancel.
        const TKey Key = CurrentKey();
        const std::string Description = "E" + std::to_string(Pick(1000));
        FCodes->Edit();
        FCodes->FieldByName("Description").SetAsString(Description);
        if (Pick(3) == 0) {
            FCodes->Cancel();
        } else {
            FCodes->Post();
            FModel[Key] = Description;
        }
        EXPECT_EQ(CurrentKey(), Key);
    }

    void DeleteRow() {
        if (FCodes->IsEmpty())
            return;
        // Read before the delete, which moves the table to another row.
        const TKey Key = CurrentKey();
        FCodes->Delete();
        FModel.erase(Key);
    }

    void CheckCurrent() {
        EXPECT_EQ(FCodes->State(), dsBrowse);
        if (FCodes->IsEmpty())
            return;
        const TKey Key = CurrentKey();
        const auto Found = FModel.find(Key);
        // Stops here if the row is unknown, since Found is dereferenced below.
        ASSERT_NE(Found, FModel.end()) << Key.first << "/" << Key.second;
        EXPECT_TRUE(Visible(Key));
        EXPECT_EQ(FCodes->FieldByName("Description").AsString(), Found->second);
    }

    // The one source of chance, so a seed repeats its walk. An added or removed draw changes all
    // the steps after it.
    std::mt19937 FRandom;
    std::unique_ptr<TLarderTable> FCodes;
    std::map<TKey, std::string> FModel;
};

class ComponentsModel : public ::testing::TestWithParam<int> {};

TEST_P(ComponentsModel, RandomWalkMatchesTheModelAndChecksClean) {
    TQuorTables Tables;
    // Buffer count 1 walks with seed 20242 and 4 with 20245, so the two runs take different steps.
    const uint32_t Seed = 20241 + static_cast<uint32_t>(GetParam());
    SCOPED_TRACE("seed " + std::to_string(Seed));
    {
        // The inner block destroys the walk and its table before the database is closed.
        TModelWalk Walk(Tables, GetParam(), Seed);
        for (int Step = 0; Step < 600 && !::testing::Test::HasFatalFailure(); ++Step) Walk.Step(Step);
        Walk.CheckAll();
        Walk.Close();
    }
    // Closed before the tool opens the same files from their directory.
    Tables.Database().Close();
    std::ostringstream Out, Err;
    EXPECT_EQ(tool::RunTool({"check", Tables.Path(), "Codes"}, Out, Err), 0) << Out.str() << Err.str();
}

INSTANTIATE_TEST_SUITE_P(BufferCounts, ComponentsModel, ::testing::Values(1, 4));

} // namespace
} // namespace larder::test
