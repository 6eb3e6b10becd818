// Socket primitives of both engines: creation with the fixed defaults,
// connect, accept, read and write with time-outs, graceful close and reset,
// input draining and the option bits of the server's socket library.
//
// Descriptors are always non-blocking underneath; every operation that can
// block is a readiness wait (wait.h) followed by one system call, so callers
// get blocking-style calls with time-outs on any thread. Failures return the
// error code (never an exception) and also leave it as the calling thread's
// last error. Sockets are not thread-safe: one thread uses a socket at a time
// (its owner); only a CancelToken may be touched from elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "netfoundation/address.h"
#include "netfoundation/errors.h"
#include "netfoundation/wait.h"

namespace quill::net {

enum class SocketType { Stream = 1, Datagram = 2 };

// Send and receive buffer sizes given to every stream socket.
inline constexpr int kSocketBufferSize = 65535;
// Listen backlog ceiling; 0 asks for the system maximum.
inline constexpr int kMaxBacklog = 200;

// Option bits of the server socket library (set_option).
inline constexpr std::uint32_t kSocketOptionBroadcast = 0x1;
inline constexpr std::uint32_t kSocketOptionDontRoute = 0x2;
inline constexpr std::uint32_t kSocketOptionKeepAlive = 0x4;
inline constexpr std::uint32_t kSocketOptionReuseAddress = 0x8;
inline constexpr std::uint32_t kSocketOptionNoDelay = 0x10;
inline constexpr std::uint32_t kSocketOptionInlineOob = 0x20;
inline constexpr std::uint32_t kSocketOptionExclusiveAddress = 0x40;
inline constexpr std::uint32_t kSocketOptionIPv6Only = 0x40000;
// Keep-alive timing applied to connected sockets (milliseconds).
inline constexpr int kKeepAliveTimeMs = 5000;
inline constexpr int kKeepAliveIntervalMs = 1000;

// Result of a transfer. error 0 with bytes 0 from a read means the peer
// closed its side.
struct IoResult {
    std::size_t bytes = 0;
    ErrorCode error = 0;
    bool ok() const { return error == 0; }
};

class Socket final {
  public:
    Socket() = default;
    // Takes over a descriptor (made non-blocking). family is 2 or 23.
    Socket(int descriptor, std::int32_t family, SocketType type = SocketType::Stream);
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Creates a socket of family 2 or 23. Stream sockets get 64 KiB buffers.
    // IPv6 sockets accept IPv4 peers too unless kSocketOptionIPv6Only is set.
    // Fails with qnErrorNetworkNotInitialized before any library initialised.
    ErrorCode open(std::int32_t family, SocketType type = SocketType::Stream);

    bool is_open() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    std::int32_t family() const { return family_; }
    SocketType type() const { return type_; }
    // Hands the descriptor to the caller; the socket becomes closed.
    int release();

    // Non-blocking connect, then a wait for completion. Expiry gives
    // qnErrorOperationTimeout; a refused connection qnErrorConnectionRefused.
    ErrorCode connect(const Endpoint& peer, Timeout timeout, const WaitOptions& options = {});
    ErrorCode bind(const Endpoint& local);
    // backlog 0 means the system maximum; above kMaxBacklog becomes kMaxBacklog.
    ErrorCode listen(int backlog);
    // Waits for a connection and accepts it into out (non-blocking, same
    // family as the listener). peer receives the remote endpoint when given.
    ErrorCode accept(Socket& out, Endpoint* peer, Timeout timeout, const WaitOptions& options = {});

    // Waits until readable, then receives once: up to length bytes.
    IoResult read(void* buffer, std::size_t length, Timeout timeout,
                  const WaitOptions& options = {});
    // Sends all bytes, waiting for room as needed; the time-out bounds the
    // whole call. On failure bytes tells how much went out.
    IoResult write(const void* buffer, std::size_t length, Timeout timeout,
                   const WaitOptions& options = {});
    // Single attempts without waiting; qnErrorOperationWouldBlock when the
    // call would have to wait. For layers (TLS) that drive their own waits.
    IoResult receive_now(void* buffer, std::size_t length);
    IoResult send_now(const void* buffer, std::size_t length);

    WaitResult wait(unsigned what, Timeout timeout, const WaitOptions& options = {},
                    unsigned* seen = nullptr) const;

    ErrorCode local_endpoint(Endpoint& out) const;
    ErrorCode peer_endpoint(Endpoint& out) const;
    bool is_listening() const;

    // Applies one option bit (see the constants above); success adds it to
    // options(). Keep-alive on a socket not yet connected is only recorded
    // and applied when connect completes. Unknown bits, or IPv6-only on an
    // IPv4 socket, give qnErrorInvalidOption.
    ErrorCode set_option(std::uint32_t bit);
    std::uint32_t options() const { return options_; }

    ErrorCode shutdown_send();
    // Graceful: a socket that is not listening is first shut down for
    // sending. Safe to call twice.
    void close();
    // Resets the connection (linger on with zero time-out), then closes.
    void abort();

  private:
    ErrorCode apply_keepalive();

    int fd_ = -1;
    std::int32_t family_ = kFamilyNone;
    SocketType type_ = SocketType::Stream;
    std::uint32_t options_ = 0;
};

// Opens a socket of the endpoint's family and connects it with a time-out.
ErrorCode connect_to(Socket& out, const Endpoint& peer, Timeout timeout,
                     const WaitOptions& options = {});

// Bounds of drain_input: discarding stops after max_bytes or max_ms even if
// the peer keeps sending, so a hostile client cannot pin a session thread.
struct DrainLimits {
    std::size_t max_bytes = 64 * 1024;
    std::int64_t max_ms = 5000;
    std::int64_t quiet_ms = 500;  // a wait this long without input ends the drain
    std::size_t chunk = 1024;     // bytes read and discarded per read
};

// Reads what is available without waiting; qnErrorOperationWouldBlock when
// nothing is. Lets a TLS layer drain through its own records.
using DrainReader = std::function<IoResult(void* buffer, std::size_t length)>;

// Reads and discards pending input until the peer is quiet for quiet_ms,
// closes, or a bound is reached (that is not an error). Stream sockets only
// (qnErrorProtocolNotSupported otherwise). A canceled wait gives
// qnErrorConnectionAborted. Returns the number of bytes discarded.
IoResult drain_input(Socket& socket, const DrainLimits& limits = {},
                     const WaitOptions& options = {}, const DrainReader& reader = {});

}  // namespace quill::net
