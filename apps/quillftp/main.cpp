// quillftp: a command-line FTP/FTPS client on the client engine, for people
// and for scripts.
//
//   quillftp [options] ls URL | get URL [FILE] | put FILE URL
//            | mget URL-with-mask DIR | mput MASK URL | rm URL | mkdir URL
//            | rmdir URL | mv URL NEWNAME | size URL | mdtm URL
//
// A password is taken from the URL, from --password-file, or asked for on
// the terminal; it is never accepted as an option of its own.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "apps/quillftp/terminal.h"
#include "ftpclient/local_file.h"
#include "ftpclient/session.h"
#include "ftpclient/url.h"
#include "netfoundation/errors.h"
#include "platform/event/event.h"

namespace qf = quill::ftpclient;
namespace qn = quill::net;

namespace {

constexpr std::size_t kTransferBuffer = 64 * 1024;

constexpr const char* kUsage =
    "usage: quillftp [options] COMMAND ARGS\n"
    "commands:\n"
    "  ls URL               list a directory (--names: names only, --parsed: parsed entries)\n"
    "  get URL [FILE]       download (FILE '-' writes to standard output)\n"
    "  put FILE URL         upload (a URL ending in '/' keeps the file's name)\n"
    "  mget URL-MASK DIR    download every file of a directory matching the mask\n"
    "  mput MASK URL        upload every local file matching the mask\n"
    "  rm URL | mkdir URL | rmdir URL | mv URL NEWNAME | size URL | mdtm URL\n"
    "options:\n"
    "  --active              active data connections (PORT/EPRT) instead of passive\n"
    "  --port-range LO-HI    local ports for active data connections\n"
    "  --tls explicit|implicit   TLS with AUTH on the control port, or from the start\n"
    "  --clear-data          leave the data channel unprotected on a TLS session\n"
    "  --tls-version 1.2|1.3 only this TLS version (default: 1.2 or 1.3)\n"
    "  --ccc                 clear the command channel after login (CCC)\n"
    "  --trust               accept a server certificate that does not validate\n"
    "  --resume              continue a partial download or upload\n"
    "  --verify              verify each transfer by checksum or size\n"
    "  --ascii               ASCII representation type\n"
    "  --password-file FILE  read the password from the first line of FILE\n"
    "  --timeout SECONDS     network time-out (default 20)\n"
    "  --quiet               no progress bar\n"
    "  --verbose             print every reply\n";

struct Options {
    bool active = false;
    int port_low = -1;
    int port_high = -1;
    std::string tls;
    bool clear_data = false;
    bool ccc = false;
    bool trust = false;
    bool resume = false;
    bool verify = false;
    bool ascii = false;
    std::string password_file;
    std::string tls_version;
    int timeout = 20;
    bool quiet = false;
    bool verbose = false;
    bool names = false;
    bool parsed = false;
    std::vector<std::string> args;
};

[[noreturn]] void usage_error(const std::string& why) {
    std::fprintf(stderr, "quillftp: %s\n%s", why.c_str(), kUsage);
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage_error("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "--active")
            o.active = true;
        else if (a == "--port-range") {
            const std::string v = value();
            const auto dash = v.find('-');
            if (dash == std::string::npos)
                usage_error("--port-range wants LO-HI");
            o.port_low = std::atoi(v.substr(0, dash).c_str());
            o.port_high = std::atoi(v.substr(dash + 1).c_str());
        } else if (a == "--tls") {
            o.tls = value();
            if (o.tls != "explicit" && o.tls != "implicit")
                usage_error("--tls explicit|implicit");
        } else if (a == "--clear-data")
            o.clear_data = true;
        else if (a == "--ccc")
            o.ccc = true;
        else if (a == "--trust")
            o.trust = true;
        else if (a == "--resume")
            o.resume = true;
        else if (a == "--verify")
            o.verify = true;
        else if (a == "--ascii")
            o.ascii = true;
        else if (a == "--password-file")
            o.password_file = value();
        else if (a == "--tls-version") {
            o.tls_version = value();
            if (o.tls_version != "1.2" && o.tls_version != "1.3")
                usage_error("--tls-version 1.2|1.3");
        } else if (a == "--timeout")
            o.timeout = std::atoi(value().c_str());
        else if (a == "--quiet" || a == "-q")
            o.quiet = true;
        else if (a == "--verbose" || a == "-v")
            o.verbose = true;
        else if (a == "--names")
            o.names = true;
        else if (a == "--parsed")
            o.parsed = true;
        else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--password" || a.rfind("--password=", 0) == 0) {
            usage_error("a password is given in the URL, with --password-file, or on the terminal");
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            usage_error("unknown option " + a);
        } else {
            o.args.push_back(a);
        }
    }
    if (o.args.empty())
        usage_error("no command");
    return o;
}

// A failure: the engine's error text, and the server's reply when there was one.
int report_failure(qf::ClientSession* s, const std::string& what) {
    const std::uint32_t err = qn::last_error();
    std::string text = qn::describe_error(err);
    std::fprintf(stderr, "quillftp: %s: %s", what.c_str(), text.c_str());
    if (s != nullptr && s->result_code() >= 400) {
        std::string reply = s->result_text();
        for (char& c : reply)
            if (c == '\n')
                c = ' ';
        std::fprintf(stderr, " (server: %d %s)", s->result_code(), reply.c_str());
    }
    std::fputc('\n', stderr);
    return 1;
}

std::string remote_path(const qf::FtpUrl& url) {
    if (url.directory.empty())
        return url.file;
    return url.file.empty() ? url.directory : url.directory + "/" + url.file;
}

std::string base_name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

class Progress final {
  public:
    Progress(bool enabled, qf::ClientSession* s) : enabled_(enabled), s_(s) {}
    void update(bool final) {
        if (!enabled_)
            return;
        qf::TransferStatus st;
        s_->statistics(st);
        const int width = std::min(quill::quillftp::terminal_columns(), 120);
        const double fraction = st.file_size == 0 ? (st.bytes_copied == 0 ? 1.0 : 0.0)
                                                  : static_cast<double>(st.bytes_copied) /
                                                        static_cast<double>(st.file_size);
        const int bar = std::max(10, width - 48);
        const int filled = static_cast<int>(fraction * bar);
        std::string line = "\r[";
        line.append(static_cast<std::size_t>(std::min(filled, bar)), '#');
        line.append(static_cast<std::size_t>(bar - std::min(filled, bar)), ' ');
        char tail[96];
        std::snprintf(tail, sizeof tail, "] %3d%% %7.1f MiB/s %s %02u:%02u",
                      static_cast<int>(fraction * 100), st.bytes_per_second / 1048576.0,
                      final ? "took" : "left",
                      (final ? st.seconds_elapsed : st.seconds_remaining) / 60,
                      (final ? st.seconds_elapsed : st.seconds_remaining) % 60);
        line += tail;
        std::fputs(line.c_str(), stderr);
        if (final)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }

  private:
    bool enabled_;
    qf::ClientSession* s_;
};

std::optional<qn::SecretString> password_from_file(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    qn::SecretString out{std::string_view(line)};
    qn::secure_wipe(line.data(), line.size());
    return out;
}

int run(const Options& o) {
    const std::string& cmd = o.args[0];
    auto need = [&](std::size_t n) {
        if (o.args.size() < n + 1)
            usage_error(cmd + " needs " + std::to_string(n) + " argument(s)");
    };
    std::string url_text;
    if (cmd == "put" || cmd == "mput") {
        need(2);
        url_text = o.args[2];
    } else if (cmd == "ls" || cmd == "get" || cmd == "mget" || cmd == "rm" || cmd == "mkdir" ||
               cmd == "rmdir" || cmd == "mv" || cmd == "size" || cmd == "mdtm") {
        need(cmd == "mget" || cmd == "mv" ? 2 : 1);
        url_text = o.args[1];
    } else {
        usage_error("unknown command " + cmd);
    }
    qf::FtpUrl url;
    if (qf::parse_url(url_text, url) != 0) {
        std::fprintf(stderr, "quillftp: not a valid address: %s\n", url_text.c_str());
        return 2;
    }
    if (url.kind == qf::UrlKind::SecureShell) {
        std::fprintf(stderr, "quillftp: sftp addresses are not available in this build\n");
        return 2;
    }

    qn::LibraryVersionInfo* none = nullptr;
    if (!qf::client_library().Initialise(none)) {
        return report_failure(nullptr, "start-up");
    }

    qf::ConnectParams p;
    p.host = url.host;
    p.port = url.port != 0 ? url.port : 0;
    p.user = url.has_user && !url.user.empty() ? url.user : "anonymous";
    p.timeout_seconds = o.timeout;
    if (!url.password.empty()) {
        p.password = url.password;
    } else if (!o.password_file.empty()) {
        auto pw = password_from_file(o.password_file);
        if (!pw) {
            std::fprintf(stderr, "quillftp: cannot read %s\n", o.password_file.c_str());
            return 2;
        }
        p.password = *pw;
    } else if (p.user != "anonymous" && p.user != "ftp") {
        auto pw = quill::quillftp::read_password("Password for " + p.user + "@" + url.host + ": ");
        if (!pw) {
            std::fprintf(stderr, "quillftp: no password (use the URL or --password-file)\n");
            return 2;
        }
        p.password = *pw;
    }
    std::uint32_t opts = o.active ? 0 : qf::ftpOptionPassive;
    if (o.trust)
        opts |= qf::ftpOptionTrustedSite;
    if (url.kind == qf::UrlKind::Secure) {
        opts |= url.explicit_tls ? qf::ftpOptionExplicitSSL : qf::ftpOptionSecure;
        if (p.port == 0)
            p.port = url.explicit_tls ? 21 : 990;
    }
    if (o.tls == "explicit") {
        opts |= qf::ftpOptionExplicitSSL;
        if (p.port == 0)
            p.port = 21;
    } else if (o.tls == "implicit") {
        opts |= qf::ftpOptionSecure;
        if (p.port == 0)
            p.port = 990;
    }
    if (o.tls == "implicit" && p.port == 21) {
        // An explicit port 21 would otherwise turn into AUTH.
        opts |= qf::ftpOptionTunnel;
        if (o.active)
            opts &= ~(qf::ftpOptionPassive | qf::ftpOptionFirewall);
    }
    p.options = opts;
    if (o.tls_version == "1.2")
        p.security.protocol = qn::qnProtocolTLS12;
    if (o.tls_version == "1.3")
        p.security.protocol = qn::qnProtocolTLS13;

    qf::ClientSession* raw = nullptr;
    Progress* progress = nullptr;
    auto events = [&](std::uint32_t event, std::uint32_t error) {
        if (event == qn::EventCommand && o.verbose && raw != nullptr) {
            std::fprintf(stderr, "> %s\n< %d %s\n", raw->last_command_line().c_str(),
                         raw->result_code(), raw->result_text().c_str());
        }
        if (event == qn::EventProgress && progress != nullptr) {
            progress->update(false);
        }
    };
    const std::int32_t handle = qf::connect(p, events);
    if (handle < 0) {
        return report_failure(nullptr, "connect to " + url.host);
    }
    auto s = qf::session(handle);
    raw = s.get();
    if (o.active) {
        s->set_passive(false);
        if (o.port_low > 0)
            s->set_active_ports(o.port_low, o.port_high);
    }
    // Large blocks: fewer system calls per byte on fast links.
    s->set_buffer_size(kTransferBuffer);
    if (o.ccc && s->set_channel_mode(0, 0) < 0) {
        return report_failure(raw, "CCC");
    }
    if (o.clear_data && s->secure_data_channel()) {
        s->set_channel_mode(1, 0);
    }
    if (o.ascii) {
        if (s->set_file_type(qf::ftpFileTypeAscii) < 0)
            return report_failure(raw, "TYPE A");
    } else if (!url.ascii) {
        s->set_file_type(qf::ftpFileTypeImage);
    }
    Progress bar(!o.quiet && quill::quillftp::stderr_is_terminal(), raw);
    const std::uint32_t flags = o.verify ? qf::ftpTransferVerify : 0;
    int rc = 0;
    const std::string path = remote_path(url);

    if (cmd == "ls") {
        if (o.parsed) {
            if (s->open_directory(path) < 0) {
                rc = report_failure(raw, "list " + path);
            } else {
                qf::DirectoryEntry e;
                while (s->next_entry(e) == 1) {
                    std::printf("%s\t%llu\t%04u-%02u-%02u %02u:%02u\t%04o\t%s%s%s\n",
                                e.directory ? "d" : "-", static_cast<unsigned long long>(e.size),
                                e.date.year, e.date.month, e.date.day, e.date.hour, e.date.minute,
                                e.permissions & 07777, e.name.c_str(), e.link ? " -> " : "",
                                e.link_target.c_str());
                }
                const std::uint32_t err = qn::error_code(qn::last_error());
                if (s->close_directory() < 0 || (err != qn::qnErrorEndOfDirectory && err != 0)) {
                    rc = report_failure(raw, "list " + path);
                }
            }
        } else {
            std::string text;
            if (s->raw_listing(path, o.names ? qf::ftpListNameOnly : 0, text, 64u * 1024 * 1024) <
                0) {
                rc = report_failure(raw, "list " + path);
            } else {
                std::fwrite(text.data(), 1, text.size(), stdout);
            }
        }
    } else if (cmd == "get") {
        std::string local = o.args.size() > 2 ? o.args[2] : url.file;
        if (local.empty())
            usage_error("get needs a file name in the URL");
        if (local == "-") {
            std::vector<std::uint8_t> data;
            if (s->get_data(path, data) < 0) {
                rc = report_failure(raw, "get " + path);
            } else {
                std::fwrite(data.data(), 1, data.size(), stdout);
            }
        } else {
            if (std::filesystem::is_directory(local))
                local += "/" + url.file;
            std::uint64_t offset = 0;
            if (o.resume) {
                const std::int64_t have = qf::local_file_size(local);
                offset = have > 0 ? static_cast<std::uint64_t>(have) : 0;
            }
            progress = &bar;
            if (s->get_file(local, path, flags, offset) < 0) {
                rc = report_failure(raw, "get " + path);
            } else {
                bar.update(true);
            }
        }
    } else if (cmd == "put") {
        const std::string& local = o.args[1];
        std::string target = path;
        if (url.file.empty())
            target = (path.empty() ? "" : path + "/") + base_name(local);
        std::uint64_t offset = 0;
        if (o.resume) {
            std::uint64_t have = 0;
            if (s->file_size(target, have) > 0)
                offset = have;
        }
        progress = &bar;
        if (s->put_file(local, target, flags, offset) < 0) {
            rc = report_failure(raw, "put " + local);
        } else {
            bar.update(true);
        }
    } else if (cmd == "mget") {
        if (s->get_multiple(o.args[2], url.directory, url.file.empty() ? "*" : url.file) < 0) {
            rc = report_failure(raw, "mget " + path);
        }
    } else if (cmd == "mput") {
        const std::filesystem::path mask(o.args[1]);
        const std::string dir = mask.has_parent_path() ? mask.parent_path().string() : ".";
        if (s->put_multiple(dir, path, mask.filename().string()) < 0) {
            rc = report_failure(raw, "mput " + o.args[1]);
        }
    } else if (cmd == "rm") {
        if (s->delete_file(path) < 0)
            rc = report_failure(raw, "rm " + path);
    } else if (cmd == "mkdir") {
        if (s->make_directory(path) < 0)
            rc = report_failure(raw, "mkdir " + path);
    } else if (cmd == "rmdir") {
        if (s->remove_directory(path) < 0)
            rc = report_failure(raw, "rmdir " + path);
    } else if (cmd == "mv") {
        if (s->rename_file(path, o.args[2]) < 0 || s->result_code() != 250) {
            rc = report_failure(raw, "mv " + path);
        }
    } else if (cmd == "size") {
        std::uint64_t size = 0;
        if (s->file_size(path, size) < 0) {
            rc = report_failure(raw, "size " + path);
        } else {
            std::printf("%llu\n", static_cast<unsigned long long>(size));
        }
    } else if (cmd == "mdtm") {
        qn::CalendarTime t;
        if (s->file_time(path, t, false) < 0) {
            rc = report_failure(raw, "mdtm " + path);
        } else {
            std::printf("%04u-%02u-%02u %02u:%02u:%02u UTC\n", t.year, t.month, t.day, t.hour,
                        t.minute, t.second);
        }
    }
    progress = nullptr;
    raw = nullptr;
    s.reset();
    qf::disconnect(handle);
    qf::client_library().Uninitialise();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse_options(argc, argv);
    return run(o);
}
