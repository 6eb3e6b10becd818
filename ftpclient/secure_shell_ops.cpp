// The engine's operations on a secure-shell session: each call of the
// session that a secure-shell connect routes away from FTP commands lands
// here, with the transfer statistics and events a host sees for FTP.
#include <algorithm>

#include "ftpclient/download_target.h"
#include "ftpclient/session.h"
#include "platform/event/event.h"

namespace quill::ftpclient {

using namespace quill::net;

namespace {

std::int64_t clock_ms() {
    return platform::event::monotonic_ms();
}

}  // namespace

void ClientSession::ssh_reply() {
    struct Reply {
        int code;
        const char* text;
    };
    static constexpr Reply kReplies[] = {
        {200, "Command okay"},       {226, "Closing data connection"},
        {550, "File not found"},     {550, "Access denied"},
        {500, "General failure"},    {503, "Invalid response from server"},
        {530, "Connection closed"},  {530, "Connection aborted"},
    };
    const int status = ssh_->last_status();
    const Reply r = status >= 0 && status < 8 ? kReplies[status]
                                              : Reply{502, "Unrecognized command"};
    last_code_ = r.code;
    reply_text_ = r.text;
}

SecureShellEvent ClientSession::ssh_events(std::uint64_t already, std::uint32_t begin_event) {
    restart_offset_ = already;
    bytes_transferred_ = 0;
    start_ms_ = clock_ms();
    end_ms_ = 0;
    return [this, already, begin_event](std::uint32_t code, std::uint64_t bytes,
                                        std::uint64_t total) {
        switch (code) {
            case 4:
                transfer_size_ = total + already;
                bytes_transferred_ = 0;
                start_ms_ = clock_ms();
                end_ms_ = 0;
                if (begin_event != 0) {
                    raise(begin_event);
                }
                break;
            case 8:
                bytes_transferred_ = bytes;
                end_ms_ = clock_ms();
                break;
            case 256:
                raise(EventTimeout, qnErrorOperationTimeout);
                break;
            case 512:
                // The handler reads the reply of the call the cancel ends.
                ssh_reply();
                raise(EventCancel, qnErrorOperationCanceled);
                break;
            case 1024:
                bytes_transferred_ = bytes;
                transfer_size_ = total + already;
                raise(EventProgress);
                break;
            default:
                // 16 and 32: stream reads and writes are counted as they
                // return (ssh_read, ssh_write); no engine event, as for FTP.
                break;
        }
    };
}

void ClientSession::spend_cancel() {
    cancel_requested_ = false;
    cancel_token_.reset();
}

int ClientSession::ssh_done(ErrorCode e) {
    end_ms_ = clock_ms();
    // A cancel ends the transfer it was meant for, not the next one; one
    // that came after the transfer's last look stays for the next call.
    if (e == qnErrorOperationCanceled) {
        spend_cancel();
    }
    if (e != 0) {
        ssh_reply();
        return fail(e);
    }
    ssh_reply();
    set_last_error(0);
    return 0;
}

int ClientSession::ssh_get_file(const std::string& local, std::string_view remote,
                                std::uint32_t flags, std::uint64_t offset) {
    const bool append = (flags & ftpTransferAppend) != 0;
    local_name_ = local.substr(0, kMaxTransferName);
    remote_name_ = std::string(remote.substr(0, kMaxTransferName));
    // The same landing as for FTP: a hidden file or NAME.part until done.
    DownloadTarget file;
    DownloadTarget::Request request;
    request.target = local;
    request.append = append;
    request.keep_partial = (flags & ftpTransferKeepPartial) != 0;
    request.offset = offset;
    if (const ErrorCode e = file.open(request); e != 0) {
        ssh_reply();
        return fail(e);
    }
    // Appending adds the whole remote file to what the local file holds.
    const std::uint64_t from = append ? 0 : offset;
    // The local file is made with the first byte, so its failure is told
    // by the write.
    ErrorCode written = 0;
    const ErrorCode e = ssh_->download(
        std::string(remote), from,
        [&](std::span<const std::uint8_t> data) {
            written = file.write(data.data(), data.size());
            return written == 0;
        },
        ssh_events(from, EventGetFile));
    if (const ErrorCode landed = file.finish(e == 0); landed != 0 && e == 0) {
        return ssh_done(landed);
    }
    return ssh_done(written != 0 ? written : e);
}

int ClientSession::ssh_put_file(const std::string& local, std::string_view remote,
                                std::uint32_t flags, std::uint64_t offset) {
    local_name_ = local.substr(0, kMaxTransferName);
    remote_name_ = std::string(remote.substr(0, kMaxTransferName));
    const ErrorCode e =
        ssh_->put_file(local, std::string(remote), (flags & ftpTransferAppend) != 0, offset,
                       ssh_events(offset, EventPutFile));
    return ssh_done(e);
}

int ClientSession::ssh_get_data(std::string_view remote, std::vector<std::uint8_t>& out,
                                std::size_t limit) {
    local_name_.clear();
    remote_name_ = std::string(remote.substr(0, kMaxTransferName));
    return ssh_done(ssh_->get_data(std::string(remote), out, limit, ssh_events(0, EventGetFile)));
}

int ClientSession::ssh_put_data(std::string_view remote, const void* bytes, std::size_t length) {
    local_name_.clear();
    remote_name_ = std::string(remote.substr(0, kMaxTransferName));
    return ssh_done(
        ssh_->put_data(std::string(remote), bytes, length, ssh_events(0, EventPutFile)));
}

int ClientSession::ssh_open_file(std::string_view remote, DataMode mode, std::uint64_t offset) {
    SecureShellStreamMode m = SecureShellStreamMode::Read;
    if (mode == DataMode::Write) {
        m = SecureShellStreamMode::Write;
    } else if (mode == DataMode::Append) {
        m = SecureShellStreamMode::Append;
    } else if (mode != DataMode::Read) {
        return fail(qnErrorFeatureNotSupported);
    }
    remote_name_ = std::string(remote.substr(0, kMaxTransferName));
    if (const ErrorCode e = ssh_->open_stream(std::string(remote), m, offset, ssh_events(offset, 0));
        e != 0) {
        if (e == qnErrorOperationCanceled) {
            spend_cancel();
        }
        ssh_reply();
        return fail(e);
    }
    ssh_stream_mode_ = mode;
    ssh_reply();
    set_last_error(0);
    return 0;
}

long ClientSession::ssh_read(void* out, std::size_t length) {
    std::size_t got = 0;
    if (const ErrorCode e =
            ssh_->read_stream(std::span<std::uint8_t>(static_cast<std::uint8_t*>(out), length), got);
        e != 0) {
        ssh_reply();
        return fail(e);
    }
    bytes_transferred_ += got;
    return static_cast<long>(got);
}

long ClientSession::ssh_write(const void* bytes, std::size_t length) {
    if (const ErrorCode e = ssh_->write_stream(
            std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), length));
        e != 0) {
        ssh_reply();
        return fail(e);
    }
    bytes_transferred_ += length;
    return static_cast<long>(length);
}

int ClientSession::ssh_close_file() {
    end_ms_ = clock_ms();
    if (const ErrorCode e = ssh_->close_stream(); e != 0) {
        if (e == qnErrorOperationCanceled) {
            spend_cancel();
        }
        ssh_reply();
        return fail(e);
    }
    ssh_reply();
    set_last_error(0);
    return 0;
}

}  // namespace quill::ftpclient
