// Runs the helper program as a real second process and returns its exit code
// (-1 when it could not be started or did not exit normally).
#pragma once

#include <cerrno>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace larder::test {

inline int RunHelper(const std::vector<std::string>& Args) {
    std::vector<std::string> All{LARDER_TEST_HELPER_PATH};
    All.insert(All.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (std::string& A : All) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    pid_t Pid = 0;
    if (posix_spawn(&Pid, All[0].c_str(), nullptr, nullptr, Argv.data(), environ) != 0)
        return -1;
    int Status = 0;
    while (waitpid(Pid, &Status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

} // namespace larder::test
