// Finding, stopping and starting processes by the executable they run.
//
// A process is identified by the full path of its executable (the kernel's
// own record of it, so a copy or a name alike elsewhere never matches) and by
// its real user. Stopping sends SIGTERM, waits for the exit itself (through a
// process descriptor, so a recycled process id is never signalled), and sends
// SIGKILL only when the wait runs out.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quill::platform::process {

enum class ProcessError {
    None = 0,
    ListFailed,    // the process table cannot be read
    SignalFailed,  // the kernel refused a signal (usually another user's process)
    WaitFailed,    // waiting for the exit failed
    StillRunning,  // the process survived SIGKILL and the last wait
    StartFailed,   // creating the new process failed
    ExecFailed,    // the program could not be run (missing, not executable, ...)
};

std::string_view process_error_text(ProcessError code);

struct ProcessStatus {
    ProcessError code = ProcessError::None;
    int sys_error = 0;   // errno of the failing call, 0 when none applies
    std::string detail;  // the pid or path involved

    bool ok() const { return code == ProcessError::None; }
    std::string message() const;
};

struct ProcessEntry {
    int pid = 0;
    unsigned uid = 0;  // real user id
    std::string exe;   // absolute path of the executable
};

unsigned current_user();

// The absolute path of the running program's own executable, or empty.
std::string own_executable();

// The absolute path with every symbolic link resolved, as the kernel reports
// a running program's executable; empty when the file does not exist.
std::string resolved_path(const std::string& path);

// Processes that run `exe` (links in it resolved) as real user `uid`, in
// ascending process-id order, including ones started from an earlier file
// of that name that has since been replaced. Processes whose details cannot be read (other
// users', ones that just ended) are left out; zombies have no executable and
// never match.
ProcessStatus find_by_executable(const std::string& exe, unsigned uid,
                                 std::vector<ProcessEntry>& out);

struct StopOptions {
    std::chrono::milliseconds term_wait{10000};  // after SIGTERM
    std::chrono::milliseconds kill_wait{5000};   // after SIGKILL
};

enum class StopOutcome {
    NotRunning,  // it had ended (or its id now belongs to another program)
    Terminated,  // it ended after SIGTERM
    Killed,      // it needed SIGKILL
};

// Stops the process `p` found by find_by_executable, after checking that its
// id still names the same executable and user.
ProcessStatus stop(const ProcessEntry& p, const StopOptions& options, StopOutcome& outcome);

// Runs `exe` with `args` (argv[1] onwards) in folder `cwd`, as a process of
// its own session that is not our child, so it outlives us and needs no
// reaping; standard input comes from /dev/null. Returns once the program has
// been executed, or with ExecFailed and the reason when it could not be.
ProcessStatus start_detached(const std::string& exe, const std::vector<std::string>& args,
                             const std::string& cwd, int& pid);

}  // namespace quill::platform::process
