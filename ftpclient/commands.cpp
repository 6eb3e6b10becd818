// Commands on an open session: login, system and feature detection,
// directories, encoding, channel protection and keep-alive.
#include <array>
#include <optional>

#include "ftpclient/keepalive.h"
#include "ftpclient/session.h"
#include "ftpclient/session_util.h"
#include "netfoundation/secure/socket_driver.h"

namespace quill::ftpclient {

using namespace quill::net;
using namespace detail;

// ---------------------------------------------------------------- login

int ClientSession::user(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameText) {
        return failed(qnErrorInvalidUserName);
    }
    std::string sent(name);
    if (proxy_type_ == ftpProxyTypeFtpUser || proxy_type_ == ftpProxyTypeFtpLogin) {
        sent += '@';
        sent += host_;
    }
    user_ = std::string(name);
    const int r = command("USER", sent);
    if (r > 0 && r != 331 && r != 332) {
        logged_in_ = true;
    }
    return r;
}

int ClientSession::pass(const SecretString& password) {
    if (password.size() > kMaxNameText) {
        return failed(qnErrorInvalidPassword);
    }
    if (has_line_breakers(std::string_view(password.c_str(), password.size()))) {
        return failed(qnErrorInvalidPassword);
    }
    password_ = password;
    const int r = command("PASS", std::string_view(password.c_str(), password.size()));
    if (r > 0 && r != 332) {
        logged_in_ = true;
    }
    return r;
}

int ClientSession::account(std::optional<std::string_view> acct) {
    if (acct && acct->size() > kMaxNameText) {
        return failed(qnErrorInvalidAccount);
    }
    has_account_ = acct.has_value();
    account_ = acct ? std::string(*acct) : std::string();
    const int r = command("ACCT", acct ? *acct : std::string_view());
    if (r > 0) {
        logged_in_ = true;
    }
    return r;
}

int ClientSession::login(std::string_view name, const SecretString& password,
                         std::optional<std::string_view> acct) {
    if (ssh_) {
        return failed(qnErrorOperationNotSupported);
    }
    if (logged_in_) {
        return failed(qnErrorAlreadyAuthenticated);
    }
    std::string who = name.empty() ? std::string("anonymous") : std::string(name);
    SecretString pw = password;
    // Anonymous servers want some password (an address, by custom); a bare
    // PASS is refused by most of them.
    if (pw.empty() && upper(who) == "ANONYMOUS") {
        pw = "anon@";
    }
    int r = user(who);
    if (r < 0) {
        return -1;
    }
    // A refused password or account fails the login as such, whatever code
    // the server refuses it with (530, or 430 and others).
    const auto refused = [this] {
        if (last_code_ >= 400) {
            logged_in_ = false;
            return failed(qnErrorAuthenticationFailed);
        }
        return -1;
    };
    if (r >= 300 && r <= 399) {
        r = pass(pw);
        if (r < 0) {
            return refused();
        }
        if (r >= 300 && r <= 399) {
            r = account(acct);
            if (r < 0) {
                return refused();
            }
        }
    }
    if (r >= 400) {
        logged_in_ = false;
        return failed(qnErrorAuthenticationFailed);
    }
    logged_in_ = true;
    request_features();
    (void)command("TYPE", "I");
    current_type_ = ftpFileTypeImage;
    set_last_error(0);
    return r;
}

int ClientSession::reinitialise() {
    logged_in_ = false;
    first_command_done_ = false;
    return command("REIN");
}

// ---------------------------------------------------------------- detection

int ClientSession::system(std::string* text) {
    if (ssh_ || (options.load() & kOptionSkipDetection) != 0) {
        system_type_ = ftpSystemUNIX;
        if (text)
            *text = "UNIX Type: L8";
        return 215;
    }
    const int r = command("SYST");
    if (r >= 200 && r <= 299) {
        if (text)
            *text = reply_text_;
        system_type_ = ftpSystemOther;
        const std::string u = upper(reply_text_);
        struct Rule {
            const char* word;
            std::int32_t type;
            std::uint32_t off;
        };
        static constexpr std::array<Rule, 5> kRules = {{
            {"UNIX", ftpSystemUNIX, 0},
            {"MS-DOS", ftpSystemMSDOS, 0x65},
            {"WINDOWS", ftpSystemWINDOWS, 0x65},
            {"VMS", ftpSystemVMS, 0x42},
            {"NETWARE", ftpSystemNETWARE, 0x62},
        }};
        for (const auto& rule : kRules) {
            if (u.find(rule.word) != std::string::npos) {
                system_type_ = rule.type;
                features_ &= ~rule.off;
                break;
            }
        }
        return r;
    }
    if (system_type_ == ftpSystemUnknown && logged_in_) {
        system_type_ = ftpSystemOther;
    }
    return r;
}

std::int32_t ClientSession::system_type() {
    if (ssh_)
        return ftpSystemUNIX;
    if (system_type_ != ftpSystemUnknown)
        return system_type_;
    if (system() < 0 && system_type_ == ftpSystemUnknown)
        return -1;
    return system_type_;
}

int ClientSession::request_features() {
    if (features_requested_) {
        return static_cast<int>(features_);
    }
    features_requested_ = true;
    PreserveLastError keep;
    const int r = command("FEAT");
    if (r >= 200 && r <= 299) {
        const std::string u = upper(reply_text_);
        struct Feature {
            const char* word;
            std::uint32_t bit;
        };
        static constexpr std::array<Feature, 18> kFeatures = {{
            {"SIZE", ftpFeatureSIZE},
            {"STAT", ftpFeatureSTAT},
            {"MDTM", ftpFeatureMDTM},
            {"REST", ftpFeatureREST},
            {"AUTH", ftpFeatureAUTH},
            {"PBSZ", ftpFeaturePBSZ},
            {"PROT", ftpFeaturePROT},
            {"CCC", ftpFeatureCCC},
            {"MLST", ftpFeatureMLST},
            {"MFMT", ftpFeatureMFMT},
            {"XCRC", ftpFeatureXCRC},
            {"XMD5", ftpFeatureXMD5},
            {"LANG", ftpFeatureLANG},
            {"UTF8", ftpFeatureUTF8},
            {"XQUOTA", ftpFeatureXQUOTA},
            {"EPRT", kFeatureEPRT},
            {"EPSV", kFeatureEPSV},
            {"TVFS", kFeatureTVFS},
        }};
        for (const auto& f : kFeatures) {
            if (u.find(f.word) != std::string::npos) {
                features_ |= f.bit;
            }
        }
        if ((features_ & (ftpFeatureMFMT | ftpFeatureMDTM)) == 0) {
            features_ |= ftpFeatureMDTM | ftpFeatureUTIME;
        }
    }
    return static_cast<int>(features_);
}

std::uint32_t ClientSession::features() {
    if (!ssh_ && logged_in_) {
        request_features();
    }
    return features_;
}

std::uint32_t ClientSession::set_features(std::uint32_t bits) {
    return std::exchange(features_, bits);
}

// ---------------------------------------------------------------- directories

int ClientSession::current_directory(std::string& out) {
    if (ssh_) {
        out = cwd_ = ssh_->current_directory();
        return 257;
    }
    if (!logged_in_) {
        return failed(qnErrorAuthenticationRequired);
    }
    const int r = command("PWD");
    if (r < 0) {
        return -1;
    }
    if (r >= 200 && r <= 299) {
        std::string dir;
        const std::size_t q = reply_text_.find('"');
        if (q != std::string::npos) {
            for (std::size_t i = q + 1; i < reply_text_.size(); ++i) {
                if (reply_text_[i] == '"') {
                    if (i + 1 < reply_text_.size() && reply_text_[i + 1] == '"') {
                        dir.push_back('"');
                        ++i;
                        continue;
                    }
                    break;
                }
                dir.push_back(reply_text_[i]);
            }
        } else {
            // Servers that answer without quotes: the first word.
            dir = reply_text_.substr(0, reply_text_.find(' '));
        }
        cut_to(dir, kMaxDirectoryText);
        cwd_ = dir;
        out = dir;
    }
    return r;
}

int ClientSession::change_directory(std::string_view path) {
    if (path.empty()) {
        return failed(qnErrorDirectoryNotFound);
    }
    std::string p(path);
    if (ssh_) {
        const ErrorCode e = ssh_->change_directory(p);
        ssh_reply();
        if (e != 0) {
            return ssh_failed(e);
        }
        last_code_ = 250;
        cwd_ = ssh_->current_directory();
        return 250;
    }
    const std::int32_t type = system_type();
    if ((type == ftpSystemUNIX || type == ftpSystemWINDOWS) && p.size() >= 2 &&
        (p.back() == '/' || p.back() == '\\')) {
        p.pop_back();
    }
    const int r = command("CWD", p);
    if (r < 0) {
        return -1;
    }
    cwd_.clear();
    std::string ignored;
    (void)current_directory(ignored);
    set_last_error(0);
    return r;
}

int ClientSession::set_encoding(std::int32_t encoding) {
    if (encoding < 0 || encoding > 2) {
        return failed(qnErrorInvalidParameter);
    }
    if (!ssh_ && connected_ && (features() & ftpFeatureUTF8) != 0 && encoding != encoding_) {
        const int r = command("OPTS", encoding == ftpEncodingUTF8 ? "UTF8 ON" : "UTF8 OFF");
        if (r < 0 && encoding == ftpEncodingUTF8) {
            features_ &= ~ftpFeatureUTF8;
            return failed(qnErrorFeatureNotSupported);
        }
    } else if (!ssh_ && encoding == ftpEncodingUTF8 && (features_ & ftpFeatureUTF8) == 0) {
        return failed(qnErrorFeatureNotSupported);
    }
    encoding_ = encoding;
    return 0;
}

// ---------------------------------------------------------------- protection

void ClientSession::protect_channels() {
    if (!pbsz_sent_ && (features_ & ftpFeaturePBSZ) != 0) {
        pbsz_sent_ = true;
        const int r = command("PBSZ", "0");
        if (r < 200 || r > 299) {
            features_ &= ~ftpFeaturePBSZ;
        }
    }
    if ((features_ & ftpFeaturePROT) != 0) {
        const int r = command("PROT", secure_data_ ? "P" : "C");
        if (r < 200 || r > 299) {
            features_ &= ~ftpFeaturePROT;
        }
    }
}

int ClientSession::channel_mode(int channel) {
    if (channel == 0)
        return secure_command_ ? 1 : 0;
    if (channel == 1)
        return secure_data_ ? 1 : 0;
    return failed(qnErrorInvalidParameter);
}

int ClientSession::set_channel_mode(int channel, int mode) {
    if (ssh_) {
        return failed(qnErrorOperationNotSupported);
    }
    if ((channel != 0 && channel != 1) || (mode != 0 && mode != 1)) {
        return failed(qnErrorInvalidParameter);
    }
    const int previous = channel_mode(channel);
    if (channel == 1) {
        if (mode == 1 && !credentials_) {
            return failed(qnErrorSecurityNotInitialized);
        }
        secure_data_ = mode == 1;
        return previous;
    }
    if (mode == 1) {
        return failed(secure_command_ ? qnErrorOperationNotSupported
                                      : qnErrorSecurityNotInitialized);
    }
    if (!secure_command_) {
        return previous;
    }
    if ((features_ & ftpFeatureCCC) == 0) {
        return failed(qnErrorFeatureNotSupported);
    }
    protect_channels();
    const int r = command("CCC");
    if (r >= 200 && r <= 299) {
        // The server ends TLS on its side: answer its close notification and
        // read up to it, so no TLS bytes are left to be taken for replies.
        if (control_tls_) {
            PreserveLastError keep;
            (void)tls_shutdown(control_, *control_tls_, timeout(), wait_options());
            std::array<std::uint8_t, 256> scratch{};
            while (!control_tls_->peer_closed()) {
                const IoResult rr = tls_read(control_, *control_tls_, scratch.data(),
                                             scratch.size(), Timeout::seconds(5), wait_options());
                if (!rr.ok() || rr.bytes == 0) {
                    break;
                }
            }
        }
        control_pos_ = control_end_ = 0;
        secure_command_ = false;
        return previous;
    }
    features_ &= ~ftpFeatureCCC;
    if (r < 0) {
        const ErrorCode e = static_cast<ErrorCode>(error_code(last_error()));
        return failed(e == qnErrorInvalidCommand ? qnErrorFeatureNotSupported : e);
    }
    return failed(qnErrorUnexpectedServerResponse);
}

std::string ClientSession::tls_version() const {
    return control_tls_ ? control_tls_->protocol_version() : std::string();
}

ErrorCode ClientSession::security_info(SecurityInfo& out) {
    if (out.size < kSecurityInfoSize) {
        return fail(qnErrorInvalidParameter), qnErrorInvalidParameter;
    }
    if (ssh_ && ssh_->security_info(out) == 0) {
        return 0;
    }
    if (!control_tls_) {
        const std::uint32_t size = out.size;
        out = SecurityInfo{};
        out.size = size;
        return 0;
    }
    return control_tls_->security_info(out);
}

ErrorCode ClientSession::local_endpoint(Endpoint& out) const {
    if (ssh_) {
        const ErrorCode e = ssh_->local_endpoint(out);
        if (e != 0) {
            set_last_error(e);
        }
        return e;
    }
    return control_.local_endpoint(out);
}

int ClientSession::data_descriptor() const {
    return data_.is_open() ? data_.descriptor() : -1;
}

void ClientSession::set_timeout(int seconds) {
    timeout_s_ = seconds <= 0 ? 20 : std::min(seconds, kMaxTimeoutSeconds);
}

bool ClientSession::canceled_step() {
    return error_code(last_error()) == qnErrorOperationCanceled;
}

void ClientSession::cancel() {
    cancel_requested_ = true;
    cancel_token_.cancel();
    if (ssh_) {
        ssh_->cancel();
    }
}

int ClientSession::set_keep_alive(bool on) {
    if (on) {
        if (weak_from_this().expired()) {
            return failed(qnErrorInvalidHandle);
        }
        options.fetch_or(ftpOptionKeepAlive);
        last_command_ms_ = now_ms();
        if (!keep_alive_.exchange(true)) {
            if (ErrorCode e = KeepAlive::instance().add(weak_from_this()); e != 0) {
                keep_alive_ = false;
                return failed(e);
            }
        }
        return 0;
    }
    options.fetch_and(~ftpOptionKeepAlive);
    if (keep_alive_.exchange(false)) {
        KeepAlive::instance().remove(this);
    }
    return 0;
}

// Runs on the keep-alive thread with the command lock held.
int ClientSession::keep_alive_noop() {
    if (control_.wait(kWaitWrite, Timeout::milliseconds(0)) != WaitResult::Ready) {
        return 0;
    }
    static constexpr std::string_view kNoop = "NOOP\r\n";
    IoResult w;
    if (control_tls_ && secure_command_) {
        w = tls_write(control_, *control_tls_, kNoop.data(), kNoop.size(), Timeout::seconds(5));
    } else {
        w = control_.write(kNoop.data(), kNoop.size(), Timeout::seconds(5));
    }
    last_command_ms_ = now_ms();
    if (!w.ok()) {
        return 0;
    }
    std::size_t got = 0;
    std::array<std::uint8_t, 256> scratch{};
    Timeout wait = Timeout::seconds(5);
    for (;;) {
        IoResult r;
        if (control_tls_ && secure_command_) {
            r = tls_read(control_, *control_tls_, scratch.data(), scratch.size(), wait);
        } else {
            r = control_.read(scratch.data(), scratch.size(), wait);
        }
        if (!r.ok() || r.bytes == 0) {
            break;
        }
        got += r.bytes;
        wait = Timeout::seconds(1);
    }
    return got > 0 ? 1 : 0;
}

}  // namespace quill::ftpclient
