#include "ftpclient/listing.h"

#include <array>
#include <cctype>
#include <charconv>
#include <ctime>

#include "ftpclient/constants.h"

namespace quill::ftpclient {

namespace {

bool is_sep(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads tokens from a line; `rest` gives what follows the last token.
class Tokens final {
  public:
    explicit Tokens(std::string_view line) : line_(line) {}
    std::optional<std::string_view> next() {
        while (pos_ < line_.size() && is_sep(line_[pos_])) {
            ++pos_;
        }
        if (pos_ >= line_.size()) {
            return std::nullopt;
        }
        const std::size_t start = pos_;
        while (pos_ < line_.size() && !is_sep(line_[pos_])) {
            ++pos_;
        }
        return line_.substr(start, pos_ - start);
    }
    std::string_view rest() const {
        std::size_t p = pos_;
        while (p < line_.size() && (line_[p] == ' ' || line_[p] == '\t')) {
            ++p;
        }
        std::size_t end = p;
        while (end < line_.size() && line_[end] != '\r' && line_[end] != '\n') {
            ++end;
        }
        return line_.substr(p, end - p);
    }

  private:
    std::string_view line_;
    std::size_t pos_ = 0;
};

template <class T>
bool to_number(std::string_view s, T& out) {
    if (s.empty()) {
        return false;
    }
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Leading digits only ("15," -> 15).
std::uint64_t leading_number(std::string_view s) {
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            break;
        }
        if (v > (UINT64_MAX - 9) / 10) {
            return UINT64_MAX;
        }
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

char fold(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A' + 'a');
    if ((c >= 192 && c <= 197) || (c >= 224 && c <= 229))
        return 'a';
    if ((c >= 200 && c <= 203) || (c >= 232 && c <= 235))
        return 'e';
    if ((c >= 204 && c <= 207) || (c >= 236 && c <= 239))
        return 'i';
    if ((c >= 210 && c <= 216) || (c >= 242 && c <= 248))
        return 'o';
    if ((c >= 217 && c <= 220) || (c >= 250 && c <= 252))
        return 'u';
    if (c == 221 || c == 253 || c == 255)
        return 'y';
    return static_cast<char>(c);
}

struct MonthName {
    std::string_view name;
    int month;
};

constexpr std::array<MonthName, 83> kMonths = {{
    {"january", 1},   {"jan", 1},      {"janv", 1},      {"djan", 1},     {"enero", 1},
    {"genn", 1},      {"ian", 1},      {"ianv", 1},      {"february", 2}, {"feb", 2},
    {"febr", 2},      {"febbr", 2},    {"fev", 2},       {"fevr", 2},     {"peb", 2},
    {"march", 3},     {"mar", 3},      {"marco", 3},     {"mart", 3},     {"maart", 3},
    {"marts", 3},     {"mars", 3},     {"marzo", 3},     {"mrt", 3},      {"apr", 4},
    {"abr", 4},       {"abril", 4},    {"april", 4},     {"avril", 4},    {"may", 5},
    {"mai", 5},       {"maio", 5},     {"maios", 5},     {"magg", 5},     {"maj", 5},
    {"mayo", 5},      {"mei", 5},      {"june", 6},      {"jun", 6},      {"junho", 6},
    {"juin", 6},      {"juni", 6},     {"djuni", 6},     {"giugno", 6},   {"iiun", 6},
    {"ioun", 6},      {"july", 7},     {"jul", 7},       {"julho", 7},    {"juil", 7},
    {"juli", 7},      {"djuli", 7},    {"iiul", 7},      {"ioul", 7},     {"iuglio", 7},
    {"august", 8},    {"aug", 8},      {"ag", 8},        {"agosto", 8},   {"aout", 8},
    {"september", 9}, {"sep", 9},      {"sept", 9},      {"set", 9},      {"sent", 9},
    {"sett", 9},      {"october", 10}, {"oktober", 10},  {"oct", 10},     {"okt", 10},
    {"ott", 10},      {"out", 10},     {"november", 11}, {"nov", 11},     {"noem", 11},
    {"noiabr", 11},   {"nop", 11},     {"december", 12}, {"dec", 12},     {"dek", 12},
    {"des", 12},      {"dez", 12},     {"dic", 12},
}};

bool unix_mode_token(std::string_view t) {
    static constexpr std::string_view kRwx = "rwxrwxrwx";
    if (t.size() != 10) {
        return false;
    }
    const unsigned char first = static_cast<unsigned char>(t[0]);
    if (!(std::isalpha(first) || t[0] == '-')) {
        return false;
    }
    for (std::size_t i : {1u, 2u, 4u, 5u, 7u, 8u}) {
        if (t[i] != '-' && t[i] != kRwx[i - 1]) {
            return false;
        }
    }
    return true;
}

void cut(std::string& s, std::size_t limit) {
    if (s.size() > limit) {
        s.resize(limit);
    }
}

void set_name(DirectoryEntry& e, std::string_view name) {
    e.name = std::string(name);
    cut(e.name, kMaxEntryName);
}

void finish_date(DirectoryEntry& e) {
    if (e.date.year != 0 && e.date.month >= 1 && e.date.month <= 12 && e.date.day >= 1 &&
        e.date.day <= 31) {
        e.date.dayOfWeek =
            static_cast<std::uint16_t>(day_of_week(e.date.year, e.date.month, e.date.day));
    }
}

// "hh:mm" or a year, after month and day (formats 1, 4, 5, 6).
bool time_or_year(std::string_view t, int month, const ListingClock& clock, net::CalendarTime& d) {
    const std::size_t colon = t.find(':');
    if (colon != std::string_view::npos) {
        int h = 0;
        int m = 0;
        if (!to_number(t.substr(0, colon), h) || !to_number(t.substr(colon + 1, 2), m) || h > 23 ||
            m > 59) {
            return false;
        }
        d.hour = static_cast<std::uint16_t>(h);
        d.minute = static_cast<std::uint16_t>(m);
        d.year = static_cast<std::uint16_t>(month > clock.month ? clock.year - 1 : clock.year);
        return true;
    }
    int y = 0;
    if (!to_number(t, y) || y < 0 || y > 9999) {
        return false;
    }
    d.year = static_cast<std::uint16_t>(y);
    return true;
}

// Month, day and time-or-year tokens.
bool unix_date(Tokens& tk, std::string_view month_token, const ListingClock& clock,
               net::CalendarTime& d) {
    const int month = month_number(month_token);
    if (month == 0) {
        return false;
    }
    const auto day = tk.next();
    const auto ty = tk.next();
    int dd = 0;
    if (!day || !ty || !to_number(*day, dd) || dd < 1 || dd > 31) {
        return false;
    }
    d.month = static_cast<std::uint16_t>(month);
    d.day = static_cast<std::uint16_t>(dd);
    return time_or_year(*ty, month, clock, d);
}

bool link_rule(DirectoryEntry& e, std::string_view rest) {
    if (e.link) {
        const std::size_t arrow = rest.find(" -> ");
        if (arrow != std::string_view::npos) {
            e.link_target = std::string(rest.substr(arrow + 4));
            rest = rest.substr(0, arrow);
        } else {
            e.directory = true;
        }
    }
    if (rest.empty()) {
        return false;
    }
    set_name(e, rest);
    return true;
}

bool has_executable_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    std::string ext;
    for (char c : name.substr(dot + 1)) {
        ext.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return ext == "BAT" || ext == "CMD" || ext == "COM" || ext == "EXE" || ext == "PIF";
}

void default_permissions(DirectoryEntry& e) {
    if (e.permissions != 0) {
        return;
    }
    if (e.directory) {
        e.permissions = 0666;
    } else {
        e.permissions = 0444;
        if (has_executable_extension(e.name)) {
            e.permissions |= 0111;
        }
    }
}

bool dos_like(std::int32_t system_type) {
    return system_type == ftpSystemMSDOS || system_type == ftpSystemWINDOWS;
}

// ---- formats ----

std::optional<DirectoryEntry> parse_unix(std::string_view line, const ParseContext& ctx) {
    Tokens tk(line);
    const auto mode = tk.next();
    if (!mode || mode->size() < 10) {
        return std::nullopt;
    }
    DirectoryEntry e;
    if ((*mode)[0] == 'd') {
        e.directory = true;
    } else if ((*mode)[0] == 'l') {
        e.link = true;
        e.permissions |= ftpPermSymbolicLink;
    }
    static constexpr std::string_view kRwx = "rwxrwxrwx";
    for (std::size_t i = 0; i < 9; ++i) {
        if ((*mode)[i + 1] == kRwx[i]) {
            e.permissions |= 1u << (8 - i);
        }
    }
    const auto links = tk.next();
    const auto owner = tk.next();
    const auto group = tk.next();
    const auto x = tk.next();
    if (!links || !owner || !group || !x) {
        return std::nullopt;
    }
    e.links = static_cast<std::uint32_t>(leading_number(*links));
    std::string_view month_token;
    if (month_number(*x) != 0) {
        // One name column: the "group" column holds the size.
        if (!to_number(*group, e.size)) {
            return std::nullopt;
        }
        e.group = std::string(*owner);
        month_token = *x;
    } else {
        if (!to_number(*x, e.size)) {
            return std::nullopt;
        }
        e.owner = std::string(*owner);
        e.group = std::string(*group);
        const auto m = tk.next();
        if (!m) {
            return std::nullopt;
        }
        month_token = *m;
    }
    cut(e.owner, kMaxEntryOwner);
    cut(e.group, kMaxEntryOwner);
    if (!unix_date(tk, month_token, ctx.clock, e.date)) {
        return std::nullopt;
    }
    finish_date(e);
    if (!link_rule(e, tk.rest())) {
        return std::nullopt;
    }
    if (dos_like(ctx.system_type)) {
        default_permissions(e);
    }
    return e;
}

int two_digit_year(int y, int pivot) {
    if (y >= 100) {
        return y;
    }
    return 1900 + y < pivot ? 2000 + y : 1900 + y;
}

std::optional<DirectoryEntry> parse_msdos(std::string_view line) {
    Tokens tk(line);
    const auto date = tk.next();
    const auto time = tk.next();
    const auto size = tk.next();
    if (!date || !time || !size) {
        return std::nullopt;
    }
    const std::size_t d1 = date->find('-');
    const std::size_t d2 = d1 == std::string_view::npos ? d1 : date->find('-', d1 + 1);
    int mm = 0;
    int dd = 0;
    int yy = 0;
    if (d2 == std::string_view::npos || !to_number(date->substr(0, d1), mm) ||
        !to_number(date->substr(d1 + 1, d2 - d1 - 1), dd) || !to_number(date->substr(d2 + 1), yy) ||
        mm < 1 || mm > 12 || dd < 1 || dd > 31) {
        return std::nullopt;
    }
    const std::string_view yt = date->substr(d2 + 1);
    if (yt.size() != 2 && yt.size() != 4) {
        return std::nullopt;
    }
    DirectoryEntry e;
    e.date.year = static_cast<std::uint16_t>(two_digit_year(yy, 1980));
    e.date.month = static_cast<std::uint16_t>(mm);
    e.date.day = static_cast<std::uint16_t>(dd);
    const std::size_t colon = time->find(':');
    int h = 0;
    int m = 0;
    if (colon == std::string_view::npos || time->size() != colon + 5 ||
        !to_number(time->substr(0, colon), h) || !to_number(time->substr(colon + 1, 2), m) ||
        h > 12 || m > 59) {
        return std::nullopt;
    }
    const std::string_view ampm = time->substr(colon + 3);
    if (ampm == "AM" || ampm == "am") {
        if (h == 12)
            h = 0;
    } else if (ampm == "PM" || ampm == "pm") {
        if (h < 12)
            h += 12;
    } else {
        return std::nullopt;
    }
    e.date.hour = static_cast<std::uint16_t>(h);
    e.date.minute = static_cast<std::uint16_t>(m);
    std::string upper;
    for (char c : *size) {
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (upper == "<DIR>") {
        e.directory = true;
    } else if (!to_number(*size, e.size)) {
        return std::nullopt;
    }
    const std::string_view rest = tk.rest();
    if (rest.empty()) {
        return std::nullopt;
    }
    set_name(e, rest);
    finish_date(e);
    default_permissions(e);
    return e;
}

std::optional<DirectoryEntry> parse_vms(std::string_view line) {
    Tokens tk(line);
    const auto name_token = tk.next();
    if (!name_token) {
        return std::nullopt;
    }
    DirectoryEntry e;
    std::string_view name = *name_token;
    if (const std::size_t semi = name.rfind(';'); semi != std::string_view::npos) {
        e.version = static_cast<std::uint32_t>(leading_number(name.substr(semi + 1)));
        name = name.substr(0, semi);
    }
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
        std::string type;
        for (char c : name.substr(dot + 1)) {
            type.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
        if (type == "DIR") {
            e.directory = true;
            name = name.substr(0, dot);
        }
    }
    if (name.empty()) {
        return std::nullopt;
    }
    set_name(e, name);
    const auto blocks = tk.next();
    const auto date = tk.next();
    if (!blocks || !date) {
        return std::nullopt;
    }
    std::uint64_t nblocks = leading_number(*blocks);
    if (nblocks > UINT64_MAX / 512) {
        return std::nullopt;
    }
    e.size = nblocks * 512;
    const std::size_t d1 = date->find('-');
    const std::size_t d2 = d1 == std::string_view::npos ? d1 : date->find('-', d1 + 1);
    int dd = 0;
    int yy = 0;
    if (d2 == std::string_view::npos || !to_number(date->substr(0, d1), dd) ||
        !to_number(date->substr(d2 + 1), yy) || dd < 1 || dd > 31) {
        return std::nullopt;
    }
    const int month = month_number(date->substr(d1 + 1, d2 - d1 - 1));
    if (month == 0) {
        return std::nullopt;
    }
    e.date.year = static_cast<std::uint16_t>(two_digit_year(yy, 1960));
    e.date.month = static_cast<std::uint16_t>(month);
    e.date.day = static_cast<std::uint16_t>(dd);
    finish_date(e);
    auto owner = tk.next();
    if (owner && owner->find(':') != std::string_view::npos) {
        int h = 0;
        int m = 0;
        const std::size_t colon = owner->find(':');
        if (to_number(owner->substr(0, colon), h) && to_number(owner->substr(colon + 1, 2), m)) {
            e.date.hour = static_cast<std::uint16_t>(h);
            e.date.minute = static_cast<std::uint16_t>(m);
        }
        owner = tk.next();
    }
    if (!owner) {
        e.permissions = 0777;
        return e;
    }
    if (owner->front() != '[') {
        return e;
    }
    std::string_view inner = owner->substr(1);
    if (const std::size_t close = inner.find(']'); close != std::string_view::npos) {
        inner = inner.substr(0, close);
    }
    if (const std::size_t comma = inner.find(','); comma != std::string_view::npos) {
        e.group = std::string(inner.substr(0, comma));
        e.owner = std::string(inner.substr(comma + 1));
    } else {
        e.owner = std::string(inner);
    }
    cut(e.owner, kMaxEntryOwner);
    cut(e.group, kMaxEntryOwner);
    const auto prot = tk.next();
    if (prot && prot->size() >= 2 && prot->front() == '(') {
        std::string_view p = prot->substr(1);
        if (p.back() == ')') {
            p.remove_suffix(1);
        }
        int field = 0;
        for (char c : p) {
            if (c == ',') {
                ++field;
                continue;
            }
            if (field < 1 || field > 3) {
                continue;
            }
            const unsigned shift = static_cast<unsigned>(3 * (3 - field));
            const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (u == 'R')
                e.permissions |= 4u << shift;
            if (u == 'W')
                e.permissions |= 2u << shift;
            if (u == 'E')
                e.permissions |= 1u << shift;
        }
    }
    return e;
}

std::optional<DirectoryEntry> parse_sterling(std::string_view line, std::int32_t format,
                                             const ParseContext& ctx) {
    Tokens tk(line);
    const auto flags = tk.next();
    const std::size_t want = format == ftpDirectorySterling1 ? 13 : 10;
    if (!flags || flags->size() != want) {
        return std::nullopt;
    }
    DirectoryEntry e;
    for (std::size_t i = 0; i < 10; ++i) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>((*flags)[i])));
        if (u == '-') {
            continue;
        }
        if (u < 'A' || u > 'Z') {
            break;
        }
        e.permissions |= 1u << (u - 'A');
    }
    if (format == ftpDirectorySterling1) {
        const std::string_view st = flags->substr(10, 3);
        e.permissions |= st == "TCP"   ? ftpSterlingStatusTcp
                         : st == "FTP" ? ftpSterlingStatusFtp
                         : st == "BSC" ? ftpSterlingStatusBsc
                         : st == "ASC" ? ftpSterlingStatusAsc
                         : st == "FTS" ? ftpSterlingStatusFts
                                       : ftpSterlingStatusOther;
    }
    const auto owner = tk.next();
    const auto second = tk.next();
    const auto group = tk.next();
    const auto size = tk.next();
    const auto month = tk.next();
    if (!owner || !second || !group || !size || !month) {
        return std::nullopt;
    }
    e.owner = std::string(*owner);
    if (format == ftpDirectorySterling2 && *owner == "1") {
        e.permissions |= ftpSterlingStatusFtp;
    }
    if (owner->size() + second->size() < 254) {
        e.owner += ' ';
        e.owner += *second;
    }
    e.group = std::string(*group);
    if (format == ftpDirectorySterling2 && group->size() < 254) {
        e.group = "#" + e.group;
    }
    cut(e.owner, kMaxEntryOwner);
    cut(e.group, kMaxEntryOwner);
    if (!to_number(*size, e.size) || !unix_date(tk, *month, ctx.clock, e.date)) {
        return std::nullopt;
    }
    finish_date(e);
    const std::string_view rest = tk.rest();
    if (rest.empty()) {
        return std::nullopt;
    }
    set_name(e, rest);
    return e;
}

std::optional<DirectoryEntry> parse_netware(std::string_view line, const ParseContext& ctx) {
    Tokens tk(line);
    const auto first = tk.next();
    if (!first) {
        return std::nullopt;
    }
    DirectoryEntry e;
    const char kind = (*first)[0];
    if (kind == 'd' || kind == 'D') {
        e.directory = true;
    } else if (kind == 'l' || kind == 'L') {
        e.link = true;
    }
    std::string_view rights;
    if (first->size() > 1 && (*first)[1] == '[') {
        rights = first->substr(1);
    }
    auto owner = tk.next();
    if (rights.empty() && owner && !owner->empty() && owner->front() == '[') {
        rights = *owner;
        owner = tk.next();
    }
    for (char c : rights) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (u == 'R')
            e.permissions |= 0x1A4;
        if (u == 'W')
            e.permissions |= 0x92;
        if (u == 'F')
            e.permissions |= 0x124;
    }
    const auto size = tk.next();
    const auto month = tk.next();
    if (!owner || !size || !month || !to_number(*size, e.size)) {
        return std::nullopt;
    }
    e.owner = std::string(*owner);
    cut(e.owner, kMaxEntryOwner);
    if (!unix_date(tk, *month, ctx.clock, e.date)) {
        return std::nullopt;
    }
    finish_date(e);
    if (!link_rule(e, tk.rest())) {
        return std::nullopt;
    }
    return e;
}

std::optional<DirectoryEntry> parse_internal(std::string_view line) {
    Tokens tk(line);
    std::array<std::string_view, 7> t{};
    for (auto& v : t) {
        const auto n = tk.next();
        if (!n) {
            return std::nullopt;
        }
        v = *n;
    }
    DirectoryEntry e;
    std::uint32_t mode = 0;
    if (!to_number(t[0], mode) || !to_number(t[4], e.size)) {
        return std::nullopt;
    }
    e.links = static_cast<std::uint32_t>(leading_number(t[1]));
    e.owner = std::string(t[2]);
    e.group = std::string(t[3]);
    cut(e.owner, kMaxEntryOwner);
    cut(e.group, kMaxEntryOwner);
    e.link = (mode & 0x2000) != 0;
    e.directory = (mode & 0x4000) != 0;
    if (e.link) {
        e.permissions |= ftpPermSymbolicLink;
    }
    e.permissions |= mode & 0xFFF;
    int mm = 0;
    int dd = 0;
    int yy = 0;
    const std::string_view d = t[5];
    if (d.size() < 8 || !to_number(d.substr(0, 2), mm) || !to_number(d.substr(3, 2), dd) ||
        !to_number(d.substr(6), yy) || mm < 1 || mm > 12 || dd < 1 || dd > 31 || yy < 0 ||
        yy > 9999) {
        return std::nullopt;
    }
    e.date.year = static_cast<std::uint16_t>(two_digit_year(yy, 1980));
    e.date.month = static_cast<std::uint16_t>(mm);
    e.date.day = static_cast<std::uint16_t>(dd);
    int h = 0;
    int m = 0;
    if (t[6].size() < 5 || !to_number(t[6].substr(0, 2), h) || !to_number(t[6].substr(3, 2), m)) {
        return std::nullopt;
    }
    e.date.hour = static_cast<std::uint16_t>(h);
    e.date.minute = static_cast<std::uint16_t>(m);
    finish_date(e);
    const std::string_view rest = tk.rest();
    if (rest.empty()) {
        return std::nullopt;
    }
    set_name(e, rest);
    default_permissions(e);
    return e;
}

}  // namespace

namespace {

bool known_fact(const std::string& name) {
    static constexpr std::array<std::string_view, 10> kFacts = {
        "size", "sizd", "type", "modify", "create", "perm", "unique", "lang", "media-type",
        "charset"};
    for (const auto f : kFacts) {
        if (name == f) {
            return true;
        }
    }
    return name.starts_with("unix.") || name.starts_with("x.") || name.starts_with("os.");
}

}  // namespace

ListingClock local_listing_clock() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1};
}

int month_number(std::string_view token) {
    std::string folded;
    folded.reserve(token.size());
    for (char c : token) {
        folded.push_back(fold(static_cast<unsigned char>(c)));
    }
    for (const auto& m : kMonths) {
        if (m.name == folded) {
            return m.month;
        }
    }
    return 0;
}

int day_of_week(int year, int month, int day) {
    static constexpr std::array<int, 12> t = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 1 || month > 12 || year < 1) {
        return 0;
    }
    if (month < 3) {
        year -= 1;
    }
    return (year + year / 4 - year / 100 + year / 400 + t[static_cast<std::size_t>(month - 1)] +
            day) %
           7;
}

std::int32_t detect_format(std::string_view line, std::int32_t system_type) {
    Tokens tk(line);
    const auto first = tk.next();
    if (!first) {
        return 0;
    }
    const std::string_view t = *first;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    switch (system_type) {
        case ftpSystemUNIX:
            if (unix_mode_token(t))
                return ftpDirectoryUNIX;
            break;
        case ftpSystemMSDOS:
        case ftpSystemWINDOWS:
            if (digit(t[0]))
                return ftpDirectoryMSDOS;
            break;
        case ftpSystemVMS:
            if (t.find_first_of(".;") != std::string_view::npos)
                return ftpDirectoryVMS;
            break;
        case ftpSystemNETWARE:
            if (std::string_view("-dDlL").find(t[0]) != std::string_view::npos &&
                (t.size() == 1 || t[1] == '[')) {
                return ftpDirectoryNetWare;
            }
            break;
        default:
            break;
    }
    if (unix_mode_token(t)) {
        return ftpDirectoryUNIX;
    }
    if (t.size() > 7 && t.find_first_not_of("0123456789 \t-/") == std::string_view::npos) {
        return ftpDirectoryMSDOS;
    }
    if (t.size() == 13 || t.size() == 10) {
        bool letters = true;
        for (std::size_t i = 0; i < 10; ++i) {
            if (!(std::isalpha(static_cast<unsigned char>(t[i])) || t[i] == '-')) {
                letters = false;
                break;
            }
        }
        if (letters) {
            return t.size() == 13 ? ftpDirectorySterling1 : ftpDirectorySterling2;
        }
    }
    return 0;
}

std::optional<DirectoryEntry> parse_line(std::string_view line, std::int32_t format,
                                         const ParseContext& context) {
    switch (format) {
        case ftpDirectoryUNIX:
            return parse_unix(line, context);
        case ftpDirectoryMSDOS:
            return parse_msdos(line);
        case ftpDirectoryVMS:
            return parse_vms(line);
        case ftpDirectorySterling1:
        case ftpDirectorySterling2:
            return parse_sterling(line, format, context);
        case ftpDirectoryNetWare:
            return parse_netware(line, context);
        case ftpDirectoryMLSD: {
            DirectoryEntry e;
            if (parse_facts(line, e) != 0) {
                return std::nullopt;
            }
            return e;
        }
        case kDirectoryInternal:
            return parse_internal(line);
        default:
            return std::nullopt;
    }
}

net::ErrorCode parse_facts(std::string_view text, DirectoryEntry& out) {
    out = DirectoryEntry{};
    while (!text.empty() && is_sep(text.front())) {
        text.remove_prefix(1);
    }
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        return net::qnErrorUnexpectedServerResponse;
    }
    std::size_t start = eq;
    while (start > 0 && !is_sep(text[start - 1])) {
        --start;
    }
    text = text.substr(start);
    const auto trim = [](std::string_view s) {
        while (!s.empty() && is_sep(s.front()))
            s.remove_prefix(1);
        while (!s.empty() && is_sep(s.back()))
            s.remove_suffix(1);
        return s;
    };
    const auto lower = [](std::string_view s) {
        std::string r;
        for (char c : s)
            r.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        return r;
    };
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find(';', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view piece = text.substr(pos, end - pos);
        const std::size_t piece_eq = piece.find('=');
        // The facts end with ";" and one space before the name; a name that
        // holds "=" is still a name unless it reads as a fact of its own.
        const bool after_space = !piece.empty() && piece.front() == ' ';
        if (piece_eq == std::string_view::npos ||
            (after_space && !known_fact(lower(trim(piece.substr(0, piece_eq)))))) {
            // The name: everything from here up to the line end, ";" included.
            std::string_view name = text.substr(pos);
            if (const std::size_t nl = name.find_first_of("\r\n"); nl != std::string_view::npos) {
                name = name.substr(0, nl);
            }
            name = trim(name);
            if (name.empty()) {
                return net::qnErrorUnexpectedServerResponse;
            }
            set_name(out, name);
            return 0;
        }
        piece = trim(piece);
        const std::size_t peq = piece.find('=');
        const std::string fact = lower(piece.substr(0, peq));
        const std::string_view value = piece.substr(peq + 1);
        if (fact == "size") {
            out.size = leading_number(value);
        } else if (fact == "type") {
            const std::string v = lower(value);
            out.directory = v == "dir" || v == "cdir" || v == "pdir";
        } else if (fact == "modify") {
            if (value.size() >= 14 &&
                value.substr(0, 14).find_first_not_of("0123456789") == std::string_view::npos) {
                const auto num = [&](std::size_t at, std::size_t n) {
                    return static_cast<std::uint16_t>(leading_number(value.substr(at, n)));
                };
                out.date.year = num(0, 4);
                out.date.month = num(4, 2);
                out.date.day = num(6, 2);
                out.date.hour = num(8, 2);
                out.date.minute = num(10, 2);
                out.date.second = num(12, 2);
                if (out.date.month >= 1 && out.date.month <= 12) {
                    finish_date(out);
                }
            }
        } else if (fact == "perm") {
            const std::string v = lower(value);
            if (v.find('r') != std::string::npos)
                out.permissions |= 256;
            if (v.find('w') != std::string::npos)
                out.permissions |= 128;
        } else if (fact == "unix.mode") {
            std::uint32_t mode = 0;
            for (char c : value) {
                if (c < '0' || c > '7')
                    break;
                mode = (mode << 3) | static_cast<std::uint32_t>(c - '0');
                mode &= 0xFFFFFF;
            }
            out.permissions = mode;
        } else if (fact == "unix.uid" || fact == "unix.owner") {
            out.owner = std::string(value);
            cut(out.owner, kMaxEntryOwner);
        } else if (fact == "unix.gid" || fact == "unix.group") {
            out.group = std::string(value);
            cut(out.group, kMaxEntryOwner);
        }
        if (end == text.size()) {
            break;
        }
        pos = end + 1;
    }
    return net::qnErrorUnexpectedServerResponse;
}

}  // namespace quill::ftpclient
