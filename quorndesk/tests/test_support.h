// Shared pieces of the Quorndesk tests: a private settings folder, the
// backends the core is run against, and a way to reach the shipped data.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorndesk/core/session.h"
#include "quorndesk/core/settings.h"
#include "quorndesk/core/setup.h"

namespace quill::quorndesk::test {

// The shipped data files (structure scripts and lookup files).
QString data_folder();

// A backend the core tests run against. PostgreSQL is there when the test
// script has started a server and said where (QUORNDESK_PG_PORT).
struct Backend {
    std::string name;
    BackendKind kind;
};
std::vector<Backend> backends();
bool postgres_available();

// Everything one test needs: private settings (XDG_CONFIG_HOME), an empty
// embedded folder, and a session whose settings point at the backend. On
// PostgreSQL the `Vantor` database is dropped first.
class Workspace {
  public:
    explicit Workspace(BackendKind kind);
    ~Workspace();

    // The data source written as the backend expects it.
    QString data_source() const;
    void store_login(const QString& server, const QString& login, const QString& password);
    // Removes any `Vantor` database left by an earlier test.
    void drop_vantor();

    QTemporaryDir dir;
    QString config;
    QString embedded;
    QString folder;  // where a setup puts its database file
    ProgramSettings settings;
    PasswordVault vault{settings, false};
    std::unique_ptr<Session> session;
    BackendKind kind;

  private:
    QByteArray old_config_;
};

// Runs a setup to its end (or its failure) on the current thread.
struct SetupRun {
    bool finished = false;
    QString error;
    QStringList messages;
};
// `on_progress` runs inside the setup's progress reports.
SetupRun run_setup(Session& session, const QString& folder,
                   const std::function<void(DatabaseSetup&)>& on_progress = {});

}  // namespace quill::quorndesk::test
