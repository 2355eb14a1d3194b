// Every write of a change, faulted in turn. An injected error must end the
// change with an engine error and leave the table as it was, with the same
// session able to go on; a crash after any write must leave a table that a
// fresh session opens with every committed row, whose problems are only the
// traces a stopped writer leaves and which the repair removes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/check/table_repair.h"
#include "engine/check/table_verifier.h"
#include "engine/errors/engine_error.h"
#include "engine/os/io_fault.h"
#include "tests/fixtures/cursor_fixture.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/write_fault_scenario.h"

namespace larder::test {
namespace {

struct TFaultOff {
    ~TFaultOff() { os::ClearIOFault(); }
};

// Wide unique keys on the smallest pages: a few dozen rows make a tree of
// three levels, so splits and merges come quickly.
TLarderTableDesign FaultPointDesign() {
    TLarderTableDesign Design = WriteFaultDesign();
    Design.Fields[0].Length = 200;
    return Design;
}

std::string RowName(int N) { return "row " + std::to_string(1000 + N); }
std::string RowMemo(int N, size_t Size) {
    std::string Text(Size, '\0');
    for (size_t I = 0; I < Size; ++I) Text[I] = char('a' + (N + I) % 26);
    return Text;
}

using TRow = TWriteFaultRow;
using TRows = TWriteFaultRows;

TRows ReadRows(TLarderCursor& Cursor, const std::string& Index) { return ReadWriteFaultRows(Cursor, Index); }

void Append(TLarderCursor& Cursor, TRows& Rows, int N, size_t MemoSize = 300) {
    const TRow Row{N % 5, MemoSize == 0 ? std::string() : RowMemo(N, MemoSize)};
    AppendWriteFaultRow(Cursor, RowName(N), Row.Qty, Row.Memo);
    Rows[RowName(N)] = Row;
}

// The record buffer of the row at Ordinal (from 1) in name order, locked.
std::vector<uint8_t> LockRow(TLarderCursor& Cursor, int Ordinal) {
    Cursor.SetIndexName("ByName");
    Cursor.SetToBegin();
    std::vector<uint8_t> Record(Cursor.GetRecordSize());
    for (int I = 0; I < Ordinal; ++I) EXPECT_EQ(Cursor.GetNextRecord(Record.data()), 0);
    EXPECT_EQ(Cursor.GetCurrentRecord(Record.data(), true), 0);
    return Record;
}

std::string NameOf(TLarderCursor& Cursor, const std::vector<uint8_t>& Record) {
    std::vector<char> Name(256, '\0');
    Cursor.GetField(WriteFaultFieldNum(Cursor, "Name"), Record.data(), Name.data());
    return Name.data();
}

void Modify(TLarderCursor& Cursor, TRows& Rows, int Ordinal, const std::string& NewName, int32_t Qty,
            const std::optional<std::string>& NewMemo = std::nullopt) {
    std::vector<uint8_t> Record = LockRow(Cursor, Ordinal);
    const std::string OldName = NameOf(Cursor, Record);
    TRow Row = Rows.at(OldName);
    Cursor.PutField(WriteFaultFieldNum(Cursor, "Name"), Record.data(), NewName.c_str());
    Cursor.PutField(WriteFaultFieldNum(Cursor, "Qty"), Record.data(), &Qty);
    Row.Qty = Qty;
    const uint16_t MemoNum = WriteFaultFieldNum(Cursor, "Memo");
    if (!NewMemo) {
        Cursor.ModifyRecord(Record.data());
    } else {
        Cursor.OpenBlob(MemoNum, Record.data(), bmReadWrite);
        try {
            Cursor.PutBlob(MemoNum, Record.data(), 0, NewMemo->data(), int32_t(NewMemo->size()));
            Cursor.TruncateBlob(MemoNum, Record.data(), int32_t(NewMemo->size()));
            Cursor.ModifyRecord(Record.data());
        } catch (...) {
            Cursor.FreeBlob(MemoNum, Record.data());
            throw;
        }
        Cursor.FreeBlob(MemoNum, Record.data());
        Row.Memo = *NewMemo;
    }
    Rows.erase(OldName);
    Rows[NewName] = Row;
}

void Delete(TLarderCursor& Cursor, TRows& Rows, int Ordinal) {
    std::vector<uint8_t> Record = LockRow(Cursor, Ordinal);
    const std::string Name = NameOf(Cursor, Record);
    Cursor.DeleteRecord(Record.data());
    Rows.erase(Name);
}

// One kind of change, on a table prepared for it.
struct TChangeCase {
    const char* Name;
    // Fills the table; Rows receives what it committed.
    std::function<void(TCursorDatabase&, TLarderCursor&, TRows&)> Prepare;
    // The change under test; Rows is updated only once it succeeded.
    std::function<void(TCursorDatabase&, TLarderCursor&, TRows&)> Change;
    // What the change's statistics must show, as a check that the table
    // was prepared so that the change does what its name says.
    std::function<bool(const TLarderKeyMaintenanceStats&)> Shows;
};

constexpr int BaseRows = 40;

void PrepareBase(TCursorDatabase&, TLarderCursor& Cursor, TRows& Rows) {
    for (int N = 0; N < BaseRows; ++N) Append(Cursor, Rows, N, N % 3 == 0 ? 0 : 300);
}

// The rows appended before the append that splits a page, found by trying.
int RowsBeforeSplit() {
    static const int Found = [] {
        TCursorDatabase Db;
        Db.Create("Items", FaultPointDesign());
        TLarderCursor& Cursor = Db.Open("Items");
        TRows Rows;
        for (int N = 0; N < 400; ++N) {
            const uint32_t Before = Cursor.KeyMaintenanceStats().Splits;
            Append(Cursor, Rows, N);
            if (N >= BaseRows && Cursor.KeyMaintenanceStats().Splits > Before)
                return N;
        }
        return -1;
    }();
    return Found;
}

// The deletes of the first row in name order before the one that merges
// branch pages.
int DeletesBeforeMerge() {
    static const int Found = [] {
        TCursorDatabase Db;
        Db.Create("Items", FaultPointDesign());
        TLarderCursor& Cursor = Db.Open("Items");
        TRows Rows;
        PrepareBase(Db, Cursor, Rows);
        for (int D = 0; D < BaseRows; ++D) {
            const uint32_t Before = Cursor.KeyMaintenanceStats().Merges;
            Delete(Cursor, Rows, 1);
            if (Cursor.KeyMaintenanceStats().Merges > Before)
                return D;
        }
        return -1;
    }();
    return Found;
}

std::vector<TChangeCase> ChangeCases() {
    auto Any = [](const TLarderKeyMaintenanceStats&) { return true; };
    return {
        {"Append", PrepareBase, [](TCursorDatabase&, TLarderCursor& C, TRows& R) { Append(C, R, 500); }, Any},
        {"Modify", PrepareBase, [](TCursorDatabase&, TLarderCursor& C, TRows& R) { Modify(C, R, 5, "zz moved", 9); },
         Any},
        {"Delete", PrepareBase, [](TCursorDatabase&, TLarderCursor& C, TRows& R) { Delete(C, R, 7); }, Any},
        {"BlobWrite", PrepareBase,
         [](TCursorDatabase&, TLarderCursor& C, TRows& R) { Modify(C, R, 4, RowName(3), 4, RowMemo(77, 2500)); }, Any},
        {"PageSplit",
         [](TCursorDatabase&, TLarderCursor& C, TRows& R) {
             for (int N = 0; N < RowsBeforeSplit(); ++N) Append(C, R, N);
         },
         [](TCursorDatabase&, TLarderCursor& C, TRows& R) { Append(C, R, RowsBeforeSplit()); },
         [](const TLarderKeyMaintenanceStats& S) { return S.Splits > 0; }},
        {"Merge",
         [](TCursorDatabase& Db, TLarderCursor& C, TRows& R) {
             PrepareBase(Db, C, R);
             for (int D = 0; D < DeletesBeforeMerge(); ++D) Delete(C, R, 1);
         },
         [](TCursorDatabase&, TLarderCursor& C, TRows& R) { Delete(C, R, 1); },
         [](const TLarderKeyMaintenanceStats& S) { return S.Merges > 0; }},
        {"TransactionCommit", PrepareBase,
         [](TCursorDatabase& Db, TLarderCursor& C, TRows& R) {
             TRows Pending = R;
             Db.Database().StartTransaction();
             try {
                 Append(C, Pending, 600);
                 Append(C, Pending, 601, 900);
                 Modify(C, Pending, 2, "zz in transaction", 3);
                 Delete(C, Pending, 9);
                 Db.Database().CommitTransaction();
             } catch (...) {
                 if (Db.Database().InTransaction())
                     Db.Database().RollbackTransaction();
                 throw;
             }
             R = Pending;
         },
         Any},
    };
}

std::string Lines(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& L : Lines) Text += L + "\n";
    return Text;
}

std::string CheckLines(TLarderSessionManager& Session, const std::string& Directory,
                       const std::string& Table = "Items") {
    return Lines(TLarderTableVerifier(Session, Directory, Table).Verify().Problems);
}

// Every file of one directory into another.
bool CopyTables(const std::string& From, const std::string& To) {
    for (const auto& Entry : std::filesystem::directory_iterator(From))
        std::filesystem::copy_file(Entry.path(), To + "/" + Entry.path().filename().string());
    return true;
}

// What another process finds in the table Items: whether the tool's check
// passes, and how many rows its export lists.
struct TToolView {
    bool Clean = false;
    size_t Rows = 0;
};
TToolView ToolView(const std::string& Directory) {
    TTempDir Out;
    const std::string Tool = std::string(LARDER_TOOL_PATH) + " ";
    TToolView View;
    View.Clean = std::system((Tool + "check " + Directory + " Items >/dev/null 2>&1").c_str()) == 0;
    const std::string Rows = Out / "rows.jsonl";
    if (std::system((Tool + "export " + Directory + " Items --format jsonl >" + Rows + " 2>/dev/null").c_str()) != 0)
        return View;
    std::ifstream In(Rows);
    for (std::string Line; std::getline(In, Line);) View.Rows += Line.empty() ? 0 : 1;
    return View;
}

// What a writer stopped between two writes may leave behind.
bool IsCrashTrace(const std::string& Problem) {
    for (const char* Trace :
         {"data header: next ending record", "data header: the file does not end on a whole record",
          "data header: record count", "index header: next ending page", "index file: size",
          "BLOB header: next ending block", "BLOB file: size", "are neither free nor part of a BLOB", " 0 times",
          "which is not active", "but its parent counts", "differs from its parent's separator",
          "deleted but not on the free record chain", "is held under a key other than its current one"})
        if (Problem.find(Trace) != std::string::npos)
            return true;
    // The indexes are written last and in place: a crash among those writes
    // leaves any damage to the trees, which the repair rebuilds.
    return Problem.starts_with("primary index") || Problem.starts_with("index ") ||
           Problem.starts_with("free page chain");
}

class FaultPointTest : public ::testing::TestWithParam<TChangeCase> {
protected:
    // The prepared table in FBase, and the number of writes the change makes.
    void SetUp() override {
        {
            TCursorDatabase Db(FBase.Path());
            Db.Create("Items", FaultPointDesign());
            TLarderCursor& Cursor = Db.Open("Items");
            GetParam().Prepare(Db, Cursor, FCommitted);
            ASSERT_EQ(CheckLines(Db.Session(), FBase.Path()), "") << "the prepared table";
        }
        TTempDir Dir;
        CopyBase(Dir.Path());
        TCursorDatabase Db(Dir.Path());
        TLarderCursor& Cursor = Db.Open("Items");
        TFaultOff Off;
        os::SetIOFault({.FailAt = UINT64_MAX, .PathPart = Dir.Path()});
        TRows Rows = FCommitted;
        GetParam().Change(Db, Cursor, Rows);
        FWrites = os::IOFaultCount();
        FChanged = Rows;
        ASSERT_TRUE(GetParam().Shows(Cursor.KeyMaintenanceStats())) << "the table was not prepared for the change";
        ASSERT_GT(FWrites, 1u);
    }

    void CopyBase(const std::string& Directory) { CopyTables(FBase.Path(), Directory); }

    // After the change ended as by a crash: a fresh session opens the table
    // and finds each row as it was or as the change left it (all as changed
    // when Complete); the checker finds only what a stopped writer leaves;
    // the repair leaves the table clean with every row the session found,
    // and keeps the change's own rows whose bytes reached the files.
    void ExpectRecoverable(const std::string& Directory, bool Complete) {
        TCursorDatabase Db(Directory);
        TLarderCursor& Cursor = Db.Open("Items");
        const TRows Seen = ReadRows(Cursor, "");
        if (Complete) {
            EXPECT_EQ(Seen, FChanged) << "every write reached the files";
            EXPECT_EQ(CheckLines(Db.Session(), Directory), "");
            return;
        }
        ExpectBeforeOrAfter(Seen);
        const std::string Problems = CheckLines(Db.Session(), Directory);
        for (size_t Start = 0; Start < Problems.size();) {
            const size_t End = Problems.find('\n', Start);
            EXPECT_TRUE(IsCrashTrace(Problems.substr(Start, End - Start))) << Problems.substr(Start, End - Start);
            Start = End + 1;
        }
        if (Problems.empty() || HasFailure())
            return;
        Db.CloseAll();
        const TLarderRepairReport Report =
            TLarderTableRepairer(Db.Session(), Directory, "Items").Repair(TLarderRepairOptions{});
        EXPECT_EQ(Lines(Report.Verdict.Problems), "") << Lines(Report.Actions);
        TLarderCursor& Repaired = Db.Open("Items");
        const TRows After = ReadRows(Repaired, "ByName");
        EXPECT_EQ(ReadRows(Repaired, "ByQty"), After);
        for (const auto& [Name, Row] : Seen)
            EXPECT_TRUE(After.contains(Name) && After.at(Name) == Row) << Name << " lost by the repair";
        ExpectBeforeOrAfter(After);
    }
    // Rows the change did not touch are there as committed; the others as
    // they were or as the change made them.
    void ExpectBeforeOrAfter(const TRows& Seen) {
        for (const auto& [Name, Row] : FCommitted) {
            if (FChanged.contains(Name) && FChanged.at(Name) == Row) {
                EXPECT_TRUE(Seen.contains(Name) && Seen.at(Name) == Row) << Name << " was lost";
            }
        }
        for (const auto& [Name, Row] : Seen) {
            const bool Before = FCommitted.contains(Name) && FCommitted.at(Name) == Row;
            const bool After = FChanged.contains(Name) && FChanged.at(Name) == Row;
            EXPECT_TRUE(Before || After) << Name << " holds neither its old nor its new values";
        }
    }

    TTempDir FBase;
    TRows FCommitted, FChanged;
    uint64_t FWrites = 0;
};

TEST_P(FaultPointTest, AnErrorAtAnyWriteUndoesTheChangeAndTheSessionGoesOn) {
    struct TError {
        os::TIOFaultMode Mode;
        bool Persistent;
        int ErrorNumber;
    };
    // Each strikes once, so that undoing the change can write.
    const TError Errors[] = {{os::TIOFaultMode::Fail, false, ENOSPC},
                             {os::TIOFaultMode::Fail, false, EIO},
                             {os::TIOFaultMode::Short, false, EIO},
                             {os::TIOFaultMode::Fail, false, EACCES}};
    for (uint64_t N = 1; N <= FWrites; ++N) {
        const TError& Error = Errors[N % std::size(Errors)];
        SCOPED_TRACE("write " + std::to_string(N) + " of " + std::to_string(FWrites) + ", errno " +
                     std::to_string(Error.ErrorNumber));
        TTempDir Dir;
        CopyBase(Dir.Path());
        TCursorDatabase Db(Dir.Path());
        TLarderCursor& Cursor = Db.Open("Items");
        TRows Rows = FCommitted;
        {
            TFaultOff Off;
            os::SetIOFault({.FailAt = N,
                            .Mode = Error.Mode,
                            .Persistent = Error.Persistent,
                            .ErrorNumber = Error.ErrorNumber,
                            .PathPart = Dir.Path()});
            EXPECT_THROW(GetParam().Change(Db, Cursor, Rows), ELarderEngineError);
        }
        EXPECT_EQ(Rows, FCommitted);
        EXPECT_EQ(ReadRows(Cursor, "ByName"), FCommitted);
        EXPECT_EQ(CheckLines(Db.Session(), Dir.Path()), "");
        // The same session makes the change after all.
        GetParam().Change(Db, Cursor, Rows);
        EXPECT_EQ(Rows, FChanged);
        EXPECT_EQ(ReadRows(Cursor, "ByQty"), FChanged);
        EXPECT_EQ(CheckLines(Db.Session(), Dir.Path()), "");
        if (HasFailure())
            return;
    }
}

// A crash after the n-th write, or a disk that fails every write from the
// n-th on (nothing can be undone then): a fresh session finds the same.
TEST_P(FaultPointTest, ACrashAfterAnyWriteLeavesEveryCommittedRow) {
    for (uint64_t Step = 0; Step <= 2 * FWrites; ++Step) {
        const bool Crash = Step <= FWrites;
        const uint64_t N = Crash ? Step : Step - FWrites;
        SCOPED_TRACE((Crash ? "crash after write " : "every write failing from write ") + std::to_string(N) + " of " +
                     std::to_string(FWrites));
        TTempDir Dir;
        CopyBase(Dir.Path());
        {
            TFaultOff Off;
            TRows Rows = FCommitted;
            TCursorDatabase Db(Dir.Path());
            TLarderCursor& Cursor = Db.Open("Items");
            if (Crash)
                os::SetIOFault({.FailAt = N, .Mode = os::TIOFaultMode::Crash, .PathPart = Dir.Path()});
            else
                os::SetIOFault({.FailAt = N, .ErrorNumber = EIO, .PathPart = Dir.Path()});
            try {
                GetParam().Change(Db, Cursor, Rows);
                EXPECT_TRUE(Crash) << "the change reported success";
            } catch (const ELarderEngineError&) {
                // A dead process reports nothing; what it reads after the
                // crash may not match what it believes it wrote.
            }
        }
        try {
            ExpectRecoverable(Dir.Path(), Crash && N == FWrites);
        } catch (const std::exception& E) {
            ADD_FAILURE() << E.what();
        }
        if (HasFailure())
            return;
    }
}

// A commit that fails at any of its writes leaves the files as they were for
// every session, and the transaction open with its changes waiting: the same
// commit then goes through. The unrestricted transaction spans two tables,
// so that the one written first goes back when the other fails; the
// restricted one commits one table under its own write lock.
class FaultPointCommitTest : public ::testing::TestWithParam<bool> {};

TEST_P(FaultPointCommitTest, AFailedCommitLeavesTheTablesAsTheyWereAndCanBeRetried) {
    const bool Restricted = GetParam();
    TTempDir Base;
    TRows Items, Notes;
    {
        TCursorDatabase Db(Base.Path());
        Db.Create("Items", FaultPointDesign());
        Db.Create("Notes", FaultPointDesign());
        TLarderCursor& ItemCursor = Db.Open("Items");
        PrepareBase(Db, ItemCursor, Items);
        TLarderCursor& NoteCursor = Db.Open("Notes");
        for (int N = 0; N < 5; ++N) Append(NoteCursor, Notes, N);
    }
    // A copy of the tables, and a session in it whose transaction has made
    // its changes, not yet committed.
    struct TRun {
        TTempDir Dir;
        bool Copied;
        TCursorDatabase Db;
        TLarderCursor& Items;
        TLarderCursor& Notes;
        TRows ItemRows, NoteRows;
        TRun(const std::string& Base, const TRows& ItemsBefore, const TRows& NotesBefore, bool Restricted)
            : Copied(CopyTables(Base, Dir.Path())),
              Db(Dir.Path()),
              Items(Db.Open("Items")),
              Notes(Db.Open("Notes")),
              ItemRows(ItemsBefore),
              NoteRows(NotesBefore) {
            if (Restricted)
                Db.Database().StartTransaction(false, {"Items"});
            else
                Db.Database().StartTransaction();
            Append(Items, ItemRows, 600);
            Append(Items, ItemRows, 601, 900);
            Modify(Items, ItemRows, 2, "zz in transaction", 3);
            Delete(Items, ItemRows, 9);
            if (Restricted)
                return;
            Append(Notes, NoteRows, 700, 2000);
            Delete(Notes, NoteRows, 1);
        }
    };
    // What another session finds in the files.
    auto ExpectFiles = [](const std::string& Directory, const TRows& ItemRows, const TRows& NoteRows) {
        TCursorDatabase Other(Directory);
        EXPECT_EQ(ReadRows(Other.Open("Items"), "ByName"), ItemRows);
        EXPECT_EQ(ReadRows(Other.Open("Notes"), "ByQty"), NoteRows);
        EXPECT_EQ(CheckLines(Other.Session(), Directory, "Items"), "");
        EXPECT_EQ(CheckLines(Other.Session(), Directory, "Notes"), "");
    };

    uint64_t Writes = 0;
    TRows ChangedItems, ChangedNotes;
    {
        TRun S(Base.Path(), Items, Notes, Restricted);
        TFaultOff Off;
        os::SetIOFault({.FailAt = UINT64_MAX, .PathPart = S.Dir.Path()});
        S.Db.Database().CommitTransaction();
        Writes = os::IOFaultCount();
        ChangedItems = S.ItemRows;
        ChangedNotes = S.NoteRows;
    }
    ASSERT_GT(Writes, 4u);
    const int Errors[] = {ENOSPC, EIO, EACCES};
    for (uint64_t N = 1; N <= Writes; ++N) {
        SCOPED_TRACE("write " + std::to_string(N) + " of " + std::to_string(Writes));
        TRun S(Base.Path(), Items, Notes, Restricted);
        // A session that read the table before and keeps its caches while
        // the header's stamp says they hold what the files hold.
        TCursorDatabase Reader(S.Dir.Path());
        Reader.Session().SetStrictChangeDetection(true);
        TLarderCursor& Cached = Reader.Open("Items");
        EXPECT_EQ(ReadRows(Cached, "ByName"), Items);
        {
            TFaultOff Off;
            os::SetIOFault({.FailAt = N,
                            .Mode = N % 4 == 0 ? os::TIOFaultMode::Short : os::TIOFaultMode::Fail,
                            .Persistent = false,
                            .ErrorNumber = Errors[N % std::size(Errors)],
                            .PathPart = S.Dir.Path()});
            EXPECT_THROW(S.Db.Database().CommitTransaction(), ELarderEngineError);
        }
        ASSERT_TRUE(S.Db.Database().InTransaction());
        ExpectFiles(S.Dir.Path(), Items, Notes);
        EXPECT_EQ(ReadRows(Cached, "ByName"), Items);
        // Real processes, at a few of the writes: they start slowly.
        const bool AskTool = N % 8 == 1 || N == Writes;
        if (AskTool) {
            const TToolView Before = ToolView(S.Dir.Path());
            EXPECT_TRUE(Before.Clean);
            EXPECT_EQ(Before.Rows, Items.size());
        }
        // The session still sees its own changes, and commits them.
        EXPECT_EQ(ReadRows(S.Items, "ByQty"), ChangedItems);
        S.Db.Database().CommitTransaction();
        EXPECT_FALSE(S.Db.Database().InTransaction());
        ExpectFiles(S.Dir.Path(), ChangedItems, ChangedNotes);
        EXPECT_EQ(ReadRows(Cached, "ByName"), ChangedItems);
        if (AskTool) {
            const TToolView After = ToolView(S.Dir.Path());
            EXPECT_TRUE(After.Clean);
            EXPECT_EQ(After.Rows, ChangedItems.size());
        }
        if (HasFailure())
            return;
    }
}

// The same on a table held exclusively, whose caches write on their own
// terms: after the failed commit the transaction is committed again (odd
// writes) or rolled back (even ones).
TEST(FaultPointExclusiveCommitTest, AFailedCommitGoesBackOnAnExclusiveTable) {
    TTempDir Base;
    TRows Items;
    {
        TCursorDatabase Db(Base.Path());
        Db.Create("Items", FaultPointDesign());
        PrepareBase(Db, Db.Open("Items"), Items);
    }
    // The transaction's changes, made but not committed.
    auto Change = [](TCursorDatabase& Db, TLarderCursor& Cursor, TRows& Rows) {
        Db.Database().StartTransaction();
        Append(Cursor, Rows, 600, 900);
        Modify(Cursor, Rows, 2, "zz in transaction", 3);
        Delete(Cursor, Rows, 9);
    };
    auto FilesHold = [](const std::string& Directory, const TRows& Rows) {
        TCursorDatabase Other(Directory);
        EXPECT_EQ(ReadRows(Other.Open("Items"), "ByQty"), Rows);
        EXPECT_EQ(CheckLines(Other.Session(), Directory), "");
    };
    uint64_t Writes = 0;
    TRows Changed = Items;
    {
        TTempDir Dir;
        CopyTables(Base.Path(), Dir.Path());
        TCursorDatabase Db(Dir.Path());
        Change(Db, Db.Open("Items", true), Changed);
        TFaultOff Off;
        os::SetIOFault({.FailAt = UINT64_MAX, .PathPart = Dir.Path()});
        Db.Database().CommitTransaction();
        Writes = os::IOFaultCount();
    }
    ASSERT_GT(Writes, 2u);
    for (uint64_t N = 1; N <= Writes; ++N) {
        SCOPED_TRACE("write " + std::to_string(N) + " of " + std::to_string(Writes));
        TTempDir Dir;
        CopyTables(Base.Path(), Dir.Path());
        const bool Retry = N % 2 == 1;
        {
            TCursorDatabase Db(Dir.Path());
            TLarderCursor& Cursor = Db.Open("Items", true);
            TRows Rows = Items;
            Change(Db, Cursor, Rows);
            {
                TFaultOff Off;
                os::SetIOFault({.FailAt = N, .Persistent = false, .ErrorNumber = ENOSPC, .PathPart = Dir.Path()});
                EXPECT_THROW(Db.Database().CommitTransaction(), ELarderEngineError);
            }
            ASSERT_TRUE(Db.Database().InTransaction());
            EXPECT_EQ(ReadRows(Cursor, "ByName"), Changed);
            if (Retry)
                Db.Database().CommitTransaction();
            else
                Db.Database().RollbackTransaction();
            EXPECT_EQ(ReadRows(Cursor, "ByName"), Retry ? Changed : Items);
        }
        FilesHold(Dir.Path(), Retry ? Changed : Items);
        if (HasFailure())
            return;
    }
}

// An exclusive table whose caches hold only a few blocks writes the
// transaction's blocks back long before the commit. A rollback, and a failed
// commit rolled back, must still leave the files as they were.
TEST(FaultPointExclusiveCommitTest, ARollbackUndoesWhatASmallCacheWroteEarly) {
    TTempDir Original;
    TRows Items;
    {
        TCursorDatabase Db(Original.Path());
        Db.Create("Items", FaultPointDesign());
        PrepareBase(Db, Db.Open("Items"), Items);
    }
    struct TRestore {
        uint32_t Data = Engine().FMaxDataBufferCount, Index = Engine().FMaxIndexBufferCount,
                 Blob = Engine().FMaxBlobBufferCount;
        ~TRestore() {
            Engine().FMaxDataBufferCount = Data;
            Engine().FMaxIndexBufferCount = Index;
            Engine().FMaxBlobBufferCount = Blob;
        }
    } Restore;
    Engine().FMaxDataBufferCount = 8;
    Engine().FMaxIndexBufferCount = 8;
    Engine().FMaxBlobBufferCount = 8;
    // Modifies and deletes rewrite blocks that were on disk before; appends
    // add new ones.
    auto Change = [&](TCursorDatabase& Db, TLarderCursor& Cursor) {
        TRows Rows = Items;
        Db.Database().StartTransaction();
        for (int N = 1; N <= 12; ++N) Modify(Cursor, Rows, 1, "zz " + RowName(N), 7, RowMemo(N, 500));
        for (int N = 0; N < 6; ++N) Delete(Cursor, Rows, 2);
        for (int N = 0; N < 20; ++N) Append(Cursor, Rows, 700 + N, 400);
    };
    auto FilesHold = [&](const std::string& Directory) {
        TCursorDatabase Other(Directory);
        EXPECT_EQ(ReadRows(Other.Open("Items"), "ByQty"), Items);
        EXPECT_EQ(CheckLines(Other.Session(), Directory), "");
    };
    uint64_t CommitWrites = 0;
    {
        TTempDir Dir;
        CopyTables(Original.Path(), Dir.Path());
        {
            TCursorDatabase Db(Dir.Path());
            TLarderCursor& Cursor = Db.Open("Items", true);
            TFaultOff Off;
            os::SetIOFault({.FailAt = UINT64_MAX, .PathPart = Dir.Path()});
            Change(Db, Cursor);
            ASSERT_GT(os::IOFaultCount(), 0u) << "the cache wrote nothing before the commit";
            Db.Database().RollbackTransaction();
            EXPECT_EQ(ReadRows(Cursor, "ByName"), Items);
            Change(Db, Cursor);
            os::SetIOFault({.FailAt = UINT64_MAX, .PathPart = Dir.Path()});
            Db.Database().CommitTransaction();
            CommitWrites = os::IOFaultCount();
        }
    }
    ASSERT_GT(CommitWrites, 2u);
    for (const uint64_t N : {uint64_t{1}, CommitWrites / 2, CommitWrites}) {
        SCOPED_TRACE("commit write " + std::to_string(N) + " of " + std::to_string(CommitWrites));
        TTempDir Dir;
        CopyTables(Original.Path(), Dir.Path());
        {
            TCursorDatabase Db(Dir.Path());
            TLarderCursor& Cursor = Db.Open("Items", true);
            Change(Db, Cursor);
            {
                TFaultOff Off;
                os::SetIOFault({.FailAt = N, .Persistent = false, .ErrorNumber = EIO, .PathPart = Dir.Path()});
                EXPECT_THROW(Db.Database().CommitTransaction(), ELarderEngineError);
            }
            ASSERT_TRUE(Db.Database().InTransaction());
            Db.Database().RollbackTransaction();
            EXPECT_EQ(ReadRows(Cursor, "ByName"), Items);
        }
        FilesHold(Dir.Path());
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Transactions, FaultPointCommitTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                             return std::string(Info.param ? "Restricted" : "Unrestricted");
                         });

void PrintTo(const TChangeCase& Case, std::ostream* Out) { *Out << Case.Name; }

INSTANTIATE_TEST_SUITE_P(Changes, FaultPointTest, ::testing::ValuesIn(ChangeCases()),
                         [](const ::testing::TestParamInfo<TChangeCase>& Info) {
                             return std::string(Info.param.Name);
                         });

} // namespace
} // namespace larder::test
