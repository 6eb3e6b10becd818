// The program's database access layer: one open connection to one catalog on
// one of three backends, with the operations the windows need. Values always
// travel as bound parameters; statement texts come from the program itself
// or, in the SQL window, from the user as a whole statement.
#pragma once

#include <QSqlRecord>
#include <QString>
#include <QVariantList>
#include <functional>

#include "quorndesk/core/datasource.h"
#include "quorndesk/core/outcome.h"

namespace quill::quorndesk {

// The embedded backend keeps its list of databases in this file inside its
// folder; it plays the part of a server's system catalog.
inline constexpr const char* kEmbeddedMasterFile = "Master.sqlite";

class Connection final {
  public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens `request.catalog`. A catalog that does not exist fails with a
    // text containing "Cannot open database" and the catalog's name, on
    // every backend.
    Outcome open(const ConnectRequest& request);
    void close();
    bool is_open() const;

    BackendKind kind() const { return kind_; }
    // The connection's parameters without the password.
    const QString& display_string() const { return display_; }
    // The embedded backend's database file; empty on the servers.
    const QString& database_file() const { return database_file_; }

    // Runs a statement text that returns no rows. Without bound values the
    // text may hold several statements (a batch); with values it is one.
    Outcome execute(const QString& sql, const QVariantList& values = {});
    // Runs a query and hands every row to `row`.
    Outcome select(const QString& sql, const QVariantList& values,
                   const std::function<void(const QSqlRecord&)>& row);

    // Empties a table of the program's own (the name is not user text).
    Outcome truncate_table(const QString& table);

    // Creates the database `name` with its data in `data_file` (the embedded
    // backend and SQL Server; PostgreSQL keeps its files itself). Needs a
    // connection to "Master".
    Outcome create_database(const QString& name, const QString& data_file);

    // Removes the database `name` with its files again (a setup that
    // stopped half way takes back what it created). Needs a connection to
    // "Master" and no open connection to `name`.
    Outcome drop_database(const QString& name);

  private:
    Outcome open_embedded(const ConnectRequest& request);
    Outcome open_postgres(const ConnectRequest& request);
    Outcome open_sql_server(const ConnectRequest& request);
    Outcome open_driver();
    Outcome run_one(const QString& sql, const QVariantList& values);

    QString name_;
    BackendKind kind_ = BackendKind::Sqlite;
    QString display_;
    QString database_file_;
    QString embedded_folder_;
    bool embedded_master_ = false;
};

// The statements of an embedded-database batch, split where the embedded
// engine sees a complete statement (quotes, comments and trigger bodies are
// kept whole). Blank pieces are dropped.
QStringList split_embedded_statements(const QString& batch);

// `text` as an SQL Server Unicode string literal, apostrophes doubled.
QString sql_server_literal(const QString& text);

// The SQL Server statement that creates database `name` with its one data
// file `data_file` in the file group PRIMARY. The server takes no bound
// values in this statement, so the file name goes in as a literal.
QString sql_server_create_database(const QString& name, const QString& data_file);

}  // namespace quill::quorndesk
