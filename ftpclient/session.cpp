// Connecting (direct, through a proxy, with TLS), the command sender and
// reply reader, disconnect, resynchronisation and the library's table.
#include "ftpclient/session.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "ftpclient/keepalive.h"
#include "ftpclient/session_util.h"
#include "ftpclient/url.h"
#include "netfoundation/secure/provider.h"
#include "netfoundation/secure/socket_driver.h"
#include "netfoundation/trace_hooks.h"
#include "platform/event/event.h"

namespace quill::ftpclient {

using namespace quill::net;

namespace {

constexpr std::size_t kControlChunk = 4096;

}  // namespace

using namespace detail;

const char* status_name(Status s) {
    static constexpr std::array<const char*, 11> kNames = {
        "Unused",   "Idle",      "Connect", "Read",    "Write",   "Disconnect",
        "OpenFile", "CloseFile", "GetFile", "PutFile", "FileList"};
    const auto i = static_cast<std::size_t>(s);
    return i < kNames.size() ? kNames[i] : "?";
}

ClientSession::ClientSession() : buffer_(kDefaultBufferSize) {}

ClientSession::~ClientSession() {
    KeepAlive::instance().remove(this);
    std::lock_guard guard(command_mutex_);
    close_data_socket();
    control_.close();
}

void ClientSession::set_status(Status s) {
    status_.store(s);
}

const char* connect_step_name(ConnectStep step) {
    static constexpr std::array<const char*, 7> kNames = {
        "none", "resolve", "connect", "secure", "greeting", "login", "done"};
    const auto i = static_cast<std::size_t>(step);
    return i < kNames.size() ? kNames[i] : "?";
}

void ClientSession::set_connect_step(ConnectStep step) {
    trace_format(kTraceInfo, "connect step %s -> %s", connect_step_name(connect_step_),
                 connect_step_name(step));
    connect_step_ = step;
}

void ClientSession::raise(std::uint32_t event, std::uint32_t error) {
    if (events_) {
        events_(event, error);
    }
    if (error != 0) {
        set_last_error(error);
    }
}

WaitOptions ClientSession::wait_options() const {
    WaitOptions w;
    w.cancel = &cancel_token_;
    return w;
}

// ---------------------------------------------------------------- connect

ErrorCode ClientSession::connect_socket(const AddressRecord& address, int port) {
    Endpoint peer;
    peer.address = address;
    peer.port = static_cast<std::uint16_t>(port);
    control_in_.assign(kControlChunk, 0);
    control_pos_ = control_end_ = 0;
    const ErrorCode e = connect_to(control_, peer, timeout(), wait_options());
    if (e != 0) {
        control_.close();
        return e;
    }
    (void)control_.set_option(kSocketOptionNoDelay);
    return 0;
}

ErrorCode ClientSession::start_control_tls() {
    ClientChannelParams params;
    params.target_name = security_.targetName.empty() ? host_ : security_.targetName;
    if (params.target_name.empty()) {
        return qnErrorInvalidHostName;
    }
    params.trusted_site = (options.load() & ftpOptionTrustedSite) != 0;
    params.sessions = tls_sessions_;
    ErrorCode e = SecureChannel::client(credentials_, params, control_tls_);
    if (e != 0) {
        return e;
    }
    e = tls_handshake(control_, *control_tls_, timeout(), wait_options());
    certificate_status_ = control_tls_->certificate_status();
    if (e != 0) {
        control_tls_.reset();
        return e;
    }
    secure_command_ = true;
    secure_data_ = true;
    return 0;
}

ErrorCode ClientSession::auth_tls() {
    if ((features_ & ftpFeatureAUTH) == 0) {
        return qnErrorFeatureNotSupported;
    }
    int r = command("AUTH", "TLS");
    if (r != 234 && r != 334) {
        r = command("AUTH", "SSL");
        if (r != 234 && r != 334) {
            features_ &= ~ftpFeatureAUTH;
            return qnErrorSecurityContext;
        }
    }
    return start_control_tls();
}

ErrorCode ClientSession::open(const ConnectParams& in) {
    ConnectParams p = in;
    allow_foreign_passive_ = p.allow_foreign_passive;
    std::uint32_t opts = p.options;
    std::string host = p.host;
    int port = p.port;

    const auto first = host.find_first_not_of(' ');
    if (first == std::string::npos) {
        set_last_error(qnErrorInvalidHostName);
        return qnErrorInvalidHostName;
    }
    if (looks_like_url(host)) {
        FtpUrl url;
        if (const ErrorCode e = parse_url(host, url); e != 0) {
            set_last_error(e);
            return e;
        }
        host = url.host;
        if (port == 0) {
            port = url.port != 0 ? url.port : url.default_port;
        }
        if (url.kind == UrlKind::Secure) {
            opts = (opts & ~0x5000u) | ftpOptionSecure;
            if (url.explicit_tls) {
                opts |= ftpOptionExplicitSSL;
            }
        } else if (url.kind == UrlKind::SecureShell) {
            opts = (opts & ~0x7000u) | ftpOptionSecureShell;
        }
        if (url.has_user && p.user.empty()) {
            p.user = url.user;
            p.password = url.password;
        }
        if (url.ascii) {
            auto_type_ = false;
            current_type_ = ftpFileTypeAscii;
        }
    }
    if ((opts & ftpOptionIpv6Only) != 0 && !ipv6_available()) {
        set_last_error(qnErrorProtocolNotAvailable);
        return qnErrorProtocolNotAvailable;
    }

    if ((opts & ftpOptionTunnel) != 0) {
        opts |= ftpOptionPassive | ftpOptionFirewall;
    } else if (port == 990) {
        opts |= ftpOptionSecure;
    } else if (port == 22) {
        opts |= ftpOptionSecureShell;
    }
    if ((opts & ftpOptionExplicitSSL) != 0)
        opts |= ftpOptionSecure;
    if ((opts & ftpOptionFirewall) != 0)
        opts |= ftpOptionPassive;
    if (p.security.protocol & qnProtocolSSH)
        opts |= ftpOptionSecureShell;
    if ((opts & kOptionKeepAliveWithData) != 0)
        opts |= ftpOptionKeepAlive;

    host_ = host.substr(host.find_first_not_of(' '));
    cut_to(host_, kMaxNameText);
    timeout_s_ = p.timeout_seconds <= 0 ? 20 : std::min(p.timeout_seconds, kMaxTimeoutSeconds);
    security_ = p.security;

    if ((opts & ftpOptionSecureShell) != 0) {
        options.store(opts);
        set_status(Status::Connect);
        const SecureShellFactory factory = secure_shell_factory();
        if (!factory) {
            set_last_error(qnErrorProtocolNotAvailable);
            return qnErrorProtocolNotAvailable;
        }
        SecureShellConnect sp;
        sp.user = p.user;
        sp.host = host_;
        sp.port = port == 0 ? 22 : port;
        sp.password = p.password;
        sp.timeout_seconds = timeout_s_;
        sp.options = opts;
        sp.security = &security_;
        sp.identity_file = p.ssh_identity_file;
        sp.identity_passphrase = p.ssh_identity_passphrase;
        sp.known_hosts_file = p.ssh_known_hosts_file;
        sp.strict_host_key = p.ssh_strict_host_key;
        ssh_identity_file_ = p.ssh_identity_file;
        ssh_identity_passphrase_ = p.ssh_identity_passphrase;
        ssh_known_hosts_file_ = p.ssh_known_hosts_file;
        ssh_strict_host_key_ = p.ssh_strict_host_key;
        ErrorCode e = factory(sp, ssh_);
        if (e == qnErrorInvalidPacketData) {
            trace_format(kTraceWarning, "received invalid packet data from remote host");
            sp.options |= kOptionSshRetry;
            e = factory(sp, ssh_);
        }
        if (e != 0) {
            ssh_.reset();
            set_last_error(e);
            return e;
        }
        cwd_ = ssh_->current_directory();
        port_ = sp.port;
        connected_ = logged_in_ = true;
        system_type_ = ftpSystemUNIX;
        user_ = p.user;
        password_ = p.password;
        set_status(Status::Idle);
        return 0;
    }

    if ((opts & ftpOptionSecure) != 0) {
        if (port == 21 && (opts & ftpOptionTunnel) == 0) {
            opts |= ftpOptionExplicitSSL;
        }
        if (port == 0) {
            port = (opts & ftpOptionExplicitSSL) != 0 ? 21 : 990;
        }
    } else if (port == 0) {
        port = 21;
    }
    if ((opts & kOptionSkipDetection) != 0) {
        features_ = 0;
        features_requested_ = true;
    }
    if ((opts & ftpOptionSecure) != 0) {
        if (ErrorCode e = initialise_security(); e != 0) {
            set_last_error(e);
            return e;
        }
        SecurityOptions effective = security_;
        effective.protocol = security_.protocol == 0 ? qnProtocolTLS1 : security_.protocol;
        if (ErrorCode e = TlsCredentials::client(effective, credentials_); e != 0) {
            set_last_error(e);
            return e;
        }
        tls_sessions_ = std::make_shared<TlsSessionCache>();
    }
    port_ = port;
    options.store(opts);
    passive_ = (opts & ftpOptionPassive) != 0;

    set_status(Status::Connect);
    set_connect_step(ConnectStep::Resolve);
    const std::int32_t family_hint = (opts & ftpOptionIpv6Only) != 0 ? kFamilyIPv6 : 0;
    if (resolve_host(family_hint, host_, address_) < 0) {
        return static_cast<ErrorCode>(error_code(last_error()));
    }
    auto fail_connect = [this](ErrorCode e) {
        control_tls_.reset();
        control_.close();
        connected_ = false;
        set_status(Status::Unused);
        set_last_error(e);
        return e;
    };
    set_connect_step(ConnectStep::Connect);
    if (ErrorCode e = connect_socket(address_, port_); e != 0) {
        return fail_connect(e);
    }
    const bool explicit_tls = (opts & ftpOptionExplicitSSL) != 0;
    if ((opts & ftpOptionSecure) != 0 && !explicit_tls) {
        set_connect_step(ConnectStep::Secure);
        if (ErrorCode e = start_control_tls(); e != 0) {
            return fail_connect(e);
        }
    }
    set_connect_step(ConnectStep::Greeting);
    reply_pending_ = true;
    int greeting = read_reply();
    if (greeting < 0) {
        return fail_connect(static_cast<ErrorCode>(error_code(last_error())));
    }
    if (greeting != 220) {
        return fail_connect(qnErrorInvalidServerResponse);
    }
    if (explicit_tls) {
        set_connect_step(ConnectStep::Secure);
        if (ErrorCode e = auth_tls(); e != 0) {
            return fail_connect(e);
        }
    }
    connected_ = true;
    set_status(Status::Idle);
    if ((opts & ftpOptionVirtualHost) != 0) {
        features_ |= ftpFeatureHOST;
        if (command("HOST", host_) < 0) {
            return fail_connect(static_cast<ErrorCode>(error_code(last_error())));
        }
    }
    (void)system();
    if ((opts & ftpOptionNoAuth) != 0) {
        logged_in_ = true;
        request_features();
        (void)command("TYPE", "I");
    } else if (!p.user.empty()) {
        set_connect_step(ConnectStep::Login);
        const std::optional<std::string_view> acct =
            p.account.empty() ? std::nullopt : std::optional<std::string_view>(p.account);
        if (login(p.user, p.password, acct) < 0) {
            const ErrorCode e = static_cast<ErrorCode>(error_code(last_error()));
            close();
            set_last_error(e);
            return e;
        }
    }
    if ((opts & ftpOptionKeepAlive) != 0) {
        (void)set_keep_alive(true);
    }
    set_connect_step(ConnectStep::Done);
    raise(EventConnect);
    set_last_error(0);
    return 0;
}

ErrorCode ClientSession::open_proxy(const ConnectParams& target, const ProxyParams& proxy) {
    if (proxy.type != ftpProxyTypeFtpOther && target.host.empty()) {
        set_last_error(qnErrorInvalidHostName);
        return qnErrorInvalidHostName;
    }
    if ((target.options & ftpOptionSecureShell) != 0) {
        set_last_error(qnErrorOperationNotSupported);
        return qnErrorOperationNotSupported;
    }
    if (proxy.type == ftpProxyTypeNone) {
        return open(target);
    }
    if (proxy.type < 1 || (proxy.type > 4 && proxy.type != ftpProxyTypeFtpOther)) {
        set_last_error(qnErrorInvalidProxyType);
        return qnErrorInvalidProxyType;
    }
    const bool secure = (target.options & ftpOptionSecure) != 0;
    ConnectParams hop = target;
    hop.host = proxy.host;
    hop.port = proxy.port != 0 ? proxy.port : (secure ? 990 : 21);
    hop.user.clear();
    hop.password.clear();
    if (ErrorCode e = open(hop); e != 0) {
        return e;
    }
    proxy_type_ = proxy.type;
    proxy_address_ = address_;
    proxy_port_ = hop.port;
    proxy_host_ = proxy.host;
    proxy_user_ = proxy.user;
    proxy_password_ = proxy.password;
    address_ = AddressRecord{};
    host_ = target.host;
    port_ = secure ? 990 : 21;
    if (ErrorCode e = proxy_steps(); e != 0) {
        close();
        set_last_error(qnErrorInvalidProxyLogin);
        return qnErrorInvalidProxyLogin;
    }
    if (proxy.type != ftpProxyTypeFtpOther && !target.user.empty()) {
        set_connect_step(ConnectStep::Login);
        if (login(target.user, target.password, std::nullopt) < 0) {
            const ErrorCode e = static_cast<ErrorCode>(error_code(last_error()));
            close();
            set_last_error(e);
            return e;
        }
        set_connect_step(ConnectStep::Done);
    }
    return 0;
}

ErrorCode ClientSession::proxy_steps() {
    switch (proxy_type_) {
        case ftpProxyTypeFtpLogin:
        case ftpProxyTypeFtpSite: {
            int r = command("USER", proxy_user_);
            if (r < 0)
                return qnErrorInvalidProxyLogin;
            if (r == 331) {
                // The same checks as the login's own password: no line break
                // may smuggle a command in, and the length is bounded.
                const std::string_view pw(proxy_password_.c_str(), proxy_password_.size());
                if (pw.size() > kMaxNameText || has_line_breakers(pw)) {
                    return qnErrorInvalidPassword;
                }
                r = command("PASS", pw);
                if (r < 0)
                    return qnErrorInvalidProxyLogin;
                if (proxy_type_ == ftpProxyTypeFtpSite && command("SITE", host_) < 0) {
                    return qnErrorInvalidProxyLogin;
                }
            }
            logged_in_ = false;
            return 0;
        }
        case ftpProxyTypeFtpOpen:
            return command("OPEN", host_) < 0 ? qnErrorInvalidProxyLogin : 0;
        case ftpProxyTypeFtpOther:
            logged_in_ = true;
            return 0;
        default:
            return 0;
    }
}

void ClientSession::close() {
    if (ssh_) {
        ssh_.reset();
    } else {
        set_status(Status::Disconnect);
        if (control_.is_open() && !data_.is_open() && connected_ && !reply_pending_) {
            // The reply that led to the close stays what a host reads.
            PreserveLastError keep;
            KeptReply reply(*this);
            (void)command("QUIT");
        }
    }
    (void)set_keep_alive(false);
    close_data_socket();
    if (control_tls_ && control_.is_open()) {
        PreserveLastError keep;
        (void)tls_shutdown(control_, *control_tls_, Timeout::seconds(1));
    }
    control_tls_.reset();
    control_.close();
    const bool was_connected = connected_;
    connected_ = logged_in_ = false;
    secure_command_ = secure_data_ = false;
    set_status(Status::Unused);
    if (was_connected) {
        PreserveLastError keep;
        raise(EventDisconnect);
    }
}

// ---------------------------------------------------------------- I/O

ErrorCode ClientSession::control_write(const void* data, std::size_t length) {
    IoResult r;
    if (control_tls_ && secure_command_) {
        r = tls_write(control_, *control_tls_, data, length, timeout(), wait_options());
    } else {
        r = control_.write(data, length, timeout(), wait_options());
    }
    return r.error;
}

ErrorCode ClientSession::control_byte(std::uint8_t& out, Timeout wait) {
    if (control_pos_ >= control_end_) {
        if (!control_.is_open()) {
            return qnErrorConnectionClosed;
        }
        IoResult r;
        if (control_tls_ && secure_command_) {
            r = tls_read(control_, *control_tls_, control_in_.data(), control_in_.size(), wait,
                         wait_options());
        } else {
            r = control_.read(control_in_.data(), control_in_.size(), wait, wait_options());
        }
        if (r.error != 0) {
            return r.error;
        }
        if (r.bytes == 0) {
            return qnErrorConnectionClosed;
        }
        control_pos_ = 0;
        control_end_ = r.bytes;
    }
    out = control_in_[control_pos_++];
    return 0;
}

void ClientSession::drain_control(std::int64_t per_read_ms) {
    std::uint8_t b = 0;
    control_pos_ = control_end_ = 0;
    while (control_byte(b, Timeout::milliseconds(per_read_ms)) == 0) {
        control_pos_ = control_end_;
    }
    // Whatever was owed went with the rest.
    replies_owed_ = 0;
    reader_.reset();
}

int ClientSession::send_line(std::string_view word, std::string_view argument) {
    std::string line(word);
    if (!argument.empty()) {
        line += ' ';
        line += argument;
    }
    // The local code page of this platform is UTF-8, so an UTF-8 session
    // sends the bytes unchanged.
    const std::string upper_word = upper(word);
    ++commands_sent_;
    command_line_ = (upper_word == "PASS" || upper_word == "ACCT") && !argument.empty()
                        ? upper_word + " ********"
                        : line;
    line += "\r\n";
    // The code and text belong to this command's reply: a command that gets
    // none (a network failure) must not leave the previous reply behind, or
    // the fallback rules would read it as this command's answer.
    last_code_ = 0;
    reply_text_.clear();
    const ErrorCode e = control_write(line.data(), line.size());
    if (e != 0) {
        if (e == qnErrorOperationTimeout) {
            raise(EventTimeout, e);
        } else if (e == qnErrorOperationCanceled) {
            cancel_token_.reset();
            cancel_requested_ = false;
            raise(EventCancel, e);
        }
        return failed(e);
    }
    reply_pending_ = true;
    last_command_ms_ = now_ms();
    return read_reply();
}

int ClientSession::command(std::string_view word, std::string_view argument) {
    if (ssh_) {
        return failed(qnErrorOperationNotSupported);
    }
    if (word.empty() || has_line_breakers(word) || has_line_breakers(argument) ||
        word.find(' ') != std::string_view::npos) {
        return failed(qnErrorInvalidParameter);
    }
    if (word.size() + (argument.empty() ? 0 : argument.size() + 1) > kMaxCommandText) {
        return failed(qnErrorInvalidParameter);
    }
    if (reply_pending_ || busy_) {
        return failed(qnErrorOperationInProgress);
    }
    if (!control_.is_open()) {
        return failed(qnErrorConnectionClosed);
    }
    if (logged_in_ && !first_command_done_) {
        first_command_done_ = true;
        if (system_type_ == ftpSystemUnknown && proxy_type_ != ftpProxyTypeFtpOther &&
            system() < 0 && canceled_step()) {
            return -1;
        }
        if (upper(word) != "PWD" && cwd_.empty() && proxy_type_ != ftpProxyTypeFtpOther) {
            std::string ignored;
            if (current_directory(ignored) < 0 && canceled_step()) {
                return -1;
            }
        }
    }
    std::lock_guard guard(command_mutex_);
    return send_line(word, argument);
}

int ClientSession::read_reply() {
    return read_reply_within(timeout());
}

int ClientSession::read_reply_within(Timeout wait) {
    if (ssh_) {
        static constexpr std::array<int, 8> kCodes = {200, 226, 550, 550, 500, 503, 530, 530};
        const int st = ssh_->last_status();
        last_code_ = st >= 0 && st < 8 ? kCodes[static_cast<std::size_t>(st)] : 502;
        return last_code_;
    }
    if (!reply_pending_) {
        return last_code_;
    }
    reply_pending_ = false;
    // Replies come in the order of the commands. A cancel ends the wait for
    // one, not the server's answer: such a reply stays owed, and is read
    // (from where the wait left it) and dropped before the next one, or it
    // would pass for the answer to the command after it.
    ++replies_owed_;
    for (;;) {
        std::uint8_t b = 0;
        const ErrorCode e = control_byte(b, wait);
        if (e != 0) {
            if (e == qnErrorOperationCanceled) {
                spend_cancel();
                raise(EventCancel, e);
                return failed(e);
            }
            // Nothing keeps the replies in step any more (as before a
            // time-out): the next read starts afresh.
            replies_owed_ = 0;
            reader_.reset();
            if (e == qnErrorOperationTimeout) {
                raise(EventTimeout, e);
            }
            return failed(e);
        }
        const ReplyReader::Step step = reader_.push(b);
        if (step == ReplyReader::Step::Done && --replies_owed_ > 0) {
            reader_.reset();  // an owed one, dropped
            continue;
        }
        if (step == ReplyReader::Step::Malformed) {
            // What follows cannot be trusted to line up with our commands.
            control_pos_ = control_end_;
            replies_owed_ = 0;
            reader_.reset();
            last_code_ = 0;
            reply_text_.clear();
            raise(EventCommand, qnErrorInvalidServerResponse);
            return failed(qnErrorInvalidServerResponse);
        }
        if (step == ReplyReader::Step::Done) {
            break;
        }
    }
    last_code_ = reader_.code();
    reply_text_ = reader_.text();
    reader_.reset();
    const ErrorCode err = reply_error(last_code_);
    raise(EventCommand, err);
    if (err != 0) {
        return failed(err);
    }
    set_last_error(0);
    return last_code_;
}

int ClientSession::result_code() {
    if (reply_pending_) {
        (void)read_reply();
    }
    return last_code_;
}

std::string ClientSession::result_text() {
    if (reply_pending_) {
        (void)read_reply();
    }
    return reply_text_;
}

// ---------------------------------------------------------------- resync

void ClientSession::reset_connection_state() {
    close_data_socket();
    data_tls_.reset();
    control_tls_.reset();
    control_.close();
    entries_.clear();
    cursor_ = 0;
    listing_open_ = false;
    reply_pending_ = false;
    busy_ = false;
    logged_in_ = connected_ = first_command_done_ = false;
    end_of_data_ = pbsz_sent_ = false;
    secure_command_ = secure_data_ = false;
    buffer_count_ = buffer_pos_ = 0;
    restart_ = false;
    restart_offset_ = 0;
    cancel_requested_ = false;
    cancel_token_.reset();
    control_pos_ = control_end_ = 0;
    replies_owed_ = 0;
    reader_.reset();
}

int ClientSession::resynchronise() {
    if (ssh_) {
        return failed(qnErrorOperationNotSupported);
    }
    const std::string directory = cwd_;
    const bool was_secure = credentials_ != nullptr;
    const bool explicit_tls = (options.load() & ftpOptionExplicitSSL) != 0;
    reset_connection_state();
    auto give_up = [this](ErrorCode e) {
        reset_connection_state();
        set_status(Status::Unused);
        return failed(e);
    };
    const AddressRecord target = proxy_type_ != ftpProxyTypeNone ? proxy_address_ : address_;
    const int port = proxy_type_ != ftpProxyTypeNone ? proxy_port_ : port_;
    if (connect_socket(target, port) != 0) {
        return give_up(qnErrorServerResyncFailed);
    }
    if (was_secure && !explicit_tls && start_control_tls() != 0) {
        return give_up(qnErrorServerResyncFailed);
    }
    reply_pending_ = true;
    if (read_reply() != 220) {
        return give_up(qnErrorServerResyncFailed);
    }
    if (was_secure && explicit_tls && auth_tls() != 0) {
        return give_up(qnErrorServerResyncFailed);
    }
    connected_ = true;
    set_status(Status::Idle);
    if (proxy_type_ != ftpProxyTypeNone && proxy_steps() != 0) {
        return give_up(qnErrorProxyResyncFailed);
    }
    if (proxy_type_ != ftpProxyTypeFtpOther && !user_.empty()) {
        const std::optional<std::string_view> acct =
            has_account_ ? std::optional<std::string_view>(account_) : std::nullopt;
        const std::string who = user_;
        const SecretString pw = password_;
        if (login(who, pw, acct) < 0) {
            return give_up(qnErrorServerResyncFailed);
        }
    }
    if (!directory.empty()) {
        (void)change_directory(directory);
    }
    set_last_error(0);
    return 200;
}

// ---------------------------------------------------------------- library

Library& client_library() {
    static Library library("Quillnet File Transfer Protocol Library");
    return library;
}

HandleTable<ClientSession>& client_sessions() {
    static HandleTable<ClientSession> table(client_library().lock(),
                                            make_handle_base(static_cast<std::uint64_t>(now_ms())));
    return table;
}

namespace {

std::int32_t allocate_and_open(const std::function<ErrorCode(ClientSession&)>& open,
                               SessionEvents events) {
    auto record = std::make_shared<ClientSession>();
    record->set_events(std::move(events));
    const std::int32_t handle = client_sessions().allocate(record);
    if (handle < 0) {
        return -1;
    }
    if (const ErrorCode e = open(*record); e != 0) {
        client_sessions().free(handle);
        set_last_error(e);
        return -1;
    }
    return handle;
}

}  // namespace

std::int32_t connect(const ConnectParams& params, SessionEvents events) {
    return allocate_and_open([&](ClientSession& s) { return s.open(params); }, std::move(events));
}

std::int32_t proxy_connect(const ConnectParams& target, const ProxyParams& proxy,
                           SessionEvents events) {
    return allocate_and_open([&](ClientSession& s) { return s.open_proxy(target, proxy); },
                             std::move(events));
}

std::shared_ptr<ClientSession> session(std::int32_t handle) {
    return client_sessions().lookup(handle);
}

int disconnect(std::int32_t handle) {
    auto s = client_sessions().lookup(handle);
    if (!s) {
        return -1;
    }
    s->close();
    client_sessions().free(handle);
    return 0;
}

int cancel(std::int32_t handle) {
    if (handle == -1) {
        return fail(qnErrorOperationNotBlocking);
    }
    auto s = client_sessions().lookup_unchecked(handle);
    if (!s) {
        return -1;
    }
    s->cancel();
    return 0;
}

}  // namespace quill::ftpclient
