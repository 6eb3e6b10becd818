#include "ftpclient/sftp/sftp_wire.h"

#include <algorithm>

#include "crypto/core/bytes.h"

namespace quill::sftp {

using ssh::read_string;
using ssh::read_text;
using ssh::read_u32;

namespace {

bool read_u64(ssh::WireReader& r, std::uint64_t& out) {
    std::uint32_t hi = 0;
    std::uint32_t lo = 0;
    if (!read_u32(r, hi) || !read_u32(r, lo)) {
        return false;
    }
    out = (std::uint64_t{hi} << 32) | lo;
    return true;
}

}  // namespace

bool read_attributes(ssh::WireReader& r, Attributes& a) {
    if (!read_u32(r, a.flags)) {
        return false;
    }
    if ((a.flags & Attributes::kSize) != 0) {
        std::uint32_t hi = 0;
        std::uint32_t lo = 0;
        if (!read_u32(r, hi) || !read_u32(r, lo)) {
            return false;
        }
        a.size = (std::uint64_t{hi} << 32) | lo;
    }
    if ((a.flags & Attributes::kUidGid) != 0 && (!read_u32(r, a.uid) || !read_u32(r, a.gid))) {
        return false;
    }
    if ((a.flags & Attributes::kPermissions) != 0 && !read_u32(r, a.permissions)) {
        return false;
    }
    if ((a.flags & Attributes::kTimes) != 0 && (!read_u32(r, a.atime) || !read_u32(r, a.mtime))) {
        return false;
    }
    if ((a.flags & Attributes::kExtended) != 0) {
        std::uint32_t count = 0;
        if (!read_u32(r, count)) {
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            std::span<const std::uint8_t> type;
            std::span<const std::uint8_t> data;
            if (!read_string(r, type) || !read_string(r, data)) {
                return false;
            }
        }
    }
    return true;
}

void write_attributes(ssh::Message& m, const Attributes& a) {
    const std::uint32_t flags = a.flags & ~Attributes::kExtended;
    m.u32(flags);
    if ((flags & Attributes::kSize) != 0) {
        m.u64(a.size);
    }
    if ((flags & Attributes::kUidGid) != 0) {
        m.u32(a.uid).u32(a.gid);
    }
    if ((flags & Attributes::kPermissions) != 0) {
        m.u32(a.permissions);
    }
    if ((flags & Attributes::kTimes) != 0) {
        m.u32(a.atime).u32(a.mtime);
    }
}

bool parse_reply(std::span<const std::uint8_t> packet, Reply& out) {
    if (packet.empty()) {
        return false;
    }
    out.type = packet[0];
    ssh::WireReader r(packet.subspan(1));
    if (out.type == fxp::kVersion) {
        out.id = 0;
        out.body = packet.subspan(1);
        return true;
    }
    if (!read_u32(r, out.id)) {
        return false;
    }
    out.body = packet.subspan(5);
    return true;
}

bool parse_status(std::span<const std::uint8_t> body, std::uint32_t& code, std::string& message) {
    ssh::WireReader r(body);
    if (!read_u32(r, code)) {
        return false;
    }
    // Version 3 servers may leave out the message and language.
    message.clear();
    if (!r.at_end()) {
        (void)read_text(r, message);
    }
    return true;
}

bool parse_names(std::span<const std::uint8_t> body, std::vector<Entry>& out) {
    ssh::WireReader r(body);
    std::uint32_t count = 0;
    if (!read_u32(r, count) || count > body.size()) {
        return false;
    }
    out.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        Entry e;
        if (!read_text(r, e.name) || !read_text(r, e.long_name) ||
            !read_attributes(r, e.attrs)) {
            return false;
        }
        out.push_back(std::move(e));
    }
    return true;
}

bool parse_version(std::span<const std::uint8_t> body, std::uint32_t& version, Extensions& out) {
    ssh::WireReader r(body);
    if (!read_u32(r, version)) {
        return false;
    }
    out.clear();
    // A pair cut short ends the list; the version alone still counts.
    while (!r.at_end()) {
        std::string name;
        std::string data;
        if (!read_text(r, name) || !read_text(r, data)) {
            break;
        }
        out.emplace_back(std::move(name), std::move(data));
    }
    return true;
}

bool parse_limits(std::span<const std::uint8_t> body, Limits& out) {
    ssh::WireReader r(body);
    return read_u64(r, out.max_packet) && read_u64(r, out.max_read) &&
           read_u64(r, out.max_write) && read_u64(r, out.max_handles);
}

bool parse_statvfs(std::span<const std::uint8_t> body, FileSystemInfo& out) {
    ssh::WireReader r(body);
    for (std::uint64_t* field :
         {&out.block_size, &out.fragment_size, &out.blocks, &out.free_blocks,
          &out.available_blocks, &out.files, &out.free_files, &out.available_files, &out.id,
          &out.flags, &out.max_name}) {
        if (!read_u64(r, *field)) {
            return false;
        }
    }
    return true;
}

WriteFrame::WriteFrame(std::span<const std::uint8_t> handle, std::size_t capacity)
    // length, type, id, handle string, offset, data length
    : handle_(handle.begin(), handle.end()),
      head_(4 + 1 + 4 + 4 + handle.size() + 8 + 4),
      capacity_(capacity) {
    renew();
}

void WriteFrame::renew() {
    // A buffer that comes back from the channel keeps its old size, so
    // this resize clears at most a short tail.
    bytes_.resize(head_ + capacity_);
    bytes_[4] = fxp::kWrite;
    crypto::store_be32(bytes_.data() + 9, static_cast<std::uint32_t>(handle_.size()));
    std::copy(handle_.begin(), handle_.end(), bytes_.begin() + 13);
}

Bytes& WriteFrame::seal_buffer(std::uint32_t id, std::uint64_t offset, std::size_t length) {
    bytes_.resize(seal(id, offset, length).size());
    return bytes_;
}

std::span<const std::uint8_t> WriteFrame::seal(std::uint32_t id, std::uint64_t offset,
                                               std::size_t length) {
    length = std::min(length, bytes_.size() - head_);
    std::uint8_t* p = bytes_.data();
    crypto::store_be32(p, static_cast<std::uint32_t>(head_ - 4 + length));
    crypto::store_be32(p + 5, id);
    crypto::store_be64(p + head_ - 12, offset);
    crypto::store_be32(p + head_ - 4, static_cast<std::uint32_t>(length));
    return std::span<const std::uint8_t>(bytes_).first(head_ + length);
}

}  // namespace quill::sftp
