// A helper process that runs one scenario and talks to the test through its
// standard input and output, one line per message. The test waits for the
// lines it expects, so nothing depends on timing.
#pragma once

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace larder::test {

class TChildProcess {
public:
    explicit TChildProcess(const std::vector<std::string>& Args) {
        int In[2] = {-1, -1};
        int Out[2] = {-1, -1};
        // Close-on-exec, so that no other helper inherits these ends and keeps
        // this one's input open after the test closed it.
        if (pipe2(In, O_CLOEXEC) != 0 || pipe2(Out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_adddup2(&Actions, In[0], 0);
        posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
        posix_spawn_file_actions_addclose(&Actions, In[1]);
        posix_spawn_file_actions_addclose(&Actions, Out[0]);
        std::vector<std::string> All{LARDER_TEST_HELPER_PATH};
        All.insert(All.end(), Args.begin(), Args.end());
        std::vector<char*> Argv;
        for (std::string& A : All) Argv.push_back(A.data());
        Argv.push_back(nullptr);
        if (posix_spawn(&FPid, All[0].c_str(), &Actions, nullptr, Argv.data(), environ) != 0)
            FPid = -1;
        posix_spawn_file_actions_destroy(&Actions);
        close(In[0]);
        close(Out[1]);
        FInput = fdopen(In[1], "w");
        FOutput = fdopen(Out[0], "r");
    }
    ~TChildProcess() {
        if (FInput != nullptr)
            fclose(FInput); // end of input: the scenario ends
        if (FOutput != nullptr)
            fclose(FOutput);
        Wait();
    }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    bool Started() const { return FPid > 0 && FInput != nullptr && FOutput != nullptr; }

    void Send(const std::string& Line) {
        if (FInput == nullptr)
            return;
        std::fputs((Line + "\n").c_str(), FInput);
        std::fflush(FInput);
    }
    // The next line, without its end; "<eof>" when the process ended.
    std::string Receive() {
        if (FOutput == nullptr)
            return "<eof>";
        std::string Line;
        for (int C; (C = std::fgetc(FOutput)) != EOF;) {
            if (C == '\n')
                return Line;
            Line.push_back(static_cast<char>(C));
        }
        return Line.empty() ? "<eof>" : Line;
    }
    // The next answer, passing over the "refused" notes of a lock that had
    // to wait.
    std::string Answer() {
        for (;;) {
            std::string Line = Receive();
            if (Line != "refused")
                return Line;
        }
    }
    std::string Ask(const std::string& Line) {
        Send(Line);
        return Answer();
    }
    void Kill() {
        if (FPid > 0)
            kill(FPid, SIGKILL);
        Wait();
    }
    // The exit status as waitpid reports it, once.
    int Wait() {
        if (FPid <= 0)
            return FStatus;
        while (waitpid(FPid, &FStatus, 0) < 0) {}
        FPid = -1;
        return FStatus;
    }

private:
    pid_t FPid = -1;
    int FStatus = -1;
    FILE* FInput = nullptr;
    FILE* FOutput = nullptr;
};

} // namespace larder::test
