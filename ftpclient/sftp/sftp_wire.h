// SFTP version 3 packets (draft-ietf-secsh-filexfer-02): types, status
// codes, file attributes, and the reader for what a server sends.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ftpclient/ssh/wire.h"

namespace quill::sftp {

using ssh::Bytes;

namespace fxp {
inline constexpr std::uint8_t kInit = 1;
inline constexpr std::uint8_t kVersion = 2;
inline constexpr std::uint8_t kOpen = 3;
inline constexpr std::uint8_t kClose = 4;
inline constexpr std::uint8_t kRead = 5;
inline constexpr std::uint8_t kWrite = 6;
inline constexpr std::uint8_t kFstat = 8;
inline constexpr std::uint8_t kSetstat = 9;
inline constexpr std::uint8_t kOpendir = 11;
inline constexpr std::uint8_t kReaddir = 12;
inline constexpr std::uint8_t kRemove = 13;
inline constexpr std::uint8_t kMkdir = 14;
inline constexpr std::uint8_t kRmdir = 15;
inline constexpr std::uint8_t kRealpath = 16;
inline constexpr std::uint8_t kStat = 17;
inline constexpr std::uint8_t kRename = 18;
inline constexpr std::uint8_t kStatus = 101;
inline constexpr std::uint8_t kHandle = 102;
inline constexpr std::uint8_t kData = 103;
inline constexpr std::uint8_t kName = 104;
inline constexpr std::uint8_t kAttrs = 105;
inline constexpr std::uint8_t kExtended = 200;
inline constexpr std::uint8_t kExtendedReply = 201;
}  // namespace fxp

// Extensions a server may announce in its VERSION reply.
namespace ext {
inline constexpr std::string_view kPosixRename = "posix-rename@openssh.com";
inline constexpr std::string_view kStatvfs = "statvfs@openssh.com";
inline constexpr std::string_view kFsync = "fsync@openssh.com";
inline constexpr std::string_view kLimits = "limits@openssh.com";
inline constexpr std::string_view kHardlink = "hardlink@openssh.com";
inline constexpr std::string_view kCopyData = "copy-data";
}  // namespace ext

namespace status {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kEof = 1;
inline constexpr std::uint32_t kNoSuchFile = 2;
inline constexpr std::uint32_t kPermissionDenied = 3;
inline constexpr std::uint32_t kFailure = 4;
inline constexpr std::uint32_t kBadMessage = 5;
inline constexpr std::uint32_t kNoConnection = 6;
inline constexpr std::uint32_t kConnectionLost = 7;
inline constexpr std::uint32_t kOpUnsupported = 8;
}  // namespace status

namespace open_flags {
inline constexpr std::uint32_t kRead = 1;
inline constexpr std::uint32_t kWrite = 2;
inline constexpr std::uint32_t kAppend = 4;
inline constexpr std::uint32_t kCreate = 8;
inline constexpr std::uint32_t kTruncate = 16;
}  // namespace open_flags

// Largest packet we accept from a server.
inline constexpr std::uint32_t kMaxPacket = 512000;

struct Attributes {
    static constexpr std::uint32_t kSize = 1;
    static constexpr std::uint32_t kUidGid = 2;
    static constexpr std::uint32_t kPermissions = 4;
    static constexpr std::uint32_t kTimes = 8;
    static constexpr std::uint32_t kExtended = 0x80000000u;

    std::uint32_t flags = 0;
    std::uint64_t size = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint32_t permissions = 0;
    std::uint32_t atime = 0;
    std::uint32_t mtime = 0;

    bool is_directory() const {
        return (flags & kPermissions) != 0 && (permissions & 0170000u) == 0040000u;
    }
};

struct Entry {
    std::string name;
    std::string long_name;
    Attributes attrs;
};

// Reads attributes; extended pairs are read and dropped.
bool read_attributes(ssh::WireReader& r, Attributes& out);
// Writes attributes with only the fields their flags name.
void write_attributes(ssh::Message& m, const Attributes& a);

// A reply as it came: type, request id (0 for VERSION) and the rest.
struct Reply {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::span<const std::uint8_t> body;
};
// Splits one packet body (after its length) into a Reply.
bool parse_reply(std::span<const std::uint8_t> packet, Reply& out);
bool parse_status(std::span<const std::uint8_t> body, std::uint32_t& code, std::string& message);
bool parse_names(std::span<const std::uint8_t> body, std::vector<Entry>& out);

// The body of a VERSION reply: the version and the extension pairs.
using Extensions = std::vector<std::pair<std::string, std::string>>;
bool parse_version(std::span<const std::uint8_t> body, std::uint32_t& version, Extensions& out);

// The server's limits@openssh.com answer (0 where the server sets none).
struct Limits {
    std::uint64_t max_packet = 0;
    std::uint64_t max_read = 0;
    std::uint64_t max_write = 0;
    std::uint64_t max_handles = 0;
};
bool parse_limits(std::span<const std::uint8_t> body, Limits& out);

// A WRITE request built in place around its data: data() is filled
// first (by reading a file straight into it), then seal() writes the id,
// offset and lengths and returns the whole packet, length field first.
class WriteFrame final {
  public:
    WriteFrame(std::span<const std::uint8_t> handle, std::size_t capacity);
    std::span<std::uint8_t> data() { return std::span<std::uint8_t>(bytes_).subspan(head_); }
    // `length` bytes of data() are sent (at most its size).
    std::span<const std::uint8_t> seal(std::uint32_t id, std::uint64_t offset, std::size_t length);
    // The same, as the whole buffer (cut to the request), for a channel
    // that may take it; renew() then makes whatever it gave back the next
    // frame.
    Bytes& seal_buffer(std::uint32_t id, std::uint64_t offset, std::size_t length);
    void renew();

  private:
    Bytes bytes_;
    Bytes handle_;
    std::size_t head_;
    std::size_t capacity_;
};

// The statvfs@openssh.com answer.
struct FileSystemInfo {
    std::uint64_t block_size = 0;
    std::uint64_t fragment_size = 0;
    std::uint64_t blocks = 0;
    std::uint64_t free_blocks = 0;
    std::uint64_t available_blocks = 0;
    std::uint64_t files = 0;
    std::uint64_t free_files = 0;
    std::uint64_t available_files = 0;
    std::uint64_t id = 0;
    std::uint64_t flags = 0;
    std::uint64_t max_name = 0;
};
bool parse_statvfs(std::span<const std::uint8_t> body, FileSystemInfo& out);

}  // namespace quill::sftp
