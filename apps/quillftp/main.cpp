// quillftp: a command-line FTP/FTPS/SFTP client for people and for scripts,
// a host of the client control: every verb and option is one of its members.
//
//   quillftp [options] ls URL | get URL [FILE] | put FILE URL
//            | mget URL-with-mask DIR | mput MASK URL | rm URL | mkdir URL
//            | rmdir URL | mv URL NEWNAME | size URL | mdtm URL
//            | chmod MODE URL | fingerprint sftp://HOST[:PORT]
//
// A password is taken from the URL, from --password-file, or asked for on
// the terminal; it is never accepted as an option of its own.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "apps/quillftp/commands.h"
#include "apps/quillftp/options.h"
#include "apps/quillftp/progress.h"
#include "apps/quillftp/report.h"
#include "apps/quillftp/terminal.h"
#include "ftpclient/control/ftp_client.h"
#include "platform/localfile/local_file.h"

namespace qq = quill::quillftp;
namespace lf = quill::platform::localfile;
using quill::FtpClient;

namespace {

constexpr std::int32_t kTransferBuffer = 64 * 1024;

// The control's events, handed to the parts of quillftp that show them.
class Host final : public quill::FtpClientEvents {
  public:
    explicit Host(qq::Dialogue& dialogue) : dialogue_(dialogue) {}
    void attach(const FtpClient* client, qq::Progress* progress) {
        client_ = client;
        progress_ = progress;
    }
    qq::TaskListener* tasks = nullptr;

    void OnCommand(std::int32_t code, const std::string& text) override {
        if (client_ != nullptr) {
            dialogue_.on_reply(*client_, code, text);
        }
    }
    void OnProgress(const std::string&, std::int32_t, std::int32_t, std::int32_t) override {
        if (progress_ != nullptr) {
            progress_->update();
        }
    }
    void OnTaskRun(std::int32_t id, std::int32_t, std::int32_t) override {
        if (tasks != nullptr) {
            tasks->task_run(id);
        }
    }
    void OnTaskEnd(std::int32_t id, std::int32_t, std::int32_t error) override {
        if (tasks != nullptr) {
            tasks->task_end(id, error);
        }
    }

  private:
    qq::Dialogue& dialogue_;
    const FtpClient* client_ = nullptr;
    qq::Progress* progress_ = nullptr;
};

// What the control's URL property does not tell: whether the address named
// a user, a password and a port of its own (the control fills in defaults).
struct Given {
    bool user = false;
    bool password = false;
    bool port = false;
};

Given given_in(const std::string& url) {
    Given g;
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) {
        return g;
    }
    const std::size_t start = scheme + 3;
    const std::size_t end = url.find('/', start);
    const std::string authority =
        url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto at = authority.rfind('@');
    std::string host = authority;
    if (at != std::string::npos) {
        const std::string userinfo = authority.substr(0, at);
        const auto colon = userinfo.find(':');
        g.user = colon != 0 && !userinfo.empty();
        g.password = colon != std::string::npos && colon + 1 < userinfo.size();
        host = authority.substr(at + 1);
    }
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        g.port = close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':';
    } else {
        g.port = host.find(':') != std::string::npos;
    }
    return g;
}

template <typename T>
T read(const FtpClient& c, std::int32_t (FtpClient::*get)(T&) const) {
    T v{};
    (c.*get)(v);
    return v;
}

// --cacert and --capath replace the system's CA file and folder, each on its
// own (the secure channel otherwise takes them from SSL_CERT_FILE and
// SSL_CERT_DIR, else the provider's defaults).
bool configure_trust(const qq::Options& o, FtpClient& client) {
    lf::Info info;
    if (!o.cacert.empty()) {
        if (lf::info(o.cacert, info) != 0 || !info.regular) {
            std::fprintf(stderr, "quillftp: --cacert %s: not a readable file\n", o.cacert.c_str());
            return false;
        }
        client.put_TrustedCAFile(o.cacert);
    }
    if (!o.capath.empty()) {
        if (lf::info(o.capath, info) != 0 || !info.directory) {
            std::fprintf(stderr, "quillftp: --capath %s: not a folder\n", o.capath.c_str());
            return false;
        }
        client.put_TrustedCAPath(o.capath);
    }
    return true;
}

// The secure-shell members: the protocol choice, the key file and its
// passphrase, the known-hosts file and its policy.
int configure_ssh(const qq::Options& o, FtpClient& client) {
    if (o.ssh_version == "1") {
        client.put_SecureProtocol(quill::qnSecureProtocolSSH1);
    } else if (o.ssh_version == "2") {
        client.put_SecureProtocol(quill::qnSecureProtocolSSH2);
    }
    client.put_PrivateKey(o.identity);
    if (!o.passphrase_file.empty()) {
        auto phrase = qq::first_line_of(o.passphrase_file);
        if (!phrase) {
            std::fprintf(stderr, "quillftp: cannot read %s\n", o.passphrase_file.c_str());
            return 2;
        }
        client.put_PrivateKeyPassword(phrase->text());
    }
    client.put_KnownHostsFile(o.known_hosts);
    client.put_HostKeyPolicy(o.host_key_policy == "strict" ? quill::ftpHostKeyStrict
                                                           : quill::ftpHostKeyAcceptNew);
    return 0;
}

// The login: the user of the address (an SFTP address without one logs in
// as the local user), its password from the address, the password file or
// the terminal.
int configure_login(const qq::Options& o, const Given& given, bool sftp, FtpClient& client) {
    std::string user = read(client, &FtpClient::get_UserName);
    if (!given.user || user.empty()) {
        user = "anonymous";
        if (sftp) {
            const char* login = std::getenv("USER");
            user = login != nullptr && *login != '\0' ? login : "root";
        }
    }
    client.put_UserName(user);
    // A key (a file or the agent's) usually needs no password; a refused
    // key then fails the login instead of prompting.
    const bool key_login = sftp && (!o.identity.empty() || std::getenv("SSH_AUTH_SOCK") != nullptr);
    if (given.password) {
        return 0;
    }
    if (!o.password_file.empty()) {
        auto pw = qq::first_line_of(o.password_file);
        if (!pw) {
            std::fprintf(stderr, "quillftp: cannot read %s\n", o.password_file.c_str());
            return 2;
        }
        client.put_Password(pw->text());
    } else if (!key_login && user != "anonymous" && user != "ftp") {
        const std::string host = read(client, &FtpClient::get_HostName);
        auto pw = qq::read_password("Password for " + user + "@" + host + ": ");
        if (!pw) {
            std::fprintf(stderr, "quillftp: no password (use the URL or --password-file)\n");
            return 2;
        }
        client.put_Password(pw->text());
    } else {
        client.put_Password(user == "anonymous" ? "anon@" : "");
    }
    return 0;
}

// The control's members from the address and the options; 0, or the exit
// status of a failure.
int configure(const qq::Options& o, const std::string& url, FtpClient& client) {
    const Given given = given_in(url);
    std::int32_t opts = read(client, &FtpClient::get_Options);
    const bool sftp = (opts & quill::ftpOptionSecureShell) != 0;
    client.put_Timeout(o.timeout);
    client.put_KeepPartial(true);
    if (const int rc = configure_login(o, given, sftp, client); rc != 0) {
        return rc;
    }
    if (sftp) {
        return configure_ssh(o, client);
    }
    if (o.trust)
        opts |= quill::ftpOptionTrustedSite;
    bool tls = (opts & quill::ftpOptionSecure) != 0;
    std::int32_t port = read(client, &FtpClient::get_RemotePort);
    if (o.tls == "explicit") {
        opts |= quill::ftpOptionExplicitSSL;
        port = given.port ? port : 21;
        tls = true;
    } else if (o.tls == "implicit") {
        opts |= quill::ftpOptionSecure;
        port = given.port ? port : 990;
        tls = true;
    }
    if (o.tls == "implicit" && port == 21) {
        // An explicit port 21 would otherwise turn into AUTH.
        opts |= quill::ftpOptionTunnel;
        if (o.active)
            opts &= ~(quill::ftpOptionPassive | quill::ftpOptionFirewall);
    }
    client.put_RemotePort(port);
    client.put_Options(opts);
    client.put_Passive(!o.active);
    if (o.active && o.port_low > 0) {
        client.put_ActivePort(0, o.port_low);
        client.put_ActivePort(1, o.port_high);
    }
    if (tls && o.tls_version == "1.2")
        client.put_SecureProtocol(quill::qnSecureProtocolTLS12);
    if (tls && o.tls_version == "1.3")
        client.put_SecureProtocol(quill::qnSecureProtocolTLS13);
    return 0;
}

int run_fingerprint(const qq::Options& o) {
    if (o.args.size() < 2)
        qq::usage_error("fingerprint needs sftp://HOST[:PORT]");
    FtpClient client;
    client.put_ThrowError(true);
    if (client.put_URL(o.args[1]) != 0 ||
        (read(client, &FtpClient::get_Options) & quill::ftpOptionSecureShell) == 0) {
        std::fprintf(stderr, "quillftp: not an sftp address: %s\n", o.args[1].c_str());
        return 2;
    }
    std::string type, sha256, md5;
    if (client.GetHostKey(std::nullopt, std::nullopt, &type, &sha256, &md5, o.timeout) != 0) {
        return qq::report_failure(client, "fingerprint " + read(client, &FtpClient::get_HostName));
    }
    std::printf("%s\n%s\nMD5:%s\n", type.c_str(), sha256.c_str(), md5.c_str());
    return 0;
}

// What failed in a connect: the step decides the words, the reply (a
// refused login's 530) is the cause.
int report_connect_failure(const FtpClient& client) {
    const std::string host = read(client, &FtpClient::get_HostName);
    switch (read(client, &FtpClient::get_ConnectStep)) {
        case quill::ftpConnectStepLogin:
            return qq::report_failure(
                client, "login to " + host + " as " + read(client, &FtpClient::get_UserName));
        case quill::ftpConnectStepSecure:
            return qq::report_failure(client, "TLS with " + host);
        case quill::ftpConnectStepGreeting:
            return qq::report_failure(client, "greeting of " + host);
        case quill::ftpConnectStepResolve:
            return qq::report_failure(client, "look-up of " + host);
        default:
            return qq::report_failure(client, "connect to " + host);
    }
}

// The session's settings after login, then the command.
int run_connected(const qq::Options& o, const qq::Command& command, FtpClient& client,
                  qq::Progress& progress, Host& host) {
    if (o.verbose) {
        const std::string version = read(client, &FtpClient::get_SecureVersion);
        if (!version.empty()) {
            std::fprintf(stderr, "* %s\n", version.c_str());
        }
    }
    // Large blocks: fewer system calls per byte on fast links.
    client.put_BufferSize(kTransferBuffer);
    if (o.ccc) {
        if (const std::int32_t e = client.put_ChannelMode(0, 0); e != 0) {
            return qq::report_error(client, "CCC", e);
        }
    }
    std::int32_t data_mode = 0;
    if (o.clear_data && client.get_ChannelMode(1, data_mode) == 0 && data_mode == 1) {
        client.put_ChannelMode(1, 0);
    }
    if (o.ascii) {
        if (const std::int32_t e = client.put_FileType(quill::ftpFileTypeAscii); e != 0) {
            return qq::report_error(client, "TYPE A", e);
        }
    } else if (read(client, &FtpClient::get_FileType) != quill::ftpFileTypeAscii) {
        client.put_FileType(quill::ftpFileTypeImage);
    }
    const std::string directory = read(client, &FtpClient::get_RemotePath);
    const std::string file = read(client, &FtpClient::get_RemoteFile);
    const qq::Target target{directory, file};
    const std::string path =
        directory.empty() ? file : (file.empty() ? directory : directory + "/" + file);
    qq::Context context{o, client, target, path, progress, &host.tasks};
    return command.run(context);
}

int run(const qq::Options& o) {
    if (o.args[0] == "fingerprint") {
        return run_fingerprint(o);
    }
    const qq::Command* command = qq::find_command(o.args[0]);
    if (command == nullptr) {
        qq::usage_error("unknown command " + o.args[0]);
    }
    if (o.args.size() < command->arguments + 1) {
        qq::usage_error(o.args[0] + " needs " + std::to_string(command->arguments) +
                        " argument(s)");
    }
    const std::string& url = o.args[command->url_argument];
    qq::Dialogue dialogue(o.verbose);
    Host host(dialogue);
    FtpClient client(&host);
    // Every failing member then answers non-zero, and LastError tells why.
    client.put_ThrowError(true);
    if (client.put_URL(url) != 0) {
        std::fprintf(stderr, "quillftp: not a valid address: %s\n", url.c_str());
        return 2;
    }
    if (!configure_trust(o, client)) {
        return 2;
    }
    if (const int rc = configure(o, url, client); rc != 0) {
        return rc;
    }
    qq::Progress progress(!o.quiet && qq::stderr_is_terminal(), client);
    host.attach(&client, &progress);
    int rc = 0;
    if (client.Initialize() != 0) {
        rc = qq::report_failure(client, "start-up");
    } else if (client.Connect() != 0) {
        rc = report_connect_failure(client);
    } else {
        rc = run_connected(o, *command, client, progress, host);
        client.Disconnect();
    }
    host.attach(nullptr, nullptr);
    client.Uninitialize();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    const qq::Options o = qq::parse_options(argc, argv);
    return run(o);
}
