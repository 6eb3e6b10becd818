// mdlKillExe: stops the running store server before its executable is
// replaced.
//
// The server is found by the full path of its executable and by the current
// user, never by a bare file name, so a program of the same name elsewhere
// (or another user's) is left alone. Only the first match is stopped.
#pragma once

#include <string>

#include "platform/process/process.h"

namespace quill::skyvane::mdlKillExe {

struct KillReport {
    int pid = 0;  // the process stopped, 0 when none ran
    platform::process::StopOutcome outcome = platform::process::StopOutcome::NotRunning;
    platform::process::ProcessStatus status;
};

// The id of the first process that runs `exe` as the current user, or 0.
int Find_Process_Id(const std::string& exe);

// Stops that process: SIGTERM, a wait for its exit, SIGKILL after the wait
// runs out. True when a process was stopped; false when none ran or the stop
// failed (then report.status says why).
bool Kill_Exe(const std::string& exe, const platform::process::StopOptions& options,
              KillReport& report);

}  // namespace quill::skyvane::mdlKillExe
