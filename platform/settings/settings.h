// Per-user settings store: text values addressed by application, section and
// key, one INI-style file per application under the user's XDG config folder.
//
// Every call reads the file afresh, so several processes see each other's
// changes. Writers take an exclusive lock on a companion lock file, re-read the
// file under that lock, and replace it atomically (temporary file, fsync,
// rename, fsync of the folder): a crash leaves either the old or the new file,
// never a mix. Readers take no lock; the rename makes every read see one whole
// version.
//
// Sections and keys match without regard to ASCII case (as the programs'
// original store did) and keep the spelling they were first written with.
// Sections, keys and values may hold any bytes; what an INI line cannot carry
// is escaped on disk and restored on read.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill::platform {

enum class SettingsError {
    None = 0,
    NoConfigFolder,      // neither XDG_CONFIG_HOME nor a home folder is known
    InvalidApplication,  // empty, a path, or a name with control characters
    InvalidName,         // empty section or key
    ReadFailed,          // the settings file exists but cannot be read
    WriteFailed,         // creating, writing, syncing or renaming failed
    Malformed,           // the file is not INI text this store can parse
    TooLarge,            // the file exceeds kMaxSettingsFileBytes
    LockTimeout,         // another process held the lock for too long
};

// A fixed English text for each code.
std::string_view settings_error_text(SettingsError code);

struct SettingsStatus {
    SettingsError code = SettingsError::None;
    std::string detail;  // what failed, with the path and the system's reason

    bool ok() const { return code == SettingsError::None; }
    // "<code text>: <detail>", or the code text alone.
    std::string message() const;
};

template <typename T>
struct SettingsResult {
    T value{};
    SettingsStatus status;

    bool ok() const { return status.ok(); }
};

// Larger files are refused rather than read: a settings file never grows that
// big unless something else was written over it.
inline constexpr std::size_t kMaxSettingsFileBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxApplicationNameBytes = 200;

using SettingsPairs = std::vector<std::pair<std::string, std::string>>;

class SettingsStore final {
  public:
    // The store of `application` for the current user:
    // $XDG_CONFIG_HOME/quill/<application>.ini, or ~/.config/quill/... when
    // XDG_CONFIG_HOME is unset or not absolute. Nothing is created yet.
    static SettingsResult<SettingsStore> open(std::string_view application);

    // A store kept in an explicit file (tests, tools). The folder is created
    // on the first write.
    explicit SettingsStore(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // How long a writer waits for another process's lock before it gives up
    // with LockTimeout.
    void set_lock_timeout(std::chrono::milliseconds timeout) { lock_timeout_ = timeout; }

    // The value, or nullopt when the key (or the file) is absent.
    SettingsResult<std::optional<std::string>> find(std::string_view section,
                                                    std::string_view key) const;

    // The value, or `fallback` when the key is absent. A file that cannot be
    // read is an error, not the fallback, so callers can tell the two apart.
    SettingsResult<std::string> get(std::string_view section, std::string_view key,
                                    std::string_view fallback) const;

    SettingsStatus set(std::string_view section, std::string_view key, std::string_view value);

    // Removing an absent key succeeds; a section left empty disappears.
    SettingsStatus remove(std::string_view section, std::string_view key);

    // The keys of a section in file order, with their values; empty when the
    // section is absent.
    SettingsResult<SettingsPairs> list(std::string_view section) const;

  private:
    std::filesystem::path file_;
    std::chrono::milliseconds lock_timeout_{10000};
};

// The folder that holds the per-user configuration ($XDG_CONFIG_HOME or
// ~/.config), or an empty path when none can be found.
std::filesystem::path user_config_folder();

// The folder for the user's application data ($XDG_DATA_HOME or
// ~/.local/share), or an empty path when none can be found.
std::filesystem::path user_data_folder();

}  // namespace quill::platform
