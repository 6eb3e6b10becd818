#include "packrill/paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quill::packrill::detail {
namespace {

namespace fs = std::filesystem;

bool make_absolute(const std::string& path, std::string& out) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) {
        return false;
    }
    out = p.lexically_normal().string();
    if (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return true;
}

bool long_name_char(unsigned char c) {
    if (c < 0x20 || c == 0x7F) {
        return false;
    }
    return std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

std::string to_disk_path(std::string_view path) {
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

std::string to_caller_name(std::string_view name) {
    std::string s(name);
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

std::string trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

bool existing_file(const std::string& path, std::string& absolute) {
    if (path.empty() || !make_absolute(to_disk_path(path), absolute)) {
        return false;
    }
    // A pipe or device passes for a file by name but would block the job
    // (opening a pipe waits for a writer): only plain files are archives.
    std::error_code ec;
    return fs::is_regular_file(absolute, ec);
}

bool existing_folder(const std::string& path, std::string& absolute) {
    if (path.empty() || !make_absolute(to_disk_path(path), absolute)) {
        return false;
    }
    std::error_code ec;
    return fs::is_directory(absolute, ec);
}

bool folder_with_creation(const std::string& path, std::string& absolute) {
    // An empty destination would mean the process's current folder, which is
    // shared by every thread; a caller must name the folder.
    if (path.empty() || !make_absolute(to_disk_path(path), absolute)) {
        return false;
    }
    std::error_code ec;
    if (fs::is_directory(absolute, ec)) {
        return true;
    }
    fs::create_directories(absolute, ec);
    return !ec && fs::is_directory(absolute, ec);
}

bool archive_name(const std::string& path, std::string& absolute) {
    const std::string disk = to_disk_path(path);
    const auto cut = disk.find('\0');
    const std::string whole = disk.substr(0, cut);
    const auto slash = whole.rfind('/');
    const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    const std::string folder =
        slash == std::string::npos ? std::string() : whole.substr(0, slash + 1);
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
            return long_name_char(static_cast<unsigned char>(c));
        })) {
        return false;
    }
    if (!folder.empty()) {
        std::string dir;
        if (!folder_with_creation(folder, dir)) {
            return false;
        }
    }
    if (!make_absolute(whole, absolute)) {
        return false;
    }
    std::error_code ec;
    const auto st = fs::status(absolute, ec);
    return !fs::exists(st) || fs::is_regular_file(st);
}

bool clean_message(std::string_view text, std::string& out) {
    out.assign(text.begin(), text.end());
    std::replace(out.begin(), out.end(), '\n', ' ');
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    std::replace(out.begin(), out.end(), '/', '\\');
    return !out.empty() && out != ".";
}

}  // namespace quill::packrill::detail
