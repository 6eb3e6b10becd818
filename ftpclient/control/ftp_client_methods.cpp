// FtpClient's construction, error reporting, connection methods, the URL
// property and Reset.
#include <algorithm>
#include <cstdio>

#include "ftpclient/control/ftp_client_impl.h"
#include "ftpclient/sftp/sftp_session.h"
#include "ftpclient/tasks.h"
#include "ftpclient/url.h"
#include "netfoundation/address.h"
#include "netfoundation/errors.h"
#include "netfoundation/secure/provider.h"
#include "netfoundation/trace/trace.h"
#include "platform/clock/clock.h"

namespace quill {

using ftpclient::ClientSession;

namespace {

constexpr std::int32_t kSchemeBits = ftpOptionSecure | ftpOptionExplicitSSL | ftpOptionSecureShell;

}  // namespace

FtpClient::Impl::Impl(FtpClientEvents* h)
    : handler(h), dispatcher(client_thread_dispatcher()), bridge(std::make_shared<TaskBridge>()) {
    bridge->impl = this;
    bridge->dispatcher = dispatcher;
    props.time_zone = platform::clock::local_offset_west_seconds();
}

FtpClient::Impl::~Impl() {
    stop_background();
    bridge->impl = nullptr;
}

FtpClient::FtpClient(FtpClientEvents* events) : impl_(std::make_unique<Impl>(events)) {}

FtpClient::~FtpClient() {
    Uninitialize();
}

std::string FtpClient::ErrorText(std::int32_t number) {
    if (number == 0) {
        return std::string();  // no error; 0 would name the thread's last one
    }
    if (net::error_name(static_cast<std::uint32_t>(number)) != nullptr) {
        return net::describe_error(static_cast<std::uint32_t>(number));
    }
    switch (number) {
        case kErrorInvalidPropertyValue:
            return "Invalid property value";
        case kErrorInvalidPropertyIndex:
            return "Invalid property array index";
        case kErrorSetNotPermitted:
            return "Property cannot be set now";
        case kErrorGetNotPermitted:
            return "Property cannot be read in design mode";
        case kClientErrorInvalidArgument:
            return "Invalid procedure call or argument";
        case kClientErrorOutOfMemory:
            return "Out of memory";
        default:
            break;
    }
    char buf[64];
    std::snprintf(
        buf, sizeof buf, "Undefined control error (0x%08lX)",
        static_cast<unsigned long>(static_cast<std::uint32_t>(kAutomationErrorBase + number)));
    return buf;
}

std::string FtpClient::AboutText() {
    return std::string("About Quillnet\nFile Transfer Protocol Control\nVersion ") +
           kClientControlVersion;
}

std::int32_t FtpClient::About() {
    return 0;
}

std::int32_t FtpClient::Impl::succeed(std::int32_t* error_out) {
    if (error_out != nullptr) {
        *error_out = 0;
    }
    return 0;
}

std::int32_t FtpClient::Impl::fail(std::uint32_t code, std::int32_t* error_out) {
    if (code == 0) {
        code = net::qnErrorInternalFailure;
    }
    const std::int32_t number = client_error_number(code);
    if (error_out != nullptr) {
        *error_out = number;
    }
    record_error(code);
    raise_error(code);
    return props.throw_error ? kAutomationErrorBase + number : 0;
}

std::int32_t FtpClient::Impl::result(long rc, std::int32_t* error_out) {
    if (rc < 0) {
        return fail(net::error_code(net::last_error()), error_out);
    }
    return succeed(error_out);
}

// The library is started once per process for every control; the control
// counts its own start so Uninitialize undoes only that.
std::uint32_t FtpClient::Impl::ensure_initialised() {
    if (initialised) {
        return 0;
    }
    if (!user_mode) {
        return kClientErrorInvalidArgument;
    }
    if (!ftpclient::client_library().Initialise()) {
        return net::qnErrorNetworkNotInitialized;
    }
    // Port 22 and "sftp" addresses go through the SFTP client.
    sftp::install_secure_shell();
    initialised = true;
    apply_trace();
    return 0;
}

void FtpClient::Impl::apply_trace() {
    if (!initialised) {
        return;
    }
    // Tracing is counted process-wide: end only the trace this control began.
    if (tracing) {
        net::stop_tracing();
        tracing = false;
    }
    if (props.trace && !props.trace_file.empty()) {
        tracing =
            net::start_tracing(props.trace_file, static_cast<std::uint32_t>(props.trace_flags));
    }
}

ClientSession* FtpClient::Impl::live(std::uint32_t& error) {
    if (!initialised) {
        if (const std::uint32_t e = ensure_initialised(); e != 0) {
            error = e;
            return nullptr;
        }
    }
    if (!connected()) {
        error = net::qnErrorNotConnected;
        return nullptr;
    }
    if (busy) {
        error = net::qnErrorOperationInProgress;
        return nullptr;
    }
    return session.get();
}

void FtpClient::Impl::close_session() {
    stop_background();
    if (session) {
        kept_reply_code = session->last_reply_code();
        kept_reply_text = session->last_reply_text();
        kept_command = session->last_command_line();
        kept_commands = session->commands_sent();
    }
    if (handle >= 0) {
        ftpclient::disconnect(handle);
    }
    handle = -1;
    session.reset();
    listing_open = false;
    first_read_pending = false;
    security = net::SecurityInfo{};
    security_issuer.clear();
    security_subject.clear();
    security_fingerprint.clear();
}

// ---- URL ----

std::uint32_t FtpClient::Impl::apply_url(const std::string& text) {
    ftpclient::FtpUrl url;
    if (ftpclient::parse_url(text, url) != 0) {
        return kErrorInvalidPropertyValue;
    }
    ClientProperties& p = props;
    if (url.kind == ftpclient::UrlKind::Secure) {
        p.secure = true;
        p.options |= ftpOptionSecure;
        const int port = url.port != 0 ? url.port : url.default_port;
        if (port != 990) {
            p.options |= ftpOptionExplicitSSL;
        } else {
            p.options &= ~ftpOptionExplicitSSL;
        }
        p.options &= ~ftpOptionSecureShell;
    } else if (url.kind == ftpclient::UrlKind::SecureShell) {
        p.secure = true;
        p.options = (p.options & ~ftpOptionExplicitSSL) | 0x5000;
    } else {
        p.secure = false;
        p.options &= ~(ftpOptionSecure | ftpOptionExplicitSSL | ftpOptionSecureShell);
    }
    if (url.ascii) {
        p.file_type = ftpFileTypeAscii;
    }
    p.host_name = url.host;
    p.host_address.clear();
    p.remote_port = url.port != 0 ? url.port : url.default_port;
    p.user_name = url.has_user ? url.user : "anonymous";
    if (url.has_user) {
        p.password = url.password;
    } else {
        p.password = "anon@";
    }
    if (p.user_name == "anonymous" && p.password.empty()) {
        p.password = "anon@";
    }
    p.remote_path = url.directory;
    p.remote_file = url.file;
    return 0;
}

std::string FtpClient::Impl::build_url() const {
    const ClientProperties& p = props;
    std::string scheme = "ftp";
    int default_port = 21;
    if (p.secure && (p.options & ftpOptionSecureShell) != 0) {
        scheme = "sftp";
        default_port = 22;
    } else if (p.secure) {
        scheme = "ftps";
        default_port = (p.options & ftpOptionExplicitSSL) != 0 ? 21 : 990;
    }
    std::string out = scheme + "://";
    if (!p.user_name.empty() && p.user_name != "anonymous") {
        out += p.user_name;
        if (!p.password.empty()) {
            out += ":";
            out += p.password.view();
        }
        out += "@";
    }
    const std::string host = !p.host_name.empty() ? p.host_name : p.host_address;
    if (host.find(':') != std::string::npos) {
        out += "[" + host + "]";
    } else {
        out += host;
    }
    if (p.remote_port != 0 && p.remote_port != default_port) {
        out += ":" + std::to_string(p.remote_port);
    }
    out += "/";
    if (!p.remote_path.empty()) {
        std::string path = p.remote_path;
        while (!path.empty() && path.front() == '/') {
            path.erase(0, 1);
        }
        out += path;
        if (!path.empty() && path.back() != '/') {
            out += "/";
        }
    }
    out += p.remote_file;
    if (out.size() > 2047) {
        out.resize(2047);
    }
    return out;
}

// ---- connection ----

std::int32_t FtpClient::Initialize(std::int32_t* Error) {
    if (const std::uint32_t e = impl_->ensure_initialised(); e != 0) {
        return impl_->fail(e, Error);
    }
    return impl_->succeed(Error);
}

std::int32_t FtpClient::Connect(std::optional<std::string> RemoteHost,
                                std::optional<std::int32_t> RemotePort,
                                std::optional<std::string> UserName,
                                std::optional<std::string> Password,
                                std::optional<std::string> Account,
                                std::optional<std::int32_t> Timeout,
                                std::optional<std::int32_t> Options, std::int32_t* Error) {
    Impl& m = *impl_;
    if (const std::uint32_t e = m.ensure_initialised(); e != 0) {
        return m.fail(e, Error);
    }
    if (m.busy) {
        return m.fail(net::qnErrorOperationInProgress, Error);
    }
    ClientProperties& p = m.props;
    std::string host = RemoteHost.value_or(!p.host_name.empty() ? p.host_name : p.host_address);
    m.remembered_path.clear();
    if (ftpclient::looks_like_url(host)) {
        if (m.apply_url(host) != 0) {
            return m.fail(net::qnErrorInvalidAddress, Error);
        }
        m.remembered_path = p.remote_path;
        host = p.host_name;
        if (!UserName) {
            UserName = p.user_name;
            Password = std::string(p.password.view());
        }
    }
    if (host.empty()) {
        return m.fail(net::qnErrorInvalidHostName, Error);
    }
    const std::int32_t port = RemotePort.value_or(p.remote_port);
    const std::string user = UserName.value_or(p.user_name);
    const net::SecretString password = Password ? net::SecretString(*Password) : p.password;
    const std::optional<std::string> account =
        Account ? Account
                : (p.account.empty() ? std::nullopt : std::optional<std::string>(p.account));
    const std::int32_t timeout = Timeout.value_or(p.timeout);
    std::int32_t options = Options.value_or(p.options);
    if ((options & ftpOptionExplicitSSL) != 0) {
        options |= ftpOptionSecure;
    }
    options = p.keep_alive ? (options | ftpOptionKeepAlive) : options;
    options = p.passive ? (options | ftpOptionPassive) : (options & ~ftpOptionPassive);
    if (p.secure && (options & kSchemeBits) == 0) {
        options |= ftpOptionSecure;
    }
    if (m.connected()) {
        m.close_session();
    }
    if (!p.trusted_ca_file.empty() || !p.trusted_ca_path.empty()) {
        net::SecurityConfig config = net::security_config();
        if (!p.trusted_ca_file.empty()) {
            config.system_ca_bundle = p.trusted_ca_file;
        }
        if (!p.trusted_ca_path.empty()) {
            config.system_ca_dir = p.trusted_ca_path;
        }
        net::configure_security(config);
    }

    // What the connect needs of the properties is read here; the worker of
    // a non-blocking connect touches only the session and this plan.
    struct Plan {
        ftpclient::ConnectParams cp;
        ftpclient::ProxyParams proxy;
        bool use_proxy = false;
        bool login_after = false;
        std::string user;
        net::SecretString password;
        std::optional<std::string> account;
        std::int32_t priority = 0, active_low = 0, active_high = 0;
        bool features_set = false;
        std::int32_t features = 0, encoding = 0, directory_format = 0, file_type = 0;
        std::string remembered_path;
        // The outcome.
        std::int32_t connect_step = ftpConnectStepNone;
        std::uint32_t features_out = 0;
        bool encoding_refused = false;
        bool logged_in = false;
        bool has_security = false;
        net::SecurityInfo security{};
        std::string issuer, subject, fingerprint;
    };
    auto plan = std::make_shared<Plan>();
    ftpclient::ConnectParams& cp = plan->cp;
    cp.host = host;
    cp.port = port;
    cp.timeout_seconds = timeout;
    cp.options = static_cast<std::uint32_t>(options);
    if (!p.certificate_name.empty() || p.secure_protocol != 0) {
        cp.security.protocol = static_cast<std::uint32_t>(p.secure_protocol);
        cp.security.certificateUser = p.certificate_user;
        cp.security.certificatePassword = p.certificate_password;
        cp.security.certificateStore = p.certificate_store;
        cp.security.certificateName = p.certificate_name;
    }
    const bool secure_shell = port == 22 || (options & ftpOptionSecureShell) != 0;
    plan->login_after =
        !secure_shell && p.proxy_type != ftpProxyTypeFtpOther && (options & ftpOptionNoAuth) == 0;
    if (secure_shell) {
        cp.user = user;
        cp.password = password;
        cp.ssh_identity_file = p.private_key;
        cp.ssh_identity_passphrase = p.private_key_password;
        cp.ssh_known_hosts_file = p.known_hosts_file;
        cp.ssh_strict_host_key = p.host_key_policy == ftpHostKeyStrict;
    }
    if (!secure_shell && p.proxy_type != ftpProxyTypeNone) {
        plan->use_proxy = true;
        plan->proxy.type = p.proxy_type;
        plan->proxy.host = p.proxy_host;
        plan->proxy.port = p.proxy_port;
        plan->proxy.user = p.proxy_user;
        plan->proxy.password = p.proxy_password;
    }
    plan->user = user;
    plan->password = password;
    plan->account = account;
    plan->priority = p.priority;
    plan->active_low = p.active_low;
    plan->active_high = p.active_high;
    plan->features_set = p.features_set;
    plan->features = p.features;
    plan->encoding = p.encoding;
    plan->directory_format = p.directory_format;
    plan->file_type = p.file_type;
    plan->remembered_path = m.remembered_path;

    auto s = std::make_shared<ClientSession>();
    std::weak_ptr<TaskBridge> weak_bridge = m.bridge;
    s->set_events([weak_bridge](std::uint32_t event, std::uint32_t error) {
        if (auto b = weak_bridge.lock(); b && b->impl != nullptr) {
            b->impl->on_engine_event(event, error);
        }
    });
    const std::int32_t h = ftpclient::client_sessions().allocate(s);
    if (h < 0) {
        return m.fail(net::error_code(net::last_error()), Error);
    }
    m.session = s;
    m.handle = h;
    m.connect_step = ftpConnectStepNone;

    SessionWork work = [plan](ClientSession& session) -> std::uint32_t {
        Plan& k = *plan;
        net::ErrorCode e =
            k.use_proxy ? session.open_proxy(k.cp, k.proxy) : session.open(k.cp);
        k.connect_step = static_cast<std::int32_t>(session.connect_step());
        if (e == 0 && k.login_after && !k.user.empty()) {
            k.connect_step = ftpConnectStepLogin;
            if (session.login(k.user, k.password,
                              k.account ? std::optional<std::string_view>(*k.account)
                                        : std::nullopt) < 0) {
                e = engine_failure();
            }
        }
        if (e != 0) {
            return e;
        }
        session.set_priority(k.priority);
        session.set_active_ports(k.active_low, k.active_high);
        if (k.features_set) {
            session.set_features(static_cast<std::uint32_t>(k.features));
        }
        k.features_out = session.features();
        if ((k.features_out & 131072) != 0 && k.encoding == ftpEncodingUTF8 &&
            session.set_encoding(ftpEncodingUTF8) < 0) {
            k.encoding_refused = true;
        }
        if (k.directory_format != 0) {
            session.set_directory_format(k.directory_format);
        }
        k.logged_in = session.logged_in();
        if (k.logged_in) {
            if (k.file_type != ftpFileTypeAuto) {
                session.set_file_type(k.file_type);
            }
            if (!k.remembered_path.empty()) {
                session.change_directory(k.remembered_path);
            }
        }
        if (session.security_info(k.security) == 0) {
            k.has_security = true;
            k.issuer = k.security.issuer != nullptr ? k.security.issuer : "";
            k.subject = k.security.subject != nullptr ? k.security.subject : "";
            k.fingerprint = k.security.fingerprint != nullptr ? k.security.fingerprint : "";
        }
        return 0;
    };
    Impl* self = &m;
    WorkFinish finish = [self, plan, host, port, timeout, options](bool ok) {
        Impl& c = *self;
        ClientProperties& q = c.props;
        c.connect_step = ok ? ftpConnectStepDone : plan->connect_step;
        if (!ok) {
            c.close_session();
            return;
        }
        q.features = static_cast<std::int32_t>(plan->features_out);
        if (plan->encoding_refused) {
            q.encoding = ftpEncodingANSI;
            q.features &= ~131072;
        }
        q.host_name = host;
        q.remote_port = port != 0 ? port : q.remote_port;
        q.timeout = timeout;
        q.options = options;
        if ((options & kSchemeBits) != 0) {
            q.secure = true;
        }
        if (plan->logged_in) {
            q.user_name = plan->user;
            q.password = plan->password;
        }
        if (plan->has_security) {
            c.security = plan->security;
            c.security_issuer = plan->issuer;
            c.security_subject = plan->subject;
            c.security_fingerprint = plan->fingerprint;
        }
    };
    if (p.blocking) {
        const std::uint32_t failure = work(*s);
        finish(failure == 0);
        return failure != 0 ? m.fail(failure, Error) : m.succeed(Error);
    }
    m.start_background(Completion::Connect, std::move(work), std::move(finish));
    return m.succeed(Error);
}

std::int32_t FtpClient::Disconnect(std::int32_t* Error) {
    Impl& m = *impl_;
    if (!m.connected()) {
        return m.succeed(Error);
    }
    m.close_session();
    return m.succeed(Error);
}

std::int32_t FtpClient::Login(std::optional<std::string> UserName,
                              std::optional<std::string> Password,
                              std::optional<std::string> Account, std::int32_t* Error) {
    Impl& m = *impl_;
    const std::string user = UserName.value_or(m.props.user_name);
    const net::SecretString password = Password ? net::SecretString(*Password) : m.props.password;
    const std::string account = Account.value_or(m.props.account);
    const std::int32_t file_type = m.props.file_type;
    Impl* self = &m;
    return m.run(
        Error, Completion::Reply,
        [user, password, account, file_type](ClientSession& s) -> std::uint32_t {
            if (s.login(user, password,
                        account.empty() ? std::nullopt
                                        : std::optional<std::string_view>(account)) < 0) {
                return engine_failure();
            }
            if (file_type != ftpFileTypeAuto) {
                s.set_file_type(file_type);
            }
            return 0;
        },
        [self, user, password, account](bool ok) {
            if (ok) {
                self->props.user_name = user;
                self->props.password = password;
                self->props.account = account;
            }
        });
}

std::int32_t FtpClient::Logout(std::int32_t* Error) {
    return impl_->run(Error, Completion::Reply, [](ClientSession& s) -> std::uint32_t {
        return s.reinitialise() < 0 ? engine_failure() : 0;
    });
}

std::int32_t FtpClient::Cancel(std::int32_t* Error) {
    Impl& m = *impl_;
    if (!m.connected()) {
        return m.fail(net::qnErrorNotConnected, Error);
    }
    m.session->cancel();
    return m.succeed(Error);
}

std::int32_t FtpClient::Command(const std::string& Command, std::optional<std::string> Parameters,
                                std::optional<std::int32_t> Options, std::int32_t* Error) {
    (void)Options;
    if (Command.empty()) {
        std::uint32_t e = 0;
        if (impl_->live(e) == nullptr) {
            return impl_->fail(e, Error);
        }
        return impl_->fail(net::qnErrorInvalidParameter, Error);
    }
    const std::string parameters = Parameters.value_or("");
    return impl_->run(Error, Completion::Reply,
                      [word = Command, parameters](ClientSession& s) -> std::uint32_t {
                          return s.command(word, parameters) < 0 ? engine_failure() : 0;
                      });
}

void FtpClient::Impl::stop_tasks(std::int32_t wait_ms) {
    const std::vector<std::uint32_t> mine = tasks;
    for (const std::uint32_t id : mine) {
        if (ftpclient::task_finished(id) == 0) {
            ftpclient::abort_task(id, 0);
        }
    }
    if (!mine.empty()) {
        ftpclient::wait_tasks(mine, wait_ms);
    }
    tasks.clear();
}

void FtpClient::Impl::reset_properties() {
    ClientProperties fresh;
    ClientProperties& p = props;
    p.active_low = fresh.active_low;
    p.active_high = fresh.active_high;
    p.certificate_name.clear();
    p.certificate_password.clear();
    p.certificate_store.clear();
    p.certificate_user.clear();
    p.compression = false;
    p.encoding = fresh.encoding;
    p.features = 0;
    p.features_set = false;
    p.file_mask.clear();
    p.file_type = fresh.file_type;
    p.host_address.clear();
    p.host_name.clear();
    p.keep_alive = false;
    p.localize = false;
    p.options = fresh.options;
    p.passive = fresh.passive;
    p.priority = fresh.priority;
    p.private_key.clear();
    p.remote_file.clear();
    p.remote_path.clear();
    p.remote_port = 0;
    p.secure = false;
    p.secure_protocol = 0;
    p.time_zone = platform::clock::local_offset_west_seconds();
    p.trace = false;
    p.trace_file.clear();
    p.trace_flags = 0;
    last_task = 0;
}

std::int32_t FtpClient::Reset() {
    Impl& m = *impl_;
    m.stop_tasks(kResetTaskWaitMs);
    m.close_session();
    m.reset_properties();
    m.apply_trace();  // Trace is off now: ends this control's trace
    return 0;
}

std::int32_t FtpClient::Uninitialize() {
    Reset();
    if (impl_->initialised) {
        impl_->initialised = false;
        ftpclient::client_library().Uninitialise();
    }
    return 0;
}

}  // namespace quill
