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
    last_error = kAutomationErrorBase + number;
    net::set_last_error(code);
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
    return session.get();
}

void FtpClient::Impl::close_session() {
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

    ftpclient::ConnectParams cp;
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
    const bool login_after =
        !secure_shell && p.proxy_type != ftpProxyTypeFtpOther && (options & ftpOptionNoAuth) == 0;
    if (secure_shell) {
        cp.user = user;
        cp.password = password;
        cp.ssh_identity_file = p.private_key;
        cp.ssh_identity_passphrase = p.private_key_password;
        cp.ssh_known_hosts_file = p.known_hosts_file;
        cp.ssh_strict_host_key = p.host_key_policy == ftpHostKeyStrict;
    }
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
    net::ErrorCode e = 0;
    if (!secure_shell && p.proxy_type != ftpProxyTypeNone) {
        ftpclient::ProxyParams proxy;
        proxy.type = p.proxy_type;
        proxy.host = p.proxy_host;
        proxy.port = p.proxy_port;
        proxy.user = p.proxy_user;
        proxy.password = p.proxy_password;
        e = s->open_proxy(cp, proxy);
    } else {
        e = s->open(cp);
    }
    m.connect_step = static_cast<std::int32_t>(s->connect_step());
    if (e == 0 && login_after && !user.empty()) {
        m.connect_step = ftpConnectStepLogin;
        if (s->login(user, password,
                     account ? std::optional<std::string_view>(*account) : std::nullopt) < 0) {
            e = net::error_code(net::last_error());
        }
    }
    if (e != 0) {
        m.close_session();
        return m.fail(e, Error);
    }
    s->set_priority(p.priority);
    s->set_active_ports(p.active_low, p.active_high);
    if (p.features_set) {
        s->set_features(static_cast<std::uint32_t>(p.features));
    }
    p.features = static_cast<std::int32_t>(s->features());
    if ((p.features & 131072) != 0 && p.encoding == ftpEncodingUTF8 &&
        s->set_encoding(ftpEncodingUTF8) < 0) {
        p.encoding = ftpEncodingANSI;
        p.features &= ~131072;
    }
    if (p.directory_format != 0) {
        s->set_directory_format(p.directory_format);
    }
    p.host_name = host;
    p.remote_port = port != 0 ? port : p.remote_port;
    p.timeout = timeout;
    p.options = options;
    if ((options & kSchemeBits) != 0) {
        p.secure = true;
    }
    if (s->logged_in()) {
        p.user_name = user;
        p.password = password;
        if (p.file_type != ftpFileTypeAuto) {
            s->set_file_type(p.file_type);
        }
        if (!m.remembered_path.empty()) {
            s->change_directory(m.remembered_path);
        }
    }
    if (s->security_info(m.security) == 0) {
        m.security_issuer = m.security.issuer != nullptr ? m.security.issuer : "";
        m.security_subject = m.security.subject != nullptr ? m.security.subject : "";
        m.security_fingerprint = m.security.fingerprint != nullptr ? m.security.fingerprint : "";
    }
    m.connect_step = ftpConnectStepDone;
    if (!p.blocking && m.handler != nullptr) {
        m.handler->OnConnect();
    }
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
    std::uint32_t e = 0;
    ClientSession* s = m.live(e);
    if (s == nullptr) {
        return m.fail(e, Error);
    }
    const std::string user = UserName.value_or(m.props.user_name);
    const net::SecretString password = Password ? net::SecretString(*Password) : m.props.password;
    const std::string account = Account.value_or(m.props.account);
    if (s->login(user, password,
                 account.empty() ? std::nullopt : std::optional<std::string_view>(account)) < 0) {
        return m.fail(net::error_code(net::last_error()), Error);
    }
    m.props.user_name = user;
    m.props.password = password;
    m.props.account = account;
    if (m.props.file_type != ftpFileTypeAuto) {
        s->set_file_type(m.props.file_type);
    }
    return m.succeed(Error);
}

std::int32_t FtpClient::Logout(std::int32_t* Error) {
    std::uint32_t e = 0;
    ClientSession* s = impl_->live(e);
    if (s == nullptr) {
        return impl_->fail(e, Error);
    }
    return impl_->result(s->reinitialise(), Error);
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
    std::uint32_t e = 0;
    ClientSession* s = impl_->live(e);
    if (s == nullptr) {
        return impl_->fail(e, Error);
    }
    if (Command.empty()) {
        return impl_->fail(net::qnErrorInvalidParameter, Error);
    }
    return impl_->result(s->command(Command, Parameters.value_or("")), Error);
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
