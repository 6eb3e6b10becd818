// The program's shared state: the one connection, the settings it was made
// from and the text of the last connection error.
#pragma once

#include <QString>
#include <memory>

#include "quorndesk/core/connection.h"
#include "quorndesk/core/settings.h"

namespace quill::quorndesk {

class Session final {
  public:
    // `embedded_folder` holds the embedded backend's files when the data
    // source is empty; `program_folder` holds the shipped data files.
    Session(ProgramSettings& settings, PasswordVault& vault, QString embedded_folder,
            QString program_folder);

    // Replaces the connection by a new one on `catalog`, made from the stored
    // settings. On failure `DBMessage` holds the error text and false is
    // returned; what follows a failure is the caller's decision.
    bool Open_Database(const QString& catalog);

    // The connection of the last Open_Database (never null).
    Connection& connection() { return *connection_; }
    // The backend that the stored data source names (the embedded one when it
    // cannot be parsed).
    BackendKind backend() const;

    ProgramSettings& settings() { return settings_; }
    PasswordVault& vault() { return vault_; }
    const QString& program_folder() const { return program_folder_; }
    const QString& embedded_folder() const { return embedded_folder_; }

    QString ConnectionString;
    QString SQLServerName;
    QString SQLUsername;
    QString SQLPassword;
    QString DBMessage;

  private:
    ProgramSettings& settings_;
    PasswordVault& vault_;
    QString embedded_folder_;
    QString program_folder_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace quill::quorndesk
