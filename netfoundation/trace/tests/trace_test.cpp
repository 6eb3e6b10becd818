// The trace loader and the stand-in module: where the module may come from,
// the version check, and a trace with credentials redacted.
#include "netfoundation/trace/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "netfoundation/library.h"
#include "netfoundation/secure/channel.h"
#include "netfoundation/secure/tests/secure_env.h"
#include "netfoundation/socket.h"
#include "netfoundation/trace/redact.h"
#include "netfoundation/trace_hooks.h"

namespace quill::net {
namespace {

std::string env_path(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TraceRedaction, PasswordsAndAccountsAreReplaced) {
    const std::pair<std::string, std::string> cases[] = {
        {"PASS hunter2\r\n", "PASS ****\r\n"},
        {"pass hunter2\r\n", "pass ****\r\n"},
        {"ACCT shop17\r\n", "ACCT ****\r\n"},
        {"USER clerk\r\nPASS hunter2\r\nSYST\r\n", "USER clerk\r\nPASS ****\r\nSYST\r\n"},
        {"  PASS   spaced out  \n", "  PASS   ****\n"},
        {"PASS\r\n", "PASS\r\n"},
        {"PASS hunter2", "PASS ****"},
        {"PASSIVE mode\r\n", "PASSIVE mode\r\n"},
        {"331 Password required for clerk\r\n", "331 Password required for clerk\r\n"},
        {"RETR PASS hunter2\r\n", "RETR PASS hunter2\r\n"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) {
        std::string out;
        bool changed = redact_credentials(in, out);
        EXPECT_EQ(out, want) << in;
        EXPECT_EQ(changed, in != want) << in;
        // The same text arriving in two pieces split anywhere, and one byte
        // at a time as a user types it, gives the same trace.
        for (std::size_t cut = 0; cut <= in.size(); ++cut) {
            CredentialRedactor stream;
            std::string pieces;
            stream.feed(std::string_view(in).substr(0, cut), pieces);
            stream.feed(std::string_view(in).substr(cut), pieces);
            EXPECT_EQ(pieces, want) << in << " cut at " << cut;
        }
        CredentialRedactor typed;
        std::string bytes;
        for (char c : in) {
            typed.feed(std::string_view(&c, 1), bytes);
        }
        EXPECT_EQ(bytes, want) << in;
    }
}

// Pieces that need not continue one another (two channels on one thread, a
// descriptor number used again) are read both ways; the reading that
// withholds a password wins.
TEST(TraceRedaction, PiecesOfUnrelatedStreams) {
    struct Case {
        std::vector<std::string> pieces;
        std::string want;
    };
    const Case cases[] = {
        // A binary upload ended mid-line, then another session logs in.
        {{"\x01\x02"
          "data",
          "PASS hunter2\r\n"},
         "\x01\x02"
         "dataPASS ****\r\n"},
        {{"end of\nPA", "PASS hunter2\r\n"}, "end of\nPAPASS ****\r\n"},
        // A line really split in the middle is still one line.
        {{"PASS hun", "ter2\r\n"}, "PASS ****\r\n"},
        {{"PA", "SS hunter2\r\n"}, "PASS ****\r\n"},
        {{"USER clerk\r\n", "PASS hunter2\r\n"}, "USER clerk\r\nPASS ****\r\n"},
        {{"RETR a", "b\r\nPASS x\r\n"}, "RETR ab\r\nPASS ****\r\n"},
    };
    for (const Case& c : cases) {
        CredentialRedactor stream;
        std::string out;
        for (const std::string& piece : c.pieces) {
            stream.feed_piece(piece, out);
        }
        EXPECT_EQ(out, c.want) << c.want;
    }
}

class TraceModule : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library_.Initialise());
        module_ = env_path("QUILL_TEST_TRACE_MODULE");
        ASSERT_FALSE(module_.empty());
    }
    void TearDown() override {
        unload_trace_module();
        set_trace_module_path("");
        library_.Uninitialise();
    }

    Library library_{"trace tests"};
    std::string module_;
    testing::TempDir tmp_;
};

TEST_F(TraceModule, OnlyAbsolutePathsAndMatchingVersions) {
    EXPECT_EQ(trace_module_install_path().front(), '/');
    EXPECT_FALSE(set_trace_module_path("libquilltrace.so"));
    EXPECT_FALSE(set_trace_module_path("./libquilltrace.so"));
    std::string file = tmp_.path() + "/t.log";

    ASSERT_TRUE(set_trace_module_path(tmp_.path() + "/absent/libquilltrace.so"));
    EXPECT_FALSE(start_tracing(file, 0));
    EXPECT_FALSE(trace_module_loaded());
    EXPECT_EQ(trace_sink(), nullptr);

    ASSERT_TRUE(set_trace_module_path(env_path("QUILL_TEST_TRACE_OLD_MODULE")));
    EXPECT_FALSE(start_tracing(file, 0));
    EXPECT_FALSE(trace_module_loaded());

    ASSERT_TRUE(set_trace_module_path(module_));
    EXPECT_TRUE(start_tracing(file, 0));
    EXPECT_TRUE(trace_module_loaded());
    EXPECT_NE(trace_sink(), nullptr);
    stop_tracing();
    EXPECT_EQ(trace_sink(), nullptr);
    EXPECT_TRUE(trace_module_loaded());  // stays until shutdown
    EXPECT_FALSE(start_tracing("", 0));
}

TEST_F(TraceModule, TraceIsPrivateAndRedacted) {
    ASSERT_TRUE(set_trace_module_path(module_));
    std::string file = tmp_.path() + "/ftp.trace";
    std::ofstream(file) << "old\n";
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(start_tracing(file, kTraceHexDump));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Plain command traffic over the foundation's sockets.
    Socket listener;
    ASSERT_EQ(listener.open(kFamilyIPv4), 0u);
    Endpoint local;
    local.address = loopback_address(kFamilyIPv4);
    ASSERT_EQ(listener.bind(local), 0u);
    ASSERT_EQ(listener.listen(1), 0u);
    ASSERT_EQ(listener.local_endpoint(local), 0u);
    Socket client;
    ASSERT_EQ(connect_to(client, local, Timeout::seconds(20)), 0u);
    Socket server;
    ASSERT_EQ(listener.accept(server, nullptr, Timeout::seconds(20)), 0u);
    std::string login = "USER clerk\r\nPASS hunter2\r\nACCT shop17\r\n";
    ASSERT_TRUE(client.write(login.data(), login.size(), Timeout::seconds(20)).ok());
    std::string got;
    while (got.size() < login.size()) {
        char buf[256];
        IoResult r = server.read(buf, sizeof buf, Timeout::seconds(20));
        ASSERT_TRUE(r.ok());
        ASSERT_GT(r.bytes, 0u);
        got.append(buf, r.bytes);
    }
    EXPECT_EQ(got, login);  // redaction touches the trace, never the data
    // A password line that reaches the reader in two receives.
    const std::string split_login = "PASS hunter3\r\n";
    ASSERT_TRUE(client.write(split_login.data(), split_login.size(), Timeout::seconds(20)).ok());
    got.clear();
    while (got.size() < split_login.size()) {
        char buf[8];
        IoResult r = server.read(buf, sizeof buf, Timeout::seconds(20));
        ASSERT_TRUE(r.ok());
        ASSERT_GT(r.bytes, 0u);
        got.append(buf, r.bytes);
    }
    EXPECT_EQ(got, split_login);

    // The secure channel's plaintext buffers.
    auto& env = testing::SecureEnv::get();
    std::unique_ptr<SecureChannel> tc;
    std::unique_ptr<SecureChannel> ts;
    ClientChannelParams params;
    params.target_name = "localhost";
    ASSERT_EQ(SecureChannel::client(env.client(), params, tc), 0u);
    ASSERT_EQ(SecureChannel::server(env.server("good"), ts), 0u);
    for (int i = 0; i < 5 && !(tc->established() && ts->established()); ++i) {
        tc->handshake();
        ts->feed(tc->output());
        tc->consume_output(tc->output().size());
        ts->handshake();
        tc->feed(ts->output());
        ts->consume_output(ts->output().size());
    }
    std::string secret = "PASS tlssecret\r\n";
    ASSERT_EQ(
        tc->write({reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()}).status,
        TlsStatus::Ok);
    ts->feed(tc->output());
    tc->consume_output(tc->output().size());
    std::uint8_t plain[64];
    TlsResult r = ts->read(plain);
    ASSERT_EQ(r.status, TlsStatus::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), r.bytes), secret);
    // One password line in two records.
    for (std::string piece : {"PASS tls", "split9\r\n"}) {
        ASSERT_EQ(
            tc->write({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}).status,
            TlsStatus::Ok);
        ts->feed(tc->output());
        tc->consume_output(tc->output().size());
        r = ts->read(plain);
        ASSERT_EQ(r.status, TlsStatus::Ok);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), r.bytes), piece);
    }

    // Tracing leaves the caller's error alone.
    errno = 4321;
    trace_format(kTraceInfo, "%s", "marker line");
    EXPECT_EQ(errno, 4321);

    stop_tracing();
    std::string text = slurp(file);
    EXPECT_NE(text.find("send("), std::string::npos) << text;
    EXPECT_NE(text.find("recv("), std::string::npos);
    EXPECT_NE(text.find("Encrypted buffer of 16 bytes"), std::string::npos);
    EXPECT_NE(text.find("Decrypted buffer of 16 bytes"), std::string::npos);
    EXPECT_NE(text.find("marker line"), std::string::npos);
    EXPECT_NE(text.find("PASS ****"), std::string::npos);
    EXPECT_NE(text.find("USER clerk"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("shop17"), std::string::npos);
    EXPECT_EQ(text.find("tlssecret"), std::string::npos);
    EXPECT_EQ(text.find("ter3"), std::string::npos) << text;
    EXPECT_EQ(text.find("split9"), std::string::npos) << text;
    EXPECT_EQ(text.find("68 75 6e 74 65 72"), std::string::npos);  // "hunter" in hex
}

TEST_F(TraceModule, NoTraceMeansNoSink) {
    ASSERT_TRUE(set_trace_module_path(module_));
    std::string file = tmp_.path() + "/off.trace";
    EXPECT_EQ(trace_sink(), nullptr);
    ::umask(0);  // a new trace file is private whatever the umask
    ASSERT_TRUE(start_tracing(file, 0));
    ::umask(022);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(start_tracing(file, 0));
    stop_tracing();
    EXPECT_NE(trace_sink(), nullptr);  // one user still tracing
    stop_tracing();
    EXPECT_EQ(trace_sink(), nullptr);
    stop_tracing();  // one too many is ignored
    EXPECT_EQ(trace_sink(), nullptr);
    // Without the data flag the module writes messages but no dumps.
    ASSERT_TRUE(start_tracing(file, 0));
    trace_message(kTraceHexDump, "ABCD", 4);
    stop_tracing();
    EXPECT_EQ(slurp(file).find("41 42 43 44"), std::string::npos);
}

// Socket calls go on in other threads while tracing is switched on and off.
TEST_F(TraceModule, StartAndStopWhileOtherThreadsTrace) {
    ASSERT_TRUE(set_trace_module_path(module_));
    std::string file = tmp_.path() + "/busy.trace";
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&stop] {
            SocketCallRecord rec{SocketCall::Send, 6, 0, 5, 0, 0, "PASS x\r\n", 8};
            while (!stop.load()) {
                trace_socket_call(rec);
                trace_format(kTraceInfo, "Encrypted buffer of %ld bytes", 8L);
                trace_message(kTraceHexDump, "PASS x\r\n", 8);
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(start_tracing(file, kTraceHexDump));
        stop_tracing();
    }
    stop = true;
    for (auto& w : workers) {
        w.join();
    }
    std::string text = slurp(file);
    EXPECT_EQ(text.find("PASS x"), std::string::npos);
}

}  // namespace
}  // namespace quill::net
