#include "platform/settings/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/settings/ini.h"

namespace quill::platform {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/settings-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        file_ = dir_ / "conf" / "Vantor.ini";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string slurp() const {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write_raw(const std::string& text) const {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_, std::ios::binary) << text;
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(SettingsTest, MissingFileOrKeyGivesTheDefault) {
    SettingsStore store(file_);
    EXPECT_EQ(store.get("Settings", "SQLUsername", "sa").value, "sa");
    EXPECT_TRUE(store.get("Settings", "SQLUsername", "sa").ok());
    ASSERT_TRUE(store.set("Settings", "SQLServerName", "STORE01\\SQL").ok());
    auto r = store.get("Settings", "VantorStore", "0");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.value, "0");
    EXPECT_FALSE(store.find("Settings", "VantorStore").value.has_value());
    EXPECT_FALSE(store.find("Other", "SQLServerName").value.has_value());
}

TEST_F(SettingsTest, NamesMatchWithoutCaseAndKeepTheirSpelling) {
    SettingsStore store(file_);
    ASSERT_TRUE(store.set("Settings", "SQLServerName", "a").ok());
    ASSERT_TRUE(store.set("SETTINGS", "sqlservername", "b").ok());
    EXPECT_EQ(store.get("settings", "SqlServerName", "").value, "b");
    const auto pairs = store.list("Settings").value;
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, "SQLServerName");
    EXPECT_EQ(slurp(), "[Settings]\nSQLServerName=b\n");
}

TEST_F(SettingsTest, AnyBytesRoundTripThroughTheFile) {
    using namespace std::string_literals;
    struct Case {
        std::string section, key, value;
    };
    const Case cases[] = {
        {"Settings", "plain", "value"},
        {"Settings", "empty", ""},
        {"Settings", "spaces", "  both ends \t"},
        {"Settings", "lines", "one\ntwo\r\nthree"},
        {"Settings", "backslashes", "C:\\Temp\\new\\x41\\"},
        {"Settings", "nul", "a\0b\x01\x7f"s},
        {"Settings", "high", "caf\xc3\xa9 \xff\xfe"},
        {"Settings", "=eq=ual=", "x=y"},
        {"Settings", ";not a comment", "v"},
        {"Settings", "#hash", "v"},
        {"Settings", "[bracket]", "v"},
        {"Settings", " padded key ", "v"},
        {"Odd]name[", "k", "v"},
        {" spaced ", "k", "v"},
        {"a\nb", "c\nd", "e\nf"},
    };
    {
        SettingsStore writer(file_);
        for (const auto& c : cases) {
            ASSERT_TRUE(writer.set(c.section, c.key, c.value).ok()) << c.key;
        }
    }
    SettingsStore reader(file_);
    for (const auto& c : cases) {
        const auto r = reader.find(c.section, c.key);
        ASSERT_TRUE(r.ok()) << r.status.message();
        ASSERT_TRUE(r.value.has_value()) << c.key;
        EXPECT_EQ(*r.value, c.value) << c.key;
    }
    // One line per header and per key: nothing leaked a raw line break.
    const std::string text = slurp();
    const auto lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ(lines, 4 + static_cast<long>(std::size(cases)));
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST_F(SettingsTest, RemoveAndList) {
    SettingsStore store(file_);
    ASSERT_TRUE(store.set("Settings", "MainLeft", "1").ok());
    ASSERT_TRUE(store.set("Settings", "MainTop", "2").ok());
    ASSERT_TRUE(store.set("Window", "MainWidth", "3").ok());
    EXPECT_EQ(store.list("Settings").value, (SettingsPairs{{"MainLeft", "1"}, {"MainTop", "2"}}));
    EXPECT_TRUE(store.list("Absent").value.empty());

    ASSERT_TRUE(store.remove("settings", "mainleft").ok());
    EXPECT_EQ(store.list("Settings").value, (SettingsPairs{{"MainTop", "2"}}));
    ASSERT_TRUE(store.remove("Window", "MainWidth").ok());
    EXPECT_EQ(slurp(), "[Settings]\nMainTop=2\n");

    EXPECT_TRUE(store.remove("Window", "MainWidth").ok());
    SettingsStore never_written(dir_ / "none" / "x.ini");
    EXPECT_TRUE(never_written.remove("S", "K").ok());
    EXPECT_FALSE(fs::exists(dir_ / "none"));
}

TEST_F(SettingsTest, HandWrittenFileKeepsItsNotesAndReadsAsTyped) {
    write_raw(
        "\xEF\xBB\xBF; kept note\r\n"
        "[Settings]\r\n"
        "  SQLServerName = STORE\\SQLEXPRESS  \r\n"
        "# another note\r\n"
        "\r\n"
        "[Paths]\r\n"
        "Root=C:\\Temp\r\n");
    SettingsStore store(file_);
    EXPECT_EQ(store.get("Settings", "SQLServerName", "").value, "STORE\\SQLEXPRESS");
    EXPECT_EQ(store.get("Paths", "Root", "").value, "C:\\Temp");

    ASSERT_TRUE(store.set("Settings", "SQLUsername", "admin").ok());
    EXPECT_EQ(slurp(),
              "; kept note\n"
              "[Settings]\n"
              "SQLServerName=STORE\\\\SQLEXPRESS\n"
              "SQLUsername=admin\n"
              "# another note\n"
              "\n"
              "[Paths]\n"
              "Root=C:\\\\Temp\n");
    EXPECT_EQ(store.get("Settings", "SQLServerName", "").value, "STORE\\SQLEXPRESS");
}

TEST_F(SettingsTest, MalformedFileIsAnErrorAndIsNeverOverwritten) {
    struct Case {
        const char* text;
        const char* where;
    };
    const Case cases[] = {
        {"[Settings]\njust words\n", ":2: "},
        {"key=before any section\n", ":1: "},
        {"[Settings]\n=no key\n", ":2: "},
        {"[Settings\nk=v\n", ":1: "},
        {"[]\n", ":1: "},
    };
    for (const auto& c : cases) {
        write_raw(c.text);
        SettingsStore store(file_);
        auto r = store.get("Settings", "k", "fallback");
        EXPECT_EQ(r.status.code, SettingsError::Malformed) << c.text;
        EXPECT_NE(r.status.detail.find(c.where), std::string::npos) << r.status.message();
        EXPECT_EQ(r.value, "fallback");
        EXPECT_EQ(store.set("Settings", "k", "v").code, SettingsError::Malformed);
        EXPECT_EQ(store.remove("Settings", "k").code, SettingsError::Malformed);
        EXPECT_EQ(slurp(), c.text);
    }
}

TEST_F(SettingsTest, OversizedOrNonRegularFileIsRefused) {
    write_raw(std::string(kMaxSettingsFileBytes + 1, ';'));
    SettingsStore store(file_);
    EXPECT_EQ(store.find("S", "K").status.code, SettingsError::TooLarge);
    EXPECT_EQ(store.set("S", "K", "v").code, SettingsError::TooLarge);

    SettingsStore folder(dir_);
    EXPECT_EQ(folder.find("S", "K").status.code, SettingsError::ReadFailed);
}

TEST_F(SettingsTest, WriteIsPrivateAndLeavesNoTemporaryFile) {
    SettingsStore store(file_);
    write_raw("");
    std::ofstream(file_.string() + ".new") << "stale half-written text from a crash";
    ASSERT_TRUE(store.set("Settings", "SQLPassword", "secret").ok());
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(file_.string() + ".new"));

    fs::remove_all(dir_ / "conf");
    ASSERT_TRUE(store.set("S", "K", "v").ok());
    ASSERT_EQ(::stat(file_.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsTest, FailedWriteKeepsTheOldFile) {
    SettingsStore store(file_);
    ASSERT_TRUE(store.set("Settings", "SQLServerName", "old").ok());
    // A folder where the temporary file must go stops the write even for root.
    fs::create_directories(file_.string() + ".new/inside");
    const auto s = store.set("Settings", "SQLServerName", "new");
    EXPECT_EQ(s.code, SettingsError::WriteFailed);
    EXPECT_NE(s.message().find(file_.string() + ".new"), std::string::npos) << s.message();
    EXPECT_EQ(store.get("Settings", "SQLServerName", "").value, "old");
    EXPECT_EQ(slurp(), "[Settings]\nSQLServerName=old\n");
}

TEST_F(SettingsTest, ConcurrentWritersFromManyProcessesLoseNothing) {
    constexpr int kProcesses = 6;
    constexpr int kKeysEach = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            SettingsStore store(file_);
            bool ok = true;
            for (int k = 0; k < kKeysEach; ++k) {
                ok = ok &&
                     store
                         .set("P" + std::to_string(p % 2),
                              "k" + std::to_string(p) + "_" + std::to_string(k), std::to_string(k))
                         .ok();
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    SettingsStore store(file_);
    EXPECT_EQ(store.list("P0").value.size() + store.list("P1").value.size(),
              std::size_t(kProcesses * kKeysEach));
}

TEST_F(SettingsTest, HeldLockTimesOutWithAClearError) {
    SettingsStore store(file_);
    ASSERT_TRUE(store.set("S", "K", "v").ok());
    const std::string lock_path = file_.string() + ".lock";
    const int fd = ::open(lock_path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    store.set_lock_timeout(std::chrono::milliseconds(100));
    const auto s = store.set("S", "K", "w");
    EXPECT_EQ(s.code, SettingsError::LockTimeout);
    EXPECT_NE(s.message().find(lock_path), std::string::npos);
    // Readers never wait for the lock.
    EXPECT_EQ(store.get("S", "K", "").value, "v");
    ::close(fd);
    EXPECT_TRUE(store.set("S", "K", "w").ok());
}

TEST_F(SettingsTest, OpenFindsTheUsersConfigFolder) {
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    const char* old_home = std::getenv("HOME");
    const std::string saved_xdg = old_xdg ? old_xdg : "";
    const std::string saved_home = old_home ? old_home : "";

    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    auto r = SettingsStore::open("Vantor");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value.file(), dir_ / "quill" / "Vantor.ini");

    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(SettingsStore::open("Quorndesk").value.file(),
              fs::path("/home/someone/.config/quill/Quorndesk.ini"));
    const char* old_data = std::getenv("XDG_DATA_HOME");
    const std::string saved_data = old_data ? old_data : "";
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(user_data_folder(), fs::path("/home/someone/.local/share"));
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    EXPECT_EQ(user_data_folder(), dir_);
    old_data ? ::setenv("XDG_DATA_HOME", saved_data.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");

    const std::string too_long(kMaxApplicationNameBytes + 1, 'x');
    for (const std::string bad :
         {"", ".hidden", "a/b", "a\\b", "tab\there", "..", too_long.c_str()}) {
        EXPECT_EQ(SettingsStore::open(bad).status.code, SettingsError::InvalidApplication) << bad;
    }
    SettingsStore store(file_);
    EXPECT_EQ(store.set("", "K", "v").code, SettingsError::InvalidName);
    EXPECT_EQ(store.get("S", "", "d").status.code, SettingsError::InvalidName);

    old_xdg ? ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace quill::platform
