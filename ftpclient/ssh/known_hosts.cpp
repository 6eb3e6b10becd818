#include "ftpclient/ssh/known_hosts.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/encoding/encoding.h"
#include "crypto/core/secure_buffer.h"
#include "crypto/hmac/hmac.h"
#include "ftpclient/ssh/hostkey.h"

namespace quill::ssh {
namespace {

struct Entry {
    std::string marker;
    std::string hosts;
    std::string type;
    std::string key_text;
};

bool split_entry(std::string_view line, Entry& e) {
    std::istringstream in{std::string(line)};
    std::string first;
    if (!(in >> first) || first.starts_with("#")) {
        return false;
    }
    if (first.starts_with("@")) {
        e.marker = first;
        if (!(in >> e.hosts)) {
            return false;
        }
    } else {
        e.hosts = first;
    }
    return static_cast<bool>(in >> e.type >> e.key_text);
}

bool decode_b64(std::string_view text, Bytes& out) {
    static const encoding::Encoding codec;
    return codec.DecodeB64(as_bytes(text), out).ok();
}

std::string encode_b64(std::span<const std::uint8_t> data) {
    static const encoding::Encoding codec;
    Bytes out;
    (void)codec.EncodeB64(data, out);
    return std::string(out.begin(), out.end());
}

std::string host_key_name(std::string_view host, int port) {
    if (port == 22) {
        return std::string(host);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

// "|1|salt|hash": HMAC-SHA1 keyed with the salt over the name.
bool hashed_match(std::string_view pattern, std::string_view name) {
    const std::string_view body = pattern.substr(3);
    const std::size_t bar = body.find('|');
    if (bar == std::string_view::npos) {
        return false;
    }
    Bytes salt;
    Bytes hash;
    if (!decode_b64(body.substr(0, bar), salt) || !decode_b64(body.substr(bar + 1), hash)) {
        return false;
    }
    auto mac = crypto::make_hmac_sha1();
    if (!mac->set_key(salt)) {
        return false;
    }
    mac->update(as_bytes(name));
    return mac->verify(hash);
}

// known_hosts patterns know only '*' and '?'; brackets are literal there.
bool glob_match(std::string_view pat, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t mark = 0;
    while (t < text.size()) {
        if (p < pat.size() && (pat[p] == '?' || pat[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') {
        ++p;
    }
    return p == pat.size();
}

// A comma-separated host list: any positive match without a negated one.
bool hosts_match(std::string_view list, std::string_view name) {
    bool matched = false;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::string_view pat =
            list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
        if (pat.starts_with("|1|")) {
            matched = matched || hashed_match(pat, name);
        } else if (pat.starts_with("!")) {
            if (glob_match(pat.substr(1), name)) {
                return false;
            }
        } else if (!pat.empty() && glob_match(pat, name)) {
            matched = true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return matched;
}

template <typename F>
void each_line(std::string_view text, F f) {
    int number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        ++number;
        f(number, text.substr(start, end - start));
        start = end + 1;
    }
}

// The lines that speak of one host, weighed: a revoked key outweighs a
// known one, which outweighs another key for the host; the first line of
// each kind is the one reported.
class HostVerdict {
  public:
    void note(KnownHostResult result, int line) {
        KnownHostMatch& slot = result == KnownHostResult::revoked ? revoked_
                               : result == KnownHostResult::known ? known_
                                                                  : changed_;
        if (slot.line == 0) {
            slot = {result, line};
        }
    }
    KnownHostMatch result() const {
        for (const KnownHostMatch* m : {&revoked_, &known_, &changed_}) {
            if (m->line != 0) {
                return *m;
            }
        }
        return {};
    }

  private:
    KnownHostMatch known_;
    KnownHostMatch changed_;
    KnownHostMatch revoked_;
};

}  // namespace

KnownHostMatch find_known_host(std::string_view file_text, std::string_view host, int port,
                               std::span<const std::uint8_t> key_blob) {
    const std::string name = host_key_name(host, port);
    HostVerdict verdict;
    each_line(file_text, [&](int number, std::string_view line) {
        Entry e;
        if (!split_entry(line, e)) {
            return;
        }
        Bytes blob;
        const bool same_key = decode_b64(e.key_text, blob) &&
                              std::equal(blob.begin(), blob.end(), key_blob.begin(), key_blob.end());
        if (e.marker == "@revoked") {
            // A revoked key is refused for every host.
            if (same_key) {
                verdict.note(KnownHostResult::revoked, number);
            }
            return;
        }
        if (!e.marker.empty() || !hosts_match(e.hosts, name)) {
            return;
        }
        // Another key for the host, of this type or another, counts as a
        // change: an attacker could otherwise pass by showing a new key type.
        verdict.note(same_key ? KnownHostResult::known : KnownHostResult::changed, number);
    });
    return verdict.result();
}

std::vector<std::string> known_host_key_types(std::string_view file_text, std::string_view host,
                                              int port) {
    const std::string name = host_key_name(host, port);
    std::vector<std::string> types;
    each_line(file_text, [&](int, std::string_view line) {
        Entry e;
        if (split_entry(line, e) && e.marker.empty() && hosts_match(e.hosts, name) &&
            std::find(types.begin(), types.end(), e.type) == types.end()) {
            types.push_back(e.type);
        }
    });
    return types;
}

std::string known_host_line(std::string_view host, int port,
                            std::span<const std::uint8_t> key_blob) {
    return host_key_name(host, port) + " " + key_blob_type(key_blob) + " " + encode_b64(key_blob);
}

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

net::ErrorCode KnownHostsFile::check(std::string_view host, int port,
                                     std::span<const std::uint8_t> key_blob, std::string& text) {
    const std::string contents = read_file(path_);
    const KnownHostMatch m = find_known_host(contents, host, port, key_blob);
    const std::string fp = key_blob_type(key_blob) + " " + md5_fingerprint(key_blob);
    switch (m.result) {
        case KnownHostResult::known:
            return 0;
        case KnownHostResult::revoked:
            text = "the host key " + fp + " is marked as revoked in " + path_ + " line " +
                   std::to_string(m.line);
            return net::qnErrorSecurityCertificate;
        case KnownHostResult::changed:
            text = "the host key of " + std::string(host) + " has changed: the server shows " +
                   fp + ", " + path_ + " line " + std::to_string(m.line) + " holds another";
            return net::qnErrorSecurityCertificate;
        case KnownHostResult::unknown:
            break;
    }
    if (policy_ == HostKeyPolicy::strict) {
        text = "the host key " + fp + " of " + std::string(host) + " is not in " + path_;
        return net::qnErrorSecurityCertificate;
    }
    std::error_code ec;
    const std::filesystem::path p(path_);
    if (p.has_parent_path()) {
        std::filesystem::create_directories(p.parent_path(), ec);
    }
    std::ofstream out(path_, std::ios::app | std::ios::binary);
    if (!contents.empty() && contents.back() != '\n') {
        out << '\n';
    }
    out << known_host_line(host, port, key_blob) << '\n';
    return 0;
}

std::vector<std::string> KnownHostsFile::known_types(std::string_view host, int port) {
    return known_host_key_types(read_file(path_), host, port);
}

std::string decimal_text(const crypto::BigInt& value) {
    Bytes n = value.to_bytes();
    std::string digits;
    // Long division by ten, most significant byte first.
    while (!n.empty()) {
        unsigned rest = 0;
        for (std::uint8_t& b : n) {
            const unsigned cur = (rest << 8) | b;
            b = static_cast<std::uint8_t>(cur / 10);
            rest = cur % 10;
        }
        digits.push_back(static_cast<char>('0' + rest));
        const auto first = std::find_if(n.begin(), n.end(), [](std::uint8_t b) { return b != 0; });
        n.erase(n.begin(), first);
    }
    if (digits.empty()) {
        digits = "0";
    }
    return {digits.rbegin(), digits.rend()};
}

KnownHostMatch find_known_host_ssh1(std::string_view file_text, std::string_view host, int port,
                                    std::string_view exponent, std::string_view modulus,
                                    bool& has_ssh2) {
    const std::string name = host_key_name(host, port);
    HostVerdict verdict;
    has_ssh2 = false;
    each_line(file_text, [&](int number, std::string_view line) {
        Entry e;
        if (!split_entry(line, e)) {
            return;
        }
        const bool ssh1_entry =
            !e.type.empty() &&
            std::all_of(e.type.begin(), e.type.end(), [](char c) { return c >= '0' && c <= '9'; });
        std::string n_text;
        if (ssh1_entry) {
            // The modulus is the word after the exponent.
            std::istringstream in{std::string(line)};
            std::string word;
            for (int i = 0; i < (e.marker.empty() ? 3 : 4) && in >> word; ++i) {
            }
            in >> n_text;
        }
        const bool same_key = ssh1_entry && e.key_text == exponent && n_text == modulus;
        if (e.marker == "@revoked") {
            if (same_key) {
                verdict.note(KnownHostResult::revoked, number);
            }
            return;
        }
        if (!e.marker.empty() || !hosts_match(e.hosts, name)) {
            return;
        }
        if (!ssh1_entry) {
            has_ssh2 = true;
        } else {
            verdict.note(same_key ? KnownHostResult::known : KnownHostResult::changed, number);
        }
    });
    return verdict.result();
}

net::ErrorCode KnownHostsFile::check_ssh1(std::string_view host, int port, std::uint32_t bits,
                                          const crypto::BigInt& e, const crypto::BigInt& n,
                                          bool forced, std::string& text) {
    const std::string contents = read_file(path_);
    const std::string e_text = decimal_text(e);
    const std::string n_text = decimal_text(n);
    bool has_ssh2 = false;
    const KnownHostMatch m = find_known_host_ssh1(contents, host, port, e_text, n_text, has_ssh2);
    const std::string what = "the SSH-1 host key (" + std::to_string(bits) + " bits)";
    switch (m.result) {
        case KnownHostResult::known:
            return 0;
        case KnownHostResult::revoked:
            text = what + " is marked as revoked in " + path_ + " line " + std::to_string(m.line);
            return net::qnErrorSecurityCertificate;
        case KnownHostResult::changed:
            text = what + " of " + std::string(host) + " has changed: " + path_ + " line " +
                   std::to_string(m.line) + " holds another";
            return net::qnErrorSecurityCertificate;
        case KnownHostResult::unknown:
            break;
    }
    if (has_ssh2 && !forced) {
        // The host speaks SSH-2 as far as this file knows: a banner that
        // now says SSH-1 may have been rewritten to get a key recorded.
        text = std::string(host) + " is known by SSH-2 keys in " + path_ +
               " but offered only SSH-1; force SSH-1 to connect";
        return net::qnErrorSecurityCertificate;
    }
    if (policy_ == HostKeyPolicy::strict) {
        text = what + " of " + std::string(host) + " is not in " + path_;
        return net::qnErrorSecurityCertificate;
    }
    std::error_code ec;
    const std::filesystem::path p(path_);
    if (p.has_parent_path()) {
        std::filesystem::create_directories(p.parent_path(), ec);
    }
    std::ofstream out(path_, std::ios::app | std::ios::binary);
    if (!contents.empty() && contents.back() != '\n') {
        out << '\n';
    }
    out << host_key_name(host, port) << ' ' << bits << ' ' << e_text << ' ' << n_text << '\n';
    return 0;
}

std::string default_known_hosts_path() {
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.ssh/known_hosts";
}

}  // namespace quill::ssh
