#include "quorndesk/core/settings.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QFile>

#include "platform/settings/settings.h"

namespace quill::quorndesk {
namespace {

constexpr const char* kSecretService = "Vantor";

std::string utf8(const QString& s) {
    return s.toStdString();
}

QString qt(const std::string& s) {
    return QString::fromStdString(s);
}

Outcome status_outcome(const platform::SettingsStatus& st) {
    if (st.ok()) {
        return Outcome::success();
    }
    return Outcome::failure(QStringLiteral("The settings could not be saved: ") + qt(st.message()));
}

// Runs a keychain job to its end on a local event loop.
void run_job(QKeychain::Job& job) {
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.setAutoDelete(false);
    job.start();
    loop.exec();
}

}  // namespace

QString ProgramSettings::read(const QString& app, const QString& section, const QString& key,
                              const QString& fallback) const {
    auto store = platform::SettingsStore::open(utf8(app));
    if (!store.ok()) {
        return fallback;
    }
    auto value = store.value.get(utf8(section), utf8(key), utf8(fallback));
    return value.ok() ? qt(value.value) : fallback;
}

Outcome ProgramSettings::write(const QString& app, const QString& section, const QString& key,
                               const QString& value) {
    auto store = platform::SettingsStore::open(utf8(app));
    if (!store.ok()) {
        return status_outcome(store.status);
    }
    return status_outcome(store.value.set(utf8(section), utf8(key), utf8(value)));
}

Outcome ProgramSettings::remove(const QString& app, const QString& section, const QString& key) {
    auto store = platform::SettingsStore::open(utf8(app));
    if (!store.ok()) {
        return status_outcome(store.status);
    }
    return status_outcome(store.value.remove(utf8(section), utf8(key)));
}

QString ProgramSettings::file_of(const QString& app) const {
    auto store = platform::SettingsStore::open(utf8(app));
    return store.ok() ? QString::fromStdString(store.value.file().string()) : QString();
}

PasswordVault::PasswordVault(ProgramSettings& settings, bool use_secret_store)
    : settings_(settings), use_secret_store_(use_secret_store) {}

QString PasswordVault::load() {
    if (use_secret_store_) {
        QKeychain::ReadPasswordJob job{QString::fromLatin1(kSecretService)};
        job.setKey(QLatin1String(kKeyPassword));
        run_job(job);
        if (job.error() == QKeychain::NoError) {
            return job.textData();
        }
    }
    return settings_.vantor(kKeyPassword, QString());
}

PasswordVault::Saved PasswordVault::save(const QString& password) {
    if (use_secret_store_) {
        QKeychain::WritePasswordJob job{QString::fromLatin1(kSecretService)};
        job.setKey(QLatin1String(kKeyPassword));
        job.setTextData(password);
        run_job(job);
        if (job.error() == QKeychain::NoError) {
            // No copy may stay behind in the file.
            return Saved{
                settings_.remove(QLatin1String(kAppVantor), QLatin1String(kSectionSettings),
                                 QLatin1String(kKeyPassword)),
                PasswordPlace::SecretStore};
        }
    }
    Outcome o = settings_.set_vantor(kKeyPassword, password);
    if (o) {
        // The store creates its files for the owner only; keep it so even if
        // the file was made by hand.
        const QString file = settings_.file_of(QLatin1String(kAppVantor));
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                            QFileDevice::WriteOther | QFileDevice::ExeOther;
        if ((QFile(file).permissions() & others) != 0 &&
            !QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            o = Outcome::failure(
                QStringLiteral("The settings file \"%1\" cannot be made private.").arg(file));
        }
    }
    return Saved{o, PasswordPlace::SettingsFile};
}

}  // namespace quill::quorndesk
