// A server that insists on TLS session reuse (vsftpd, require_ssl_reuse=YES):
// a data connection that does not resume the command connection's session
// is refused with 522; one that resumes it through the session cache gets
// its listing. vsftpd runs as an inetd service on a socket we accepted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "netfoundation/library.h"
#include "netfoundation/secure/socket_driver.h"
#include "netfoundation/secure/tests/peer_process.h"
#include "netfoundation/secure/tests/secure_env.h"

namespace quill::net {
namespace {

using testing::PeerProcess;
using testing::SecureEnv;
using testing::TempDir;

constexpr const char* kVsftpd = "/opt/quill-peers/usr/sbin/vsftpd";
constexpr Timeout kWait = Timeout::seconds(20);

// One FTP control connection, first in clear text, then over TLS.
class Control {
  public:
    Control(Socket& socket, std::shared_ptr<TlsSessionCache> cache)
        : socket_(socket), cache_(std::move(cache)) {}

    std::string reply() {
        for (;;) {
            std::string line = read_line();
            if (line.size() < 4 || line[3] != '-') {
                return line;
            }
        }
    }

    void send(const std::string& text) {
        std::string line = text + "\r\n";
        IoResult r = channel_ ? tls_write(socket_, *channel_, line.data(), line.size(), kWait)
                              : socket_.write(line.data(), line.size(), kWait);
        EXPECT_TRUE(r.ok());
    }

    std::string command(const std::string& text) {
        send(text);
        return reply();
    }

    ErrorCode secure(const std::shared_ptr<TlsCredentials>& creds) {
        ClientChannelParams params;
        params.target_name = "localhost";
        params.sessions = cache_;
        if (ErrorCode err = SecureChannel::client(creds, params, channel_); err != 0) {
            return err;
        }
        return tls_handshake(socket_, *channel_, kWait);
    }

  private:
    std::string read_line() {
        std::string line;
        while (line.find('\n') == std::string::npos) {
            char c = 0;
            IoResult r =
                channel_ ? tls_read(socket_, *channel_, &c, 1, kWait) : socket_.read(&c, 1, kWait);
            if (!r.ok() || r.bytes == 0) {
                error_ = r.error;
                break;
            }
            line.push_back(c);
        }
        return line;
    }

  public:
    ErrorCode error_ = 0;

  private:
    Socket& socket_;
    std::shared_ptr<TlsSessionCache> cache_;
    std::unique_ptr<SecureChannel> channel_;
};

std::uint16_t pasv_port(const std::string& reply) {
    std::size_t open = reply.find('(');
    std::size_t close = reply.find(')', open);
    if (open == std::string::npos || close == std::string::npos) {
        return 0;
    }
    int parts[6] = {};
    if (std::sscanf(reply.substr(open + 1, close - open - 1).c_str(), "%d,%d,%d,%d,%d,%d",
                    &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5]) != 6) {
        return 0;
    }
    return static_cast<std::uint16_t>(parts[4] * 256 + parts[5]);
}

TEST(SecureVsftpd, DataConnectionsMustResumeTheSession) {
    if (::access(kVsftpd, X_OK) != 0) {
        GTEST_SKIP() << "vsftpd is not unpacked at " << kVsftpd;
    }
    Library library("vsftpd test");
    ASSERT_TRUE(library.Initialise());
    SecureEnv& env = SecureEnv::get();
    TempDir tmp;
    std::string anon = tmp.path() + "/anon";
    std::string empty = tmp.path() + "/empty";
    std::filesystem::create_directories(anon);
    std::filesystem::create_directories(empty);
    ::chmod(anon.c_str(), 0755);
    ::chmod(empty.c_str(), 0755);
    std::ofstream(anon + "/stock.txt") << "17 boxes\n";
    std::string conf = tmp.path() + "/vsftpd.conf";
    // vsftpd changes into the anonymous account's home before its chroot, so
    // that account needs an existing home: Debian's "daemon" has /usr/sbin.
    std::ofstream(conf) << "listen=NO\nlisten_ipv6=NO\nanonymous_enable=YES\nlocal_enable=NO\n"
                        << "write_enable=NO\nno_anon_password=YES\nftp_username=daemon\n"
                        << "nopriv_user=nobody\nanon_root=" << anon << "\n"
                        << "secure_chroot_dir=" << empty << "\nseccomp_sandbox=NO\n"
                        << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                        << "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\nssl_ciphers=HIGH\n"
                        << "rsa_cert_file=" << env.pki().cert("good") << "\n"
                        << "rsa_private_key_file=" << env.pki().key("good") << "\n"
                        << "pasv_enable=YES\nconnect_from_port_20=NO\nxferlog_enable=NO\n"
                        << "syslog_enable=NO\ndirmessage_enable=NO\ntcp_wrappers=NO\n"
                        << "check_shell=NO\n";

    Socket listener;
    Endpoint local;
    local.address = loopback_address(kFamilyIPv4);
    ASSERT_EQ(listener.open(kFamilyIPv4), 0u);
    ASSERT_EQ(listener.bind(local), 0u);
    ASSERT_EQ(listener.listen(1), 0u);
    ASSERT_EQ(listener.local_endpoint(local), 0u);
    Socket control;
    ASSERT_EQ(connect_to(control, local, kWait), 0u);
    Socket accepted;
    ASSERT_EQ(listener.accept(accepted, nullptr, kWait), 0u);
    int fd = accepted.release();
    // The service expects an ordinary blocking socket as its standard I/O.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    PeerProcess server({kVsftpd, conf}, fd);
    ::close(fd);

    auto cache = std::make_shared<TlsSessionCache>();
    auto creds = env.client();
    Control ftp(control, cache);
    ASSERT_EQ(ftp.reply().substr(0, 3), "220") << server.output();
    ASSERT_EQ(ftp.command("AUTH TLS").substr(0, 3), "234");
    ASSERT_EQ(ftp.secure(creds), 0u);
    std::string login = ftp.command("USER anonymous");
    if (login.substr(0, 3) == "331") {
        login = ftp.command("PASS guest");
    }
    ASSERT_EQ(login.substr(0, 3), "230") << login << ftp.error_ << server.output();
    ASSERT_EQ(ftp.command("PBSZ 0").substr(0, 3), "200");
    ASSERT_EQ(ftp.command("PROT P").substr(0, 3), "200");

    // The refusal ends vsftpd's session, so it comes last.
    for (bool resume : {true, true, false}) {
        SCOPED_TRACE(resume ? "resuming" : "fresh session");
        std::string pasv = ftp.command("PASV");
        ASSERT_EQ(pasv.substr(0, 3), "227") << pasv;
        Endpoint data_ep;
        data_ep.address = loopback_address(kFamilyIPv4);
        data_ep.port = pasv_port(pasv);
        Socket data;
        ASSERT_EQ(connect_to(data, data_ep, kWait), 0u);
        ClientChannelParams params;
        params.target_name = "localhost";
        params.sessions = resume ? cache : nullptr;
        std::unique_ptr<SecureChannel> channel;
        ASSERT_EQ(SecureChannel::client(creds, params, channel), 0u);
        // The server answers LIST only after the data connection's handshake.
        ftp.send("LIST");
        ASSERT_EQ(tls_handshake(data, *channel, kWait), 0u);
        EXPECT_EQ(channel->resumed(), resume);
        std::string answer = ftp.reply();
        ASSERT_EQ(answer.substr(0, 3), "150") << answer;
        if (!resume) {
            // The server refuses the data connection and reports it on the
            // command connection once the data connection is gone.
            data.close();
            answer = ftp.reply();
            EXPECT_EQ(answer.substr(0, 4), "522 ") << answer << ftp.error_;
            continue;
        }
        std::string listing;
        char buf[4096];
        for (;;) {
            IoResult r = tls_read(data, *channel, buf, sizeof buf, kWait);
            ASSERT_TRUE(r.ok());
            if (r.bytes == 0) {
                break;
            }
            listing.append(buf, r.bytes);
        }
        EXPECT_NE(listing.find("stock.txt"), std::string::npos) << listing;
        EXPECT_TRUE(channel->peer_closed_cleanly());
        // The final reply comes once our side of the data connection is closed.
        ASSERT_EQ(tls_shutdown(data, *channel, kWait), 0u);
        data.close();
        EXPECT_EQ(ftp.reply().substr(0, 3), "226");
    }
}

}  // namespace
}  // namespace quill::net
