#include "ftpclient/ssh/connection.h"

#include <algorithm>
#include <vector>

#include "ftpclient/ssh/messages.h"
#include "ftpclient/ssh/random.h"
#include "platform/event/event.h"
#include "platform/net/net.h"

namespace quill::ssh {
namespace pn = platform::net;
namespace pe = platform::event;

SshConnection::SshConnection(const SshSettings& settings,
                             std::unique_ptr<HostKeyVerifier> verifier)
    : settings_(settings), verifier_(std::move(verifier)) {
    timeout_ms_ = (settings.timeout_seconds > 0 ? settings.timeout_seconds : 60) * 1000;
    session_ = std::make_unique<SshSession>(settings, session_random(), verifier_.get());
}

SshConnection::~SshConnection() {
    if (fd_ >= 0) {
        pn::close_descriptor(fd_);
    }
}

net::ErrorCode SshConnection::open(const SshSettings& settings,
                                   std::unique_ptr<SshConnection>& out, std::string* why) {
    if (settings.host.empty()) {
        return net::qnErrorInvalidHostName;
    }
    if (!random_ready()) {
        return net::qnErrorSecurityNotInitialized;
    }
    net::ErrorCode e = 0;
    // We speak first; a server that answers with SSH-1 only gets a fresh
    // connection on which we wait for its line.
    for (const bool speak_first : {true, false}) {
        std::unique_ptr<HostKeyVerifier> verifier;
        if (!settings.known_hosts_file.empty()) {
            verifier = std::make_unique<KnownHostsFile>(settings.known_hosts_file,
                                                        settings.host_key_policy);
        }
        std::unique_ptr<SshConnection> c(new SshConnection(settings, std::move(verifier)));
        e = c->run_connect(speak_first, why);
        if (e == 0) {
            out = std::move(c);
            return 0;
        }
        if (!c->session_->spoke_too_early()) {
            break;
        }
    }
    return e;
}

net::ErrorCode SshConnection::run_connect(bool speak_first, std::string* why) {
    if (const net::ErrorCode e = connect_socket(); e != 0) {
        return e;
    }
    if (speak_first) {
        session_->speak_first();
    }
    const std::int64_t deadline = pe::monotonic_ms() + timeout_ms_;
    net::ErrorCode e = 0;
    while (e == 0 && !session_->ready()) {
        const std::int64_t left = deadline - pe::monotonic_ms();
        if (session_->closed()) {
            e = session_error();
        } else if (left <= 0) {
            e = net::qnErrorOperationTimeout;
        } else {
            e = pump(static_cast<int>(left));
        }
    }
    if (e != 0) {
        // The session's own finding explains more than the socket error
        // that followed it.
        if (session_->error() != 0) {
            e = session_->error();
        }
        if (why != nullptr) {
            *why = session_->error_text();
        }
    }
    return e;
}

net::ErrorCode SshConnection::session_error() const {
    const net::ErrorCode e = session_->error();
    return e != 0 ? e : net::qnErrorConnectionClosed;
}

net::ErrorCode SshConnection::connect_socket() {
    std::vector<pn::Endpoint> addresses;
    if (const int e = pn::resolve(settings_.host.c_str(), 0, &addresses); e != 0) {
        return e == 11001 ? net::qnErrorInvalidHostName : static_cast<net::ErrorCode>(e);
    }
    int last_error = net::qnErrorConnectionFailed;
    const std::int64_t deadline = pe::monotonic_ms() + timeout_ms_;
    for (pn::Endpoint ep : addresses) {
        ep.port = static_cast<std::uint16_t>(settings_.port);
        int fd = -1;
        if (pn::open_socket(ep.family, pn::Kind::Stream, &fd) != 0) {
            continue;
        }
        int e = pn::start_connect(fd, ep);
        if (e == 10035) {
            pe::PollItem item{fd, pe::kPollOut, 0};
            int perr = 0;
            const std::int64_t left = std::max<std::int64_t>(deadline - pe::monotonic_ms(), 0);
            e = pe::poll_items(&item, 1, left, &perr) > 0 ? pn::pending_error(fd)
                                                           : net::qnErrorOperationTimeout;
        }
        if (e != 0) {
            last_error = e;
            pn::close_descriptor(fd);
            continue;
        }
        // Requests and replies are small; waiting to coalesce them costs a
        // round trip each.
        (void)pn::set_flag_option(fd, pn::Option::NoDelay, true);
        (void)pn::set_flag_option(fd, pn::Option::InlineOob, true);
        if (settings_.keepalive) {
            (void)pn::set_keepalive(fd, 7200000, 1000);
        }
        fd_ = fd;
        return 0;
    }
    return static_cast<net::ErrorCode>(last_error);
}

net::ErrorCode SshConnection::flush() {
    if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
    } else if (out_pos_ > (1u << 20) && out_pos_ * 2 > out_.size()) {
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_pos_));
        out_pos_ = 0;
    }
    if (session_->has_output()) {
        session_->take_output(out_);
    }
    while (out_pos_ < out_.size()) {
        std::size_t sent = 0;
        const int e = pn::send_bytes(fd_, out_.data() + out_pos_, out_.size() - out_pos_, &sent);
        if (e == 10035) {
            break;
        }
        if (e != 0) {
            session_->connection_closed(static_cast<net::ErrorCode>(e));
            return static_cast<net::ErrorCode>(e);
        }
        out_pos_ += sent;
    }
    if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
    }
    return 0;
}

net::ErrorCode SshConnection::pump(int timeout_ms) {
    if (fd_ < 0) {
        return session_error();
    }
    if (const net::ErrorCode e = flush(); e != 0) {
        return e;
    }
    if (session_->closed()) {
        return 0;
    }
    pe::PollItem item{fd_, pe::kPollIn | (out_pos_ < out_.size() ? pe::kPollOut : 0u), 0};
    int perr = 0;
    if (pe::poll_items(&item, 1, timeout_ms, &perr) <= 0) {
        return 0;
    }
    if ((item.revents & (pe::kPollIn | pe::kPollHangup | pe::kPollError)) != 0) {
        Bytes& buffer = in_buffer_;
        if (buffer.size() != kSocketReadChunk) {
            buffer.resize(kSocketReadChunk);
        }
        // Take what is there in a few reads: more packets per round lets
        // the window logic see how full the pipe is.
        for (int round = 0; round < 8; ++round) {
            // Once packets flow they go straight into the packet reader.
            const std::span<std::uint8_t> direct = session_->receive_space(kSocketReadChunk);
            std::uint8_t* into = direct.empty() ? buffer.data() : direct.data();
            std::size_t got = 0;
            const int e = pn::receive(fd_, into, kSocketReadChunk, &got);
            if (e == 10035) {
                break;
            }
            if (e != 0 || got == 0) {
                session_->connection_closed(static_cast<net::ErrorCode>(e));
                break;
            }
            if (direct.empty()) {
                session_->receive(std::span<const std::uint8_t>(buffer.data(), got));
            } else {
                session_->received(got);
            }
            if (session_->closed() || got < kSocketReadChunk) {
                break;
            }
        }
        if (!session_->ready()) {
            // A server that sends its answers in pieces (Nagle's rule) holds
            // each next piece until the last one is acknowledged: during the
            // connect a delayed acknowledgement would cost a round trip.
            (void)pn::set_flag_option(fd_, pn::Option::QuickAck, true);
        }
    }
    return flush();
}

net::ErrorCode SshConnection::write(std::span<const std::uint8_t> data) {
    if (session_->closed()) {
        return session_error();
    }
    session_->send_data(data);
    return drain_backlog();
}

net::ErrorCode SshConnection::write_buffer(Bytes& data) {
    if (session_->closed()) {
        return session_error();
    }
    session_->send_buffer(data);
    return drain_backlog();
}

net::ErrorCode SshConnection::drain_backlog() {
    const std::int64_t deadline = pe::monotonic_ms() + timeout_ms_;
    if (const net::ErrorCode e = flush(); e != 0) {
        return e;
    }
    while (session_->pending_send() + (out_.size() - out_pos_) > kWriteBacklog) {
        if (session_->closed()) {
            return session_error();
        }
        const std::int64_t left = deadline - pe::monotonic_ms();
        if (left <= 0) {
            return net::qnErrorOperationTimeout;
        }
        if (const net::ErrorCode e = pump(static_cast<int>(left)); e != 0) {
            return e;
        }
    }
    return 0;
}

net::ErrorCode ByteChannel::peek(std::size_t n, std::span<const std::uint8_t>& out,
                                 int timeout_ms) {
    out = {};
    if (staged_pos_ == staged_.size()) {
        staged_.clear();
        staged_pos_ = 0;
    }
    while (staged_.size() - staged_pos_ < n) {
        if (staged_pos_ > 0) {
            staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(staged_pos_));
            staged_pos_ = 0;
        }
        const std::size_t have = staged_.size();
        staged_.resize(std::max(n, have + 65536));
        std::size_t got = 0;
        const net::ErrorCode e =
            read(std::span<std::uint8_t>(staged_.data() + have, staged_.size() - have), got,
                 timeout_ms);
        staged_.resize(have + got);
        if (e != 0) {
            return e;
        }
        if (got == 0) {
            return net::qnErrorConnectionClosed;
        }
    }
    out = std::span<const std::uint8_t>(staged_.data() + staged_pos_, n);
    return 0;
}

void ByteChannel::consume(std::size_t n) {
    staged_pos_ += std::min(n, staged_.size() - staged_pos_);
}

template <class Enough>
net::ErrorCode SshConnection::wait_for(Enough enough, int timeout_ms) {
    // The time-out runs from the last byte that came: a large reply on a
    // slow link is not late while it keeps arriving.
    const int limit = timeout_ms < 0 ? timeout_ms_ : timeout_ms;
    std::int64_t deadline = pe::monotonic_ms() + limit;
    std::size_t had = session_->available();
    while (!enough()) {
        if (session_->available() > had) {
            had = session_->available();
            deadline = pe::monotonic_ms() + limit;
        }
        if (session_->eof_received() || session_->channel_closed()) {
            return net::qnErrorConnectionClosed;
        }
        if (session_->closed()) {
            return session_error();
        }
        const std::int64_t left = deadline - pe::monotonic_ms();
        if (left <= 0) {
            return net::qnErrorOperationTimeout;
        }
        if (const net::ErrorCode e = pump(static_cast<int>(left)); e != 0) {
            return e;
        }
    }
    return 0;
}

net::ErrorCode SshConnection::read(std::span<std::uint8_t> out, std::size_t& got,
                                   int timeout_ms) {
    got = 0;
    const net::ErrorCode e = wait_for([&] { return session_->available() > 0; }, timeout_ms);
    if (e == net::qnErrorConnectionClosed) {
        return 0;  // the end of the data
    }
    if (e != 0) {
        return e;
    }
    got = session_->read_data(out);
    (void)flush();
    return 0;
}

bool SshConnection::SideChannel::gone() const {
    const SideState s = c_.session_->side_state();
    return s == SideState::refused || s == SideState::closed || c_.session_->closed();
}

net::ErrorCode SshConnection::SideChannel::write(std::span<const std::uint8_t> data) {
    c_.session_->open_side_channel();
    if (gone()) {
        return net::qnErrorConnectionClosed;
    }
    c_.session_->side_send_data(data);
    return c_.flush();
}

net::ErrorCode SshConnection::SideChannel::read(std::span<std::uint8_t> out, std::size_t& got,
                                                int timeout_ms) {
    got = 0;
    const std::int64_t deadline =
        pe::monotonic_ms() + (timeout_ms < 0 ? c_.timeout_ms_ : timeout_ms);
    while (c_.session_->side_available() == 0) {
        if (gone()) {
            return net::qnErrorConnectionClosed;
        }
        const std::int64_t left = deadline - pe::monotonic_ms();
        if (left <= 0) {
            return net::qnErrorOperationTimeout;
        }
        if (const net::ErrorCode e = c_.pump(static_cast<int>(left)); e != 0) {
            return e;
        }
    }
    got = c_.session_->side_read_data(out);
    (void)c_.flush();
    return 0;
}

void SshConnection::SideChannel::send_eof() {
    c_.session_->close_side_channel();
    (void)c_.flush();
}

net::ErrorCode SshConnection::peek(std::size_t n, std::span<const std::uint8_t>& out,
                                   int timeout_ms) {
    if (session_->ssh1() != nullptr) {
        return ByteChannel::peek(n, out, timeout_ms);
    }
    out = {};
    if (const net::ErrorCode e =
            wait_for([&] { return session_->available() >= n; }, timeout_ms);
        e != 0) {
        return e;
    }
    out = session_->received_data().first(n);
    return 0;
}

void SshConnection::consume(std::size_t n) {
    if (session_->ssh1() != nullptr) {
        ByteChannel::consume(n);
        return;
    }
    session_->consume_data(n);
    (void)flush();
}

void SshConnection::send_eof() {
    session_->send_eof();
    (void)flush();
}

void SshConnection::close() {
    if (fd_ < 0) {
        return;
    }
    session_->send_eof();
    session_->disconnect(msg::kReasonByApplication, "disconnected by user");
    (void)flush();
    pn::close_descriptor(fd_);
    fd_ = -1;
}

}  // namespace quill::ssh
