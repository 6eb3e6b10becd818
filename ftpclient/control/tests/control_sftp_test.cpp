// The client control over SFTP against sshd (started by
// control_sftp_test.py, which names the servers in the environment): key
// logins, the host-key policy and its known-hosts file, the host key's
// fingerprint, the local end of the connection, and tasks that repeat the
// parent's secure-shell settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ftpclient/control/ftp_client.h"
#include "ftpclient/control/tests/tcp_table.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Sftp : public ::testing::Test {
  protected:
    void SetUp() override {
        if (env("QUILL_SSHD_PORT").empty()) {
            GTEST_SKIP() << "run through control_sftp_test.py";
        }
        port_ = std::stoi(env("QUILL_SSHD_PORT"));
        key_port_ = std::stoi(env("QUILL_SSHD_KEY_PORT"));
        user_ = env("QUILL_SSHD_USER");
        password_ = env("QUILL_SSHD_PASSWORD");
        home_ = env("QUILL_SSHD_HOME");
        work_ = fs::path(env("QUILL_SSH_SCRATCH")) /
                ("control-" + std::string(::testing::UnitTest::GetInstance()
                                              ->current_test_info()
                                              ->name()) +
                 "-" + std::to_string(std::random_device{}()));
        fs::create_directories(work_);
        std::istringstream md5s(env("QUILL_SSHD_HOST_MD5"));
        std::string item;
        while (std::getline(md5s, item, ';')) {
            const auto space = item.find(' ');
            host_md5_[item.substr(0, space)] = item.substr(space + 1);
        }
    }

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(work_, ec);
    }

    // A control set up for one of the servers; its known-hosts file is the
    // case's own.
    void prepare(FtpClient& c, int port, const std::string& password) {
        ASSERT_EQ(c.put_HostName("127.0.0.1"), 0);
        ASSERT_EQ(c.put_RemotePort(port), 0);
        ASSERT_EQ(c.put_UserName(user_), 0);
        ASSERT_EQ(c.put_Password(password), 0);
        ASSERT_EQ(c.put_Timeout(15), 0);
        ASSERT_EQ(c.put_KnownHostsFile(known_hosts().string()), 0);
    }

    fs::path known_hosts() const { return work_ / "known_hosts"; }

    std::int32_t connect(FtpClient& c) {
        std::int32_t e = -1;
        c.Connect(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, ftpOptionSecureShell, &e);
        return e;
    }

    int port_ = 0;
    int key_port_ = 0;
    std::string user_, password_, home_;
    fs::path work_;
    std::map<std::string, std::string> host_md5_;  // key type -> ssh-keygen's MD5 text
};

TEST_F(Sftp, LoginsAndHostKeyPolicies) {
    const std::string key = env("QUILL_SSH_KEY");
    const std::string locked = env("QUILL_SSH_LOCKED_KEY");
    const std::string locked_pem = env("QUILL_SSH_LOCKED_PEM_KEY");
    const std::string phrase = env("QUILL_SSH_PASSPHRASE");
    // How a case's known-hosts file starts.
    enum class Hosts { Missing, Recorded, Foreign };
    struct Case {
        const char* what;
        bool keys_only;  // the server that refuses passwords
        bool with_password;
        std::string private_key;
        std::string key_password;
        std::int32_t policy;
        Hosts hosts;
        std::int32_t error;
        bool records;  // the file holds the server's key afterwards
    };
    const std::vector<Case> cases = {
        {"password, new host recorded", false, true, "", "", ftpHostKeyAcceptNew, Hosts::Missing,
         0, true},
        {"key file alone", true, false, key, "", ftpHostKeyAcceptNew, Hosts::Missing, 0, true},
        {"no key where only keys are taken", true, true, "", "", ftpHostKeyAcceptNew,
         Hosts::Missing, 12226, true},
        {"locked key and its pass phrase", true, false, locked, phrase, ftpHostKeyAcceptNew,
         Hosts::Missing, 0, true},
        {"locked PEM key and its pass phrase", true, false, locked_pem, phrase,
         ftpHostKeyAcceptNew, Hosts::Missing, 0, true},
        {"locked PEM key, wrong pass phrase", true, false, locked_pem, "not it",
         ftpHostKeyAcceptNew, Hosts::Missing, 12103, false},
        {"locked key, wrong pass phrase", true, false, locked, "not it", ftpHostKeyAcceptNew,
         Hosts::Missing, 12230, true},
        {"missing key file", true, false, (work_ / "none").string(), "", ftpHostKeyAcceptNew,
         Hosts::Missing, 10002, false},
        {"strict, unknown host refused", false, true, "", "", ftpHostKeyStrict, Hosts::Missing,
         12104, false},
        {"strict, known host", false, true, "", "", ftpHostKeyStrict, Hosts::Recorded, 0, true},
        {"accept-new, changed key refused", false, true, "", "", ftpHostKeyAcceptNew,
         Hosts::Foreign, 12104, false},
    };
    // The server's key as an accepting connect records it, for the cases
    // that start with it known.
    std::string recorded;
    std::string host_key;  // type and key, as recorded
    {
        FtpClient c;
        prepare(c, port_, password_);
        ASSERT_EQ(connect(c), 0);
        recorded = slurp(known_hosts());
        ASSERT_FALSE(recorded.empty());
        host_key = recorded.substr(recorded.find(' ') + 1);
        fs::remove(known_hosts());
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove(known_hosts());
        const int port = k.keys_only ? key_port_ : port_;
        if (k.hosts == Hosts::Recorded) {
            std::ofstream(known_hosts()) << recorded;
        } else if (k.hosts == Hosts::Foreign) {
            // The same host name with a key that is not the server's: a
            // user key's public half.
            std::istringstream line(recorded);
            std::string name;
            line >> name;
            std::istringstream pub(slurp(key + ".pub"));
            std::string type, blob;
            pub >> type >> blob;
            std::ofstream(known_hosts()) << name << " " << type << " " << blob << "\n";
        }
        FtpClient c;
        prepare(c, port, k.with_password ? password_ : "");
        ASSERT_EQ(c.put_PrivateKey(k.private_key), 0);
        ASSERT_EQ(c.put_PrivateKeyPassword(k.key_password), 0);
        ASSERT_EQ(c.put_HostKeyPolicy(k.policy), 0);
        EXPECT_EQ(connect(c), k.error);
        bool connected = false;
        EXPECT_EQ(c.get_IsConnected(connected), 0);
        EXPECT_EQ(connected, k.error == 0);
        const std::string after = slurp(known_hosts());
        if (k.records) {
            EXPECT_EQ(after, "[127.0.0.1]:" + std::to_string(port) + " " + host_key);
        } else if (k.hosts == Hosts::Missing) {
            EXPECT_EQ(after, "");
        }
        if (k.error == 0) {
            std::int32_t size = 0;
            EXPECT_EQ(c.GetFileSize("hello.txt", &size), 0);
            EXPECT_EQ(size, 200000);
        }
    }
}

TEST_F(Sftp, FingerprintAndLocalEndOfTheConnection) {
    FtpClient c;
    prepare(c, port_, password_);
    std::string fingerprint = "x";
    std::int32_t local_port = -1;
    EXPECT_EQ(c.get_Fingerprint(fingerprint), 0);
    EXPECT_EQ(fingerprint, "");
    EXPECT_EQ(c.get_LocalPort(local_port), 0);
    EXPECT_EQ(local_port, 0);
    ASSERT_EQ(connect(c), 0);
    // The accepted key's type is the second field of what was recorded.
    std::istringstream recorded(slurp(known_hosts()));
    std::string name, type;
    recorded >> name >> type;
    ASSERT_EQ(host_md5_.count(type), 1u) << type;
    EXPECT_EQ(c.get_Fingerprint(fingerprint), 0);
    EXPECT_EQ(fingerprint, host_md5_[type]);
    EXPECT_EQ(fingerprint.size(), 47u);
    std::int32_t strength = 0;
    EXPECT_EQ(c.get_CipherStrength(strength), 0);
    EXPECT_GT(strength, 0);
    EXPECT_EQ(c.get_LocalPort(local_port), 0);
    EXPECT_GT(local_port, 0);
    EXPECT_TRUE(testing_support::established(local_port, port_)) << local_port;
    std::string local_address;
    EXPECT_EQ(c.get_LocalAddress(local_address), 0);
    EXPECT_EQ(local_address, "127.0.0.1");
    EXPECT_EQ(c.Disconnect(), 0);
    EXPECT_EQ(c.get_LocalPort(local_port), 0);
    EXPECT_EQ(local_port, 0);
    EXPECT_EQ(c.get_Fingerprint(fingerprint), 0);
    EXPECT_EQ(fingerprint, "");
}

class Recorder final : public FtpClientEvents {
  public:
    std::vector<std::string> log;
    int percent = -1;
    void OnCommand(std::int32_t code, const std::string&) override {
        log.push_back("command " + std::to_string(code));
    }
    void OnConnect() override { log.push_back("connect"); }
    void OnError(std::int32_t code, const std::string&) override {
        log.push_back("error " + std::to_string(code));
    }
    void OnFileList(const std::string& name, std::int32_t, const std::string&, const std::string&,
                    const std::string&, std::int32_t, bool) override {
        log.push_back("entry " + name);
    }
    void OnLastFile() override { log.push_back("last"); }
    void OnGetFile(const std::string&, const std::string& remote) override {
        log.push_back("get " + remote);
    }
    void OnPutFile(const std::string&, const std::string& remote) override {
        log.push_back("put " + remote);
    }
    void OnProgress(const std::string&, std::int32_t, std::int32_t, std::int32_t p) override {
        if (log.empty() || log.back() != "progress") {
            log.push_back("progress");
        }
        percent = p;
    }
    void OnRead() override { log.push_back("read"); }
    void OnWrite() override { log.push_back("write"); }

    bool pump_until(const std::string& last) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (log.empty() || log.back() != last) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            FtpClient::PumpEvents(20);
        }
        return true;
    }
};

TEST_F(Sftp, NonBlockingOperationsAndStreams) {
    Recorder r;
    FtpClient c(&r);
    prepare(c, port_, password_);
    ASSERT_EQ(c.put_Blocking(false), 0);
    ASSERT_EQ(connect(c), 0);
    EXPECT_TRUE(r.log.empty());
    std::int32_t e = -1;
    EXPECT_EQ(c.DeleteFile("hello.txt", &e), 0);
    EXPECT_EQ(e, 10036);
    r.log.clear();
    ASSERT_TRUE(r.pump_until("connect")) << ::testing::PrintToString(r.log);
    std::string fingerprint;
    EXPECT_EQ(c.get_Fingerprint(fingerprint), 0);
    EXPECT_EQ(fingerprint.size(), 47u);

    const fs::path local = work_ / "hello.copy";
    std::ofstream(work_ / "up.txt") << "uploaded over sftp\n";
    struct Case {
        const char* what;
        std::function<std::int32_t(std::int32_t*)> start;
        std::vector<std::string> events;  // the last one ends the operation
    };
    const std::vector<Case> cases = {
        {"get", [&](std::int32_t* err) { return c.GetFile(local.string(), "hello.txt", {}, {}, err); },
         {"get hello.txt", "progress", "command 200"}},
        {"put",
         [&](std::int32_t* err) {
             return c.PutFile((work_ / "up.txt").string(), "up.txt", {}, {}, err);
         },
         {"put up.txt", "progress", "command 200"}},
        {"failing delete", [&](std::int32_t* err) { return c.DeleteFile("missing.txt", err); },
         {"command 550", "error 10002"}},
        {"listing", [&](std::int32_t* err) { return c.FileList("hello.*", {}, err); },
         {"entry hello.txt", "last"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        r.log.clear();
        std::int32_t err = -1;
        EXPECT_EQ(k.start(&err), 0);
        EXPECT_EQ(err, 0);
        EXPECT_TRUE(r.log.empty()) << ::testing::PrintToString(r.log);
        EXPECT_EQ(c.MakeDirectory("sub", &err), 0);
        EXPECT_EQ(err, 10036);
        r.log.clear();
        ASSERT_TRUE(r.pump_until(k.events.back())) << ::testing::PrintToString(r.log);
        EXPECT_EQ(r.log, k.events);
    }
    EXPECT_EQ(r.percent, 100);
    EXPECT_EQ(slurp(local), slurp(fs::path(home_) / "hello.txt"));
    EXPECT_EQ(slurp(fs::path(home_) / "up.txt"), "uploaded over sftp\n");

    // Streams: OnRead until the end reads 0, OnWrite for each block taken.
    r.log.clear();
    ASSERT_EQ(c.OpenFile("hello.txt"), 0);
    std::string got;
    for (;;) {
        ASSERT_TRUE(r.pump_until("read")) << got.size();
        r.log.clear();
        std::vector<std::uint8_t> block;
        std::int32_t n = -1;
        ASSERT_EQ(c.Read(block, 32768, &n), 0);
        if (n <= 0) {
            EXPECT_EQ(n, 0);
            break;
        }
        got.append(block.begin(), block.end());
    }
    EXPECT_EQ(got, slurp(fs::path(home_) / "hello.txt"));
    ASSERT_EQ(c.CloseFile(), 0);
    ASSERT_EQ(c.CreateFile("written.bin"), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(r.pump_until("write"));
        r.log.clear();
        std::int32_t put = -1;
        ASSERT_EQ(c.Write(std::vector<std::uint8_t>(10000, 'a' + i), {}, &put), 0);
        EXPECT_EQ(put, 10000);
    }
    ASSERT_EQ(c.CloseFile(), 0);
    EXPECT_EQ(fs::file_size(fs::path(home_) / "written.bin"), 30000u);
    FtpClient::PumpEvents(100);
    EXPECT_EQ(r.log, std::vector<std::string>{});
}

TEST_F(Sftp, TasksRepeatTheKeyLogin) {
    FtpClient c;
    prepare(c, key_port_, "");
    ASSERT_EQ(c.put_PrivateKey(env("QUILL_SSH_KEY")), 0);
    ASSERT_EQ(connect(c), 0);
    // The host is known now: a strict task still gets in.
    const std::vector<fs::path> targets = {work_ / "t0", work_ / "t1"};
    std::vector<std::int32_t> ids;
    for (const fs::path& t : targets) {
        std::int32_t e = -1;
        ASSERT_EQ(c.AsyncGetFile(t.string(), "hello.txt", std::nullopt, std::nullopt, &e), 0);
        ASSERT_EQ(e, 0);
        std::int32_t id = 0;
        ASSERT_EQ(c.get_TaskId(id), 0);
        ids.push_back(id);
    }
    const std::string want = slurp(fs::path(home_) / "hello.txt");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::int32_t elapsed = 0, task_error = -1, e = -1;
        EXPECT_EQ(c.TaskWait(ids[i], 30000, &elapsed, &task_error, &e), 0);
        EXPECT_EQ(e, 0);
        EXPECT_EQ(task_error, 0);
        EXPECT_EQ(slurp(targets[i]), want);
    }
}

// Cancels the transfer at its first progress event, which comes when the
// transfer starts; the first block still moves. The cancel event keeps the
// reply the handler reads then.
class CancelAtProgress final : public FtpClientEvents {
  public:
    FtpClient* control = nullptr;
    int progress = 0;
    int cancels = 0;
    std::int32_t code_at_cancel = 0;
    std::string text_at_cancel;
    void OnProgress(const std::string&, std::int32_t, std::int32_t, std::int32_t) override {
        if (++progress == 1) {
            EXPECT_EQ(control->Cancel(), 0);
        }
    }
    void OnCancel() override {
        ++cancels;
        EXPECT_EQ(control->get_ResultCode(code_at_cancel), 0);
        EXPECT_EQ(control->get_ResultString(text_at_cancel), 0);
    }
};

TEST_F(Sftp, CancelEndsAGetAndAPut) {
    constexpr std::uintmax_t kSize = 32u << 20;
    const fs::path remote_big = fs::path(home_) / "cancel-big.bin";
    const fs::path local_big = work_ / "cancel-up.bin";
    for (const fs::path& p : {remote_big, local_big}) {
        std::ofstream out(p, std::ios::binary);
        const std::string block(1 << 20, 'c');
        for (std::uintmax_t n = 0; n < kSize; n += block.size()) {
            out << block;
        }
    }
    CancelAtProgress r;
    FtpClient c(&r);
    r.control = &c;
    prepare(c, port_, password_);
    ASSERT_EQ(connect(c), 0);
    const fs::path target = work_ / "cancel.get";
    struct Case {
        const char* what;
        std::function<std::int32_t(std::int32_t*)> run;
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"get", [&](std::int32_t* e) { return c.GetFile(target.string(), "cancel-big.bin", {}, {}, e); },
         [&] { EXPECT_FALSE(fs::exists(target)) << "a cancelled download reached its target"; }},
        {"put", [&](std::int32_t* e) { return c.PutFile(local_big.string(), "cancel-up.bin", {}, {}, e); },
         [&] {
             std::error_code ec;
             EXPECT_LT(fs::file_size(fs::path(home_) / "cancel-up.bin", ec), kSize);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        r.progress = r.cancels = 0;
        std::int32_t e = -1;
        const auto started = std::chrono::steady_clock::now();
        (void)k.run(&e);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(e, 10004);
        EXPECT_EQ(r.cancels, 1);
        // The handler already sees the cancelled call's own reply (no server
        // status stands behind it), not the one of the call before.
        EXPECT_EQ(r.code_at_cancel, 502);
        EXPECT_EQ(r.text_at_cancel, "Unrecognized command");
        k.check();
        // The session goes on.
        std::int32_t size = 0;
        EXPECT_EQ(c.GetFileSize("hello.txt", &size), 0);
        EXPECT_EQ(size, 200000);
    }
    fs::remove(remote_big);
}

}  // namespace
}  // namespace quill
