#include "netfoundation/secure/channel.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

#include "netfoundation/secure/cert_store.h"
#include "netfoundation/secure/channel_hooks.h"
#include "netfoundation/trace_hooks.h"

namespace quill::net {

namespace {

// Bytes of consumed output kept before the buffer is compacted.
constexpr std::size_t kOutputCompactAt = 64 * 1024;

bool is_ip_literal(const std::string& name) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
    bool literal = ip != nullptr;
    ASN1_OCTET_STRING_free(ip);
    ERR_clear_error();
    return literal;
}

// Day of the week (0 = Sunday) of a Gregorian date.
std::uint16_t day_of_week(int y, int m, int d) {
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) {
        y -= 1;
    }
    return static_cast<std::uint16_t>((y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7);
}

CalendarTime calendar(const ASN1_TIME* t) {
    CalendarTime c;
    std::tm tm{};
    if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
        return c;
    }
    c.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
    c.month = static_cast<std::uint16_t>(tm.tm_mon + 1);
    c.day = static_cast<std::uint16_t>(tm.tm_mday);
    c.hour = static_cast<std::uint16_t>(tm.tm_hour);
    c.minute = static_cast<std::uint16_t>(tm.tm_min);
    c.second = static_cast<std::uint16_t>(tm.tm_sec);
    c.dayOfWeek = day_of_week(c.year, c.month, c.day);
    return c;
}

std::uint32_t cipher_constant(const SSL_CIPHER* cipher) {
    int nid = SSL_CIPHER_get_cipher_nid(cipher);
    const char* sn = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    if (sn == nullptr) {
        return qnCipherUnknown;
    }
    std::string name(sn);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (name.find("aes") != std::string::npos) {
        return qnCipherAES;
    }
    if (name.find("des-ede3") != std::string::npos) {
        return qnCipherDES3;
    }
    if (name.find("desx") != std::string::npos) {
        return qnCipherDESX;
    }
    if (name.rfind("des", 0) == 0) {
        return qnCipherDES;
    }
    if (name.rfind("rc4", 0) == 0) {
        return qnCipherRC4;
    }
    if (name.rfind("rc2", 0) == 0) {
        return qnCipherRC2;
    }
    if (name.rfind("rc5", 0) == 0) {
        return qnCipherRC5;
    }
    if (name.rfind("bf", 0) == 0) {
        return qnCipherBlowfish;
    }
    return qnCipherUnknown;
}

void hash_constant(const SSL_CIPHER* cipher, std::uint32_t& hash, std::uint32_t& strength) {
    int nid = SSL_CIPHER_get_digest_nid(cipher);
    const EVP_MD* md = nullptr;
    if (nid == NID_undef) {
        // AEAD suites have no record MAC; their hash is the handshake's.
        md = SSL_CIPHER_get_handshake_digest(cipher);
        nid = md != nullptr ? EVP_MD_get_type(md) : NID_undef;
    } else {
        md = EVP_get_digestbynid(nid);
    }
    switch (nid) {
        case NID_md5:
            hash = qnHashMD5;
            break;
        case NID_sha1:
        case NID_sha224:
        case NID_sha256:
        case NID_sha384:
        case NID_sha512:
            hash = qnHashSHA;
            break;
        case NID_undef:
            hash = qnHashNone;
            break;
        default:
            hash = qnHashUnknown;
            break;
    }
    strength = md != nullptr ? static_cast<std::uint32_t>(EVP_MD_get_size(md)) * 8 : 0;
}

std::uint32_t key_exchange_constant(SSL* ssl, const SSL_CIPHER* cipher) {
    switch (SSL_CIPHER_get_kx_nid(cipher)) {
        case NID_kx_rsa:
        case NID_kx_rsa_psk:
            return qnKeyExchangeRSA;
        case NID_kx_ecdhe:
        case NID_kx_ecdhe_psk:
            return qnKeyExchangeECDH;
        case NID_kx_dhe:
        case NID_kx_dhe_psk:
            return qnKeyExchangeDH;
        case NID_kx_any: {
            // TLS 1.3 names the exchange by its group.
            int group = SSL_get_negotiated_group(ssl);
            if (group == NID_ffdhe2048 || group == NID_ffdhe3072 || group == NID_ffdhe4096 ||
                group == NID_ffdhe6144 || group == NID_ffdhe8192) {
                return qnKeyExchangeDH;
            }
            if (group > 0 && (group & TLSEXT_nid_unknown) == 0) {
                return qnKeyExchangeECDH;
            }
            return qnKeyExchangeUnknown;
        }
        default:
            return qnKeyExchangeUnknown;
    }
}

}  // namespace

std::uint32_t certificate_status_for(long verify_error) {
    switch (verify_error) {
        case X509_V_OK:
            return qnCertificateValid;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return qnCertificateExpired;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return qnCertificateNoMatch;
        case X509_V_ERR_CERT_REVOKED:
            return qnCertificateRevoked;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
            return qnCertificateUntrusted;
        default:
            return qnCertificateInvalid;
    }
}

// The provider's callbacks, with access to the channel's private state.
struct ChannelAccess {
    static SecureChannel* of(SSL* ssl) {
        return static_cast<SecureChannel*>(SSL_get_app_data(ssl));
    }
    static SecureChannel* of(BIO* bio) { return static_cast<SecureChannel*>(BIO_get_data(bio)); }

    static int bio_write(BIO* bio, const char* data, int len) {
        SecureChannel* ch = of(bio);
        BIO_clear_retry_flags(bio);
        if (ch == nullptr || len < 0) {
            return -1;
        }
        if (ch->out_off_ == ch->out_.size()) {
            ch->out_.clear();
            ch->out_off_ = 0;
        }
        // The same element type as the buffer, so that this is one block
        // copy rather than a loop over converted characters.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        ch->out_.insert(ch->out_.end(), bytes, bytes + len);
        return len;
    }

    static int bio_read(BIO* bio, char* data, int len) {
        SecureChannel* ch = of(bio);
        BIO_clear_retry_flags(bio);
        if (ch == nullptr || len < 0) {
            return -1;
        }
        std::size_t avail = ch->in_end_ - ch->in_off_;
        if (avail == 0) {
            if (ch->input_ended_) {
                return 0;
            }
            BIO_set_retry_read(bio);
            return -1;
        }
        std::size_t n = std::min(avail, static_cast<std::size_t>(len));
        std::memcpy(data, ch->in_.data() + ch->in_off_, n);
        ch->in_off_ += n;
        return static_cast<int>(n);
    }

    static long bio_ctrl(BIO* bio, int cmd, long, void*) {
        SecureChannel* ch = of(bio);
        switch (cmd) {
            case BIO_CTRL_FLUSH:
            case BIO_CTRL_DUP:
                return 1;
            case BIO_CTRL_PENDING:
                return ch != nullptr ? static_cast<long>(ch->in_end_ - ch->in_off_) : 0;
            case BIO_CTRL_WPENDING:
                return ch != nullptr ? static_cast<long>(ch->out_.size() - ch->out_off_) : 0;
            case BIO_CTRL_EOF:
                return ch != nullptr && ch->input_ended_ && ch->in_off_ == ch->in_end_ ? 1 : 0;
            default:
                return 0;
        }
    }

    static int bio_create(BIO* bio) {
        BIO_set_init(bio, 1);
        return 1;
    }

    static int bio_destroy(BIO* bio) {
        BIO_set_data(bio, nullptr);
        return 1;
    }

    static BIO_METHOD* method() {
        static std::once_flag once;
        static BIO_METHOD* m = nullptr;
        std::call_once(once, [] {
            m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quill secure channel");
            if (m != nullptr) {
                BIO_meth_set_write(m, bio_write);
                BIO_meth_set_read(m, bio_read);
                BIO_meth_set_ctrl(m, bio_ctrl);
                BIO_meth_set_create(m, bio_create);
                BIO_meth_set_destroy(m, bio_destroy);
            }
        });
        return m;
    }

    // Keeps the first verification failure and, for a trusted site, lets
    // the handshake go on so that the real status can still be reported.
    static int verify(int ok, X509_STORE_CTX* store) {
        auto* ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        SecureChannel* ch = ssl != nullptr ? of(ssl) : nullptr;
        if (ch == nullptr) {
            return ok;
        }
        if (ok == 1) {
            return 1;
        }
        if (!ch->verify_failed_) {
            ch->verify_failed_ = true;
            ch->policy_error_ = X509_STORE_CTX_get_error(store);
        }
        return ch->trusted_site_ ? 1 : 0;
    }

    static int new_session(SSL* ssl, SSL_SESSION* session) {
        SecureChannel* ch = of(ssl);
        if (ch == nullptr || !ch->sessions_) {
            return 0;
        }
        // A resumed TLS 1.3 handshake reports the session it spent; only the
        // tickets that follow are new.
        const unsigned char* ticket = nullptr;
        std::size_t ticket_length = 0;
        SSL_SESSION_get0_ticket(session, &ticket, &ticket_length);
        if (!ch->offered_ticket_.empty() && ticket_length == ch->offered_ticket_.size() &&
            std::equal(ticket, ticket + ticket_length, ch->offered_ticket_.begin())) {
            return 0;
        }
        std::uint32_t status =
            ch->verify_failed_ ? certificate_status_for(ch->policy_error_) : qnCertificateValid;
        long policy = ch->verify_failed_ ? ch->policy_error_ : 0;
        if (ch->cert_status_ != qnCertificateNone) {
            status = ch->cert_status_;
            policy = ch->policy_error_;
        }
        ch->sessions_->store(session, status, policy);
        return 1;
    }
};

namespace detail {

void prepare_client_context(SSL_CTX* ctx) {
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, ChannelAccess::new_session);
}

}  // namespace detail

TlsSessionCache::~TlsSessionCache() {
    clear();
}

void TlsSessionCache::clear() {
    SSL_SESSION_free(session_);
    session_ = nullptr;
    status_ = 0;
    policy_error_ = 0;
}

void TlsSessionCache::store(ssl_session_st* session, std::uint32_t status, long policy_error) {
    SSL_SESSION_free(session_);
    session_ = session;
    status_ = status;
    policy_error_ = policy_error;
}

ssl_session_st* TlsSessionCache::offer(std::uint32_t& status, long& policy_error) const {
    if (session_ == nullptr) {
        return nullptr;
    }
    status = status_;
    policy_error = policy_error_;
    return SSL_SESSION_dup(session_);
}

SecureChannel::SecureChannel(std::shared_ptr<TlsCredentials> credentials, bool server)
    : credentials_(std::move(credentials)), server_(server) {}

SecureChannel::~SecureChannel() {
    if (ssl_ != nullptr) {
        SSL_set_app_data(ssl_, nullptr);
        if (established_ && !failed_) {
            // A connection dropped without a close notification (an aborted
            // data transfer) would otherwise make its session unresumable,
            // and servers that insist on reuse would refuse the next one.
            SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        }
        SSL_free(ssl_);
    }
    secure_wipe(in_.data(), in_.size());
}

ErrorCode SecureChannel::client(std::shared_ptr<TlsCredentials> credentials,
                                const ClientChannelParams& params,
                                std::unique_ptr<SecureChannel>& out) {
    out.reset();
    if (!credentials || credentials->role() != TlsRole::Client) {
        return qnErrorSecurityCredentials;
    }
    std::string target = params.target_name;
    while (!target.empty() && target.back() == '.') {
        target.pop_back();
    }
    if (target.empty()) {
        return qnErrorInvalidHostName;
    }
    std::unique_ptr<SecureChannel> ch(new SecureChannel(std::move(credentials), false));
    ClientChannelParams p = params;
    p.target_name = target;
    if (ErrorCode err = ch->setup(&p); err != 0) {
        return err;
    }
    out = std::move(ch);
    return 0;
}

ErrorCode SecureChannel::server(std::shared_ptr<TlsCredentials> credentials,
                                std::unique_ptr<SecureChannel>& out) {
    out.reset();
    if (!credentials || credentials->role() != TlsRole::Server) {
        return qnErrorSecurityCredentials;
    }
    std::unique_ptr<SecureChannel> ch(new SecureChannel(std::move(credentials), true));
    if (ErrorCode err = ch->setup(nullptr); err != 0) {
        return err;
    }
    out = std::move(ch);
    return 0;
}

ErrorCode SecureChannel::setup(const ClientChannelParams* params) {
    BIO_METHOD* method = ChannelAccess::method();
    ssl_ = method != nullptr ? SSL_new(credentials_->native()) : nullptr;
    BIO* bio = ssl_ != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr) {
        ERR_clear_error();
        return qnErrorOutOfMemory;
    }
    BIO_set_data(bio, this);
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_app_data(ssl_, this);
    in_.resize(kTlsReceiveBuffer);
    out_.reserve(kTlsWriteChunk + 1024);
    if (server_) {
        SSL_set_accept_state(ssl_);
        return 0;
    }
    trusted_site_ = params->trusted_site;
    sessions_ = params->sessions;
    const std::string& target = params->target_name;
    X509_VERIFY_PARAM* vp = SSL_get0_param(ssl_);
    X509_VERIFY_PARAM_set_hostflags(vp, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool ok = true;
    if (is_ip_literal(target)) {
        // Server name indication carries host names only (RFC 6066).
        ok = X509_VERIFY_PARAM_set1_ip_asc(vp, target.c_str()) == 1;
    } else {
        ok = SSL_set_tlsext_host_name(ssl_, target.c_str()) == 1 &&
             SSL_set1_host(ssl_, target.c_str()) == 1;
    }
    if (!ok) {
        ERR_clear_error();
        return qnErrorInvalidHostName;
    }
    SSL_set_verify(ssl_, SSL_VERIFY_PEER, ChannelAccess::verify);
    if (sessions_) {
        if (SSL_SESSION* offered = sessions_->offer(offered_status_, offered_policy_error_)) {
            offered_session_ = SSL_set_session(ssl_, offered) == 1;
            const unsigned char* ticket = nullptr;
            std::size_t ticket_length = 0;
            SSL_SESSION_get0_ticket(offered, &ticket, &ticket_length);
            offered_ticket_.assign(ticket, ticket + ticket_length);
            SSL_SESSION_free(offered);
        }
    }
    SSL_set_connect_state(ssl_);
    ERR_clear_error();
    return 0;
}

std::span<std::uint8_t> SecureChannel::input_space(std::size_t min_bytes) {
    if (in_off_ == in_end_) {
        in_off_ = in_end_ = 0;
    }
    if (in_.size() - in_end_ < min_bytes && in_off_ > 0) {
        std::memmove(in_.data(), in_.data() + in_off_, in_end_ - in_off_);
        in_end_ -= in_off_;
        in_off_ = 0;
    }
    if (in_.size() - in_end_ < min_bytes) {
        in_.resize(in_end_ + min_bytes);
    }
    return {in_.data() + in_end_, in_.size() - in_end_};
}

void SecureChannel::commit_input(std::size_t n) {
    in_end_ = std::min(in_.size(), in_end_ + n);
}

void SecureChannel::feed(std::span<const std::uint8_t> bytes) {
    std::span<std::uint8_t> room = input_space(bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    commit_input(bytes.size());
}

void SecureChannel::input_ended() {
    input_ended_ = true;
}

std::size_t SecureChannel::buffered_input() const {
    return in_end_ - in_off_;
}

std::span<const std::uint8_t> SecureChannel::unused_input() const {
    return {in_.data() + in_off_, in_end_ - in_off_};
}

std::span<const std::uint8_t> SecureChannel::output() const {
    return {out_.data() + out_off_, out_.size() - out_off_};
}

void SecureChannel::consume_output(std::size_t n) {
    out_off_ = std::min(out_.size(), out_off_ + n);
    if (out_off_ == out_.size()) {
        out_.clear();
        out_off_ = 0;
    } else if (out_off_ >= kOutputCompactAt && out_off_ * 2 >= out_.size()) {
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_off_));
        out_off_ = 0;
    }
}

TlsResult SecureChannel::fail(ErrorCode code) {
    failed_ = true;
    ERR_clear_error();
    return {TlsStatus::Failed, 0, code};
}

void SecureChannel::note_established() {
    established_ = true;
    if (server_) {
        return;
    }
    if (SSL_session_reused(ssl_) == 1 && offered_session_ && offered_status_ != 0) {
        // No certificate is exchanged on resumption; the status is the one
        // the resumed session was validated with.
        cert_status_ = offered_status_;
        policy_error_ = offered_policy_error_;
    } else if (SSL_get0_peer_certificate(ssl_) == nullptr) {
        cert_status_ = qnCertificateInvalid;
    } else {
        cert_status_ = verify_failed_ ? certificate_status_for(policy_error_) : qnCertificateValid;
        if (!verify_failed_) {
            policy_error_ = 0;
        }
    }
}

TlsResult SecureChannel::handshake() {
    if (failed_) {
        return {TlsStatus::Failed, 0, qnErrorSecurityContext};
    }
    if (established_) {
        return {};
    }
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl_);
    if (rc == 1) {
        if (!server_ &&
            !detail::protocol_mask_names(credentials_->protocol_mask(), SSL_version(ssl_))) {
            // A version inside the offered range that the caller did not ask for.
            return fail(qnErrorSecurityContext);
        }
        note_established();
        return {};
    }
    int e = SSL_get_error(ssl_, rc);
    if (e == SSL_ERROR_WANT_READ && !(input_ended_ && buffered_input() == 0)) {
        return {TlsStatus::WantRead, 0, 0};
    }
    if (e == SSL_ERROR_WANT_WRITE) {
        return {TlsStatus::WantWrite, 0, 0};
    }
    if (!server_ && verify_failed_ && !trusted_site_) {
        cert_status_ = certificate_status_for(policy_error_);
        return fail(qnErrorSecurityCertificate);
    }
    return fail(qnErrorSecurityContext);
}

TlsResult SecureChannel::read(std::span<std::uint8_t> out) {
    if (failed_) {
        return {TlsStatus::Failed, 0, qnErrorSecurityDecryption};
    }
    if (!established_) {
        TlsResult hs = handshake();
        if (hs.status != TlsStatus::Ok) {
            return hs;
        }
    }
    if (peer_closed_) {
        return {TlsStatus::Closed, 0, 0};
    }
    if (out.empty()) {
        return {};
    }
    ERR_clear_error();
    int n =
        SSL_read(ssl_, out.data(), static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX)));
    if (n > 0) {
        if (trace_sink() != nullptr) {
            trace_format(kTraceInfo, "Decrypted buffer of %ld bytes", static_cast<long>(n));
            trace_message(kTraceHexDump, out.data(), static_cast<std::size_t>(n));
        }
        return {TlsStatus::Ok, static_cast<std::size_t>(n), 0};
    }
    int e = SSL_get_error(ssl_, n);
    bool at_end = input_ended_ && buffered_input() == 0;
    switch (e) {
        case SSL_ERROR_WANT_READ:
            if (at_end) {
                peer_closed_ = true;
                return {TlsStatus::Closed, 0, 0};
            }
            return {TlsStatus::WantRead, 0, 0};
        case SSL_ERROR_WANT_WRITE:
            return {TlsStatus::WantWrite, 0, 0};
        case SSL_ERROR_ZERO_RETURN:
            peer_closed_ = true;
            peer_closed_clean_ = true;
            ERR_clear_error();
            return {TlsStatus::Closed, 0, 0};
        default:
            if (at_end) {
                // The transport ended without a close notification.
                peer_closed_ = true;
                ERR_clear_error();
                return {TlsStatus::Closed, 0, 0};
            }
            TlsResult r = fail(qnErrorSecurityDecryption);
            return r;
    }
}

TlsResult SecureChannel::write(std::span<const std::uint8_t> in) {
    if (failed_) {
        return {TlsStatus::Failed, 0, qnErrorSecurityEncryption};
    }
    if (!established_) {
        TlsResult hs = handshake();
        if (hs.status != TlsStatus::Ok) {
            return hs;
        }
    }
    std::size_t taken = 0;
    while (taken < in.size()) {
        if (out_.size() - out_off_ >= output_high_water_) {
            return {TlsStatus::WantWrite, taken, 0};
        }
        std::size_t chunk = std::min(in.size() - taken, kTlsWriteChunk);
        ERR_clear_error();
        int n = SSL_write(ssl_, in.data() + taken, static_cast<int>(chunk));
        if (n > 0) {
            if (trace_sink() != nullptr) {
                trace_format(kTraceInfo, "Encrypted buffer of %ld bytes", static_cast<long>(n));
                trace_message(kTraceHexDump, in.data() + taken, static_cast<std::size_t>(n));
            }
            taken += static_cast<std::size_t>(n);
            continue;
        }
        int e = SSL_get_error(ssl_, n);
        if (e == SSL_ERROR_WANT_READ) {
            return {TlsStatus::WantRead, taken, 0};
        }
        if (e == SSL_ERROR_WANT_WRITE) {
            return {TlsStatus::WantWrite, taken, 0};
        }
        TlsResult r = fail(qnErrorSecurityEncryption);
        r.bytes = taken;
        return r;
    }
    return {TlsStatus::Ok, taken, 0};
}

TlsResult SecureChannel::shutdown() {
    if (!established_ || failed_) {
        return {};
    }
    ERR_clear_error();
    (void)SSL_shutdown(ssl_);
    ERR_clear_error();
    return {};
}

TlsResult SecureChannel::renegotiate() {
    if (!established_ || failed_) {
        return {TlsStatus::Failed, 0, qnErrorSecurityContext};
    }
    ERR_clear_error();
    bool ok = SSL_version(ssl_) >= TLS1_3_VERSION
                  ? SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED) == 1
                  : SSL_renegotiate(ssl_) == 1;
    if (!ok) {
        ERR_clear_error();
        return {TlsStatus::Failed, 0, qnErrorSecurityContext};
    }
    // Puts the request into output() now rather than with the next record.
    int rc = SSL_do_handshake(ssl_);
    if (rc != 1) {
        int e = SSL_get_error(ssl_, rc);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            return fail(qnErrorSecurityContext);
        }
    }
    ERR_clear_error();
    return {};
}

bool SecureChannel::resumed() const {
    return established_ && SSL_session_reused(ssl_) == 1;
}

std::string SecureChannel::protocol_version() const {
    return established_ ? std::string(SSL_get_version(ssl_)) : std::string();
}

int SecureChannel::protocol_version_number() const {
    return established_ ? SSL_version(ssl_) : 0;
}

std::string SecureChannel::cipher_name() const {
    const SSL_CIPHER* c = established_ ? SSL_get_current_cipher(ssl_) : nullptr;
    return c != nullptr ? std::string(SSL_CIPHER_get_name(c)) : std::string();
}

ErrorCode SecureChannel::security_info(SecurityInfo& info) {
    if (info.size < kSecurityInfoSize) {
        return qnErrorInvalidParameter;
    }
    info = SecurityInfo{};
    if (!established_) {
        return 0;
    }
    switch (SSL_version(ssl_)) {
        case TLS1_VERSION:
        case TLS1_1_VERSION:
        case TLS1_2_VERSION:
        case TLS1_3_VERSION:
            info.protocol = qnProtocolTLS1;
            break;
        case SSL3_VERSION:
            info.protocol = qnProtocolSSL3;
            break;
        default:
            info.protocol = qnProtocolUnknown;
            break;
    }
    if (const SSL_CIPHER* c = SSL_get_current_cipher(ssl_)) {
        info.cipher = cipher_constant(c);
        info.cipherStrength = static_cast<std::uint32_t>(SSL_CIPHER_get_bits(c, nullptr));
        hash_constant(c, info.hash, info.hashStrength);
        info.keyExchange = key_exchange_constant(ssl_, c);
    }
    info.certificateStatus = cert_status_;
    if (X509* peer = SSL_get0_peer_certificate(ssl_)) {
        issuer_ = name_text(X509_get_issuer_name(peer));
        subject_ = name_text(X509_get_subject_name(peer));
        info.certificateIssued = calendar(X509_get0_notBefore(peer));
        info.certificateExpires = calendar(X509_get0_notAfter(peer));
    } else {
        issuer_.clear();
        subject_.clear();
    }
    info.issuer = issuer_.c_str();
    info.subject = subject_.c_str();
    ERR_clear_error();
    return 0;
}

}  // namespace quill::net
