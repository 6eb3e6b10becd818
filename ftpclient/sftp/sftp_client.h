// The SFTP version 3 client protocol over any byte pipe: requests, replies
// matched by id, and pipelined reads and writes for whole-file transfers.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ftpclient/sftp/sftp_wire.h"
#include "ftpclient/ssh/connection.h"
#include "netfoundation/errors.h"

namespace quill::sftp {

// Bytes of read requests kept outstanding, and the size of each.
inline constexpr std::uint32_t kReadSize = 32768;
inline constexpr std::size_t kReadWindow = 1024 * 1024;
// Writes go in 32 KiB pieces (not 4 KiB) with the same amount outstanding.
inline constexpr std::uint32_t kWriteSize = 32768;
inline constexpr std::size_t kWriteWindow = 1024 * 1024;
inline constexpr std::uint32_t kSmallTransfer = 8192;
// With limits@openssh.com, requests grow to the server's sizes up to these
// (our own packet limit bounds what a read may return).
inline constexpr std::uint32_t kMaxReadSize = 256 * 1024;
inline constexpr std::uint32_t kMaxWriteSize = 256 * 1024;
inline constexpr std::size_t kMaxReadWindow = 8 * 1024 * 1024;
inline constexpr std::size_t kReadsInFlight = 32;
// On a long round trip the reads outstanding must cover what the link moves
// meanwhile: a download's window grows with the time its OPEN took, by this
// much per millisecond (what fills 320 MiB/s), up to the ceiling and to a
// count of requests any server can be asked to queue. Asking for more than
// the link carries gains nothing: the surplus waits in sshd's channel
// buffer, which then costs it twice the CPU per byte (16 MiB at 50 ms moved
// a quarter more than 25 MiB over an 80 MiB/s link).
inline constexpr std::size_t kReadBytesPerRoundTripMs = 320 * 1024;
inline constexpr std::size_t kMaxLongLinkReadWindow = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxReadsInFlight = 128;
std::size_t read_window_for(std::size_t base, std::uint32_t read_size,
                            std::int64_t round_trip_ms);
// Enough writes outstanding that the channel always has data waiting when
// the server opens its window (sshd opens it in small steps as its
// subsystem drains it); more only grows the queue in front of the window.
inline constexpr std::size_t kMaxWriteWindow = 8 * 1024 * 1024;
inline constexpr std::size_t kWritesInFlight = 32;
// Room for the fields around the data in a DATA or WRITE packet.
inline constexpr std::uint32_t kPacketOverhead = 1024;
// First request id (ids below are never used).
inline constexpr std::uint32_t kFirstRequestId = 256;

// Receives file data in order; false stops the transfer (a local failure).
using DataSink = std::function<bool(std::span<const std::uint8_t>)>;
// Fills the buffer from the local side; returns the bytes given (0 at the
// end) or -1 on a local failure.
using DataSource = std::function<long(std::span<std::uint8_t>)>;
// Bytes moved so far; false cancels.
using ProgressFn = std::function<bool(std::uint64_t done)>;

class EarlyFlush;

class SftpClient final {
  public:
    SftpClient(ssh::ByteChannel& channel, int timeout_ms)
        : channel_(channel), timeout_ms_(timeout_ms) {}

    // Servers that need small transfers ("ROSSSH"): one 8 KiB request at a time.
    void use_small_transfers() {
        read_size_ = kSmallTransfer;
        read_window_ = kSmallTransfer;
        write_size_ = kSmallTransfer;
        write_window_ = kSmallTransfer;
        small_transfers_ = true;  // the server's limits do not raise them
    }

    // INIT and the version reply, then the server's limits when it has
    // the extension.
    net::ErrorCode init();
    // As init(), with REALPATH "." sent beside the limits query: `home` is
    // the answer, empty when the server gave none.
    net::ErrorCode start(std::string& home);
    net::ErrorCode realpath(const std::string& path, std::string& out);
    net::ErrorCode stat(const std::string& path, Attributes& out);
    // `keep_going` (optional) is asked before each READDIR; false cancels.
    net::ErrorCode list(const std::string& dir, std::vector<Entry>& out,
                        const std::function<bool()>& keep_going = {});
    net::ErrorCode remove(const std::string& path);
    net::ErrorCode make_directory(const std::string& path);
    net::ErrorCode remove_directory(const std::string& path);
    net::ErrorCode rename(const std::string& from, const std::string& to);
    net::ErrorCode set_attributes(const std::string& path, const Attributes& a);
    net::ErrorCode fstat(const Bytes& handle, Attributes& out);

    // Extensions; qnErrorOperationNotSupported when the server lacks them.
    bool has_extension(std::string_view name) const;
    const Extensions& extensions() const { return extensions_; }
    net::ErrorCode hardlink(const std::string& target, const std::string& link);
    net::ErrorCode statvfs(const std::string& path, FileSystemInfo& out);
    // Copies a whole remote file to another on the server side.
    net::ErrorCode copy_file(const std::string& from, const std::string& to);

    // The sizes in use (after the limits exchange, if any).
    std::uint32_t read_size() const { return read_size_; }
    std::size_t read_window() const { return read_window_; }
    std::uint32_t write_size() const { return write_size_; }
    std::size_t write_window() const { return write_window_; }
    // Checks that the directory can be opened.
    net::ErrorCode open_directory(const std::string& path);

    // Reads the file from `offset` to its end into the sink.
    net::ErrorCode download(const std::string& remote, std::uint64_t offset, const DataSink& sink,
                            const ProgressFn& progress);
    // STAT and OPEN for reading in one round trip, for a download that
    // needs the size first; the time both took is the link's round trip.
    net::ErrorCode open_for_download(const std::string& remote, Attributes& attrs, Bytes& handle,
                                     std::int64_t& round_trip_ms);
    // The download of a file open_for_download opened; closes the handle.
    net::ErrorCode download_opened(const Bytes& handle, std::uint64_t offset,
                                   std::int64_t round_trip_ms, const DataSink& sink,
                                   const ProgressFn& progress);
    // Writes the source into the file from `offset` (opened with flags).
    // Succeeds only when every write and the close were confirmed.
    net::ErrorCode upload(const std::string& remote, std::uint32_t flags, std::uint64_t offset,
                          const DataSource& source, const ProgressFn& progress);

    // Has uploads flushed to the server's disk while they go on (see
    // early_flush.h); none when not set.
    void set_early_flush(EarlyFlush* flush) { early_flush_ = flush; }

    std::uint32_t version() const { return version_; }
    // Status code of the last STATUS reply, or -1 after an error of our own.
    int last_status() const { return last_status_; }
    // A call that ends for a reason of its own (a cancel seen before any
    // request) has no server status to show either.
    net::ErrorCode fail_own(net::ErrorCode code) { return own_error(code); }

    // Opens a file for a stream; the handle is the caller's to close.
    net::ErrorCode open_file(const std::string& path, std::uint32_t flags, Bytes& handle) {
        return open(path, flags, handle);
    }
    net::ErrorCode close_file(const Bytes& handle) { return close(handle); }
    // One WRITE, answered before it returns.
    net::ErrorCode write_at(const Bytes& handle, std::uint64_t offset,
                            std::span<const std::uint8_t> data);
    // One READ: fills out (empty at the end of the file).
    net::ErrorCode read_at(const Bytes& handle, std::uint64_t offset, std::uint32_t length,
                           Bytes& out);

  private:
    friend class ReadAhead;
    std::uint32_t next_id() { return next_id_++; }
    net::ErrorCode send(const ssh::Message& m);
    // A WRITE framed around its data: the channel may take the frame's
    // buffer instead of copying it.
    net::ErrorCode send_frame(WriteFrame& frame, std::uint32_t id, std::uint64_t offset,
                              std::size_t length);
    net::ErrorCode receive(Bytes& packet, Reply& reply);
    // The next reply where it waits in the channel, `size` bytes of it;
    // the caller consumes them once done with the reply, before anything
    // else is sent or received.
    net::ErrorCode receive_view(Reply& reply, std::size_t& size);
    // Waits for the reply to `id`; replies to other ids are refused.
    net::ErrorCode wait(std::uint32_t id, Bytes& packet, Reply& reply);
    // Sends a request and waits for the reply that answers its id.
    net::ErrorCode round_trip(const ssh::Message& m, std::uint32_t id, Bytes& packet,
                              Reply& reply);
    // The error a STATUS reply stands for (0 for OK).
    net::ErrorCode status_error(const Reply& reply);
    net::ErrorCode simple(std::uint8_t type, const std::string& path,
                          const Attributes* attrs = nullptr);
    net::ErrorCode open(const std::string& path, std::uint32_t flags, Bytes& handle);
    net::ErrorCode get_handle(std::uint32_t id, Bytes& handle);
    // What an ATTRS or HANDLE reply (or the STATUS in their place) means.
    net::ErrorCode attributes_reply(const Reply& reply, Attributes& out);
    net::ErrorCode handle_reply(const Reply& reply, Bytes& handle);
    net::ErrorCode close(const Bytes& handle);
    // Closes a transfer's handle; the transfer's own failure wins.
    net::ErrorCode finish(const Bytes& handle, net::ErrorCode failure);
    // Sends an extended request built by `fill` and waits for its reply.
    net::ErrorCode extended(std::string_view name, const std::function<void(ssh::Message&)>& fill,
                            Bytes& packet, Reply& reply);
    net::ErrorCode extended_status(std::string_view name,
                                   const std::function<void(ssh::Message&)>& fill);
    net::ErrorCode exchange_versions();
    void query_limits();
    void apply_limits(const Reply& reply);
    // What a NAME reply with one name (or the STATUS in its place) means.
    net::ErrorCode name_reply(const Reply& reply, std::string& out);
    net::ErrorCode fsync(const Bytes& handle);
    net::ErrorCode own_error(net::ErrorCode code) {
        last_status_ = -1;
        return code;
    }

    ssh::ByteChannel& channel_;
    int timeout_ms_;
    std::uint32_t next_id_ = kFirstRequestId;
    std::uint32_t version_ = 0;
    Extensions extensions_;
    std::uint32_t read_size_ = kReadSize;
    std::size_t read_window_ = kReadWindow;
    std::uint32_t write_size_ = kWriteSize;
    std::size_t write_window_ = kWriteWindow;
    int last_status_ = 0;
    bool small_transfers_ = false;
    bool broken_ = false;  // the packet framing was lost
    EarlyFlush* early_flush_ = nullptr;
};

// Part of the status table: the error for a server status code.
net::ErrorCode error_for_status(std::uint32_t code);

}  // namespace quill::sftp
