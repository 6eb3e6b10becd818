#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/process/install_files.h"
#include "platform/process/tests/spawn_standin.h"

namespace quill::platform::process {
namespace {

namespace fs = std::filesystem;
using quill::testing::reaped_by_signal;
using quill::testing::spawn_standin;

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/process-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (const char* sub : {"a", "b"}) {
            fs::create_directories(dir_ / sub);
            fs::copy_file(STANDIN_PATH, dir_ / sub / "Vantor");
        }
    }
    void TearDown() override {
        for (const int pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    int spawn(const char* sub, bool ignore_term = false) {
        const int pid = spawn_standin((dir_ / sub / "Vantor").string(), ignore_term);
        EXPECT_GT(pid, 0);
        return pid;
    }
    std::string exe(const char* sub) const { return (dir_ / sub / "Vantor").string(); }

    fs::path dir_;
    std::vector<int> children_;
};

TEST_F(ProcessTest, FindsOnlyTheExactExecutableAndUser) {
    const int a1 = spawn("a");
    const int b1 = spawn("b");
    const int a2 = spawn("a");
    children_ = {a1, b1, a2};

    std::vector<ProcessEntry> found;
    ASSERT_TRUE(find_by_executable(exe("a"), current_user(), found).ok());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].pid, std::min(a1, a2));
    EXPECT_EQ(found[1].pid, std::max(a1, a2));
    EXPECT_EQ(found[0].exe, resolved_path(exe("a")));

    fs::create_symlink(dir_ / "a", dir_ / "link");
    ASSERT_TRUE(
        find_by_executable((dir_ / "link" / "Vantor").string(), current_user(), found).ok());
    EXPECT_EQ(found.size(), 2u);

    // A program whose file was replaced under the same name still counts.
    fs::copy_file(exe("b"), dir_ / "a" / "Vantor.new");
    fs::rename(dir_ / "a" / "Vantor.new", exe("a"));
    ASSERT_TRUE(find_by_executable(exe("a"), current_user(), found).ok());
    EXPECT_EQ(found.size(), 2u);

    ASSERT_TRUE(find_by_executable(exe("a"), current_user() + 1, found).ok());
    EXPECT_TRUE(found.empty());
    ASSERT_TRUE(
        find_by_executable((dir_ / "none" / "Vantor").string(), current_user(), found).ok());
    EXPECT_TRUE(found.empty());
}

TEST_F(ProcessTest, StopsWithTermAndFallsBackToKill) {
    const int polite = spawn("a");
    const int stubborn = spawn("b", true);
    ASSERT_GT(polite, 0);
    ASSERT_GT(stubborn, 0);

    StopOutcome outcome{};
    const StopOptions quick{std::chrono::milliseconds(300), std::chrono::milliseconds(5000)};
    ASSERT_TRUE(stop({polite, current_user(), resolved_path(exe("a"))}, quick, outcome).ok());
    EXPECT_EQ(outcome, StopOutcome::Terminated);
    EXPECT_TRUE(reaped_by_signal(polite, SIGTERM));

    ASSERT_TRUE(stop({stubborn, current_user(), resolved_path(exe("b"))}, quick, outcome).ok());
    EXPECT_EQ(outcome, StopOutcome::Killed);
    EXPECT_TRUE(reaped_by_signal(stubborn, SIGKILL));

    // The id is gone now (and may be reused): nothing is signalled.
    ASSERT_TRUE(stop({polite, current_user(), resolved_path(exe("a"))}, quick, outcome).ok());
    EXPECT_EQ(outcome, StopOutcome::NotRunning);
}

TEST_F(ProcessTest, StopLeavesAProcessThatRunsSomethingElse) {
    const int other = spawn("b");
    children_ = {other};
    StopOutcome outcome{};
    ASSERT_TRUE(stop({other, current_user(), resolved_path(exe("a"))}, {}, outcome).ok());
    EXPECT_EQ(outcome, StopOutcome::NotRunning);
    EXPECT_EQ(::kill(other, 0), 0);
}

TEST_F(ProcessTest, StartDetachedRunsTheProgramOutsideOurChildren) {
    int pid = 0;
    const auto s = start_detached(exe("a"), {}, dir_.string(), pid);
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);  // not ours to reap
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), dir_);

    std::vector<ProcessEntry> found;
    ASSERT_TRUE(find_by_executable(exe("a"), current_user(), found).ok());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, pid);
    StopOutcome outcome{};
    ASSERT_TRUE(stop(found[0], {}, outcome).ok());
    EXPECT_EQ(outcome, StopOutcome::Terminated);

    std::ofstream(dir_ / "plain") << "not a program";
    struct Case {
        std::string exe, cwd;
        int err;
    };
    const Case cases[] = {
        {(dir_ / "missing").string(), dir_.string(), ENOENT},
        {(dir_ / "plain").string(), dir_.string(), EACCES},
        {exe("a"), (dir_ / "no-folder").string(), ENOENT},
    };
    for (const auto& c : cases) {
        const auto r = start_detached(c.exe, {}, c.cwd, pid);
        EXPECT_EQ(r.code, ProcessError::ExecFailed) << c.exe;
        EXPECT_EQ(r.sys_error, c.err) << c.exe;
        EXPECT_NE(r.message().find(c.exe), std::string::npos);
        EXPECT_EQ(pid, 0);
    }
}

TEST_F(ProcessTest, CopySyncedReplacesAndSetsTheMode) {
    const std::string to = (dir_ / "b" / "Vantor.ext").string();
    std::ofstream(to) << "stale";
    ::chmod(to.c_str(), 0666);
    ASSERT_EQ(copy_file_synced(exe("a"), to, 0750), 0);
    unsigned mode = 0;
    ASSERT_EQ(file_mode(to, mode), 0);
    EXPECT_EQ(mode, 0750u);
    EXPECT_EQ(fs::file_size(to), fs::file_size(exe("a")));
    EXPECT_EQ(copy_file_synced((dir_ / "none").string(), to, 0755), ENOENT);
    EXPECT_EQ(file_mode((dir_ / "none").string(), mode), ENOENT);
    EXPECT_EQ(sync_folder(dir_.string()), 0);
}

TEST_F(ProcessTest, TrustRequiresOwnerOnlyWrites) {
    fs::create_directories(dir_ / "open");
    fs::create_symlink(dir_ / "a", dir_ / "alias");
    struct Case {
        fs::path path;
        unsigned mode;  // 0: leave as is
        bool folder;
        Trust want;
    };
    const Case cases[] = {
        {dir_ / "a", 0755, true, Trust::Trusted},
        {dir_ / "open", 0777, true, Trust::OthersCanWrite},
        {dir_ / "open", 0775, true, Trust::OthersCanWrite},
        {dir_ / "a" / "Vantor", 0755, false, Trust::Trusted},
        {dir_ / "a" / "Vantor", 0757, false, Trust::OthersCanWrite},
        {dir_ / "a" / "Vantor", 0755, true, Trust::WrongKind},
        {dir_ / "alias", 0, true, Trust::WrongKind},
    };
    for (const auto& c : cases) {
        if (c.mode != 0) {
            ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        }
        Trust t{};
        ASSERT_EQ(check_trusted(c.path.string(), c.folder, t), 0) << c.path;
        EXPECT_EQ(t, c.want) << c.path << " " << std::oct << c.mode;
    }
    Trust t{};
    EXPECT_EQ(check_trusted((dir_ / "none").string(), true, t), ENOENT);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((dir_ / "open").c_str(), 65534, 65534), 0);
        ::chmod((dir_ / "open").c_str(), 0755);
        ASSERT_EQ(check_trusted((dir_ / "open").string(), true, t), 0);
        EXPECT_EQ(t, Trust::ForeignOwner);
    }
}

}  // namespace
}  // namespace quill::platform::process
