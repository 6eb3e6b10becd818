#include "ftpclient/sftp/sftp_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include "ftpclient/constants.h"
#include "ftpclient/sftp/early_flush.h"
#include "ftpclient/sftp/listing_filter.h"
#include "ftpclient/sftp/sftp_client.h"
#include "ftpclient/sftp/sftp_stream.h"
#include "ftpclient/sftp/write_behind.h"
#include "ftpclient/ssh/connect_settings.h"
#include "ftpclient/ssh/connection.h"
#include "ftpclient/ssh/user_keys.h"
#include "platform/localfile/local_file.h"
#include "platform/net/net.h"

namespace quill::sftp {
namespace {

namespace lf = platform::localfile;

// Event codes of the seam (see secure_shell.h).
constexpr std::uint32_t kEventBegin = 4;
constexpr std::uint32_t kEventEnd = 8;
constexpr std::uint32_t kEventStreamRead = 16;
constexpr std::uint32_t kEventStreamWrite = 32;
constexpr std::uint32_t kEventCancel = 512;
constexpr std::uint32_t kEventProgress = 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

// The events of one transfer or stream: the begin, a count at most every
// 250 ms, a cancel when that ended it, the last count and the end.
class ProgressTicker {
  public:
    ProgressTicker(ftpclient::SecureShellEvent events, std::uint64_t total,
                   std::atomic<bool>& cancel, std::uint32_t tick = kEventProgress)
        : events_(std::move(events)), total_(total), cancel_(cancel), tick_(tick) {}
    bool operator()(std::uint64_t done) {
        done_ = done;
        const auto now = std::chrono::steady_clock::now();
        if (events_ && now - last_ >= kProgressInterval) {
            last_ = now;
            events_(tick_, done, total_);
        }
        return !cancel_.load();
    }
    void begin() {
        last_ = std::chrono::steady_clock::now();
        if (events_) {
            events_(kEventBegin, 0, total_);
            if (tick_ == kEventProgress) {
                events_(kEventProgress, 0, total_);
            }
        }
    }
    // A stream call refused because of a cancel; the stream's close spends it.
    void canceled() {
        if (events_) {
            events_(kEventCancel, done_, total_);
        }
    }
    void end(net::ErrorCode result) {
        if (result == net::qnErrorOperationCanceled) {
            // The cancel that ended this transfer is spent with it: the next
            // call starts clean, and one asked for later is not lost.
            cancel_ = false;
        }
        if (events_) {
            if (result == net::qnErrorOperationCanceled) {
                events_(kEventCancel, done_, total_);
            }
            events_(tick_, done_, total_);
            events_(kEventEnd, done_, total_);
        }
    }
  private:
    ftpclient::SecureShellEvent events_;
    std::uint64_t total_;
    std::atomic<bool>& cancel_;
    std::uint32_t tick_;
    std::uint64_t done_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

class Session final : public ftpclient::SecureShellSession {
  public:
    Session(std::unique_ptr<ssh::SshConnection> conn, int timeout_ms)
        : conn_(std::move(conn)), client_(*conn_, timeout_ms), flush_(conn_->side_channel()) {
        client_.set_early_flush(&flush_);
    }
    ~Session() override {
        if (conn_) {
            conn_->close();
        }
    }

    net::ErrorCode start() {
        if (!conn_->session().large_transfers()) {
            client_.use_small_transfers();
        }
        if (const net::ErrorCode e = client_.start(home_); e != 0) {
            return e;
        }
        if (home_.empty()) {
            home_ = ".";
        }
        cwd_ = home_;
        return 0;
    }

    net::ErrorCode last_error() const override { return last_; }
    int last_status() const override { return client_.last_status(); }
    std::string current_directory() override { return cwd_; }

    // Single requests see a cancel only as they start: one asked for during
    // the request stops whatever the host or a compound call does next.
    net::ErrorCode change_directory(const std::string& path) override {
        if (cancel_spent({})) {
            return done(net::qnErrorOperationCanceled);
        }
        std::string target;
        net::ErrorCode e = client_.realpath(path.empty() ? home_ : resolve(path), target);
        if (e == 0) {
            e = client_.open_directory(target);
        }
        if (e == net::qnErrorFileNotFound) {
            e = net::qnErrorDirectoryNotFound;
        }
        if (e == 0) {
            cwd_ = target;
        }
        return done(e);
    }
    net::ErrorCode make_directory(const std::string& path) override {
        if (cancel_spent({})) {
            return done(net::qnErrorOperationCanceled);
        }
        return done(client_.make_directory(resolve(path)));
    }
    net::ErrorCode remove_directory(const std::string& path) override {
        if (cancel_spent({})) {
            return done(net::qnErrorOperationCanceled);
        }
        return done(client_.remove_directory(resolve(path)));
    }
    net::ErrorCode delete_file(const std::string& path) override {
        if (cancel_spent({})) {
            return done(net::qnErrorOperationCanceled);
        }
        return done(client_.remove(resolve(path)));
    }
    net::ErrorCode rename(const std::string& from, const std::string& to) override {
        if (to.empty()) {
            return refuse(net::qnErrorInvalidParameter);
        }
        if (cancel_spent({})) {
            return done(net::qnErrorOperationCanceled);
        }
        return done(client_.rename(resolve(from), resolve(to)));
    }
    net::ErrorCode file_size(const std::string& path, std::uint64_t& size) override {
        Attributes a;
        size = 0;
        if (cancel_spent({})) {
            return done(net::qnErrorOperationCanceled);
        }
        net::ErrorCode e = client_.stat(resolve(path), a);
        if (e == 0 && (a.flags & Attributes::kSize) == 0) {
            e = net::qnErrorOperationNotSupported;
        }
        if (e == 0) {
            size = a.size;
        }
        return done(e);
    }

    net::ErrorCode get_file(const std::string& local, const std::string& remote, bool append,
                            std::uint64_t offset, const ftpclient::SecureShellEvent& events) override {
        if (local.empty() || remote.empty()) {
            return refuse(net::qnErrorInvalidFileName);
        }
        if (append && offset != 0) {
            return refuse(net::qnErrorInvalidParameter);
        }
        if (stream_open()) {
            return refuse(net::qnErrorConnectionOpen);
        }
        if (cancel_spent(events)) {
            return done(net::qnErrorOperationCanceled);
        }
        const std::string path = resolve(remote);
        Attributes a;
        Bytes handle;
        std::int64_t round_trip_ms = 0;
        if (const net::ErrorCode e = client_.open_for_download(path, a, handle, round_trip_ms);
            e != 0) {
            return done(e);
        }
        lf::File file;
        const lf::OpenMode mode = append       ? lf::OpenMode::Append
                                  : offset > 0 ? lf::OpenMode::Update
                                               : lf::OpenMode::Truncate;
        if (file.open(local, mode, offset) != 0) {
            (void)client_.close_file(handle);
            return refuse(offset > 0 ? net::qnErrorFileNotFound : net::qnErrorFileNotCreated);
        }
        ProgressTicker ticker(events, a.size, cancel_);
        ticker.begin();
        WriteBehind writer(file);
        const net::ErrorCode e = client_.download_opened(
            handle, offset, round_trip_ms,
            [&](std::span<const std::uint8_t> data) { return writer.push(data); },
            [&](std::uint64_t n) { return ticker(n); });
        // Whatever arrived is on disk before the result, so a resume after
        // a failure starts where the data really ends.
        const int written = writer.finish();
        const int closed = file.close();
        const net::ErrorCode result =
            e != 0
                ? e
                : (written != 0 || closed != 0 ? client_.fail_own(net::qnErrorFileWriteFailed) : 0);
        return finish(ticker, result);
    }

    net::ErrorCode put_file(const std::string& local, const std::string& remote, bool append,
                            std::uint64_t offset, const ftpclient::SecureShellEvent& events) override {
        if (local.empty() || remote.empty()) {
            return refuse(net::qnErrorInvalidFileName);
        }
        if (append && offset != 0) {
            return refuse(net::qnErrorInvalidParameter);
        }
        if (stream_open()) {
            return refuse(net::qnErrorConnectionOpen);
        }
        if (cancel_spent(events)) {
            return done(net::qnErrorOperationCanceled);
        }
        const std::string path = resolve(remote);
        std::uint64_t at = 0;
        std::uint64_t local_from = offset;
        if (append || offset != 0) {
            Attributes a;
            if (client_.stat(path, a) == 0 && (a.flags & Attributes::kSize) != 0) {
                at = append ? a.size : std::min(offset, a.size);
                local_from = append ? 0 : at;
            } else {
                at = 0;
                local_from = 0;
            }
        }
        lf::Info info;
        if (lf::info(local, info) != 0 || !info.exists) {
            return refuse(net::qnErrorFileNotFound);
        }
        lf::File file;
        if (file.open(local, lf::OpenMode::Read, local_from) != 0) {
            return refuse(net::qnErrorFileNotFound);
        }
        const std::uint32_t flags = (append || offset != 0)
                                        ? (open_flags::kWrite | open_flags::kCreate)
                                        : (open_flags::kWrite | open_flags::kCreate |
                                           open_flags::kTruncate);
        // The part of the file this upload moves (all of it unless resumed).
        ProgressTicker ticker(events, info.size - std::min(info.size, local_from), cancel_);
        ticker.begin();
        const net::ErrorCode e = client_.upload(
            path, flags, at,
            [&](std::span<std::uint8_t> buf) {
                int err = 0;
                const long n = file.read(buf.data(), buf.size(), err);
                return err != 0 ? -1L : n;
            },
            [&](std::uint64_t n) { return ticker(n); });
        (void)file.close();
        return finish(ticker, e);
    }

    void cancel() override { cancel_ = true; }

    // A cancel asked for before a call (by another thread, or by the host
    // between two calls) stops that call before it opens anything, and is
    // spent by it. Calls never clear the flag as they start: that would lose
    // such a cancel and let the transfer run to its end.
    bool cancel_spent(const ftpclient::SecureShellEvent& events) {
        if (!cancel_.exchange(false)) {
            return false;
        }
        (void)client_.fail_own(net::qnErrorOperationCanceled);
        if (events) {
            events(kEventCancel, 0, 0);
        }
        return true;
    }

    net::ErrorCode stat(const std::string& path, ftpclient::SecureShellStat& out) override {
        out = {};
        if (cancel_spent({})) {
            return done(net::qnErrorOperationCanceled);
        }
        Attributes a;
        if (const net::ErrorCode e = client_.stat(resolve(path), a); e != 0) {
            return done(e);
        }
        out.has_size = (a.flags & Attributes::kSize) != 0;
        out.has_owner = (a.flags & Attributes::kUidGid) != 0;
        out.has_mode = (a.flags & Attributes::kPermissions) != 0;
        out.has_times = (a.flags & Attributes::kTimes) != 0;
        out.size = a.size;
        out.uid = a.uid;
        out.gid = a.gid;
        out.mode = a.permissions;
        out.atime = a.atime;
        out.mtime = a.mtime;
        return done(0);
    }

    net::ErrorCode set_permissions(const std::string& path, std::uint32_t mode) override {
        if (cancel_spent({})) {
            return done(net::qnErrorOperationCanceled);
        }
        const std::string p = resolve(path);
        Attributes a;
        if (const net::ErrorCode e = client_.stat(p, a); e != 0) {
            return done(e);
        }
        if ((a.flags & Attributes::kPermissions) == 0) {
            return refuse(net::qnErrorOperationNotSupported);
        }
        if ((a.permissions & 07777) == (mode & 07777)) {
            return done(0);
        }
        Attributes set;
        set.flags = Attributes::kPermissions;
        set.permissions = mode & 07777;
        return done(client_.set_attributes(p, set));
    }

    net::ErrorCode set_modification_time(const std::string& path, std::int64_t mtime) override {
        if (cancel_spent({})) {
            return done(net::qnErrorOperationCanceled);
        }
        const std::string p = resolve(path);
        Attributes a;
        if (const net::ErrorCode e = client_.stat(p, a); e != 0) {
            return done(e);
        }
        if ((a.flags & Attributes::kTimes) == 0) {
            return refuse(net::qnErrorOperationNotSupported);
        }
        if (mtime < 0 || mtime > 0xffffffffLL) {
            return refuse(net::qnErrorInvalidParameter);
        }
        if (a.mtime == static_cast<std::uint32_t>(mtime)) {
            return done(0);
        }
        Attributes set;
        set.flags = Attributes::kTimes;
        set.atime = a.atime;
        set.mtime = static_cast<std::uint32_t>(mtime);
        return done(client_.set_attributes(p, set));
    }

    net::ErrorCode get_data(const std::string& remote, std::vector<std::uint8_t>& out,
                            std::size_t limit, const ftpclient::SecureShellEvent& events) override {
        out.clear();
        if (remote.empty()) {
            return refuse(net::qnErrorInvalidFileName);
        }
        if (stream_open()) {
            return refuse(net::qnErrorConnectionOpen);
        }
        if (cancel_spent(events)) {
            return done(net::qnErrorOperationCanceled);
        }
        const std::string p = resolve(remote);
        Attributes a;
        if (client_.stat(p, a) != 0) {
            return done(net::qnErrorFileNotFound);
        }
        std::uint64_t total = (a.flags & Attributes::kSize) != 0 ? a.size : 0;
        if (limit != 0) {
            total = std::min<std::uint64_t>(total, limit);
        }
        ProgressTicker ticker(events, total, cancel_);
        ticker.begin();
        const net::ErrorCode e = client_.download(
            p, 0,
            [&](std::span<const std::uint8_t> d) {
                const std::size_t take =
                    limit == 0 ? d.size() : std::min(d.size(), limit - out.size());
                out.insert(out.end(), d.begin(), d.begin() + static_cast<long>(take));
                return true;
            },
            [&](std::uint64_t) { return ticker(out.size()); });
        return finish(ticker, e);
    }

    net::ErrorCode put_data(const std::string& remote, const void* bytes, std::size_t length,
                            const ftpclient::SecureShellEvent& events) override {
        if (remote.empty()) {
            return refuse(net::qnErrorInvalidFileName);
        }
        if (stream_open()) {
            return refuse(net::qnErrorConnectionOpen);
        }
        if (cancel_spent(events)) {
            return done(net::qnErrorOperationCanceled);
        }
        const auto* data = static_cast<const std::uint8_t*>(bytes);
        std::size_t pos = 0;
        ProgressTicker ticker(events, length, cancel_);
        ticker.begin();
        const net::ErrorCode e = client_.upload(
            resolve(remote), open_flags::kWrite | open_flags::kCreate | open_flags::kTruncate, 0,
            [&](std::span<std::uint8_t> buf) {
                const std::size_t n = std::min(buf.size(), length - pos);
                std::copy(data + pos, data + pos + n, buf.begin());
                pos += n;
                return static_cast<long>(n);
            },
            [&](std::uint64_t n) { return ticker(n); });
        return finish(ticker, e);
    }

    net::ErrorCode list(const std::string& path,
                        std::vector<ftpclient::SecureShellEntry>& out) override {
        out.clear();
        std::string dir = path.empty() ? "." : path;
        std::string filter;
        if (has_wildcards(dir)) {
            const std::size_t slash = dir.rfind('/');
            filter = slash == std::string::npos ? dir : dir.substr(slash + 1);
            dir = slash == std::string::npos ? "" : dir.substr(0, slash);
            if (has_wildcards(dir)) {
                return refuse(net::qnErrorDirectoryNotFound);
            }
            if (dir.empty()) {
                dir = path.starts_with("/") ? "/" : ".";
            }
        } else {
            dir = unescape(dir);
        }
        if (cancel_spent({})) {
            return done(net::qnErrorOperationCanceled);
        }
        std::vector<Entry> entries;
        if (const net::ErrorCode e =
                client_.list(resolve(dir), entries, [this] { return !cancel_.load(); });
            e != 0) {
            if (e == net::qnErrorOperationCanceled) {
                cancel_ = false;
            }
            return done(e);
        }
        for (const Entry& e : entries) {
            // A name with a slash or NUL cannot be a directory entry.
            if (e.name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
                continue;
            }
            // The folder itself and its parent are no entries of it (an FTP
            // listing leaves them out too).
            if (e.name == "." || e.name == "..") {
                continue;
            }
            if (!filter.empty()) {
                const auto m = wildcard_matches(filter, e.name);
                if (m && !*m) {
                    continue;  // a malformed pattern keeps every name
                }
            }
            out.push_back(convert(e.name, e.attrs));
            out.back().long_name = e.long_name;
            out.back().line = internal_line(e);
        }
        return done(0);
    }

    net::ErrorCode download(const std::string& remote, std::uint64_t offset,
                            const std::function<bool(std::span<const std::uint8_t>)>& sink,
                            const ftpclient::SecureShellEvent& events) override {
        if (remote.empty()) {
            return refuse(net::qnErrorInvalidFileName);
        }
        if (stream_open()) {
            return refuse(net::qnErrorConnectionOpen);
        }
        if (cancel_spent(events)) {
            return done(net::qnErrorOperationCanceled);
        }
        const std::string path = resolve(remote);
        Attributes a;
        Bytes handle;
        std::int64_t round_trip_ms = 0;
        if (const net::ErrorCode e = client_.open_for_download(path, a, handle, round_trip_ms);
            e != 0) {
            return done(e);
        }
        const std::uint64_t total = (a.flags & Attributes::kSize) != 0 ? a.size : 0;
        if (offset > total && (a.flags & Attributes::kSize) != 0) {
            (void)client_.close_file(handle);
            return refuse(net::qnErrorFileSizeMismatch);
        }
        ProgressTicker ticker(events, total - std::min(total, offset), cancel_);
        ticker.begin();
        const net::ErrorCode e = client_.download_opened(
            handle, offset, round_trip_ms, sink, [&](std::uint64_t n) { return ticker(n); });
        return finish(ticker, e);
    }

    net::ErrorCode open_stream(const std::string& remote, ftpclient::SecureShellStreamMode mode,
                               std::uint64_t offset,
                               const ftpclient::SecureShellEvent& events) override {
        if (!stream_open() && cancel_spent(events)) {
            return done(net::qnErrorOperationCanceled);
        }
        const net::ErrorCode e = open_stream_handle(remote, mode, offset);
        if (e != 0) {
            return e;
        }
        std::uint64_t total = 0;
        if (reader_) {
            Attributes a;
            if (client_.stat(resolve(remote), a) == 0 && (a.flags & Attributes::kSize) != 0) {
                total = a.size - std::min(a.size, offset);
            }
        }
        stream_done_ = 0;
        stream_ticker_.emplace(events, total, cancel_,
                               reader_ ? kEventStreamRead : kEventStreamWrite);
        stream_ticker_->begin();
        return done(0);
    }

    net::ErrorCode read_stream(std::span<std::uint8_t> out, std::size_t& got) override {
        got = 0;
        if (reader_ && stream_refused()) {
            return done(net::qnErrorOperationCanceled);
        }
        const net::ErrorCode e = read_stream_block(out, got);
        if (e == 0 && stream_ticker_) {
            stream_done_ += got;
            (void)(*stream_ticker_)(stream_done_);
        }
        return e;
    }

    net::ErrorCode write_stream(std::span<const std::uint8_t> data) override {
        if (!writer_) {
            return refuse(reader_ ? net::qnErrorDataReadOnly : net::qnErrorConnectionClosed);
        }
        if (stream_refused()) {
            return done(net::qnErrorOperationCanceled);
        }
        // Each piece is confirmed before the next: a refused write stops here.
        while (!data.empty()) {
            const std::size_t n = std::min<std::size_t>(data.size(), client_.write_size());
            if (const net::ErrorCode e = client_.write_at(*writer_, keep_offset_, data.first(n));
                e != 0) {
                return done(e);
            }
            keep_offset_ += n;
            data = data.subspan(n);
            stream_done_ += n;
            if (stream_ticker_) {
                (void)(*stream_ticker_)(stream_done_);
            }
        }
        return done(0);
    }

    net::ErrorCode close_stream() override {
        const bool was_open = stream_open();
        const net::ErrorCode closed = close_stream_handle();
        // A cancel asked for while the stream was open ends it cancelled and
        // is spent here, as a whole-file transfer's is at its end.
        const net::ErrorCode e =
            was_open && cancel_.exchange(false) ? done(net::qnErrorOperationCanceled) : closed;
        if (stream_ticker_) {
            stream_ticker_->end(e);
            stream_ticker_.reset();
        }
        return e;
    }

    bool stream_open() const override { return reader_.has_value() || writer_.has_value(); }

    // Reads and writes of an open stream stop at a cancel; it stays asked
    // for until the stream is closed.
    bool stream_refused() {
        if (!cancel_) {
            return false;
        }
        (void)client_.fail_own(net::qnErrorOperationCanceled);
        if (stream_ticker_) {
            stream_ticker_->canceled();
        }
        return true;
    }

    net::ErrorCode security_info(net::SecurityInfo& out) override {
        return conn_->session().security_summary(&out) ? 0 : net::qnErrorInvalidParameter;
    }

    net::ErrorCode local_endpoint(net::Endpoint& out) const override {
        out = {};
        platform::net::Endpoint p;
        if (const int e = platform::net::local_endpoint(conn_->socket(), &p); e != 0) {
            return static_cast<net::ErrorCode>(e);
        }
        out.address.family = p.family;
        out.address.bytes = p.address;
        out.port = p.port;
        return 0;
    }

    SftpClient& client() { return client_; }

  private:
    net::ErrorCode open_stream_handle(const std::string& remote,
                                      ftpclient::SecureShellStreamMode mode, std::uint64_t offset) {
        using Mode = ftpclient::SecureShellStreamMode;
        if (remote.empty()) {
            return refuse(net::qnErrorInvalidFileName);
        }
        if (stream_open()) {
            return refuse(net::qnErrorConnectionOpen);
        }
        const std::string path = resolve(remote);
        Bytes handle;
        if (mode == Mode::Read) {
            if (const net::ErrorCode e = client_.open_file(path, open_flags::kRead, handle); e != 0) {
                return done(e);
            }
            reader_.emplace(client_, std::move(handle), offset);
            return done(0);
        }
        if (mode != Mode::Write && mode != Mode::Append) {
            return refuse(net::qnErrorInvalidParameter);
        }
        const bool keep = mode == Mode::Append || offset != 0;
        net::ErrorCode e =
            client_.open_file(path, keep ? open_flags::kWrite
                                         : open_flags::kWrite | open_flags::kCreate |
                                               open_flags::kTruncate,
                              handle);
        if (e != 0 && mode == Mode::Append) {
            // Nothing to append to yet: a new file from its start.
            keep_offset_ = 0;
            e = client_.open_file(
                path, open_flags::kWrite | open_flags::kCreate | open_flags::kTruncate, handle);
            if (e != 0) {
                return done(e);
            }
            writer_ = std::move(handle);
            return done(0);
        }
        if (e != 0) {
            return done(e);
        }
        keep_offset_ = 0;
        if (keep) {
            Attributes a;
            e = client_.fstat(handle, a);
            if (e == 0 && (a.flags & Attributes::kSize) == 0) {
                e = net::qnErrorOperationNotSupported;
            }
            if (e != 0) {
                (void)client_.close_file(handle);
                return done(e);
            }
            keep_offset_ = mode == Mode::Append ? a.size : std::min(offset, a.size);
        }
        writer_ = std::move(handle);
        return done(0);
    }

    net::ErrorCode read_stream_block(std::span<std::uint8_t> out, std::size_t& got) {
        got = 0;
        if (!reader_) {
            return refuse(writer_ ? net::qnErrorDataWriteOnly : net::qnErrorConnectionClosed);
        }
        if (out.empty()) {
            return refuse(net::qnErrorBufferTooSmall);
        }
        if (block_pos_ >= block_.size()) {
            block_.clear();
            block_pos_ = 0;
            if (const net::ErrorCode e = reader_->next(block_); e != 0) {
                return done(e);
            }
        }
        got = std::min(out.size(), block_.size() - block_pos_);
        std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(block_pos_), got, out.begin());
        block_pos_ += got;
        return done(0);
    }

    net::ErrorCode close_stream_handle() {
        if (reader_) {
            const net::ErrorCode e = reader_->close();
            reader_.reset();
            block_.clear();
            block_pos_ = 0;
            return done(e);
        }
        if (writer_) {
            const net::ErrorCode e = client_.close_file(*writer_);
            writer_.reset();
            return done(e);
        }
        return refuse(net::qnErrorConnectionClosed);
    }

    static ftpclient::SecureShellEntry convert(const std::string& name, const Attributes& a) {
        ftpclient::SecureShellEntry out;
        out.name = name;
        out.has_size = (a.flags & Attributes::kSize) != 0;
        out.size = a.size;
        out.has_owner = (a.flags & Attributes::kUidGid) != 0;
        out.uid = a.uid;
        out.gid = a.gid;
        out.has_permissions = (a.flags & Attributes::kPermissions) != 0;
        out.permissions = a.permissions;
        out.has_times = (a.flags & Attributes::kTimes) != 0;
        out.atime = a.atime;
        out.mtime = a.mtime;
        return out;
    }

    std::string resolve(const std::string& path) const {
        if (path == ".") {
            return cwd_;
        }
        if (path.starts_with("/")) {
            return path;
        }
        if (path.starts_with("~/")) {
            return join(home_, path.substr(2));
        }
        return join(cwd_, path);
    }
    static std::string join(const std::string& dir, const std::string& rest) {
        if (rest.empty()) {
            return dir;
        }
        return dir.ends_with("/") ? dir + rest : dir + "/" + rest;
    }
    net::ErrorCode done(net::ErrorCode e) {
        // Wherever a cancel was seen, at the start of a call or between its
        // requests, no server status stands behind the result: the reply
        // shown for it is the same.
        if (e == net::qnErrorOperationCanceled) {
            (void)client_.fail_own(e);
        }
        last_ = e;
        return e;
    }
    // A failure the session finds by itself (a refused argument or state, a
    // local file, an attribute the server left out): no server status
    // stands behind it, so the reply is not the last request's.
    net::ErrorCode refuse(net::ErrorCode e) { return done(client_.fail_own(e)); }
    // The end of a transfer's events; a cancel shows its own reply while
    // the host is told of it.
    net::ErrorCode finish(ProgressTicker& ticker, net::ErrorCode e) {
        if (e == net::qnErrorOperationCanceled) {
            (void)client_.fail_own(e);
        }
        ticker.end(e);
        return done(e);
    }

    std::unique_ptr<ssh::SshConnection> conn_;
    SftpClient client_;
    EarlyFlush flush_;
    std::string home_;
    std::string cwd_;
    net::ErrorCode last_ = 0;
    std::atomic<bool> cancel_{false};
    std::optional<ReadAhead> reader_;
    Bytes block_;
    std::size_t block_pos_ = 0;
    std::optional<Bytes> writer_;
    std::uint64_t keep_offset_ = 0;
    std::optional<ProgressTicker> stream_ticker_;
    std::uint64_t stream_done_ = 0;
};

}  // namespace

net::ErrorCode open_session(const ftpclient::SecureShellConnect& request,
                            std::unique_ptr<ftpclient::SecureShellSession>& out) {
    ssh::SshSettings settings;
    const bool retry = (request.options & ftpclient::kOptionSshRetry) != 0;
    if (const net::ErrorCode e = ssh::settings_for_connect(request, retry, settings); e != 0) {
        return e;
    }
    // The agent's keys come first when one runs, then the key file;
    // password methods follow.
    settings.keys = ssh::agent_keys();
    if (!request.identity_file.empty()) {
        std::shared_ptr<ssh::UserKey> key;
        const net::SecretString passphrase = request.identity_passphrase;
        const net::ErrorCode e = ssh::load_key_file(
            request.identity_file,
            [passphrase](std::string_view, net::SecretString& phrase) {
                if (passphrase.empty()) {
                    return false;
                }
                phrase = passphrase;
                return true;
            },
            key);
        if (e != 0) {
            return e;
        }
        settings.keys.push_back(std::move(key));
    }
    if (!request.known_hosts_file.empty()) {
        settings.known_hosts_file = request.known_hosts_file;
    }
    settings.host_key_policy =
        request.strict_host_key ? ssh::HostKeyPolicy::strict : ssh::HostKeyPolicy::accept_new;
    std::unique_ptr<ssh::SshConnection> conn;
    if (const net::ErrorCode e = ssh::SshConnection::open(settings, conn); e != 0) {
        return e;
    }
    const int timeout_ms = (settings.timeout_seconds > 0 ? settings.timeout_seconds : 60) * 1000;
    auto session = std::make_unique<Session>(std::move(conn), timeout_ms);
    if (const net::ErrorCode e = session->start(); e != 0) {
        return e;
    }
    out = std::move(session);
    return 0;
}

void install_secure_shell() { ftpclient::set_secure_shell_factory(open_session); }

}  // namespace quill::sftp
