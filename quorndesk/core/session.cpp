#include "quorndesk/core/session.h"

#include <utility>

namespace quill::quorndesk {

Session::Session(ProgramSettings& settings, PasswordVault& vault, QString embedded_folder,
                 QString program_folder)
    : settings_(settings),
      vault_(vault),
      embedded_folder_(std::move(embedded_folder)),
      program_folder_(std::move(program_folder)),
      connection_(std::make_unique<Connection>()) {}

BackendKind Session::backend() const {
    const ParsedDataSource ds = parse_data_source(SQLServerName, embedded_folder_);
    return ds.address ? ds.address->kind : BackendKind::Sqlite;
}

bool Session::Open_Database(const QString& catalog) {
    connection_ = std::make_unique<Connection>();
    SQLServerName = settings_.vantor(kKeyServer, QString());
    SQLUsername = settings_.vantor(kKeyUsername, QStringLiteral("sa"));
    SQLPassword = vault_.load();

    const ParsedDataSource ds = parse_data_source(SQLServerName, embedded_folder_);
    if (!ds.address) {
        DBMessage = ds.error;
        return false;
    }
    ConnectRequest request{*ds.address, SQLUsername, SQLPassword, catalog};
    ConnectionString = display_connection_string(request, QString());
    const Outcome o = connection_->open(request);
    if (!o) {
        DBMessage = o.error();
        return false;
    }
    ConnectionString = connection_->display_string();
    return true;
}

}  // namespace quill::quorndesk
