// The seam to the secure shell file transfer subsystem.
//
// A session connected with ftpOptionSecureShell (port 22, or an "sftp"
// address) hands its operations to an implementation of this interface
// instead of sending FTP commands. The SSH and SFTP layers register their
// factory at start-up; until one is registered, such connects fail with
// qnErrorProtocolNotAvailable rather than pretending to work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "netfoundation/address.h"
#include "netfoundation/errors.h"
#include "netfoundation/secure/secret.h"
#include "netfoundation/secure/security_types.h"

namespace quill::ftpclient {

struct SecureShellConnect {
    std::string user;
    std::string host;
    int port = 22;
    net::SecretString password;
    int timeout_seconds = 20;
    std::uint32_t options = 0;
    const net::SecurityOptions* security = nullptr;
    // Key file for public-key authentication (and its passphrase); the
    // agent's keys are used as well when SSH_AUTH_SOCK is set.
    std::string identity_file;
    net::SecretString identity_passphrase;
    // Empty: the user's ~/.ssh/known_hosts.
    std::string known_hosts_file;
    bool strict_host_key = false;  // refuse unknown hosts instead of recording them
};

// Progress callback codes of the subsystem (the engine's handler maps them
// to its own events): 1 connect, 2 disconnect, 4 transfer begin, 8 transfer
// end, 16/32 stream read/write counts, 256 time-out, 512 cancel, 1024
// progress.
using SecureShellEvent =
    std::function<void(std::uint32_t code, std::uint64_t bytes, std::uint64_t total)>;

// A remote file as the subsystem describes it; each group of fields is
// valid only when its flag is set.
struct SecureShellEntry {
    std::string name;
    std::string long_name;  // the server's ls-style line (listings only)
    // The engine's internal listing line (mode, links, uid, gid, size,
    // MM-DD-YYYY HH:MM:SS in UTC, name); listings only.
    std::string line;
    bool has_size = false;
    std::uint64_t size = 0;
    bool has_owner = false;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    bool has_permissions = false;
    std::uint32_t permissions = 0;  // the whole mode word, file-type bits included
    bool has_times = false;
    std::int64_t atime = 0;  // seconds since 1970, UTC
    std::int64_t mtime = 0;
    bool directory() const { return has_permissions && (permissions & 0170000u) == 0040000u; }
    bool link() const { return has_permissions && (permissions & 0170000u) == 0120000u; }
};

// A file's attributes as far as the server gave them.
struct SecureShellStat {
    bool has_size = false;
    bool has_owner = false;
    bool has_mode = false;
    bool has_times = false;
    std::uint64_t size = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint32_t mode = 0;  // with the file-type bits
    std::int64_t atime = 0;  // seconds since 1970, UTC
    std::int64_t mtime = 0;
};
enum class SecureShellStreamMode { Read = 0, Write = 1, Append = 2 };

class SecureShellSession {
  public:
    virtual ~SecureShellSession() = default;
    virtual net::ErrorCode last_error() const = 0;
    virtual int last_status() const = 0;  // 0 ok ... 7 connection lost
    virtual std::string current_directory() = 0;
    virtual net::ErrorCode change_directory(const std::string& path) = 0;
    virtual net::ErrorCode make_directory(const std::string& path) = 0;
    virtual net::ErrorCode remove_directory(const std::string& path) = 0;
    virtual net::ErrorCode delete_file(const std::string& path) = 0;
    virtual net::ErrorCode rename(const std::string& from, const std::string& to) = 0;
    virtual net::ErrorCode file_size(const std::string& path, std::uint64_t& size) = 0;
    virtual net::ErrorCode get_file(const std::string& local, const std::string& remote,
                                    bool append, std::uint64_t offset,
                                    const SecureShellEvent& events) = 0;
    virtual net::ErrorCode put_file(const std::string& local, const std::string& remote,
                                    bool append, std::uint64_t offset,
                                    const SecureShellEvent& events) = 0;
    virtual void cancel() = 0;
    virtual net::ErrorCode stat(const std::string& path, SecureShellStat& out) {
        (void)path;
        out = {};
        return net::qnErrorOperationNotSupported;
    }
    // The low 12 mode bits; nothing is sent when they already match.
    virtual net::ErrorCode set_permissions(const std::string& path, std::uint32_t mode) {
        (void)path;
        (void)mode;
        return net::qnErrorOperationNotSupported;
    }
    // The modification time (UTC seconds); the access time is kept.
    virtual net::ErrorCode set_modification_time(const std::string& path, std::int64_t mtime) {
        (void)path;
        (void)mtime;
        return net::qnErrorOperationNotSupported;
    }
    // A whole file into memory (at most limit bytes when limit is not 0),
    // with the events of a file transfer.
    virtual net::ErrorCode get_data(const std::string& remote, std::vector<std::uint8_t>& out,
                                    std::size_t limit, const SecureShellEvent& events) {
        (void)remote, (void)limit, (void)events;
        out.clear();
        return net::qnErrorOperationNotSupported;
    }
    // A file created (or emptied) and written from memory.
    virtual net::ErrorCode put_data(const std::string& remote, const void* bytes,
                                    std::size_t length, const SecureShellEvent& events) {
        (void)remote, (void)bytes, (void)length, (void)events;
        return net::qnErrorOperationNotSupported;
    }
    // A folder's entries, sorted by name; a last component with wildcards
    // ('*', '?', '[...]') filters the names.
    virtual net::ErrorCode list(const std::string& path, std::vector<SecureShellEntry>& out) {
        (void)path, (void)out;
        return net::qnErrorOperationNotSupported;
    }
    // The remote file from `offset` to its end, handed to the sink in order;
    // a sink that returns false fails the download (qnErrorFileWriteFailed).
    virtual net::ErrorCode download(const std::string& remote, std::uint64_t offset,
                                    const std::function<bool(std::span<const std::uint8_t>)>& sink,
                                    const SecureShellEvent& events) {
        (void)remote, (void)offset, (void)sink, (void)events;
        return net::qnErrorOperationNotSupported;
    }
    // One stream at a time; whole-file transfers refuse to start while it
    // is open (qnErrorConnectionOpen). Events: 4 at the open, 16 (read) or
    // 32 (write) with the bytes moved at most every 250 ms and once more at
    // the close, then 8.
    virtual net::ErrorCode open_stream(const std::string& remote, SecureShellStreamMode mode,
                                       std::uint64_t offset, const SecureShellEvent& events) {
        (void)remote, (void)mode, (void)offset, (void)events;
        return net::qnErrorOperationNotSupported;
    }
    // Fills up to out.size() bytes; got == 0 at the end of the file.
    virtual net::ErrorCode read_stream(std::span<std::uint8_t> out, std::size_t& got) {
        (void)out;
        got = 0;
        return net::qnErrorOperationNotSupported;
    }
    virtual net::ErrorCode write_stream(std::span<const std::uint8_t> data) {
        (void)data;
        return net::qnErrorOperationNotSupported;
    }
    virtual net::ErrorCode close_stream() { return net::qnErrorOperationNotSupported; }
    virtual bool stream_open() const { return false; }
    // What the transport negotiated, the host key's fingerprint included
    // (the record's texts stay valid while the session lives).
    virtual net::ErrorCode security_info(net::SecurityInfo& out) {
        (void)out;
        return net::qnErrorOperationNotSupported;
    }
    // The local end of the connection under the session.
    virtual net::ErrorCode local_endpoint(net::Endpoint& out) const {
        out = {};
        return net::qnErrorOperationNotSupported;
    }
};

using SecureShellFactory = std::function<net::ErrorCode(const SecureShellConnect& params,
                                                        std::unique_ptr<SecureShellSession>& out)>;

// Installs (or with an empty function removes) the subsystem's factory.
void set_secure_shell_factory(SecureShellFactory factory);
// The installed factory; empty when no subsystem is present.
SecureShellFactory secure_shell_factory();

}  // namespace quill::ftpclient
