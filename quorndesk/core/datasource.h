// Which database backend a data source names, and the connection strings of
// each. The data source is the `SQLServerName` setting:
//   empty or a path ("/srv/vantor", "~/vantor")  embedded database files
//   "postgres://host[:port]", "pg:host[:port]"   PostgreSQL server
//   "host", "host\instance", "host,port"         SQL Server through ODBC
#pragma once

#include <QString>
#include <optional>

namespace quill::quorndesk {

enum class BackendKind { Sqlite, Postgres, SqlServer };

// "sqlite", "postgres" or "sqlserver": names the folder of the backend's
// structure script beside the program.
QString backend_id(BackendKind kind);

struct ServerAddress {
    BackendKind kind = BackendKind::Sqlite;
    QString host;      // Postgres, SqlServer
    int port = 0;      // 0: the backend's default
    QString instance;  // SqlServer "host\instance"
    QString folder;    // Sqlite: the folder that holds the catalog and databases
};

struct ParsedDataSource {
    std::optional<ServerAddress> address;
    QString error;  // set when address is empty
};

// `default_folder` is the embedded backend's folder for an empty data source.
ParsedDataSource parse_data_source(const QString& data_source, const QString& default_folder);

// The catalog the backend opens for a catalog name of the program: "Master"
// (exactly so written) is the server-level database.
QString backend_catalog(BackendKind kind, const QString& catalog);

struct ConnectRequest {
    ServerAddress server;
    QString login;
    QString password;
    QString catalog;

    // Operating-system account authentication: chosen only when both the
    // login and the password are empty.
    bool integrated() const { return login.isEmpty() && password.isEmpty(); }
};

// The ODBC driver name used for SQL Server.
inline constexpr const char* kOdbcDriver = "FreeTDS";

// One ODBC attribute value as the driver reads it: enclosed in braces so that
// ";", "=", "{" and blanks are data. The SQL Server driver ends a braced
// value at the first "}" that is followed by ";" or the end of the string and
// does not collapse "}}", so the value goes in unchanged and a value holding
// "};" cannot be carried: nullopt then.
std::optional<QString> odbc_braced(const QString& value);

struct OdbcString {
    QString connect;  // handed to the driver; holds the password
    QString display;  // the same without the password, for showing
    QString error;    // set when a value cannot be carried
    bool ok() const { return error.isEmpty(); }
};

// The ODBC connection string for SQL Server, every value braced and the
// string ended with ";". Integrated authentication sends no UID or PWD. A
// value holding "};" or ".dsn" cannot be carried and is refused.
OdbcString odbc_connection_string(const ConnectRequest& request);

// What the program records as `ConnectionString`: the parameters of the
// connection in the backend's own form, never with the password.
QString display_connection_string(const ConnectRequest& request, const QString& database_file);

}  // namespace quill::quorndesk
