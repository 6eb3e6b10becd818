#include "skyvane/core/live_update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/process/process.h"
#include "platform/process/tests/spawn_standin.h"
#include "platform/settings/settings.h"
#include "skyvane/core/mdl_kill_exe.h"

namespace quill::skyvane {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
using quill::testing::reaped_by_signal;
using quill::testing::spawn_standin;

// A temporary installation: application data (with the path file), a
// program folder, a server folder with a running stand-in server, and the
// updates folder.
class LiveUpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/skyvane-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ::chmod(root_.c_str(), 0755);
        env_.app_data = (root_ / "data").string();
        env_.program_folder = (root_ / "inst" / "bin").string();
        env_.settings_file = (root_ / "config" / "Vantor.ini").string();
        env_.stop.term_wait = std::chrono::milliseconds(5000);
        fs::create_directories(env_.program_folder);
        base_ = root_ / "data" / "Vantor";
        server_ = root_ / "server";
        fs::create_directories(server_);
        write_path_file(server_.string() + "\r\n");
        make_exe(server_ / "Vantor", "old");
        make_exe(updates() / "Vantor", "new");
    }

    void TearDown() override {
        for (const int pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        stop_all(server_ / "Vantor");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path updates() const { return base_ / "Updates" / "Vantor"; }

    void write_path_file(const std::string& text) const {
        fs::create_directories(base_ / "Skyvane");
        std::ofstream(base_ / "Skyvane" / "Vantor_AppPath.txt", std::ios::binary) << text;
    }

    // The stand-in program with a tag after its end, which the loader
    // ignores and the test reads back to tell the copies apart.
    static void make_exe(const fs::path& path, const std::string& tag) {
        fs::create_directories(path.parent_path());
        fs::copy_file(STANDIN_PATH, path, fs::copy_options::overwrite_existing);
        std::ofstream(path, std::ios::binary | std::ios::app) << "\n#tag:" << tag;
        fs::permissions(path, fs::perms(0755));
    }
    static std::string tag(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        const std::string all{std::istreambuf_iterator<char>(in), {}};
        const auto at = all.rfind("#tag:");
        return at == std::string::npos ? "(missing)" : all.substr(at + 5);
    }

    int start_old_server(bool ignore_term = false) {
        const int pid = spawn_standin((server_ / "Vantor").string(), ignore_term);
        EXPECT_GT(pid, 0);
        children_.push_back(pid);
        return pid;
    }
    static std::vector<int> running(const fs::path& exe) {
        std::vector<process::ProcessEntry> found;
        process::find_by_executable(exe.string(), process::current_user(), found);
        std::vector<int> pids;
        for (const auto& p : found) {
            pids.push_back(p.pid);
        }
        return pids;
    }
    static void stop_all(const fs::path& exe) {
        std::vector<process::ProcessEntry> found;
        process::find_by_executable(exe.string(), process::current_user(), found);
        for (const auto& p : found) {
            process::StopOutcome outcome{};
            process::stop(p, {}, outcome);
        }
    }
    // The stand-in the test started has been stopped: reap it.
    bool old_server_stopped_by(int pid, int sig) {
        std::erase(children_, pid);
        return reaped_by_signal(pid, sig);
    }

    UpdateResult run(std::vector<int>* steps = nullptr) {
        LiveUpdate update(env_);
        return update.Update_Exe([steps](int s) {
            if (steps != nullptr) {
                steps->push_back(s);
            }
        });
    }

    fs::path root_, base_, server_;
    UpdateEnvironment env_;
    std::vector<int> children_;
};

TEST_F(LiveUpdateTest, SwapsKeepsThePreviousFilesAndRestarts) {
    make_exe(server_ / "Vantor.old", "older");
    make_exe(updates() / "Vantor.old", "previous update");
    const int old_pid = start_old_server();

    std::vector<int> steps;
    const auto r = run(&steps);
    ASSERT_EQ(r.outcome, UpdateOutcome::ServerStarted) << error_text(r);
    EXPECT_EQ(steps, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 81, 82, 90, 100, 110, 120,
                                       130, 140, 150, 160}));
    EXPECT_TRUE(r.installed && r.stopped && r.restarted);
    EXPECT_TRUE(old_server_stopped_by(old_pid, SIGTERM));

    EXPECT_EQ(tag(server_ / "Vantor"), "new");
    EXPECT_EQ(tag(server_ / "Vantor.old"), "old");
    EXPECT_EQ(tag(updates() / "Vantor.old"), "new");
    EXPECT_FALSE(fs::exists(updates() / "Vantor"));
    EXPECT_FALSE(fs::exists(server_ / "Vantor.ext"));
    EXPECT_EQ(fs::status(server_ / "Vantor").permissions() & fs::perms::all, fs::perms(0755));
    const auto now = running(server_ / "Vantor");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(now[0]) + "/cwd"), server_);

    // A second run finds only the kept update: it restarts the server and
    // installs nothing.
    steps.clear();
    const auto again = run(&steps);
    ASSERT_EQ(again.outcome, UpdateOutcome::ServerStarted) << error_text(again);
    EXPECT_EQ(steps, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 150, 160}));
    EXPECT_FALSE(again.installed);
    EXPECT_TRUE(again.stopped);
    EXPECT_EQ(tag(server_ / "Vantor"), "new");
    EXPECT_EQ(tag(server_ / "Vantor.old"), "old");
    const auto after = running(server_ / "Vantor");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], now[0]);
}

TEST_F(LiveUpdateTest, NewUpdatesFolderIsPrivateWhateverTheUmask) {
    fs::remove_all(base_ / "Updates");
    const mode_t old_mask = ::umask(002);
    const auto r = run();
    ::umask(old_mask);
    ASSERT_EQ(r.outcome, UpdateOutcome::ServerStarted) << error_text(r);
    EXPECT_EQ(fs::status(base_ / "Updates").permissions() & fs::perms::all, fs::perms(0755));
}

TEST_F(LiveUpdateTest, ServerThatIgnoresTermIsKilled) {
    env_.stop.term_wait = std::chrono::milliseconds(300);
    const int old_pid = start_old_server(true);
    const auto r = run();
    ASSERT_EQ(r.outcome, UpdateOutcome::ServerStarted) << error_text(r);
    EXPECT_TRUE(old_server_stopped_by(old_pid, SIGKILL));
    EXPECT_EQ(tag(server_ / "Vantor"), "new");
}

TEST_F(LiveUpdateTest, OnlyTheServersOwnExecutableIsStopped) {
    // The same program under another folder, and a second instance of the
    // server: the first instance alone is stopped.
    make_exe(root_ / "elsewhere" / "Vantor", "other");
    const int other = spawn_standin((root_ / "elsewhere" / "Vantor").string(), false);
    children_.push_back(other);
    const int first = start_old_server();
    const int second = start_old_server();
    EXPECT_EQ(mdlKillExe::Find_Process_Id((server_ / "Vantor").string()), std::min(first, second));

    mdlKillExe::KillReport report;
    EXPECT_TRUE(mdlKillExe::Kill_Exe((server_ / "Vantor").string(), {}, report));
    EXPECT_EQ(report.pid, std::min(first, second));
    EXPECT_TRUE(old_server_stopped_by(report.pid, SIGTERM));
    EXPECT_EQ(::kill(std::max(first, second), 0), 0);
    EXPECT_EQ(::kill(other, 0), 0);

    EXPECT_FALSE(mdlKillExe::Kill_Exe((root_ / "none" / "Vantor").string(), {}, report));
    EXPECT_TRUE(report.status.ok());
    EXPECT_EQ(report.pid, 0);
}

struct FaultCase {
    int step;
    const char* path;  // file named in the message, relative to the root
    bool stopped;      // the server had been stopped when the step failed
};

class LiveUpdateFaultTest : public LiveUpdateTest,
                            public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LiveUpdateFaultTest, FailureNamesTheStepAndPutsTheOldServerBack) {
    const FaultCase c = GetParam();
    make_exe(server_ / "Vantor.old", "older");
    make_exe(updates() / "Vantor.old", "previous update");
    const int old_pid = start_old_server();
    env_.fault = [&](int s) { return s == c.step ? EIO : 0; };

    const auto r = run();
    ASSERT_EQ(r.outcome, UpdateOutcome::Failed);
    const std::string text = error_text(r);
    EXPECT_EQ(text.rfind("Error 57 Found\nProcess " + std::to_string(c.step) + "\n", 0), 0u)
        << text;
    EXPECT_EQ(r.path, (root_ / c.path).string()) << text;
    EXPECT_FALSE(r.installed);

    EXPECT_EQ(tag(server_ / "Vantor"), "old");
    EXPECT_EQ(tag(updates() / "Vantor"), "new");  // still waiting for the next run
    EXPECT_FALSE(fs::exists(server_ / "Vantor.ext"));
    if (c.stopped) {
        EXPECT_TRUE(old_server_stopped_by(old_pid, SIGTERM));
        EXPECT_TRUE(r.restarted) << text;
        EXPECT_EQ(running(server_ / "Vantor").size(), 1u);
        EXPECT_NE(text.find("put back"), std::string::npos) << text;
    } else {
        EXPECT_EQ(running(server_ / "Vantor"), std::vector<int>{old_pid});
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, LiveUpdateFaultTest,
    ::testing::Values(
        FaultCase{60, "data/Vantor/Updates/Vantor/Vantor", false},
        FaultCase{70, "server/Vantor.ext", true}, FaultCase{80, "server/Vantor.ext", true},
        FaultCase{81, "server/Vantor.ext", true}, FaultCase{82, "server/Vantor.ext", true},
        FaultCase{90, "server/Vantor", true}, FaultCase{130, "server/Vantor.ext", true},
        FaultCase{160, "server/Vantor", true}),
    [](const auto& param_info) { return "Step" + std::to_string(param_info.param.step); });

TEST_F(LiveUpdateTest, RealFaultsDuringTheSwap) {
    // Something in the way of the temporary copy.
    fs::create_directories(server_ / "Vantor.ext" / "inside");
    const int old_pid = start_old_server();
    auto r = run();
    ASSERT_EQ(r.outcome, UpdateOutcome::Failed);
    EXPECT_EQ(r.step, 70);
    EXPECT_EQ(r.path, (server_ / "Vantor.ext").string());
    EXPECT_TRUE(old_server_stopped_by(old_pid, SIGTERM));
    EXPECT_EQ(tag(server_ / "Vantor"), "old");
    EXPECT_EQ(running(server_ / "Vantor").size(), 1u);
    stop_all(server_ / "Vantor");
    fs::remove_all(server_ / "Vantor.ext");

    // A delivered file that is no program: it is swapped in, fails to start,
    // and the previous server goes back in and runs.
    std::ofstream(updates() / "Vantor", std::ios::trunc) << "not a program\n#tag:broken";
    fs::permissions(updates() / "Vantor", fs::perms(0755));
    r = run();
    ASSERT_EQ(r.outcome, UpdateOutcome::Failed);
    EXPECT_EQ(r.step, 160);
    EXPECT_NE(error_text(r).find("previous server was started instead"), std::string::npos)
        << error_text(r);
    EXPECT_EQ(tag(server_ / "Vantor"), "old");
    EXPECT_EQ(tag(updates() / "Vantor"), "broken");
    EXPECT_EQ(running(server_ / "Vantor").size(), 1u);
}

TEST_F(LiveUpdateTest, FilesThatOthersCanWriteAreRefusedBeforeAnythingStops) {
    const int old_pid = start_old_server();
    struct Case {
        fs::path path;
        int step;
    };
    const Case cases[] = {
        {base_ / "Skyvane", 0},     {base_ / "Skyvane" / "Vantor_AppPath.txt", 0},
        {base_ / "Updates", 0},     {updates(), 60},
        {updates() / "Vantor", 60},
    };
    for (const auto& c : cases) {
        const auto mode = fs::status(c.path).permissions();
        fs::permissions(c.path, fs::perms::others_write, fs::perm_options::add);
        const auto r = run();
        fs::permissions(c.path, mode);
        ASSERT_EQ(r.outcome, UpdateOutcome::Failed) << c.path;
        EXPECT_EQ(r.step, c.step);
        EXPECT_EQ(r.error_number, kErrUntrustedUpdate);
        EXPECT_NE(r.description.find(c.path.string()), std::string::npos) << r.description;
        EXPECT_EQ(running(server_ / "Vantor"), std::vector<int>{old_pid});
        EXPECT_EQ(tag(server_ / "Vantor"), "old");
        EXPECT_EQ(tag(updates() / "Vantor"), "new");
    }
}

TEST_F(LiveUpdateTest, WithoutAServerFolderNothingIsStopped) {
    const int old_pid = start_old_server();
    struct Case {
        const char* path_file;  // nullptr: no path file at all
        UpdateOutcome outcome;
        int step;
        int error;
        std::string path;
    };
    const Case cases[] = {
        {nullptr, UpdateOutcome::NoServerFolder, 10, 0, ""},
        {"", UpdateOutcome::NoServerFolder, 10, 0, ""},
        {"\"\"\r\n", UpdateOutcome::Failed, 10, kErrNoServerFolder, ""},
        {"relative/server\n", UpdateOutcome::Failed, 10, kErrNoServerFolder, ""},
        {"C:\\Vantor\n", UpdateOutcome::Failed, 10, kErrNoServerFolder, ""},
        {"/no/such/folder\n", UpdateOutcome::Failed, 160, kErrFileNotFound,
         "/no/such/folder/Vantor"},
    };
    for (const auto& c : cases) {
        fs::remove(base_ / "Skyvane" / "Vantor_AppPath.txt");
        if (c.path_file != nullptr) {
            write_path_file(c.path_file);
        }
        const auto r = run();
        EXPECT_EQ(r.outcome, c.outcome) << error_text(r);
        EXPECT_EQ(r.step, c.step) << error_text(r);
        EXPECT_EQ(r.error_number, c.error) << error_text(r);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(running(server_ / "Vantor"), std::vector<int>{old_pid});
    }
    EXPECT_EQ(tag(updates() / "Vantor"), "new");
}

TEST_F(LiveUpdateTest, PathFileFormsThatNameTheSameFolder) {
    // %AppData% and "\" separators, a trailing separator, quotes and more
    // values behind a comma all lead to the same server.
    fs::rename(server_, base_ / "srv");
    server_ = base_ / "srv";
    const std::string forms[] = {
        "%AppData%\\Vantor\\srv\\\r\n",
        "\"" + server_.string() + "/\",second value\r\n",
        "%APPDATA%/Vantor/srv",
    };
    for (const auto& form : forms) {
        write_path_file(form);
        make_exe(updates() / "Vantor", "new via " + form.substr(0, 3));
        const auto r = run();
        ASSERT_EQ(r.outcome, UpdateOutcome::ServerStarted) << error_text(r);
        EXPECT_TRUE(r.installed);
        EXPECT_EQ(tag(server_ / "Vantor"), "new via " + form.substr(0, 3));
    }
}

TEST_F(LiveUpdateTest, BaseFolderFollowsTheIniFileAndTheSetting) {
    // The path file exists in both candidate bases; each names its own server.
    const fs::path program_base = root_ / "inst";
    const fs::path other_server = root_ / "server2";
    make_exe(other_server / "Vantor", "old2");
    fs::create_directories(program_base / "Skyvane");
    std::ofstream(program_base / "Skyvane" / "Vantor_AppPath.txt") << other_server.string();

    struct Case {
        const char* server_name;
        bool ini;
        fs::path base;
    };
    const Case cases[] = {
        {"", false, base_},
        {"STORE01\\SQLEXPRESS", false, program_base},
        {"STORE01\\SQLEXPRESS", true, base_},
    };
    for (const auto& c : cases) {
        platform::SettingsStore settings(env_.settings_file);
        ASSERT_TRUE(settings.set("Settings", "SQLServerName", c.server_name).ok());
        fs::remove(base_ / "Vantor.INI");
        if (c.ini) {
            std::ofstream(base_ / "Vantor.INI") << "[Vantor]\n";
        }
        const auto r = run();
        ASSERT_EQ(r.outcome, UpdateOutcome::ServerStarted) << error_text(r);
        EXPECT_EQ(r.path_file, (c.base / "Skyvane" / "Vantor_AppPath.txt").string());
        EXPECT_TRUE(fs::is_directory(c.base / "Updates"));
        stop_all(server_ / "Vantor");
        stop_all(other_server / "Vantor");
    }

    // A settings file that cannot be parsed is an error, not an empty name.
    fs::remove(base_ / "Vantor.INI");
    std::ofstream(env_.settings_file, std::ios::trunc) << "garbage without a section\n";
    const auto r = run();
    EXPECT_EQ(r.outcome, UpdateOutcome::Failed);
    EXPECT_EQ(r.error_number, kErrSettingsUnreadable);
    EXPECT_EQ(r.step, 0);
    EXPECT_TRUE(r.path.empty());
}

TEST_F(LiveUpdateTest, DevelopmentTreeIsNeverSwappedButRestarted) {
    env_.development_tree_prefix = server_.string();
    const int old_pid = start_old_server();
    const auto r = run();
    ASSERT_EQ(r.outcome, UpdateOutcome::ServerStarted) << error_text(r);
    EXPECT_FALSE(r.installed);
    EXPECT_TRUE(old_server_stopped_by(old_pid, SIGTERM));
    EXPECT_EQ(tag(server_ / "Vantor"), "old");
    EXPECT_EQ(tag(updates() / "Vantor"), "new");
    EXPECT_EQ(running(server_ / "Vantor").size(), 1u);
}

}  // namespace
}  // namespace quill::skyvane
