// Locking between real processes (helper processes running lock_session) and
// between sessions of this process, on real directories and lock files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/helpers/child_process.h"
#include "tests/helpers/lock_driver.h"
#include "tests/helpers/temp_dir.h"

namespace larder::test {
namespace {

namespace fs = std::filesystem;

// The value of "key=" in an answer line.
std::string Field(const std::string& Line, const std::string& Key) {
    // The blank in front keeps "id" from matching the end of a longer key. It also means that the
    // first word of an answer is not taken for a field.
    const size_t At = Line.find(" " + Key + "=");
    if (At == std::string::npos)
        return "<none>";
    // Skips the blank, the key and the equals sign. In "ok id=1" the match is at 2, so the value
    // starts at 2 + 2 + 2 = 6.
    const size_t Start = At + Key.size() + 2;
    // For the last field no blank follows; the count is then far too large and substr cuts it to
    // the end of the line.
    return Line.substr(Start, Line.find(' ', Start) - Start);
}

// Works on one temporary directory per test with two kinds of sessions: helper processes, and
// drivers inside this process. Both take the same command lines and give answers starting with
// "ok" or "err", so a test can swap one for the other and expect the same outcome.
class LockProcessTest : public ::testing::Test {
protected:
    TTempDir Dir;

    void MakeTable(const std::string& Name, int32_t Stamp = 1) {
        std::ofstream Out(Dir / (Name + ".dat"), std::ios::binary);
        // A table here is just a 512-byte header of zeros with the stamp in its first four bytes.
        // The stamp is what the test of changes by another process relies on.
        std::string Header(512, '\0');
        std::memcpy(Header.data(), &Stamp, sizeof(Stamp));
        Out << Header;
    }
    std::unique_ptr<TChildProcess> Child() {
        // Only starts the helper. The directory is not opened yet, so a test can make several
        // helpers open it at the same moment.
        auto C = std::make_unique<TChildProcess>(std::vector<std::string>{"lock_session"});
        EXPECT_TRUE(C->Started());
        return C;
    }
    // A helper process with the directory open and the named tables opened.
    std::unique_ptr<TChildProcess> Session(const std::vector<std::string>& Tables = {}) {
        // Waits for each answer, so the directory and tables are open in the helper when this
        // returns.
        auto C = Child();
        EXPECT_EQ(C->Ask("open " + Dir.Path()).substr(0, 2), "ok");
        for (const std::string& T : Tables) EXPECT_EQ(C->Ask("table " + T).substr(0, 2), "ok") << T;
        return C;
    }
    std::unique_ptr<TLockDriver> Local(const std::vector<std::string>& Tables = {}) {
        // The same steps as Session but inside the test process, which brings the locks between
        // sessions of one process into play.
        auto D = std::make_unique<TLockDriver>();
        EXPECT_EQ(D->Execute("open " + Dir.Path()).substr(0, 2), "ok");
        for (const std::string& T : Tables) EXPECT_EQ(D->Execute("table " + T).substr(0, 2), "ok") << T;
        return D;
    }
    std::vector<uint8_t> LockFileBytes() {
        // A missing file reads as no bytes, which LockFileCount turns into 0, a count no filled
        // lock file in these tests has.
        std::ifstream In(Dir / "larder.lck", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
    }
    uint32_t LockFileCount() {
        const std::vector<uint8_t> B = LockFileBytes();
        uint32_t Count = 0;
        if (B.size() >= 4)
            std::memcpy(&Count, B.data(), 4);
        return Count;
    }
};

TEST_F(LockProcessTest, SeveralProcessesOpenANewDirectoryAtOnceAndAgreeOnEveryNumber) {
    for (const char* Name : {"Shades", "Codes", "ShadesLoc"}) MakeTable(Name);
    std::vector<std::unique_ptr<TChildProcess>> Children;
    for (int I = 0; I < 4; ++I) Children.push_back(Child());
    // Everyone is asked before anyone answers.
    for (auto& C : Children) C->Send("open " + Dir.Path());
    // Collects the table lists as text; one element left in the set means that all helpers saw the
    // same names in the same order.
    std::set<std::string> Lists;
    for (auto& C : Children) {
        const std::string Answer = C->Answer();
        EXPECT_EQ(Field(Answer, "readonly"), "0") << Answer;
        Lists.insert(Field(Answer, "tables"));
    }
    EXPECT_EQ(Lists.size(), 1u);
    // One helper filled the new file and the others read it. A second fill would have shown as a
    // higher count or as differing lists.
    EXPECT_EQ(LockFileCount(), 1u);
    size_t LockFiles = 0;
    // Adds 1 for each file with the extension, so a second lock file left behind by the race would
    // be counted.
    for (const auto& Entry : fs::directory_iterator(Dir.Path())) LockFiles += Entry.path().extension() == ".lck";
    EXPECT_EQ(LockFiles, 1u);

    // AddTable from all at once: one number per name; a shared name once.
    for (size_t I = 0; I < Children.size(); ++I) Children[I]->Send("add New" + std::to_string(I));
    // Which helper gets which number depends on the race, so the set is compared. The three listed
    // tables hold 1 to 3, which leaves 4 to 7 without a gap or a double.
    std::set<std::string> Ids;
    for (auto& C : Children) Ids.insert(Field(C->Answer(), "id"));
    EXPECT_EQ(Ids, (std::set<std::string>{"4", "5", "6", "7"}));
    // All four ask for the same new name. The first to get the write lock adds it, and the others
    // must find it when they read the list again.
    for (auto& C : Children) C->Send("add Common");
    std::set<std::string> CommonIds;
    for (auto& C : Children) CommonIds.insert(Field(C->Answer(), "id"));
    EXPECT_EQ(CommonIds, (std::set<std::string>{"8"}));
    // One rewrite per new name, each advancing the count by one.
    EXPECT_EQ(LockFileCount(), 1u + 4u + 1u);
    Lists.clear();
    for (auto& C : Children) {
        C->Ask("add Shades"); // re-reads the list under the write lock
        Lists.insert(Field(C->Ask("list"), "tables"));
    }
    EXPECT_EQ(Lists.size(), 1u);
}

TEST_F(LockProcessTest, ReadersDoNotBlockReadersAndAWriterWaitsForThemAll) {
    MakeTable("Codes");
    auto ReaderA = Session({"Codes"});
    auto ReaderB = Session({"Codes"});
    EXPECT_EQ(ReaderA->Ask("read Codes").substr(0, 2), "ok");
    EXPECT_EQ(ReaderB->Ask("read Codes").substr(0, 2), "ok");
    // A short time-out fails with errWriteLockTable.
    auto Impatient = Session({"Codes"});
    // With a time-out of 0 one attempt is made, so the refusal comes back without a wait.
    Impatient->Ask("timeout 0");
    EXPECT_EQ(Impatient->Ask("write Codes").substr(0, 9), "err 10227");
    // A patient writer waits until the last reader has gone.
    auto Writer = Session({"Codes"});
    // Sends without waiting for the outcome, as the answer cannot come before the readers below
    // have let go.
    Writer->Send("write Codes");
    // The helper reports a refused attempt. Waiting for that line proves that the writer has tried
    // and is now waiting, with no sleep whose length would have to be guessed.
    EXPECT_EQ(Writer->Receive(), "refused");
    ReaderA->Ask("readunlock Codes");
    EXPECT_EQ(ReaderB->Ask("read Codes").substr(0, 2), "ok"); // already held: nothing happens
    // One unlock is enough although the lock was asked for twice: a repeated read lock is not
    // counted.
    ReaderB->Ask("readunlock Codes");
    EXPECT_EQ(Writer->Receive().substr(0, 2), "ok");
    // Now readers fail quickly while the writer holds the table.
    ReaderA->Ask("timeout 0");
    // Read and write locks fail with different codes, 10225 here and 10227 above.
    EXPECT_EQ(ReaderA->Ask("read Codes").substr(0, 9), "err 10225");
    Writer->Ask("writeunlock Codes");
    EXPECT_EQ(ReaderA->Ask("read Codes").substr(0, 2), "ok");
}

TEST_F(LockProcessTest, TwoSessionsOfOneProcessExcludeEachOtherAsProcessesDo) {
    MakeTable("Codes");
    // Both sessions belong to this process. Locks owned by a process as a whole would not refuse
    // its own second session, so the conflict has to be found inside the process.
    auto A = Local({"Codes"});
    auto B = Local({"Codes"});
    B->Execute("timeout 0");
    // Two retries after the first attempt give the attempts=3 expected below.
    B->Execute("retries 2");
    EXPECT_EQ(A->Execute("read Codes").substr(0, 2), "ok");
    EXPECT_EQ(B->Execute("read Codes").substr(0, 2), "ok");
    EXPECT_EQ(B->Execute("write Codes").substr(0, 9), "err 10227");
    A->Execute("readunlock Codes");
    B->Execute("readunlock Codes");
    EXPECT_EQ(A->Execute("record Codes 5").substr(0, 2), "ok");
    // Gives back the table read lock that goes with taking a record. The record lock itself stays,
    // as the refusals of B show.
    A->Execute("readunlock Codes");
    EXPECT_EQ(B->Execute("record Codes 5"), "err 10258 attempts=3");
    // One locked record is enough to keep another session from locking the whole table.
    EXPECT_EQ(B->Execute("locktable Codes").substr(0, 9), "err 10241");
    // And a process meets both the same way.
    auto C = Session({"Codes"});
    C->Ask("retries 0");
    EXPECT_EQ(C->Ask("record Codes 5"), "err 10258 attempts=1");
    // The unlock comes from the session that took the record; after it the helper, which had been
    // refused, gets in.
    A->Execute("unrecord Codes 5");
    EXPECT_EQ(C->Ask("record Codes 5").substr(0, 2), "ok");
}

TEST_F(LockProcessTest, RecordLocksAreRetriedLockRetryCountTimesThenFailWith10258) {
    MakeTable("Codes");
    auto Holder = Session({"Codes"});
    EXPECT_EQ(Holder->Ask("record Codes 42").substr(0, 2), "ok");
    Holder->Ask("readunlock Codes");
    // Through the same table manager: at once.
    EXPECT_EQ(Holder->Ask("record Codes 42"), "err 10258 attempts=0");
    auto D = Local({"Codes"});
    D->Execute("retries 15");
    // Keeps the pause between the attempts short, as this test goes through all 15 retries.
    D->Execute("wait 1");
    EXPECT_EQ(D->Execute("record Codes 42"), "err 10258 attempts=16");
    // The failed lock left no table read lock behind: a writer gets in.
    Holder->Ask("timeout 0");
    EXPECT_EQ(Holder->Ask("write Codes").substr(0, 2), "ok");
    Holder->Ask("writeunlock Codes");
    // Record 42 is still held by the helper. A neighbouring record is free, so the locks do not
    // spread over more than one record.
    EXPECT_EQ(D->Execute("record Codes 43").substr(0, 2), "ok");
}

TEST_F(LockProcessTest, UserTableLockAgainstRecordLocksAndSemaphores) {
    MakeTable("Codes");
    auto Other = Session({"Codes"});
    auto D = Local({"Codes"});
    D->Execute("retries 1");
    Other->Ask("retries 1");
    EXPECT_EQ(Other->Ask("record Codes 3").substr(0, 2), "ok");
    Other->Ask("readunlock Codes");
    // The record lock of the helper outlives its table read lock and blocks the user lock: one
    // attempt and one retry.
    EXPECT_EQ(D->Execute("locktable Codes"), "err 10241 attempts=2");
    Other->Ask("unrecord Codes 3");
    EXPECT_EQ(D->Execute("locktable Codes").substr(0, 2), "ok");
    // The lock on the whole table covers records that nobody has locked, here record 7.
    EXPECT_EQ(Other->Ask("record Codes 7").substr(0, 9), "err 10258");
    EXPECT_EQ(Other->Ask("locktable Codes").substr(0, 9), "err 10241");
    D->Execute("unlocktable Codes");
    EXPECT_EQ(Other->Ask("record Codes 7").substr(0, 2), "ok");

    struct Case {
        int Number;
        const char* Mine;
        const char* Theirs;
    };
    // Semaphores run from 1 to 1024. The numbers just outside, 0 and 1025, are refused to both
    // sides without an error. At the two ends the first session gets the semaphore and the second
    // is turned away.
    for (const Case& K :
         {Case{0, "ok 0", "ok 0"}, Case{1025, "ok 0", "ok 0"}, Case{1024, "ok 1", "ok 0"}, Case{1, "ok 1", "ok 0"}}) {
        SCOPED_TRACE(K.Number);
        EXPECT_EQ(D->Execute("sem Codes " + std::to_string(K.Number)), K.Mine);
        EXPECT_EQ(Other->Ask("sem Codes " + std::to_string(K.Number)), K.Theirs);
    }
    // Frees just this number; the helper can take it at once.
    EXPECT_EQ(D->Execute("unsem Codes 1024"), "ok 1");
    EXPECT_EQ(Other->Ask("sem Codes 1024"), "ok 1");
}

TEST_F(LockProcessTest, AnUnrestrictedTransactionLetsOthersReadButNotWriteAndItsCommitStopsReads) {
    MakeTable("Codes");
    auto Owner = Session({"Codes"});
    auto D = Local({"Codes"});
    D->Execute("timeout 0");
    // From here on the owner lets other sessions read but not write.
    EXPECT_EQ(Owner->Ask("translock"), "ok");
    EXPECT_EQ(D->Execute("read Codes").substr(0, 2), "ok");
    D->Execute("readunlock Codes");
    EXPECT_EQ(D->Execute("write Codes").substr(0, 9), "err 10227");
    // The commit waits for this reader.
    EXPECT_EQ(D->Execute("read Codes").substr(0, 2), "ok");
    Owner->Send("commitlock");
    // The refused attempt shows that the commit really meets the reader. The next line from the
    // helper, the "ok", comes after the unlock.
    EXPECT_EQ(Owner->Receive(), "refused");
    D->Execute("readunlock Codes");
    EXPECT_EQ(Owner->Receive(), "ok");
    EXPECT_EQ(D->Execute("read Codes").substr(0, 9), "err 10225");
    // Goes back one step: the transaction lock is still held, so reading works again, while
    // writing has to wait for transunlock.
    EXPECT_EQ(Owner->Ask("commitunlock"), "ok");
    EXPECT_EQ(D->Execute("read Codes").substr(0, 2), "ok");
    D->Execute("readunlock Codes");
    EXPECT_EQ(Owner->Ask("transunlock"), "ok");
    EXPECT_EQ(D->Execute("write Codes").substr(0, 2), "ok");
}

TEST_F(LockProcessTest, AChangeByAnotherProcessIsSeenAtTheNextLockAndOnlyThen) {
    // Starts the stamp at 10, so that the bump by the helper shows as 11.
    MakeTable("Codes", 10);
    auto D = Local({"Codes"});
    auto Writer = Session({"Codes"});
    std::string Answer = D->Execute("read Codes");
    // The session opened the table with this same stamp, so its first lock has nothing to drop.
    EXPECT_EQ(Field(Answer, "changed"), "0") << Answer;
    EXPECT_EQ(Field(Answer, "drops"), "0");
    D->Execute("readunlock Codes");
    // The helper changes the data header while this session holds no lock, so the session cannot
    // know of it yet.
    EXPECT_EQ(Writer->Ask("bump Codes"), "ok stamp=11");
    Answer = D->Execute("read Codes");
    EXPECT_EQ(Field(Answer, "changed"), "1") << Answer;
    EXPECT_EQ(Field(Answer, "drops"), "1");
    // The counters in an answer run on from the opening, so later checks compare with this value.
    const std::string Reads = Field(Answer, "reads");
    // Held already: no header read at all.
    Answer = D->Execute("read Codes");
    EXPECT_EQ(Field(Answer, "reads"), Reads);
    D->Execute("readunlock Codes");
    // Newly taken but unchanged: one header read, nothing dropped.
    Answer = D->Execute("write Codes");
    EXPECT_EQ(Field(Answer, "changed"), "0");
    // Still 1 from the earlier change, as the count is a running total.
    EXPECT_EQ(Field(Answer, "drops"), "1");
    EXPECT_EQ(Field(Answer, "reads"), std::to_string(std::stoi(Reads) + 1));
    D->Execute("writeunlock Codes");
}

// A read lock and unlock reach the lock file twice, a write lock and unlock
// four times; the byte-range table of the process answers the rest.
TEST_F(LockProcessTest, LockFileCallsPerLockPairOnARealFile) {
    MakeTable("Codes");
    auto D = Local({"Codes"});
    // Cuts off "ok " and keeps the number. Opening has used lock calls as well, so the checks take
    // differences.
    auto Calls = [&] { return std::stoi(D->Execute("calls").substr(3)); };
    int Before = Calls();
    D->Execute("read Codes");
    D->Execute("readunlock Codes");
    EXPECT_EQ(Calls() - Before, 2);
    Before = Calls();
    D->Execute("write Codes");
    D->Execute("writeunlock Codes");
    EXPECT_EQ(Calls() - Before, 4);
}

TEST_F(LockProcessTest, AProcessKilledWhileHoldingTheWriteLockLeavesNothingLocked) {
    MakeTable("Codes");
    auto Victim = Session({"Codes"});
    // The victim takes a table lock and a record lock, so both kinds must disappear with the
    // process.
    EXPECT_EQ(Victim->Ask("write Codes").substr(0, 2), "ok");
    EXPECT_EQ(Victim->Ask("record Codes 1").substr(0, 2), "ok");
    auto D = Local({"Codes"});
    D->Execute("timeout 0");
    D->Execute("retries 0");
    // Shows that the locks are really held before the kill; without it, the success afterwards
    // would prove nothing.
    EXPECT_EQ(D->Execute("write Codes").substr(0, 9), "err 10227");
    Victim->Kill();
    // The time-out is still 0, so the operating system must have released the dead process's locks
    // by the time Kill returns.
    EXPECT_EQ(D->Execute("write Codes").substr(0, 2), "ok");
    EXPECT_EQ(D->Execute("record Codes 1").substr(0, 2), "ok");
    // The lock file survived intact.
    EXPECT_EQ(D->Execute("add Codes"), "ok id=1");
}

TEST_F(LockProcessTest, AReadOnlyLockFileOrDirectoryGivesADatabaseWithoutLocks) {
    MakeTable("Codes");
    struct Case {
        const char* Name;
        std::function<void()> Prepare;
    };
    // In the first case a driver creates a proper lock file and is destroyed before the mode is
    // changed. In the second a directory takes the name, so it can be neither created nor opened
    // as a file.
    const std::vector<Case> Cases = {
        {"lock file carries the read-only attribute",
         [&] {
             { auto Creator = Local(); }
             chmod((Dir / "larder.lck").c_str(), 0444);
         }},
        {"lock file cannot be created or opened", [&] { fs::create_directory(Dir / "larder.lck"); }},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Name);
        std::error_code Ignored;
        // Clears what the case before has left, which may be a file or a directory; remove_all
        // handles both, and also a missing one.
        fs::remove_all(Dir / "larder.lck", Ignored);
        K.Prepare();
        auto A = Session({"Codes"});
        auto D = std::make_unique<TLockDriver>();
        EXPECT_EQ(Field(D->Execute("open " + Dir.Path()), "readonly"), "1");
        D->Execute("table Codes");
        D->Execute("timeout 0");
        D->Execute("retries 0");
        // Each command is run by both sessions without an unlock in between. With working locks
        // the second would be refused, for instance at "write Codes".
        for (const char* Command : {"write Codes", "locktable Codes", "record Codes 1", "translock", "commitlock"}) {
            EXPECT_EQ(A->Ask(Command).substr(0, 2), "ok") << Command;
            EXPECT_EQ(D->Execute(Command).substr(0, 2), "ok") << Command;
        }
        // Both get the same semaphore, which shows that nothing excludes them.
        EXPECT_EQ(D->Execute("sem Codes 9"), "ok 1");
        EXPECT_EQ(A->Ask("sem Codes 9"), "ok 1");
        EXPECT_EQ(D->Execute("calls"), "ok 0");
    }
    // Permission bits do not stop the superuser, so as root the file would be created and the
    // check would fail.
    if (geteuid() != 0) {
        // Without write permission on the directory the file cannot be created.
        std::error_code Ignored;
        fs::remove_all(Dir / "larder.lck", Ignored);
        chmod(Dir.Path().c_str(), 0555);
        auto D = std::make_unique<TLockDriver>();
        EXPECT_EQ(Field(D->Execute("open " + Dir.Path()), "readonly"), "1");
        // Gives the write permission back, as the entries of the directory could not be deleted
        // without it.
        chmod(Dir.Path().c_str(), 0755);
    }
}

TEST_F(LockProcessTest, TheInMemoryDatabaseLocksTheSameWithinOneProcess) {
    // This path is not created on disk. It serves as the name by which both drivers reach the same
    // in-memory database.
    const std::string Memory = Dir.Path() + "/Memory";
    TLockDriver A;
    TLockDriver B;
    EXPECT_EQ(Field(A.Execute("open " + Memory + " memory"), "readonly"), "0");
    EXPECT_EQ(Field(B.Execute("open " + Memory + " memory"), "readonly"), "0");
    // Opening succeeded with locks in force, yet no lock file appeared on disk.
    EXPECT_FALSE(fs::exists(Memory + "/larder.lck"));
    EXPECT_EQ(A.Execute("add Shades"), "ok id=1");
    // B gets 2 because it sees the table that A has just added, so the list is shared between the
    // two and not kept per session.
    EXPECT_EQ(B.Execute("add Codes"), "ok id=2");
    EXPECT_EQ(B.Execute("add SHADES"), "ok id=1");
    EXPECT_EQ(A.Execute("add codes"), "ok id=2");
    EXPECT_EQ(A.Execute("list"), B.Execute("list"));
    B.Execute("timeout 0");
    EXPECT_EQ(A.Execute("translock"), "ok");
    // Two transactions on the database exclude each other here as well, with an error code of its
    // own.
    EXPECT_EQ(B.Execute("translock").substr(0, 9), "err 10229");
    EXPECT_EQ(A.Execute("transunlock"), "ok");
    EXPECT_EQ(B.Execute("translock"), "ok");
}

} // namespace
} // namespace larder::test
