// The byte streams the server talks over. The session and the listener only
// see these interfaces, so a TLS layer can sit between the socket and the
// protocol, and tests can drive a session without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "netfoundation/address.h"

namespace quill::net {
class TlsCredentials;
}
namespace quill::platform::fs {
class Fd;
}

namespace quill::ftpsrv {

enum class IoStatus { Ok, Timeout, Closed, Error };

class Channel {
  public:
    virtual ~Channel() = default;
    // Waits up to timeout_ms (negative: without limit) for bytes and reads
    // at most `size` of them.
    virtual IoStatus read(std::uint8_t* buf, std::size_t size, int timeout_ms,
                          std::size_t& got) = 0;
    // Reads only what has already arrived, without waiting: Timeout when
    // nothing has. A channel that cannot tell always answers Timeout.
    virtual IoStatus read_now(std::uint8_t* buf, std::size_t size, std::size_t& got) {
        (void)buf;
        (void)size;
        got = 0;
        return IoStatus::Timeout;
    }
    // The peer has sent something that no read has taken yet (checked
    // without waiting). A channel that cannot tell answers false.
    virtual bool input_waiting() const { return false; }
    // Writes everything or fails.
    virtual bool write(const std::uint8_t* data, std::size_t size) = 0;
    bool write(std::string_view s) {
        return write(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    }
    // Safe from any thread: ends the stream so that a blocked read returns.
    virtual void shutdown() = 0;
    // Closing then resets the connection instead of ending it in order.
    virtual void set_abortive_close() = 0;
    // An IPv4 client of a listener on "::" has IPv4 endpoints here, not
    // IPv4-mapped IPv6 ones.
    virtual net::Endpoint local_endpoint() const = 0;
    virtual net::Endpoint peer_endpoint() const = 0;

    // Runs the server side of a TLS handshake; reads and writes are
    // encrypted from then on. Returns 0 or the error code. A data channel
    // issues no session tickets: an uploading client never reads them, and
    // unread bytes make its close a reset that would cut the upload short.
    // A handshake begun by begin_tls is completed here.
    virtual std::uint32_t start_tls(const std::shared_ptr<net::TlsCredentials>& credentials,
                                    int timeout_ms, bool data_channel = false) = 0;
    // Starts the server side of a data channel's handshake and takes it as
    // far as the client's bytes that have arrived allow, without waiting.
    // Returns 0 (finished or under way) or the error code.
    virtual std::uint32_t begin_tls(const std::shared_ptr<net::TlsCredentials>& credentials) {
        (void)credentials;
        return 0;
    }
    // A handshake has begun (it may not be complete yet).
    virtual bool tls_started() const { return tls_active(); }
    // Ends TLS with a close notification in both directions and goes on in
    // clear text; bytes that followed the peer's notification land in
    // `leftover`.
    virtual std::uint32_t end_tls(int timeout_ms, std::string& leftover) = 0;
    virtual bool tls_active() const = 0;
    // Large kernel buffers for bulk data (data connections).
    virtual void use_bulk_buffers() {}
    // The handshake resumed an earlier session (the control channel's).
    virtual bool tls_resumed() const = 0;

    // Sends a file's bytes from `offset` to its end without copying them
    // through the process, where the channel can (a plain socket). Returns
    // false when it cannot or when sending failed; `sent` counts what went.
    virtual bool send_file(const platform::fs::Fd& file, std::uint64_t offset, std::uint64_t& sent,
                           bool& supported) {
        sent = 0;
        supported = false;
        return false;
    }
};

class Acceptor {
  public:
    virtual ~Acceptor() = default;
    // Waits up to timeout_ms for a connection.
    virtual IoStatus accept(std::unique_ptr<Channel>& out, int timeout_ms) = 0;
    // Safe from any thread: makes a blocked accept return Closed.
    virtual void shutdown() = 0;
    // Large kernel buffers for the connections it accepts; set before they
    // arrive so that the window they agree on can use them.
    virtual void use_bulk_buffers() {}
    virtual net::Endpoint local_endpoint() const = 0;
};

// Opens a listening socket on `address` (empty: every address) and `port`
// (0: any free port). Returns null with the error code in `error`.
std::unique_ptr<Acceptor> open_acceptor(std::string_view address, int port, int backlog,
                                        std::uint32_t& error);

// Takes over a socket that is already listening. Returns null with the
// error code in `error` when the descriptor is not a listening stream socket.
std::unique_ptr<Acceptor> adopt_acceptor(int descriptor, std::uint32_t& error);

// Connects to an address (for active data connections, with large kernel
// buffers from the start).
std::unique_ptr<Channel> connect_channel(const net::Endpoint& to, int timeout_ms,
                                         std::uint32_t& error);

}  // namespace quill::ftpsrv
