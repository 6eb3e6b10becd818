#include "netfoundation/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net_fixture.h"
#include "netfoundation/dispatcher.h"
#include "netfoundation/errors.h"
#include "netfoundation/trace_hooks.h"

namespace quill::net {
namespace {

using testing::NetworkTest;

class SocketTest : public NetworkTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(SocketTest, ConnectAcceptAndEchoOnLoopback) {
    const std::int32_t family = GetParam();
    if (family == kFamilyIPv6 && !ipv6_available()) {
        GTEST_SKIP() << "no IPv6 on this machine";
    }
    Socket listener;
    const Endpoint where = listen_on_loopback(listener, family);
    EXPECT_TRUE(listener.is_listening());

    Socket client;
    ASSERT_EQ(connect_to(client, where, kGenerous), 0u);
    Socket server;
    Endpoint peer;
    ASSERT_EQ(listener.accept(server, &peer, kGenerous), 0u);
    EXPECT_EQ(server.family(), family);
    EXPECT_EQ(peer.address, loopback_address(family));

    Endpoint client_local;
    ASSERT_EQ(client.local_endpoint(client_local), 0u);
    EXPECT_EQ(client_local, peer);
    Endpoint server_seen;
    ASSERT_EQ(client.peer_endpoint(server_seen), 0u);
    EXPECT_EQ(server_seen, where);

    const std::string hello = "220 ready\r\n";
    IoResult w = server.write(hello.data(), hello.size(), kGenerous);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.bytes, hello.size());
    char buffer[64];
    std::string got;
    while (got.size() < hello.size()) {
        IoResult r = client.read(buffer, sizeof buffer, kGenerous);
        ASSERT_TRUE(r.ok());
        ASSERT_GT(r.bytes, 0u);
        got.append(buffer, r.bytes);
    }
    EXPECT_EQ(got, hello);

    // A graceful close reads as end of data on the other side.
    server.close();
    IoResult eof = client.read(buffer, sizeof buffer, kGenerous);
    EXPECT_TRUE(eof.ok());
    EXPECT_EQ(eof.bytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, SocketTest, ::testing::Values(kFamilyIPv4, kFamilyIPv6),
                         [](const auto& param_info) {
                             return param_info.param == kFamilyIPv4 ? "IPv4" : "IPv6";
                         });

class SocketErrors : public NetworkTest {};

TEST_F(SocketErrors, RefusedConnectReportsRefusal) {
    // A port that was just free: bind, note it, close without listening.
    Socket probe;
    Endpoint where{loopback_address(kFamilyIPv4), 0};
    ASSERT_EQ(probe.open(kFamilyIPv4), 0u);
    ASSERT_EQ(probe.bind(where), 0u);
    ASSERT_EQ(probe.local_endpoint(where), 0u);
    probe.close();

    Socket client;
    EXPECT_EQ(connect_to(client, where, kGenerous), qnErrorConnectionRefused);
    EXPECT_EQ(last_error(), to_hresult(qnErrorConnectionRefused));
    EXPECT_FALSE(client.is_open());
}

TEST_F(SocketErrors, ConnectToAFullBacklogTimesOut) {
    // A listener that never accepts: once its queue is full the system drops
    // further connection requests, so a connect can only end by time-out.
    Socket listener;
    const Endpoint where = listen_on_loopback(listener, kFamilyIPv4, 1);
    std::vector<Socket> queued;
    bool timed_out = false;
    for (int i = 0; i < 16 && !timed_out; ++i) {
        Socket client;
        const auto start = std::chrono::steady_clock::now();
        const ErrorCode e = connect_to(client, where, Timeout::seconds(1));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (e == 0) {
            queued.push_back(std::move(client));
            continue;
        }
        ASSERT_EQ(e, qnErrorOperationTimeout);
        EXPECT_EQ(error_text(0u), "The specified operation has timed out");
        EXPECT_GE(elapsed, std::chrono::milliseconds(800));
        EXPECT_LT(elapsed, std::chrono::seconds(4));
        timed_out = true;
    }
    EXPECT_TRUE(timed_out) << "the backlog never filled";
}

TEST_F(SocketErrors, BadArguments) {
    Socket s;
    EXPECT_EQ(s.open(5), qnErrorProtocolFamily);
    EXPECT_EQ(s.connect({loopback_address(kFamilyIPv4), 21}, kGenerous), qnErrorInvalidHandle);
    char byte;
    EXPECT_EQ(s.read(&byte, 1, kGenerous).error, qnErrorInvalidHandle);

    ASSERT_EQ(s.open(kFamilyIPv4), 0u);
    EXPECT_EQ(s.connect({AddressRecord{}, 21}, kGenerous), qnErrorInvalidAddress);
    EXPECT_EQ(s.connect({loopback_address(kFamilyIPv6), 21}, kGenerous), qnErrorProtocolAddress);
    EXPECT_EQ(s.connect({loopback_address(kFamilyIPv4), 0}, kGenerous), qnErrorInvalidServicePort);
    EXPECT_EQ(s.listen(-1), qnErrorInvalidParameter);
    EXPECT_EQ(s.write(nullptr, 5, kGenerous).error, qnErrorInvalidBuffer);
    EXPECT_EQ(s.set_option(0x100), qnErrorInvalidOption);
    EXPECT_EQ(s.set_option(kSocketOptionIPv6Only), qnErrorInvalidOption);
    EXPECT_EQ(s.set_option(kSocketOptionNoDelay), 0u);
    EXPECT_EQ(s.set_option(kSocketOptionKeepAlive), 0u);  // recorded until connected
    EXPECT_EQ(s.options(), kSocketOptionNoDelay | kSocketOptionKeepAlive);

    // A second bind of the same port is in use.
    Socket listener;
    const Endpoint where = listen_on_loopback(listener, kFamilyIPv4);
    Socket again;
    ASSERT_EQ(again.open(kFamilyIPv4), 0u);
    EXPECT_EQ(again.bind(where), qnErrorAddressInUse);
}

TEST_F(SocketErrors, WaitsAreCanceledFromAnotherThread) {
    Socket listener;
    const Endpoint where = listen_on_loopback(listener, kFamilyIPv4);
    Socket client;
    ASSERT_EQ(connect_to(client, where, kGenerous), 0u);
    Socket server;
    ASSERT_EQ(listener.accept(server, nullptr, kGenerous), 0u);
    CancelToken cancel;
    WaitOptions options;
    options.cancel = &cancel;
    std::thread canceler([&] { cancel.cancel(); });
    char byte;
    // Whether the cancel lands before or during the wait, the read ends with it.
    const IoResult r = client.read(&byte, 1, Timeout::infinite(), options);
    canceler.join();
    EXPECT_EQ(r.error, qnErrorOperationCanceled);
    Socket none;
    EXPECT_EQ(listener.accept(none, nullptr, Timeout::infinite(), options),
              qnErrorOperationCanceled);
    cancel.reset();
    EXPECT_EQ(listener.accept(none, nullptr, Timeout::seconds(0), options),
              qnErrorOperationTimeout);
}

TEST_F(SocketErrors, AbortResetsThePeer) {
    Socket listener;
    const Endpoint where = listen_on_loopback(listener, kFamilyIPv4);
    Socket client;
    ASSERT_EQ(connect_to(client, where, kGenerous), 0u);
    Socket server;
    ASSERT_EQ(listener.accept(server, nullptr, kGenerous), 0u);
    server.abort();
    char byte;
    const IoResult r = client.read(&byte, 1, kGenerous);
    EXPECT_EQ(r.error, qnErrorConnectionReset);
    EXPECT_EQ(error_text(0u), "Network connection aborted by remote host");
}

class Drain : public NetworkTest {
  protected:
    void SetUp() override {
        NetworkTest::SetUp();
        const Endpoint where = listen_on_loopback(listener, kFamilyIPv4);
        ASSERT_EQ(connect_to(client, where, kGenerous), 0u);
        ASSERT_EQ(listener.accept(server, nullptr, kGenerous), 0u);
    }
    Socket listener, client, server;
};

TEST_F(Drain, DiscardsPendingInputUntilQuiet) {
    const std::string junk(10000, 'x');
    ASSERT_TRUE(client.write(junk.data(), junk.size(), kGenerous).ok());
    DrainLimits limits;
    limits.quiet_ms = 200;
    const IoResult r = drain_input(server, limits);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.bytes, junk.size());
    // Nothing is left to read afterwards.
    char byte;
    EXPECT_EQ(server.receive_now(&byte, 1).error, qnErrorOperationWouldBlock);
}

TEST_F(Drain, StopsAtTheByteBoundWhenThePeerNeverPauses) {
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::string junk(4096, 'y');
        while (!stop) {
            if (!client.write(junk.data(), junk.size(), Timeout::seconds(5)).ok()) {
                break;
            }
        }
    });
    DrainLimits limits;
    limits.max_bytes = 256 * 1024;
    const IoResult r = drain_input(server, limits);
    stop = true;
    server.abort();  // unblocks the flooding writer
    flood.join();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.bytes, limits.max_bytes);
}

TEST_F(Drain, EndsWhenThePeerCloses) {
    ASSERT_TRUE(client.write("abc", 3, kGenerous).ok());
    client.close();
    DrainLimits limits;
    limits.quiet_ms = 5000;  // must not be waited for
    const auto start = std::chrono::steady_clock::now();
    const IoResult r = drain_input(server, limits);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.bytes, 3u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(Drain, CanceledDrainReportsAbort) {
    CancelToken cancel;
    cancel.cancel();
    WaitOptions options;
    options.cancel = &cancel;
    EXPECT_EQ(drain_input(server, {}, options).error, qnErrorConnectionAborted);
}

TEST_F(Drain, OnlyForStreamSockets) {
    Socket datagram;
    ASSERT_EQ(datagram.open(kFamilyIPv4, SocketType::Datagram), 0u);
    EXPECT_EQ(drain_input(datagram).error, qnErrorProtocolNotSupported);
}

TEST_F(SocketErrors, NoNetworkWaitUnderTheGlobalLock) {
    Library lib("locked");
    Socket listener;
    const Endpoint where = listen_on_loopback(listener, kFamilyIPv4);
    Dispatcher elsewhere;
    std::thread([&] {
        std::lock_guard held(lib.lock());
        EXPECT_FALSE(elsewhere.send([] {}));
        EXPECT_EQ(last_error(), to_hresult(qnErrorThreadDeadlock));
    }).join();

    std::lock_guard held(lib.lock());
    Socket client;
    EXPECT_EQ(connect_to(client, where, kGenerous), qnErrorThreadDeadlock);
    char byte;
    EXPECT_EQ(listener.read(&byte, 1, Timeout::infinite()).error, qnErrorThreadDeadlock);
    AddressRecord r;
    EXPECT_EQ(resolve_host(0, "localhost", r), -1);
    EXPECT_EQ(last_error(), to_hresult(qnErrorThreadDeadlock));
}

// The trace hooks see the calls while a sink is installed, and nothing after.
TEST_F(SocketErrors, TraceSinkObservesSocketCalls) {
    struct Seen {
        std::vector<SocketCall> calls;
    } seen;
    const TraceSink sink{&seen,
                         [](void* ctx, const SocketCallRecord& r) {
                             static_cast<Seen*>(ctx)->calls.push_back(r.call);
                         },
                         nullptr};
    set_trace_sink(&sink);
    Socket s;
    ASSERT_EQ(s.open(kFamilyIPv4), 0u);
    s.close();
    set_trace_sink(nullptr);
    ASSERT_EQ(s.open(kFamilyIPv4), 0u);
    s.close();
    ASSERT_FALSE(seen.calls.empty());
    EXPECT_EQ(seen.calls.front(), SocketCall::Socket);
    EXPECT_EQ(seen.calls.back(), SocketCall::CloseSocket);
    EXPECT_EQ(std::count(seen.calls.begin(), seen.calls.end(), SocketCall::Socket), 1);
}

}  // namespace
}  // namespace quill::net
