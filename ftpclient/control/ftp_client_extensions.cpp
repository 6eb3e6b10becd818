// FtpClient's extension methods: what the engine knows beyond the classic
// members (sizes without the 32-bit cap, full transfer statistics, a server's
// host key) and the mask rule of the multiple-file methods.
#include <algorithm>

#include "ftpclient/control/ftp_client_impl.h"
#include "ftpclient/mask.h"
#include "ftpclient/sftp/sftp_fingerprint.h"
#include "ftpclient/tasks.h"
#include "netfoundation/errors.h"

namespace quill {

namespace {

std::int32_t cap32(std::uint64_t n) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(n, 0x7FFFFFFF));
}

}  // namespace

bool FtpClient::MaskMatch(const std::string& FileMask, const std::string& FileName) {
    return ftpclient::mask_match(FileMask, FileName);
}

std::int32_t FtpClient::GetFileLength(const std::string& FileName, std::int64_t* FileSize,
                                      std::int32_t* Error) {
    Impl& m = *impl_;
    std::uint32_t e = 0;
    ftpclient::ClientSession* s = m.live(e);
    if (s == nullptr) {
        return m.fail(e, Error);
    }
    std::uint64_t size = 0;
    if (s->file_size(FileName, size) < 0) {
        return m.fail(net::error_code(net::last_error()), Error);
    }
    if (FileSize != nullptr) {
        *FileSize = static_cast<std::int64_t>(
            std::min<std::uint64_t>(size, static_cast<std::uint64_t>(INT64_MAX)));
    }
    return m.succeed(Error);
}

std::int32_t FtpClient::GetTransferStatus(std::optional<std::int32_t> TaskId,
                                          std::int64_t* FileSize, std::int64_t* BytesCopied,
                                          std::int64_t* BytesPerSecond, std::int32_t* TimeElapsed,
                                          std::int32_t* TimeRemaining, std::int32_t* Error) {
    Impl& m = *impl_;
    ftpclient::TransferStatus st;
    const std::int32_t id = TaskId.value_or(0);
    if (id != 0) {
        // A worker updates its status under the table's lock; a finished
        // task keeps its last figures until its slot is reused.
        if (ftpclient::task_state(static_cast<std::uint32_t>(id), &st) < 0) {
            return m.fail(net::qnErrorInvalidTask, Error);
        }
    } else {
        std::uint32_t e = 0;
        ftpclient::ClientSession* s = m.live(e);
        if (s == nullptr) {
            return m.fail(e, Error);
        }
        s->statistics(st);
    }
    if (FileSize != nullptr) {
        *FileSize = static_cast<std::int64_t>(st.file_size);
    }
    if (BytesCopied != nullptr) {
        *BytesCopied = static_cast<std::int64_t>(st.bytes_copied);
    }
    if (BytesPerSecond != nullptr) {
        *BytesPerSecond = static_cast<std::int64_t>(st.bytes_per_second);
    }
    if (TimeElapsed != nullptr) {
        *TimeElapsed = cap32(st.seconds_elapsed);
    }
    if (TimeRemaining != nullptr) {
        *TimeRemaining = cap32(st.seconds_remaining);
    }
    return m.succeed(Error);
}

std::int32_t FtpClient::GetHostKey(std::optional<std::string> RemoteHost,
                                   std::optional<std::int32_t> RemotePort, std::string* KeyType,
                                   std::string* Sha256, std::string* Md5,
                                   std::optional<std::int32_t> Timeout, std::int32_t* Error) {
    Impl& m = *impl_;
    if (const std::uint32_t e = m.ensure_initialised(); e != 0) {
        return m.fail(e, Error);
    }
    const ClientProperties& p = m.props;
    const std::string host =
        RemoteHost.value_or(!p.host_name.empty() ? p.host_name : p.host_address);
    if (host.empty()) {
        return m.fail(net::qnErrorInvalidHostName, Error);
    }
    std::int32_t port = RemotePort.value_or(p.remote_port);
    if (port == 0) {
        port = 22;
    }
    if (port < 1 || port > 65535) {
        return m.fail(net::qnErrorInvalidParameter, Error);
    }
    sftp::HostKeyFingerprint fp;
    if (const net::ErrorCode e =
            sftp::host_key_fingerprint(host, port, Timeout.value_or(p.timeout), fp);
        e != 0) {
        return m.fail(e, Error);
    }
    if (KeyType != nullptr) {
        *KeyType = fp.key_type;
    }
    if (Sha256 != nullptr) {
        *Sha256 = fp.sha256;
    }
    if (Md5 != nullptr) {
        *Md5 = fp.md5;
    }
    return m.succeed(Error);
}

}  // namespace quill
