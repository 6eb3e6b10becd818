#include "platform/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// This C library's header lacks C++ linkage guards.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace quill::platform::process {
namespace {

class Fd final {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

ProcessStatus failure(ProcessError code, int err, std::string detail) {
    return ProcessStatus{code, err, std::move(detail)};
}

std::string read_link(const std::string& path) {
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) {
        return {};
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// The real user id from /proc/<pid>/status, or false when unreadable.
bool real_uid(int pid, unsigned& uid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(line.c_str() + 4, &end, 10);
            if (end == line.c_str() + 4) {
                return false;
            }
            uid = static_cast<unsigned>(v);
            return true;
        }
    }
    return false;
}

// Whether `pid` runs `exe` as `uid`. A program whose file has since been
// replaced under the same name (the kernel then adds " (deleted)") still
// counts: it is the old copy of the same program.
bool runs(int pid, const std::string& exe, unsigned uid) {
    const std::string link = read_link("/proc/" + std::to_string(pid) + "/exe");
    unsigned owner = 0;
    return (link == exe || link == exe + " (deleted)") && real_uid(pid, owner) && owner == uid;
}

// Waits until the process behind `pidfd` has ended, for at most `wait`.
// Returns 1 when it ended, 0 on time-out, -1 on error (errno set).
int wait_exit(int pidfd, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{pidfd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (r > 0) {
            return 1;
        }
        if (r == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

// What travels up the start pipe: the grandchild's pid, or an errno.
struct StartReport {
    int kind;  // 1 = pid, 2 = errno of a failed step
    int value;
};
constexpr int kReportPid = 1;
constexpr int kReportError = 2;

void report(int fd, int kind, int value) {
    const StartReport r{kind, value};
    // One small write is atomic on a pipe; nothing more can be done if it fails.
    [[maybe_unused]] const ssize_t n = ::write(fd, &r, sizeof r);
}

}  // namespace

std::string_view process_error_text(ProcessError code) {
    switch (code) {
        case ProcessError::None:
            return "no error";
        case ProcessError::ListFailed:
            return "cannot read the process table";
        case ProcessError::SignalFailed:
            return "cannot signal the process";
        case ProcessError::WaitFailed:
            return "cannot wait for the process to end";
        case ProcessError::StillRunning:
            return "the process did not end";
        case ProcessError::StartFailed:
            return "cannot create a process";
        case ProcessError::ExecFailed:
            return "cannot run the program";
    }
    return "unknown process error";
}

std::string ProcessStatus::message() const {
    std::string text(process_error_text(code));
    if (!detail.empty()) {
        text += ": " + detail;
    }
    if (sys_error != 0) {
        text += " (" + std::system_category().message(sys_error) + ")";
    }
    return text;
}

unsigned current_user() {
    return ::getuid();
}

std::string own_executable() {
    return read_link("/proc/self/exe");
}

std::string resolved_path(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return {};
    }
    std::string out(real);
    std::free(real);
    return out;
}

ProcessStatus find_by_executable(const std::string& exe, unsigned uid,
                                 std::vector<ProcessEntry>& out) {
    out.clear();
    const std::string wanted = resolved_path(exe);
    if (wanted.empty()) {
        return {};  // a missing file runs nowhere
    }
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        return failure(ProcessError::ListFailed, errno, "/proc");
    }
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 0) {
            continue;
        }
        if (runs(static_cast<int>(pid), wanted, uid)) {
            out.push_back(ProcessEntry{static_cast<int>(pid), uid, wanted});
        }
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return {};
}

ProcessStatus stop(const ProcessEntry& p, const StopOptions& options, StopOutcome& outcome) {
    outcome = StopOutcome::NotRunning;
    const std::string who = "process " + std::to_string(p.pid) + " (" + p.exe + ")";
    Fd pidfd(::pidfd_open(p.pid, 0));
    if (!pidfd) {
        if (errno == ESRCH) {
            return {};
        }
        return failure(ProcessError::SignalFailed, errno, who);
    }
    // The descriptor pins the process; if the id was reused before it was
    // opened, the program behind it is no longer the one that was found.
    if (!runs(p.pid, p.exe, p.uid)) {
        return {};
    }
    if (::pidfd_send_signal(pidfd.get(), SIGTERM, nullptr, 0) != 0) {
        if (errno == ESRCH) {
            return {};
        }
        return failure(ProcessError::SignalFailed, errno, who);
    }
    int r = wait_exit(pidfd.get(), options.term_wait);
    if (r < 0) {
        return failure(ProcessError::WaitFailed, errno, who);
    }
    if (r > 0) {
        outcome = StopOutcome::Terminated;
        return {};
    }
    if (::pidfd_send_signal(pidfd.get(), SIGKILL, nullptr, 0) != 0) {
        if (errno == ESRCH) {
            outcome = StopOutcome::Terminated;
            return {};
        }
        return failure(ProcessError::SignalFailed, errno, who);
    }
    r = wait_exit(pidfd.get(), options.kill_wait);
    if (r < 0) {
        return failure(ProcessError::WaitFailed, errno, who);
    }
    if (r == 0) {
        return failure(ProcessError::StillRunning, 0, who);
    }
    outcome = StopOutcome::Killed;
    return {};
}

ProcessStatus start_detached(const std::string& exe, const std::vector<std::string>& args,
                             const std::string& cwd, int& pid) {
    pid = 0;
    // Everything the children need is prepared here: after fork only
    // async-signal-safe calls may run.
    std::vector<std::string> storage;
    storage.push_back(exe);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return failure(ProcessError::StartFailed, errno, exe);
    }
    Fd rd(fds[0]);
    Fd wr(fds[1]);

    const pid_t middle = ::fork();
    if (middle < 0) {
        return failure(ProcessError::StartFailed, errno, exe);
    }
    if (middle == 0) {
        // The middle process gives the program a session of its own and
        // leaves, so the program is re-parented and never becomes our zombie.
        ::setsid();
        const pid_t child = ::fork();
        if (child < 0) {
            report(wr.get(), kReportError, errno);
            ::_exit(1);
        }
        if (child > 0) {
            report(wr.get(), kReportPid, child);
            ::_exit(0);
        }
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) {
            ::signal(sig, SIG_DFL);
        }
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            report(wr.get(), kReportError, errno);
            ::_exit(127);
        }
        // Descriptors the caller left inheritable are not the program's.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) {
            ::dup2(null_fd, STDIN_FILENO);
            if (null_fd != STDIN_FILENO) {
                ::close(null_fd);
            }
        }
        ::execv(argv[0], argv.data());
        report(wr.get(), kReportError, errno);
        ::_exit(127);
    }
    wr.reset();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe reaches end-of-file once the program has been executed (the
    // descriptor closes on exec) or both children have gone.
    int err = 0;
    StartReport r{};
    for (;;) {
        const ssize_t n = ::read(rd.get(), &r, sizeof r);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != static_cast<ssize_t>(sizeof r)) {
            break;
        }
        if (r.kind == kReportPid) {
            pid = r.value;
        } else if (r.kind == kReportError) {
            err = r.value;
        }
    }
    if (err != 0) {
        pid = 0;
        return failure(ProcessError::ExecFailed, err, exe);
    }
    if (pid == 0) {
        return failure(ProcessError::StartFailed, 0, exe);
    }
    return {};
}

}  // namespace quill::platform::process
