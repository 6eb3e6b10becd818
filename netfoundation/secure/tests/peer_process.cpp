#include "netfoundation/secure/tests/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace quill::net::testing {

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
    spawn(argv, -1);
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv, int connected_socket) {
    spawn(argv, connected_socket);
}

void PeerProcess::spawn(const std::vector<std::string>& argv, int stdio_socket) {
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdio_socket >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdio_socket, 0);
        posix_spawn_file_actions_adddup2(&actions, stdio_socket, 1);
    } else {
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    }
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
    ::signal(SIGPIPE, SIG_IGN);
}

PeerProcess::~PeerProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (in_ >= 0) {
        ::close(in_);
    }
    if (out_ >= 0) {
        ::close(out_);
    }
}

bool PeerProcess::read_some(std::chrono::milliseconds timeout) {
    if (eof_) {
        return false;
    }
    pollfd p{out_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (n <= 0) {
        return false;
    }
    char buf[4096];
    ssize_t got = ::read(out_, buf, sizeof buf);
    if (got <= 0) {
        eof_ = true;
        return false;
    }
    output_.append(buf, static_cast<std::size_t>(got));
    return true;
}

std::string PeerProcess::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::size_t at = output_.find(text, scanned_);
        if (at != std::string::npos) {
            std::size_t begin = output_.rfind('\n', at);
            begin = begin == std::string::npos ? 0 : begin + 1;
            std::size_t stop = output_.find('\n', at);
            scanned_ = stop == std::string::npos ? output_.size() : stop;
            return output_.substr(begin, scanned_ - begin);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_some(left)) {
            return {};
        }
    }
}

void PeerProcess::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void PeerProcess::close_input() {
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
}

int PeerProcess::wait_exit(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return -1;
        }
        // Draining output both lets the program finish writing and wakes us
        // when it closes its end.
        if (!read_some(std::min(left, std::chrono::milliseconds(200))) && eof_) {
            int st = 0;
            if (::waitpid(pid_, &st, 0) == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
        }
    }
    return -1;
}

}  // namespace quill::net::testing
