#include "ftpclient/url.h"

#include <array>
#include <cctype>
#include <vector>

namespace quill::ftpclient {

namespace {

struct Scheme {
    std::string_view name;
    UrlKind kind;
    int port;
    bool explicit_tls;
};

constexpr std::array<Scheme, 4> kSchemes = {{
    {"ftp", UrlKind::Plain, 21, false},
    {"ftps", UrlKind::Secure, 990, false},
    {"ftpes", UrlKind::Secure, 21, true},
    {"sftp", UrlKind::SecureShell, 22, false},
}};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string_view skip_spaces(std::string_view t) {
    while (!t.empty() && t.front() == ' ') {
        t.remove_prefix(1);
    }
    return t;
}

const Scheme* find_scheme(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return nullptr;
    }
    const std::string name = lower(text.substr(0, colon));
    for (const auto& s : kSchemes) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

int hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool percent_decode(std::string_view in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        if (i + 2 >= in.size()) {
            return false;
        }
        const int h = hex(in[i + 1]);
        const int l = hex(in[i + 2]);
        if (h < 0 || l < 0 || (h == 0 && l == 0)) {
            return false;
        }
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
    }
    return true;
}

bool looks_like_url(std::string_view text) {
    text = skip_spaces(text);
    const Scheme* s = find_scheme(text);
    return s != nullptr && text.size() > s->name.size() && text[s->name.size()] == ':';
}

net::ErrorCode parse_url(std::string_view text, FtpUrl& out) {
    out = FtpUrl{};
    text = skip_spaces(text);
    const Scheme* scheme = find_scheme(text);
    if (scheme == nullptr) {
        return net::qnErrorInvalidParameter;
    }
    out.scheme = std::string(scheme->name);
    out.kind = scheme->kind;
    out.default_port = scheme->port;
    out.explicit_tls = scheme->explicit_tls;
    std::string_view rest = text.substr(scheme->name.size() + 1);
    if (rest.substr(0, 2) != "//") {
        return net::qnErrorInvalidAddress;
    }
    rest.remove_prefix(2);

    // ";type=x" belongs to the whole address.
    if (const std::size_t semi = rest.rfind(";type="); semi != std::string_view::npos) {
        const std::string_view type = rest.substr(semi + 6);
        if (type.size() != 1) {
            return net::qnErrorInvalidAddress;
        }
        const char t = static_cast<char>(std::tolower(static_cast<unsigned char>(type[0])));
        if (t == 'a') {
            out.ascii = true;
        } else if (t != 'i') {
            return net::qnErrorInvalidAddress;
        }
        rest = rest.substr(0, semi);
    }

    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    const std::string_view path =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const std::size_t colon = userinfo.find(':');
        if (!percent_decode(userinfo.substr(0, colon), out.user)) {
            return net::qnErrorInvalidAddress;
        }
        if (colon != std::string_view::npos) {
            std::string password;
            const bool ok = percent_decode(userinfo.substr(colon + 1), password);
            out.password = net::SecretString(std::string_view(password));
            net::secure_wipe(password.data(), password.size());
            if (!ok) {
                return net::qnErrorInvalidAddress;
            }
        }
        out.has_user = true;
    }

    std::string_view port_text;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return net::qnErrorInvalidAddress;
        }
        out.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return net::qnErrorInvalidAddress;
            }
            port_text = after.substr(1);
            if (port_text.empty()) {
                return net::qnErrorInvalidAddress;
            }
        }
    } else {
        const std::size_t colon = authority.find(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            if (port_text.empty()) {
                return net::qnErrorInvalidAddress;
            }
        }
    }
    if (out.host.empty()) {
        return net::qnErrorInvalidAddress;
    }
    if (!port_text.empty()) {
        if (port_text.size() > 5) {
            return net::qnErrorInvalidAddress;
        }
        int port = 0;
        for (char c : port_text) {
            if (c < '0' || c > '9') {
                return net::qnErrorInvalidAddress;
            }
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) {
            return net::qnErrorInvalidAddress;
        }
        out.port = port;
    }

    // Decode, then fold "." and ".." segments; ".." never climbs above the top.
    std::string decoded;
    if (!percent_decode(path, decoded)) {
        return net::qnErrorInvalidAddress;
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    bool trailing_slash = !decoded.empty() && decoded.back() == '/';
    while (start <= decoded.size()) {
        std::size_t end = decoded.find('/', start);
        if (end == std::string::npos) {
            end = decoded.size();
        }
        const std::string seg = decoded.substr(start, end - start);
        if (seg == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
            trailing_slash = end == decoded.size() || trailing_slash;
        } else if (seg == ".") {
            trailing_slash = end == decoded.size() || trailing_slash;
        } else if (!seg.empty()) {
            segments.push_back(seg);
        }
        start = end + 1;
    }
    std::string folded;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i != 0) {
            folded.push_back('/');
        }
        folded += segments[i];
    }
    if (trailing_slash && !folded.empty()) {
        folded.push_back('/');
    }
    const std::size_t last = folded.rfind('/');
    if (last == std::string::npos) {
        out.file = folded;
    } else {
        out.directory = folded.substr(0, last);
        out.file = folded.substr(last + 1);
    }
    return 0;
}

}  // namespace quill::ftpclient
