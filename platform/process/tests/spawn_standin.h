// Test helper: starts the stand-in server from a given path as a child of the
// test, and returns once it has reported that it is ready.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace quill::testing {

// Returns the child's pid, or -1.
inline int spawn_standin(const std::string& exe, bool ignore_term) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args{exe, "--ready"};
    if (ignore_term) {
        args.push_back("--ignore-term");
    }
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buf[8] = {};
    const bool ready = rc == 0 && ::read(fds[0], buf, 6) == 6;
    ::close(fds[0]);
    if (!ready) {
        if (rc == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    return pid;
}

// Reaps a child that has been stopped; true when it ended by `sig`.
inline bool reaped_by_signal(int pid, int sig) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

}  // namespace quill::testing
