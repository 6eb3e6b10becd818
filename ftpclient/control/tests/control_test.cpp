// The client control through its public header: members that do more than
// store a value, the error convention, the order of events, remote-file
// addresses and background tasks, against the server engine on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ftpclient/control/ftp_client.h"
#include "ftpclient/control/tests/tcp_table.h"
#include "ftpsrv/server.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

class Recorder final : public FtpClientEvents {
  public:
    std::vector<std::string> log;
    std::vector<std::int32_t> percents;
    void OnCommand(std::int32_t code, const std::string&) override {
        log.push_back("command " + std::to_string(code));
    }
    void OnConnect() override { log.push_back("connect"); }
    void OnError(std::int32_t code, const std::string& text) override {
        log.push_back("error " + std::to_string(code));
        EXPECT_FALSE(text.empty());
    }
    void OnFileList(const std::string& name, std::int32_t size, const std::string&,
                    const std::string&, const std::string&, std::int32_t, bool dir) override {
        log.push_back("entry " + name + " " + std::to_string(size) + (dir ? " dir" : ""));
    }
    void OnLastFile() override { log.push_back("last"); }
    void OnRead() override { log.push_back("read"); }
    void OnWrite() override { log.push_back("write"); }
    void OnGetFile(const std::string& local, const std::string& remote) override {
        log.push_back("get " + fs::path(local).filename().string() + " " + remote);
    }
    void OnPutFile(const std::string&, const std::string& remote) override {
        log.push_back("put " + remote);
    }
    void OnProgress(const std::string&, std::int32_t, std::int32_t, std::int32_t percent) override {
        if (log.empty() || log.back() != "progress") {
            log.push_back("progress");
        }
        percents.push_back(percent);
    }
    void OnTaskBegin(std::int32_t id) override { log.push_back("begin " + std::to_string(id)); }
    void OnTaskEnd(std::int32_t id, std::int32_t, std::int32_t error) override {
        log.push_back("end " + std::to_string(id) + " " + std::to_string(error));
    }
    void OnTaskRun(std::int32_t id, std::int32_t, std::int32_t completed) override {
        runs.push_back({id, completed});
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> runs;

    // The entries of the log that start with one of the prefixes.
    std::vector<std::string> only(const std::vector<const char*>& prefixes) const {
        std::vector<std::string> out;
        for (const auto& l : log) {
            for (const char* p : prefixes) {
                if (l.rfind(p, 0) == 0) {
                    out.push_back(l);
                    break;
                }
            }
        }
        return out;
    }
};

class Control : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("ftpclient-control-" + std::to_string(std::random_device{}()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_ / "srv" / "pub" / "sub");
        fs::create_directories(root_ / "local");
        std::ofstream(root_ / "srv" / "pub" / "a.txt") << "hello\n";
        std::string big(300000, 'x');
        std::ofstream(root_ / "srv" / "pub" / "big.bin", std::ios::binary) << big;
        ftpsrv::ServerConfig c;
        c.server_name = "testhost";
        c.root_directory = (root_ / "srv").string();
        c.max_clients_per_address = 0;
        c.timing.command_pause_ms = 0;
        c.timing.login_fail_delay_ms = 0;
        std::uint32_t err = 0;
        server_ = ftpsrv::Server::start(&c, "127.0.0.1", -1, 0, nullptr, err);
        ASSERT_TRUE(server_) << err;
        ASSERT_EQ(server_->add_user(ftpsrv::ftpAccessDefault, "clerk", "secret", ""), 0u);
        port_ = server_->port();
    }

    void TearDown() override {
        server_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    std::int32_t connect(FtpClient& c) {
        std::int32_t e = -1;
        c.Connect("127.0.0.1", port_, "clerk", "secret", std::nullopt, 10, std::nullopt, &e);
        return e;
    }

    fs::path root_;
    std::unique_ptr<ftpsrv::Server> server_;
    int port_ = 0;
};

std::int32_t get_int(const FtpClient& c, std::int32_t (FtpClient::*g)(std::int32_t&) const) {
    std::int32_t v = -12345;
    EXPECT_EQ((c.*g)(v), 0);
    return v;
}

bool get_bool(const FtpClient& c, std::int32_t (FtpClient::*g)(bool&) const) {
    bool v = false;
    EXPECT_EQ((c.*g)(v), 0);
    return v;
}

std::string get_str(const FtpClient& c, std::int32_t (FtpClient::*g)(std::string&) const) {
    std::string v;
    EXPECT_EQ((c.*g)(v), 0);
    return v;
}

TEST(FtpClientMembers, TableHasEveryMemberOnce) {
    std::size_t props = 0, methods = 0, events = 0, extensions = 0;
    for (const auto& m : FtpClient::members()) {
        if (m.kind == MemberInfo::Kind::Event) {
            ++events;
        } else if (m.dispid >= 200) {
            ++extensions;
        } else if (m.kind == MemberInfo::Kind::Method) {
            ++methods;
        } else {
            ++props;
        }
    }
    EXPECT_EQ(props, 79u);
    EXPECT_EQ(methods, 47u);
    EXPECT_EQ(events, 16u);
    EXPECT_EQ(extensions, 14u);
    // Extension identifiers are handed out once each, without gaps.
    std::vector<std::int32_t> ids;
    for (const auto& m : FtpClient::members()) {
        if (m.dispid >= 200 && m.kind != MemberInfo::Kind::Event) {
            ids.push_back(m.dispid);
        }
    }
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(ids[i], static_cast<std::int32_t>(200 + i));
    }
}

TEST(FtpClientProperties, RulesOfUnconnectedValues) {
    struct Case {
        const char* what;
        std::function<std::int32_t(FtpClient&)> put;
        std::int32_t error;
        std::function<bool(FtpClient&)> after;
    };
    auto int_is = [](std::int32_t (FtpClient::*g)(std::int32_t&) const, std::int32_t want) {
        return [g, want](FtpClient& c) { return get_int(c, g) == want; };
    };
    auto bool_is = [](std::int32_t (FtpClient::*g)(bool&) const, bool want) {
        return [g, want](FtpClient& c) { return get_bool(c, g) == want; };
    };
    auto str_is = [](std::int32_t (FtpClient::*g)(std::string&) const, std::string want) {
        return [g, want](FtpClient& c) { return get_str(c, g) == want; };
    };
    const Case cases[] = {
        {"BufferSize negative", [](FtpClient& c) { return c.put_BufferSize(-1); }, 380, nullptr},
        {"BufferSize small", [](FtpClient& c) { return c.put_BufferSize(10); }, 0,
         int_is(&FtpClient::get_BufferSize, 256)},
        {"BufferSize large", [](FtpClient& c) { return c.put_BufferSize(1 << 30); }, 0,
         int_is(&FtpClient::get_BufferSize, 1048576)},
        {"ActivePort index 2", [](FtpClient& c) { return c.put_ActivePort(2, 3000); }, 381,
         nullptr},
        {"ChannelMode index 2", [](FtpClient& c) { return c.put_ChannelMode(2, 0); }, 381, nullptr},
        {"ChannelMode 3", [](FtpClient& c) { return c.put_ChannelMode(0, 3); }, 380, nullptr},
        {"DirectoryFormat 8", [](FtpClient& c) { return c.put_DirectoryFormat(8); }, 380, nullptr},
        {"Encoding 3", [](FtpClient& c) { return c.put_Encoding(3); }, 380, nullptr},
        {"FileType 4", [](FtpClient& c) { return c.put_FileType(4); }, 380, nullptr},
        {"Priority 5", [](FtpClient& c) { return c.put_Priority(5); }, 380, nullptr},
        {"ProxyPort 65536", [](FtpClient& c) { return c.put_ProxyPort(65536); }, 380, nullptr},
        {"ProxyType 5", [](FtpClient& c) { return c.put_ProxyType(5); }, 380, nullptr},
        {"ProxyType 255", [](FtpClient& c) { return c.put_ProxyType(255); }, 0,
         int_is(&FtpClient::get_ProxyType, 255)},
        {"RemotePort 0", [](FtpClient& c) { return c.put_RemotePort(0); }, 380, nullptr},
        {"RemotePort 70000", [](FtpClient& c) { return c.put_RemotePort(70000); }, 380, nullptr},
        {"RemoteService ftps", [](FtpClient& c) { return c.put_RemoteService("990"); }, 0,
         int_is(&FtpClient::get_RemotePort, 990)},
        {"HostKeyPolicy 2", [](FtpClient& c) { return c.put_HostKeyPolicy(2); }, 380, nullptr},
        {"KeepAlive sets its option", [](FtpClient& c) { return c.put_KeepAlive(true); }, 0,
         int_is(&FtpClient::get_Options, ftpOptionPassive | ftpOptionKeepAlive)},
        {"Passive off clears bit 1", [](FtpClient& c) { return c.put_Passive(false); }, 0,
         int_is(&FtpClient::get_Options, 0)},
        {"Options 8192 adds 4096 and Secure", [](FtpClient& c) { return c.put_Options(8192); }, 0,
         [](FtpClient& c) {
             return get_int(c, &FtpClient::get_Options) == 12288 &&
                    get_bool(c, &FtpClient::get_Secure);
         }},
        {"Options without bits keeps Passive", [](FtpClient& c) { return c.put_Options(0); }, 0,
         bool_is(&FtpClient::get_Passive, true)},
        {"Secure picks TLS", [](FtpClient& c) { return c.put_Secure(true); }, 0,
         [](FtpClient& c) {
             return get_int(c, &FtpClient::get_SecureProtocol) == 8 &&
                    (get_int(c, &FtpClient::get_Options) & 4096) != 0;
         }},
        {"SecureProtocol 16 selects secure shell",
         [](FtpClient& c) { return c.put_SecureProtocol(16); }, 0,
         [](FtpClient& c) { return (get_int(c, &FtpClient::get_Options) & 16384) != 0; }},
        {"HostName numeric moves to HostAddress",
         [](FtpClient& c) { return c.put_HostName("127.000.0.1"); }, 0,
         [](FtpClient& c) {
             return get_str(c, &FtpClient::get_HostAddress) == "127.0.0.1" &&
                    get_str(c, &FtpClient::get_HostName).empty();
         }},
        {"HostAddress needs an address",
         [](FtpClient& c) { return c.put_HostAddress("not-an-ip"); }, 10039, nullptr},
        {"URL invalid", [](FtpClient& c) { return c.put_URL("ftp://host:99999/"); }, 380, nullptr},
        {"URL sftp", [](FtpClient& c) { return c.put_URL("sftp://u:p@example.net/dir/f.txt"); }, 0,
         [](FtpClient& c) {
             return get_bool(c, &FtpClient::get_Secure) &&
                    (get_int(c, &FtpClient::get_Options) & 0x5000) == 0x5000 &&
                    get_str(c, &FtpClient::get_RemoteFile) == "f.txt" &&
                    get_str(c, &FtpClient::get_URL) == "sftp://u:p@example.net/dir/f.txt";
         }},
        {"URL ftps on 990 is implicit",
         [](FtpClient& c) { return c.put_URL("ftps://example.net/"); }, 0,
         [](FtpClient& c) {
             return (get_int(c, &FtpClient::get_Options) & 0x3000) == 0x1000 &&
                    get_str(c, &FtpClient::get_UserName) == "anonymous" &&
                    get_str(c, &FtpClient::get_Password) == "anon@";
         }},
        {"URL ftp with type", [](FtpClient& c) { return c.put_URL("ftp://h:2121/a/b.txt;type=a"); },
         0,
         [](FtpClient& c) {
             return get_int(c, &FtpClient::get_FileType) == 1 &&
                    get_int(c, &FtpClient::get_RemotePort) == 2121 &&
                    get_str(c, &FtpClient::get_URL) == "ftp://h:2121/a/b.txt";
         }},
        {"URL IPv6", [](FtpClient& c) { return c.put_URL("ftp://[::1]:2121/x"); }, 0,
         str_is(&FtpClient::get_URL, "ftp://[::1]:2121/x")},
        {"TaskList past the end",
         [](FtpClient& c) {
             std::int32_t v = 0;
             return c.get_TaskList(0, v);
         },
         381, nullptr},
    };
    for (const Case& k : cases) {
        FtpClient c;
        EXPECT_EQ(k.put(c), k.error) << k.what;
        if (k.after) {
            EXPECT_TRUE(k.after(c)) << k.what;
        }
    }
}

TEST(FtpClientProperties, DesignModeReadsAndResetDefaults) {
    FtpClient c;
    c.SetUserMode(false);
    std::int32_t v = 0;
    EXPECT_EQ(c.get_Timeout(v), 394);
    EXPECT_EQ(c.put_Timeout(33), 0);  // writes are allowed
    c.SetUserMode(true);
    EXPECT_EQ(get_int(c, &FtpClient::get_Timeout), 33);
    EXPECT_EQ(get_int(c, &FtpClient::get_Handle), -1);
    EXPECT_EQ(get_str(c, &FtpClient::get_Version), "8.0.8040.2496");
    c.put_UserName("keep");
    c.put_HostName("example.net");
    c.put_FileType(1);
    EXPECT_EQ(c.Reset(), 0);
    EXPECT_EQ(get_str(c, &FtpClient::get_UserName), "keep");
    EXPECT_EQ(get_int(c, &FtpClient::get_Timeout), 33);
    EXPECT_EQ(get_str(c, &FtpClient::get_HostName), "");
    EXPECT_EQ(get_int(c, &FtpClient::get_FileType), 0);
}

TEST_F(Control, ConnectedRulesAndEngineValues) {
    FtpClient c;
    ASSERT_EQ(connect(c), 0);
    EXPECT_TRUE(get_bool(c, &FtpClient::get_IsConnected));
    EXPECT_GE(get_int(c, &FtpClient::get_Handle), 0);
    EXPECT_EQ(c.put_RemotePort(2121), 383);
    EXPECT_EQ(c.put_RemoteService("21"), 383);
    EXPECT_EQ(c.put_SecureProtocol(8), 10056);
    EXPECT_EQ(c.put_DirectoryFormat(7), 0);  // the server announces MLST
    EXPECT_EQ(c.put_BufferSize(65536), 0);
    EXPECT_EQ(get_int(c, &FtpClient::get_BufferSize), 65536);
    EXPECT_EQ(c.put_ActivePort(0, 40000), 0);
    EXPECT_EQ(c.put_ActivePort(1, 40999), 0);
    std::int32_t low = 0;
    EXPECT_EQ(c.get_ActivePort(0, low), 0);
    EXPECT_EQ(low, 40000);
    EXPECT_EQ(get_int(c, &FtpClient::get_RemotePort), port_);
    EXPECT_NE(get_str(c, &FtpClient::get_System), "");
    // The local end of the control connection, as the kernel lists it.
    const std::int32_t local_port = get_int(c, &FtpClient::get_LocalPort);
    EXPECT_TRUE(testing_support::established(local_port, port_)) << local_port;
    EXPECT_EQ(get_str(c, &FtpClient::get_LocalAddress), "127.0.0.1");
    EXPECT_EQ(c.Disconnect(), 0);
    EXPECT_EQ(get_int(c, &FtpClient::get_LocalPort), 0);
    EXPECT_EQ(get_int(c, &FtpClient::get_Handle), -1);
    EXPECT_EQ(c.put_RemotePort(2121), 0);
}

TEST_F(Control, EventsOfConnectListingGetAndFailure) {
    Recorder r;
    FtpClient c(&r);
    ASSERT_EQ(connect(c), 0);
    EXPECT_EQ(r.only({"command", "error", "connect"}),
              (std::vector<std::string>{"command 220", "command 215", "command 331", "command 230",
                                        "command 257", "command 211", "command 200"}))
        << ::testing::PrintToString(r.log);
    ASSERT_EQ(c.ChangeDirectory("pub"), 0);
    r.log.clear();
    ASSERT_EQ(c.FileList(), 0);
    EXPECT_EQ(r.only({"entry", "last"}),
              (std::vector<std::string>{"entry a.txt 6", "entry big.bin 300000", "entry sub 0 dir",
                                        "last"}))
        << ::testing::PrintToString(r.log);
    r.log.clear();
    const fs::path local = root_ / "local" / "big.bin";
    ASSERT_EQ(c.GetFile(local.string(), "big.bin"), 0);
    auto transfer = r.only({"get", "progress"});
    ASSERT_GE(transfer.size(), 2u) << ::testing::PrintToString(r.log);
    EXPECT_EQ(transfer[0], "get big.bin big.bin");
    EXPECT_EQ(transfer[1], "progress");
    ASSERT_FALSE(r.percents.empty());
    EXPECT_EQ(r.percents.back(), 100);
    EXPECT_EQ(fs::file_size(local), 300000u);
    std::int32_t bytes = 0;
    EXPECT_EQ(c.get_TransferBytes(bytes), 0);
    EXPECT_EQ(bytes, 300000);
    r.log.clear();
    std::int32_t e = 0;
    EXPECT_EQ(c.DeleteFile("missing.txt", &e), 0);  // ThrowError is off
    EXPECT_TRUE(e == 10013 || e == 10002) << e;
    EXPECT_EQ(r.only({"command", "error"}),
              (std::vector<std::string>{"command 550", "error " + std::to_string(e)}));
    EXPECT_EQ(get_int(c, &FtpClient::get_LastError), e);
    EXPECT_EQ(get_int(c, &FtpClient::get_ResultCode), 550);
    EXPECT_NE(get_str(c, &FtpClient::get_LastErrorString), "");
    c.put_ThrowError(true);
    EXPECT_EQ(c.DeleteFile("missing.txt", &e), static_cast<std::int32_t>(0x800A0000u) + e);
}

// Pumps the thread's events until the log ends with `last` (or time runs out).
bool pump_until(Recorder& r, const std::string& last, int ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (r.log.empty() || r.log.back() != last) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        FtpClient::PumpEvents(20);
    }
    return true;
}

TEST_F(Control, NonBlockingOperationsReturnAtOnceAndEndWithTheirEvent) {
    Recorder r;
    FtpClient c(&r);
    ASSERT_EQ(c.put_Blocking(false), 0);
    ASSERT_EQ(connect(c), 0);
    // Nothing was raised inside the call; the operation owns the session.
    EXPECT_TRUE(r.log.empty()) << ::testing::PrintToString(r.log);
    EXPECT_TRUE(get_bool(c, &FtpClient::get_IsBlocked));
    std::int32_t e = -1;
    EXPECT_EQ(c.ChangeDirectory("pub", &e), 0);
    EXPECT_EQ(e, 10036);
    EXPECT_EQ(c.put_BufferSize(8192), kErrorSetNotPermitted);
    EXPECT_EQ(r.log, (std::vector<std::string>{"error 10036"}));
    r.log.clear();
    ASSERT_TRUE(pump_until(r, "connect")) << ::testing::PrintToString(r.log);
    EXPECT_EQ(r.only({"command", "connect"}),
              (std::vector<std::string>{"command 220", "command 215", "command 331", "command 230",
                                        "command 257", "command 211", "command 200", "connect"}));
    EXPECT_FALSE(get_bool(c, &FtpClient::get_IsBlocked));

    const fs::path local = root_ / "local" / "big.bin";
    struct Case {
        const char* what;
        std::function<std::int32_t(std::int32_t*)> start;
        std::string last;                 // the event that ends the operation
        std::vector<std::string> events;  // of the kinds listed in `kinds`
        std::vector<const char*> kinds;
    };
    const std::vector<Case> cases = {
        {"get",
         [&](std::int32_t* err) { return c.GetFile(local.string(), "pub/big.bin", {}, {}, err); },
         "command 226",
         {"get big.bin pub/big.bin", "progress", "command 226"},
         {"get", "progress", "command 226", "error"}},
        {"failing delete", [&](std::int32_t* err) { return c.DeleteFile("missing.txt", err); },
         "error 10013", {"command 550", "error 10013"}, {"command", "error"}},
        {"listing", [&](std::int32_t* err) { return c.FileList("pub", {}, err); }, "last",
         {"entry a.txt 6", "entry big.bin 300000", "entry sub 0 dir", "last"},
         {"entry", "last", "error"}},
        {"command", [&](std::int32_t* err) { return c.Command("NOOP", {}, {}, err); },
         "command 200", {"command 200"}, {"command", "error"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        r.log.clear();
        r.percents.clear();
        std::int32_t err = -1;
        const std::int32_t reply_before = get_int(c, &FtpClient::get_ResultCode);
        EXPECT_EQ(k.start(&err), 0);
        EXPECT_EQ(err, 0);
        EXPECT_TRUE(r.log.empty()) << ::testing::PrintToString(r.log);
        // What the host was told so far, not what the worker sees now.
        EXPECT_EQ(get_int(c, &FtpClient::get_ResultCode), reply_before);
        std::int32_t size = 0;
        EXPECT_EQ(c.GetFileSize("pub/a.txt", &size, &err), 0);
        EXPECT_EQ(err, 10036);
        r.log.clear();
        ASSERT_TRUE(pump_until(r, k.last)) << ::testing::PrintToString(r.log);
        EXPECT_EQ(r.only(k.kinds), k.events) << ::testing::PrintToString(r.log);
        EXPECT_FALSE(get_bool(c, &FtpClient::get_IsBlocked));
        if (!r.percents.empty()) {
            EXPECT_EQ(r.percents.back(), 100);
        }
    }
    EXPECT_EQ(fs::file_size(local), 300000u);
    EXPECT_EQ(get_int(c, &FtpClient::get_ResultCode), 200);

    // Frozen events wait for the freeze to end; the operation itself does not.
    r.log.clear();
    c.FreezeEvents(true);
    ASSERT_EQ(c.Command("NOOP"), 0);
    for (int i = 0; i < 500 && get_bool(c, &FtpClient::get_IsBlocked); ++i) {
        FtpClient::PumpEvents(10);
    }
    EXPECT_FALSE(get_bool(c, &FtpClient::get_IsBlocked));
    EXPECT_TRUE(r.log.empty()) << ::testing::PrintToString(r.log);
    c.FreezeEvents(false);
    EXPECT_EQ(r.only({"command"}), (std::vector<std::string>{"command 200"}));

    // Disconnect while an operation runs ends it; its end is not raised, and
    // the control connects again.
    ASSERT_EQ(c.GetFile(local.string(), "pub/big.bin"), 0);
    EXPECT_EQ(c.Disconnect(), 0);
    EXPECT_FALSE(get_bool(c, &FtpClient::get_IsConnected));
    EXPECT_FALSE(get_bool(c, &FtpClient::get_IsBlocked));
    r.log.clear();
    FtpClient::PumpEvents(100);
    EXPECT_EQ(r.only({"error", "command 226"}), std::vector<std::string>{});
    ASSERT_EQ(connect(c), 0);
    ASSERT_TRUE(pump_until(r, "connect")) << ::testing::PrintToString(r.log);
}

TEST_F(Control, NonBlockingStreamsRaiseReadAndWrite) {
    Recorder r;
    FtpClient c(&r);
    ASSERT_EQ(connect(c), 0);
    ASSERT_EQ(c.put_Blocking(false), 0);
    r.log.clear();
    // Each OnRead means a Read will not wait; the end of the data reads 0.
    ASSERT_EQ(c.OpenFile("pub/big.bin"), 0);
    std::size_t total = 0;
    int reads = 0;
    for (;;) {
        ASSERT_TRUE(pump_until(r, "read")) << total;
        r.log.clear();
        std::vector<std::uint8_t> block;
        std::int32_t got = -1;
        ASSERT_EQ(c.Read(block, 65536, &got), 0);
        ASSERT_GE(got, 0);
        ++reads;
        if (got == 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    EXPECT_EQ(total, 300000u);
    EXPECT_GT(reads, 2);
    ASSERT_EQ(c.CloseFile(), 0);
    // Each OnWrite means a Write will be taken.
    ASSERT_EQ(c.CreateFile("pub/up.bin"), 0);
    const std::vector<std::uint8_t> chunk(50000, 'w');
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pump_until(r, "write")) << i;
        r.log.clear();
        std::int32_t put = -1;
        ASSERT_EQ(c.Write(chunk, {}, &put), 0);
        EXPECT_EQ(put, 50000);
    }
    ASSERT_EQ(c.CloseFile(), 0);
    EXPECT_EQ(fs::file_size(root_ / "srv" / "pub" / "up.bin"), 200000u);
    // Closed streams raise nothing more.
    FtpClient::PumpEvents(200);
    EXPECT_EQ(r.only({"read", "write"}), std::vector<std::string>{});
}

TEST_F(Control, MethodsOnASession) {
    FtpClient c;
    ASSERT_EQ(connect(c), 0);
    struct Case {
        const char* what;
        std::function<std::int32_t(FtpClient&, std::int32_t*)> call;
        std::int32_t error;  // 0: must succeed; -1: any failure
    };
    const Case cases[] = {
        {"MakeDirectory",
         [](FtpClient& x, std::int32_t* e) { return x.MakeDirectory("pub/made", e); }, 0},
        {"RemoveDirectory",
         [](FtpClient& x, std::int32_t* e) { return x.RemoveDirectory("pub/made", e); }, 0},
        {"PutData",
         [](FtpClient& x, std::int32_t* e) {
             return x.PutData("pub/mem.txt", {'m', 'e', 'm'}, std::nullopt, std::nullopt, e);
         },
         0},
        {"RenameFile",
         [](FtpClient& x, std::int32_t* e) {
             return x.RenameFile("pub/mem.txt", "pub/mem2.txt", e);
         },
         0},
        {"GetFileSize",
         [](FtpClient& x, std::int32_t* e) {
             std::int32_t size = 0;
             const std::int32_t r = x.GetFileSize("pub/mem2.txt", &size, e);
             EXPECT_EQ(size, 3);
             return r;
         },
         0},
        {"GetData",
         [](FtpClient& x, std::int32_t* e) {
             std::vector<std::uint8_t> buf;
             std::int32_t n = 0;
             const std::int32_t r = x.GetData("pub/mem2.txt", buf, &n, std::nullopt, e);
             EXPECT_EQ(n, 3);
             EXPECT_EQ(std::string(buf.begin(), buf.end()), "mem");
             return r;
         },
         0},
        {"GetFileList",
         [](FtpClient& x, std::int32_t* e) {
             std::string text;
             const std::int32_t r = x.GetFileList("pub", text, std::nullopt, std::nullopt, e);
             EXPECT_NE(text.find("mem2.txt"), std::string::npos);
             return r;
         },
         0},
        {"GetDirectory",
         [](FtpClient& x, std::int32_t* e) {
             std::string dir;
             const std::int32_t r = x.GetDirectory(&dir, e);
             EXPECT_EQ(dir, "/");
             return r;
         },
         0},
        {"Command",
         [](FtpClient& x, std::int32_t* e) {
             return x.Command("NOOP", std::nullopt, std::nullopt, e);
         },
         0},
        {"Command empty",
         [](FtpClient& x, std::int32_t* e) { return x.Command("", std::nullopt, std::nullopt, e); },
         10014},
        {"DeleteFile",
         [](FtpClient& x, std::int32_t* e) { return x.DeleteFile("pub/mem2.txt", e); }, 0},
        {"GetFile empty name",
         [](FtpClient& x, std::int32_t* e) {
             return x.GetFile("", "a", std::nullopt, std::nullopt, e);
         },
         10008},
        {"OpenFile bad mode",
         [](FtpClient& x, std::int32_t* e) { return x.OpenFile("pub/a.txt", 7, std::nullopt, e); },
         10014},
        {"AddFileType bad type",
         [](FtpClient& x, std::int32_t* e) { return x.AddFileType("log", 9, e); }, 10014},
        {"SetFileTime bad date",
         [](FtpClient& x, std::int32_t* e) { return x.SetFileTime("pub/a.txt", "yesterday", e); },
         10014},
    };
    for (const Case& k : cases) {
        std::int32_t e = -1;
        EXPECT_EQ(k.call(c, &e), 0) << k.what;
        EXPECT_EQ(e, k.error) << k.what;
    }
}

TEST_F(Control, ReadIntoAnEmptyBufferGivesExactlyTheBytes) {
    FtpClient c;
    ASSERT_EQ(connect(c), 0);
    ASSERT_EQ(c.OpenFile("pub/a.txt"), 0);
    std::vector<std::uint8_t> buf;
    std::int32_t n = 0;
    ASSERT_EQ(c.Read(buf, 4096, &n), 0);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "hello\n");
    std::vector<std::uint8_t> more;
    ASSERT_EQ(c.Read(more, 4096, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(c.CloseFile(), 0);
    std::int32_t r = 0;
    c.Read(buf, 0, &r);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(get_int(c, &FtpClient::get_LastError), 10014);
}

TEST_F(Control, RemoteFileAddressOnAnUnconnectedControl) {
    FtpClient c;
    const fs::path local = root_ / "local" / "a.txt";
    const std::string url = "ftp://clerk:secret@127.0.0.1:" + std::to_string(port_) + "/pub/a.txt";
    std::int32_t e = -1;
    ASSERT_EQ(c.GetFile(local.string(), url, std::nullopt, std::nullopt, &e), 0);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(fs::file_size(local), 6u);
    EXPECT_FALSE(get_bool(c, &FtpClient::get_IsConnected));
    EXPECT_EQ(get_str(c, &FtpClient::get_RemoteFile), "a.txt");
    const std::string bad = "ftp://clerk:wrong@127.0.0.1:" + std::to_string(port_) + "/pub/a.txt";
    EXPECT_EQ(c.GetFile(local.string(), bad, std::nullopt, std::nullopt, &e), 0);
    EXPECT_NE(e, 0);
}

TEST_F(Control, BackgroundDownloadsRaiseTheirEventsWhenPumped) {
    Recorder r;
    FtpClient c(&r);
    std::int32_t e = -1;
    EXPECT_EQ(c.AsyncGetFile((root_ / "local" / "x").string(), "pub/a.txt", std::nullopt,
                             std::nullopt, &e),
              0);
    EXPECT_EQ(e, 10057);
    ASSERT_EQ(connect(c), 0);
    ASSERT_EQ(c.ChangeDirectory("pub"), 0);
    r.log.clear();
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(c.AsyncGetFile((root_ / "local" / ("big" + std::to_string(i))).string(),
                                 "big.bin", std::nullopt, std::nullopt, &e),
                  0);
        ASSERT_EQ(e, 0);
        ids.push_back(get_int(c, &FtpClient::get_TaskId));
    }
    std::int32_t count = get_int(c, &FtpClient::get_TaskCount);
    EXPECT_EQ(count, 4);
    std::int32_t first = 0;
    EXPECT_EQ(c.get_TaskList(0, first), 0);
    EXPECT_EQ(first, ids[0]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (get_int(c, &FtpClient::get_TaskCount) > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        FtpClient::PumpEvents(50);
    }
    EXPECT_EQ(get_int(c, &FtpClient::get_TaskCount), 0);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::int32_t id = ids[i];
        const std::string begin = "begin " + std::to_string(id);
        const std::string end = "end " + std::to_string(id) + " 0";
        const auto b = std::find(r.log.begin(), r.log.end(), begin);
        const auto en = std::find(r.log.begin(), r.log.end(), end);
        ASSERT_NE(b, r.log.end()) << ::testing::PrintToString(r.log);
        ASSERT_NE(en, r.log.end()) << ::testing::PrintToString(r.log);
        EXPECT_LT(b, en);
        EXPECT_EQ(fs::file_size(root_ / "local" / ("big" + std::to_string(i))), 300000u);
    }
    // An upload the same way: the file lands on the server.
    const fs::path up = root_ / "local" / "up.bin";
    std::ofstream(up, std::ios::binary) << std::string(100000, 'u');
    ASSERT_EQ(c.AsyncPutFile(up.string(), "up.bin", std::nullopt, std::nullopt, &e), 0);
    ASSERT_EQ(e, 0);
    std::int32_t elapsed = -1, task_error = -1;
    EXPECT_EQ(c.TaskWait(get_int(c, &FtpClient::get_TaskId), 20000, &elapsed, &task_error, &e), 0);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(task_error, 0);
    EXPECT_GE(elapsed, 0);
    EXPECT_EQ(fs::file_size(root_ / "srv" / "pub" / "up.bin"), 100000u);
    FtpClient::PumpEvents(100);
    bool done = false;
    EXPECT_EQ(c.TaskDone(ids[0], &done), 0);
    EXPECT_TRUE(done);
    EXPECT_EQ(c.TaskSuspend(999999, &e), 0);
    EXPECT_EQ(e, 12398);
}

TEST_F(Control, ConnectStepAndTheDialogueOfAFailedConnect) {
    struct Case {
        const char* what;
        int port;  // 0: the test server
        const char* password;
        std::int32_t step;
        std::int32_t reply;
        const char* command;
    };
    const int closed = [] {
        // A port nothing listens on: one the system just handed out and let go.
        ftpsrv::ServerConfig c;
        std::uint32_t err = 0;
        auto s = ftpsrv::Server::start(&c, "127.0.0.1", -1, 0, nullptr, err);
        return s ? s->port() : 1;
    }();
    const Case cases[] = {
        {"refused login", 0, "wrong", ftpConnectStepLogin, 430, "PASS ********"},
        {"nobody listening", closed, "secret", ftpConnectStepConnect, 0, ""},
        {"login", 0, "secret", ftpConnectStepDone, 200, nullptr},
    };
    for (const Case& k : cases) {
        FtpClient c;
        std::int32_t e = -1;
        c.Connect("127.0.0.1", k.port != 0 ? k.port : port_, "clerk", k.password, std::nullopt, 5,
                  std::nullopt, &e);
        EXPECT_EQ(e == 0, k.step == ftpConnectStepDone) << k.what << " " << e;
        EXPECT_EQ(get_int(c, &FtpClient::get_ConnectStep), k.step) << k.what;
        // The reply and the command it answered outlive the closed session.
        EXPECT_EQ(get_int(c, &FtpClient::get_ResultCode), k.reply) << k.what;
        if (k.command != nullptr) {
            EXPECT_EQ(get_str(c, &FtpClient::get_LastCommand), k.command) << k.what;
            EXPECT_FALSE(get_bool(c, &FtpClient::get_IsConnected)) << k.what;
        }
        EXPECT_EQ(get_int(c, &FtpClient::get_CommandCount) > 0, k.reply != 0) << k.what;
        EXPECT_EQ(get_str(c, &FtpClient::get_SecureVersion), "") << k.what;
    }
}

TEST_F(Control, ExtensionMethodsOnASession) {
    FtpClient c;
    ASSERT_EQ(connect(c), 0);
    std::int64_t size = -1;
    std::int32_t e = -1;
    EXPECT_EQ(c.GetFileLength("pub/big.bin", &size, &e), 0);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(size, 300000);
    EXPECT_EQ(c.GetFileLength("pub/missing.bin", &size, &e), 0);
    EXPECT_NE(e, 0);
    // A missing name is a failure, not an entry of zeros.
    std::int32_t small = -1;
    EXPECT_EQ(c.GetFileStatus("pub/missing.bin", &small, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &e),
              0);
    EXPECT_NE(e, 0);
    EXPECT_EQ(c.GetFileStatus("pub/a.txt", &small, nullptr, nullptr, nullptr, nullptr, nullptr,
                              &e),
              0);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(small, 6);

    const fs::path local = root_ / "local" / "big.bin";
    ASSERT_EQ(c.GetFile(local.string(), "pub/big.bin"), 0);
    std::int64_t file_size = 0, copied = 0, rate = -1;
    std::int32_t elapsed = -1, remaining = -1;
    EXPECT_EQ(c.GetTransferStatus(std::nullopt, &file_size, &copied, &rate, &elapsed, &remaining,
                                  &e),
              0);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(file_size, 300000);
    EXPECT_EQ(copied, 300000);
    EXPECT_GE(rate, 0);
    EXPECT_GE(elapsed, 0);
    EXPECT_EQ(c.GetTransferStatus(999999, &file_size, nullptr, nullptr, nullptr, nullptr, &e), 0);
    EXPECT_EQ(e, 12398);

    ASSERT_EQ(c.OpenDirectory("pub"), 0);
    std::vector<std::string> seen;
    std::string name, date, link;
    bool dir = false;
    while (c.ReadDirectoryEntry(&name, &size, &date, nullptr, nullptr, nullptr, &dir, &link, &e) ==
               0 &&
           e == 0) {
        seen.push_back(name + " " + std::to_string(size) + (dir ? " dir" : "") + link);
        EXPECT_EQ(date.size(), 19u) << date;
    }
    EXPECT_EQ(e, qnErrorEndOfDirectory);
    EXPECT_EQ(c.CloseDirectory(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"a.txt 6", "big.bin 300000", "sub 0 dir"}));
}

TEST_F(Control, StreamingReadsReuseTheBuffer) {
    FtpClient c;
    ASSERT_EQ(connect(c), 0);
    ASSERT_EQ(c.OpenFile("pub/big.bin"), 0);
    std::vector<std::uint8_t> block(65536);
    const std::uint8_t* storage = block.data();
    std::size_t total = 0;
    bool moved = false;
    for (;;) {
        block.resize(65536);
        std::int32_t n = -1;
        ASSERT_EQ(c.Read(block, 65536, &n), 0);
        ASSERT_GE(n, 0);
        ASSERT_EQ(block.size(), static_cast<std::size_t>(n));
        if (n == 0) {
            break;
        }
        moved = moved || block.data() != storage;
        total += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(total, 300000u);
    EXPECT_FALSE(moved) << "a filled buffer was replaced instead of read into";
    EXPECT_EQ(c.CloseFile(), 0);
}

TEST(FtpClientExtensions, MaskMatchAndHostKeyErrors) {
    struct Mask {
        const char* mask;
        const char* name;
        bool match;
    };
    const Mask masks[] = {
        {"*.bin", "f01.bin", true}, {"*.bin", "skip.txt", false}, {"*.*", "README", true},
        {"f?.txt", "f1.txt", true}, {"f?.txt", "f10.txt", false}, {"*", "", true},
    };
    for (const Mask& m : masks) {
        EXPECT_EQ(FtpClient::MaskMatch(m.mask, m.name), m.match) << m.mask << " " << m.name;
    }
    FtpClient c;
    std::int32_t e = -1;
    std::string type;
    EXPECT_EQ(c.GetHostKey(std::string(), 22, &type, nullptr, nullptr, 2, &e), 0);
    EXPECT_EQ(e, 11001);  // no host
    EXPECT_EQ(c.GetHostKey(std::string("127.0.0.1"), 70000, &type, nullptr, nullptr, 2, &e), 0);
    EXPECT_EQ(e, 10014);
    EXPECT_TRUE(type.empty());
}

// Cancels the transfer at its first progress event.
class CancelAtProgress final : public FtpClientEvents {
  public:
    FtpClient* client = nullptr;
    bool cancelled = false;
    void OnProgress(const std::string&, std::int32_t, std::int32_t, std::int32_t) override {
        if (!cancelled && client != nullptr) {
            cancelled = true;
            client->Cancel();
        }
    }
};

TEST_F(Control, KeepPartialKeepsAnInterruptedDownloadForAResume) {
    struct Case {
        bool keep;
        std::vector<std::string> left;  // names in the folder after the interruption
    };
    const Case cases[] = {{true, {"big.bin.part"}}, {false, {}}};
    for (const Case& k : cases) {
        const fs::path folder = root_ / "local" / (k.keep ? "keep" : "drop");
        fs::create_directories(folder);
        const fs::path local = folder / "big.bin";
        CancelAtProgress events;
        FtpClient c(&events);
        events.client = &c;
        ASSERT_EQ(c.put_KeepPartial(k.keep), 0);
        ASSERT_EQ(c.put_Priority(ftpPriorityLow), 0);  // slow enough to be caught halfway
        ASSERT_EQ(connect(c), 0);
        std::int32_t e = 0;
        EXPECT_EQ(c.GetFile(local.string(), "pub/big.bin", std::nullopt, std::nullopt, &e), 0);
        EXPECT_TRUE(events.cancelled) << k.keep;
        EXPECT_NE(e, 0) << k.keep;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder)) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, k.left) << k.keep;
        if (!k.keep) {
            continue;
        }
        const auto kept = static_cast<std::int64_t>(fs::file_size(folder / "big.bin.part"));
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, 300000);
        // The kept data's size as Offset continues it; the whole file lands.
        events.client = nullptr;
        ASSERT_EQ(c.put_Priority(ftpPriorityNormal), 0);
        EXPECT_EQ(c.GetFile(local.string(), "pub/big.bin", std::nullopt, kept, &e), 0);
        EXPECT_EQ(e, 0);
        std::ifstream in(local, std::ios::binary);
        const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(body, std::string(300000, 'x'));
        EXPECT_FALSE(fs::exists(folder / "big.bin.part"));
    }
}

}  // namespace
}  // namespace quill
