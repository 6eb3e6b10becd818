#include "quorndesk/core/datasource.h"

#include <QDir>

namespace quill::quorndesk {
namespace {

constexpr int kPostgresDefaultPort = 5432;

// A host name, an IPv4 address or a bracketed IPv6 address; no blanks or
// separators that would need quoting where the host goes.
bool plausible_host(const QString& host) {
    if (host.isEmpty() || host.size() > 253) {
        return false;
    }
    for (const QChar c : host) {
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_' || c == u':' ||
              c == u'[' || c == u']')) {
            return false;
        }
    }
    return true;
}

std::optional<int> parse_port(const QString& text) {
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535 || text.startsWith(u'+') || text.startsWith(u'-')) {
        return std::nullopt;
    }
    return port;
}

ParsedDataSource fail(const QString& data_source, const QString& why) {
    return ParsedDataSource{
        std::nullopt, QStringLiteral("Invalid SQL Server name \"%1\": %2").arg(data_source, why)};
}

// "host[:port]" or "[v6]:port".
ParsedDataSource parse_postgres(const QString& original, const QString& rest) {
    ServerAddress a;
    a.kind = BackendKind::Postgres;
    a.port = kPostgresDefaultPort;
    QString hostport = rest;
    if (hostport.endsWith(u'/')) {
        hostport.chop(1);
    }
    QString host = hostport;
    QString port;
    if (hostport.startsWith(u'[')) {
        const qsizetype close = hostport.indexOf(u']');
        if (close < 0) {
            return fail(original, QStringLiteral("unclosed \"[\""));
        }
        host = hostport.mid(1, close - 1);
        const QString after = hostport.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':')) {
                return fail(original, QStringLiteral("unexpected text after the address"));
            }
            port = after.mid(1);
        }
    } else if (hostport.count(u':') == 1) {
        const qsizetype colon = hostport.indexOf(u':');
        host = hostport.left(colon);
        port = hostport.mid(colon + 1);
    }
    if (!plausible_host(host)) {
        return fail(original, QStringLiteral("no valid host name"));
    }
    if (!port.isEmpty() || hostport.endsWith(u':')) {
        const auto p = parse_port(port);
        if (!p) {
            return fail(original, QStringLiteral("the port must be a number from 1 to 65535"));
        }
        a.port = *p;
    }
    a.host = host;
    return ParsedDataSource{a, {}};
}

ParsedDataSource parse_sql_server(const QString& original, const QString& text) {
    ServerAddress a;
    a.kind = BackendKind::SqlServer;
    QString host = text;
    const qsizetype backslash = text.indexOf(u'\\');
    const qsizetype comma = text.indexOf(u',');
    if (backslash >= 0 && comma >= 0) {
        return fail(original, QStringLiteral("give either an instance or a port, not both"));
    }
    if (backslash >= 0) {
        host = text.left(backslash);
        a.instance = text.mid(backslash + 1);
        if (a.instance.isEmpty() || !plausible_host(a.instance) || a.instance.contains(u':')) {
            return fail(original, QStringLiteral("no valid instance name"));
        }
    } else if (comma >= 0) {
        host = text.left(comma);
        const auto p = parse_port(text.mid(comma + 1).trimmed());
        if (!p) {
            return fail(original, QStringLiteral("the port must be a number from 1 to 65535"));
        }
        a.port = *p;
    }
    if (host == u"." || host.compare(u"(local)", Qt::CaseInsensitive) == 0) {
        host = QStringLiteral("localhost");
    }
    if (!plausible_host(host)) {
        return fail(original, QStringLiteral("no valid host name"));
    }
    a.host = host;
    return ParsedDataSource{a, {}};
}

}  // namespace

QString backend_id(BackendKind kind) {
    switch (kind) {
        case BackendKind::Sqlite:
            return QStringLiteral("sqlite");
        case BackendKind::Postgres:
            return QStringLiteral("postgres");
        case BackendKind::SqlServer:
            return QStringLiteral("sqlserver");
    }
    return {};
}

ParsedDataSource parse_data_source(const QString& data_source, const QString& default_folder) {
    const QString ds = data_source.trimmed();
    if (ds.isEmpty()) {
        ServerAddress a;
        a.folder = default_folder;
        return ParsedDataSource{a, {}};
    }
    if (ds.startsWith(u"postgres://", Qt::CaseInsensitive)) {
        return parse_postgres(ds, ds.mid(11));
    }
    if (ds.startsWith(u"postgresql://", Qt::CaseInsensitive)) {
        return parse_postgres(ds, ds.mid(13));
    }
    if (ds.startsWith(u"pg:", Qt::CaseInsensitive)) {
        return parse_postgres(ds, ds.mid(3));
    }
    if (ds.contains(u'/') || ds.startsWith(u'~')) {
        ServerAddress a;
        QString path = ds;
        if (path == u"~" || path.startsWith(u"~/")) {
            path = QDir::homePath() + path.mid(1);
        }
        a.folder = QDir::cleanPath(path);
        return ParsedDataSource{a, {}};
    }
    return parse_sql_server(ds, ds);
}

QString backend_catalog(BackendKind kind, const QString& catalog) {
    if (catalog != u"Master") {
        return catalog;
    }
    switch (kind) {
        case BackendKind::Sqlite:
            return catalog;
        case BackendKind::Postgres:
            return QStringLiteral("postgres");
        case BackendKind::SqlServer:
            return QStringLiteral("master");
    }
    return catalog;
}

std::optional<QString> odbc_braced(const QString& value) {
    if (value.contains(u"};") || value.contains(QChar(0))) {
        return std::nullopt;
    }
    return u'{' + value + u'}';
}

OdbcString odbc_connection_string(const ConnectRequest& request) {
    OdbcString out;
    const ServerAddress& s = request.server;
    QString server = s.host;
    if (!s.instance.isEmpty()) {
        server += u'\\' + s.instance;
    } else if (s.port != 0) {
        server += u',' + QString::number(s.port);
    }
    struct Attr {
        const char* name;
        QString value;
        bool secret;
    };
    std::vector<Attr> attrs;
    attrs.push_back({"SERVER", server, false});
    attrs.push_back({"DATABASE", backend_catalog(BackendKind::SqlServer, request.catalog), false});
    if (request.integrated()) {
        attrs.push_back({"Trusted_Connection", QStringLiteral("Yes"), false});
    } else {
        attrs.push_back({"UID", request.login, false});
        attrs.push_back({"PWD", request.password, true});
    }
    out.connect = QStringLiteral("DRIVER={%1};").arg(QLatin1String(kOdbcDriver));
    out.display = out.connect;
    for (const Attr& a : attrs) {
        const auto braced = odbc_braced(a.value);
        // The Qt ODBC layer takes any string holding ".dsn" for the name of a
        // DSN file, which would lose every other value.
        const bool dsn_like = a.value.contains(u".dsn", Qt::CaseInsensitive);
        if (!braced || dsn_like) {
            out.error = QStringLiteral(
                            "The %1 value cannot be passed to the SQL Server driver: it contains "
                            "\"%2\".")
                            .arg(a.secret ? QStringLiteral("password") : QLatin1String(a.name),
                                 dsn_like ? QStringLiteral(".dsn") : QStringLiteral("};"));
            out.connect.clear();
            out.display.clear();
            return out;
        }
        const QString part = QLatin1String(a.name) + u'=' + *braced + u';';
        out.connect += part;
        if (!a.secret) {
            out.display += part;
        }
    }
    // A fixed protocol version spares the driver its retry at lower versions.
    const QString tail = QStringLiteral("TDS_Version=7.4;ClientCharset=UTF-8;");
    out.connect += tail;
    out.display += tail;
    return out;
}

QString display_connection_string(const ConnectRequest& request, const QString& database_file) {
    const ServerAddress& s = request.server;
    switch (s.kind) {
        case BackendKind::Sqlite:
            return QStringLiteral("Backend=sqlite;Folder=%1;Initial Catalog=%2;File=%3;")
                .arg(s.folder, request.catalog, database_file);
        case BackendKind::Postgres: {
            QString t = QStringLiteral("Backend=postgres;Host=%1;Port=%2;Initial Catalog=%3;")
                            .arg(s.host)
                            .arg(s.port)
                            .arg(backend_catalog(s.kind, request.catalog));
            if (!request.integrated()) {
                t += QStringLiteral("User ID=%1;").arg(request.login);
            }
            return t;
        }
        case BackendKind::SqlServer:
            return odbc_connection_string(request).display;
    }
    return {};
}

}  // namespace quill::quorndesk
