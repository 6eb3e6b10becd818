// Properties of FtpClient.
#include <algorithm>
#include <cstdio>

#include "ftpclient/control/ftp_client_impl.h"
#include "ftpclient/tasks.h"
#include "netfoundation/address.h"
#include "netfoundation/errors.h"

namespace quill {

namespace {

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kSecureBits = ftpOptionSecure | ftpOptionExplicitSSL;

std::int32_t clamp32(std::int32_t v, std::int32_t lo, std::int32_t hi) {
    return std::max(lo, std::min(v, hi));
}

// An engine refusal of a value applied to the session.
std::int32_t engine_result(long rc) {
    if (rc >= 0) {
        return kOk;
    }
    const std::int32_t n = client_error_number(net::error_code(net::last_error()));
    return n != 0 ? n : kErrorInvalidPropertyValue;
}

// A value checked against its range and handed to a connected session
// (whose refusal keeps the old value), then kept for the next connect.
template <class Apply>
std::int32_t put_session_value(bool connected, std::int32_t v, std::int32_t lowest,
                               std::int32_t highest, std::int32_t& kept, Apply&& apply) {
    if (v < lowest || v > highest) {
        return kErrorInvalidPropertyValue;
    }
    if (connected) {
        if (const std::int32_t e = apply(); e != 0) {
            return e;
        }
    }
    kept = v;
    return kOk;
}

}  // namespace

#define QUILL_RUNTIME_GET()           \
    if (!impl_->user_mode) {          \
        return kErrorGetNotPermitted; \
    }

// A background operation owns the session until it ends: values that act on
// the session wait for that.
#define QUILL_NOT_WHILE_BUSY()        \
    if (impl_->busy) {                \
        return kErrorSetNotPermitted; \
    }

#define QUILL_STORED(Name, Type, field)                 \
    std::int32_t FtpClient::get_##Name(Type& v) const { \
        QUILL_RUNTIME_GET();                            \
        v = impl_->props.field;                         \
        return kOk;                                     \
    }                                                   \
    std::int32_t FtpClient::put_##Name(const Type& v) { \
        impl_->props.field = v;                         \
        return kOk;                                     \
    }
#define QUILL_STORED_VALUE(Name, Type, field)           \
    std::int32_t FtpClient::get_##Name(Type& v) const { \
        QUILL_RUNTIME_GET();                            \
        v = impl_->props.field;                         \
        return kOk;                                     \
    }                                                   \
    std::int32_t FtpClient::put_##Name(Type v) {        \
        impl_->props.field = v;                         \
        return kOk;                                     \
    }

#define QUILL_SECRET(Name, field)                              \
    std::int32_t FtpClient::get_##Name(std::string& v) const { \
        QUILL_RUNTIME_GET();                                   \
        v = std::string(impl_->props.field.view());            \
        return kOk;                                            \
    }                                                          \
    std::int32_t FtpClient::put_##Name(const std::string& v) { \
        impl_->props.field = net::SecretString(v);             \
        return kOk;                                            \
    }

// ---- values the control only stores ----
QUILL_STORED_VALUE(Enabled, bool, enabled)
QUILL_STORED(Account, std::string, account)
QUILL_STORED_VALUE(AutoResolve, bool, auto_resolve)
QUILL_STORED(CertificateName, std::string, certificate_name)
QUILL_SECRET(CertificatePassword, certificate_password)
QUILL_STORED(CertificateStore, std::string, certificate_store)
QUILL_STORED(CertificateUser, std::string, certificate_user)
QUILL_STORED_VALUE(Compression, bool, compression)
QUILL_STORED(FileMask, std::string, file_mask)
QUILL_STORED_VALUE(Localize, bool, localize)
QUILL_STORED_VALUE(ParseList, bool, parse_list)
QUILL_SECRET(Password, password)
QUILL_STORED(PrivateKey, std::string, private_key)
QUILL_STORED(ProxyHost, std::string, proxy_host)
QUILL_SECRET(ProxyPassword, proxy_password)
QUILL_STORED(ProxyUser, std::string, proxy_user)
QUILL_STORED(RemoteFile, std::string, remote_file)
QUILL_STORED(RemotePath, std::string, remote_path)
QUILL_STORED_VALUE(ThrowError, bool, throw_error)
QUILL_STORED_VALUE(TimeZone, std::int32_t, time_zone)
QUILL_STORED(UserName, std::string, user_name)
QUILL_SECRET(PrivateKeyPassword, private_key_password)
QUILL_STORED(KnownHostsFile, std::string, known_hosts_file)
QUILL_STORED(TrustedCAFile, std::string, trusted_ca_file)
QUILL_STORED(TrustedCAPath, std::string, trusted_ca_path)
QUILL_STORED_VALUE(KeepPartial, bool, keep_partial)

// ---- values with rules ----

std::int32_t FtpClient::get_ActivePort(std::int32_t Index, std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    if (Index != 0 && Index != 1) {
        return kErrorInvalidPropertyIndex;
    }
    if (impl_->idle_session()) {
        const auto [low, high] = impl_->session->active_ports();
        v = Index == 0 ? low : high;
    } else {
        v = Index == 0 ? impl_->props.active_low : impl_->props.active_high;
    }
    return kOk;
}

std::int32_t FtpClient::put_ActivePort(std::int32_t Index, std::int32_t v) {
    QUILL_NOT_WHILE_BUSY();
    if (Index != 0 && Index != 1) {
        return kErrorInvalidPropertyIndex;
    }
    if (v < 1 || v > 65535) {
        return kErrorInvalidPropertyValue;
    }
    (Index == 0 ? impl_->props.active_low : impl_->props.active_high) = v;
    if (impl_->connected()) {
        return engine_result(
            impl_->session->set_active_ports(impl_->props.active_low, impl_->props.active_high));
    }
    return kOk;
}

std::int32_t FtpClient::get_Blocking(bool& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.blocking;
    return kOk;
}

std::int32_t FtpClient::put_Blocking(bool v) {
    // The thread's dispatcher stands for the control window, so a switch
    // while connected always has its notification target.
    impl_->props.blocking = v;
    impl_->all_events.store(!v);
    return kOk;
}

std::int32_t FtpClient::get_BufferSize(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->idle_session() ? static_cast<std::int32_t>(impl_->session->buffer_size())
                           : impl_->props.buffer_size;
    return kOk;
}

std::int32_t FtpClient::put_BufferSize(std::int32_t v) {
    QUILL_NOT_WHILE_BUSY();
    if (v < 0) {
        return kErrorInvalidPropertyValue;
    }
    impl_->props.buffer_size = clamp32(v, 256, 1048576);
    if (impl_->connected()) {
        return engine_result(
            impl_->session->set_buffer_size(static_cast<std::size_t>(impl_->props.buffer_size)));
    }
    return kOk;
}

std::int32_t FtpClient::get_CertificateExpires(std::string& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->security.certificateExpires.year == 0
            ? std::string()
            : format_date(impl_->security.certificateExpires);
    return kOk;
}

std::int32_t FtpClient::get_CertificateIssued(std::string& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->security.certificateIssued.year == 0
            ? std::string()
            : format_date(impl_->security.certificateIssued);
    return kOk;
}

std::int32_t FtpClient::get_CertificateIssuer(std::string& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->security_issuer;
    return kOk;
}

std::int32_t FtpClient::get_CertificateSubject(std::string& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->security_subject;
    return kOk;
}

std::int32_t FtpClient::get_CertificateStatus(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->connected() ? static_cast<std::int32_t>(impl_->security.certificateStatus) : 0;
    return kOk;
}

std::int32_t FtpClient::get_ChannelMode(std::int32_t Index, std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    if (Index != 0 && Index != 1) {
        return kErrorInvalidPropertyIndex;
    }
    v = impl_->idle_session() ? impl_->session->channel_mode(Index)
                              : impl_->props.channel_mode[Index];
    return kOk;
}

std::int32_t FtpClient::put_ChannelMode(std::int32_t Index, std::int32_t v) {
    QUILL_NOT_WHILE_BUSY();
    if (Index != 0 && Index != 1) {
        return kErrorInvalidPropertyIndex;
    }
    if (v != 0 && v != 1) {
        return kErrorInvalidPropertyValue;
    }
    if (impl_->connected()) {
        if (const std::int32_t e = engine_result(impl_->session->set_channel_mode(Index, v));
            e != 0) {
            return e;
        }
    }
    impl_->props.channel_mode[Index] = v;
    return kOk;
}

std::int32_t FtpClient::get_CipherStrength(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = static_cast<std::int32_t>(impl_->security.cipherStrength);
    return kOk;
}

std::int32_t FtpClient::get_Connected(bool& v) const {
    return get_IsConnected(v);
}

std::int32_t FtpClient::get_DirectoryFormat(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->idle_session() ? impl_->session->directory_format() : impl_->props.directory_format;
    return kOk;
}

std::int32_t FtpClient::put_DirectoryFormat(std::int32_t v) {
    QUILL_NOT_WHILE_BUSY();
    return put_session_value(impl_->connected(), v, 0, 7, impl_->props.directory_format, [&] {
        return engine_result(impl_->session->set_directory_format(v));
    });
}

std::int32_t FtpClient::get_Encoding(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.encoding;
    return kOk;
}

std::int32_t FtpClient::put_Encoding(std::int32_t v) {
    QUILL_NOT_WHILE_BUSY();
    return put_session_value(impl_->connected(), v, 0, 2, impl_->props.encoding,
                             [&] { return engine_result(impl_->session->set_encoding(v)); });
}

std::int32_t FtpClient::get_Features(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->idle_session() ? static_cast<std::int32_t>(impl_->session->features())
                           : impl_->props.features;
    return kOk;
}

std::int32_t FtpClient::put_Features(std::int32_t v) {
    impl_->props.features = v;
    impl_->props.features_set = true;
    return kOk;
}

std::int32_t FtpClient::get_FileType(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.file_type;
    return kOk;
}

std::int32_t FtpClient::put_FileType(std::int32_t v) {
    QUILL_NOT_WHILE_BUSY();
    return put_session_value(impl_->connected(), v, 0, 3, impl_->props.file_type,
                             [&] { return engine_result(impl_->session->set_file_type(v)); });
}

std::int32_t FtpClient::get_Fingerprint(std::string& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->security_fingerprint;
    return kOk;
}

std::int32_t FtpClient::get_Handle(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->handle;
    return kOk;
}

std::int32_t FtpClient::get_HashStrength(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = static_cast<std::int32_t>(impl_->security.hashStrength);
    return kOk;
}

std::int32_t FtpClient::get_HostAddress(std::string& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.host_address;
    if (v.empty() && impl_->connected() && !impl_->props.host_name.empty()) {
        net::AddressRecord a;
        if (net::resolve_host(0, impl_->props.host_name, a) >= 0) {
            v = net::format_address(a);
        }
    }
    return kOk;
}

std::int32_t FtpClient::put_HostAddress(const std::string& v) {
    if (v.empty()) {
        impl_->props.host_address.clear();
        return kOk;
    }
    net::AddressRecord a;
    if (net::parse_address(v, 0, a) < 0) {
        return client_error_number(net::error_code(net::last_error()));
    }
    impl_->props.host_address = net::format_address(a);
    impl_->props.host_name.clear();
    if (impl_->props.auto_resolve) {
        impl_->props.host_name = net::reverse_lookup(a);
    }
    return kOk;
}

std::int32_t FtpClient::get_HostName(std::string& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.host_name;
    return kOk;
}

std::int32_t FtpClient::put_HostName(const std::string& v) {
    impl_->props.host_address.clear();
    net::AddressRecord a;
    if (!v.empty() && net::parse_address(v, 0, a) >= 0) {
        impl_->props.host_address = net::format_address(a);
        impl_->props.host_name = impl_->props.auto_resolve ? net::reverse_lookup(a) : std::string();
        return kOk;
    }
    impl_->props.host_name = v;
    if (!v.empty() && impl_->props.auto_resolve && net::resolve_host(0, v, a) >= 0) {
        impl_->props.host_address = net::format_address(a);
    }
    return kOk;
}

std::int32_t FtpClient::get_IsBlocked(bool& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->busy;
    if (!v && impl_->connected()) {
        const auto st = impl_->session->status();
        v = st != ftpclient::Status::Idle && st != ftpclient::Status::Unused;
    }
    return kOk;
}

std::int32_t FtpClient::get_IsConnected(bool& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->connected();
    return kOk;
}

std::int32_t FtpClient::get_IsInitialized(bool& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->initialised;
    return kOk;
}

std::int32_t FtpClient::get_IsReadable(bool& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->idle_session() && impl_->session->readable();
    return kOk;
}

std::int32_t FtpClient::get_IsWritable(bool& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->idle_session() && impl_->session->writable();
    return kOk;
}

std::int32_t FtpClient::get_KeepAlive(bool& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.keep_alive;
    return kOk;
}

std::int32_t FtpClient::put_KeepAlive(bool v) {
    QUILL_NOT_WHILE_BUSY();
    if (impl_->connected()) {
        if (const std::int32_t e = engine_result(impl_->session->set_keep_alive(v)); e != 0) {
            return e;
        }
    }
    impl_->props.keep_alive = v;
    impl_->props.options = v ? (impl_->props.options | ftpOptionKeepAlive)
                             : (impl_->props.options & ~ftpOptionKeepAlive);
    return kOk;
}

std::int32_t FtpClient::get_LastError(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->last_error == 0 ? 0
                               : client_error_number(static_cast<std::uint32_t>(impl_->last_error));
    return kOk;
}

std::int32_t FtpClient::put_LastError(std::int32_t v) {
    impl_->last_error = v == 0 ? 0 : kAutomationErrorBase + (v & 0xFFFF);
    return kOk;
}

std::int32_t FtpClient::get_LastErrorString(std::string& v) const {
    QUILL_RUNTIME_GET();
    const std::int32_t n = impl_->last_error == 0
                               ? 0
                               : client_error_number(static_cast<std::uint32_t>(impl_->last_error));
    v = ErrorText(n);
    return kOk;
}

std::int32_t FtpClient::get_LocalAddress(std::string& v) const {
    QUILL_RUNTIME_GET();
    net::Endpoint local;
    if (impl_->connected() && impl_->session->local_endpoint(local) == 0) {
        v = net::format_address(local.address);
        return kOk;
    }
    net::AddressRecord a;
    v = net::local_host_address(0, a) >= 0 ? net::format_address(a) : std::string();
    return kOk;
}

std::int32_t FtpClient::get_LocalName(std::string& v) const {
    QUILL_RUNTIME_GET();
    v = net::local_host_name();
    return kOk;
}

std::int32_t FtpClient::get_LocalPort(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    net::Endpoint local;
    v = impl_->connected() && impl_->session->local_endpoint(local) == 0 ? local.port : 0;
    return kOk;
}

std::int32_t FtpClient::get_Options(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.options;
    return kOk;
}

std::int32_t FtpClient::put_Options(std::int32_t v) {
    if ((v & ftpOptionExplicitSSL) != 0) {
        v |= ftpOptionSecure;
    }
    impl_->props.options = v;
    if ((v & ftpOptionKeepAlive) != 0) {
        impl_->props.keep_alive = true;
    }
    if ((v & ftpOptionPassive) != 0) {
        impl_->props.passive = true;
    }
    if ((v & ftpOptionSecure) != 0) {
        impl_->props.secure = true;
    }
    return kOk;
}

std::int32_t FtpClient::get_Passive(bool& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.passive;
    return kOk;
}

std::int32_t FtpClient::put_Passive(bool v) {
    QUILL_NOT_WHILE_BUSY();
    impl_->props.passive = v;
    impl_->props.options =
        v ? (impl_->props.options | ftpOptionPassive) : (impl_->props.options & ~ftpOptionPassive);
    if (impl_->connected()) {
        impl_->session->set_passive(v);
    }
    return kOk;
}

std::int32_t FtpClient::get_Priority(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.priority;
    return kOk;
}

std::int32_t FtpClient::put_Priority(std::int32_t v) {
    QUILL_NOT_WHILE_BUSY();
    return put_session_value(impl_->connected(), v, ftpPriorityLowest, ftpPriorityHighest,
                             impl_->props.priority,
                             [&] { return engine_result(impl_->session->set_priority(v)); });
}

std::int32_t FtpClient::get_ProxyPort(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.proxy_port;
    return kOk;
}

std::int32_t FtpClient::put_ProxyPort(std::int32_t v) {
    if (v < 0 || v > 65535) {
        return kErrorInvalidPropertyValue;
    }
    impl_->props.proxy_port = v;
    return kOk;
}

std::int32_t FtpClient::get_ProxyType(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.proxy_type;
    return kOk;
}

std::int32_t FtpClient::put_ProxyType(std::int32_t v) {
    if ((v < 0 || v > 4) && v != ftpProxyTypeFtpOther) {
        return kErrorInvalidPropertyValue;
    }
    impl_->props.proxy_type = v;
    return kOk;
}

std::int32_t FtpClient::get_RemotePort(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.remote_port;
    return kOk;
}

std::int32_t FtpClient::put_RemotePort(std::int32_t v) {
    if (v < 1 || v > 65535) {
        return kErrorInvalidPropertyValue;
    }
    if (impl_->connected()) {
        return kErrorSetNotPermitted;
    }
    impl_->props.remote_port = v;
    return kOk;
}

std::int32_t FtpClient::get_RemoteService(std::string& v) const {
    QUILL_RUNTIME_GET();
    const int port = impl_->props.remote_port != 0 ? impl_->props.remote_port : 21;
    v = net::service_name(port);
    if (v.empty()) {
        v = std::to_string(port);
    }
    return kOk;
}

std::int32_t FtpClient::put_RemoteService(const std::string& v) {
    if (impl_->connected()) {
        return kErrorSetNotPermitted;
    }
    const int port = net::service_port(v);
    if (port <= 0 || port > 65535) {
        return kErrorInvalidPropertyValue;
    }
    impl_->props.remote_port = port;
    return kOk;
}

std::int32_t FtpClient::get_ResultCode(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->busy      ? impl_->delivered_reply_code
        : impl_->session ? impl_->session->last_reply_code()
                         : impl_->kept_reply_code;
    return kOk;
}

std::int32_t FtpClient::get_ResultString(std::string& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->busy      ? impl_->delivered_reply_text
        : impl_->session ? impl_->session->last_reply_text()
                         : impl_->kept_reply_text;
    return kOk;
}

std::int32_t FtpClient::get_ConnectStep(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->connect_step;
    return kOk;
}

std::int32_t FtpClient::get_LastCommand(std::string& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->session ? impl_->session->last_command_line() : impl_->kept_command;
    return kOk;
}

std::int32_t FtpClient::get_SecureVersion(std::string& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->connected() ? impl_->session->tls_version() : std::string();
    return kOk;
}

std::int32_t FtpClient::get_CommandCount(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    const std::uint64_t n = impl_->session ? impl_->session->commands_sent() : impl_->kept_commands;
    v = static_cast<std::int32_t>(std::min<std::uint64_t>(n, 0x7FFFFFFF));
    return kOk;
}

std::int32_t FtpClient::get_Secure(bool& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.secure;
    return kOk;
}

std::int32_t FtpClient::put_Secure(bool v) {
    ClientProperties& p = impl_->props;
    p.secure = v;
    if (v) {
        p.options |= ftpOptionSecure;
        if (p.secure_protocol == 0) {
            p.secure_protocol = qnSecureProtocolTLS1;
        }
    } else {
        p.options &= ~kSecureBits;
    }
    return kOk;
}

std::int32_t FtpClient::get_SecureCipher(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = static_cast<std::int32_t>(impl_->security.cipher);
    return kOk;
}

std::int32_t FtpClient::get_SecureHash(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = static_cast<std::int32_t>(impl_->security.hash);
    return kOk;
}

std::int32_t FtpClient::get_SecureKeyExchange(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = static_cast<std::int32_t>(impl_->security.keyExchange);
    return kOk;
}

std::int32_t FtpClient::get_SecureProtocol(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    if (impl_->connected()) {
        v = static_cast<std::int32_t>(impl_->security.protocol);
    } else {
        v = impl_->props.secure ? impl_->props.secure_protocol : 0;
    }
    return kOk;
}

std::int32_t FtpClient::put_SecureProtocol(std::int32_t v) {
    if (impl_->connected()) {
        return client_error_number(net::qnErrorAlreadyConnected);
    }
    ClientProperties& p = impl_->props;
    p.secure_protocol = v;
    if (v != 0) {
        p.secure = true;
        p.options |= ftpOptionSecure;
        if ((v & (16 | 32)) != 0) {
            p.options |= ftpOptionSecureShell;
        } else {
            p.options &= ~ftpOptionSecureShell;
        }
    } else {
        p.secure = false;
        p.options &= ~ftpOptionSecure;
    }
    return kOk;
}

std::int32_t FtpClient::get_State(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->connected() ? static_cast<std::int32_t>(impl_->session->status()) : 0;
    return kOk;
}

std::int32_t FtpClient::get_System(std::string& v) const {
    QUILL_RUNTIME_GET();
    v.clear();
    if (impl_->connected() && !impl_->busy) {
        impl_->session->system(&v);
    }
    return kOk;
}

std::int32_t FtpClient::get_TaskCount(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = static_cast<std::int32_t>(impl_->tasks.size());
    return kOk;
}

std::int32_t FtpClient::get_TaskId(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = static_cast<std::int32_t>(impl_->last_task);
    return kOk;
}

std::int32_t FtpClient::get_TaskList(std::int32_t Index, std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    if (Index < 0 || static_cast<std::size_t>(Index) >= impl_->tasks.size()) {
        return kErrorInvalidPropertyIndex;
    }
    v = static_cast<std::int32_t>(impl_->tasks[static_cast<std::size_t>(Index)]);
    return kOk;
}

std::int32_t FtpClient::get_Timeout(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.timeout;
    return kOk;
}

std::int32_t FtpClient::put_Timeout(std::int32_t v) {
    QUILL_NOT_WHILE_BUSY();
    if (v < 0) {
        return kErrorInvalidPropertyValue;
    }
    impl_->props.timeout = std::min(v, 86400);
    if (impl_->connected()) {
        impl_->session->set_timeout(impl_->props.timeout);
    }
    return kOk;
}

std::int32_t FtpClient::get_Trace(bool& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.trace;
    return kOk;
}

std::int32_t FtpClient::put_Trace(bool v) {
    impl_->props.trace = v;
    impl_->apply_trace();
    return kOk;
}

std::int32_t FtpClient::get_TraceFile(std::string& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.trace_file;
    return kOk;
}

std::int32_t FtpClient::put_TraceFile(const std::string& v) {
    impl_->props.trace_file = v;
    if (impl_->props.trace) {
        impl_->apply_trace();
    }
    return kOk;
}

std::int32_t FtpClient::get_TraceFlags(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.trace_flags;
    return kOk;
}

std::int32_t FtpClient::put_TraceFlags(std::int32_t v) {
    impl_->props.trace_flags = v;
    if (impl_->props.trace) {
        impl_->apply_trace();
    }
    return kOk;
}

std::int32_t FtpClient::get_TransferBytes(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = 0;
    if (impl_->session) {
        ftpclient::TransferStatus st = impl_->delivered_status;
        if (!impl_->busy) {
            impl_->session->statistics(st);
        }
        v = static_cast<std::int32_t>(std::min<std::uint64_t>(st.bytes_copied, 0x7FFFFFFF));
    }
    return kOk;
}

std::int32_t FtpClient::get_TransferTime(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = 0;
    if (impl_->session) {
        ftpclient::TransferStatus st = impl_->delivered_status;
        if (!impl_->busy) {
            impl_->session->statistics(st);
        }
        v = static_cast<std::int32_t>(st.seconds_elapsed);
    }
    return kOk;
}

std::int32_t FtpClient::get_URL(std::string& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->build_url();
    return kOk;
}

std::int32_t FtpClient::put_URL(const std::string& v) {
    return impl_->apply_url(v) == 0 ? kOk : kErrorInvalidPropertyValue;
}

std::int32_t FtpClient::get_Version(std::string& v) const {
    QUILL_RUNTIME_GET();
    v = kClientControlVersion;
    return kOk;
}

std::int32_t FtpClient::get_HostKeyPolicy(std::int32_t& v) const {
    QUILL_RUNTIME_GET();
    v = impl_->props.host_key_policy;
    return kOk;
}

std::int32_t FtpClient::put_HostKeyPolicy(std::int32_t v) {
    if (v != ftpHostKeyAcceptNew && v != ftpHostKeyStrict) {
        return kErrorInvalidPropertyValue;
    }
    impl_->props.host_key_policy = v;
    return kOk;
}

}  // namespace quill
