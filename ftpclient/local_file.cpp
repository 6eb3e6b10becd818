#include "ftpclient/local_file.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

namespace quill::ftpclient {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStdioBuffer = 256 * 1024;

}  // namespace

LocalFile::~LocalFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

net::ErrorCode LocalFile::open(const std::string& path, Mode mode, std::uint64_t offset) {
    std::error_code ec;
    switch (mode) {
        case Mode::Read: {
            const auto st = fs::status(path, ec);
            if (ec || !fs::exists(st)) {
                return net::qnErrorFileNotFound;
            }
            if (!fs::is_regular_file(st)) {
                return net::qnErrorAccessDenied;
            }
            file_ = std::fopen(path.c_str(), "rb");
            if (file_ == nullptr) {
                return net::qnErrorAccessDenied;
            }
            if (offset != 0 && std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
                return net::qnErrorFileReadFailed;
            }
            break;
        }
        case Mode::Create:
            file_ = std::fopen(path.c_str(), "wbx");
            if (file_ == nullptr) {
                return net::qnErrorFileNotCreated;
            }
            break;
        case Mode::Overwrite:
            file_ = std::fopen(path.c_str(), "wb");
            if (file_ == nullptr) {
                return net::qnErrorFileNotCreated;
            }
            break;
        case Mode::Append:
            file_ = std::fopen(path.c_str(), "ab");
            if (file_ == nullptr) {
                return net::qnErrorFileNotCreated;
            }
            break;
        case Mode::AtOffset:
            if (!fs::exists(path, ec)) {
                return net::qnErrorFileNotFound;
            }
            file_ = std::fopen(path.c_str(), "r+b");
            if (file_ == nullptr) {
                return net::qnErrorAccessDenied;
            }
            if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
                return net::qnErrorAccessDenied;
            }
            break;
    }
    std::setvbuf(file_, nullptr, _IOFBF, kStdioBuffer);
    return 0;
}

long LocalFile::read(void* buffer, std::size_t n) {
    const std::size_t got = std::fread(buffer, 1, n, file_);
    if (got == 0 && std::ferror(file_)) {
        return -1;
    }
    return static_cast<long>(got);
}

bool LocalFile::write(const void* data, std::size_t n) {
    return std::fwrite(data, 1, n, file_) == n;
}

bool LocalFile::close() {
    if (file_ == nullptr) {
        return true;
    }
    const bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok && closed;
}

std::int64_t local_file_size(const std::string& path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (ec || !fs::exists(st)) {
        net::set_last_error(net::qnErrorFileNotFound);
        return -1;
    }
    if (!fs::is_regular_file(st)) {
        net::set_last_error(net::qnErrorAccessDenied);
        return -1;
    }
    const auto size = fs::file_size(path, ec);
    if (ec) {
        net::set_last_error(net::qnErrorAccessDenied);
        return -1;
    }
    return static_cast<std::int64_t>(size);
}

bool is_local_directory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool is_special_file(const std::string& path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    return !ec && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st);
}

std::string temporary_name_beside(const std::string& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const fs::path target(path);
    for (;;) {
        const fs::path candidate =
            target.parent_path() /
            ("." + target.filename().string() + ".part-" + std::to_string(rng() % 1000000000));
        std::error_code ec;
        if (!fs::exists(candidate, ec)) {
            return candidate.string();
        }
    }
}

bool replace_file(const std::string& source, const std::string& target) {
    std::error_code ec;
    fs::rename(source, target, ec);
    return !ec;
}

void remove_file(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace quill::ftpclient
