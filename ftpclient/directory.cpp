// Listings on the data connection: opening, reading lines, parsing them
// into entries, reading entries one by one, raw listings.
#include <algorithm>
#include <cctype>

#include "ftpclient/session.h"

namespace quill::ftpclient {

using namespace quill::net;

int ClientSession::set_directory_format(std::int32_t format) {
    if (ssh_) {
        return (format == 0 || format == 1) ? 0 : fail(qnErrorInvalidParameter);
    }
    if (format < 0 || format > 7) {
        return fail(qnErrorInvalidParameter);
    }
    if (format == ftpDirectoryMLSD && (features() & ftpFeatureMLST) == 0) {
        return fail(qnErrorFeatureNotSupported);
    }
    dir_format_ = format;
    return 0;
}

// A secure-shell call stopped by a cancel ends as an FTP command does.
int ClientSession::ssh_failed(ErrorCode e) {
    if (e == qnErrorOperationCanceled) {
        spend_cancel();
        raise(EventCancel, e);
    }
    return fail(e);
}

int ClientSession::begin_listing(std::string_view word, std::string_view path,
                                 bool free_on_tls_failure) {
    (void)free_on_tls_failure;
    if (ssh_) {
        // The whole listing arrives in one exchange; entries are read from it.
        std::vector<SecureShellEntry> names;
        const ErrorCode list_error = ssh_->list(std::string(path), names);
        ssh_reply();
        if (const ErrorCode e = list_error; e != 0) {
            return ssh_failed(e);
        }
        entries_.clear();
        cursor_ = 0;
        for (const SecureShellEntry& n : names) {
            if (name_only_ || word == "NLST") {
                DirectoryEntry e;
                e.name = n.name.substr(0, kMaxEntryName);
                entries_.push_back(std::move(e));
            } else if (auto entry = parse_one(n.line)) {
                entries_.push_back(std::move(*entry));
            }
        }
        listing_open_ = true;
        return 150;
    }
    if (data_.is_open()) {
        return fail(qnErrorConnectionOpen);
    }
    if (proxy_type_ == ftpProxyTypeFtpOther) {
        (void)system_type();
        if (cwd_.empty()) {
            std::string ignored;
            (void)current_directory(ignored);
        }
    }
    if (current_type_ != ftpFileTypeAscii) {
        if (const int t = command("TYPE", "A"); t != 200) {
            return t < 0 && canceled_step() ? -1 : fail(qnErrorInvalidServerResponse);
        }
        type_pending_ = true;
    }
    const int previous_type = current_type_;
    current_type_ = ftpFileTypeAscii;
    auto restore_type = [&] {
        current_type_ = previous_type;
        if (type_pending_) {
            type_pending_ = false;
            static constexpr const char* kLetters[] = {"", "A", "E", "I"};
            PreserveLastError keep;
            KeptReply reply(*this);
            (void)command("TYPE", kLetters[previous_type]);
        }
    };
    const int r = start_transfer(DataMode::Read, word, path, 0);
    if (r == 125 || r == 150) {
        // close_file sends the TYPE back and reads the listing's final reply.
        current_type_ = ftpFileTypeAscii;
        pending_type_ = previous_type;
        entries_.clear();
        cursor_ = 0;
        line_.clear();
        listing_open_ = true;
        set_status(Status::FileList);
        return r;
    }
    restore_type();
    return r < 0 ? -1 : fail(qnErrorConnectionOpen);
}

int ClientSession::open_directory(std::string_view path) {
    name_only_ = false;
    return begin_listing(dir_format_ == ftpDirectoryMLSD ? "MLSD" : "LIST", path, true);
}

int ClientSession::open_listing(std::string_view path, std::uint32_t opts) {
    name_only_ = false;
    if ((opts & ftpListNameOnly) != 0) {
        if (dir_format_ == ftpDirectorySterling1 || dir_format_ == ftpDirectorySterling2) {
            return fail(qnErrorOptionNotSupported);
        }
        const int r = begin_listing("NLST", path, false);
        name_only_ = r > 0;
        return r;
    }
    return begin_listing(dir_format_ == ftpDirectoryMLSD ? "MLSD" : "LIST", path, false);
}

std::optional<DirectoryEntry> ClientSession::parse_one(std::string_view line) {
    if (name_only_) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            return std::nullopt;
        std::string_view name = line.substr(start);
        name = name.substr(0, name.find_first_of("\r\n"));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (name.empty())
            return std::nullopt;
        DirectoryEntry e;
        e.name = std::string(name.substr(0, kMaxEntryName));
        return e;
    }
    std::int32_t format = ssh_ ? kDirectoryInternal : dir_format_;
    if (format == ftpDirectoryAuto) {
        format = detect_format(line, system_type_);
        if (format == ftpDirectoryAuto) {
            set_last_error(qnErrorUnknownDirectoryFormat);
            return std::nullopt;
        }
        dir_format_ = format;
    }
    ParseContext ctx;
    ctx.system_type = system_type_;
    ctx.clock = local_listing_clock();
    auto entry = parse_line(line, format, ctx);
    if (!entry) {
        set_last_error(qnErrorUnknownDirectoryFormat);
    }
    return entry;
}

int ClientSession::read_line(bool& produced) {
    produced = false;
    if (cancel_requested_) {
        spend_cancel();
        raise(EventCancel, qnErrorOperationCanceled);
        return fail(qnErrorOperationCanceled), 0;
    }
    if (!listing_open_ || !data_.is_open()) {
        return fail(qnErrorEndOfDirectory), 0;
    }
    // Append one line at most; a line that outgrows the buffer is cut, the
    // rest of it is read and dropped.
    std::array<char, kListingLineCapacity> chunk{};
    const long n = read(chunk.data(), chunk.size());
    if (n < 0) {
        return 0;
    }
    if (n == 0) {
        if (line_.empty()) {
            return fail(qnErrorEndOfDirectory), 0;
        }
        line_.push_back('\n');  // the last line had no line end
    } else {
        const std::size_t room =
            kListingLineCapacity - 1 - std::min(line_.size(), kListingLineCapacity - 1);
        const std::string_view got(chunk.data(), static_cast<std::size_t>(n));
        if (got.size() <= room) {
            line_.append(got);
        } else {
            line_.append(got.substr(0, room));
            if (got.back() == '\n') {
                line_.push_back('\n');
            } else {
                overlong_ = true;
            }
        }
    }
    if (line_.empty() || line_.back() != '\n') {
        if (overlong_ && line_.size() >= kListingLineCapacity - 1) {
            // Keep reading until the line end; the kept part is parsed then.
            return 1;
        }
        return 1;
    }
    overlong_ = false;
    std::string line = std::move(line_);
    line_.clear();
    line.pop_back();
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (entries_.empty() && (system_type_ == ftpSystemUNIX || ssh_) && line.size() >= 6) {
        std::string head = line.substr(0, 6);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (head == "total ") {
            return 1;
        }
    }
    auto entry = parse_one(line);
    if (entry) {
        entries_.push_back(std::move(*entry));
        produced = true;
    } else if (dir_format_ == ftpDirectoryVMS && line.size() < kListingLineCapacity / 2 &&
               line.find(' ') == std::string::npos) {
        // A VMS name that wrapped: its details follow on the next line.
        line_ = line + " ";
    }
    return 1;
}

int ClientSession::first_entry(DirectoryEntry& out) {
    cursor_ = 0;
    while (entries_.empty()) {
        if (!listing_open_ || !data_.is_open()) {
            return fail(qnErrorDirectoryEmpty), 0;
        }
        bool produced = false;
        if (read_line(produced) == 0) {
            return error_code(last_error()) == qnErrorEndOfDirectory
                       ? (fail(qnErrorDirectoryEmpty), 0)
                       : 0;
        }
    }
    out = entries_[cursor_++];
    return 1;
}

int ClientSession::next_entry(DirectoryEntry& out) {
    while (cursor_ >= entries_.size()) {
        if (!listing_open_ || !data_.is_open()) {
            return fail(qnErrorEndOfDirectory), 0;
        }
        bool produced = false;
        if (read_line(produced) == 0) {
            return 0;
        }
    }
    out = entries_[cursor_++];
    return 1;
}

int ClientSession::close_directory() {
    if (ssh_) {
        return 0;
    }
    if (!data_.is_open()) {
        if (listing_open_) {
            listing_open_ = false;
        }
        return 0;
    }
    if (!listing_open_) {
        return fail(qnErrorDirectoryEmpty);
    }
    listing_open_ = false;
    current_type_ = pending_type_;
    const int r = close_file();
    set_status(Status::Idle);
    return r;
}

long ClientSession::raw_listing(std::string_view path, std::uint32_t opts, std::string& out,
                                std::size_t size) {
    out.clear();
    if (size < 2) {
        return fail(qnErrorBufferTooSmall);
    }
    if (ssh_) {
        std::vector<SecureShellEntry> names;
        const ErrorCode list_error = ssh_->list(std::string(path), names);
        ssh_reply();
        if (const ErrorCode e = list_error; e != 0) {
            return ssh_failed(e);
        }
        for (const SecureShellEntry& n : names) {
            const std::string line =
                ((opts & ftpListNameOnly) != 0 ? n.name : n.long_name) + "\r\n";
            if (out.size() + line.size() > size - 1) {
                out.append(line.substr(0, size - 1 - out.size()));
                break;
            }
            out += line;
        }
        return static_cast<long>(out.size());
    }
    if (open_listing(path, opts) < 0) {
        return -1;
    }
    const int saved_type = current_type_;
    current_type_ = ftpFileTypeImage;  // whole blocks, not lines
    std::vector<std::uint8_t> block(8192);
    for (;;) {
        const long n = read(block.data(), block.size());
        if (n == 0)
            break;
        if (n < 0) {
            current_type_ = saved_type;
            const ErrorCode e = static_cast<ErrorCode>(error_code(last_error()));
            (void)close_directory();
            out.clear();
            return fail(e);
        }
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n),
                                                       size - 1 - std::min(out.size(), size - 1));
        out.append(reinterpret_cast<const char*>(block.data()), take);
    }
    current_type_ = saved_type;
    if (close_directory() < 0) {
        out.clear();
        return -1;
    }
    return static_cast<long>(out.size());
}

}  // namespace quill::ftpclient
