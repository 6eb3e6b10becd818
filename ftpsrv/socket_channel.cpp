// Channel and Acceptor over the foundation's sockets. A cancel token ends
// waits from other threads, so shutdown() is safe while the owner reads.
#include <openssl/ssl.h>

#include <cerrno>
#include <memory>

#include "ftpsrv/channel.h"
#include "netfoundation/secure/channel.h"
#include "netfoundation/secure/credentials.h"
#include "netfoundation/secure/socket_driver.h"
#include "netfoundation/socket.h"
#include "platform/fs/confined.h"
#include "platform/net/net.h"

namespace quill::ftpsrv {

namespace {

net::Timeout to_timeout(int ms) {
    return ms < 0 ? net::Timeout::infinite() : net::Timeout::milliseconds(ms);
}

// Writes to a client are bounded so that a peer that stops reading cannot
// hold a session thread for ever.
constexpr int kWriteTimeoutMs = 60000;
constexpr int kBulkBufferBytes = 4 << 20;
// Ciphertext a data channel queues before it sends: fewer, larger sends
// cost less processor time per byte (a quarter less in the kernel at 1 MiB
// than at 256 KiB, measured on loopback), for 1 MiB of memory per transfer.
constexpr std::size_t kDataTlsOutput = 1 << 20;

// A listener on "::" takes IPv4 clients too and sees them as ::ffff:a.b.c.d;
// such a connection is an IPv4 connection in every respect that matters to
// FTP (PASV and PORT, the addresses announced and compared).
net::Endpoint without_ipv4_mapping(net::Endpoint ep) {
    const auto& b = ep.address.bytes;
    if (ep.address.family != net::kFamilyIPv6 || b[10] != 0xFF || b[11] != 0xFF) {
        return ep;
    }
    for (int i = 0; i < 10; ++i) {
        if (b[static_cast<std::size_t>(i)] != 0) {
            return ep;
        }
    }
    ep.address = net::ipv4_address(b[12], b[13], b[14], b[15]);
    return ep;
}

class SocketChannel final : public Channel {
  public:
    explicit SocketChannel(net::Socket s) : socket_(std::move(s)) {
        socket_.set_option(net::kSocketOptionNoDelay);
        socket_.local_endpoint(local_);
        socket_.peer_endpoint(peer_);
        local_ = without_ipv4_mapping(local_);
        peer_ = without_ipv4_mapping(peer_);
    }
    ~SocketChannel() override {
        if (tls_ && !abortive_) {
            // Data channels end with a close notification so that clients
            // see a complete transfer.
            net::tls_shutdown(socket_, *tls_, net::Timeout::milliseconds(2000));
        }
        if (abortive_) {
            socket_.abort();
        } else {
            socket_.close();
        }
    }

    IoStatus read(std::uint8_t* buf, std::size_t size, int timeout_ms, std::size_t& got) override {
        got = 0;
        if (cancel_.canceled()) {
            return IoStatus::Closed;
        }
        net::WaitOptions opts;
        opts.cancel = &cancel_;
        net::IoResult r;
        if (tls_) {
            r = net::tls_read(socket_, *tls_, buf, size, to_timeout(timeout_ms), opts);
        } else {
            // Bytes already waiting are taken without a readiness wait first,
            // which saves a system call per block of a bulk upload.
            r = socket_.receive_now(buf, size);
            if (r.error == net::qnErrorOperationWouldBlock) {
                r = socket_.read(buf, size, to_timeout(timeout_ms), opts);
            }
        }
        if (r.error == net::qnErrorOperationTimeout) {
            return IoStatus::Timeout;
        }
        if (r.error == net::qnErrorOperationCanceled || r.error == net::qnErrorConnectionAborted) {
            return IoStatus::Closed;
        }
        if (r.error != 0) {
            return IoStatus::Error;
        }
        if (r.bytes == 0) {
            return IoStatus::Closed;
        }
        got = r.bytes;
        return IoStatus::Ok;
    }

    IoStatus read_now(std::uint8_t* buf, std::size_t size, std::size_t& got) override {
        got = 0;
        if (cancel_.canceled()) {
            return IoStatus::Closed;
        }
        net::IoResult r =
            tls_ ? net::tls_read_now(socket_, *tls_, buf, size) : socket_.receive_now(buf, size);
        if (r.error == net::qnErrorOperationWouldBlock) {
            return IoStatus::Timeout;
        }
        if (r.error == net::qnErrorConnectionAborted) {
            return IoStatus::Closed;
        }
        if (r.error != 0) {
            return IoStatus::Error;
        }
        if (r.bytes == 0) {
            return IoStatus::Closed;
        }
        got = r.bytes;
        return IoStatus::Ok;
    }

    bool input_waiting() const override {
        if (tls_ && tls_->buffered_input() > 0) {
            return true;
        }
        return socket_.wait(net::kWaitRead, net::Timeout::milliseconds(0)) ==
               net::WaitResult::Ready;
    }

    bool write(const std::uint8_t* data, std::size_t size) override {
        if (cancel_.canceled()) {
            return false;
        }
        net::WaitOptions opts;
        opts.cancel = &cancel_;
        auto t = net::Timeout::milliseconds(kWriteTimeoutMs);
        return (tls_ ? net::tls_write(socket_, *tls_, data, size, t, opts)
                     : socket_.write(data, size, t, opts))
            .ok();
    }

    std::uint32_t start_tls(const std::shared_ptr<net::TlsCredentials>& credentials, int timeout_ms,
                            bool data_channel) override {
        std::unique_ptr<net::SecureChannel> ch = std::move(handshaking_);
        if (!ch) {
            if (net::ErrorCode e = new_server_channel(credentials, data_channel, ch)) {
                return e;
            }
        }
        net::WaitOptions opts;
        opts.cancel = &cancel_;
        if (net::ErrorCode e = net::tls_handshake(socket_, *ch, to_timeout(timeout_ms), opts)) {
            return e;
        }
        tls_ = std::move(ch);
        return 0;
    }

    std::uint32_t begin_tls(const std::shared_ptr<net::TlsCredentials>& credentials) override {
        if (tls_ || handshaking_) {
            return 0;
        }
        std::unique_ptr<net::SecureChannel> ch;
        if (net::ErrorCode e = new_server_channel(credentials, true, ch)) {
            return e;
        }
        net::ErrorCode e = net::tls_handshake_now(socket_, *ch);
        if (e == 0) {
            tls_ = std::move(ch);
        } else if (e == net::qnErrorOperationWouldBlock) {
            handshaking_ = std::move(ch);
        } else {
            return e;
        }
        return 0;
    }

    bool tls_started() const override { return tls_ || handshaking_; }

    std::uint32_t end_tls(int timeout_ms, std::string& leftover) override {
        leftover.clear();
        if (!tls_) {
            return 0;
        }
        net::WaitOptions opts;
        opts.cancel = &cancel_;
        net::ErrorCode e = net::tls_shutdown(socket_, *tls_, to_timeout(timeout_ms), opts, true);
        auto rest = tls_->unused_input();
        leftover.assign(reinterpret_cast<const char*>(rest.data()), rest.size());
        tls_.reset();
        return e;
    }

    bool tls_active() const override { return tls_ != nullptr; }
    void use_bulk_buffers() override {
        // The foundation gives every socket 64 KiB; a transfer wants room for
        // a few milliseconds of loopback or LAN traffic.
        platform::net::set_buffer_sizes(socket_.descriptor(), kBulkBufferBytes);
    }

    bool tls_resumed() const override { return tls_ != nullptr && tls_->resumed(); }

    bool send_file(const platform::fs::Fd& file, std::uint64_t offset, std::uint64_t& sent,
                   bool& supported) override {
        sent = 0;
        supported = tls_ == nullptr;
        if (!supported) {
            return false;
        }
        net::WaitOptions opts;
        opts.cancel = &cancel_;
        constexpr std::size_t kChunk = 16 << 20;
        for (;;) {
            std::size_t n = 0;
            int e =
                platform::fs::send_file_chunk(socket_.descriptor(), file, offset + sent, kChunk, n);
            if (e == 0 && n == 0) {
                return true;  // end of file
            }
            if (e == 0) {
                sent += n;
                continue;
            }
            if (e != EAGAIN && e != EWOULDBLOCK) {
                return false;
            }
            if (socket_.wait(net::kWaitWrite, net::Timeout::milliseconds(kWriteTimeoutMs), opts) !=
                net::WaitResult::Ready) {
                return false;
            }
        }
    }

    void shutdown() override { cancel_.cancel(); }
    void set_abortive_close() override { abortive_ = true; }
    net::Endpoint local_endpoint() const override { return local_; }
    net::Endpoint peer_endpoint() const override { return peer_; }

  private:
    // A data channel issues no session tickets (see Channel::start_tls)
    // and sends in large blocks.
    static net::ErrorCode new_server_channel(
        const std::shared_ptr<net::TlsCredentials>& credentials, bool data_channel,
        std::unique_ptr<net::SecureChannel>& out) {
        if (net::ErrorCode e = net::SecureChannel::server(credentials, out)) {
            return e;
        }
        if (data_channel) {
            out->set_output_high_water(kDataTlsOutput);
            if (out->native() != nullptr) {
                SSL_set_num_tickets(out->native(), 0);
            }
        }
        return 0;
    }

    net::Socket socket_;
    net::CancelToken cancel_;
    net::Endpoint local_;
    net::Endpoint peer_;
    std::unique_ptr<net::SecureChannel> tls_;
    // A handshake begun ahead of the transfer, completed by start_tls.
    std::unique_ptr<net::SecureChannel> handshaking_;
    bool abortive_ = false;
};

class SocketAcceptor final : public Acceptor {
  public:
    explicit SocketAcceptor(net::Socket s) : socket_(std::move(s)) {
        socket_.local_endpoint(local_);
    }

    IoStatus accept(std::unique_ptr<Channel>& out, int timeout_ms) override {
        if (cancel_.canceled()) {
            return IoStatus::Closed;
        }
        net::WaitOptions opts;
        opts.cancel = &cancel_;
        net::Socket client;
        net::ErrorCode e = socket_.accept(client, nullptr, to_timeout(timeout_ms), opts);
        if (e == net::qnErrorOperationTimeout) {
            return IoStatus::Timeout;
        }
        if (e == net::qnErrorOperationCanceled) {
            return IoStatus::Closed;
        }
        if (e != 0) {
            return IoStatus::Error;
        }
        out = std::make_unique<SocketChannel>(std::move(client));
        return IoStatus::Ok;
    }

    void shutdown() override { cancel_.cancel(); }
    void use_bulk_buffers() override {
        // Accepted connections inherit the listener's buffers, and the
        // window scale is fixed by the handshake: with the small default a
        // connection could never advertise more than 64 KiB.
        platform::net::set_buffer_sizes(socket_.descriptor(), kBulkBufferBytes);
    }
    net::Endpoint local_endpoint() const override { return local_; }

  private:
    net::Socket socket_;
    net::CancelToken cancel_;
    net::Endpoint local_;
};

}  // namespace

std::unique_ptr<Acceptor> open_acceptor(std::string_view address, int port, int backlog,
                                        std::uint32_t& error) {
    net::Endpoint ep;
    if (address.empty()) {
        ep.address = net::any_address(net::kFamilyIPv4);
    } else if (net::parse_address(address, 0, ep.address) < 0) {
        if (net::resolve_host(0, address, ep.address) < 0) {
            error = net::qnErrorInvalidAddress;
            return nullptr;
        }
    }
    ep.port = static_cast<std::uint16_t>(port);
    net::Socket s;
    if (net::ErrorCode e = s.open(ep.address.family)) {
        error = e;
        return nullptr;
    }
    s.set_option(net::kSocketOptionReuseAddress);
    if (net::ErrorCode e = s.bind(ep)) {
        error = e == net::qnErrorAddressInUse || e == net::qnErrorAccessDenied
                    ? net::qnErrorServerPortBound
                    : e;
        return nullptr;
    }
    if (net::ErrorCode e = s.listen(backlog)) {
        error = e;
        return nullptr;
    }
    error = 0;
    return std::make_unique<SocketAcceptor>(std::move(s));
}

std::unique_ptr<Acceptor> adopt_acceptor(int descriptor, std::uint32_t& error) {
    if (descriptor < 0 || !platform::net::is_listening(descriptor) ||
        !platform::net::is_stream(descriptor) || platform::net::adopt_descriptor(descriptor) != 0) {
        error = net::qnErrorInvalidHandle;
        return nullptr;
    }
    platform::net::Endpoint local;
    if (platform::net::local_endpoint(descriptor, &local) != 0) {
        error = net::qnErrorInvalidHandle;
        return nullptr;
    }
    error = 0;
    return std::make_unique<SocketAcceptor>(net::Socket(descriptor, local.family));
}

std::unique_ptr<Channel> connect_channel(const net::Endpoint& to, int timeout_ms,
                                         std::uint32_t& error) {
    net::Socket s;
    error = s.open(to.address.family);
    if (error != 0) {
        return nullptr;
    }
    platform::net::set_buffer_sizes(s.descriptor(), kBulkBufferBytes);
    error = s.connect(to, to_timeout(timeout_ms));
    if (error != 0) {
        return nullptr;
    }
    return std::make_unique<SocketChannel>(std::move(s));
}

}  // namespace quill::ftpsrv
