// Single-command operations on remote files and directories, each with its
// fallback chain: a 500 to 504 answer switches the feature off and the next
// way is tried.
#include <cctype>
#include <cstdio>
#include <ctime>

#include "ftpclient/session.h"

namespace quill::ftpclient {

using namespace quill::net;

namespace {

bool not_implemented(int code) {
    return code >= 500 && code <= 504;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::uint64_t leading_number(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            break;
        if (v > (UINT64_MAX - 9) / 10)
            return UINT64_MAX;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

std::time_t utc_seconds(const CalendarTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    return timegm(&tm);
}

CalendarTime from_tm(const std::tm& tm) {
    CalendarTime t;
    t.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
    t.month = static_cast<std::uint16_t>(tm.tm_mon + 1);
    t.day = static_cast<std::uint16_t>(tm.tm_mday);
    t.dayOfWeek = static_cast<std::uint16_t>(tm.tm_wday);
    t.hour = static_cast<std::uint16_t>(tm.tm_hour);
    t.minute = static_cast<std::uint16_t>(tm.tm_min);
    t.second = static_cast<std::uint16_t>(tm.tm_sec);
    return t;
}

CalendarTime utc_to_local(const CalendarTime& t) {
    const std::time_t s = utc_seconds(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    return from_tm(tm);
}

CalendarTime local_to_utc(const CalendarTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    const std::time_t s = std::mktime(&tm);
    std::tm out{};
    gmtime_r(&s, &out);
    return from_tm(out);
}

}  // namespace

int ClientSession::file_size(std::string_view remote, std::uint64_t& size) {
    if (ssh_) {
        const ErrorCode e = ssh_->file_size(std::string(remote), size);
        ssh_reply();
        if (e == 0) {
            last_code_ = 213;
        }
        return e != 0 ? ssh_failed(e) : 213;
    }
    if ((features_ & ftpFeatureSIZE) != 0) {
        if (auto_type_ && current_type_ != ftpFileTypeImage) {
            if (command("TYPE", "I") == 200) {
                current_type_ = ftpFileTypeImage;
            }
        }
        const int r = command("SIZE", remote);
        if (r >= 200 && r <= 299) {
            const std::size_t semi = reply_text_.find(';');
            size = leading_number(semi == std::string::npos
                                      ? std::string_view(reply_text_)
                                      : std::string_view(reply_text_).substr(semi + 1));
            return r;
        }
        if (lower(reply_text_) == "size not allowed in ascii mode") {
            return fail(qnErrorOperationNotSupported);
        }
        if (last_code_ == 550) {
            return fail(qnErrorFileNotFound);
        }
        if (!not_implemented(last_code_)) {
            return -1;
        }
        features_ &= ~ftpFeatureSIZE;
    }
    DirectoryEntry st;
    if (file_status(remote, st) != 1) {
        return -1;
    }
    size = st.size;
    set_last_error(0);
    return 213;
}

int ClientSession::file_time(std::string_view remote, CalendarTime& out, bool local) {
    if (remote.empty()) {
        return fail(qnErrorInvalidFileName);
    }
    if (ssh_) {
        SecureShellStat st;
        const ErrorCode stat_error = ssh_->stat(std::string(remote), st);
        ssh_reply();
        if (const ErrorCode e = stat_error; e != 0) {
            return ssh_failed(e);
        }
        if (!st.has_times) {
            return fail(qnErrorFeatureNotSupported);
        }
        std::tm tm{};
        const std::time_t s = static_cast<std::time_t>(st.mtime);
        if (gmtime_r(&s, &tm) == nullptr) {
            return fail(qnErrorInvalidDateFormat);
        }
        const CalendarTime utc = from_tm(tm);
        out = local ? utc_to_local(utc) : utc;
        return 213;
    }
    if ((features_ & ftpFeatureMDTM) != 0) {
        const int r = command("MDTM", remote);
        if (r >= 200 && r <= 299) {
            std::string_view t = std::string_view(reply_text_).substr(0, 64);
            while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
                t.remove_prefix(1);
            if (t.size() < 14 ||
                t.substr(0, 14).find_first_not_of("0123456789") != std::string_view::npos) {
                return fail(qnErrorUnexpectedServerResponse);
            }
            const auto num = [&](std::size_t at, std::size_t n) {
                return static_cast<std::uint16_t>(leading_number(t.substr(at, n)));
            };
            CalendarTime d;
            d.year = num(0, 4);
            d.month = num(4, 2);
            d.day = num(6, 2);
            d.hour = num(8, 2);
            d.minute = num(10, 2);
            d.second = num(12, 2);
            if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) {
                return fail(qnErrorUnexpectedServerResponse);
            }
            std::tm tm{};
            const std::time_t s = utc_seconds(d);
            gmtime_r(&s, &tm);
            d = from_tm(tm);
            out = local ? utc_to_local(d) : d;
            return r;
        }
        if (last_code_ == 550) {
            return fail(qnErrorFileNotFound);
        }
        if (r < 0 && last_code_ == 0) {
            return -1;  // a network error switches nothing off
        }
        features_ &= ~ftpFeatureMDTM;
    }
    if ((features_ & ftpFeatureSTAT) != 0) {
        DirectoryEntry st;
        if (file_status(remote, st) != 1) {
            return -1;
        }
        out = local ? st.date : local_to_utc(st.date);
        set_last_error(0);
        return 213;
    }
    return fail(qnErrorFeatureNotSupported);
}

int ClientSession::set_file_time(const CalendarTime& date, std::string_view remote) {
    if (remote.empty()) {
        return fail(qnErrorInvalidFileName);
    }
    if (ssh_) {
        const ErrorCode e =
            ssh_->set_modification_time(std::string(remote), static_cast<std::int64_t>(utc_seconds(date)));
        ssh_reply();
        return e != 0 ? ssh_failed(e) : 213;
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04hu%02hu%02hu%02hu%02hu%02hu", date.year, date.month,
                  date.day, date.hour, date.minute, date.second);
    const std::string argument = std::string(stamp) + " " + std::string(remote);
    struct Way {
        const char* word;
        std::uint32_t feature;
    };
    static constexpr Way kWays[] = {
        {"MFMT", ftpFeatureMFMT}, {"MDTM", ftpFeatureMDTM}, {"UTIME", ftpFeatureUTIME}};
    for (const auto& way : kWays) {
        if ((features_ & way.feature) == 0) {
            continue;
        }
        const int r = way.feature == ftpFeatureUTIME ? command("SITE", "UTIME " + argument)
                                                     : command(way.word, argument);
        if (r >= 200 && r <= 299) {
            return r;
        }
        if (r < 0 && last_code_ == 0) {
            return -1;
        }
        features_ &= ~way.feature;
    }
    return fail(qnErrorFeatureNotSupported);
}

namespace {

// Links are followed a few hops at most: a link that points at itself (or a
// loop of them) would otherwise recurse until the stack runs out.
constexpr int kMaxLinkHops = 8;

// A relative link target is relative to the link's own directory, not to the
// session's current directory.
std::string link_target_path(std::string_view link, const std::string& target) {
    if (target.empty() || target.front() == '/') {
        return target;
    }
    const std::size_t slash = link.rfind('/');
    if (slash == std::string_view::npos) {
        return target;
    }
    return std::string(link.substr(0, slash + 1)) + target;
}

}  // namespace

int ClientSession::file_status(std::string_view remote, DirectoryEntry& out) {
    return status_of(remote, out, 0);
}

int ClientSession::status_of(std::string_view remote, DirectoryEntry& out, int hops) {
    if (remote.empty() || remote.find_first_of("*?") != std::string_view::npos) {
        return fail(qnErrorInvalidFileName), 0;
    }
    if (ssh_) {
        SecureShellStat st;
        const ErrorCode stat_error = ssh_->stat(std::string(remote), st);
        ssh_reply();
        if (const ErrorCode e = stat_error; e != 0) {
            return (e == qnErrorOperationCanceled ? ssh_failed(e) : fail(qnErrorFileNotFound)), 0;
        }
        DirectoryEntry e;
        const std::size_t slash = remote.find_last_of('/');
        e.name = std::string(slash == std::string_view::npos ? remote : remote.substr(slash + 1));
        e.size = st.has_size ? st.size : 0;
        e.directory = st.has_mode && (st.mode & 0170000u) == 0040000u;
        e.link = st.has_mode && (st.mode & 0170000u) == 0120000u;
        e.permissions = st.has_mode ? (st.mode & 07777u) : 0;
        if (st.has_owner) {
            e.owner = std::to_string(st.uid);
            e.group = std::to_string(st.gid);
        }
        if (st.has_times) {
            std::tm tm{};
            const std::time_t s = static_cast<std::time_t>(st.mtime);
            if (gmtime_r(&s, &tm) != nullptr) {
                e.date = utc_to_local(from_tm(tm));
            }
        }
        out = std::move(e);
        set_last_error(0);
        return 1;
    }
    if (data_.is_open()) {
        return fail(qnErrorOperationInProgress), 0;
    }
    if ((features_ & ftpFeatureMLST) != 0) {
        const int r = command("MLST", remote);
        if (r >= 200 && r <= 299) {
            DirectoryEntry e;
            if (const ErrorCode pe = parse_facts(reply_text_, e); pe != 0) {
                return fail(pe), 0;
            }
            e.name = std::string(remote.substr(0, kMaxEntryName));
            out = e;
            set_last_error(0);
            return 1;
        }
        if (!not_implemented(last_code_)) {
            return 0;
        }
        features_ &= ~ftpFeatureMLST;
    }
    if ((features_ & ftpFeatureSTAT) == 0) {
        return fail(qnErrorFeatureNotSupported), 0;
    }
    const int r = command("STAT", remote);
    if (r < 200 || r > 299) {
        if (not_implemented(last_code_)) {
            features_ &= ~ftpFeatureSTAT;
            return fail(qnErrorFeatureNotSupported), 0;
        }
        return 0;
    }
    const std::string text = reply_text_;
    DirectoryEntry e;
    if (text.find('=') != std::string::npos && text.find(';') != std::string::npos) {
        if (const ErrorCode pe = parse_facts(text, e); pe != 0) {
            return fail(pe), 0;
        }
    } else {
        std::size_t nl = text.find('\n');
        if (nl == std::string::npos) {
            return fail(qnErrorUnknownDirectoryFormat), 0;
        }
        // Listing lines inside a reply are indented by one space.
        const auto line_at = [&text](std::size_t start) {
            std::string l = text.substr(start, text.find('\n', start) - start);
            l.erase(0, l.find_first_not_of(' '));
            return l;
        };
        std::string line = line_at(nl + 1);
        if (lower(line.substr(0, 6)) == "total " && system_type_ == ftpSystemUNIX) {
            const std::size_t next = text.find('\n', nl + 1);
            if (next == std::string::npos) {
                return fail(qnErrorUnknownDirectoryFormat), 0;
            }
            line = line_at(next + 1);
        }
        const bool saved_name_only = name_only_;
        const std::int32_t saved_format = dir_format_;
        name_only_ = false;
        if (dir_format_ == ftpDirectoryMLSD)
            dir_format_ = ftpDirectoryAuto;
        auto parsed = parse_one(line);
        name_only_ = saved_name_only;
        dir_format_ = saved_format;
        if (!parsed) {
            const std::string l = lower(text);
            return fail(l.find("no such file") != std::string::npos ||
                                l.find("file not found") != std::string::npos
                            ? qnErrorFileNotFound
                            : qnErrorUnknownDirectoryFormat),
                   0;
        }
        e = *parsed;
        if (e.link && !e.link_target.empty() && hops < kMaxLinkHops) {
            DirectoryEntry target;
            if (status_of(link_target_path(remote, e.link_target), target, hops + 1) == 1) {
                target.link = true;
                e = target;
            }
        }
    }
    e.name = std::string(remote.substr(0, kMaxEntryName));
    out = e;
    set_last_error(0);
    return 1;
}

int ClientSession::file_permissions(std::string_view remote, std::uint32_t& out) {
    if (ssh_) {
        DirectoryEntry e;
        if (status_of(remote, e, 0) != 1) {
            return 0;
        }
        out = e.permissions;
        return 213;
    }
    if ((features_ & ftpFeatureSTAT) == 0) {
        return fail(qnErrorFeatureNotSupported), 0;
    }
    DirectoryEntry e;
    if (file_status(remote, e) != 1) {
        return 0;
    }
    out = e.permissions;
    return last_code_;
}

int ClientSession::set_file_permissions(std::string_view remote, std::uint32_t permissions) {
    if (ssh_) {
        const ErrorCode e = ssh_->set_permissions(std::string(remote), permissions & 07777);
        ssh_reply();
        return e != 0 ? ssh_failed(e) : 200;
    }
    if ((features_ & ftpFeatureSITE) == 0 || (features_ & ftpFeatureCHMOD) == 0) {
        return fail(qnErrorFeatureNotSupported);
    }
    char octal[16];
    std::snprintf(octal, sizeof octal, "%03o", permissions & 07777);
    const int r = command("SITE", "CHMOD " + std::string(octal) + " " + std::string(remote));
    if (r < 0 && not_implemented(last_code_)) {
        features_ &= ~ftpFeatureCHMOD;
        return fail(qnErrorFeatureNotSupported);
    }
    return r;
}

int ClientSession::delete_file(std::string_view remote) {
    if (remote.empty()) {
        return fail(qnErrorInvalidFileName);
    }
    if (ssh_) {
        const ErrorCode e = ssh_->delete_file(std::string(remote));
        ssh_reply();
        if (e == 0) {
            last_code_ = 250;
        }
        return e != 0 ? ssh_failed(e) : 250;
    }
    return command("DELE", remote);
}

int ClientSession::rename_file(std::string_view from, std::string_view to) {
    if (from.empty() || to.empty()) {
        return fail(qnErrorInvalidParameter);
    }
    if (ssh_) {
        const ErrorCode e = ssh_->rename(std::string(from), std::string(to));
        ssh_reply();
        if (e == 0) {
            last_code_ = 250;
        }
        return e != 0 ? ssh_failed(e) : 250;
    }
    const int r = command("RNFR", from);
    if (r != 350) {
        return r;
    }
    return command("RNTO", to);
}

int ClientSession::make_directory(std::string_view path) {
    if (path.empty()) {
        return fail(qnErrorInvalidParameter);
    }
    if (ssh_) {
        const ErrorCode e = ssh_->make_directory(std::string(path));
        ssh_reply();
        if (e == 0) {
            last_code_ = 257;
        }
        return e != 0 ? ssh_failed(e) : 257;
    }
    const int r = command("MKD", path);
    if (r < 0 && last_code_ == 521) {
        return fail(qnErrorDirectoryExists);
    }
    return r;
}

int ClientSession::remove_directory(std::string_view path) {
    if (path.empty()) {
        return fail(qnErrorInvalidParameter);
    }
    if (ssh_) {
        const ErrorCode e = ssh_->remove_directory(std::string(path));
        ssh_reply();
        if (e == 0) {
            last_code_ = 250;
        }
        return e != 0 ? ssh_failed(e) : 250;
    }
    return command("RMD", path);
}

}  // namespace quill::ftpclient
