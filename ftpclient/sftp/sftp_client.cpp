#include "ftpclient/sftp/sftp_client.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "ftpclient/sftp/early_flush.h"
#include "platform/event/event.h"

namespace quill::sftp {

net::ErrorCode error_for_status(std::uint32_t code) {
    switch (code) {
        case status::kOk:
            return 0;
        case status::kEof:
            return net::qnErrorEndOfFile;
        case status::kNoSuchFile:
            return net::qnErrorFileNotFound;
        case status::kPermissionDenied:
            return net::qnErrorAccessDenied;
        case status::kFailure:
            return net::qnErrorServerTransactionFailed;
        case status::kBadMessage:
            return net::qnErrorInvalidServerResponse;
        case status::kNoConnection:
            return net::qnErrorNotConnected;
        case status::kConnectionLost:
            return net::qnErrorConnectionAborted;
        case status::kOpUnsupported:
            return net::qnErrorOperationNotSupported;
        default:
            return net::qnErrorUnexpectedServerResponse;
    }
}

std::size_t read_window_for(std::size_t base, std::uint32_t read_size, std::int64_t round_trip_ms) {
    if (round_trip_ms <= 0) {
        return base;
    }
    const std::size_t ceiling = std::max(
        base, std::min(kMaxLongLinkReadWindow, std::size_t{read_size} * kMaxReadsInFlight));
    const std::uint64_t wanted =
        static_cast<std::uint64_t>(round_trip_ms) * kReadBytesPerRoundTripMs;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(wanted, base, ceiling));
}

net::ErrorCode SftpClient::send(const ssh::Message& m) {
    if (broken_) {
        return own_error(net::qnErrorConnectionClosed);
    }
    Bytes packet;
    ssh::put_string(packet, m.payload());
    return channel_.write(packet);
}

net::ErrorCode SftpClient::send_frame(WriteFrame& frame, std::uint32_t id, std::uint64_t offset,
                                      std::size_t length) {
    if (broken_) {
        return own_error(net::qnErrorConnectionClosed);
    }
    const net::ErrorCode e = channel_.write_buffer(frame.seal_buffer(id, offset, length));
    frame.renew();
    return e;
}

net::ErrorCode SftpClient::receive_view(Reply& reply, std::size_t& size) {
    size = 0;
    if (broken_) {
        return own_error(net::qnErrorConnectionClosed);
    }
    std::span<const std::uint8_t> head;
    if (const net::ErrorCode e = channel_.peek(4, head, timeout_ms_); e != 0) {
        return own_error(e);
    }
    const std::uint32_t n = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                            (std::uint32_t{head[2]} << 8) | head[3];
    // Larger packets would stall the reader; the session cannot go on.
    if (n == 0 || n > kMaxPacket) {
        // The rest of that packet would be taken for the next ones: nothing
        // more can be read or sent on this channel.
        broken_ = true;
        channel_.send_eof();
        return own_error(net::qnErrorInvalidPacketSize);
    }
    std::span<const std::uint8_t> whole;
    if (const net::ErrorCode e = channel_.peek(std::size_t{4} + n, whole, timeout_ms_); e != 0) {
        return own_error(e);
    }
    size = std::size_t{4} + n;
    if (!parse_reply(whole.subspan(4), reply)) {
        channel_.consume(size);
        size = 0;
        return own_error(net::qnErrorInvalidPacketData);
    }
    return 0;
}

net::ErrorCode SftpClient::receive(Bytes& packet, Reply& reply) {
    Reply view;
    std::size_t size = 0;
    if (const net::ErrorCode e = receive_view(view, size); e != 0) {
        return e;
    }
    std::span<const std::uint8_t> whole;
    (void)channel_.peek(size, whole, timeout_ms_);
    packet.assign(whole.begin() + 4, whole.end());
    channel_.consume(size);
    (void)parse_reply(packet, reply);
    return 0;
}

net::ErrorCode SftpClient::round_trip(const ssh::Message& m, std::uint32_t id, Bytes& packet,
                                      Reply& reply) {
    if (const net::ErrorCode e = send(m); e != 0) {
        return e;
    }
    return wait(id, packet, reply);
}

net::ErrorCode SftpClient::wait(std::uint32_t id, Bytes& packet, Reply& reply) {
    if (const net::ErrorCode e = receive(packet, reply); e != 0) {
        return e;
    }
    if (reply.id != id) {
        return own_error(net::qnErrorInvalidPacketId);
    }
    return 0;
}

net::ErrorCode SftpClient::status_error(const Reply& reply) {
    std::uint32_t code = 0;
    std::string message;
    if (reply.type != fxp::kStatus || !parse_status(reply.body, code, message)) {
        return own_error(net::qnErrorInvalidServerResponse);
    }
    last_status_ = static_cast<int>(code);
    return error_for_status(code);
}

net::ErrorCode SftpClient::init() {
    if (const net::ErrorCode e = exchange_versions(); e != 0) {
        return e;
    }
    query_limits();
    return 0;
}

net::ErrorCode SftpClient::start(std::string& home) {
    home.clear();
    if (const net::ErrorCode e = exchange_versions(); e != 0) {
        return e;
    }
    // Neither request depends on the other's answer: one round trip for both.
    std::optional<std::uint32_t> limits_id;
    if (!small_transfers_ && has_extension(ext::kLimits)) {
        limits_id = next_id();
        ssh::Message m(fxp::kExtended);
        m.u32(*limits_id).string(ext::kLimits);
        if (const net::ErrorCode e = send(m); e != 0) {
            return e;
        }
    }
    const std::uint32_t home_id = next_id();
    ssh::Message m(fxp::kRealpath);
    m.u32(home_id).string(std::string_view("."));
    if (const net::ErrorCode e = send(m); e != 0) {
        return e;
    }
    bool home_done = false;
    while (limits_id || !home_done) {
        Bytes packet;
        Reply reply;
        if (const net::ErrorCode e = receive(packet, reply); e != 0) {
            return e;
        }
        if (limits_id && reply.id == *limits_id) {
            apply_limits(reply);
            limits_id.reset();
        } else if (reply.id == home_id && !home_done) {
            // A server that cannot tell its directory still serves.
            (void)name_reply(reply, home);
            home_done = true;
        } else {
            return own_error(net::qnErrorInvalidPacketId);
        }
    }
    return 0;
}

net::ErrorCode SftpClient::exchange_versions() {
    ssh::Message m(fxp::kInit);
    m.u32(3);
    if (const net::ErrorCode e = send(m); e != 0) {
        return e;
    }
    Bytes packet;
    Reply reply;
    if (const net::ErrorCode e = receive(packet, reply); e != 0) {
        return e == net::qnErrorOperationTimeout ? net::qnErrorNotConnected : e;
    }
    if (reply.type != fxp::kVersion) {
        return own_error(net::qnErrorUnexpectedServerResponse);
    }
    if (!parse_version(reply.body, version_, extensions_)) {
        return own_error(net::qnErrorInvalidServerResponse);
    }
    if (version_ >= 4) {
        return own_error(net::qnErrorProtocolNotSupported);
    }
    return 0;
}

net::ErrorCode SftpClient::realpath(const std::string& path, std::string& out) {
    const std::uint32_t id = next_id();
    ssh::Message m(fxp::kRealpath);
    m.u32(id).string(path);
    Bytes packet;
    Reply reply;
    if (const net::ErrorCode e = round_trip(m, id, packet, reply); e != 0) {
        return e;
    }
    return name_reply(reply, out);
}

net::ErrorCode SftpClient::name_reply(const Reply& reply, std::string& out) {
    if (reply.type == fxp::kStatus) {
        const net::ErrorCode e = status_error(reply);
        return e != 0 ? e : own_error(net::qnErrorUnexpectedServerResponse);
    }
    std::vector<Entry> names;
    if (reply.type != fxp::kName || !parse_names(reply.body, names) || names.size() != 1) {
        return own_error(net::qnErrorUnexpectedServerResponse);
    }
    out = names[0].name;
    return 0;
}

net::ErrorCode SftpClient::stat(const std::string& path, Attributes& out) {
    const std::uint32_t id = next_id();
    ssh::Message m(fxp::kStat);
    m.u32(id).string(path);
    Bytes packet;
    Reply reply;
    if (const net::ErrorCode e = round_trip(m, id, packet, reply); e != 0) {
        return e;
    }
    return attributes_reply(reply, out);
}

net::ErrorCode SftpClient::attributes_reply(const Reply& reply, Attributes& out) {
    if (reply.type == fxp::kStatus) {
        (void)status_error(reply);
        return net::qnErrorFileNotFound;
    }
    ssh::WireReader r(reply.body);
    if (reply.type != fxp::kAttrs || !read_attributes(r, out)) {
        return own_error(net::qnErrorInvalidServerResponse);
    }
    return 0;
}

net::ErrorCode SftpClient::simple(std::uint8_t type, const std::string& path,
                                  const Attributes* attrs) {
    const std::uint32_t id = next_id();
    ssh::Message m(type);
    m.u32(id).string(path);
    if (attrs != nullptr) {
        write_attributes(m, *attrs);
    }
    Bytes packet;
    Reply reply;
    if (const net::ErrorCode e = round_trip(m, id, packet, reply); e != 0) {
        return e;
    }
    return status_error(reply);
}

net::ErrorCode SftpClient::remove(const std::string& path) { return simple(fxp::kRemove, path); }
net::ErrorCode SftpClient::remove_directory(const std::string& path) {
    return simple(fxp::kRmdir, path);
}
net::ErrorCode SftpClient::make_directory(const std::string& path) {
    const Attributes none;
    return simple(fxp::kMkdir, path, &none);
}
net::ErrorCode SftpClient::set_attributes(const std::string& path, const Attributes& a) {
    return simple(fxp::kSetstat, path, &a);
}

net::ErrorCode SftpClient::rename(const std::string& from, const std::string& to) {
    // Version 3 RENAME refuses an existing target; the POSIX form replaces
    // it, as a rename on the server's own system would.
    if (has_extension(ext::kPosixRename)) {
        return extended_status(ext::kPosixRename,
                               [&](ssh::Message& m) { m.string(from).string(to); });
    }
    const std::uint32_t id = next_id();
    ssh::Message m(fxp::kRename);
    m.u32(id).string(from).string(to);
    Bytes packet;
    Reply reply;
    if (const net::ErrorCode e = round_trip(m, id, packet, reply); e != 0) {
        return e;
    }
    return status_error(reply);
}

net::ErrorCode SftpClient::get_handle(std::uint32_t id, Bytes& handle) {
    Bytes packet;
    Reply reply;
    if (const net::ErrorCode e = wait(id, packet, reply); e != 0) {
        // A reply that never came is an aborted connection; a bad one says more.
        return e == net::qnErrorConnectionClosed ? net::qnErrorConnectionAborted : e;
    }
    return handle_reply(reply, handle);
}

net::ErrorCode SftpClient::handle_reply(const Reply& reply, Bytes& handle) {
    if (reply.type == fxp::kStatus) {
        const net::ErrorCode e = status_error(reply);
        return e != 0 ? e : own_error(net::qnErrorUnexpectedServerResponse);
    }
    ssh::WireReader r(reply.body);
    std::span<const std::uint8_t> h;
    if (reply.type != fxp::kHandle || !ssh::read_string(r, h) || h.empty() || h.size() > 256) {
        return own_error(net::qnErrorInvalidServerResponse);
    }
    handle.assign(h.begin(), h.end());
    return 0;
}

net::ErrorCode SftpClient::open(const std::string& path, std::uint32_t flags, Bytes& handle) {
    const std::uint32_t id = next_id();
    ssh::Message m(fxp::kOpen);
    m.u32(id).string(path).u32(flags);
    write_attributes(m, Attributes{});
    if (const net::ErrorCode e = send(m); e != 0) {
        return e;
    }
    return get_handle(id, handle);
}

net::ErrorCode SftpClient::close(const Bytes& handle) {
    const std::uint32_t id = next_id();
    ssh::Message m(fxp::kClose);
    m.u32(id).string(handle);
    Bytes packet;
    Reply reply;
    if (const net::ErrorCode e = round_trip(m, id, packet, reply); e != 0) {
        return e;
    }
    return status_error(reply);
}

net::ErrorCode SftpClient::open_directory(const std::string& path) {
    const std::uint32_t id = next_id();
    ssh::Message m(fxp::kOpendir);
    m.u32(id).string(path);
    if (const net::ErrorCode e = send(m); e != 0) {
        return e;
    }
    Bytes handle;
    if (const net::ErrorCode e = get_handle(id, handle); e != 0) {
        return e;
    }
    return close(handle);
}

net::ErrorCode SftpClient::list(const std::string& dir, std::vector<Entry>& out,
                                const std::function<bool()>& keep_going) {
    const std::uint32_t id = next_id();
    ssh::Message m(fxp::kOpendir);
    m.u32(id).string(dir);
    if (const net::ErrorCode e = send(m); e != 0) {
        return e;
    }
    Bytes handle;
    if (const net::ErrorCode e = get_handle(id, handle); e != 0) {
        return e;
    }
    out.clear();
    while (true) {
        if (keep_going && !keep_going()) {
            (void)close(handle);
            return own_error(net::qnErrorOperationCanceled);
        }
        const std::uint32_t rid = next_id();
        ssh::Message rd(fxp::kReaddir);
        rd.u32(rid).string(handle);
        if (const net::ErrorCode e = send(rd); e != 0) {
            return e;
        }
        Bytes packet;
        Reply reply;
        if (const net::ErrorCode e = wait(rid, packet, reply); e != 0) {
            return e;
        }
        if (reply.type == fxp::kStatus) {
            const net::ErrorCode e = status_error(reply);
            if (e != net::qnErrorEndOfFile) {
                (void)close(handle);
                return e != 0 ? e : own_error(net::qnErrorUnexpectedServerResponse);
            }
            break;
        }
        std::vector<Entry> batch;
        if (reply.type != fxp::kName || !parse_names(reply.body, batch)) {
            (void)close(handle);
            return own_error(net::qnErrorInvalidServerResponse);
        }
        if (batch.empty()) {
            break;
        }
        for (Entry& e : batch) {
            out.push_back(std::move(e));
        }
    }
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    const net::ErrorCode e = close(handle);
    return e;
}

net::ErrorCode SftpClient::open_for_download(const std::string& remote, Attributes& attrs,
                                             Bytes& handle, std::int64_t& round_trip_ms) {
    const std::int64_t asked = platform::event::monotonic_ms();
    const std::uint32_t stat_id = next_id();
    ssh::Message st(fxp::kStat);
    st.u32(stat_id).string(remote);
    if (const net::ErrorCode e = send(st); e != 0) {
        return e;
    }
    const std::uint32_t open_id = next_id();
    ssh::Message op(fxp::kOpen);
    op.u32(open_id).string(remote).u32(open_flags::kRead);
    write_attributes(op, Attributes{});
    if (const net::ErrorCode e = send(op); e != 0) {
        return e;
    }
    // Servers may answer in either order.
    std::optional<net::ErrorCode> stat_result;
    std::optional<net::ErrorCode> open_result;
    while (!stat_result || !open_result) {
        Bytes packet;
        Reply reply;
        if (const net::ErrorCode e = receive(packet, reply); e != 0) {
            return e == net::qnErrorConnectionClosed ? net::qnErrorConnectionAborted : e;
        }
        if (reply.id == stat_id && !stat_result) {
            stat_result = attributes_reply(reply, attrs);
        } else if (reply.id == open_id && !open_result) {
            open_result = handle_reply(reply, handle);
        } else {
            return own_error(net::qnErrorInvalidPacketId);
        }
    }
    round_trip_ms = platform::event::monotonic_ms() - asked;
    if (*stat_result != 0) {
        if (*open_result == 0) {
            (void)close(handle);
        }
        return *stat_result;
    }
    return *open_result;
}

net::ErrorCode SftpClient::download(const std::string& remote, std::uint64_t offset,
                                    const DataSink& sink, const ProgressFn& progress) {
    Bytes handle;
    const std::int64_t asked = platform::event::monotonic_ms();
    if (const net::ErrorCode e = open(remote, open_flags::kRead, handle); e != 0) {
        return e;
    }
    return download_opened(handle, offset, platform::event::monotonic_ms() - asked, sink,
                           progress);
}

net::ErrorCode SftpClient::download_opened(const Bytes& handle, std::uint64_t offset,
                                           std::int64_t round_trip_ms, const DataSink& sink,
                                           const ProgressFn& progress) {
    const std::size_t window =
        small_transfers_ ? read_window_
                         : read_window_for(read_window_, read_size_, round_trip_ms);
    struct Block {
        std::uint32_t id;
        std::uint64_t offset;
        std::uint32_t length;
        bool done = false;
        bool eof = false;
        Bytes data;  // only for a block that arrived ahead of its turn
    };
    std::deque<Block> queue;
    std::uint64_t next = offset;
    std::uint64_t done_bytes = 0;
    bool eof = false;
    net::ErrorCode failure = 0;
    auto request = [&](std::uint64_t at, std::uint32_t len, std::size_t where) {
        const std::uint32_t id = next_id();
        ssh::Message m(fxp::kRead);
        m.u32(id).string(handle).u64(at).u32(len);
        queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(where),
                     Block{id, at, len, false, false, {}});
        return send(m);
    };
    // Blocks go to the sink in file order; progress counts what it took.
    auto deliver = [&](std::span<const std::uint8_t> data) {
        if (!sink(data)) {
            failure = own_error(net::qnErrorFileWriteFailed);
            return false;
        }
        done_bytes += data.size();
        if (progress && !progress(done_bytes)) {
            failure = own_error(net::qnErrorOperationCanceled);
            return false;
        }
        return true;
    };
    // Replies are read where the channel holds them; only one that
    // overtook others is copied, to wait for its turn.
    Bytes packet;
    while (failure == 0) {
        while (!eof && queue.size() * read_size_ < window) {
            if ((failure = request(next, read_size_, queue.size())) != 0) {
                break;
            }
            next += read_size_;
        }
        if (failure != 0 || queue.empty()) {
            break;
        }
        Reply reply;
        std::size_t reply_size = 0;
        if ((failure = receive_view(reply, reply_size)) != 0) {
            break;
        }
        const auto it = std::find_if(queue.begin(), queue.end(),
                                     [&](const Block& b) { return b.id == reply.id && !b.done; });
        if (it == queue.end()) {
            channel_.consume(reply_size);
            failure = own_error(net::qnErrorInvalidPacketId);
            break;
        }
        // Answered, whatever the answer: no reply is waited for it again.
        it->done = true;
        std::size_t short_by = 0;
        if (reply.type == fxp::kStatus) {
            const net::ErrorCode e = status_error(reply);
            channel_.consume(reply_size);
            if (e != net::qnErrorEndOfFile) {
                failure = e != 0 ? e : own_error(net::qnErrorUnexpectedServerResponse);
                break;
            }
            it->eof = true;
            eof = true;
        } else {
            ssh::WireReader r(reply.body);
            std::span<const std::uint8_t> data;
            if (reply.type != fxp::kData || !ssh::read_string(r, data) ||
                data.size() > it->length) {
                channel_.consume(reply_size);
                failure = own_error(net::qnErrorInvalidServerResponse);
                break;
            }
            // The reply next in file order (nearly always) goes straight
            // to the sink; one that overtook others waits in a copy.
            const bool in_turn = it == queue.begin();
            if (!in_turn) {
                it->data.assign(data.begin(), data.end());
            }
            const bool taken = !in_turn || data.empty() || deliver(data);
            channel_.consume(reply_size);
            if (!taken) {
                break;
            }
            if (data.empty()) {
                it->eof = true;
                eof = true;
            } else {
                short_by = it->length - data.size();
            }
        }
        if (short_by != 0) {
            // A short read: ask for the rest right behind it, so the file
            // is never taken as ending early.
            const std::size_t pos = static_cast<std::size_t>(it - queue.begin()) + 1;
            const std::uint64_t at = it->offset + (it->length - short_by);
            if ((failure = request(at, static_cast<std::uint32_t>(short_by), pos)) != 0) {
                break;
            }
        }
        // Hand out completed blocks in file order.
        while (!queue.empty() && queue.front().done) {
            Block b = std::move(queue.front());
            queue.pop_front();
            if (b.eof || b.data.empty()) {
                // Everything after the end can only report the end too; an
                // empty block was handed over when it arrived.
                continue;
            }
            if (!deliver(b.data)) {
                break;
            }
        }
    }
    // Replies still on the way are drained so the session stays usable.
    std::erase_if(queue, [](const Block& b) { return b.done; });
    while (!queue.empty()) {
        Reply reply;
        if (receive(packet, reply) != 0) {
            return failure != 0 ? failure : net::qnErrorConnectionClosed;
        }
        std::erase_if(queue, [&](const Block& b) { return b.id == reply.id; });
    }
    return finish(handle, failure);
}

net::ErrorCode SftpClient::finish(const Bytes& handle, net::ErrorCode failure) {
    const int status_at_failure = last_status_;
    const net::ErrorCode closed = close(handle);
    if (failure != 0) {
        // The status that failed the transfer, not the close's.
        last_status_ = status_at_failure;
        return failure;
    }
    return closed;
}

net::ErrorCode SftpClient::upload(const std::string& remote, std::uint32_t flags,
                                  std::uint64_t offset, const DataSource& source,
                                  const ProgressFn& progress) {
    Bytes handle;
    if (const net::ErrorCode e = open(remote, flags, handle); e != 0) {
        return e;
    }
    // Flushing early only shortens the flush at the end, which alone is
    // what makes the upload safe.
    const bool flushing = has_extension(ext::kFsync);
    EarlyFlush* const early = flushing ? early_flush_ : nullptr;
    if (early != nullptr) {
        early->begin(remote);
    }
    std::deque<std::pair<std::uint32_t, std::size_t>> outstanding;
    std::size_t in_flight = 0;
    std::uint64_t at = offset;
    std::uint64_t confirmed = 0;
    bool end = false;
    net::ErrorCode failure = 0;
    // Each WRITE is framed around the data read straight into it, and the
    // channel takes the frame as it is: the file data is copied only into
    // the packet it is encrypted in.
    WriteFrame frame(handle, write_size_);
    while (failure == 0 && (!end || !outstanding.empty())) {
        while (!end && in_flight + write_size_ <= write_window_) {
            const long n = source(frame.data());
            if (n < 0 || static_cast<std::size_t>(n) > write_size_) {
                failure = own_error(net::qnErrorFileReadFailed);
                break;
            }
            if (n == 0) {
                end = true;
                break;
            }
            const std::uint32_t id = next_id();
            if ((failure = send_frame(frame, id, at, static_cast<std::size_t>(n))) != 0) {
                break;
            }
            outstanding.emplace_back(id, static_cast<std::size_t>(n));
            in_flight += static_cast<std::size_t>(n);
            at += static_cast<std::uint64_t>(n);
        }
        if (failure != 0 || outstanding.empty()) {
            break;
        }
        Bytes packet;
        Reply reply;
        if ((failure = receive(packet, reply)) != 0) {
            break;
        }
        const auto it = std::find_if(outstanding.begin(), outstanding.end(),
                                     [&](const auto& w) { return w.first == reply.id; });
        if (it == outstanding.end()) {
            failure = own_error(net::qnErrorInvalidPacketId);
            break;
        }
        // Every write must be confirmed; a refused one fails the upload.
        if (const net::ErrorCode e = status_error(reply); e != 0) {
            failure = e;
            outstanding.erase(it);
            break;
        }
        in_flight -= it->second;
        confirmed += it->second;
        outstanding.erase(it);
        if (early != nullptr) {
            early->progress(confirmed);
        }
        if (progress && !progress(confirmed)) {
            failure = own_error(net::qnErrorOperationCanceled);
        }
    }
    // The side handle is let go whatever happens next (a connection lost
    // while the last replies drain included).
    if (early != nullptr) {
        early->end();
    }
    while (!outstanding.empty()) {
        Bytes packet;
        Reply reply;
        if (receive(packet, reply) != 0) {
            return failure != 0 ? failure : net::qnErrorConnectionClosed;
        }
        std::erase_if(outstanding, [&](const auto& w) { return w.first == reply.id; });
    }
    // The data is on the server's disk before the upload counts as done.
    if (failure == 0 && flushing) {
        failure = fsync(handle);
    }
    return finish(handle, failure);
}

}  // namespace quill::sftp
