// Downloads that keep what arrived: NAME.part after a failure, nothing made
// or changed by one that fetched nothing, resuming from it (or from the
// target) with REST, a local file larger than the remote one, and how a
// completed download lands on an existing target (its mode, symbolic links,
// hard links). A data connection that stalls fails after one time-out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "ftpclient/tests/session_fixture.h"

namespace quill::ftpclient::testing {
namespace {

namespace fs = std::filesystem;

class Download : public LocalFolderTest {};

const std::string kBody = [] {
    std::string s;
    for (int i = 0; i < 50000; ++i)
        s.push_back(static_cast<char>((i * 31 + 7) & 0xFF));
    return s;
}();

constexpr std::uint32_t kKeep = ftpTransferKeepPartial;

Step pasv() {
    return {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive};
}

TEST_F(Download, FailureKeepsWhatArrivedOnlyWhenAsked) {
    for (const bool keep : {true, false}) {
        FakeServer server("220 hi", with_login({pasv(),
                                                {"RETR", "150 Here", Action::SendData,
                                                 kBody.substr(0, 1000), "426 Transfer aborted"}}));
        auto s = open_session(server);
        ASSERT_TRUE(s);
        write(path("f.bin"), "precious");
        ::chmod(path("f.bin").c_str(), 0600);
        EXPECT_EQ(s->get_file(path("f.bin"), "f.bin", keep ? kKeep : 0, 0), -1);
        EXPECT_EQ(read(path("f.bin")), "precious") << keep;
        EXPECT_EQ(fs::exists(path("f.bin.part")), keep);
        if (keep) {
            EXPECT_EQ(read(path("f.bin.part")), kBody.substr(0, 1000));
            // No more readable to others than the file it stands for.
            struct stat st {};
            ASSERT_EQ(::stat(path("f.bin.part").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        // Nothing else is left behind (no hidden temporary).
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()),
                  keep ? 2 : 1);
        s->close();
        server.finish();
        fs::remove(path("f.bin.part"));
    }
}

// A download that fetches nothing, refused or ended before its first byte,
// leaves the folder as it was: no NAME.part of its own, and one from an
// earlier download (to be continued, or replaced by a fresh start) untouched.
TEST_F(Download, NoDataLeavesTheFolderAsItWas) {
    struct Case {
        const char* label;
        bool part_before;
        std::uint64_t offset;
        bool refused;  // else the transfer starts and ends without data
    };
    const Case cases[] = {
        {"refused", false, 0, true},
        {"no data", false, 0, false},
        {"refused, NAME.part there", true, 0, true},
        {"no data, NAME.part there", true, 0, false},
        {"no data, resuming NAME.part", true, 1000, false},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::vector<Step> steps;
        if (c.offset != 0) {
            steps.push_back({"SIZE", "213 50000"});
        }
        steps.push_back(pasv());
        if (c.offset != 0) {
            steps.push_back({"REST", "350 Restarting"});
        }
        steps.push_back(c.refused ? Step{"RETR", "550 No such file"}
                                  : Step{"RETR", "150 Here", Action::SendData, "",
                                         "426 Connection closed; transfer aborted"});
        FakeServer server("220 hi", with_login(steps));
        auto s = open_session(server);
        ASSERT_TRUE(s) << c.label;
        fs::file_time_type part_time{};
        if (c.part_before) {
            write(path("f.bin.part"), kBody.substr(0, 1000));
            // Far enough back that a write now would show.
            part_time = fs::last_write_time(path("f.bin.part")) - std::chrono::hours(1);
            fs::last_write_time(path("f.bin.part"), part_time);
        }
        EXPECT_EQ(s->get_file(path("f.bin"), "f.bin", kKeep, c.offset), -1) << c.label;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()),
                  c.part_before ? 1 : 0)
            << c.label;
        if (c.part_before) {
            EXPECT_EQ(read(path("f.bin.part")), kBody.substr(0, 1000)) << c.label;
            std::error_code ec;
            EXPECT_EQ(fs::last_write_time(path("f.bin.part"), ec), part_time) << c.label;
        }
        s->close();
        EXPECT_TRUE(server.finish()) << c.label;
    }
}

TEST_F(Download, ResumeContinuesThePartialFileOrTheTarget) {
    struct Case {
        const char* label;
        bool part_exists;
    };
    for (const Case c : {Case{"from NAME.part", true}, Case{"from NAME", false}}) {
        FakeServer server(
            "220 hi",
            with_login({{"SIZE", "213 50000"},
                        pasv(),
                        {"REST", "350 Restarting at 1000"},
                        {"RETR", "150 Here", Action::SendData, kBody.substr(1000), "226 Done"}}));
        auto s = open_session(server);
        ASSERT_TRUE(s);
        if (c.part_exists) {
            write(path("f.bin"), "older complete version");
            write(path("f.bin.part"), kBody.substr(0, 1000));
        } else {
            write(path("f.bin"), kBody.substr(0, 1000));
        }
        EXPECT_EQ(s->get_file(path("f.bin"), "f.bin", kKeep, 1000), 0) << c.label;
        EXPECT_EQ(read(path("f.bin")), kBody) << c.label;
        EXPECT_FALSE(fs::exists(path("f.bin.part"))) << c.label;
        s->close();
        EXPECT_TRUE(server.finish()) << c.label;
        EXPECT_EQ(server.commands_named("REST"), std::vector<std::string>{"REST 1000"});
        fs::remove(path("f.bin"));
    }
}

TEST_F(Download, LocalDataLargerThanTheRemoteFileIsRefused) {
    FakeServer server("220 hi", with_login({{"SIZE", "213 500"}}));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    write(path("f.bin.part"), kBody.substr(0, 1000));
    EXPECT_EQ(s->get_file(path("f.bin"), "f.bin", kKeep, 1000), -1);
    EXPECT_EQ(last(), net::qnErrorFileSizeMismatch);
    EXPECT_EQ(read(path("f.bin.part")), kBody.substr(0, 1000));
    EXPECT_FALSE(fs::exists(path("f.bin")));
    s->close();
    EXPECT_TRUE(server.finish());
    EXPECT_TRUE(server.commands_named("REST").empty());
    EXPECT_TRUE(server.commands_named("RETR").empty());
}

TEST_F(Download, CompletedDownloadKeepsTheTargetsModeAndLinks) {
    enum class Kind { Regular, SymbolicLink, HardLink };
    for (const std::uint32_t flags : {0u, kKeep}) {
        for (const Kind kind : {Kind::Regular, Kind::SymbolicLink, Kind::HardLink}) {
            fs::remove_all(dir_);
            fs::create_directories(dir_);
            FakeServer server(
                "220 hi",
                with_login({pasv(), {"RETR", "150 Here", Action::SendData, kBody, "226 Done"}}));
            auto s = open_session(server);
            ASSERT_TRUE(s);
            const std::string real = path("real.bin");
            write(real, "old content");
            ::chmod(real.c_str(), 0640);
            std::string target = real;
            if (kind == Kind::SymbolicLink) {
                target = path("link.bin");
                fs::create_symlink(real, target);
            } else if (kind == Kind::HardLink) {
                target = path("other-name.bin");
                fs::create_hard_link(real, target);
            }
            const int k = static_cast<int>(kind);
            ASSERT_EQ(s->get_file(target, "f.bin", flags, 0), 0) << k << " " << flags;
            EXPECT_EQ(read(real), kBody) << k << " " << flags;
            EXPECT_EQ(read(target), kBody) << k << " " << flags;
            EXPECT_EQ(fs::is_symlink(target), kind == Kind::SymbolicLink) << k;
            EXPECT_EQ(fs::hard_link_count(real), kind == Kind::HardLink ? 2u : 1u) << k;
            struct stat st {};
            ASSERT_EQ(::stat(real.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u) << k << " " << flags;
            EXPECT_FALSE(fs::exists(target + ".part")) << k;
            EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()),
                      kind == Kind::Regular ? 1 : 2)
                << k;
            s->close();
            server.finish();
        }
    }
}

TEST_F(Download, LinkThatNamesNothingYetGetsItsFile) {
    FakeServer server(
        "220 hi", with_login({pasv(), {"RETR", "150 Here", Action::SendData, kBody, "226 Done"}}));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    fs::create_symlink(path("later.bin"), path("link.bin"));
    ASSERT_EQ(s->get_file(path("link.bin"), "f.bin", kKeep, 0), 0);
    EXPECT_TRUE(fs::is_symlink(path("link.bin")));
    EXPECT_EQ(read(path("later.bin")), kBody);
    s->close();
    server.finish();
}

TEST_F(Download, StalledDataConnectionFailsAfterOneTimeout) {
    FakeServer server(
        "220 hi", with_login({pasv(), {"RETR", "150 Here", Action::Stall, kBody.substr(0, 700)}}));
    server.start();
    auto s = std::make_shared<ClientSession>();
    ConnectParams p;
    p.host = "127.0.0.1";
    p.port = server.port();
    p.user = "tester";
    p.password = "secret";
    p.timeout_seconds = 2;
    p.options = ftpOptionPassive;
    ASSERT_EQ(s->open(p), 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s->get_file(path("f.bin"), "f.bin", kKeep, 0), -1);
    EXPECT_EQ(last(), net::qnErrorOperationTimeout);
    s->close();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(3200));
    EXPECT_EQ(read(path("f.bin.part")), kBody.substr(0, 700));
    server.finish();
}

}  // namespace
}  // namespace quill::ftpclient::testing
