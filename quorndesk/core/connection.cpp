#include "quorndesk/core/connection.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include "quorndesk/core/text.h"

namespace quill::quorndesk {
namespace {

constexpr int kLoginTimeoutSeconds = 15;

QString error_text(const QSqlError& e) {
    QString t = e.databaseText().trimmed();
    if (t.isEmpty()) {
        t = e.driverText().trimmed();
    }
    return t;
}

QString cannot_open(const QString& catalog, const QString& detail) {
    QString t =
        QStringLiteral("Cannot open database \"%1\" requested by the login. The login failed.")
            .arg(catalog);
    if (!detail.isEmpty()) {
        t += u' ' + detail;
    }
    return t;
}

}  // namespace

Connection::Connection()
    : name_(QStringLiteral("quorndesk-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

Connection::~Connection() {
    close();
    if (QSqlDatabase::contains(name_)) {
        QSqlDatabase::removeDatabase(name_);
    }
}

bool Connection::is_open() const {
    return QSqlDatabase::contains(name_) && QSqlDatabase::database(name_, false).isOpen();
}

void Connection::close() {
    if (QSqlDatabase::contains(name_)) {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        db.close();
    }
}

Outcome Connection::open(const ConnectRequest& request) {
    close();
    if (QSqlDatabase::contains(name_)) {
        QSqlDatabase::removeDatabase(name_);
    }
    kind_ = request.server.kind;
    database_file_.clear();
    embedded_master_ = false;
    Outcome result = Outcome::success();
    switch (kind_) {
        case BackendKind::Sqlite:
            result = open_embedded(request);
            break;
        case BackendKind::Postgres:
            result = open_postgres(request);
            break;
        case BackendKind::SqlServer:
            result = open_sql_server(request);
            break;
    }
    if (result.ok()) {
        display_ = display_connection_string(request, database_file_);
    }
    return result;
}

Outcome Connection::open_driver() {
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (!db.isValid()) {
        return Outcome::failure(QStringLiteral("The database driver is not available."));
    }
    if (!db.open()) {
        return Outcome::failure(error_text(db.lastError()));
    }
    return Outcome::success();
}

Outcome Connection::open_embedded(const ConnectRequest& request) {
    embedded_folder_ = request.server.folder;
    if (!QDir().mkpath(embedded_folder_)) {
        return Outcome::failure(
            QStringLiteral("Cannot create the database folder \"%1\".").arg(embedded_folder_));
    }
    const QString master = QDir(embedded_folder_).filePath(QLatin1String(kEmbeddedMasterFile));
    const auto open_file = [this](const QString& file) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        return open_driver();
    };
    if (request.catalog == u"Master") {
        if (Outcome o = open_file(master); !o) {
            return o;
        }
        database_file_ = master;
        embedded_master_ = true;
        return run_one(QStringLiteral("CREATE TABLE IF NOT EXISTS sysdatabases ("
                                      "name TEXT PRIMARY KEY NOT NULL, filename TEXT NOT NULL)"),
                       {});
    }
    // Look the catalog up in the master file, as a server would.
    QString file;
    if (QFileInfo::exists(master)) {
        if (Outcome o = open_file(master); !o) {
            return Outcome::failure(cannot_open(request.catalog, o.error()));
        }
        Outcome found = select(QStringLiteral("SELECT filename FROM sysdatabases WHERE name = ?"),
                               {request.catalog},
                               [&file](const QSqlRecord& r) { file = r.value(0).toString(); });
        close();
        QSqlDatabase::removeDatabase(name_);
        if (!found) {
            return Outcome::failure(cannot_open(request.catalog, QString()));
        }
    }
    if (file.isEmpty()) {
        return Outcome::failure(cannot_open(request.catalog, QString()));
    }
    if (!QFileInfo(file).isFile()) {
        return Outcome::failure(
            cannot_open(request.catalog, QStringLiteral("Its file \"%1\" is missing.").arg(file)));
    }
    if (Outcome o = open_file(file); !o) {
        return Outcome::failure(cannot_open(request.catalog, o.error()));
    }
    database_file_ = file;
    return Outcome::success();
}

Outcome Connection::open_postgres(const ConnectRequest& request) {
    const ServerAddress& s = request.server;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
    db.setHostName(s.host);
    db.setPort(s.port);
    db.setDatabaseName(backend_catalog(s.kind, request.catalog));
    if (!request.integrated()) {
        db.setUserName(non_null(request.login));
        db.setPassword(request.password);
    }
    db.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(kLoginTimeoutSeconds));
    Outcome o = open_driver();
    if (!o) {
        static const QRegularExpression missing(
            QStringLiteral("database \"([^\"]*)\" does not exist"));
        if (missing.match(o.error()).hasMatch()) {
            return Outcome::failure(cannot_open(request.catalog, o.error()));
        }
    }
    return o;
}

Outcome Connection::open_sql_server(const ConnectRequest& request) {
    const OdbcString conn = odbc_connection_string(request);
    if (!conn.ok()) {
        return Outcome::failure(conn.error);
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name_);
    // The whole string goes in as the database name, with the user and
    // password left empty: the driver would append those unquoted.
    db.setDatabaseName(conn.connect);
    db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(kLoginTimeoutSeconds));
    return open_driver();
}

Outcome Connection::run_one(const QString& sql, const QVariantList& values) {
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (!db.isOpen()) {
        return Outcome::failure(QStringLiteral("The connection to the database is not open."));
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (values.isEmpty()) {
        if (!q.exec(sql)) {
            return Outcome::failure(error_text(q.lastError()));
        }
        return Outcome::success();
    }
    if (!q.prepare(sql)) {
        return Outcome::failure(error_text(q.lastError()));
    }
    for (const QVariant& v : values) {
        q.addBindValue(v);
    }
    if (!q.exec()) {
        return Outcome::failure(error_text(q.lastError()));
    }
    return Outcome::success();
}

Outcome Connection::execute(const QString& sql, const QVariantList& values) {
    if (kind_ == BackendKind::Sqlite && values.isEmpty()) {
        // The embedded engine runs one statement per call.
        for (const QString& statement : split_embedded_statements(sql)) {
            if (Outcome o = run_one(statement, {}); !o) {
                return o;
            }
        }
        return is_open() ? Outcome::success()
                         : Outcome::failure(
                               QStringLiteral("The connection to the database is not open."));
    }
    return run_one(sql, values);
}

Outcome Connection::select(const QString& sql, const QVariantList& values,
                           const std::function<void(const QSqlRecord&)>& row) {
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (!db.isOpen()) {
        return Outcome::failure(QStringLiteral("The connection to the database is not open."));
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        return Outcome::failure(error_text(q.lastError()));
    }
    for (const QVariant& v : values) {
        q.addBindValue(v);
    }
    if (!q.exec()) {
        return Outcome::failure(error_text(q.lastError()));
    }
    while (q.next()) {
        row(q.record());
    }
    if (q.lastError().isValid()) {
        return Outcome::failure(error_text(q.lastError()));
    }
    return Outcome::success();
}

Outcome Connection::truncate_table(const QString& table) {
    if (kind_ == BackendKind::Sqlite) {
        return run_one(QStringLiteral("DELETE FROM ") + table, {});
    }
    return run_one(QStringLiteral("TRUNCATE TABLE ") + table, {});
}

Outcome Connection::create_database(const QString& name, const QString& data_file) {
    if (!is_open()) {
        return Outcome::failure(QStringLiteral("The connection to the server is not open."));
    }
    switch (kind_) {
        case BackendKind::Sqlite: {
            if (!embedded_master_) {
                return Outcome::failure(
                    QStringLiteral("A database can only be created from the catalog \"Master\"."));
            }
            QString registered;
            Outcome o = select(QStringLiteral("SELECT filename FROM sysdatabases WHERE name = ?"),
                               {name}, [&registered](const QSqlRecord& r) {
                                   registered = non_null(r.value(0).toString());
                               });
            if (!o) {
                return o;
            }
            // A database whose file has gone may be created afresh.
            if (!registered.isNull() && QFileInfo(registered).exists()) {
                return Outcome::failure(
                    QStringLiteral(
                        "Database '%1' already exists. Choose a different database name.")
                        .arg(name));
            }
            const QFileInfo info(data_file);
            if (!info.dir().exists()) {
                return Outcome::failure(
                    QStringLiteral("Directory lookup for the file \"%1\" failed.").arg(data_file));
            }
            if (info.exists()) {
                return Outcome::failure(
                    QStringLiteral("Cannot create file '%1' because it already exists.")
                        .arg(data_file));
            }
            {
                Connection file;
                const QString conn = file.name_;
                {
                    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
                    db.setDatabaseName(data_file);
                }
                file.kind_ = BackendKind::Sqlite;
                if (Outcome f = file.open_driver(); !f) {
                    return f;
                }
                // Writing the header makes the engine create the file now.
                if (Outcome f = file.run_one(QStringLiteral("PRAGMA user_version = 1"), {}); !f) {
                    return f;
                }
            }
            return run_one(
                QStringLiteral(
                    "INSERT OR REPLACE INTO sysdatabases (name, filename) VALUES (?, ?)"),
                {name, QFileInfo(data_file).absoluteFilePath()});
        }
        case BackendKind::Postgres:
            return run_one(
                QStringLiteral("CREATE DATABASE \"%1\"").arg(Replace_Text(name, "\"", "\"\"")), {});
        case BackendKind::SqlServer:
            return run_one(sql_server_create_database(name, data_file), {});
    }
    return Outcome::failure(QStringLiteral("Unknown backend."));
}

Outcome Connection::drop_database(const QString& name) {
    if (!is_open()) {
        return Outcome::failure(QStringLiteral("The connection to the server is not open."));
    }
    switch (kind_) {
        case BackendKind::Sqlite: {
            if (!embedded_master_) {
                return Outcome::failure(
                    QStringLiteral("A database can only be removed from the catalog \"Master\"."));
            }
            QString file;
            Outcome o =
                select(QStringLiteral("SELECT filename FROM sysdatabases WHERE name = ?"), {name},
                       [&file](const QSqlRecord& r) { file = r.value(0).toString(); });
            if (!o) {
                return o;
            }
            if (Outcome d =
                    run_one(QStringLiteral("DELETE FROM sysdatabases WHERE name = ?"), {name});
                !d) {
                return d;
            }
            for (const QString& suffix : {QString(), QStringLiteral("-journal"),
                                          QStringLiteral("-wal"), QStringLiteral("-shm")}) {
                const QString f = file + suffix;
                if (!file.isEmpty() && QFileInfo::exists(f) && !QFile::remove(f)) {
                    return Outcome::failure(
                        QStringLiteral("Cannot remove the database file \"%1\".").arg(f));
                }
            }
            return Outcome::success();
        }
        case BackendKind::Postgres:
            return run_one(
                QStringLiteral("DROP DATABASE \"%1\"").arg(Replace_Text(name, "\"", "\"\"")), {});
        case BackendKind::SqlServer:
            return run_one(QStringLiteral("DROP DATABASE [%1]")
                               .arg(Replace_Text(name, QStringLiteral("]"), QStringLiteral("]]"))),
                           {});
    }
    return Outcome::failure(QStringLiteral("Unknown backend."));
}

namespace {

// True when `sql` holds nothing but blanks, ";" and comments.
bool only_comments(const QString& sql) {
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        const QChar c = sql.at(i);
        if (c.isSpace() || c == u';') {
            ++i;
        } else if (sql.mid(i, 2) == u"--") {
            const qsizetype eol = sql.indexOf(u'\n', i);
            i = eol < 0 ? n : eol + 1;
        } else if (sql.mid(i, 2) == u"/*") {
            const qsizetype end = sql.indexOf(u"*/", i + 2);
            i = end < 0 ? n : end + 2;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

QStringList split_embedded_statements(const QString& batch) {
    QStringList out;
    const QByteArray utf8 = batch.toUtf8();
    qsizetype start = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8.at(i) != ';') {
            continue;
        }
        const QByteArray piece = utf8.mid(start, i - start + 1);
        if (sqlite3_complete(piece.constData()) != 0) {
            const QString s = QString::fromUtf8(piece).trimmed();
            if (!only_comments(s)) {
                out.push_back(s);
            }
            start = i + 1;
        }
    }
    const QString rest = QString::fromUtf8(utf8.mid(start)).trimmed();
    if (!only_comments(rest)) {
        out.push_back(rest);
    }
    return out;
}

QString sql_server_create_database(const QString& name, const QString& data_file) {
    return QStringLiteral("CREATE DATABASE [%1] ON PRIMARY (NAME = %2, FILENAME = %3)")
        .arg(Replace_Text(name, QStringLiteral("]"), QStringLiteral("]]")),
             sql_server_literal(name), sql_server_literal(data_file));
}

QString sql_server_literal(const QString& text) {
    return QStringLiteral("N'") + Replace_Text(text, QStringLiteral("'"), QStringLiteral("''")) +
           u'\'';
}

}  // namespace quill::quorndesk
