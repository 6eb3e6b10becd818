#include "ftpsrv/vfs.h"

#include <vector>

namespace quill::ftpsrv {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view strip(std::string_view s) {
    while (!s.empty() && is_space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool is_sep(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

std::optional<std::string> join_path(std::string_view base, std::string_view name) {
    std::string b(strip(base));
    for (auto& c : b) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (b.size() > 1 && b.back() == '/') {
        b.pop_back();
    }
    name = strip(name);
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') &&
        name.back() == name.front()) {
        name = name.substr(1, name.size() - 2);
    }
    bool absolute = !name.empty() && is_sep(name.front());
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    std::size_t seen = 0;
    while (i < name.size()) {
        std::size_t j = i;
        while (j < name.size() && !is_sep(name[j])) {
            ++j;
        }
        std::string_view comp = name.substr(i, j - i);
        i = j + 1;
        if (++seen > kMaxPathComponents) {
            break;
        }
        if (comp.empty() || comp == ".") {
            continue;
        }
        if (comp == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(comp);
    }
    std::string out;
    if (!b.empty()) {
        out = b;
        if (out.back() != '/') {
            out += '/';
        }
    } else if (absolute) {
        out = "/";
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) {
            out += '/';
        }
        out += parts[k];
    }
    if (out.size() >= kMaxLocalPath) {
        return std::nullopt;
    }
    if (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

namespace {

// Both sides are absolute paths that join_path produced; only a trailing
// "/" is dropped. Re-joining them would strip spaces and could turn a name
// such as ".. " into a step upwards.
std::string_view without_trailing_slash(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') {
        p.remove_suffix(1);
    }
    return p;
}

}  // namespace

int path_within(std::string_view base, std::string_view path) {
    std::string_view b = without_trailing_slash(base);
    std::string_view p = without_trailing_slash(path);
    if (b.empty() || p.empty() || b.front() != '/' || p.front() != '/') {
        return -1;
    }
    if (b == p) {
        return 0;
    }
    std::string prefix = b == "/" ? std::string("/") : std::string(b) + "/";
    if (p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0) {
        return 1;
    }
    return -1;
}

std::optional<std::string> relative_below(std::string_view base, std::string_view path) {
    int w = path_within(base, path);
    if (w < 0) {
        return std::nullopt;
    }
    if (w == 0) {
        return std::string();
    }
    std::string_view b = without_trailing_slash(base);
    std::string_view p = without_trailing_slash(path);
    std::size_t cut = b == "/" ? 1 : b.size() + 1;
    return std::string(p.substr(cut));
}

std::optional<std::string> virtual_path_of(std::string_view base, std::string_view local) {
    auto rel = relative_below(base, local);
    if (!rel) {
        return std::nullopt;
    }
    return "/" + *rel;
}

PathError resolve_client_path(const PathContext& ctx, std::string_view text, std::string& out) {
    std::string path(text);
    if (path.find(':') != std::string::npos) {
        return PathError::InvalidFileName;
    }
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
        path = path.substr(1, path.size() - 2);
    }
    std::optional<std::string> joined;
    if (!path.empty() && path[0] == '~') {
        if (path.size() > 1 && !is_sep(path[1])) {
            return PathError::InvalidFileName;
        }
        std::string home_part;
        if (!ctx.restricted) {
            auto rel = relative_below(ctx.base, ctx.home);
            home_part = rel ? "/" + *rel : std::string();
        }
        joined = join_path(ctx.base, home_part + "/" + path.substr(1));
    } else if (!path.empty() && is_sep(path[0])) {
        joined = join_path(ctx.base, path);
    } else {
        auto rel = relative_below(ctx.base, ctx.current);
        std::string prefixed = (rel && !rel->empty()) ? *rel + "/" + path : path;
        joined = join_path(ctx.base, prefixed);
        if (joined && path_within(ctx.base, *joined) < 0) {
            joined = ctx.base;
        }
    }
    if (!joined) {
        return PathError::InvalidFileName;
    }
    if (joined->size() >= kMaxLocalPath + 1) {
        return PathError::BufferTooSmall;
    }
    out = *joined;
    return PathError::None;
}

PathError resolve_host_virtual(const PathContext& ctx, std::string_view text, std::string& out) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return PathError::InvalidFileName;
    }
    std::optional<std::string> joined;
    if (text[0] == '~' && (text.size() == 1 || is_sep(text[1]))) {
        joined = join_path(ctx.home, text.substr(1));
    } else if (is_sep(text[0])) {
        joined = join_path(ctx.base, text);
    } else {
        joined = join_path(ctx.current, text);
    }
    if (!joined) {
        return PathError::InvalidFileName;
    }
    out = *joined;
    return PathError::None;
}

}  // namespace quill::ftpsrv
