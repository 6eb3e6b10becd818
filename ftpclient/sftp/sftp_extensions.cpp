// The requests beyond the version 3 core: the extensions a server announces
// (limits, POSIX rename, fsync, hard links, statvfs, server-side copy) and
// single reads and writes for streams.
#include <algorithm>

#include "ftpclient/sftp/sftp_client.h"

namespace quill::sftp {

bool SftpClient::has_extension(std::string_view name) const {
    return std::any_of(extensions_.begin(), extensions_.end(),
                       [&](const auto& e) { return e.first == name; });
}

net::ErrorCode SftpClient::extended(std::string_view name,
                                    const std::function<void(ssh::Message&)>& fill,
                                    Bytes& packet, Reply& reply) {
    if (!has_extension(name)) {
        return own_error(net::qnErrorOperationNotSupported);
    }
    const std::uint32_t id = next_id();
    ssh::Message m(fxp::kExtended);
    m.u32(id).string(name);
    fill(m);
    return round_trip(m, id, packet, reply);
}

net::ErrorCode SftpClient::extended_status(std::string_view name,
                                           const std::function<void(ssh::Message&)>& fill) {
    Bytes packet;
    Reply reply;
    if (const net::ErrorCode e = extended(name, fill, packet, reply); e != 0) {
        return e;
    }
    return status_error(reply);
}

void SftpClient::query_limits() {
    if (small_transfers_) {
        return;
    }
    Bytes packet;
    Reply reply;
    if (extended(ext::kLimits, [](ssh::Message&) {}, packet, reply) != 0) {
        last_status_ = 0;
        return;
    }
    apply_limits(reply);
}

void SftpClient::apply_limits(const Reply& reply) {
    Limits limits;
    if (reply.type != fxp::kExtendedReply || !parse_limits(reply.body, limits)) {
        last_status_ = 0;
        return;
    }
    // A packet limit bounds both directions; our own limit bounds reads.
    std::uint64_t packet_room = limits.max_packet > kPacketOverhead
                                    ? limits.max_packet - kPacketOverhead
                                    : std::uint64_t{kReadSize};
    if (limits.max_packet == 0) {
        packet_room = kMaxWriteSize;
    }
    const auto pick = [&](std::uint64_t server, std::uint32_t ours_max, std::uint32_t fallback) {
        std::uint64_t v = server == 0 ? ours_max : server;
        v = std::min<std::uint64_t>({v, ours_max, packet_room});
        return static_cast<std::uint32_t>(std::max<std::uint64_t>(v, std::min(fallback, 4096u)));
    };
    read_size_ = pick(limits.max_read, std::min<std::uint32_t>(kMaxReadSize, kMaxPacket - kPacketOverhead),
                      kReadSize);
    write_size_ = pick(limits.max_write, kMaxWriteSize, kWriteSize);
    read_window_ = std::clamp<std::size_t>(std::size_t{read_size_} * kReadsInFlight, kReadWindow,
                                           kMaxReadWindow);
    write_window_ = std::clamp<std::size_t>(std::size_t{write_size_} * kWritesInFlight,
                                            kWriteWindow, kMaxWriteWindow);
}

net::ErrorCode SftpClient::fsync(const Bytes& handle) {
    return extended_status(ext::kFsync, [&](ssh::Message& m) { m.string(handle); });
}

net::ErrorCode SftpClient::hardlink(const std::string& target, const std::string& link) {
    return extended_status(ext::kHardlink,
                           [&](ssh::Message& m) { m.string(target).string(link); });
}

net::ErrorCode SftpClient::statvfs(const std::string& path, FileSystemInfo& out) {
    Bytes packet;
    Reply reply;
    if (const net::ErrorCode e =
            extended(ext::kStatvfs, [&](ssh::Message& m) { m.string(path); }, packet, reply);
        e != 0) {
        return e;
    }
    if (reply.type == fxp::kStatus) {
        const net::ErrorCode e = status_error(reply);
        return e != 0 ? e : own_error(net::qnErrorUnexpectedServerResponse);
    }
    if (reply.type != fxp::kExtendedReply || !parse_statvfs(reply.body, out)) {
        return own_error(net::qnErrorInvalidServerResponse);
    }
    return 0;
}

net::ErrorCode SftpClient::copy_file(const std::string& from, const std::string& to) {
    if (!has_extension(ext::kCopyData)) {
        return own_error(net::qnErrorOperationNotSupported);
    }
    Bytes in;
    if (const net::ErrorCode e = open(from, open_flags::kRead, in); e != 0) {
        return e;
    }
    Bytes out;
    if (const net::ErrorCode e =
            open(to, open_flags::kWrite | open_flags::kCreate | open_flags::kTruncate, out);
        e != 0) {
        (void)close(in);
        return e;
    }
    // A read length of 0 copies to the end of the source.
    const net::ErrorCode copied = extended_status(ext::kCopyData, [&](ssh::Message& m) {
        m.string(in).u64(0).u64(0).string(out).u64(0);
    });
    const net::ErrorCode closed_out = close(out);
    (void)close(in);
    return copied != 0 ? copied : closed_out;
}

net::ErrorCode SftpClient::fstat(const Bytes& handle, Attributes& out) {
    const std::uint32_t id = next_id();
    ssh::Message m(fxp::kFstat);
    m.u32(id).string(handle);
    Bytes packet;
    Reply reply;
    if (const net::ErrorCode e = round_trip(m, id, packet, reply); e != 0) {
        return e;
    }
    if (reply.type == fxp::kStatus) {
        const net::ErrorCode e = status_error(reply);
        return e != 0 ? e : own_error(net::qnErrorUnexpectedServerResponse);
    }
    ssh::WireReader r(reply.body);
    if (reply.type != fxp::kAttrs || !read_attributes(r, out)) {
        return own_error(net::qnErrorInvalidServerResponse);
    }
    return 0;
}

net::ErrorCode SftpClient::write_at(const Bytes& handle, std::uint64_t offset,
                                    std::span<const std::uint8_t> data) {
    const std::uint32_t id = next_id();
    ssh::Message m(fxp::kWrite);
    m.u32(id).string(handle).u64(offset).string(data);
    Bytes packet;
    Reply reply;
    if (const net::ErrorCode e = round_trip(m, id, packet, reply); e != 0) {
        return e;
    }
    return status_error(reply);
}

net::ErrorCode SftpClient::read_at(const Bytes& handle, std::uint64_t offset,
                                   std::uint32_t length, Bytes& out) {
    out.clear();
    const std::uint32_t id = next_id();
    ssh::Message m(fxp::kRead);
    m.u32(id).string(handle).u64(offset).u32(length);
    Bytes packet;
    Reply reply;
    if (const net::ErrorCode e = round_trip(m, id, packet, reply); e != 0) {
        return e;
    }
    if (reply.type == fxp::kStatus) {
        const net::ErrorCode e = status_error(reply);
        return e == net::qnErrorEndOfFile ? 0
               : e != 0                   ? e
                                          : own_error(net::qnErrorUnexpectedServerResponse);
    }
    ssh::WireReader r(reply.body);
    std::span<const std::uint8_t> data;
    if (reply.type != fxp::kData || !ssh::read_string(r, data) || data.size() > length) {
        return own_error(net::qnErrorInvalidServerResponse);
    }
    out.assign(data.begin(), data.end());
    return 0;
}

}  // namespace quill::sftp
