#include "platform/settings/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <thread>

#include "platform/settings/ini.h"

namespace quill::platform {
namespace {

namespace fs = std::filesystem;

constexpr auto kLockPollInterval = std::chrono::milliseconds(5);

// Closes a descriptor on every exit path.
class Fd final {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now and reports close's own failure, which can carry a late
    // write error.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

std::string errno_text(int err) {
    return std::system_category().message(err);
}

SettingsStatus fail(SettingsError code, std::string what, const fs::path& path, int err = 0) {
    std::string detail = std::move(what) + " " + path.string();
    if (err != 0) {
        detail += " (" + errno_text(err) + ")";
    }
    return SettingsStatus{code, std::move(detail)};
}

SettingsStatus check_names(std::string_view section, std::string_view key) {
    if (section.empty()) {
        return SettingsStatus{SettingsError::InvalidName, "the section name is empty"};
    }
    if (key.empty()) {
        return SettingsStatus{SettingsError::InvalidName, "the key name is empty"};
    }
    return {};
}

SettingsStatus read_document(const fs::path& path, ini::Document& doc) {
    doc.sections.clear();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            return {};
        }
        return fail(SettingsError::ReadFailed, "cannot open", path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return fail(SettingsError::ReadFailed, "cannot inspect", path, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(SettingsError::ReadFailed, "not a regular file:", path);
    }
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxSettingsFileBytes) {
        return fail(SettingsError::TooLarge, "refusing to read", path);
    }
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail(SettingsError::ReadFailed, "cannot read", path, errno);
        }
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxSettingsFileBytes) {
            return fail(SettingsError::TooLarge, "refusing to read", path);
        }
    }
    if (auto err = ini::parse(text, doc)) {
        return SettingsStatus{SettingsError::Malformed,
                              path.string() + ":" + std::to_string(err->line) + ": " + err->reason};
    }
    return {};
}

// Creates the missing folders of `dir`, private to the user: settings can
// hold logins.
SettingsStatus make_folders(const fs::path& dir) {
    if (dir.empty()) {
        return {};
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return {};
        }
        return fail(SettingsError::WriteFailed, "not a folder:", dir);
    }
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto s = make_folders(dir.parent_path()); !s.ok()) {
            return s;
        }
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(SettingsError::WriteFailed, "cannot create the folder", dir, errno);
    }
    return {};
}

SettingsStatus write_all(int fd, std::string_view data, const fs::path& path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail(SettingsError::WriteFailed, "cannot write", path, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Replaces `path` with `text` so that a crash at any moment leaves either the
// old file or the new one. The caller holds the lock, so the temporary name
// can be fixed; a stale one from a crash is replaced.
SettingsStatus replace_file(const fs::path& path, std::string_view text) {
    fs::path tmp = path;
    tmp += ".new";
    // A stale file from a crash may carry other permissions: start afresh.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
        return fail(SettingsError::WriteFailed, "cannot remove the stale", tmp, errno);
    }
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        return fail(SettingsError::WriteFailed, "cannot create", tmp, errno);
    }
    auto status = write_all(fd.get(), text, tmp);
    if (status.ok() && ::fsync(fd.get()) != 0) {
        status = fail(SettingsError::WriteFailed, "cannot sync", tmp, errno);
    }
    if (status.ok() && !fd.close()) {
        status = fail(SettingsError::WriteFailed, "cannot close", tmp, errno);
    }
    if (status.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) {
        status = fail(SettingsError::WriteFailed, "cannot rename onto", path, errno);
    }
    if (!status.ok()) {
        fd.reset();
        ::unlink(tmp.c_str());
        return status;
    }
    // The rename is only durable once the folder's entry is on disk.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd || ::fsync(dfd.get()) != 0) {
        return fail(SettingsError::WriteFailed, "cannot sync the folder", dir, errno);
    }
    return {};
}

// Read, change and write under the lock, so two processes that change
// different keys at once both keep their change.
SettingsStatus modify(const fs::path& path, std::chrono::milliseconds timeout,
                      const std::function<bool(ini::Document&)>& change) {
    if (auto s = make_folders(path.parent_path()); !s.ok()) {
        return s;
    }
    fs::path lock_path = path;
    lock_path += ".lock";
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) {
        return fail(SettingsError::WriteFailed, "cannot open the lock file", lock_path, errno);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return fail(SettingsError::WriteFailed, "cannot lock", lock_path, errno);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail(SettingsError::LockTimeout, "another process holds", lock_path);
        }
        std::this_thread::sleep_for(kLockPollInterval);
    }
    ini::Document doc;
    if (auto s = read_document(path, doc); !s.ok()) {
        return s;
    }
    if (!change(doc)) {
        return {};
    }
    return replace_file(path, ini::serialise(doc));
    // The lock is released when `lock` closes.
}

SettingsStatus check_application(std::string_view app) {
    if (app.empty() || app.size() > kMaxApplicationNameBytes || app.front() == '.') {
        return SettingsStatus{SettingsError::InvalidApplication,
                              "the application name \"" + std::string(app) +
                                  "\" is empty, too long or starts with a dot"};
    }
    for (const char c : app) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) {
            return SettingsStatus{SettingsError::InvalidApplication,
                                  "the application name holds a path separator or a control "
                                  "character"};
        }
    }
    return {};
}

}  // namespace

std::string_view settings_error_text(SettingsError code) {
    switch (code) {
        case SettingsError::None:
            return "no error";
        case SettingsError::NoConfigFolder:
            return "no configuration folder for this user";
        case SettingsError::InvalidApplication:
            return "invalid application name";
        case SettingsError::InvalidName:
            return "invalid section or key name";
        case SettingsError::ReadFailed:
            return "cannot read the settings file";
        case SettingsError::WriteFailed:
            return "cannot write the settings file";
        case SettingsError::Malformed:
            return "the settings file is malformed";
        case SettingsError::TooLarge:
            return "the settings file is too large";
        case SettingsError::LockTimeout:
            return "the settings file is locked by another process";
    }
    return "unknown settings error";
}

std::string SettingsStatus::message() const {
    std::string text(settings_error_text(code));
    if (!detail.empty()) {
        text += ": " + detail;
    }
    return text;
}

// An XDG base folder: the variable when it holds an absolute path (the
// standard says relative ones are to be ignored), else `fallback` under home.
fs::path xdg_folder(const char* variable, const char* fallback) {
    if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') {
        return fs::path(v);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return fs::path(home) / fallback;
    }
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir) / fallback;
    }
    return {};
}

fs::path user_config_folder() {
    return xdg_folder("XDG_CONFIG_HOME", ".config");
}

fs::path user_data_folder() {
    return xdg_folder("XDG_DATA_HOME", ".local/share");
}

SettingsResult<SettingsStore> SettingsStore::open(std::string_view application) {
    if (auto s = check_application(application); !s.ok()) {
        return {SettingsStore(fs::path()), std::move(s)};
    }
    const fs::path folder = user_config_folder();
    if (folder.empty()) {
        return {SettingsStore(fs::path()),
                SettingsStatus{SettingsError::NoConfigFolder,
                               "neither XDG_CONFIG_HOME nor HOME is an absolute path"}};
    }
    return {SettingsStore(folder / "quill" / (std::string(application) + ".ini")), {}};
}

SettingsStore::SettingsStore(fs::path file) : file_(std::move(file)) {}

SettingsResult<std::optional<std::string>> SettingsStore::find(std::string_view section,
                                                               std::string_view key) const {
    if (auto s = check_names(section, key); !s.ok()) {
        return {std::nullopt, std::move(s)};
    }
    ini::Document doc;
    if (auto s = read_document(file_, doc); !s.ok()) {
        return {std::nullopt, std::move(s)};
    }
    if (const auto* e = doc.find(section, key)) {
        return {e->value, {}};
    }
    return {std::nullopt, {}};
}

SettingsResult<std::string> SettingsStore::get(std::string_view section, std::string_view key,
                                               std::string_view fallback) const {
    auto r = find(section, key);
    if (!r.ok()) {
        return {std::string(fallback), std::move(r.status)};
    }
    return {r.value ? std::move(*r.value) : std::string(fallback), {}};
}

SettingsStatus SettingsStore::set(std::string_view section, std::string_view key,
                                  std::string_view value) {
    if (auto s = check_names(section, key); !s.ok()) {
        return s;
    }
    return modify(file_, lock_timeout_, [&](ini::Document& doc) {
        if (const auto* e = doc.find(section, key); e != nullptr && e->value == value) {
            return false;
        }
        doc.set(section, key, value);
        return true;
    });
}

SettingsStatus SettingsStore::remove(std::string_view section, std::string_view key) {
    if (auto s = check_names(section, key); !s.ok()) {
        return s;
    }
    if (auto r = find(section, key); !r.ok() || !r.value) {
        return std::move(r.status);  // nothing to remove, or the read error
    }
    return modify(file_, lock_timeout_,
                  [&](ini::Document& doc) { return doc.remove(section, key); });
}

SettingsResult<SettingsPairs> SettingsStore::list(std::string_view section) const {
    if (section.empty()) {
        return {{}, SettingsStatus{SettingsError::InvalidName, "the section name is empty"}};
    }
    ini::Document doc;
    if (auto s = read_document(file_, doc); !s.ok()) {
        return {{}, std::move(s)};
    }
    return {doc.list(section), {}};
}

}  // namespace quill::platform
