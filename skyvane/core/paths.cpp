#include "skyvane/core/paths.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace quill::skyvane {
namespace {

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
               return up(x) == up(y);
           });
}

constexpr std::array<std::string_view, 2> kTokens = {"%APPDATA%", "%USERAPPDATA%"};

}  // namespace

std::string Expand_Path(std::string_view path, std::string_view app_data) {
    std::string out(path);
    std::size_t from = 0;
    for (;;) {
        const std::size_t a = out.find('%', from);
        if (a == std::string::npos) {
            break;
        }
        const std::size_t b = out.find('%', a + 1);
        if (b == std::string::npos) {
            break;
        }
        const std::string_view token = std::string_view(out).substr(a, b - a + 1);
        const bool known =
            token.size() > 2 && std::any_of(kTokens.begin(), kTokens.end(),
                                            [&](auto t) { return same_text(t, token); });
        if (!known) {
            break;
        }
        out.replace(a, token.size(), app_data);
        from = a + app_data.size();
    }
    return out;
}

std::string Add_Separator(std::string_view path) {
    const char sep = path.find('/') != std::string_view::npos ? '/' : '\\';
    while (!path.empty() && path.front() == ' ') {
        path.remove_prefix(1);
    }
    while (!path.empty() && path.back() == ' ') {
        path.remove_suffix(1);
    }
    std::string out(path);
    if (!out.empty() && out.back() != sep) {
        out += sep;
    }
    return out;
}

std::string native_path(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool Folder_Exists(std::string_view path, std::string_view app_data) {
    std::error_code ec;
    return std::filesystem::is_directory(native_path(Expand_Path(path, app_data)), ec);
}

std::optional<std::string> first_value(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t i = 0;
    while (i < text.size() && blank(text[i])) {
        ++i;
    }
    if (i < text.size() && text[i] == '"') {
        const std::size_t close = text.find('"', i + 1);
        const std::size_t end =
            close == std::string_view::npos ? text.find_first_of("\r\n", i + 1) : close;
        return std::string(
            text.substr(i + 1, end == std::string_view::npos ? text.npos : end - i - 1));
    }
    std::size_t end = text.find_first_of(",\r\n", i);
    if (end == std::string_view::npos) {
        end = text.size();
    }
    while (end > i && blank(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(i, end - i));
}

std::string parent_base(std::string_view folder) {
    if (folder.size() < 2) {
        return std::string(folder);
    }
    const std::size_t last = folder.substr(0, folder.size() - 1).find_last_of("/\\");
    if (last == std::string_view::npos) {
        return std::string(folder);
    }
    return std::string(folder.substr(0, last + 1));
}

}  // namespace quill::skyvane
