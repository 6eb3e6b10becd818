// The socket driver's own paths: time-outs, cancellation, a peer that hangs
// up during the handshake, and reads that must not wait.
#include <gtest/gtest.h>

#include <thread>

#include "netfoundation/library.h"
#include "netfoundation/secure/socket_driver.h"
#include "netfoundation/secure/tests/secure_env.h"

namespace quill::net {
namespace {

using testing::SecureEnv;

class SecureDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library_.Initialise());
        local_.address = loopback_address(kFamilyIPv4);
        ASSERT_EQ(listener_.open(kFamilyIPv4), 0u);
        ASSERT_EQ(listener_.bind(local_), 0u);
        ASSERT_EQ(listener_.listen(4), 0u);
        ASSERT_EQ(listener_.local_endpoint(local_), 0u);
        ASSERT_EQ(connect_to(client_, local_, Timeout::seconds(20)), 0u);
        ASSERT_EQ(listener_.accept(server_, nullptr, Timeout::seconds(20)), 0u);
        ClientChannelParams params;
        params.target_name = "localhost";
        ASSERT_EQ(SecureChannel::client(SecureEnv::get().client(), params, channel_), 0u);
    }
    void TearDown() override { library_.Uninitialise(); }

    Library library_{"driver tests"};
    Endpoint local_;
    Socket listener_;
    Socket client_;
    Socket server_;
    std::unique_ptr<SecureChannel> channel_;
};

TEST_F(SecureDriver, SilentPeerTimesOut) {
    EXPECT_EQ(tls_handshake(client_, *channel_, Timeout::milliseconds(150)),
              qnErrorOperationTimeout);
    EXPECT_EQ(error_code(last_error()), qnErrorOperationTimeout);
}

TEST_F(SecureDriver, CanceledWaitEnds) {
    CancelToken token;
    token.cancel();
    WaitOptions options;
    options.cancel = &token;
    EXPECT_EQ(tls_handshake(client_, *channel_, Timeout::seconds(20), options),
              qnErrorOperationCanceled);
}

TEST_F(SecureDriver, PeerHangingUpMidHandshakeFails) {
    server_.close();
    ErrorCode err = tls_handshake(client_, *channel_, Timeout::seconds(20));
    // Either the close is seen as the end of the stream, or the send of the
    // ClientHello already meets the reset.
    EXPECT_TRUE(err == qnErrorSecurityContext || err == qnErrorConnectionReset ||
                err == qnErrorConnectionAborted)
        << err;
}

TEST_F(SecureDriver, ServerSideAndReadsThatDoNotWait) {
    std::unique_ptr<SecureChannel> server_channel;
    ASSERT_EQ(SecureChannel::server(SecureEnv::get().server("good"), server_channel), 0u);
    ErrorCode server_result = 1;
    std::thread server_thread(
        [&] { server_result = tls_handshake(server_, *server_channel, Timeout::seconds(20)); });
    ASSERT_EQ(tls_handshake(client_, *channel_, Timeout::seconds(20)), 0u);
    server_thread.join();
    ASSERT_EQ(server_result, 0u);

    char buf[64];
    IoResult now = tls_read_now(server_, *server_channel, buf, sizeof buf);
    EXPECT_EQ(now.error, qnErrorOperationWouldBlock);
    std::string text = "NOOP\r\n";
    ASSERT_TRUE(tls_write(client_, *channel_, text.data(), text.size(), Timeout::seconds(20)).ok());
    IoResult r = tls_read(server_, *server_channel, buf, sizeof buf, Timeout::seconds(20));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::string(buf, r.bytes), text);

    // Input drained through the channel, as the server does before it
    // answers an overlong command line.
    std::string junk(3000, 'j');
    ASSERT_TRUE(tls_write(client_, *channel_, junk.data(), junk.size(), Timeout::seconds(20)).ok());
    ASSERT_EQ(tls_shutdown(client_, *channel_, Timeout::seconds(20)), 0u);
    IoResult drained = drain_input(server_, {}, {}, [&](void* b, std::size_t n) {
        return tls_read_now(server_, *server_channel, b, n);
    });
    EXPECT_EQ(drained.bytes, junk.size());
    EXPECT_TRUE(server_channel->peer_closed_cleanly());
}

}  // namespace
}  // namespace quill::net
