// The program's settings: text values under application, section and key in
// the per-user settings store, and the password kept apart from them.
#pragma once

#include <QString>

#include "quorndesk/core/outcome.h"

namespace quill::quorndesk {

// Application names and the keys of the store.
inline constexpr const char* kAppVantor = "Vantor";
inline constexpr const char* kAppQuorndesk = "Quorndesk";
inline constexpr const char* kSectionSettings = "Settings";
inline constexpr const char* kKeyServer = "SQLServerName";
inline constexpr const char* kKeyUsername = "SQLUsername";
inline constexpr const char* kKeyPassword = "SQLPassword";
inline constexpr const char* kKeyStore = "VantorStore";

class ProgramSettings final {
  public:
    // The value, or `fallback` when the key is absent or the store cannot be
    // read.
    QString read(const QString& app, const QString& section, const QString& key,
                 const QString& fallback) const;
    Outcome write(const QString& app, const QString& section, const QString& key,
                  const QString& value);
    Outcome remove(const QString& app, const QString& section, const QString& key);
    // The file that holds `app`'s settings, for telling the user.
    QString file_of(const QString& app) const;

    // Shorthands for application `Vantor`, section `Settings`.
    QString vantor(const char* key, const QString& fallback) const {
        return read(QLatin1String(kAppVantor), QLatin1String(kSectionSettings), QLatin1String(key),
                    fallback);
    }
    Outcome set_vantor(const char* key, const QString& value) {
        return write(QLatin1String(kAppVantor), QLatin1String(kSectionSettings), QLatin1String(key),
                     value);
    }
};

enum class PasswordPlace { SecretStore, SettingsFile };

// Where the SQL Server password lives: the desktop's secret store when one is
// running, otherwise the `Vantor` settings file, which only its owner may
// read.
class PasswordVault final {
  public:
    // `use_secret_store` false keeps the password in the settings file
    // always (for machines without a desktop session, and for tests).
    PasswordVault(ProgramSettings& settings, bool use_secret_store);

    QString load();
    struct Saved {
        Outcome outcome;
        PasswordPlace place;
    };
    Saved save(const QString& password);

  private:
    ProgramSettings& settings_;
    bool use_secret_store_;
};

}  // namespace quill::quorndesk
