// Changes that fail while the table's files are written (a full disk, a file
// at its size limit) leave files and caches as they were; a writer stopped
// between two writes of a change leaves a table that opens and reads every
// committed row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "engine/check/table_check.h"
#include "engine/check/table_files.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/index/index_file.h"
#include "engine/os/io_fault.h"
#include "tests/fixtures/cursor_fixture.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/write_fault_scenario.h"

namespace larder::test {
namespace {

// Scope guard for an injected write fault: a failing ASSERT returns from the test at once, and the
// destructor still clears the fault, so it can't leak into closing the table or into the next
// test.
struct TWriteFaultOff {
    ~TWriteFaultOff() { os::ClearIOFault(); }
};

// Fills Size bytes with a run of 23 consecutive characters that starts at Seed and repeats:
// Memo(25, 'a') is 'a' to 'w', then 'a' and 'b'. Bytes that come back shifted or from a memo with
// another seed therefore compare unequal. Size 0 gives an empty memo.
std::string Memo(size_t Size, char Seed) {
    std::string Text(Size, '\0');
    for (size_t I = 0; I < Size; ++I) Text[I] = char(Seed + I % 23);
    return Text;
}

// The offset of 1000 keeps the number at four digits for N below 9000, so text order equals
// numeric order; without it "row 10" would sort before "row 2".
std::string RowName(int N) { return "row " + std::to_string(1000 + N); }
// Most rows carry a memo of one or two BLOB blocks; every third none.
std::string RowMemo(int N) { return N % 3 == 0 ? std::string() : Memo(size_t(200 + 150 * (N % 4)), char('a' + N % 7)); }

// The expected or read-back content of one row. The defaulted comparison covers all three fields,
// so std::erase removes a row only when its name, quantity and memo all match, and a half-written
// row stays in the list and fails the comparison.
struct TRow {
    std::string Name;
    int32_t Qty = 0;
    std::string Memo;
    bool operator==(const TRow&) const = default;
};

// Deterministic in N, so a row can be rebuilt for comparison: MakeRow(7) is "row 1007" with Qty 2
// and a 650-byte memo, MakeRow(6) has Qty 1 and no memo. Qty repeats every five rows, which gives
// the ByQty index duplicate keys.
TRow MakeRow(int N) { return {RowName(N), N % 5, RowMemo(N)}; }

// Turns a record buffer into a TRow, reading the memo through the cursor's BLOB calls. A field
// that GetField does not deliver keeps its default, an empty name or 0.
TRow ReadRow(TLarderCursor& Cursor, const uint8_t* Record) {
    TRow Row;
    std::vector<char> Name(64, '\0');
    if (Cursor.GetField(WriteFaultFieldNum(Cursor, "Name"), Record, Name.data()))
        Row.Name = Name.data();
    Cursor.GetField(WriteFaultFieldNum(Cursor, "Qty"), Record, &Row.Qty);
    const uint16_t MemoNum = WriteFaultFieldNum(Cursor, "Memo");
    // OpenBlob, GetBlob and FreeBlob work on a private copy because the caller's record is const;
    // all three must get the same buffer.
    std::vector<uint8_t> Copy(Record, Record + Cursor.GetRecordSize());
    const int32_t Size = Cursor.OpenBlob(MemoNum, Copy.data(), bmRead);
    // A zero or negative size from OpenBlob reads as an empty memo. The text is sized up front
    // with zero bytes, so a read that delivers fewer bytes leaves zeros behind and the row
    // compares unequal.
    Row.Memo.assign(size_t(std::max(Size, 0)), '\0');
    int32_t Actual = 0;
    if (Size > 0)
        Cursor.GetBlob(MemoNum, Copy.data(), 0, Row.Memo.data(), Size, Actual);
    Cursor.FreeBlob(MemoNum, Copy.data());
    return Row;
}

// Every row in the order of the index, or in record order with "".
std::vector<TRow> ReadRows(TLarderCursor& Cursor, const std::string& Index) {
    // The index stays selected and the walk ends past the last row, so a caller that needs a
    // current record must position the cursor again afterwards.
    Cursor.SetIndexName(Index);
    std::vector<TRow> Rows;
    std::vector<uint8_t> Record(Cursor.GetRecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record.data()) == 0) Rows.push_back(ReadRow(Cursor, Record.data()));
    return Rows;
}

// Takes its argument by value, so the caller's list keeps its order. Names are unique within a
// test, so comparing by name alone gives one definite order, the one expected of the ByName index.
std::vector<TRow> Sorted(std::vector<TRow> Rows) {
    std::sort(Rows.begin(), Rows.end(), [](const TRow& A, const TRow& B) { return A.Name < B.Name; });
    return Rows;
}

// Runs the table checker over Items within the session of the given database and returns its
// findings; an empty list means that it found nothing.
std::vector<std::string> CheckProblems(TCursorDatabase& Db, const std::string& Directory) {
    tool::TTableFiles Files(Directory, "Items", Db.Session());
    return tool::CheckTable(Files).Problems;
}

// Joins the findings into one text, so that comparing it with "" prints every problem when a test
// fails.
std::string Lines(const std::vector<std::string>& Problems) {
    std::string Text;
    for (const std::string& P : Problems) Text += P + "\n";
    return Text;
}

// --- A failed append ---------------------------------------------------------

enum TFaultKind {
    fkDiskFull,
    fkIndexLimit
};
enum TFaultFile {
    ffData,
    ffIndex,
    ffBlob
};

// One parameter set. The cases below fill it by position, so the field order must match them. File
// and FailAt are read only for fkDiskFull; the index limit cases pass placeholders there.
struct TFailureCase {
    const char* Name;
    bool Exclusive;
    TFaultKind Kind;
    TFaultFile File; // disk full: the file whose writes fail
    uint64_t FailAt; // disk full: the first failing write of that file
    int RowsBefore;  // committed before the failing append
};

class FailedAppendTest : public ::testing::TestWithParam<TFailureCase> {};

// Serves both as the path filter of the injected fault and as the text that the error message has
// to contain.
std::string FaultFileName(TLarderCursor& Cursor, TFaultFile File) {
    const TLarderTableFileNames Names = Cursor.TableManager().GetFileNames();
    return File == ffData ? Names.Data : File == ffIndex ? Names.Index : Names.Blob;
}

TEST_P(FailedAppendTest, LeavesTheTableAsItWasAndLaterChangesSound) {
    const TFailureCase& Case = GetParam();
    TTempDir Dir;
    std::vector<TRow> Expected;
    {
        // The inner block closes this database before the table is checked and reopened below, so
        // the final comparisons use what reached the files and not this session's caches.
        TCursorDatabase Db(Dir.Path());
        Db.Create("Items", WriteFaultDesign());
        TLarderCursor& Cursor = Db.Open("Items", Case.Exclusive);
        int N = 0;
        for (; N < Case.RowsBefore; ++N) {
            const TRow Row = MakeRow(N);
            AppendWriteFaultRow(Cursor, Row.Name, Row.Qty, Row.Memo);
            Expected.push_back(Row);
        }

        // The failing append.
        TLarderIndexFile& Index = Cursor.TableManager().IndexFile();
        // Declared after Db, so it is destroyed first: the fault is gone before the database
        // closes, even when an ASSERT leaves the block early.
        TWriteFaultOff FaultOff;
        if (Case.Kind == fkDiskFull)
            os::SetIOFault(
                {.FailAt = Case.FailAt, .ErrorNumber = ENOSPC, .PathPart = FaultFileName(Cursor, Case.File)});
        else
            Index.SetMaximumFileSize(Index.GetFileSize());
        // At the limit, rows go on fitting into the pages there are until one
        // needs a new page.
        bool Failed = false;
        // A disk-full case must fail on the first pass. An index limit case may append more rows
        // first, and each of them joins Expected. 200 passes bound the loop should no page ever
        // run out.
        for (int K = 0; K < 200 && !Failed; ++K) {
            // N moves on even when the append fails, so the failed row's name is not used again;
            // if any trace of it survived, it would show up as an extra row.
            const TRow Row = MakeRow(N++);
            try {
                AppendWriteFaultRow(Cursor, Row.Name, Row.Qty, Row.Memo);
                ASSERT_EQ(Case.Kind, fkIndexLimit) << "the append succeeded";
                Expected.push_back(Row);
            } catch (const ELarderEngineError& E) {
                Failed = true;
                // Read while the fault or limit is still in force, so the undo has to be complete
                // by the time the exception arrives.
                EXPECT_EQ(ReadRows(Cursor, "ByName"), Sorted(Expected)) << "the same session sees the table as it was";
                if (Case.Kind == fkDiskFull) {
                    EXPECT_EQ(E.ErrorCode, errWriteError);
                    const std::string Text = E.what();
                    EXPECT_NE(Text.find("disk is full"), std::string::npos) << Text;
                    EXPECT_NE(Text.find(FaultFileName(Cursor, Case.File)), std::string::npos) << Text;
                } else {
                    EXPECT_EQ(E.ErrorCode, errTableFull);
                }
            }
        }
        ASSERT_TRUE(Failed);
        os::ClearIOFault();
        // Lifts the limit again, since the six appends that follow may need new index pages.
        Index.SetMaximumFileSize(0);
        // The failed append must not stay counted: with 4 rows before a disk-full case, the count
        // here is 4.
        EXPECT_EQ(Cursor.GetRecordCount(), int32_t(Expected.size()));

        // The same session goes on changing the table.
        for (int K = 0; K < 6; ++K, ++N) {
            const TRow Row = MakeRow(N);
            AppendWriteFaultRow(Cursor, Row.Name, Row.Qty, Row.Memo);
            Expected.push_back(Row);
        }
    }
    TCursorDatabase Db(Dir.Path());
    EXPECT_EQ(Lines(CheckProblems(Db, Dir.Path())), "");
    TLarderCursor& Cursor = Db.Open("Items");
    EXPECT_EQ(Cursor.GetRecordCount(), int32_t(Expected.size()));
    EXPECT_EQ(ReadRows(Cursor, "ByName"), Sorted(Expected));
    // Rows with equal Qty have no order this test relies on, so both sides are sorted by name; the
    // comparison shows that each row is reached through this index exactly once.
    EXPECT_EQ(Sorted(ReadRows(Cursor, "ByQty")), Sorted(Expected));
}

// The writes of a shared append, in order: BLOB blocks and header, the data
// record and header, then the index header and pages.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedAppendTest,
    ::testing::Values(TFailureCase{"DataRecordShared", false, fkDiskFull, ffData, 1, 4},
                      TFailureCase{"DataHeaderShared", false, fkDiskFull, ffData, 2, 4},
                      TFailureCase{"BlobBlockShared", false, fkDiskFull, ffBlob, 1, 4},
                      TFailureCase{"BlobHeaderShared", false, fkDiskFull, ffBlob, 2, 4},
                      TFailureCase{"IndexHeaderShared", false, fkDiskFull, ffIndex, 1, 4},
                      TFailureCase{"IndexPageShared", false, fkDiskFull, ffIndex, 2, 4},
                      TFailureCase{"FirstRowIndexShared", false, fkDiskFull, ffIndex, 1, 0},
                      TFailureCase{"IndexLimitFirstRowShared", false, fkIndexLimit, ffIndex, 0, 0},
                      TFailureCase{"IndexLimitSplitShared", false, fkIndexLimit, ffIndex, 0, 40},
                      TFailureCase{"IndexLimitFirstRowExclusive", true, fkIndexLimit, ffIndex, 0, 0},
                      TFailureCase{"IndexLimitSplitExclusive", true, fkIndexLimit, ffIndex, 0, 40}),
    [](const ::testing::TestParamInfo<TFailureCase>& Info) { return std::string(Info.param.Name); });

// A failure inside a transaction undoes that change only: the transaction's
// earlier changes stay and are committed.
TEST(FailedChangeInTransaction, KeepsTheTransactionsEarlierChanges) {
    TTempDir Dir;
    std::vector<TRow> Expected;
    {
        TCursorDatabase Db(Dir.Path());
        Db.Create("Items", WriteFaultDesign());
        TLarderCursor& Cursor = Db.Open("Items");
        int N = 0;
        for (; N < 3; ++N) {
            Expected.push_back(MakeRow(N));
            AppendWriteFaultRow(Cursor, Expected.back().Name, Expected.back().Qty, Expected.back().Memo);
        }
        // Rows 0 to 2 are committed on their own, rows 3 to 39 belong to the transaction. The
        // failure has to leave both groups in place.
        Db.Database().StartTransaction();
        for (; N < 40; ++N) {
            Expected.push_back(MakeRow(N));
            AppendWriteFaultRow(Cursor, Expected.back().Name, Expected.back().Qty, Expected.back().Memo);
        }
        TLarderIndexFile& Index = Cursor.TableManager().IndexFile();
        Index.SetMaximumFileSize(Index.GetFileSize());
        int Failed = 0;
        // Ends at the first failure. The step still advances N after it, so the append that
        // follows uses a fresh name instead of the failed one.
        for (int K = 0; K < 40 && Failed == 0; ++K, ++N) {
            const TRow Row = MakeRow(N);
            try {
                AppendWriteFaultRow(Cursor, Row.Name, Row.Qty, Row.Memo);
                Expected.push_back(Row);
            } catch (const ELarderEngineError& E) {
                EXPECT_EQ(E.ErrorCode, errTableFull);
                ++Failed;
            }
        }
        EXPECT_EQ(Failed, 1) << "a page split met the limit";
        Index.SetMaximumFileSize(0);
        // One more change after the failure shows that the transaction is still usable before it
        // is committed.
        Expected.push_back(MakeRow(N));
        AppendWriteFaultRow(Cursor, Expected.back().Name, Expected.back().Qty, Expected.back().Memo);
        Db.Database().CommitTransaction();
    }
    TCursorDatabase Db(Dir.Path());
    EXPECT_EQ(Lines(CheckProblems(Db, Dir.Path())), "");
    TLarderCursor& Cursor = Db.Open("Items");
    EXPECT_EQ(ReadRows(Cursor, "ByName"), Sorted(Expected));
}

// A modify and a delete that fail after some of their writes reached the
// files: both files and the cursor's record are as before, and the same
// changes succeed afterwards.
TEST(FailedModifyAndDelete, LeaveRecordFilesAndCursorAsTheyWere) {
    TTempDir Dir;
    std::vector<TRow> Expected;
    {
        TCursorDatabase Db(Dir.Path());
        Db.Create("Items", WriteFaultDesign());
        TLarderCursor& Cursor = Db.Open("Items");
        for (int N = 0; N < 6; ++N) {
            Expected.push_back(MakeRow(N));
            AppendWriteFaultRow(Cursor, Expected.back().Name, Expected.back().Qty, Expected.back().Memo);
        }
        const TLarderTableFileNames Names = Cursor.TableManager().GetFileNames();
        // The baseline for both failures. Before[1] is "row 1001" with a 350-byte memo, so the
        // second row owns BLOB blocks for the failing delete to free.
        const std::vector<TRow> Before = ReadRows(Cursor, "ByName");
        std::vector<uint8_t> Record(Cursor.GetRecordSize());
        // Positions from the start each time, because ReadRows leaves the cursor at the end, and
        // refills Record, which a failed Rename leaves holding the new name. An ASSERT in here
        // returns from the lambda only, not from the test.
        auto OnSecondRow = [&] {
            Cursor.SetIndexName("ByName");
            Cursor.SetToBegin();
            ASSERT_EQ(Cursor.GetNextRecord(Record.data()), 0);
            ASSERT_EQ(Cursor.GetNextRecord(Record.data()), 0);
            ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), true), 0);
        };
        auto Rename = [&] {
            const std::string Name = "renamed";
            Cursor.PutField(WriteFaultFieldNum(Cursor, "Name"), Record.data(), Name.c_str());
            Cursor.ModifyRecord(Record.data());
        };
        TWriteFaultOff FaultOff;

        // The new key's index writes fail after the record and data header
        // were written.
        OnSecondRow();
        os::SetIOFault({.FailAt = 1, .ErrorNumber = ENOSPC, .PathPart = Names.Index});
        EXPECT_THROW(Rename(), ELarderEngineError);
        os::ClearIOFault();
        // A separate buffer, as Record still holds the edited name. It has to be read before
        // ReadRows moves the cursor.
        std::vector<uint8_t> Now(Cursor.GetRecordSize());
        ASSERT_EQ(Cursor.GetCurrentRecord(Now.data(), false), 0);
        EXPECT_EQ(ReadRow(Cursor, Now.data()), Before[1]) << "the cursor holds the record as it is";
        EXPECT_EQ(ReadRows(Cursor, "ByName"), Before);

        // The record's writes fail after its BLOB blocks were freed.
        OnSecondRow();
        os::SetIOFault({.FailAt = 1, .ErrorNumber = ENOSPC, .PathPart = Names.Data});
        EXPECT_THROW(Cursor.DeleteRecord(Record.data()), ELarderEngineError);
        os::ClearIOFault();
        EXPECT_EQ(ReadRows(Cursor, "ByName"), Before);

        OnSecondRow();
        Rename();
        Expected[1].Name = "renamed";
        // "renamed" sorts before "row 1000", so the second row is now "row 1000" and no longer the
        // renamed one. That is why the row to delete is read back and erased by value, not by
        // position.
        OnSecondRow();
        const TRow Deleted = ReadRow(Cursor, Record.data());
        Cursor.DeleteRecord(Record.data());
        std::erase(Expected, Deleted);
    }
    TCursorDatabase Db(Dir.Path());
    EXPECT_EQ(Lines(CheckProblems(Db, Dir.Path())), "");
    TLarderCursor& Cursor = Db.Open("Items");
    EXPECT_EQ(ReadRows(Cursor, "ByName"), Sorted(Expected));
}

// The dataset keeps its BLOB open when a post fails and posts again: the
// BLOB's chain, undone with the failed append, is written anew.
TEST(FailedAppendRetried, WritesTheOpenBlobAgain) {
    TTempDir Dir;
    std::vector<TRow> Expected;
    {
        TCursorDatabase Db(Dir.Path());
        Db.Create("Items", WriteFaultDesign());
        TLarderCursor& Cursor = Db.Open("Items");
        for (int N = 0; N < 3; ++N) {
            Expected.push_back(MakeRow(N));
            AppendWriteFaultRow(Cursor, Expected.back().Name, Expected.back().Qty, Expected.back().Memo);
        }
        // 1300 bytes, twice the longest memo that MakeRow gives.
        const TRow Row{"retried", 7, Memo(1300, 'q')};
        std::vector<uint8_t> Record(Cursor.GetRecordSize());
        Cursor.InitRecord(Record.data());
        Cursor.PutField(WriteFaultFieldNum(Cursor, "Name"), Record.data(), Row.Name.c_str());
        Cursor.PutField(WriteFaultFieldNum(Cursor, "Qty"), Record.data(), &Row.Qty);
        const uint16_t MemoNum = WriteFaultFieldNum(Cursor, "Memo");
        Cursor.OpenBlob(MemoNum, Record.data(), bmReadWrite);
        Cursor.PutBlob(MemoNum, Record.data(), 0, Row.Memo.data(), int32_t(Row.Memo.size()));
        {
            // This block limits the fault to the first attempt; the retry after it writes
            // normally.
            TWriteFaultOff FaultOff;
            os::SetIOFault(
                {.FailAt = 1, .ErrorNumber = ENOSPC, .PathPart = Cursor.TableManager().GetFileNames().Index});
            EXPECT_THROW(Cursor.AppendRecord(Record.data()), ELarderEngineError);
        }
        // Same buffer, with its BLOB still open: FreeBlob comes only after the append that
        // succeeds.
        Cursor.AppendRecord(Record.data());
        Cursor.FreeBlob(MemoNum, Record.data());
        Expected.push_back(Row);
    }
    TCursorDatabase Db(Dir.Path());
    EXPECT_EQ(Lines(CheckProblems(Db, Dir.Path())), "");
    TLarderCursor& Cursor = Db.Open("Items");
    EXPECT_EQ(ReadRows(Cursor, "ByName"), Sorted(Expected));
}

// --- A writer stopped between two writes -------------------------------------

// What an append stopped between two writes may leave, each line naming the
// interrupted row's traces: blocks beyond what a header counts, BLOB blocks
// no record names, the row without (some of) its keys.
bool IsLeftover(const std::string& Problem) {
    for (const char* Allowed :
         {"data header: next ending record", "data header: the file does not end on a whole record",
          "index header: next ending page", "BLOB header: next ending block", "holds record 26 0 times",
          "but its parent counts", "differs from its parent's separator", "are neither free nor part of a BLOB"})
        if (Problem.find(Allowed) != std::string::npos)
            return true;
    return false;
}

TEST(StoppedWriter, AStopBeforeAnyWriteOfAnAppendLeavesATableThatOpensAndReads) {
    TTempDir Base;
    std::vector<TRow> Committed;
    {
        TCursorDatabase Db(Base.Path());
        Db.Create("Items", WriteFaultDesign());
        TLarderCursor& Cursor = Db.Open("Items");
        for (int N = 0; N < 25; ++N) {
            Committed.push_back(MakeRow(N));
            AppendWriteFaultRow(Cursor, Committed.back().Name, Committed.back().Qty, Committed.back().Memo);
        }
    }
    // The memo reaches the child as a command-line argument, so it must not contain a zero byte;
    // seed 'k' with steps up to 22 yields none.
    const TRow Interrupted{"interrupted", 3, Memo(900, 'k')};
    bool Finished = false;
    // Each pass stops the child one write later. Once the append needs fewer writes than Write it
    // runs to its end, the child exits with 0 and the loop is done.
    for (int Write = 1; Write < 64 && !Finished; ++Write) {
        SCOPED_TRACE("stopped before write " + std::to_string(Write));
        // Every pass starts from a fresh copy of the committed table, so leftovers of one stop
        // can't add up with those of the next.
        TTempDir Dir;
        for (const auto& Entry : std::filesystem::directory_iterator(Base.Path()))
            std::filesystem::copy_file(Entry.path(), Dir.Path() + "/" + Entry.path().filename().string());
        {
            TChildProcess Child({"append_stopped_at_write", Dir.Path(), "Items", std::to_string(Write),
                                 Interrupted.Name, std::to_string(Interrupted.Qty), Interrupted.Memo});
            ASSERT_TRUE(Child.Started());
            const std::string Line = Child.Receive();
            const int Status = Child.Wait();
            // The child has to exit by itself; death by a signal would be a crash and not the
            // planned stop.
            ASSERT_TRUE(WIFEXITED(Status));
            if (WEXITSTATUS(Status) == 0) {
                EXPECT_EQ(Line, "done");
                EXPECT_GT(Write, 4) << "an append writes BLOB, data and index";
                Finished = true;
            } else {
                ASSERT_EQ(WEXITSTATUS(Status), StoppedExitCode);
            }
        }
        TCursorDatabase Db(Dir.Path());
        TLarderCursor& Cursor = Db.Open("Items");
        // Reads by index and by record separately, since the stop can fall between writing the
        // record and writing its keys.
        std::vector<TRow> ByName = ReadRows(Cursor, "ByName");
        std::vector<TRow> Physical = Sorted(ReadRows(Cursor, ""));
        // The interrupted row may be there whole or not at all. Only an exact match is removed, so
        // a row with a partial memo stays and fails the comparison.
        std::erase(ByName, Interrupted);
        std::erase(Physical, Interrupted);
        EXPECT_EQ(ByName, Sorted(Committed));
        EXPECT_EQ(Physical, Sorted(Committed));
        const std::vector<std::string> Problems = CheckProblems(Db, Dir.Path());
        // A completed append must leave no findings at all; a stopped one may leave only the
        // traces that IsLeftover accepts.
        if (Finished) {
            EXPECT_EQ(Lines(Problems), "");
        } else {
            for (const std::string& P : Problems) EXPECT_TRUE(IsLeftover(P)) << P;
        }
    }
    // Without a completed append within 63 passes, some later stop points would have gone
    // untested.
    EXPECT_TRUE(Finished);
}

} // namespace
} // namespace larder::test
