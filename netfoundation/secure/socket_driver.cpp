#include "netfoundation/secure/socket_driver.h"

#include <chrono>

namespace quill::net {

namespace {

using Clock = std::chrono::steady_clock;

// One time-out shared by all the waits of a call.
class Deadline final {
  public:
    explicit Deadline(Timeout t)
        : infinite_(t.is_infinite()), end_(Clock::now() + std::chrono::milliseconds(t.ms())) {}
    Timeout remaining() const {
        if (infinite_) {
            return Timeout::infinite();
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
        return Timeout::milliseconds(left.count() > 0 ? left.count() : 0);
    }

  private:
    bool infinite_;
    Clock::time_point end_;
};

ErrorCode wait_error(WaitResult w) {
    switch (w) {
        case WaitResult::Ready:
            return 0;
        case WaitResult::TimedOut:
            return qnErrorOperationTimeout;
        case WaitResult::Canceled:
            return qnErrorOperationCanceled;
        case WaitResult::Failed:
            break;
    }
    ErrorCode code = error_code(last_error());
    return code != 0 ? code : qnErrorConnectionAborted;
}

ErrorCode failed(ErrorCode code) {
    set_last_error(code);
    return code;
}

// Sends everything the channel has queued.
ErrorCode flush(Socket& socket, SecureChannel& channel, const Deadline& deadline,
                const WaitOptions& options) {
    while (channel.has_output()) {
        std::span<const std::uint8_t> out = channel.output();
        IoResult r = socket.send_now(out.data(), out.size());
        if (r.ok()) {
            channel.consume_output(r.bytes);
            continue;
        }
        if (r.error != qnErrorOperationWouldBlock) {
            return r.error;
        }
        if (ErrorCode err = wait_error(socket.wait(kWaitWrite, deadline.remaining(), options));
            err != 0) {
            return err;
        }
    }
    return 0;
}

// Moves what has arrived into the channel; waits when nothing has and
// may_wait is set. Returns qnErrorOperationWouldBlock only when !may_wait.
ErrorCode fill(Socket& socket, SecureChannel& channel, const Deadline* deadline,
               const WaitOptions& options) {
    for (;;) {
        std::span<std::uint8_t> room = channel.input_space(kTlsReceiveBuffer);
        IoResult r = socket.receive_now(room.data(), room.size());
        if (r.ok()) {
            if (r.bytes == 0) {
                channel.input_ended();
            } else {
                channel.commit_input(r.bytes);
            }
            return 0;
        }
        if (r.error != qnErrorOperationWouldBlock || deadline == nullptr) {
            return r.error;
        }
        if (ErrorCode err = wait_error(socket.wait(kWaitRead, deadline->remaining(), options));
            err != 0) {
            return err;
        }
    }
}

// Drives the handshake until it is done. fill_deadline null means the
// caller must not wait for input: a want-read then ends the call with
// qnErrorOperationWouldBlock from fill().
ErrorCode drive_handshake(Socket& socket, SecureChannel& channel, const Deadline& send_deadline,
                          const Deadline* fill_deadline, const WaitOptions& options) {
    for (;;) {
        TlsResult r = channel.handshake();
        ErrorCode sent = flush(socket, channel, send_deadline, options);
        if (r.status == TlsStatus::Failed) {
            // The alert telling the peer why went out above, if it could.
            return failed(r.error);
        }
        if (sent != 0) {
            return failed(sent);
        }
        if (r.status == TlsStatus::Ok) {
            set_last_error(0);
            return 0;
        }
        if (r.status == TlsStatus::WantRead) {
            if (ErrorCode err = fill(socket, channel, fill_deadline, options); err != 0) {
                return failed(err);
            }
        }
    }
}

}  // namespace

ErrorCode tls_handshake(Socket& socket, SecureChannel& channel, Timeout timeout,
                        const WaitOptions& options) {
    Deadline deadline(timeout);
    return drive_handshake(socket, channel, deadline, &deadline, options);
}

ErrorCode tls_handshake_now(Socket& socket, SecureChannel& channel) {
    // A handshake flight fits the socket's buffer many times over, so the
    // sends do not have to wait either.
    Deadline none(Timeout::milliseconds(0));
    return drive_handshake(socket, channel, none, nullptr, {});
}

IoResult tls_read(Socket& socket, SecureChannel& channel, void* buffer, std::size_t length,
                  Timeout timeout, const WaitOptions& options) {
    Deadline deadline(timeout);
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (;;) {
        TlsResult r = channel.read({out, length});
        ErrorCode sent = flush(socket, channel, deadline, options);
        switch (r.status) {
            case TlsStatus::Ok:
                if (sent != 0 && r.bytes == 0) {
                    return {0, failed(sent)};
                }
                set_last_error(0);
                return {r.bytes, 0};
            case TlsStatus::Closed:
                set_last_error(0);
                return {0, 0};
            case TlsStatus::Failed:
                return {0, failed(r.error)};
            case TlsStatus::WantWrite:
                if (sent != 0) {
                    return {0, failed(sent)};
                }
                break;
            case TlsStatus::WantRead:
                if (sent != 0) {
                    return {0, failed(sent)};
                }
                if (ErrorCode err = fill(socket, channel, &deadline, options); err != 0) {
                    return {0, failed(err)};
                }
                break;
        }
    }
}

IoResult tls_read_now(Socket& socket, SecureChannel& channel, void* buffer, std::size_t length) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    Deadline none(Timeout::milliseconds(0));
    for (int round = 0; round < 2; ++round) {
        TlsResult r = channel.read({out, length});
        (void)flush(socket, channel, none, {});
        if (r.status == TlsStatus::Ok) {
            return {r.bytes, 0};
        }
        if (r.status == TlsStatus::Closed) {
            return {0, 0};
        }
        if (r.status == TlsStatus::Failed) {
            return {0, failed(r.error)};
        }
        if (round == 0) {
            ErrorCode err = fill(socket, channel, nullptr, {});
            if (err != 0 && err != qnErrorOperationWouldBlock) {
                return {0, failed(err)};
            }
            if (err == qnErrorOperationWouldBlock) {
                break;
            }
        }
    }
    return {0, failed(qnErrorOperationWouldBlock)};
}

IoResult tls_write(Socket& socket, SecureChannel& channel, const void* buffer, std::size_t length,
                   Timeout timeout, const WaitOptions& options) {
    Deadline deadline(timeout);
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::size_t taken = 0;
    while (taken < length) {
        TlsResult r = channel.write({in + taken, length - taken});
        taken += r.bytes;
        if (r.status == TlsStatus::Failed) {
            return {taken, failed(r.error)};
        }
        if (ErrorCode err = flush(socket, channel, deadline, options); err != 0) {
            return {taken, failed(err)};
        }
        if (r.status == TlsStatus::WantRead) {
            if (ErrorCode err = fill(socket, channel, &deadline, options); err != 0) {
                return {taken, failed(err)};
            }
        }
    }
    if (ErrorCode err = flush(socket, channel, deadline, options); err != 0) {
        return {taken, failed(err)};
    }
    set_last_error(0);
    return {taken, 0};
}

ErrorCode tls_shutdown(Socket& socket, SecureChannel& channel, Timeout timeout,
                       const WaitOptions& options, bool wait_for_peer) {
    Deadline deadline(timeout);
    channel.shutdown();
    if (ErrorCode err = flush(socket, channel, deadline, options); err != 0) {
        return failed(err);
    }
    std::uint8_t discard[1024];
    while (wait_for_peer && !channel.peer_closed()) {
        TlsResult r = channel.read(discard);
        ErrorCode sent = flush(socket, channel, deadline, options);
        if (r.status == TlsStatus::Failed) {
            return failed(r.error);
        }
        if (sent != 0) {
            return failed(sent);
        }
        if (r.status == TlsStatus::WantRead) {
            if (ErrorCode err = fill(socket, channel, &deadline, options); err != 0) {
                return failed(err);
            }
        }
    }
    if (wait_for_peer && !channel.peer_closed_cleanly()) {
        // The peer hung up instead: nothing can follow in clear text.
        return failed(qnErrorConnectionShutdown);
    }
    set_last_error(0);
    return 0;
}

}  // namespace quill::net
