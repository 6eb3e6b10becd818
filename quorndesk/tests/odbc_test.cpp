// The SQL Server path: the ODBC connection string for a table of settings,
// and one connection attempt through the real ODBC driver to a small listener
// that reads the driver's login packet.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QTcpSocket>
#include <future>
#include <thread>

#include "quorndesk/core/connection.h"

namespace quill::quorndesk {
namespace {

std::string s(const QString& q) {
    return q.toStdString();
}

ConnectRequest request(const char* server, const char* login, const char* password,
                       const char* catalog) {
    ConnectRequest r;
    r.server = *parse_data_source(QString::fromUtf8(server), QStringLiteral("/d")).address;
    r.login = QString::fromUtf8(login);
    r.password = QString::fromUtf8(password);
    r.catalog = QString::fromUtf8(catalog);
    return r;
}

TEST(QuorndeskOdbc, ConnectionStrings) {
    struct Case {
        const char* server;
        const char* login;
        const char* password;
        const char* catalog;
        const char* connect;  // nullptr: refused
    } cases[] = {
        {"STORE1", "sa", "pw", "Vantor",
         "DRIVER={FreeTDS};SERVER={STORE1};DATABASE={Vantor};UID={sa};PWD={pw};"
         "TDS_Version=7.4;ClientCharset=UTF-8;"},
        {"STORE1\\VANTOR", "sa", "a;b", "Master",
         "DRIVER={FreeTDS};SERVER={STORE1\\VANTOR};DATABASE={master};UID={sa};PWD={a;b};"
         "TDS_Version=7.4;ClientCharset=UTF-8;"},
        {"10.1.2.3,1433", "sa", "{x}y}", "Vantor",
         "DRIVER={FreeTDS};SERVER={10.1.2.3,1433};DATABASE={Vantor};UID={sa};PWD={{x}y}};"
         "TDS_Version=7.4;ClientCharset=UTF-8;"},
        {"h", "", "", "Vantor",
         "DRIVER={FreeTDS};SERVER={h};DATABASE={Vantor};Trusted_Connection={Yes};"
         "TDS_Version=7.4;ClientCharset=UTF-8;"},
        {"h", "", "pw", "Vantor",
         "DRIVER={FreeTDS};SERVER={h};DATABASE={Vantor};UID={};PWD={pw};"
         "TDS_Version=7.4;ClientCharset=UTF-8;"},
        {"h", "sa", "x=1; DATABASE=other", "Vantor",
         "DRIVER={FreeTDS};SERVER={h};DATABASE={Vantor};UID={sa};PWD={x=1; DATABASE=other};"
         "TDS_Version=7.4;ClientCharset=UTF-8;"},
        {"h", "sa", "ab};DATABASE=x", "Vantor", nullptr},
        {"h", "o};x", "pw", "Vantor", nullptr},
        {"h", "sa", "my.DSN;x", "Vantor", nullptr},
        {"srv.dsn.example", "sa", "pw", "Vantor", nullptr},
    };
    for (const Case& c : cases) {
        const OdbcString o =
            odbc_connection_string(request(c.server, c.login, c.password, c.catalog));
        if (c.connect == nullptr) {
            EXPECT_FALSE(o.ok()) << c.password;
            EXPECT_TRUE(o.connect.isEmpty());
            continue;
        }
        ASSERT_TRUE(o.ok()) << s(o.error);
        EXPECT_EQ(s(o.connect), c.connect);
        EXPECT_TRUE(o.display.endsWith(u';'));
        if (*c.password != '\0') {
            EXPECT_FALSE(o.display.contains(QString::fromUtf8(c.password))) << s(o.display);
            EXPECT_FALSE(o.display.contains(u"PWD="));
        }
    }
}

TEST(QuorndeskOdbc, CreateDatabaseStatementQuotesTheFileName) {
    EXPECT_EQ(s(sql_server_create_database(QStringLiteral("Vantor"),
                                           QStringLiteral("D:\\O'Neil's\\Vantor_Data.mdf"))),
              "CREATE DATABASE [Vantor] ON PRIMARY (NAME = N'Vantor', "
              "FILENAME = N'D:\\O''Neil''s\\Vantor_Data.mdf')");
    EXPECT_EQ(s(sql_server_create_database(QStringLiteral("a]b"), QStringLiteral("x"))),
              "CREATE DATABASE [a]]b] ON PRIMARY (NAME = N'a]b', FILENAME = N'x')");
}

// What the listener found in the login packet.
struct Login {
    QString host_name, user, password, server, database;
    bool got = false;
    QString error;
};

quint16 le16(const QByteArray& b, int at) {
    return static_cast<quint16>(static_cast<quint8>(b.at(at)) |
                                (static_cast<quint8>(b.at(at + 1)) << 8));
}

QString utf16_field(const QByteArray& body, int slot, bool obfuscated) {
    const int offset = le16(body, 36 + slot * 4);
    const int chars = le16(body, 38 + slot * 4);
    QByteArray raw = body.mid(offset, chars * 2);
    if (obfuscated) {
        for (char& c : raw) {
            auto b = static_cast<quint8>(static_cast<quint8>(c) ^ 0xA5);
            c = static_cast<char>(((b & 0x0F) << 4) | (b >> 4));
        }
    }
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), chars);
}

// Reads one TDS packet (8-byte header, big-endian length).
bool read_packet(QTcpSocket& sock, quint8* type, QByteArray* body) {
    QByteArray head;
    while (head.size() < 8) {
        if (sock.bytesAvailable() == 0 && !sock.waitForReadyRead(20000)) {
            return false;
        }
        head += sock.read(8 - head.size());
    }
    *type = static_cast<quint8>(head.at(0));
    const int length = (static_cast<quint8>(head.at(2)) << 8) | static_cast<quint8>(head.at(3));
    body->clear();
    while (body->size() < length - 8) {
        if (sock.bytesAvailable() == 0 && !sock.waitForReadyRead(20000)) {
            return false;
        }
        *body += sock.read(length - 8 - body->size());
    }
    return true;
}

// Answers the pre-login without encryption, then takes the LOGIN7 packet.
Login serve_one_login(QTcpServer& server) {
    Login login;
    if (!server.waitForNewConnection(30000)) {
        login.error = QStringLiteral("no connection");
        return login;
    }
    std::unique_ptr<QTcpSocket> sock(server.nextPendingConnection());
    quint8 type = 0;
    QByteArray body;
    if (!read_packet(*sock, &type, &body)) {
        login.error = QStringLiteral("no first packet");
        return login;
    }
    if (type == 0x12) {  // PRELOGIN
        // Two options, VERSION (6 bytes at 11) and ENCRYPTION (1 byte at 17):
        // encryption not supported, so the login follows in the clear.
        const QByteArray payload = QByteArray::fromHex(
            "00000b000601001100"
            "01ff0f0007d0000002");
        QByteArray reply = QByteArray::fromHex("0401");
        const int len = 8 + static_cast<int>(payload.size());
        reply.append(char(len >> 8)).append(char(len & 0xff));
        reply += QByteArray::fromHex("00000100");
        reply += payload;
        sock->write(reply);
        sock->flush();
        if (!read_packet(*sock, &type, &body)) {
            login.error = QStringLiteral("no login packet");
            return login;
        }
    }
    if (type != 0x10 || body.size() < 94) {
        login.error = QStringLiteral("packet type %1, not LOGIN7").arg(type);
        return login;
    }
    login.host_name = utf16_field(body, 0, false);
    login.user = utf16_field(body, 1, false);
    login.password = utf16_field(body, 2, true);
    login.server = utf16_field(body, 4, false);
    login.database = utf16_field(body, 8, false);
    login.got = true;
    sock->abort();
    return login;
}

TEST(QuorndeskOdbc, DriverSendsTheLoginItWasGiven) {
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC"))) {
        GTEST_SKIP() << "no ODBC driver for Qt";
    }
    // Values that a connection string must carry intact.
    struct Case {
        const char* login;
        const char* password;
    } cases[] = {{"store admin", "p;w{d}x=1"}, {"sa", "{a}}b}"}, {"o'brien", "=;{"}};
    for (const Case& c : cases) {
        std::promise<quint16> port;
        std::future<quint16> port_ready = port.get_future();
        Login login;
        std::thread listener([&] {
            QTcpServer server;
            if (!server.listen(QHostAddress::LocalHost, 0)) {
                port.set_value(0);
                return;
            }
            port.set_value(server.serverPort());
            login = serve_one_login(server);
        });
        const quint16 p = port_ready.get();
        ASSERT_NE(p, 0);

        Connection db;
        const ConnectRequest r = request(QStringLiteral("127.0.0.1,%1").arg(p).toUtf8().constData(),
                                         c.login, c.password, "Vantor");
        const Outcome o = db.open(r);
        listener.join();
        EXPECT_FALSE(o.ok());
        ASSERT_TRUE(login.got) << c.password << ": " << s(login.error)
                               << " / driver: " << s(o.error());
        EXPECT_EQ(s(login.user), c.login);
        EXPECT_EQ(s(login.password), c.password);
        EXPECT_EQ(s(login.database), "Vantor");
        // The driver writes the host, then a NUL and the port it was given.
        EXPECT_EQ(s(login.server.section(QChar(0), 0, 0)), "127.0.0.1") << s(login.server);
    }
}

}  // namespace
}  // namespace quill::quorndesk

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
