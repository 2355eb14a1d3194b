// Random appends, modifications and deletions through a cursor against an
// in-memory model: after every batch each index must list exactly the
// model's records in its order and the checker must find the table clean.
// Small pages and wide keys make the trees deep, so splits, page removal,
// merges, redistribution and root hand-over all happen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/check/table_check.h"
#include "engine/check/table_files.h"
#include "engine/data/record_format.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/managers/table_manager.h"
#include "tests/fixtures/cursor_fixture.h"
#include "tests/helpers/long_tests.h"

namespace larder::test {
namespace {

// One parameter set of the suite. Name becomes the test's name suffix, so it must be unique among
// the cases and made of letters and digits. Compression goes to all three indexes alike, while the
// two flags reach only the indexes named beside them.
struct TModelCase {
    const char* Name;
    uint8_t Compression;
    bool Descending;      // Code (primary) and Num (ByNum) sort downwards
    bool CaseInsensitive; // Code (primary) and Name (ByName) ignore letter case
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const TModelCase& Case, std::ostream* Out) { *Out << Case.Name; }

struct TRow {
    std::string Code;
    std::string Name;
    int32_t Num = 0;
};

// Folds one byte at a time, which is enough for the plain ASCII text generated here. The cast
// matters because toupper is undefined for negative char values.
std::string Upper(std::string Text) {
    for (char& C : Text) C = char(std::toupper(static_cast<unsigned char>(C)));
    return Text;
}

// FModel and FCodes are the model and must change together: an operation updates both after the
// engine has accepted the change and neither after a refusal. The cursor and FBuffer are shared by
// the helpers, so a call that reads a record overwrites what an earlier one left there.
class CursorChangesModelTest : public ::testing::TestWithParam<TModelCase> {
protected:
    void SetUp() override {
        const TModelCase& Case = GetParam();
        TLarderTableDesign Design;
        // The widths leave room for the longest generated text, so nothing is cut before it is
        // compared: a code has at most 19 + 60 = 79 characters, a name at most 6 + 30 = 36.
        Design.Fields.push_back(MakeFieldDesign("Code", dtString, stNone, 120));
        Design.Fields.push_back(MakeFieldDesign("Name", dtString, stNone, 60));
        Design.Fields.push_back(MakeFieldDesign("Num", dtInteger));
        Design.HasPrimaryIndex = true;
        Design.PrimaryIndex.Fields = {"Code"};
        Design.PrimaryIndex.Unique = true;
        Design.PrimaryIndex.Compression = Case.Compression;
        Design.PrimaryIndex.CaseInsensitive = Case.CaseInsensitive;
        if (Case.Descending)
            Design.PrimaryIndex.DescendingFields = {"Code"};
        TLarderIndexDesign ByName;
        ByName.Name = "ByName";
        ByName.Fields = {"Name"};
        ByName.Compression = Case.Compression;
        ByName.CaseInsensitive = Case.CaseInsensitive;
        // ByNum is left without CaseInsensitive and descends in Num only; its Name part stays
        // ascending and case-sensitive in all cases, which the comparison in Verify repeats.
        TLarderIndexDesign ByNum;
        ByNum.Name = "ByNum";
        ByNum.Fields = {"Num", "Name"};
        ByNum.Compression = Case.Compression;
        if (Case.Descending)
            ByNum.DescendingFields = {"Num"};
        Design.Indexes = {ByName, ByNum};
        Design.IndexPageSize = 1024;
        FDb.Create("Items", Design);
        FCursor = &FDb.Open("Items");
        FBuffer.assign(FCursor->GetRecordSize(), 0);
    }

    // --- Record buffer ---
    uint16_t Field(const char* Name) const { return FCursor->GetFieldDefinitionByName(Name)->FieldNum; }
    // PutField gets a pointer and no length, so the text is copied and given its terminating zero
    // first.
    void PutText(const char* Name, const std::string& Text) {
        std::string Bytes = Text;
        Bytes.push_back('\0');
        FCursor->PutField(Field(Name), FBuffer.data(), Bytes.data());
    }
    // The 256 bytes exceed the widest string field, 120 characters plus terminator. A field for
    // which GetField returns false comes back as an empty string, so the model can't tell the two
    // apart.
    std::string GetText(const char* Name) const {
        std::vector<char> Value(256, '\0');
        if (!FCursor->GetField(Field(Name), FBuffer.data(), Value.data()))
            return std::string();
        return std::string(Value.data());
    }
    // Sets the three fields and leaves the rest of FBuffer to the caller: Append initialises the
    // record first, Modify fills over the record it has just read.
    void Fill(const TRow& Row) {
        PutText("Code", Row.Code);
        PutText("Name", Row.Name);
        FCursor->PutField(Field("Num"), FBuffer.data(), &Row.Num);
    }
    TRow Read() const {
        TRow Row;
        Row.Code = GetText("Code");
        Row.Name = GetText("Name");
        FCursor->GetField(Field("Num"), FBuffer.data(), &Row.Num);
        return Row;
    }

    // --- Random rows ---
    std::string CodeKey(const std::string& Code) const { return GetParam().CaseInsensitive ? Upper(Code) : Code; }
    bool CodeTaken(const std::string& Code) const { return FCodes.count(CodeKey(Code)) != 0; }
    // The map key is the form the primary index compares, the value the code as spelled. Order and
    // duplicate checks use the key, while comparisons with read records use the spelling.
    void AddCode(const std::string& Code) { FCodes[CodeKey(Code)] = Code; }
    void RemoveCode(const std::string& Code) { FCodes.erase(CodeKey(Code)); }
    // Both bounds are inclusive: for 1 and 30 the length is 1 plus a remainder of 0 to 29. Min
    // must not exceed Max, or the unsigned arithmetic breaks down. The - 1 on sizeof keeps the
    // terminating zero out of the letters.
    std::string RandomText(size_t Min, size_t Max) {
        static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        const size_t Length = Min + FRandom() % (Max - Min + 1);
        std::string Text;
        for (size_t I = 0; I < Length; ++I) Text += Letters[FRandom() % (sizeof(Letters) - 1)];
        return Text;
    }
    // Draws until the code is free in key form, so with case-insensitive keys ALPHA-x is drawn
    // again when alpha-X exists. The shared prefixes give neighbouring keys long common
    // beginnings.
    std::string NewCode() {
        static const char* Prefixes[] = {"", "ALPHA-", "alpha-", "Beta/shared/prefix/", "Gamma "};
        for (;;) {
            std::string Code = std::string(Prefixes[FRandom() % 5]) + RandomText(1, 60);
            if (!CodeTaken(Code))
                return Code;
        }
    }
    // Names repeat and differ in letter case, and about one in three gets a random tail, so the
    // non-unique indexes hold many equal keys. Num runs from 0 - 5 = -5 to 39 - 5 = 34, which
    // brings negative keys in as well.
    TRow NewRow() {
        static const char* Names[] = {"smith",  "Smith",  "SMITH", "jones", "Brown", "brown",  "Lee",
                                      "Nguyen", "o'Neil", "Zed",   "adams", "Adams", "Walker", "x"};
        TRow Row;
        Row.Code = NewCode();
        Row.Name = std::string(Names[FRandom() % 14]) + (FRandom() % 3 == 0 ? RandomText(1, 30) : "");
        Row.Num = int32_t(FRandom() % 40) - 5;
        return Row;
    }
    // The model must not be empty, since its size is the divisor. The pick may be the very record
    // being modified, which Modify allows for.
    std::string ExistingCode() {
        auto It = FModel.begin();
        std::advance(It, FRandom() % FModel.size());
        return It->second.Code;
    }

    // --- Operations, each checked against the model ---
    void Append() {
        // About one append in twenty reuses a code that exists and must be refused.
        const bool Duplicate = !FModel.empty() && FRandom() % 20 == 0;
        TRow Row = NewRow();
        if (Duplicate)
            Row.Code = ExistingCode();
        FCursor->InitRecord(FBuffer.data());
        Fill(Row);
        const TLarderTableManager& Table = FCursor->TableManager();
        // Taken before the append, so that a refusal can be shown to have used up no record, no
        // record ID and no free slot.
        const int32_t Count = Table.GetRecordCount();
        const int32_t LastID = Table.GetLastRecordID();
        const int32_t FreeHead = Table.GetNextFreeRecordNumber();
        if (Duplicate) {
            try {
                FCursor->AppendRecord(FBuffer.data());
                ADD_FAILURE() << "duplicate code appended: " << Row.Code;
            } catch (const ELarderEngineError& E) {
                EXPECT_EQ(E.ErrorCode, errDuplicateKey);
            }
            EXPECT_EQ(Table.GetRecordCount(), Count);
            EXPECT_EQ(Table.GetLastRecordID(), LastID);
            EXPECT_EQ(Table.GetNextFreeRecordNumber(), FreeHead);
            return;
        }
        FCursor->AppendRecord(FBuffer.data());
        // Reading back through the cursor yields the ID the engine gave. It must be one above the
        // last ID even when earlier deletions have freed slots.
        ASSERT_EQ(FCursor->GetCurrentRecord(FBuffer.data(), false), 0);
        const int32_t ID = GetRecordID(FBuffer.data());
        EXPECT_EQ(ID, LastID + 1);
        EXPECT_EQ(Read().Code, Row.Code) << "the cursor stands on the new record";
        FModel[ID] = Row;
        AddCode(Row.Code);
    }

    // Positions on a random record of the primary index.
    void GoToRandom() { ASSERT_TRUE(FCursor->SetToRecordNumber(int32_t(FRandom() % FModel.size()) + 1)); }

    void Modify() {
        GoToRandom();
        // The edit starts from the record as the caller holds it.
        ASSERT_EQ(FCursor->GetCurrentRecord(FBuffer.data(), false), 0);
        // Passing true begins the edit; ModifyRecord ends it, or CancelRecord after a refusal.
        ASSERT_EQ(FCursor->GetCurrentRecord(FBuffer.data(), true), 0);
        const int32_t ID = GetRecordID(FBuffer.data());
        ASSERT_TRUE(FModel.count(ID));
        TRow Row = FModel[ID];
        // Kinds 0 to 3 give a new code, 4 tries another record's code, 5 changes letter case where
        // the index ignores it, and 6 to 9 keep the code. With a single record, kind 4 keeps it
        // too.
        const int Kind = int(FRandom() % 10);
        bool Duplicate = false;
        if (Kind < 4) {
            Row.Code = NewCode();
        } else if (Kind == 4 && FModel.size() > 1) {
            const std::string Other = ExistingCode();
            // ExistingCode may have picked this same record; posting its own key is no duplicate,
            // so the edit then goes on as an ordinary one.
            Duplicate = CodeKey(Other) != CodeKey(Row.Code);
            if (Duplicate)
                Row.Code = Other;
        } else if (Kind == 5) {
            // Only the letter case changes: under a case-insensitive index
            // the key stays where it is and is no duplicate of itself.
            Row.Code = GetParam().CaseInsensitive ? Upper(Row.Code) : Row.Code;
        }
        if (FRandom() % 2)
            Row.Name = NewRow().Name;
        if (FRandom() % 2)
            Row.Num = int32_t(FRandom() % 40) - 5;
        Fill(Row);
        if (Duplicate) {
            try {
                FCursor->ModifyRecord(FBuffer.data());
                ADD_FAILURE() << "duplicate code posted: " << Row.Code;
            } catch (const ELarderEngineError& E) {
                EXPECT_EQ(E.ErrorCode, errDuplicateKey);
            }
            FCursor->CancelRecord();
            return;
        }
        // The old key must go before the new one is added. If only the case changed, both have the
        // same key form, and removing last would drop the code just entered. It also has to be
        // read before FModel[ID] is overwritten.
        RemoveCode(FModel[ID].Code);
        FCursor->ModifyRecord(FBuffer.data());
        FModel[ID] = Row;
        AddCode(Row.Code);
        // The cursor follows the record to its new key.
        ASSERT_EQ(FCursor->GetCurrentRecord(FBuffer.data(), false), 0);
        EXPECT_EQ(GetRecordID(FBuffer.data()), ID);
        EXPECT_EQ(Read().Code, Row.Code);
    }

    void Delete() {
        GoToRandom();
        ASSERT_EQ(FCursor->GetCurrentRecord(FBuffer.data(), false), 0);
        const int32_t ID = GetRecordID(FBuffer.data());
        ASSERT_TRUE(FModel.count(ID));
        // A copy, because the row is erased from the model before its code is used to look up the
        // successor.
        const std::string Code = FModel[ID].Code;
        FCursor->DeleteRecord(FBuffer.data());
        RemoveCode(Code);
        FModel.erase(ID);
        // The cursor lands on the record that followed.
        const std::string Key = CodeKey(Code);
        // Stays null when the deleted record was the last in index order; nothing is then claimed
        // about the cursor's position.
        const std::string* Next = nullptr;
        // The key is already gone from FCodes, so its neighbours are the candidates. With A, C and
        // E and C deleted, upper_bound finds E for an ascending index; for a descending one the
        // entry before lower_bound is A.
        if (!GetParam().Descending) {
            auto It = FCodes.upper_bound(Key);
            if (It != FCodes.end())
                Next = &It->second;
        } else {
            auto It = FCodes.lower_bound(Key);
            if (It != FCodes.begin())
                Next = &std::prev(It)->second;
        }
        if (Next != nullptr) {
            ASSERT_EQ(FCursor->GetCurrentRecord(FBuffer.data(), false), 0);
            EXPECT_EQ(Read().Code, *Next);
        }
    }

    // --- Expected orders ---
    std::vector<std::string> SortedCodes() const {
        std::vector<std::string> Codes;
        // FCodes is sorted by key form and its keys are unique, so the spellings come out in index
        // order and a plain reversal gives the descending order.
        for (const auto& [Key, Code] : FCodes) Codes.push_back(Code);
        if (GetParam().Descending)
            std::reverse(Codes.begin(), Codes.end());
        return Codes;
    }

    // Every record of the index IndexName in order, as (row, record ID).
    std::vector<std::pair<TRow, int32_t>> Walk(const std::string& IndexName) {
        // Moves the test's own cursor and overwrites FBuffer. That is harmless between operations,
        // since Append starts a fresh record and the others position anew.
        FCursor->SetIndexName(IndexName);
        FCursor->SetToBegin();
        std::vector<std::pair<TRow, int32_t>> Rows;
        while (FCursor->GetNextRecord(FBuffer.data()) == 0) Rows.emplace_back(Read(), GetRecordID(FBuffer.data()));
        FCursor->SetIndexName("");
        return Rows;
    }

    void Verify(const std::string& Stage) {
        SCOPED_TRACE(Stage);
        ASSERT_EQ(FCursor->GetTotalRecordCount(), int32_t(FModel.size()));
        {
            // The inner block ends the checker's hold on the files before the walks begin.
            // Problems are fatal here, so the orders are compared only for a table that passed the
            // check.
            tool::TTableFiles Files(FDb.Path(), "Items", FDb.Session());
            tool::TTableCheckResult Result = tool::CheckTable(Files);
            std::string Problems;
            for (const std::string& P : Result.Problems) Problems += P + "\n";
            ASSERT_TRUE(Result.Clean()) << Problems;
        }
        const bool CI = GetParam().CaseInsensitive;
        const bool Desc = GetParam().Descending;

        std::vector<std::string> Primary;
        for (auto& [Row, ID] : Walk("")) Primary.push_back(Row.Code);
        EXPECT_EQ(Primary, SortedCodes());

        using TNameKey = std::tuple<std::string, int32_t>;
        // Equal keys follow in record ID order. Ignoring case, smith with ID 9 and SMITH with ID 4
        // share a key and come as 4, 9. The original spelling rides along as the third element and
        // never decides, as IDs are unique.
        std::vector<std::tuple<std::string, int32_t, std::string>> Sorted;
        for (const auto& [ID, Row] : FModel) Sorted.emplace_back(CI ? Upper(Row.Name) : Row.Name, ID, Row.Name);
        std::sort(Sorted.begin(), Sorted.end());
        std::vector<TNameKey> ExpectedNames;
        for (const auto& [Key, ID, Name] : Sorted) ExpectedNames.emplace_back(Name, ID);
        std::vector<TNameKey> Names;
        for (auto& [Row, ID] : Walk("ByName")) Names.emplace_back(Row.Name, ID);
        EXPECT_EQ(Names, ExpectedNames);

        using TNumKey = std::tuple<int32_t, std::string, int32_t>;
        std::vector<TNumKey> ExpectedNums;
        for (const auto& [ID, Row] : FModel) ExpectedNums.emplace_back(Row.Num, Row.Name, ID);
        // Descending turns round Num alone. The rows (3, Lee), (7, x) and (3, Brown) then come as
        // 7 x, 3 Brown, 3 Lee; equal pairs fall back to ascending record ID.
        std::sort(ExpectedNums.begin(), ExpectedNums.end(), [&](const TNumKey& A, const TNumKey& B) {
            if (std::get<0>(A) != std::get<0>(B))
                return Desc ? std::get<0>(A) > std::get<0>(B) : std::get<0>(A) < std::get<0>(B);
            return std::tie(std::get<1>(A), std::get<2>(A)) < std::tie(std::get<1>(B), std::get<2>(B));
        });
        std::vector<TNumKey> Nums;
        for (auto& [Row, ID] : Walk("ByNum")) Nums.emplace_back(Row.Num, Row.Name, ID);
        EXPECT_EQ(Nums, ExpectedNums);
    }

    // Runs Steps operations with the given percentages of appends and deletes
    // (the rest modify), verifying every Batch operations.
    void Run(const char* Phase, int Steps, int AppendPercent, int DeletePercent, size_t FloorSize = 0) {
        for (int Step = 1; Step <= Steps; ++Step) {
            // With 85 and 5, rolls 0 to 84 append, 85 to 89 delete and 90 to 99 modify. An empty
            // model forces an append, so Modify and Delete have a record to pick. A delete roll at
            // or below FloorSize modifies instead.
            const int Roll = int(FRandom() % 100);
            if (FModel.empty() || Roll < AppendPercent)
                Append();
            else if (Roll < AppendPercent + DeletePercent && FModel.size() > FloorSize)
                Delete();
            else
                Modify();
            // A fatal assertion leaves only the function it stands in, so the loop has to ask for
            // it.
            if (HasFatalFailure())
                return;
            // The last step is verified even off the beat: 1500 steps are checked at 400, 800,
            // 1200 and 1500.
            if (Step % 400 == 0 || Step == Steps) {
                Verify(std::string(Phase) + " step " + std::to_string(Step));
                if (HasFatalFailure())
                    return;
            }
        }
    }

    TCursorDatabase FDb;
    TLarderCursor* FCursor = nullptr;
    std::vector<uint8_t> FBuffer;
    std::map<int32_t, TRow> FModel;
    std::map<std::string, std::string> FCodes; // key form -> code
    // The fixed seed makes a failure repeatable. Adding or reordering a draw changes the whole
    // sequence after it, and with it the tree shapes that the maintenance counts at the end of the
    // test depend on.
    std::mt19937 FRandom{20261216};
};

TEST_P(CursorChangesModelTest, EveryIndexFollowsTheModelThroughGrowthAndShrinkage) {
    Run("grow", 1200, 85, 5);
    if (HasFatalFailure())
        return;
    Run("churn", 600 * test::LongTestFactor(), 30, 30);
    if (HasFatalFailure())
        return;
    // Shrink to a handful: leaves empty out, branch pages merge and take
    // entries from their siblings, roots hand over to their children.
    Run("shrink", 1500, 3, 90, 2);
    if (HasFatalFailure())
        return;
    Run("regrow", 400, 70, 10);
    if (HasFatalFailure())
        return;

    const TLarderKeyMaintenanceStats& Stats = FCursor->KeyMaintenanceStats();
    EXPECT_GT(Stats.Splits, 0u);
    // The counter is one sum over three indexes. Two root splits in each, from one level to two
    // and from two to three, make 6.
    EXPECT_GE(Stats.RootSplits, 6u) << "every index grew at least three levels deep";
    EXPECT_GT(Stats.PagesRemoved, 0u);
    EXPECT_GT(Stats.Merges, 0u);
    EXPECT_GT(Stats.Redistributions, 0u);
    EXPECT_GT(Stats.RootHandOvers, 0u);
}

// Compression values 0 to 3 all run with plain ordering; descending and case-insensitive keys are
// each paired with two of them, and no case sets both flags.
INSTANTIATE_TEST_SUITE_P(Indexes, CursorChangesModelTest,
                         ::testing::Values(TModelCase{"Uncompressed", 0, false, false},
                                           TModelCase{"LeadingDuplicates", 1, false, false},
                                           TModelCase{"TrailingZeros", 2, false, false},
                                           TModelCase{"FullCompression", 3, false, false},
                                           TModelCase{"DescendingUncompressed", 0, true, false},
                                           TModelCase{"DescendingFullCompression", 3, true, false},
                                           TModelCase{"CaseInsensitiveUncompressed", 0, false, true},
                                           TModelCase{"CaseInsensitiveLeadingDuplicates", 1, false, true}),
                         [](const ::testing::TestParamInfo<TModelCase>& Info) { return Info.param.Name; });

} // namespace
} // namespace larder::test
