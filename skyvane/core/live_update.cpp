#include "skyvane/core/live_update.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "platform/process/install_files.h"
#include "platform/settings/settings.h"
#include "skyvane/core/mdl_kill_exe.h"
#include "skyvane/core/paths.h"

#ifndef SKYVANE_VERSION
#define SKYVANE_VERSION "0.0.0"
#endif

namespace quill::skyvane {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;

constexpr unsigned kDefaultExeMode = 0755;

struct Failure {
    int number = 0;
    std::string description;
};

// The classic number and text of a file error, with the system's own reason.
Failure file_failure(int err, bool folder = false) {
    int number = kErrPathFileAccess;
    const char* text = "Path/File access error";
    switch (err) {
        case ENOENT:
            number = folder ? kErrPathNotFound : kErrFileNotFound;
            text = folder ? "Path not found" : "File not found";
            break;
        case ENOTDIR:
            number = kErrPathNotFound, text = "Path not found";
            break;
        case EEXIST:
        case ENOTEMPTY:
            number = kErrFileExists, text = "File already exists";
            break;
        case ENOSPC:
        case EDQUOT:
            number = kErrDiskFull, text = "Disk full";
            break;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
            number = kErrPermissionDenied, text = "Permission denied";
            break;
        case EIO:
            number = kErrDeviceIo, text = "Device I/O error";
            break;
        case EXDEV:
            number = kErrDifferentDevice, text = "Can't rename with different drive";
            break;
        case ENAMETOOLONG:
            number = kErrBadFileName, text = "Bad file name or number";
            break;
        default:
            break;
    }
    return {number, std::string(text) + " (" + std::system_category().message(err) + ")"};
}

const char* trust_text(process::Trust t) {
    switch (t) {
        case process::Trust::Trusted:
            return "trusted";
        case process::Trust::OthersCanWrite:
            return "can be written by other users";
        case process::Trust::ForeignOwner:
            return "belongs to another user";
        case process::Trust::WrongKind:
            return "is a link or not of the expected kind";
    }
    return "is not trusted";
}

bool exists_entry(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// One run of the procedure, with the step reached and the path last worked
// on, which the error message reports.
class Run final {
  public:
    Run(const UpdateEnvironment& env, const std::function<void(int)>& on_step)
        : env_(env), on_step_(on_step) {}

    UpdateResult go();

  private:
    void step(int s) {
        result_.step = s;
        if (on_step_) {
            on_step_(s);
        }
    }
    int fault() const { return env_.fault ? env_.fault(result_.step) : 0; }
    UpdateResult fail(Failure f) {
        result_.outcome = UpdateOutcome::Failed;
        result_.error_number = f.number;
        result_.description = std::move(f.description);
        return result_;
    }

    std::optional<Failure> resolve();
    std::optional<Failure> check_update();
    std::optional<Failure> stop_server();
    std::optional<Failure> swap();
    std::string roll_back();
    // `first` lets the test fault of step 160 hit only the first attempt.
    std::optional<Failure> start_server(bool first = true);

    const UpdateEnvironment& env_;
    const std::function<void(int)>& on_step_;
    UpdateResult result_;

    std::string updates_;  // U, with a trailing separator
    std::string waiting_;  // V, with a trailing separator
    std::string server_;   // S as named by the path file
    bool has_server_ = false;
    std::string exe_;     // E
    std::string update_;  // V + "Vantor"
    bool exe_present_ = false;
    bool swap_wanted_ = false;

    // What the swap has changed so far, for putting it back.
    bool temp_written_ = false;
    bool update_kept_ = false;
    bool new_in_place_ = false;
};

std::optional<Failure> Run::resolve() {
    if (env_.app_data.empty()) {
        return Failure{kErrPathNotFound,
                       "Path not found (no application data folder is known "
                       "for this user)"};
    }
    const std::string app_token = std::string("%AppData%\\") + kAppFolder;
    const std::string app_base = native_path(Add_Separator(Expand_Path(app_token, env_.app_data)));
    std::error_code ec;
    const std::string app_folder = app_base.substr(0, app_base.size() - 1);
    if (!fs::is_directory(app_folder, ec)) {
        fs::create_directories(app_folder, ec);
        if (ec) {
            auto f = file_failure(ec.value(), true);
            f.description += ": " + app_folder;
            return f;
        }
    }

    bool use_app_base =
        Folder_Exists(app_token, env_.app_data) && fs::is_regular_file(app_base + kIniFile, ec);
    if (!use_app_base) {
        auto store = env_.settings_file.empty()
                         ? platform::SettingsStore::open(kAppFolder)
                         : platform::SettingsResult<platform::SettingsStore>{
                               platform::SettingsStore(env_.settings_file), {}};
        if (!store.ok()) {
            return Failure{kErrSettingsUnreadable, store.status.message()};
        }
        const auto name = store.value.get("Settings", "SQLServerName", "");
        if (!name.ok()) {
            return Failure{kErrSettingsUnreadable, name.status.message()};
        }
        use_app_base = name.value.empty();
    }
    if (!use_app_base && env_.program_folder.empty()) {
        return Failure{kErrPathNotFound, "Path not found (the program's own folder is unknown)"};
    }
    const std::string base =
        use_app_base ? app_base
                     : parent_base(native_path(Add_Separator(native_path(env_.program_folder))));

    const std::string updates = base + kUpdatesFolder;
    if (!fs::is_directory(updates, ec)) {
        fs::create_directories(updates, ec);
        // A group-writable umask must not make our own new folder one that
        // the trust check below refuses.
        if (!ec) {
            fs::permissions(updates, fs::perms(kDefaultExeMode), ec);
        }
        if (ec) {
            auto f = file_failure(ec.value(), true);
            f.description += ": " + updates;
            return f;
        }
    }
    process::Trust trust{};
    if (const int err = process::check_trusted(updates, true, trust); err != 0) {
        auto f = file_failure(err, true);
        f.description += ": " + updates;
        return f;
    }
    if (trust != process::Trust::Trusted) {
        return Failure{kErrUntrustedUpdate, "The updates folder " + updates + " " +
                                                trust_text(trust) + "; no update is taken from it"};
    }
    updates_ = Add_Separator(updates);

    const std::string own = base + kOwnFolder;
    result_.path_file = own + "/" + kPathFile;
    if (fs::is_directory(own, ec) && fs::is_regular_file(result_.path_file, ec)) {
        // The path file decides which program is started: someone else who
        // could write it could have any program run as this user.
        for (const auto& [path, folder] :
             {std::pair{own, true}, std::pair{result_.path_file, false}}) {
            process::Trust file_trust{};
            if (const int err = process::check_trusted(path, folder, file_trust); err != 0) {
                auto f = file_failure(err, folder);
                f.description += ": " + path;
                return f;
            }
            if (file_trust != process::Trust::Trusted) {
                return Failure{
                    kErrUntrustedUpdate,
                    std::string(folder ? "The folder of the path file " : "The path file ") + path +
                        " " + trust_text(file_trust) + "; it is not used"};
            }
        }
        std::ifstream in(result_.path_file, std::ios::binary);
        if (!in.is_open()) {
            auto f = file_failure(errno != 0 ? errno : EACCES);
            f.description += ": " + result_.path_file;
            return f;
        }
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        if (in.bad()) {
            auto f = file_failure(EIO);
            f.description += ": " + result_.path_file;
            return f;
        }
        if (auto value = first_value(text)) {
            server_ = *value;
            has_server_ = true;
        }
    }
    waiting_ = updates_ + kAppFolder + "/";
    return std::nullopt;
}

std::optional<Failure> Run::check_update() {
    step(kStepFindUpdate);
    update_ = waiting_ + kServerExe;
    result_.path = update_;
    step(kStepUpdateFound);
    if (!exists_entry(update_)) {
        return std::nullopt;
    }
    // Whatever is placed here is run as the store server: it must come from
    // this user or root, through folders no one else can write.
    for (const auto& [path, folder] :
         {std::pair{waiting_.substr(0, waiting_.size() - 1), true}, std::pair{update_, false}}) {
        process::Trust trust{};
        if (const int err = process::check_trusted(path, folder, trust); err != 0) {
            auto f = file_failure(err, folder);
            f.description += ": " + path;
            return f;
        }
        if (trust != process::Trust::Trusted) {
            return Failure{kErrUntrustedUpdate, "The update " + path + " " + trust_text(trust) +
                                                    "; it is not installed"};
        }
    }
    if (const int err = fault()) {
        return file_failure(err);
    }
    swap_wanted_ = true;
    return std::nullopt;
}

std::optional<Failure> Run::stop_server() {
    mdlKillExe::KillReport report;
    const bool stopped = mdlKillExe::Kill_Exe(exe_, env_.stop, report);
    if (!report.status.ok()) {
        return Failure{kErrServerStillRunning,
                       "The store server could not be stopped: " + report.status.message()};
    }
    result_.stopped = stopped;
    return std::nullopt;
}

std::optional<Failure> Run::swap() {
    const std::string temp = server_ + "/" + kServerExe + kSwapSuffix;
    const std::string kept_server = server_ + "/" + kServerExe + kKeptSuffix;
    const std::string kept_update = waiting_ + kServerExe + kKeptSuffix;
    std::error_code ec;

    step(kStepCopyUpdate);
    result_.path = temp;
    unsigned mode = kDefaultExeMode;
    if (process::file_mode(exe_, mode) != 0) {
        mode = kDefaultExeMode;
    }
    int err = fault();
    if (err == 0) {
        err = process::copy_file_synced(update_, temp, mode);
    }
    if (err != 0) {
        return file_failure(err);
    }
    temp_written_ = true;

    step(kStepDropKeptUpdate);
    if (exists_entry(kept_update)) {
        err = fault();
        if (err == 0 && !fs::remove(kept_update, ec)) {
            err = ec ? ec.value() : ENOENT;
        }
        if (err != 0) {
            return file_failure(err);
        }
    }

    step(kStepKeepUpdate);
    err = fault();
    if (err == 0) {
        fs::rename(update_, kept_update, ec);
        err = ec.value();
    }
    if (err != 0) {
        return file_failure(err);
    }
    update_kept_ = true;
    if (exists_entry(kept_server)) {
        step(kStepDropKeptServer);
        err = fault();
        if (err == 0 && !fs::remove(kept_server, ec)) {
            err = ec ? ec.value() : ENOENT;
        }
        if (err != 0) {
            return file_failure(err);
        }
    }

    // The old executable gains a second name instead of losing its first, so
    // "Vantor" exists at every moment of the swap.
    step(kStepKeepServer);
    result_.path = exe_;
    err = fault();
    if (err == 0) {
        fs::create_hard_link(exe_, kept_server, ec);
        if (ec) {
            // File systems without hard links get a synced copy instead.
            err = process::copy_file_synced(exe_, kept_server, mode);
        }
    }
    if (err != 0) {
        return file_failure(err);
    }
    step(100);
    step(110);
    step(120);

    step(kStepPlaceNew);
    result_.path = temp;
    err = fault();
    if (err == 0) {
        fs::rename(temp, exe_, ec);
        err = ec.value();
    }
    if (err != 0) {
        return file_failure(err);
    }
    new_in_place_ = true;
    temp_written_ = false;
    err = process::sync_folder(server_);
    if (err == 0) {
        err = process::sync_folder(waiting_);
    }
    if (err != 0) {
        return file_failure(err, true);
    }
    step(kStepSwapped);
    result_.installed = true;
    return std::nullopt;
}

// Puts back what the swap changed; returns a sentence for the message.
std::string Run::roll_back() {
    std::error_code ec;
    std::string problems;
    const std::string kept_server = server_ + "/" + kServerExe + kKeptSuffix;
    if (new_in_place_) {
        fs::rename(kept_server, exe_, ec);
        if (ec) {
            problems += " The previous executable " + kept_server + " could not be put back (" +
                        ec.message() + ").";
        } else {
            new_in_place_ = false;
            result_.installed = false;
        }
    }
    if (temp_written_) {
        fs::remove(server_ + "/" + kServerExe + kSwapSuffix, ec);
    }
    if (update_kept_) {
        // The update is waiting again, so the next run retries it.
        fs::rename(waiting_ + kServerExe + kKeptSuffix, update_, ec);
        if (ec) {
            problems +=
                " The update could not be moved back to " + update_ + " (" + ec.message() + ").";
        }
    }
    process::sync_folder(server_);
    process::sync_folder(waiting_.substr(0, waiting_.size() - 1));
    return problems.empty() ? " The previous server executable was put back." : problems;
}

std::optional<Failure> Run::start_server(bool first) {
    int pid = 0;
    int err = first ? fault() : 0;
    if (err == 0) {
        const auto status = process::start_detached(exe_, {}, server_, pid);
        if (!status.ok()) {
            err = status.sys_error != 0 ? status.sys_error : EIO;
        }
    }
    if (err != 0) {
        return file_failure(err);
    }
    result_.restarted = true;
    return std::nullopt;
}

UpdateResult Run::go() {
    step(kStepStart);
    if (auto f = resolve()) {
        return fail(std::move(*f));
    }
    step(kStepServerNamed);
    if (!has_server_) {
        result_.outcome = UpdateOutcome::NoServerFolder;
        return result_;
    }
    server_ = native_path(Expand_Path(server_, env_.app_data));
    if (server_.empty() || server_.front() != '/') {
        return fail({kErrNoServerFolder, "The path file " + result_.path_file +
                                             " names no absolute server folder (\"" + server_ +
                                             "\")"});
    }
    step(kStepFindSeparator);
    step(kStepBuildExe);
    exe_ = server_ + "/" + kServerExe;
    result_.path = exe_;

    step(kStepCheckExe);
    std::error_code ec;
    exe_present_ = fs::is_regular_file(exe_, ec);
    const bool development = !env_.development_tree_prefix.empty() &&
                             server_.rfind(env_.development_tree_prefix, 0) == 0;
    if (exe_present_ && !development) {
        if (auto f = check_update()) {
            return fail(std::move(*f));
        }
    }
    if (exe_present_) {
        if (auto f = stop_server()) {
            return fail(std::move(*f));
        }
    }
    if (swap_wanted_) {
        if (auto f = swap()) {
            f->description += roll_back();
            if (auto s = start_server(false)) {
                f->description += " The server could not be started again: " + s->description;
            } else {
                f->description += " The server was started again.";
            }
            return fail(std::move(*f));
        }
    }

    step(kStepBuildStart);
    result_.path = exe_;
    step(kStepStartServer);
    if (auto f = start_server()) {
        if (result_.installed) {
            // The new executable does not run: the old one goes back in.
            f->description += roll_back();
            if (start_server(false)) {
                f->description += " The previous server could not be started either.";
            } else {
                f->description += " The previous server was started instead.";
            }
        }
        return fail(std::move(*f));
    }
    result_.outcome = UpdateOutcome::ServerStarted;
    return result_;
}

}  // namespace

UpdateEnvironment UpdateEnvironment::from_system() {
    UpdateEnvironment env;
    env.app_data = platform::user_data_folder().string();
    const fs::path self = process::own_executable();
    env.program_folder = self.parent_path().string();
    return env;
}

LiveUpdate::LiveUpdate(UpdateEnvironment env) : env_(std::move(env)) {}

UpdateResult LiveUpdate::Update_Exe(const std::function<void(int)>& on_step) {
    Run run(env_, on_step);
    return run.go();
}

std::string error_title() {
    return std::string("Upgrade Program (") + SKYVANE_VERSION + ")";
}

std::string error_text(const UpdateResult& r) {
    return "Error " + std::to_string(r.error_number) + " Found\nProcess " + std::to_string(r.step) +
           "\n" + r.description + "\n" + r.path;
}

}  // namespace quill::skyvane
