// Database transactions between real processes: a helper process works on
// the same directory through its own session and database manager
// (database_driver.h), line by line as the test tells it.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/crypto/crypto_hooks.h"
#include "engine/errors/error_codes.h"
#include "engine/locks/database_lock_manager.h"
#include "tests/helpers/database_driver.h"
#include "tests/helpers/temp_dir.h"

// Runs database transactions here while a second, spawned process works on the same directory, and
// checks which reads, writes and transaction starts each side is granted. TDriverProcess sends
// text commands to the helper over one pipe and takes one-line answers back over another, while
// TDatabaseDriver runs the same commands inside the test process. A command sent with Send must be
// matched by a Receive before the next Ask, or the answers shift by one. The fixture puts the
// engine's lock timeouts back after each test. POSIX leaves it to the program to declare environ,
// which hands this process's environment to the helper.
extern char** environ;

namespace larder {
namespace {

using test::TDatabaseDriver;
using test::TTempDir;

// The helper's database driver as a process: lines in, lines out, and a way
// to ask whether it has answered without waiting for it.
class TDriverProcess {
public:
    TDriverProcess() {
        int In[2] = {-1, -1};
        int Out[2] = {-1, -1};
        if (pipe(In) != 0 || pipe(Out) != 0)
            return;
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_adddup2(&Actions, In[0], 0);
        posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
        // The helper must not inherit the parent's pipe ends. With In[1] open it would hold the
        // writing end of its own input, never see the end of it and never exit.
        posix_spawn_file_actions_addclose(&Actions, In[1]);
        posix_spawn_file_actions_addclose(&Actions, Out[0]);
        std::string Path = LARDER_TEST_HELPER_PATH;
        std::string Scenario = "database_driver";
        char* Argv[] = {Path.data(), Scenario.data(), nullptr};
        // posix_spawn returns an error number and may leave the pid unspecified, so a failure is
        // turned back into the -1 that Started and the destructor test for.
        if (posix_spawn(&FPid, Path.c_str(), &Actions, nullptr, Argv, environ) != 0)
            FPid = -1;
        posix_spawn_file_actions_destroy(&Actions);
        // The parent drops the helper's ends. If it kept Out[1], read would not report the end of
        // the stream after the helper died, and Receive would hang.
        close(In[0]);
        close(Out[1]);
        FInput = fdopen(In[1], "w");
        FOutputFd = Out[0];
    }
    ~TDriverProcess() {
        // The input closes before the wait below. In the other order the helper would still wait
        // for a line and waitpid would never return.
        if (FInput != nullptr)
            fclose(FInput); // end of input ends the driver
        if (FOutputFd >= 0)
            close(FOutputFd);
        if (FPid > 0)
            while (waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    TDriverProcess(const TDriverProcess&) = delete;
    TDriverProcess& operator=(const TDriverProcess&) = delete;

    bool Started() const { return FPid > 0 && FInput != nullptr && FOutputFd >= 0; }
    void Send(const std::string& Line) {
        std::fputs((Line + "\n").c_str(), FInput);
        // A stream on a pipe is buffered in full, so without the flush the line would stay here
        // while Receive waits for its answer.
        std::fflush(FInput);
    }
    // The next answer, waiting for it.
    std::string Receive() {
        std::string Line;
        char C = 0;
        // Reading one byte at a time takes nothing beyond the newline. Later answers stay in the
        // pipe, where poll in HasAnswered can still see them.
        while (read(FOutputFd, &C, 1) == 1) {
            if (C == '\n')
                return Line;
            Line.push_back(C);
        }
        return Line.empty() ? "<eof>" : Line;
    }
    std::string Ask(const std::string& Line) {
        Send(Line);
        return Receive();
    }
    // Whether an answer (or the end of the process) is there to read.
    bool HasAnswered() {
        pollfd P{FOutputFd, POLLIN, 0};
        // The zero timeout makes poll return at once. A hang-up is reported even though only
        // POLLIN is asked for, so a helper that has ended counts as an answer.
        return poll(&P, 1, 0) > 0;
    }

private:
    pid_t FPid = -1;
    FILE* FInput = nullptr;
    int FOutputFd = -1;
};

std::string Err(uint16_t Code) { return "err " + std::to_string(Code); }

class DatabaseProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureEngine();
        FSaved = {Engine().FReadLockTimeout, Engine().FWriteLockTimeout, Engine().FTransLockTimeout};
    }
    void TearDown() override {
        Engine().FReadLockTimeout = FSaved[0];
        Engine().FWriteLockTimeout = FSaved[1];
        Engine().FTransLockTimeout = FSaved[2];
    }
    TTempDir FDir;
    std::array<uint16_t, 3> FSaved{};
};

TEST_F(DatabaseProcessTest, UnrestrictedTransactionLetsOthersReadButNotWrite) {
    TDatabaseDriver Own;
    ASSERT_EQ(Own.Execute("timeouts 0 0 0"), "ok");
    ASSERT_EQ(Own.Execute("open Quor " + FDir.Path()), "ok");
    ASSERT_EQ(Own.Execute("create Shades"), "ok");
    ASSERT_EQ(Own.Execute("table Shades"), "ok");
    ASSERT_EQ(Own.Execute("set Shades 7"), "ok");

    TDriverProcess Other;
    ASSERT_TRUE(Other.Started());
    // With zero timeouts a refused lock comes back as an error at once and does not hold up Ask.
    ASSERT_EQ(Other.Ask("timeouts 0 0 0"), "ok");
    ASSERT_EQ(Other.Ask("open Quor " + FDir.Path()), "ok");
    ASSERT_EQ(Other.Ask("table Shades"), "ok");

    ASSERT_EQ(Own.Execute("start"), "ok");
    ASSERT_EQ(Own.Execute("set Shades 8"), "ok");
    EXPECT_EQ(Other.Ask("get Shades"), "ok 7") << "the other process reads the state before the transaction";
    EXPECT_EQ(Other.Ask("write Shades"), Err(errWriteLockTable));
    // A start without table names covers the whole database, so both a second full start and one
    // limited to Shades are refused.
    EXPECT_EQ(Other.Ask("start"), Err(errTransLock));
    EXPECT_EQ(Other.Ask("start Shades"), Err(errTransLock));

    // The commit's own lock keeps readers out while the changes are written.
    Own.Database()->LockManager()->TransWriteLockDatabase();
    EXPECT_EQ(Other.Ask("read Shades"), Err(errReadLockTable));
    Own.Database()->LockManager()->TransWriteUnlockDatabase();
    ASSERT_EQ(Own.Execute("commit"), "ok");

    EXPECT_EQ(Other.Ask("get Shades"), "ok 8");
    EXPECT_EQ(Other.Ask("set Shades 9"), "ok");
    // The change also travels the other way: Own must pick up the 9 written by the helper and not
    // answer with its own committed 8.
    EXPECT_EQ(Own.Execute("get Shades"), "ok 9");
}

// Runs the other process's read once, from inside the commit: the first block
// the commit enciphers is written under the database commit lock.
struct TCommitProbe {
    TDriverProcess* Other = nullptr;
    // Cleared by the first enciphered block. If it is still true after the commit, the probe never
    // ran and Answer proves nothing.
    bool Armed = false;
    std::string Answer;
};

void ProbingEncryptBlock(void* ClientData, TLarderCipherData& Data, uint8_t* Block8) {
    auto* Probe = static_cast<TCommitProbe*>(ClientData);
    if (Probe->Armed) {
        // Disarmed before asking, so later blocks of the same commit pass straight through and
        // Answer keeps the first reply.
        Probe->Armed = false;
        Probe->Answer = Probe->Other->Ask("read Shades");
    }
    // The block is still enciphered the usual way, because the helper reads the same files without
    // this callback.
    DefaultEncryptBlock(Data, Block8);
}

TEST_F(DatabaseProcessTest, ReadsWaitWhileTheCommitWrites) {
    TDatabaseDriver Own;
    ASSERT_EQ(Own.Execute("password secret"), "ok");
    ASSERT_EQ(Own.Execute("open Quor " + FDir.Path()), "ok");
    TLarderTableDesign Design = test::SmallTableDesign();
    Design.Encrypted = true;
    Design.Password = "secret";
    CreateTable(*Own.Database(), "Shades", Design);
    ASSERT_EQ(Own.Execute("table Shades"), "ok");

    TDriverProcess Other;
    ASSERT_EQ(Other.Ask("timeouts 0 0 0"), "ok");
    ASSERT_EQ(Other.Ask("password secret"), "ok");
    ASSERT_EQ(Other.Ask("open Quor " + FDir.Path()), "ok");
    ASSERT_EQ(Other.Ask("table Shades"), "ok");

    TCommitProbe Probe;
    Probe.Other = &Other;
    Engine().SetEncryptBlockCallback(&Probe, ProbingEncryptBlock);
    ASSERT_EQ(Own.Execute("start"), "ok");
    // A change of the index header, which goes to the file enciphered.
    Own.Table("Shades")->UpdateHeaderStamps(true, true, false);
    EXPECT_EQ(Other.Ask("read Shades"), "ok") << "before the commit reads go on";
    // Gives back the read lock taken just above, so the commit does not meet a reader still
    // holding the table.
    ASSERT_EQ(Other.Ask("unread Shades"), "ok");
    Probe.Armed = true;
    const std::string Committed = Own.Execute("commit");
    // Removed before the result is asserted: a failing ASSERT leaves the test, and the engine
    // would keep a pointer to the dead local Probe.
    Engine().SetEncryptBlockCallback(nullptr, nullptr);
    ASSERT_EQ(Committed, "ok");
    EXPECT_FALSE(Probe.Armed) << "the commit wrote nothing enciphered";
    EXPECT_EQ(Probe.Answer, Err(errReadLockTable));
    EXPECT_EQ(Other.Ask("read Shades"), "ok") << "after the commit reads go on";
}

TEST_F(DatabaseProcessTest, RollbackLeavesNothingForOthersToSee) {
    TDatabaseDriver Own;
    ASSERT_EQ(Own.Execute("open Quor " + FDir.Path()), "ok");
    ASSERT_EQ(Own.Execute("create Shades"), "ok");
    ASSERT_EQ(Own.Execute("table Shades"), "ok");
    ASSERT_EQ(Own.Execute("set Shades 3"), "ok");
    ASSERT_EQ(Own.Execute("start"), "ok");
    ASSERT_EQ(Own.Execute("set Shades 4"), "ok");
    // This commit writes 4 but leaves the transaction open, so the 5 set next still belongs to it
    // and the rollback returns to 4, not to 3.
    ASSERT_EQ(Own.Execute("commit keep"), "ok");
    ASSERT_EQ(Own.Execute("set Shades 5"), "ok");
    ASSERT_EQ(Own.Execute("rollback"), "ok");

    TDriverProcess Other;
    ASSERT_EQ(Other.Ask("open Quor " + FDir.Path()), "ok");
    ASSERT_EQ(Other.Ask("table Shades"), "ok");
    EXPECT_EQ(Other.Ask("get Shades"), "ok 4") << "what the commit wrote stays, the rest is gone";
    EXPECT_EQ(Own.Execute("get Shades"), "ok 4");
}

TEST_F(DatabaseProcessTest, RestrictedTransactionTakesTheLowerTableIDFirst) {
    TDatabaseDriver Own;
    ASSERT_EQ(Own.Execute("timeouts 0 0 0"), "ok");
    ASSERT_EQ(Own.Execute("open Quor " + FDir.Path()), "ok");
    ASSERT_EQ(Own.Execute("create Low"), "ok");
    ASSERT_EQ(Own.Execute("create High"), "ok");
    // Numbers follow the first opens: Low gets the lower one.
    ASSERT_EQ(Own.Execute("table Low"), "ok");
    ASSERT_EQ(Own.Execute("table High"), "ok");
    ASSERT_EQ(Own.Execute("id Low"), "ok 1");
    ASSERT_EQ(Own.Execute("id High"), "ok 2");
    ASSERT_EQ(Own.Execute("start High"), "ok");

    TDriverProcess Other;
    ASSERT_EQ(Other.Ask("timeouts 0 0 60"), "ok");
    ASSERT_EQ(Other.Ask("open Quor " + FDir.Path()), "ok");
    // Listed high first; it must still take Low first and then wait for High.
    Other.Send("start High Low");
    bool LowTaken = false;
    // Low being refused to Own shows that the helper holds it. An early answer from the helper
    // ends the loop too, so a wrong lock order fails the test and does not spin forever.
    while (!LowTaken && !Other.HasAnswered()) {
        LowTaken = Own.Execute("transbyte Low") == Err(errTransLock);
        if (!LowTaken)
            std::this_thread::yield();
    }
    EXPECT_TRUE(LowTaken) << "the other process did not hold Low while it waited for High";
    ASSERT_EQ(Own.Execute("rollback"), "ok");
    // Collects the answer still owed for the start sent above. From here on Ask pairs up again.
    EXPECT_EQ(Other.Receive(), "ok");
    EXPECT_EQ(Own.Execute("transbyte High"), Err(errTransLock));
    ASSERT_EQ(Other.Ask("commit"), "ok");
    EXPECT_EQ(Own.Execute("transbyte High"), "ok");
    EXPECT_EQ(Own.Execute("transbyte Low"), "ok");
}

} // namespace
} // namespace larder
