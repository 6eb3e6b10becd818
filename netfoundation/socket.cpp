#include "netfoundation/socket.h"

#include <algorithm>
#include <array>
#include <utility>

#include "netfoundation/library.h"
#include "netfoundation/trace_hooks.h"
#include "platform/event/event.h"
#include "platform/net/net.h"

namespace quill::net {
namespace {

namespace pn = platform::net;

pn::Endpoint to_platform(const Endpoint& e) {
    pn::Endpoint p;
    p.family = e.address.family;
    p.address = e.address.bytes;
    p.port = e.port;
    return p;
}

Endpoint from_platform(const pn::Endpoint& p) {
    Endpoint e;
    e.address.family = p.family;
    e.address.bytes = p.address;
    e.port = p.port;
    return e;
}

ErrorCode failed(int code) {
    set_last_error(static_cast<std::uint32_t>(code));
    return static_cast<ErrorCode>(code);
}

void trace(SocketCall call, int rc, int fd, std::int64_t a1 = 0, std::int64_t a2 = 0,
           const void* data = nullptr, std::size_t length = 0) {
    if (trace_sink() != nullptr) {
        trace_socket_call(
            {call, rc == 0 ? 0 : -1, static_cast<std::uint32_t>(rc), fd, a1, a2, data, length});
    }
}

// Milliseconds left of a time-out that started at `start`.
Timeout remaining(Timeout timeout, std::int64_t start) {
    if (timeout.is_infinite()) {
        return timeout;
    }
    const std::int64_t left = timeout.ms() - (platform::event::monotonic_ms() - start);
    return Timeout::milliseconds(std::max<std::int64_t>(left, 0));
}

ErrorCode wait_error(WaitResult r) {
    switch (r) {
        case WaitResult::Ready:
            return 0;
        case WaitResult::TimedOut:
            return qnErrorOperationTimeout;
        case WaitResult::Canceled:
            return qnErrorOperationCanceled;
        case WaitResult::Failed:
            break;
    }
    return error_code(last_error());
}

}  // namespace

Socket::Socket(int descriptor, std::int32_t family, SocketType type)
    : fd_(descriptor), family_(family), type_(type) {
    if (fd_ >= 0) {
        pn::adopt_descriptor(fd_);
    }
}

Socket::~Socket() {
    close();
}

Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      family_(std::exchange(other.family_, kFamilyNone)),
      type_(other.type_),
      options_(std::exchange(other.options_, 0)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        family_ = std::exchange(other.family_, kFamilyNone);
        type_ = other.type_;
        options_ = std::exchange(other.options_, 0);
    }
    return *this;
}

ErrorCode Socket::open(std::int32_t family, SocketType type) {
    close();
    if (!networking_started()) {
        return failed(qnErrorNetworkNotInitialized);
    }
    if (family != kFamilyIPv4 && family != kFamilyIPv6) {
        return failed(qnErrorProtocolFamily);
    }
    int fd = -1;
    const int rc = pn::open_socket(
        family, type == SocketType::Stream ? pn::Kind::Stream : pn::Kind::Datagram, &fd);
    trace(SocketCall::Socket, rc, fd, family, static_cast<int>(type));
    if (rc != 0) {
        return failed(rc);
    }
    fd_ = fd;
    family_ = family;
    type_ = type;
    options_ = 0;
    if (type == SocketType::Stream) {
        const int brc = pn::set_buffer_sizes(fd_, kSocketBufferSize);
        trace(SocketCall::SetSockOpt, brc, fd_, kSocketBufferSize);
    }
    if (family == kFamilyIPv6) {
        // One IPv6 listener serves both families unless asked otherwise.
        const int vrc = pn::set_flag_option(fd_, pn::Option::V6Only, false);
        trace(SocketCall::SetSockOpt, vrc, fd_, 27, 0);
    }
    return 0;
}

int Socket::release() {
    family_ = kFamilyNone;
    options_ = 0;
    return std::exchange(fd_, -1);
}

ErrorCode Socket::connect(const Endpoint& peer, Timeout timeout, const WaitOptions& options) {
    if (fd_ < 0) {
        return failed(qnErrorInvalidHandle);
    }
    if (const ErrorCode e = check_address(peer.address)) {
        return e;
    }
    if (peer.address.family != family_) {
        return failed(qnErrorProtocolAddress);
    }
    if (peer.port == 0) {
        return failed(qnErrorInvalidServicePort);
    }
    const int rc = pn::start_connect(fd_, to_platform(peer));
    trace(SocketCall::Connect, rc, fd_, peer.address.family, peer.port);
    if (rc != 0 && rc != qnErrorOperationWouldBlock) {
        return failed(rc);
    }
    if (rc != 0) {
        unsigned seen = 0;
        const WaitResult w = wait_descriptor(fd_, kWaitWrite, timeout, options, &seen);
        if (w != WaitResult::Ready) {
            return failed(static_cast<int>(wait_error(w)));
        }
        int pending = pn::pending_error(fd_);
        if (pending == 0 && (seen & (kWaitError | kWaitHangup)) != 0) {
            // An error condition without a pending error is a refusal.
            pending = qnErrorConnectionRefused;
        }
        if (pending != 0) {
            return failed(pending);
        }
    }
    if ((options_ & kSocketOptionKeepAlive) != 0) {
        apply_keepalive();
    }
    set_last_error(0);
    return 0;
}

ErrorCode Socket::bind(const Endpoint& local) {
    if (fd_ < 0) {
        return failed(qnErrorInvalidHandle);
    }
    if (const ErrorCode e = check_address(local.address)) {
        return e;
    }
    if (local.address.family != family_) {
        return failed(qnErrorProtocolAddress);
    }
    const int rc = pn::bind_to(fd_, to_platform(local));
    trace(SocketCall::Bind, rc, fd_, local.address.family, local.port);
    return rc == 0 ? 0 : failed(rc);
}

ErrorCode Socket::listen(int backlog) {
    if (fd_ < 0) {
        return failed(qnErrorInvalidHandle);
    }
    if (backlog < 0) {
        return failed(qnErrorInvalidParameter);
    }
    backlog = std::min(backlog, kMaxBacklog);
    const int rc = pn::listen_on(fd_, backlog);
    trace(SocketCall::Listen, rc, fd_, backlog);
    return rc == 0 ? 0 : failed(rc);
}

ErrorCode Socket::accept(Socket& out, Endpoint* peer, Timeout timeout, const WaitOptions& options) {
    if (fd_ < 0) {
        return failed(qnErrorInvalidHandle);
    }
    const std::int64_t start = platform::event::monotonic_ms();
    for (;;) {
        const WaitResult w = wait_descriptor(fd_, kWaitRead, remaining(timeout, start), options);
        if (w != WaitResult::Ready) {
            return failed(static_cast<int>(wait_error(w)));
        }
        int fd = -1;
        pn::Endpoint from;
        const int rc = pn::accept_one(fd_, &fd, &from);
        trace(SocketCall::Accept, rc, fd_, fd);
        if (rc == qnErrorOperationWouldBlock) {
            // Another thread took it, or the peer gave up before we got here.
            continue;
        }
        if (rc != 0) {
            return failed(rc);
        }
        out = Socket(fd, family_, type_);
        if (peer != nullptr) {
            *peer = from_platform(from);
        }
        set_last_error(0);
        return 0;
    }
}

IoResult Socket::receive_now(void* buffer, std::size_t length) {
    if (fd_ < 0) {
        return {0, failed(qnErrorInvalidHandle)};
    }
    if (buffer == nullptr && length != 0) {
        return {0, failed(qnErrorInvalidBuffer)};
    }
    std::size_t got = 0;
    const int rc = pn::receive(fd_, buffer, length, &got);
    if (trace_sink() != nullptr && rc != qnErrorOperationWouldBlock) {
        trace_socket_call({SocketCall::Recv, rc == 0 ? static_cast<std::int64_t>(got) : -1,
                           static_cast<std::uint32_t>(rc), fd_, static_cast<std::int64_t>(length),
                           0, buffer, got});
    }
    if (rc != 0) {
        return {0, failed(rc)};
    }
    return {got, 0};
}

IoResult Socket::send_now(const void* buffer, std::size_t length) {
    if (fd_ < 0) {
        return {0, failed(qnErrorInvalidHandle)};
    }
    if (buffer == nullptr && length != 0) {
        return {0, failed(qnErrorInvalidBuffer)};
    }
    std::size_t sent = 0;
    const int rc = pn::send_bytes(fd_, buffer, length, &sent);
    if (trace_sink() != nullptr && rc != qnErrorOperationWouldBlock) {
        trace_socket_call({SocketCall::Send, rc == 0 ? static_cast<std::int64_t>(sent) : -1,
                           static_cast<std::uint32_t>(rc), fd_, static_cast<std::int64_t>(length),
                           0, buffer, sent});
    }
    if (rc != 0) {
        return {0, failed(rc)};
    }
    return {sent, 0};
}

IoResult Socket::read(void* buffer, std::size_t length, Timeout timeout,
                      const WaitOptions& options) {
    if (fd_ < 0) {
        return {0, failed(qnErrorInvalidHandle)};
    }
    const std::int64_t start = platform::event::monotonic_ms();
    for (;;) {
        const WaitResult w = wait_descriptor(fd_, kWaitRead, remaining(timeout, start), options);
        if (w != WaitResult::Ready) {
            return {0, failed(static_cast<int>(wait_error(w)))};
        }
        IoResult r = receive_now(buffer, length);
        if (r.error != qnErrorOperationWouldBlock) {
            if (r.ok()) {
                set_last_error(0);
            }
            return r;
        }
    }
}

IoResult Socket::write(const void* buffer, std::size_t length, Timeout timeout,
                       const WaitOptions& options) {
    if (fd_ < 0) {
        return {0, failed(qnErrorInvalidHandle)};
    }
    if (buffer == nullptr && length != 0) {
        return {0, failed(qnErrorInvalidBuffer)};
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const std::int64_t start = platform::event::monotonic_ms();
    std::size_t done = 0;
    while (done < length) {
        const WaitResult w = wait_descriptor(fd_, kWaitWrite, remaining(timeout, start), options);
        if (w != WaitResult::Ready) {
            return {done, failed(static_cast<int>(wait_error(w)))};
        }
        const IoResult r = send_now(bytes + done, length - done);
        if (r.error == qnErrorOperationWouldBlock) {
            continue;
        }
        if (!r.ok()) {
            return {done, r.error};
        }
        done += r.bytes;
    }
    set_last_error(0);
    return {done, 0};
}

WaitResult Socket::wait(unsigned what, Timeout timeout, const WaitOptions& options,
                        unsigned* seen) const {
    return wait_descriptor(fd_, what, timeout, options, seen);
}

ErrorCode Socket::local_endpoint(Endpoint& out) const {
    out = Endpoint{};
    if (fd_ < 0) {
        return failed(qnErrorInvalidHandle);
    }
    pn::Endpoint p;
    const int rc = pn::local_endpoint(fd_, &p);
    trace(SocketCall::GetSockName, rc, fd_);
    if (rc != 0) {
        return failed(rc);
    }
    out = from_platform(p);
    return 0;
}

ErrorCode Socket::peer_endpoint(Endpoint& out) const {
    out = Endpoint{};
    if (fd_ < 0) {
        return failed(qnErrorInvalidHandle);
    }
    pn::Endpoint p;
    const int rc = pn::peer_endpoint(fd_, &p);
    if (rc != 0) {
        return failed(rc);
    }
    out = from_platform(p);
    return 0;
}

bool Socket::is_listening() const {
    return fd_ >= 0 && pn::is_listening(fd_);
}

ErrorCode Socket::apply_keepalive() {
    const int rc = pn::set_keepalive(fd_, kKeepAliveTimeMs, kKeepAliveIntervalMs);
    trace(SocketCall::SetSockOpt, rc, fd_, kSocketOptionKeepAlive, 1);
    return rc == 0 ? 0 : failed(rc);
}

ErrorCode Socket::set_option(std::uint32_t bit) {
    if (fd_ < 0) {
        return failed(qnErrorInvalidHandle);
    }
    int rc = 0;
    switch (bit) {
        case kSocketOptionBroadcast:
            if (family_ == kFamilyIPv6) {
                return 0;  // no broadcast in IPv6; the bit is dropped
            }
            rc = pn::set_flag_option(fd_, pn::Option::Broadcast, true);
            break;
        case kSocketOptionDontRoute:
            rc = pn::set_flag_option(fd_, pn::Option::DontRoute, true);
            break;
        case kSocketOptionKeepAlive: {
            pn::Endpoint peer;
            if (pn::peer_endpoint(fd_, &peer) != 0) {
                options_ |= bit;  // applied once connect completes
                return 0;
            }
            if (const ErrorCode e = apply_keepalive()) {
                return e;
            }
            options_ |= bit;
            return 0;
        }
        case kSocketOptionReuseAddress:
            rc = pn::set_flag_option(fd_, pn::Option::ReuseAddress, true);
            break;
        case kSocketOptionNoDelay:
            rc = pn::set_flag_option(fd_, pn::Option::NoDelay, true);
            break;
        case kSocketOptionInlineOob:
            rc = pn::set_flag_option(fd_, pn::Option::InlineOob, true);
            break;
        case kSocketOptionExclusiveAddress:
            rc = pn::set_flag_option(fd_, pn::Option::ReuseAddress, false);
            break;
        case kSocketOptionIPv6Only:
            if (family_ != kFamilyIPv6) {
                return failed(qnErrorInvalidOption);
            }
            rc = pn::set_flag_option(fd_, pn::Option::V6Only, true);
            break;
        default:
            return failed(qnErrorInvalidOption);
    }
    trace(SocketCall::SetSockOpt, rc, fd_, bit, 1);
    if (rc != 0) {
        return failed(rc);
    }
    options_ |= bit;
    return 0;
}

ErrorCode Socket::shutdown_send() {
    if (fd_ < 0) {
        return failed(qnErrorInvalidHandle);
    }
    const int rc = pn::shutdown_send(fd_);
    return rc == 0 ? 0 : failed(rc);
}

void Socket::close() {
    if (fd_ < 0) {
        return;
    }
    PreserveLastError keep;
    if (type_ == SocketType::Stream && !pn::is_listening(fd_)) {
        pn::shutdown_send(fd_);  // fails harmlessly on a socket never connected
    }
    pn::close_descriptor(fd_);
    trace(SocketCall::CloseSocket, 0, fd_);
    fd_ = -1;
    family_ = kFamilyNone;
    options_ = 0;
}

void Socket::abort() {
    if (fd_ < 0) {
        return;
    }
    PreserveLastError keep;
    if (type_ == SocketType::Stream) {
        pn::set_linger_reset(fd_);
    }
    pn::close_descriptor(fd_);
    trace(SocketCall::CloseSocket, 0, fd_);
    fd_ = -1;
    family_ = kFamilyNone;
    options_ = 0;
}

ErrorCode connect_to(Socket& out, const Endpoint& peer, Timeout timeout,
                     const WaitOptions& options) {
    if (const ErrorCode e = check_address(peer.address)) {
        return e;
    }
    Socket s;
    if (const ErrorCode e = s.open(peer.address.family)) {
        return e;
    }
    if (const ErrorCode e = s.connect(peer, timeout, options)) {
        s.abort();
        set_last_error(e);
        return e;
    }
    out = std::move(s);
    return 0;
}

IoResult drain_input(Socket& socket, const DrainLimits& limits, const WaitOptions& options,
                     const DrainReader& reader) {
    if (!socket.is_open()) {
        return {0, failed(qnErrorInvalidHandle)};
    }
    if (socket.type() != SocketType::Stream) {
        return {0, failed(qnErrorProtocolNotSupported)};
    }
    std::array<std::uint8_t, 4096> scratch{};
    const std::size_t chunk = std::clamp<std::size_t>(limits.chunk, 1, scratch.size());
    const std::int64_t start = platform::event::monotonic_ms();
    std::size_t discarded = 0;
    while (discarded < limits.max_bytes &&
           platform::event::monotonic_ms() - start < limits.max_ms) {
        const std::size_t want = std::min(chunk, limits.max_bytes - discarded);
        IoResult r =
            reader ? reader(scratch.data(), want) : socket.receive_now(scratch.data(), want);
        if (r.ok()) {
            if (r.bytes == 0) {
                break;  // the peer closed
            }
            discarded += r.bytes;
            continue;
        }
        if (r.error != qnErrorOperationWouldBlock) {
            return {discarded, failed(static_cast<int>(r.error))};
        }
        const std::int64_t left = limits.max_ms - (platform::event::monotonic_ms() - start);
        const WaitResult w = socket.wait(
            kWaitRead,
            Timeout::milliseconds(std::max<std::int64_t>(0, std::min(limits.quiet_ms, left))),
            options);
        if (w == WaitResult::TimedOut) {
            break;
        }
        if (w == WaitResult::Canceled) {
            return {discarded, failed(qnErrorConnectionAborted)};
        }
        if (w == WaitResult::Failed) {
            return {discarded, error_code(last_error())};
        }
    }
    set_last_error(0);
    return {discarded, 0};
}

}  // namespace quill::net
