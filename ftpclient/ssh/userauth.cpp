// User authentication (RFC 4252): publickey when keys are given, then
// password or keyboard-interactive (RFC 4256). The first request goes out
// right behind the service request, without a "none" query for the
// methods: the server's refusal lists them anyway.
#include <algorithm>
#include <cctype>

#include "ftpclient/ssh/messages.h"
#include "ftpclient/ssh/parse.h"
#include "ftpclient/ssh/session.h"

namespace quill::ssh {
namespace {

constexpr std::string_view kConnectionService = "ssh-connection";

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

void SshSession::start_auth() {
    Message m(msg::kServiceRequest);
    m.string(std::string_view("ssh-userauth"));
    set_state(AuthState::service_requested);
    send(m);
    first_request_due_ = true;
    if (!first_request_waits()) {
        send_first_request();
    }
}

bool SshSession::first_request_waits() const {
    // An RSA key signs by what server-sig-algs lists; a server sends that
    // EXT_INFO right behind its NEWKEYS, so it is here before the accept.
    if (!server_sig_algs_.empty()) {
        return false;
    }
    for (std::size_t i = key_index_; i < settings_.keys.size(); ++i) {
        if (!settings_.keys[i]->public_blob().empty()) {
            return settings_.keys[i]->key_type() == "ssh-rsa";
        }
    }
    return false;
}

void SshSession::send_first_request() {
    if (!first_request_due_ || auth_ != AuthState::service_requested) {
        return;
    }
    first_request_due_ = false;
    if (!settings_.keys.empty() || !settings_.password.empty()) {
        choose_method();
        return;
    }
    Message m(msg::kUserauthRequest);
    send_auth_header(m, "none");
    set_state(AuthState::none_sent);
    send(m);
}

void SshSession::send_auth_header(Message& m, std::string_view method) const {
    m.string(settings_.user).string(kConnectionService).string(method);
}

void SshSession::on_service_accept(std::uint8_t, WireReader&, std::span<const std::uint8_t>) {
    // A request still waiting for server-sig-algs goes now; one already out
    // needs nothing more.
    send_first_request();
}

bool SshSession::offered(std::string_view method) const {
    // Until the server lists its methods, each one may be there.
    return !methods_known_ || list_contains(auth_methods_, method);
}

void SshSession::auth_fail(std::uint32_t reason, std::string_view text, net::ErrorCode code) {
    disconnect(reason, text);
    error_ = code;
    error_text_ = std::string(text);
}

void SshSession::on_userauth(std::uint8_t type, WireReader& r,
                             std::span<const std::uint8_t> payload) {
    const bool waiting = auth_ > AuthState::service_requested && auth_ < AuthState::authenticated;
    if (!waiting) {
        // Late or stray authentication messages change nothing.
        return;
    }
    switch (type) {
        case msg::kUserauthBanner:
            return;
        case msg::kUserauthSuccess:
            auth_succeeded();
            return;
        case msg::kUserauthFailure:
            on_userauth_failure(payload.subspan(1));
            return;
        case msg::kUserauthPkOk:
            if (auth_ == AuthState::publickey_query_sent) {
                on_pk_ok(r);
            } else if (auth_ == AuthState::kbdint_requested ||
                       auth_ == AuthState::kbdint_answered) {
                on_info_request(payload.subspan(1));
            }
            return;
        default:
            return;
    }
}

void SshSession::auth_succeeded() {
    switch (auth_) {
        case AuthState::publickey_signed_sent:
            auth_method_ = "publickey";
            break;
        case AuthState::password_sent:
            auth_method_ = "password";
            break;
        case AuthState::kbdint_requested:
        case AuthState::kbdint_answered:
            auth_method_ = "keyboard-interactive";
            break;
        default:
            auth_method_ = "none";
            break;
    }
    settings_.password.clear();
    set_state(AuthState::authenticated);
    // zlib@openssh.com starts with the packets after USERAUTH_SUCCESS.
    start_delayed_compression();
    open_channel();
}

void SshSession::on_userauth_failure(std::span<const std::uint8_t> body) {
    bool partial = false;
    if (!parse_userauth_failure(body, auth_methods_, partial)) {
        fail(net::qnErrorInvalidPacketData, "malformed USERAUTH_FAILURE");
        return;
    }
    methods_known_ = true;
    listed_publickey_ = listed_publickey_ || list_contains(auth_methods_, "publickey");
    listed_password_ = listed_password_ || list_contains(auth_methods_, "password") ||
                       list_contains(auth_methods_, "keyboard-interactive");
    if (auth_ == AuthState::kbdint_requested) {
        kbdint_refused_ = true;
    }
    if (auth_ == AuthState::kbdint_answered && password_answers_ >= 2) {
        auth_fail(msg::kReasonAuthCancelled, "User authentication failed",
                  net::qnErrorAuthenticationFailed);
        return;
    }
    if (auth_ == AuthState::publickey_query_sent || auth_ == AuthState::publickey_signed_sent) {
        ++key_index_;
    }
    choose_method();
}

void SshSession::choose_method() {
    if (offered("publickey") && try_next_key()) {
        return;
    }
    // Before the server has listed its methods a password is only tried
    // when there is one.
    const bool password =
        offered("password") && (methods_known_ || !settings_.password.empty());
    const bool kbdint = !password && methods_known_ && settings_.try_keyboard_interactive &&
                        !kbdint_refused_ && list_contains(auth_methods_, "keyboard-interactive");
    if (kbdint) {
        Message m(msg::kUserauthRequest);
        send_auth_header(m, "keyboard-interactive");
        m.string(std::string_view()).string(std::string_view());
        set_state(AuthState::kbdint_requested);
        send(m);
        return;
    }
    if (password) {
        if (password_answers_ >= 1) {
            auth_fail(msg::kReasonAuthCancelled, "User authentication failed",
                      net::qnErrorAuthenticationFailed);
            return;
        }
        {
            Message m(msg::kUserauthRequest);
            send_auth_header(m, "password");
            m.boolean(false).string(settings_.password.view());
            password_answers_ = 1;
            set_state(AuthState::password_sent);
            send_secret(m);
        }
        return;
    }
    if (!methods_known_) {
        // Nothing of ours could be sent: ask which methods there are.
        Message m(msg::kUserauthRequest);
        send_auth_header(m, "none");
        set_state(AuthState::none_sent);
        send(m);
        return;
    }
    // A credential counts as refused only where the server listed its
    // method; one sent before the list came was a guess, not a try.
    if ((key_tried_ && listed_publickey_) || (password_answers_ > 0 && listed_password_)) {
        auth_fail(msg::kReasonAuthCancelled, "User authentication failed",
                  net::qnErrorAuthenticationFailed);
        return;
    }
    auth_fail(msg::kReasonNoMoreAuthMethods, "No supported authentication methods available",
              net::qnErrorInvalidAuthenticationType);
}

std::string SshSession::signature_algorithm(const UserKey& key) const {
    const std::string type = key.key_type();
    if (type != "ssh-rsa") {
        return type;
    }
    // SHA-1 RSA signatures are refused by current servers; those announce
    // what they take in server-sig-algs.
    for (const std::string_view alg : {"rsa-sha2-512", "rsa-sha2-256"}) {
        if (list_contains(server_sig_algs_, alg)) {
            return std::string(alg);
        }
    }
    return type;
}

bool SshSession::try_next_key() {
    while (key_index_ < settings_.keys.size()) {
        UserKey& key = *settings_.keys[key_index_];
        const Bytes blob = key.public_blob();
        if (blob.empty()) {
            ++key_index_;
            continue;
        }
        key_tried_ = true;
        if (key.signs_unasked()) {
            // The signature costs us nothing: it goes in the first request,
            // which saves the round trip of asking whether the key would do.
            if (send_signed(key)) {
                return true;
            }
            ++key_index_;
            continue;
        }
        Message m(msg::kUserauthRequest);
        send_auth_header(m, "publickey");
        m.boolean(false).string(signature_algorithm(key)).string(blob);
        set_state(AuthState::publickey_query_sent);
        send(m);
        return true;
    }
    return false;
}

bool SshSession::send_signed(UserKey& key) {
    const Bytes ours = key.public_blob();
    const std::string alg = signature_algorithm(key);
    // The signed data: session id, then the request as it will be sent.
    Message request(msg::kUserauthRequest);
    send_auth_header(request, "publickey");
    request.boolean(true).string(alg).string(ours);
    crypto::SecureBuffer data;
    {
        Bytes sid;
        put_string(sid, session_id_);
        data.insert(data.end(), sid.begin(), sid.end());
        data.insert(data.end(), request.payload().begin(), request.payload().end());
    }
    Bytes signature;
    if (!key.sign(data, alg, signature)) {
        return false;
    }
    request.string(signature);
    set_state(AuthState::publickey_signed_sent);
    send(request);
    return true;
}

void SshSession::on_pk_ok(WireReader& r) {
    std::string algorithm;
    std::span<const std::uint8_t> blob;
    if (!read_text(r, algorithm) || !read_string(r, blob)) {
        fail(net::qnErrorInvalidPacketData, "malformed PK_OK");
        return;
    }
    UserKey& key = *settings_.keys[key_index_];
    const Bytes ours = key.public_blob();
    const std::string alg = signature_algorithm(key);
    if (algorithm != alg || !std::equal(blob.begin(), blob.end(), ours.begin(), ours.end())) {
        fail(net::qnErrorInvalidServerResponse, "PK_OK for a key we did not offer");
        return;
    }
    if (!send_signed(key)) {
        ++key_index_;
        choose_method();
    }
}

void SshSession::on_info_request(std::span<const std::uint8_t> body) {
    InfoRequest request;
    if (!parse_info_request(body, request)) {
        fail(net::qnErrorInvalidPacketData, "malformed INFO_REQUEST");
        return;
    }
    const std::size_t count = request.prompts.size();
    Message m(msg::kUserauthInfoResponse);
    m.u32(static_cast<std::uint32_t>(count));
    for (const auto& [prompt, echo] : request.prompts) {
        if (prompt.empty() && count != 1) {
            m.string(std::string_view());
            continue;
        }
        if (count == 1 || starts_with_nocase(prompt, "password:")) {
            m.string(settings_.password.view());
            ++password_answers_;
        } else if (starts_with_nocase(prompt, "username:") ||
                   starts_with_nocase(prompt, "login:")) {
            m.string(settings_.user);
        } else {
            auth_fail(msg::kReasonAuthCancelled, "User authentication failed",
                      net::qnErrorInvalidAuthenticationType);
            return;
        }
    }
    set_state(AuthState::kbdint_answered);
    send_secret(m);
}

}  // namespace quill::ssh
