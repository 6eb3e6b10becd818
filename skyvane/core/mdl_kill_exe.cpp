#include "skyvane/core/mdl_kill_exe.h"

#include <vector>

namespace quill::skyvane::mdlKillExe {

namespace process = platform::process;

namespace {

process::ProcessStatus first_process(const std::string& exe, process::ProcessEntry& out) {
    std::vector<process::ProcessEntry> found;
    auto status = process::find_by_executable(exe, process::current_user(), found);
    out = found.empty() ? process::ProcessEntry{} : found.front();
    return status;
}

}  // namespace

int Find_Process_Id(const std::string& exe) {
    process::ProcessEntry entry;
    first_process(exe, entry);
    return entry.pid;
}

bool Kill_Exe(const std::string& exe, const process::StopOptions& options, KillReport& report) {
    report = KillReport{};
    process::ProcessEntry entry;
    report.status = first_process(exe, entry);
    if (!report.status.ok() || entry.pid == 0) {
        return false;
    }
    report.pid = entry.pid;
    report.status = process::stop(entry, options, report.outcome);
    return report.status.ok() && report.outcome != process::StopOutcome::NotRunning;
}

}  // namespace quill::skyvane::mdlKillExe
