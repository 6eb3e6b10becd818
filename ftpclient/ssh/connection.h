// The socket under an SshSession: connects, moves bytes between the socket
// and the protocol core, and offers the session channel as a blocking byte
// pipe with time-outs. SFTP talks to ByteChannel only, so it runs over any
// pipe (tests use an in-memory one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ftpclient/ssh/known_hosts.h"
#include "ftpclient/ssh/session.h"
#include "ftpclient/ssh/settings.h"
#include "netfoundation/errors.h"

namespace quill::ssh {

class ByteChannel {
  public:
    virtual ~ByteChannel() = default;
    // Queues all bytes; waits while too much is still unsent.
    virtual net::ErrorCode write(std::span<const std::uint8_t> data) = 0;
    // As write(), but the channel may keep `data`'s storage instead of
    // copying it; `data` then comes back holding other storage to fill
    // (of any size), else as it was.
    virtual net::ErrorCode write_buffer(Bytes& data) { return write(data); }
    // Waits up to timeout_ms (negative: the session's time-out) for at
    // least one byte. got == 0 with 0 returned means end of data.
    virtual net::ErrorCode read(std::span<std::uint8_t> out, std::size_t& got,
                                int timeout_ms) = 0;
    // Bytes that read() can return without waiting.
    virtual std::size_t readable() const = 0;
    virtual void send_eof() = 0;
    // Waits up to timeout_ms (negative: the session's time-out) until n
    // bytes can be seen at once and shows them where they wait, valid
    // until the next call on the channel; consume() then drops them. A
    // pipe that ends first gives qnErrorConnectionClosed. Readers use
    // either these or read(), not both. This form reads into a buffer of
    // its own; a channel that keeps its bytes whole shows them in place.
    virtual net::ErrorCode peek(std::size_t n, std::span<const std::uint8_t>& out,
                                int timeout_ms);
    virtual void consume(std::size_t n);

  private:
    std::vector<std::uint8_t> staged_;
    std::size_t staged_pos_ = 0;
};

// Unsent channel bytes above which write() waits for the server.
inline constexpr std::size_t kWriteBacklog = 4u * 1024 * 1024;
inline constexpr std::size_t kSocketReadChunk = 256u * 1024;

class SshConnection final : public ByteChannel {
  public:
    // Connects, authenticates and starts the subsystem; fails with the
    // session's error, or qnErrorOperationTimeout.
    // `why`, when given, receives the session's explanation of a failure.
    static net::ErrorCode open(const SshSettings& settings, std::unique_ptr<SshConnection>& out,
                               std::string* why = nullptr);
    ~SshConnection() override;

    net::ErrorCode write(std::span<const std::uint8_t> data) override;
    net::ErrorCode write_buffer(Bytes& data) override;
    net::ErrorCode read(std::span<std::uint8_t> out, std::size_t& got, int timeout_ms) override;
    std::size_t readable() const override { return session_->available(); }
    void send_eof() override;
    net::ErrorCode peek(std::size_t n, std::span<const std::uint8_t>& out,
                        int timeout_ms) override;
    void consume(std::size_t n) override;

    // One round: send what is due, wait up to timeout_ms for the socket,
    // feed what arrived. An error only when the connection is gone.
    net::ErrorCode pump(int timeout_ms);
    // Orderly end: EOF, DISCONNECT, close.
    void close();

    // The subsystem on a second channel, opened at its first write. Its
    // write never waits (it carries only small requests); its read fails
    // once the server refused or closed it, which leaves the main channel
    // as it was.
    ByteChannel& side_channel() { return side_; }

    SshSession& session() { return *session_; }
    const SshSession& session() const { return *session_; }
    int socket() const { return fd_; }

  private:
    class SideChannel final : public ByteChannel {
      public:
        explicit SideChannel(SshConnection& c) : c_(c) {}
        net::ErrorCode write(std::span<const std::uint8_t> data) override;
        net::ErrorCode read(std::span<std::uint8_t> out, std::size_t& got,
                            int timeout_ms) override;
        std::size_t readable() const override { return c_.session_->side_available(); }
        void send_eof() override;

      private:
        bool gone() const;
        SshConnection& c_;
    };

    SshConnection(const SshSettings& settings, std::unique_ptr<HostKeyVerifier> verifier);
    net::ErrorCode connect_socket();
    // Connects the socket and drives the session until the channel is ready.
    net::ErrorCode run_connect(bool speak_first, std::string* why);
    net::ErrorCode flush();
    // Sends what is due and waits while too much is still unsent.
    net::ErrorCode drain_backlog();
    net::ErrorCode session_error() const;
    // Pumps until `enough` holds, the channel ends or the time is up.
    template <class Enough>
    net::ErrorCode wait_for(Enough enough, int timeout_ms);

    SshSettings settings_;
    std::unique_ptr<HostKeyVerifier> verifier_;
    std::unique_ptr<SshSession> session_;
    int fd_ = -1;
    Bytes out_;
    std::size_t out_pos_ = 0;
    // Kept between rounds: a fresh 256 KiB buffer each time costs a
    // zeroing pass and, past the allocator's mapping threshold, page faults.
    Bytes in_buffer_;
    int timeout_ms_ = 60000;
    SideChannel side_{*this};
};

}  // namespace quill::ssh
