// Whole-file transfers between local files or memory and the server,
// several files by mask, verification and statistics.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <thread>

#include "crypto/crc32/crc32.h"
#include "crypto/md5/md5.h"
#include "ftpclient/download_target.h"
#include "ftpclient/mask.h"
#include "ftpclient/session.h"
#include "platform/event/event.h"
#include "platform/localfile/local_file.h"

namespace quill::ftpclient {

using namespace quill::net;

namespace {

namespace lf = platform::localfile;

// Opens a local file for an upload or a checksum. Errors:
// qnErrorFileNotFound, qnErrorAccessDenied.
ErrorCode open_for_reading(lf::File& file, const std::string& path, std::uint64_t offset) {
    lf::Info info;
    if (lf::info(path, info) != 0) {
        return qnErrorAccessDenied;
    }
    if (!info.exists) {
        return qnErrorFileNotFound;
    }
    if (!info.regular) {
        return qnErrorAccessDenied;
    }
    return file.open(path, lf::OpenMode::Read, offset) == 0 ? 0 : qnErrorAccessDenied;
}

// The size of a regular local file, or -1 (last error qnErrorFileNotFound or
// qnErrorAccessDenied).
std::int64_t local_file_size(const std::string& path) {
    lf::Info info;
    if (lf::info(path, info) != 0 || (info.exists && !info.regular)) {
        set_last_error(qnErrorAccessDenied);
        return -1;
    }
    if (!info.exists) {
        set_last_error(qnErrorFileNotFound);
        return -1;
    }
    return static_cast<std::int64_t>(info.size);
}

bool is_local_directory(const std::string& path) {
    lf::Info info;
    return lf::info(path, info) == 0 && info.directory;
}

std::int64_t now_ms() {
    return platform::event::monotonic_ms();
}

ErrorCode current_error() {
    return static_cast<ErrorCode>(error_code(last_error()));
}

// A name from a server listing becomes a local file name only when it
// cannot reach outside the target folder.
bool safe_local_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

std::string join_local(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (!out.empty() && out.back() != '/') {
        out.push_back('/');
    }
    out += name;
    return out;
}

std::string hex_upper(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// The block a transfer passes through: the kernel copies into it from the
// socket (or the local file) and out of it into the local file (or the
// socket). When the source and the target of a copy sit at the same offset
// within their pages, the processor's string copy stalls on false
// dependencies between its loads and stores: a 1 GiB download into a block
// that started on a page took 40% longer. The page cache's pages, and the
// pages behind a stream, line up with the position in the file, so each
// pass places the data half a page away from where that position falls in
// a page. (A heap block lands wherever the heap's history puts it, now and
// then on the slow offset.) Positions count from the start of the
// transfer; a transfer resumed in the middle of a page gets another
// distance, which is no worse than a heap block's.
class TransferBlock {
  public:
    explicit TransferBlock(std::size_t size)
        : size_(size),
          base_(static_cast<std::uint8_t*>(::operator new(size + kPage, std::align_val_t{kPage}))) {}
    ~TransferBlock() { ::operator delete(base_, std::align_val_t{kPage}); }
    TransferBlock(const TransferBlock&) = delete;
    TransferBlock& operator=(const TransferBlock&) = delete;
    // Where the bytes from this position of the stream go.
    std::uint8_t* at(std::uint64_t position) {
        return base_ + (position + kPage / 2) % kPage;
    }
    std::size_t size() const { return size_; }

  private:
    static constexpr std::size_t kPage = 4096;
    std::size_t size_;
    std::uint8_t* base_;
};

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

void ClientSession::pace_and_report(std::int64_t& last_progress) {
    if (block_hook_) {
        block_hook_();
    }
    switch (priority_) {
        case ftpPriorityBackground:
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            break;
        case ftpPriorityLow:
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            break;
        default:
            break;
    }
    if (priority_ < ftpPriorityCritical) {
        const std::int64_t now = now_ms();
        if (now - last_progress > kProgressIntervalMs) {
            last_progress = now;
            raise(EventProgress);
        }
    }
}

int ClientSession::get_loop(DownloadTarget& file) {
    TransferBlock block(buffer_.size());
    std::int64_t last_progress = now_ms();
    std::uint64_t position = 0;
    for (;;) {
        std::uint8_t* into = block.at(position);
        const long n = read(into, block.size());
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            return -1;
        }
        if (const ErrorCode e = file.write(into, static_cast<std::size_t>(n)); e != 0) {
            return fail(e);
        }
        position += static_cast<std::uint64_t>(n);
        pace_and_report(last_progress);
        if (cancel_requested_) {
            return fail(qnErrorOperationCanceled);
        }
    }
}

int ClientSession::get_file(const std::string& local, std::string_view remote, std::uint32_t flags,
                            std::uint64_t offset) {
    const bool append = (flags & ftpTransferAppend) != 0;
    if (append && offset != 0) {
        return fail(qnErrorInvalidParameter);
    }
    const bool verify = (flags & ftpTransferVerify) != 0 || (options.load() & ftpOptionVerify) != 0;
    if (ssh_) {
        if (ssh_get_file(local, remote, flags, offset) < 0)
            return -1;
        return verify ? (verify_file(local, remote, ftpVerifySize) == 1 ? 0 : -1) : 0;
    }
    if (data_.is_open()) {
        return fail(qnErrorConnectionOpen);
    }
    local_name_ = local.substr(0, kMaxTransferName);
    remote_name_ = std::string(remote.substr(0, kMaxTransferName));
    std::uint64_t size = 0;
    bool size_known = false;
    bool canceled = false;
    {
        PreserveLastError keep;
        size_known = file_size(remote, size) > 0;
        canceled = !size_known && canceled_step();
        transfer_size_ = size_known ? size : 0;
    }
    if (canceled) {
        return fail(qnErrorOperationCanceled);
    }
    if (offset != 0 && size_known && offset > size) {
        // Continuing past the end would ask for bytes that do not exist and
        // leave a file that matches nothing: the local data is not a part
        // of this remote file.
        return fail(qnErrorFileSizeMismatch);
    }
    const SessionEvents saved = events_;
    const Status previous = status();
    set_status(Status::GetFile);
    const int opened = open_file(remote, DataMode::Read, offset);
    if (opened < 0 || opened >= 200) {
        set_status(previous);
        return opened;
    }
    DownloadTarget file;
    DownloadTarget::Request request;
    request.target = local;
    request.append = append;
    request.keep_partial = (flags & ftpTransferKeepPartial) != 0;
    request.offset = offset;
    const ErrorCode e = file.open(request);
    int result = 0;
    if (e != 0) {
        result = fail(e);
        abandon_data_ = true;  // the data is dropped and the reply resynchronised
    } else {
        raise(EventGetFile);
        result = get_loop(file);
    }
    const ErrorCode loop_error = result < 0 ? current_error() : 0;
    if (result == 0 && transfer_size_ == 0) {
        transfer_size_ = bytes_transferred_;
    }
    if (result == 0) {
        raise(EventProgress);
    }
    events_ = saved;
    set_status(previous);
    const int closed = close_file();
    if (result == 0 && closed < 0) {
        result = -1;
    }
    const ErrorCode final_error = result < 0 ? (loop_error != 0 ? loop_error : current_error()) : 0;
    if (e == 0) {
        if (const ErrorCode landed = file.finish(result == 0); landed != 0 && result == 0) {
            return fail(landed);
        }
    }
    if (result < 0) {
        return fail(final_error);
    }
    if (verify && current_type_ == ftpFileTypeImage && verify_file(local, remote, 0) != 1) {
        return -1;
    }
    set_last_error(0);
    return 0;
}

int ClientSession::put_loop(platform::localfile::File& file) {
    TransferBlock block(buffer_.size());
    std::int64_t last_progress = now_ms();
    std::uint64_t position = 0;
    for (;;) {
        int read_error = 0;
        std::uint8_t* from = block.at(position);
        const long n = file.read(from, block.size(), read_error);
        if (n < 0) {
            return fail(qnErrorFileReadFailed);
        }
        if (n == 0) {
            return 0;
        }
        if (write(from, static_cast<std::size_t>(n)) < 0) {
            return -1;
        }
        position += static_cast<std::uint64_t>(n);
        pace_and_report(last_progress);
        if (cancel_requested_) {
            return fail(qnErrorOperationCanceled);
        }
    }
}

int ClientSession::put_file(const std::string& local, std::string_view remote, std::uint32_t flags,
                            std::uint64_t offset) {
    const bool append = (flags & ftpTransferAppend) != 0;
    if (append && offset != 0) {
        return fail(qnErrorInvalidParameter);
    }
    const bool verify = (flags & ftpTransferVerify) != 0 || (options.load() & ftpOptionVerify) != 0;
    if (ssh_) {
        if (ssh_put_file(local, remote, flags, offset) < 0)
            return -1;
        return verify ? (verify_file(local, remote, ftpVerifySize) == 1 ? 0 : -1) : 0;
    }
    if (data_.is_open()) {
        return fail(qnErrorConnectionOpen);
    }
    lf::File file;
    if (const ErrorCode e = open_for_reading(file, local, offset); e != 0) {
        return fail(e);
    }
    const std::int64_t size = local_file_size(local);
    transfer_size_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    local_name_ = local.substr(0, kMaxTransferName);
    remote_name_ = std::string(remote.substr(0, kMaxTransferName));
    const SessionEvents saved = events_;
    const Status previous = status();
    set_status(Status::PutFile);
    const int opened = open_file(remote, append ? DataMode::Append : DataMode::Write, offset);
    if (opened < 0 || opened >= 200) {
        set_status(previous);
        return opened;
    }
    raise(EventPutFile);
    int result = put_loop(file);
    const ErrorCode loop_error = result < 0 ? current_error() : 0;
    if (result < 0) {
        // Whatever went wrong, the server must learn the upload is abandoned.
        abandon_data_ = true;
    }
    if (result == 0) {
        raise(EventProgress);
    }
    events_ = saved;
    set_status(previous);
    const int closed = close_file();
    if (result < 0) {
        return fail(loop_error);
    }
    if (closed < 0) {
        return -1;
    }
    if (verify && current_type_ == ftpFileTypeImage && verify_file(local, remote, 0) != 1) {
        return -1;
    }
    set_last_error(0);
    return 0;
}

int ClientSession::get_data(std::string_view remote, std::vector<std::uint8_t>& out,
                            std::size_t limit) {
    if (ssh_) {
        return ssh_get_data(remote, out, limit);
    }
    if (data_.is_open()) {
        return fail(qnErrorConnectionOpen);
    }
    out.clear();
    std::uint64_t size = 0;
    bool canceled = false;
    {
        PreserveLastError keep;
        const bool known = file_size(remote, size) > 0;
        canceled = !known && canceled_step();
        transfer_size_ = known ? size : 0;
    }
    if (canceled) {
        return fail(qnErrorOperationCanceled);
    }
    local_name_.clear();
    remote_name_ = std::string(remote.substr(0, kMaxTransferName));
    const Status previous = status();
    set_status(Status::GetFile);
    const int opened = open_file(remote, DataMode::Read, 0);
    if (opened < 0 || opened >= 200) {
        set_status(previous);
        return opened < 0 ? -1 : opened;
    }
    raise(EventGetFile);
    out.reserve(limit != 0 ? limit
                           : static_cast<std::size_t>(std::min<std::uint64_t>(
                                 transfer_size_ != 0 ? transfer_size_ : buffer_.size(),
                                 64u * 1024 * 1024)));
    TransferBlock block(buffer_.size());
    std::int64_t last_progress = now_ms();
    int result = 0;
    for (;;) {
        std::uint8_t* into = block.at(out.size());
        const long n = read(into, block.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (current_error() == qnErrorConnectionClosed)
                break;
            result = -1;
            break;
        }
        std::size_t take = static_cast<std::size_t>(n);
        if (limit != 0) {
            take = std::min(take, limit - out.size());
        }
        out.insert(out.end(), into, into + take);
        pace_and_report(last_progress);
        if (cancel_requested_) {
            result = fail(qnErrorOperationCanceled);
            break;
        }
    }
    const ErrorCode loop_error = result < 0 ? current_error() : 0;
    if (result == 0) {
        if (transfer_size_ == 0)
            transfer_size_ = bytes_transferred_;
        raise(EventProgress);
    }
    set_status(previous);
    const int closed = close_file();
    if (result < 0) {
        out.clear();
        return fail(loop_error);
    }
    if (closed < 0) {
        out.clear();
        return -1;
    }
    return 0;
}

int ClientSession::put_data(std::string_view remote, const void* bytes, std::size_t length) {
    if (ssh_) {
        return ssh_put_data(remote, bytes, length);
    }
    if (data_.is_open()) {
        return fail(qnErrorConnectionOpen);
    }
    transfer_size_ = length;
    local_name_.clear();
    remote_name_ = std::string(remote.substr(0, kMaxTransferName));
    const Status previous = status();
    set_status(Status::PutFile);
    const int opened = open_file(remote, DataMode::Write, 0);
    if (opened < 0 || opened >= 200) {
        set_status(previous);
        return opened < 0 ? -1 : opened;
    }
    raise(EventPutFile);
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::size_t done = 0;
    std::int64_t last_progress = now_ms();
    int result = 0;
    while (done < length) {
        const std::size_t n = std::min(buffer_.size(), length - done);
        if (write(p + done, n) < 0) {
            result = -1;
            break;
        }
        done += n;
        pace_and_report(last_progress);
        if (cancel_requested_) {
            result = fail(qnErrorOperationCanceled);
            break;
        }
    }
    const ErrorCode loop_error = result < 0 ? current_error() : 0;
    if (result < 0)
        abandon_data_ = true;
    if (result == 0)
        raise(EventProgress);
    set_status(previous);
    const int closed = close_file();
    if (result < 0)
        return fail(loop_error);
    return closed < 0 ? -1 : 0;
}

int ClientSession::get_multiple(const std::string& local_dir, std::string_view remote_dir,
                                std::string_view mask) {
    if (!is_local_directory(local_dir)) {
        return fail(qnErrorDirectoryNotFound);
    }
    const std::string saved = cwd_;
    if (!remote_dir.empty() && change_directory(remote_dir) < 0) {
        return -1;
    }
    auto change_back = [&] {
        if (!remote_dir.empty() && !saved.empty()) {
            PreserveLastError keep;
            KeptReply reply(*this);
            (void)change_directory(saved);
        }
    };
    if (open_directory("") < 0) {
        change_back();
        return -1;
    }
    DirectoryEntry entry;
    while (next_entry(entry) == 1) {
    }
    if (canceled_step()) {
        // A part of the listing is no list of the files to fetch.
        {
            PreserveLastError keep;
            (void)close_directory();
        }
        change_back();
        return fail(qnErrorOperationCanceled);
    }
    (void)close_directory();
    std::vector<DirectoryEntry> files;
    for (const auto& e : entries_) {
        if (!e.directory && (mask.empty() || mask_match(mask, e.name))) {
            files.push_back(e);
        }
    }
    int result = 0;
    for (const auto& e : files) {
        if (!safe_local_name(e.name)) {
            result = fail(qnErrorInvalidFileName);
            break;
        }
        if (get_file(join_local(local_dir, e.name), e.name, 0, 0) < 0) {
            result = -1;
            break;
        }
    }
    const ErrorCode e = result < 0 ? current_error() : 0;
    change_back();
    if (result < 0)
        return fail(e);
    if (files.empty())
        return fail(qnErrorDirectoryEmpty);
    set_last_error(0);
    return 0;
}

int ClientSession::put_multiple(const std::string& local_dir, std::string_view remote_dir,
                                std::string_view mask_in) {
    const std::string_view mask = mask_in.empty() ? std::string_view("*.*") : mask_in;
    if (!is_local_directory(local_dir)) {
        return fail(qnErrorDirectoryNotFound);
    }
    std::vector<std::string> names;
    if (lf::regular_files(local_dir, names) != 0) {
        return fail(qnErrorDirectoryNotFound);
    }
    std::erase_if(names, [&](const std::string& name) { return !mask_match(mask, name); });
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        return fail(qnErrorDirectoryEmpty);
    }
    const std::string saved = cwd_;
    if (!remote_dir.empty() && change_directory(remote_dir) < 0) {
        return -1;
    }
    int result = 0;
    for (const auto& name : names) {
        if (put_file(join_local(local_dir, name), name, 0, 0) < 0) {
            result = -1;
            break;
        }
    }
    const ErrorCode e = result < 0 ? current_error() : 0;
    if (!remote_dir.empty() && !saved.empty()) {
        PreserveLastError keep;
        KeptReply reply(*this);
        (void)change_directory(saved);
    }
    if (result < 0)
        return fail(e);
    set_last_error(0);
    return 0;
}

int ClientSession::verify_file(const std::string& local, std::string_view remote,
                               std::uint32_t methods) {
    const std::int64_t size = local_file_size(local);
    if (size < 0) {
        return 0;
    }
    if (methods == 0) {
        methods = ftpVerifySize;
        if (static_cast<std::uint64_t>(size) <= kVerifyChecksumLimit) {
            methods |= ftpVerifyCRC32 | ftpVerifyMD5;
        }
    }
    if (ssh_) {
        methods &= ftpVerifySize;
    }
    const auto checksum = [&](const char* word, std::uint32_t feature,
                              const std::string& expected) -> int {
        const int r = command(word, remote);
        if (r < 0) {
            if (last_code_ >= 500 && last_code_ <= 504) {
                features_ &= ~feature;
                fail(qnErrorFeatureNotSupported);
            }
            return 0;
        }
        std::string_view text = reply_text_;
        // Servers that announce the computation first put the digest on the
        // final line of a multi-line reply.
        if (const std::size_t nl = text.rfind('\n'); nl != std::string_view::npos) {
            text.remove_prefix(nl + 1);
        }
        while (!text.empty() &&
               (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) {
            text.remove_prefix(1);
        }
        text = text.substr(0, text.find_first_of(" \n"));
        if (feature == ftpFeatureXCRC) {
            // A CRC is a number: servers that pad it to eight digits agree
            // with the unpadded form.
            while (text.size() > 1 && text.front() == '0') {
                text.remove_prefix(1);
            }
        }
        if (text.empty() || lower(std::string(text)) != lower(expected)) {
            fail(qnErrorFileChecksumMismatch);
            return 0;
        }
        set_last_error(0);
        return 1;
    };
    const auto digest_file = [&](auto&& update) -> bool {
        lf::File f;
        if (open_for_reading(f, local, 0) != 0)
            return false;
        std::array<std::uint8_t, kChecksumBlock> block{};
        for (;;) {
            int read_error = 0;
            const long n = f.read(block.data(), block.size(), read_error);
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            update(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
        }
    };
    if ((methods & ftpVerifyMD5) != 0 && (features_ & ftpFeatureXMD5) != 0) {
        crypto::Md5 md5;
        if (!digest_file([&](std::span<const std::uint8_t> d) { md5.update(d); })) {
            fail(qnErrorFileReadFailed);
            return 0;
        }
        return checksum("XMD5", ftpFeatureXMD5, hex_upper(md5.final()));
    }
    if ((methods & ftpVerifyCRC32) != 0 && (features_ & ftpFeatureXCRC) != 0) {
        crypto::Crc32 crc;
        if (!digest_file([&](std::span<const std::uint8_t> d) { crc.update(d); })) {
            fail(qnErrorFileReadFailed);
            return 0;
        }
        char text[16];
        std::snprintf(text, sizeof text, "%X", crc.value());
        return checksum("XCRC", ftpFeatureXCRC, text);
    }
    if ((methods & ftpVerifySize) != 0) {
        std::uint64_t remote_size = 0;
        if (file_size(remote, remote_size) < 0) {
            return 0;
        }
        if (remote_size != static_cast<std::uint64_t>(size)) {
            fail(qnErrorFileSizeMismatch);
            return 0;
        }
        set_last_error(0);
        return 1;
    }
    fail(qnErrorOperationNotSupported);
    return 0;
}

int ClientSession::statistics(TransferStatus& out) const {
    out.file_size = transfer_size_;
    out.bytes_copied = bytes_transferred_ + restart_offset_;
    if (out.bytes_copied > out.file_size) {
        out.file_size = out.bytes_copied;
    }
    const std::int64_t end = end_ms_ != 0 ? end_ms_ : now_ms();
    const std::int64_t elapsed_ms = start_ms_ != 0 ? std::max<std::int64_t>(0, end - start_ms_) : 0;
    out.seconds_elapsed = static_cast<std::uint32_t>(elapsed_ms / 1000);
    if (out.seconds_elapsed >= 1) {
        out.bytes_per_second = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(out.bytes_copied / out.seconds_elapsed, UINT32_MAX));
        out.seconds_remaining = out.bytes_copied != 0 && out.bytes_per_second != 0
                                    ? static_cast<std::uint32_t>(
                                          (out.file_size - out.bytes_copied) / out.bytes_per_second)
                                    : 60;
    } else {
        out.bytes_per_second =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(out.bytes_copied, UINT32_MAX));
        out.seconds_remaining = 60;
    }
    if (end_ms_ != 0) {
        out.seconds_remaining = out.seconds_elapsed;
    }
    out.local_name = local_name_;
    out.remote_name = remote_name_;
    return 0;
}

}  // namespace quill::ftpclient
