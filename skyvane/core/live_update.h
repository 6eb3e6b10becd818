// The live update procedure: find the store server's installation, stop the
// server, swap in a waiting new executable (keeping the previous one), and
// start the server again.
//
// Every check that can fail (folders, the path file, the trust of the
// updates folder, the new executable) runs before the server is stopped.
// The swap never leaves the server without an executable: the new one is
// written beside the old, synced, and renamed into place in one step, while
// the old one stays reachable as "Vantor.old". On any failure after the stop
// the old executable is put back and the server started again.
#pragma once

#include <functional>
#include <string>

#include "platform/process/process.h"

namespace quill::skyvane {

inline constexpr const char* kServerExe = "Vantor";
inline constexpr const char* kKeptSuffix = ".old";
inline constexpr const char* kSwapSuffix = ".ext";
inline constexpr const char* kAppFolder = "Vantor";
inline constexpr const char* kIniFile = "Vantor.INI";
inline constexpr const char* kUpdatesFolder = "Updates";
inline constexpr const char* kOwnFolder = "Skyvane";
inline constexpr const char* kPathFile = "Vantor_AppPath.txt";

// The progress steps, as the error message reports them.
enum Step : int {
    kStepStart = 0,
    kStepServerNamed = 10,
    kStepFindSeparator = 20,
    kStepBuildExe = 30,
    kStepCheckExe = 40,
    kStepFindUpdate = 50,
    kStepUpdateFound = 60,
    kStepCopyUpdate = 70,
    kStepDropKeptUpdate = 80,
    kStepKeepUpdate = 81,
    kStepDropKeptServer = 82,
    kStepKeepServer = 90,
    kStepPlaceNew = 130,
    kStepSwapped = 140,
    kStepBuildStart = 150,
    kStepStartServer = 160,
};
inline constexpr int kLastStep = kStepStartServer;

// Error numbers of the message. File errors use the classic numbers users of
// this program know; the updater's own checks have numbers of their own.
enum ErrorNumber : int {
    kErrBadFileName = 52,
    kErrFileNotFound = 53,
    kErrDeviceIo = 57,
    kErrFileExists = 58,
    kErrDiskFull = 61,
    kErrPermissionDenied = 70,
    kErrDifferentDevice = 74,
    kErrPathFileAccess = 75,
    kErrPathNotFound = 76,
    kErrUntrustedUpdate = 1000,  // updates or path file that others can write
    kErrServerStillRunning = 1001,
    kErrSettingsUnreadable = 1002,
    kErrNoServerFolder = 1003,
};

struct UpdateEnvironment {
    std::string app_data;        // the per-user application data folder
    std::string program_folder;  // the folder of the running program
    std::string settings_file;   // empty: the user's store of application "Vantor"
    // A server folder under this prefix is never swapped (a developer's own
    // installation); empty turns the check off.
    std::string development_tree_prefix;
    platform::process::StopOptions stop;
    // For tests: an errno value makes the file operation of that step fail
    // as if the system had returned it; 0 lets it run.
    std::function<int(int step)> fault;

    // The running user's folders and this program's location.
    static UpdateEnvironment from_system();
};

enum class UpdateOutcome {
    ServerStarted,   // the work is done and the program ends
    NoServerFolder,  // nothing named a server folder; the window stays open
    Failed,          // the error message is shown, then the program ends
};

struct UpdateResult {
    UpdateOutcome outcome = UpdateOutcome::Failed;
    int step = 0;
    int error_number = 0;
    std::string description;
    std::string path;        // the file last worked on, empty before step 30
    std::string path_file;   // the path file that was (or would be) read
    bool installed = false;  // the new executable is in place
    bool stopped = false;    // a running server was stopped
    bool restarted = false;  // a server was started (after success or rollback)
};

class LiveUpdate final {
  public:
    explicit LiveUpdate(UpdateEnvironment env);

    // Runs the whole procedure once. `on_step` is called with each step
    // number as it is reached, on the calling thread.
    UpdateResult Update_Exe(const std::function<void(int)>& on_step = {});

  private:
    UpdateEnvironment env_;
};

// "Upgrade Program (major.minor.revision)".
std::string error_title();
// "Error <n> Found", "Process <step>", the description and the path, one a line.
std::string error_text(const UpdateResult& result);

}  // namespace quill::skyvane
