#include "ftpclient/ssh/session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ftpclient/ssh/messages.h"

namespace quill::ssh {
namespace {

const char* name_of(TransportState s) {
    static const char* const kNames[] = {"identification", "key_exchange", "established",
                                         "closed"};
    return kNames[static_cast<int>(s)];
}
const char* name_of(KexState s) {
    static const char* const kNames[] = {"idle", "wait_kexinit", "discard_guess", "method",
                                         "wait_newkeys"};
    return kNames[static_cast<int>(s)];
}
const char* name_of(AuthState s) {
    static const char* const kNames[] = {
        "idle",           "service_requested",   "none_sent",          "publickey_query_sent",
        "publickey_signed_sent", "password_sent", "kbdint_requested",  "kbdint_answered",
        "authenticated",  "channel_open_sent",   "subsystem_requested", "fallback_requested",
        "open",           "stopped"};
    return kNames[static_cast<int>(s)];
}

const char* name_of(SideState s) {
    static const char* const kNames[] = {"idle", "open_sent", "subsystem_requested", "open",
                                         "refused", "closed"};
    return kNames[static_cast<int>(s)];
}

// SSH_TRACE=1 in the environment of a test run shows every state step.
bool tracing() {
    static const bool on = std::getenv("QUILL_SSH_TRACE") != nullptr;
    return on;
}

template <typename S>
void trace_step(const char* what, S from, S to) {
    if (tracing()) {
        std::fprintf(stderr, "ssh %s [%s] -> [%s]\n", what, name_of(from), name_of(to));
    }
}

}  // namespace

SshSession::SshSession(SshSettings settings, crypto::RandomSource& random,
                       HostKeyVerifier* verifier)
    : settings_(std::move(settings)), random_(random), verifier_(verifier), writer_(random) {
    if (verifier_ != nullptr) {
        known_types_ = verifier_->known_types(settings_.host, settings_.port);
    }
}

SshSession::~SshSession() = default;

void SshSession::set_state(TransportState next) {
    trace_step("transport", transport_, next);
    transport_ = next;
}

void SshSession::set_state(KexState next) {
    trace_step("kex", kex_, next);
    kex_ = next;
}

void SshSession::set_state(AuthState next) {
    trace_step("auth", auth_, next);
    auth_ = next;
}

void SshSession::set_state(SideState next) {
    trace_step("side channel", side_state_, next);
    side_state_ = next;
}

const std::array<SshSession::DispatchEntry, 256>& SshSession::dispatch_table() {
    static const std::array<DispatchEntry, 256> table = [] {
        std::array<DispatchEntry, 256> t{};
        auto set = [&t](int lo, int hi, Route route, Handler h) {
            for (int i = lo; i <= hi; ++i) {
                t[static_cast<std::size_t>(i)] = {route, h};
            }
        };
        set(msg::kDisconnect, msg::kDisconnect, Route::transport, &SshSession::on_disconnect);
        set(msg::kIgnore, msg::kIgnore, Route::transport, &SshSession::on_ignore);
        set(msg::kUnimplemented, msg::kUnimplemented, Route::transport, &SshSession::on_ignore);
        set(msg::kDebug, msg::kDebug, Route::transport, &SshSession::on_ignore);
        set(msg::kServiceAccept, msg::kServiceAccept, Route::auth,
            &SshSession::on_service_accept);
        set(msg::kExtInfo, msg::kExtInfo, Route::transport, &SshSession::on_ext_info);
        set(msg::kKexinit, msg::kKexinit, Route::kex, &SshSession::on_kexinit);
        set(msg::kNewkeys, msg::kNewkeys, Route::kex, &SshSession::on_newkeys);
        set(30, 33, Route::kex, &SshSession::on_kex_method);
        set(msg::kUserauthFailure, msg::kUserauthBanner, Route::auth, &SshSession::on_userauth);
        set(60, 61, Route::auth, &SshSession::on_userauth);
        set(msg::kGlobalRequest, msg::kRequestFailure, Route::connection,
            &SshSession::on_global_request);
        set(msg::kChannelOpen, msg::kChannelFailure, Route::connection, &SshSession::on_channel);
        return t;
    }();
    return table;
}

void SshSession::fail(net::ErrorCode code, std::string text) {
    if (closed()) {
        return;
    }
    error_ = code;
    error_text_ = std::move(text);
    ready_ = false;
    set_state(TransportState::closed);
}

void SshSession::connection_closed(net::ErrorCode socket_error) {
    if (closed()) {
        return;
    }
    ready_ = false;
    const bool expected = v1_ ? v1_->finished() : channel_.close_received;
    // A close after the channel closed is the expected end.
    if (socket_error != 0) {
        error_ = socket_error;
    } else if (!expected && error_ == 0) {
        error_ = net::qnErrorConnectionClosed;
    }
    set_state(TransportState::closed);
}

void SshSession::receive_ssh1(std::span<const std::uint8_t> data) {
    v1_->receive(data);
    if (v1_->fatal_error() != 0) {
        fail(v1_->fatal_error(), v1_->fatal_text());
    } else if (v1_->finished()) {
        // The exit status ends an SSH-1 session; nothing more is sent.
        ready_ = false;
        set_state(TransportState::closed);
    }
}

Bytes SshSession::take_output() {
    Bytes out;
    out.swap(output_);
    return out;
}

void SshSession::take_output(Bytes& out) {
    if (out.empty()) {
        out.swap(output_);
        return;
    }
    out.insert(out.end(), output_.begin(), output_.end());
    output_.clear();
}

void SshSession::receive(std::span<const std::uint8_t> data) {
    if (closed()) {
        return;
    }
    if (v1_) {
        receive_ssh1(data);
        return;
    }
    if (transport_ == TransportState::identification) {
        ident_buffer_.insert(ident_buffer_.end(), data.begin(), data.end());
        read_identification();
        if (v1_) {
            return;
        }
    } else {
        reader_.feed(data);
    }
    read_packets();
}

std::span<std::uint8_t> SshSession::receive_space(std::size_t n) {
    if (closed() || v1_ || transport_ == TransportState::identification) {
        return {};
    }
    return reader_.space(n);
}

void SshSession::received(std::size_t n) {
    if (closed()) {
        return;
    }
    reader_.commit(n);
    read_packets();
}

void SshSession::read_packets() {
    std::span<const std::uint8_t> payload;
    while (!closed() && transport_ != TransportState::identification) {
        const ReadResult r = reader_.next(payload);
        if (r == ReadResult::need_more) {
            break;
        }
        if (r != ReadResult::packet) {
            // Reading on after a forged length or MAC would let an attacker
            // probe the stream byte by byte.
            fail(net::qnErrorInvalidPacketData,
                 r == ReadResult::bad_mac ? "corrupted MAC on input" : "bad packet length");
            break;
        }
        dispatch(payload);
    }
    if (!closed()) {
        pump_channel();
        offer_window();
        check_rekey();
    }
}

void SshSession::dispatch(std::span<const std::uint8_t> payload) {
    const std::uint8_t type = payload[0];
    const DispatchEntry& entry = dispatch_table()[type];
    // Until the first NEWKEYS, strict key exchange allows nothing but the
    // exchange itself: an injected message would shift the sequence numbers.
    if (strict_kex_ && !first_kex_done_ && entry.route != Route::kex) {
        fail(net::qnErrorSecurityContext, "unexpected message during strict key exchange");
        return;
    }
    if (kex_ == KexState::discard_guess) {
        // The server guessed our method wrong: its first exchange packet
        // belongs to another method and is dropped (RFC 4253 section 7).
        set_state(KexState::method);
        return;
    }
    WireReader r(payload.subspan(1));
    if (entry.route == Route::unimplemented) {
        Message m(msg::kUnimplemented);
        m.u32(reader_.sequence() - 1);
        send(m);
        return;
    }
    if (entry.route == Route::auth || entry.route == Route::connection) {
        if (!first_kex_done_) {
            fail(net::qnErrorSecurityContext, "message before the first key exchange ended");
            return;
        }
    }
    (this->*entry.handler)(type, r, payload);
}

void SshSession::send(const Message& m) {
    if (closed()) {
        return;
    }
    const std::uint8_t type = m.type();
    const bool transport_message =
        type < 50 && type != msg::kServiceRequest && type != msg::kServiceAccept;
    if (holding() && !transport_message) {
        held_.emplace_back(m.payload().begin(), m.payload().end());
        return;
    }
    // A CBC packet's IV is the previous ciphertext block; an empty IGNORE in
    // front keeps it out of an attacker's hands.
    if (out_keyed_ && writer_.protection().chained_iv() && output_.empty()) {
        Message ignore(msg::kIgnore);
        ignore.string(std::string_view());
        writer_.write(ignore.payload(), output_);
    }
    writer_.write(m.payload(), output_);
}

void SshSession::send_parts(std::span<const std::span<const std::uint8_t>> parts) {
    if (closed()) {
        return;
    }
    if (out_keyed_ && writer_.protection().chained_iv() && output_.empty()) {
        Message ignore(msg::kIgnore);
        ignore.string(std::string_view());
        writer_.write(ignore.payload(), output_);
    }
    writer_.write(parts, output_);
}

void SshSession::send_secret(const Message& m) {
    if (!out_keyed_ || holding()) {
        send(m);
        return;
    }
    // An IGNORE of random bytes keeps the length of the pair constant, so
    // the secret's length does not show.
    const std::size_t block = writer_.protection().block_size();
    auto padding = [&](std::size_t deferred) {
        std::size_t n = deferred < 256 ? 256 - deferred : 0;
        return (n + block - 1) / block * block;
    };
    auto send_noise = [&](std::size_t n) {
        Bytes noise(n);
        random_.fill(noise);
        Message ignore(msg::kIgnore);
        ignore.string(noise);
        writer_.write(ignore.payload(), output_);
    };
    if (!writer_.compressing()) {
        // The padding goes first: a server that switches on delayed
        // compression as it accepts the secret would take an uncompressed
        // packet after it for a compressed one.
        send_noise(padding(output_.size() + writer_.wire_size(m.payload().size())));
        send(m);
        return;
    }
    send(m);
    const std::size_t cut = writer_.disable_compression();
    const std::size_t n = padding(output_.size());
    send_noise(n > cut ? n - cut : 0);
}

void SshSession::flush_held() {
    while (!held_.empty() && !holding() && !closed()) {
        Bytes p = std::move(held_.front());
        held_.pop_front();
        Message m(p[0]);
        m.raw(std::span<const std::uint8_t>(p).subspan(1));
        crypto::secure_wipe(p.data(), p.size());
        send(m);
    }
}

void SshSession::check_rekey() {
    if (transport_ != TransportState::established || kex_ != KexState::idle) {
        return;
    }
    const std::uint64_t limit = settings_.rekey_limit;
    if (limit == 0 || (writer_.bytes() <= limit && reader_.bytes() <= limit)) {
        return;
    }
    request_rekey();
}

void SshSession::request_rekey() {
    if (transport_ != TransportState::established || kex_ != KexState::idle) {
        return;
    }
    if (compat_[static_cast<std::size_t>(CompatFlag::no_rekey)]) {
        writer_.reset_bytes();
        reader_.reset_bytes();
        return;
    }
    send_kexinit();
}

void SshSession::disconnect(std::uint32_t reason, std::string_view text) {
    if (closed()) {
        return;
    }
    if (v1_) {
        v1_->disconnect(text);
    } else if (transport_ != TransportState::identification) {
        Message m(msg::kDisconnect);
        m.u32(reason).string(text).string(std::string_view("en"));
        // Goes out even in the middle of an exchange.
        writer_.write(m.payload(), output_);
    }
    ready_ = false;
    set_state(TransportState::closed);
}

void SshSession::on_disconnect(std::uint8_t, WireReader& r, std::span<const std::uint8_t>) {
    std::uint32_t reason = 0;
    std::string text;
    (void)read_u32(r, reason);
    (void)read_text(r, text);
    net::ErrorCode code = net::qnErrorConnectionClosed;
    if (reason == msg::kReasonNoMoreAuthMethods) {
        code = net::qnErrorInvalidAuthenticationType;
    } else if (reason == msg::kReasonKeyExchangeFailed || !first_kex_done_) {
        // The server found nothing in common with our offer.
        code = net::qnErrorSecurityContext;
    }
    fail(code, "server disconnected: " + text);
}

void SshSession::on_ignore(std::uint8_t, WireReader&, std::span<const std::uint8_t>) {}

void SshSession::on_ext_info(std::uint8_t type, WireReader& r,
                             std::span<const std::uint8_t> payload) {
    read_ext_info(type, r, payload);
    // An authentication request that waited for server-sig-algs goes now.
    send_first_request();
}

void SshSession::read_ext_info(std::uint8_t, WireReader& r, std::span<const std::uint8_t>) {
    // Only honoured right after the first NEWKEYS (RFC 8308 section 2.4).
    if (!ext_info_ok_) {
        return;
    }
    std::uint32_t count = 0;
    if (!read_u32(r, count)) {
        return;
    }
    for (std::uint32_t i = 0; i < count && i < 64; ++i) {
        std::string name;
        std::span<const std::uint8_t> value;
        if (!read_text(r, name) || !read_string(r, value)) {
            return;
        }
        if (name == "server-sig-algs") {
            Bytes wrapped;
            put_string(wrapped, value);
            WireReader lr(wrapped);
            (void)read_name_list(lr, server_sig_algs_);
        }
    }
}

bool SshSession::security_summary(net::SecurityInfo* info) const {
    if (info == nullptr || info->size < net::kSecurityInfoSize) {
        return false;
    }
    *info = net::SecurityInfo{};
    info->protocol = server_ident_.empty() ? net::qnProtocolUnknown : net::qnProtocolSSH2;
    if (v1_) {
        info->protocol = net::qnProtocolSSH1;
        const std::uint8_t c = v1_->cipher();
        info->cipher = c == ssh1::kCipherTripleDes ? net::qnCipherDES3
                       : c == ssh1::kCipherDes     ? net::qnCipherDES
                                                   : net::qnCipherUnknown;
        info->cipherStrength = c == ssh1::kCipherTripleDes ? 168 : c == ssh1::kCipherDes ? 56 : 0;
        info->hash = net::qnHashSHA;
        info->hashStrength = 160;
        info->keyExchange = net::qnKeyExchangeDH;
        // No fingerprint is kept for SSH-1 keys.
        info->fingerprint = "";
        return true;
    }
    info->cipher = out_keyed_ ? cipher_family_out_ : net::qnCipherUnknown;
    info->cipherStrength = static_cast<std::uint32_t>(out_keyed_ ? cipher_bits_out_ : 0);
    info->hash = net::qnHashSHA;
    info->hashStrength = 160;
    info->keyExchange = net::qnKeyExchangeDH;
    info->fingerprint = fingerprint_hex_.c_str();
    return true;
}

}  // namespace quill::ssh
