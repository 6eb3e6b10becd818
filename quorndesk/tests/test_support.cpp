#include "quorndesk/tests/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include "quorndesk/core/setup.h"

namespace quill::quorndesk::test {

QString data_folder() {
    return QString::fromLocal8Bit(qgetenv("SUITE_SOURCE_DIR")) + QStringLiteral("/quorndesk/data");
}

bool postgres_available() {
    return !qgetenv("QUORNDESK_PG_PORT").isEmpty();
}

std::vector<Backend> backends() {
    std::vector<Backend> out{{"Embedded", BackendKind::Sqlite}};
    if (postgres_available()) {
        out.push_back({"Postgres", BackendKind::Postgres});
    }
    return out;
}

Workspace::Workspace(BackendKind k) : kind(k), old_config_(qgetenv("XDG_CONFIG_HOME")) {
    config = dir.filePath(QStringLiteral("config"));
    embedded = dir.filePath(QStringLiteral("embedded"));
    folder = dir.filePath(QStringLiteral("db"));
    QDir().mkpath(config);
    QDir().mkpath(folder);
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    session = std::make_unique<Session>(settings, vault, embedded, data_folder());
    if (kind == BackendKind::Postgres) {
        store_login(data_source(), QString::fromLocal8Bit(qgetenv("QUORNDESK_PG_USER")),
                    QString::fromLocal8Bit(qgetenv("QUORNDESK_PG_PASSWORD")));
        drop_vantor();
    } else {
        store_login(QString(), QStringLiteral("sa"), QString());
    }
}

Workspace::~Workspace() {
    session.reset();
    if (kind == BackendKind::Postgres) {
        // A test may have stored other settings.
        store_login(data_source(), QString::fromLocal8Bit(qgetenv("QUORNDESK_PG_USER")),
                    QString::fromLocal8Bit(qgetenv("QUORNDESK_PG_PASSWORD")));
        drop_vantor();
    }
    qputenv("XDG_CONFIG_HOME", old_config_);
}

QString Workspace::data_source() const {
    if (kind == BackendKind::Postgres) {
        return QStringLiteral("postgres://127.0.0.1:") +
               QString::fromLocal8Bit(qgetenv("QUORNDESK_PG_PORT"));
    }
    return QString();
}

void Workspace::store_login(const QString& server, const QString& login, const QString& password) {
    ASSERT_TRUE(settings.set_vantor(kKeyServer, server).ok());
    ASSERT_TRUE(settings.set_vantor(kKeyUsername, login).ok());
    ASSERT_TRUE(vault.save(password).outcome.ok());
}

void Workspace::drop_vantor() {
    Session admin(settings, vault, embedded, data_folder());
    ASSERT_TRUE(admin.Open_Database(QStringLiteral("Master"))) << admin.DBMessage.toStdString();
    const Outcome o = admin.connection().execute(
        QStringLiteral("DROP DATABASE IF EXISTS \"Vantor\" WITH (FORCE)"));
    ASSERT_TRUE(o.ok()) << o.error().toStdString();
}

SetupRun run_setup(Session& session, const QString& folder,
                   const std::function<void(DatabaseSetup&)>& on_progress) {
    SetupRun run;
    DatabaseSetup setup(session);
    if (on_progress) {
        QObject::connect(&setup, &DatabaseSetup::progress,
                         [&setup, &on_progress](int) { on_progress(setup); });
    }
    QTimer timer;
    QEventLoop loop;
    QObject::connect(&setup, &DatabaseSetup::message,
                     [&run](const QString& m) { run.messages.push_back(m); });
    QObject::connect(&setup, &DatabaseSetup::timerWanted, [&timer](bool on, int interval) {
        timer.setInterval(interval);
        on ? timer.start() : timer.stop();
    });
    QObject::connect(&timer, &QTimer::timeout, &setup, &DatabaseSetup::tick);
    QObject::connect(&setup, &DatabaseSetup::finished, [&] {
        run.finished = true;
        loop.quit();
    });
    QObject::connect(&setup, &DatabaseSetup::failed, [&](const QString& e) {
        run.error = e;
        loop.quit();
    });
    if (setup.begin(folder)) {
        loop.exec();
    }
    return run;
}

}  // namespace quill::quorndesk::test
