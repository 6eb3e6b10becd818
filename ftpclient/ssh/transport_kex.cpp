// KEXINIT, algorithm negotiation (RFC 4253 section 7), host-key checks and
// the switch to new keys.
#include <algorithm>

#include "crypto/zlib/compressor.h"
#include "ftpclient/ssh/hostkey.h"
#include "ftpclient/ssh/messages.h"
#include "ftpclient/ssh/parse.h"
#include "ftpclient/ssh/session.h"

namespace quill::ssh {
namespace {

constexpr std::string_view kExtInfoClient = "ext-info-c";
constexpr std::string_view kStrictClient = "kex-strict-c-v00@openssh.com";
constexpr std::string_view kStrictServer = "kex-strict-s-v00@openssh.com";

constexpr std::string_view kCurrentKex[] = {
    "sntrup761x25519-sha512",        "sntrup761x25519-sha512@openssh.com",
    "curve25519-sha256",             "curve25519-sha256@libssh.org",
    "ecdh-sha2-nistp256",            "ecdh-sha2-nistp384",
    "ecdh-sha2-nistp521",            "diffie-hellman-group16-sha512",
    "diffie-hellman-group18-sha512", "diffie-hellman-group14-sha256",
};
constexpr std::string_view kCurrentHostKeys[] = {
    "ssh-ed25519",         "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521", "rsa-sha2-512",        "rsa-sha2-256",
};
constexpr std::string_view kLegacyHostKeys[] = {"ssh-rsa", "ssh-dss"};
constexpr std::string_view kCurrentCiphers[] = {
    "chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes128-gcm@openssh.com"};
constexpr std::string_view kCurrentMacs[] = {
    "umac-128-etm@openssh.com", "hmac-sha2-256-etm@openssh.com",
    "hmac-sha2-512-etm@openssh.com", "umac-64-etm@openssh.com", "hmac-sha1-etm@openssh.com",
    "hmac-sha2-256", "hmac-sha2-512", "umac-128@openssh.com", "umac-64@openssh.com"};
constexpr std::string_view kLegacyMacs[] = {"hmac-sha1", "hmac-sha1-96", "hmac-md5"};

void keep_if(std::vector<std::string_view>& names, std::string_view only,
             bool (*known)(std::string_view)) {
    std::erase_if(names, [&](std::string_view n) {
        return !known(n) || (!only.empty() && n != only);
    });
}

bool known_kex(std::string_view n) { return find_kex(n) != nullptr; }
bool known_host_key(std::string_view n) { return find_host_key(n) != nullptr; }
bool known_cipher(std::string_view n) { return find_cipher(n) != nullptr; }
bool known_mac(std::string_view n) { return find_mac(n) != nullptr; }
bool known_compression(std::string_view n) { return find_compression(n) != nullptr; }

// Client preference wins: our first name that the server also lists.
const std::string* choose(const std::vector<std::string_view>& ours,
                          const std::vector<std::string>& theirs) {
    for (const auto name : ours) {
        for (const auto& t : theirs) {
            if (t == name) {
                return &t;
            }
        }
    }
    return nullptr;
}

std::uint32_t qn_cipher_family(const CipherSpec& c) {
    switch (c.family) {
        case CipherFamily::triple_des:
            return net::qnCipherDES3;
        case CipherFamily::blowfish:
            return net::qnCipherBlowfish;
        case CipherFamily::aes:
            return net::qnCipherAES;
        case CipherFamily::des:
            return net::qnCipherDES;
        case CipherFamily::arcfour:
            return net::qnCipherRC4;
        case CipherFamily::aead:
            return c.name.starts_with("aes") ? net::qnCipherAES : net::qnCipherUnknown;
        case CipherFamily::marker:
            break;
    }
    return net::qnCipherUnknown;
}

}  // namespace

std::vector<std::string_view> SshSession::offer_kex() const {
    std::vector<std::string_view> names;
    if (settings_.current_algorithms) {
        names.assign(std::begin(kCurrentKex), std::end(kCurrentKex));
    }
    for (const KexFamily f : settings_.kex_list) {
        switch (f) {
            case KexFamily::group_exchange:
                names.push_back("diffie-hellman-group-exchange-sha256");
                names.push_back("diffie-hellman-group-exchange-sha1");
                break;
            case KexFamily::group14:
                names.push_back("diffie-hellman-group14-sha1");
                break;
            case KexFamily::group1:
                names.push_back("diffie-hellman-group1-sha1");
                break;
            case KexFamily::marker:
                break;
        }
    }
    keep_if(names, settings_.only_kex, known_kex);
    return names;
}

std::vector<std::string_view> SshSession::offer_host_keys() const {
    std::vector<std::string_view> names;
    if (settings_.current_algorithms) {
        names.assign(std::begin(kCurrentHostKeys), std::end(kCurrentHostKeys));
    }
    names.insert(names.end(), std::begin(kLegacyHostKeys), std::end(kLegacyHostKeys));
    keep_if(names, settings_.only_host_key, known_host_key);
    if (!known_types_.empty()) {
        std::stable_partition(names.begin(), names.end(), [this](std::string_view n) {
            const HostKeySpec* spec = find_host_key(n);
            return std::find(known_types_.begin(), known_types_.end(), spec->key_type) !=
                   known_types_.end();
        });
    }
    return names;
}

std::vector<std::string_view> SshSession::offer_ciphers() const {
    std::vector<std::string_view> names;
    const bool with_aes = std::find(settings_.cipher_list.begin(), settings_.cipher_list.end(),
                                    CipherFamily::aes) != settings_.cipher_list.end();
    if (settings_.current_algorithms) {
        // Without AES (the retry for servers with broken AES) the stream
        // cipher still comes ahead of triple DES and Arcfour, so a forged
        // failure cannot push a current server down to them.
        for (const auto n : kCurrentCiphers) {
            if (with_aes || !n.starts_with("aes")) {
                names.push_back(n);
            }
        }
    }
    for (const CipherFamily f : settings_.cipher_list) {
        if (f == CipherFamily::marker || (f == CipherFamily::des && !settings_.allow_single_des)) {
            continue;
        }
        for (const CipherSpec& c : cipher_table()) {
            if (c.family == f) {
                names.push_back(c.name);
            }
        }
    }
    keep_if(names, settings_.only_cipher, known_cipher);
    return names;
}

std::vector<std::string_view> SshSession::offer_macs() const {
    std::vector<std::string_view> names;
    if (settings_.current_algorithms) {
        names.assign(std::begin(kCurrentMacs), std::end(kCurrentMacs));
    }
    names.insert(names.end(), std::begin(kLegacyMacs), std::end(kLegacyMacs));
    keep_if(names, settings_.only_mac, known_mac);
    return names;
}

std::vector<std::string_view> SshSession::offer_compression() const {
    std::vector<std::string_view> names;
    if (settings_.compression) {
        names = {"zlib@openssh.com", "zlib", "none"};
    } else {
        names = {"none", "zlib@openssh.com", "zlib"};
    }
    keep_if(names, settings_.only_compression, known_compression);
    return names;
}

bool SshSession::prepare_guess(std::vector<Message>& out) {
    const auto kex = offer_kex();
    const KexSpec* spec = kex.empty() ? nullptr : find_kex(kex.front());
    // Only a method whose first message needs nothing from the negotiation
    // (the group exchange and the fixed groups size theirs by the ciphers).
    if (spec == nullptr || (spec->make != make_ecdh_kex && spec->make != make_hybrid_kex)) {
        return false;
    }
    kex_input_ = KexInput{};
    kex_input_.spec = spec;
    kex_input_.random = &random_;
    auto method = spec->make(*spec);
    if (method->start(kex_input_, out) != KexStatus::pending) {
        out.clear();
        return false;
    }
    method_ = std::move(method);
    guess_spec_ = spec;
    return true;
}

void SshSession::send_kexinit(bool with_guess) {
    Message m(msg::kKexinit);
    std::uint8_t cookie[16];
    random_.fill(cookie);
    m.raw(cookie);
    auto kex = offer_kex();
    if (!first_kex_done_) {
        kex.push_back(kExtInfoClient);
        kex.push_back(kStrictClient);
    }
    const std::string ciphers = join_names(offer_ciphers());
    const std::string macs = join_names(offer_macs());
    const std::string comp = join_names(offer_compression());
    m.string(join_names(kex)).string(join_names(offer_host_keys()));
    m.string(ciphers).string(ciphers).string(macs).string(macs).string(comp).string(comp);
    m.string(std::string_view()).string(std::string_view());
    // Our first method's opening message may follow at once (RFC 4253
    // section 7): when the server prefers the same method and host key, the
    // exchange needs one round trip less; when not, it ignores the guess.
    std::vector<Message> guess;
    const bool guessing = with_guess && prepare_guess(guess);
    m.boolean(guessing).u32(0);
    our_kexinit_.assign(m.payload().begin(), m.payload().end());
    set_state(KexState::wait_kexinit);
    if (transport_ == TransportState::established) {
        set_state(TransportState::key_exchange);
    }
    send(m);
    for (const Message& g : guess) {
        send(g);
    }
}

void SshSession::on_kexinit(std::uint8_t, WireReader&, std::span<const std::uint8_t> payload) {
    if (kex_ == KexState::idle) {
        // The server starts a new exchange: answer with our KEXINIT first.
        send_kexinit();
    }
    if (kex_ != KexState::wait_kexinit) {
        fail(net::qnErrorSecurityContext, "KEXINIT during a key exchange");
        return;
    }
    their_kexinit_.assign(payload.begin(), payload.end());
    bool guess_follows = false;
    bool our_guess_right = false;
    if (!negotiate(payload, guess_follows, our_guess_right)) {
        return;
    }
    const bool keep_guess = guess_spec_ != nullptr && our_guess_right && guess_spec_ == kex_spec_;
    guess_spec_ = nullptr;
    // The method in progress reads this input when the reply comes: it is
    // filled in place.
    kex_input_ = KexInput{};
    kex_input_.spec = kex_spec_;
    put_string(kex_input_.hash_prefix, as_bytes(client_ident_));
    put_string(kex_input_.hash_prefix, as_bytes(server_ident_));
    put_string(kex_input_.hash_prefix, our_kexinit_);
    put_string(kex_input_.hash_prefix, their_kexinit_);
    std::size_t nbits = 0;
    for (const CipherSpec* c : cipher_spec_) {
        nbits = std::max(nbits, c->key_bytes * 8);
    }
    kex_input_.nbits = std::min(nbits, hash_bits(kex_spec_->hash));
    kex_input_.old_gex_request = compat_[static_cast<std::size_t>(CompatFlag::old_gex_request)];
    kex_input_.random = &random_;
    set_state(guess_follows ? KexState::discard_guess : KexState::method);
    if (keep_guess) {
        // Its first message is already on the way.
        return;
    }
    method_ = kex_spec_->make(*kex_spec_);
    std::vector<Message> out;
    method_result(method_->start(kex_input_, out));
    for (const Message& m : out) {
        send(m);
    }
}

bool SshSession::negotiate(std::span<const std::uint8_t> payload, bool& guess_follows,
                           bool& our_guess_right) {
    KexinitFields fields;
    if (!parse_kexinit(payload, fields)) {
        fail(net::qnErrorInvalidPacketData, "malformed KEXINIT");
        return false;
    }
    const auto& lists = fields.lists;
    guess_follows = fields.first_kex_follows;
    if (!first_kex_done_ && list_contains(lists[0], kStrictServer)) {
        strict_kex_ = true;
        // Under strict rules the server's KEXINIT must be its first packet.
        if (reader_.sequence() != 1) {
            fail(net::qnErrorSecurityContext, "strict key exchange: KEXINIT not first");
            return false;
        }
    }
    const std::string* kex = choose(offer_kex(), lists[0]);
    const std::string* host_key = choose(offer_host_keys(), lists[1]);
    const std::string* cipher_out = choose(offer_ciphers(), lists[2]);
    const std::string* cipher_in = choose(offer_ciphers(), lists[3]);
    const std::string* comp_out = choose(offer_compression(), lists[6]);
    const std::string* comp_in = choose(offer_compression(), lists[7]);
    std::string missing;
    if (kex == nullptr) {
        missing = "key exchange";
    } else if (host_key == nullptr) {
        missing = "host key";
    } else if (cipher_out == nullptr || cipher_in == nullptr) {
        missing = "cipher";
    } else if (comp_out == nullptr || comp_in == nullptr) {
        missing = "compression";
    }
    const std::string* mac_out = nullptr;
    const std::string* mac_in = nullptr;
    if (missing.empty()) {
        cipher_spec_[0] = find_cipher(*cipher_out);
        cipher_spec_[1] = find_cipher(*cipher_in);
        // AEAD ciphers carry their own integrity; no MAC is used with them.
        if (!cipher_spec_[0]->aead) {
            mac_out = choose(offer_macs(), lists[4]);
        }
        if (!cipher_spec_[1]->aead) {
            mac_in = choose(offer_macs(), lists[5]);
        }
        if ((!cipher_spec_[0]->aead && mac_out == nullptr) ||
            (!cipher_spec_[1]->aead && mac_in == nullptr)) {
            missing = "MAC";
        }
    }
    if (!missing.empty()) {
        disconnect(msg::kReasonKeyExchangeFailed, "no matching " + missing + " algorithm");
        error_ = net::qnErrorSecurityContext;
        error_text_ = "no " + missing + " algorithm in common with the server";
        return false;
    }
    kex_spec_ = find_kex(*kex);
    host_key_spec_ = find_host_key(*host_key);
    mac_spec_[0] = mac_out != nullptr ? find_mac(*mac_out) : nullptr;
    mac_spec_[1] = mac_in != nullptr ? find_mac(*mac_in) : nullptr;
    comp_spec_[0] = find_compression(*comp_out);
    comp_spec_[1] = find_compression(*comp_in);
    negotiated_ = Negotiated{*kex,
                             *host_key,
                             *cipher_out,
                             *cipher_in,
                             mac_out != nullptr ? *mac_out : std::string(),
                             mac_in != nullptr ? *mac_in : std::string(),
                             *comp_out,
                             *comp_in};
    // A wrong guess means the packet that follows is for another method.
    guess_follows = guess_follows && (lists[0].empty() || lists[0][0] != *kex ||
                                      lists[1].empty() || lists[1][0] != *host_key);
    // Ours is right when the server's first choices are ours too.
    const auto our_kex = offer_kex();
    const auto our_host_keys = offer_host_keys();
    our_guess_right = !lists[0].empty() && !lists[1].empty() && !our_kex.empty() &&
                      !our_host_keys.empty() && lists[0][0] == our_kex.front() &&
                      lists[1][0] == our_host_keys.front();
    return true;
}

void SshSession::on_kex_method(std::uint8_t type, WireReader&,
                               std::span<const std::uint8_t> payload) {
    if (kex_ != KexState::method || !method_) {
        fail(net::qnErrorSecurityContext, "unexpected key exchange message");
        return;
    }
    std::vector<Message> out;
    const KexStatus status = method_->on_message(type, payload, out);
    for (const Message& m : out) {
        send(m);
    }
    method_result(status);
}

void SshSession::method_result(KexStatus status) {
    if (status == KexStatus::pending) {
        return;
    }
    if (status == KexStatus::failed) {
        const net::ErrorCode code = method_->error();
        disconnect(msg::kReasonKeyExchangeFailed, "key exchange failed");
        error_ = code;
        error_text_ = "key exchange failed";
        return;
    }
    if (!accept_host_key()) {
        return;
    }
    send_newkeys();
}

bool SshSession::accept_host_key() {
    const KexOutcome& o = method_->outcome();
    auto refuse = [this](net::ErrorCode code, std::string text) {
        disconnect(msg::kReasonHostKeyNotVerifiable, "host key not accepted");
        error_ = code;
        error_text_ = std::move(text);
        return false;
    };
    if (key_blob_type(o.host_key) != host_key_spec_->key_type) {
        return refuse(net::qnErrorSecurityContext, "host key of the wrong type");
    }
    switch (host_key_spec_->verify(o.host_key, o.signature, o.exchange_hash)) {
        case HostKeyCheck::ok:
            break;
        case HostKeyCheck::weak_key:
            return refuse(net::qnErrorSecurityCertificate, "host key too small");
        case HostKeyCheck::bad_key:
            return refuse(net::qnErrorSecurityContext, "host key unreadable");
        case HostKeyCheck::bad_signature:
            return refuse(net::qnErrorSecurityContext, "host key signature does not verify");
    }
    if (first_host_key_.empty()) {
        if (verifier_ != nullptr) {
            std::string text;
            const net::ErrorCode code =
                verifier_->check(settings_.host, settings_.port, o.host_key, text);
            if (code != 0) {
                return refuse(code, text);
            }
        }
        first_host_key_ = o.host_key;
        session_id_ = o.exchange_hash;
        fingerprint_ = fingerprint_text(o.host_key);
        fingerprint_hex_ = md5_fingerprint(o.host_key);
    } else if (o.host_key != first_host_key_) {
        return refuse(net::qnErrorSecurityCertificate, "host key changed during re-keying");
    }
    return true;
}

void SshSession::send_newkeys() {
    Message m(msg::kNewkeys);
    send(m);
    install_keys(true);
    if (strict_kex_) {
        writer_.reset_sequence();
    }
    writer_.reset_bytes();
    set_state(KexState::wait_newkeys);
    flush_held();
}

void SshSession::install_keys(bool outgoing) {
    const int d = outgoing ? 0 : 1;
    const KexOutcome& o = method_->outcome();
    const bool omit_k = compat_[static_cast<std::size_t>(CompatFlag::key_derivation)];
    const CipherSpec& c = *cipher_spec_[d];
    auto derive = [&](char letter, std::size_t n) {
        return derive_key(kex_spec_->hash, o.shared_secret, o.exchange_hash, letter, session_id_,
                          n, omit_k);
    };
    const auto iv = derive(outgoing ? 'A' : 'B', c.iv_bytes);
    const auto key = derive(outgoing ? 'C' : 'D', c.key_bytes);
    std::unique_ptr<PacketProtection> protection;
    if (c.aead) {
        protection = c.make_aead(key, iv);
    } else {
        auto cipher = c.make();
        (void)cipher->set_key(key);
        if (c.iv_bytes > 0) {
            (void)cipher->set_iv(iv);
        }
        const MacSpec& m = *mac_spec_[d];
        auto mac = m.make(compat_[static_cast<std::size_t>(CompatFlag::hmac_key)]);
        const auto mac_key = derive(outgoing ? 'E' : 'F', m.key_bytes);
        (void)mac->set_key(std::span<const std::uint8_t>(mac_key).first(mac->key_length()));
        protection = make_classic_protection(std::move(cipher), std::move(mac),
                                             m.encrypt_then_mac, c.cbc, m.sequence_nonce);
    }
    const CompressionKind comp = comp_spec_[d]->kind;
    comp_active_[d] = comp == CompressionKind::zlib ||
                      (comp == CompressionKind::zlib_delayed && auth_ >= AuthState::authenticated);
    if (outgoing) {
        writer_.set_protection(std::move(protection));
        writer_.set_compressor(comp_active_[0] ? crypto::make_zlib_compressor() : nullptr);
        out_keyed_ = true;
        cipher_family_out_ = qn_cipher_family(c);
        cipher_bits_out_ = c.key_bytes == 24 && c.family == CipherFamily::triple_des
                               ? 168
                               : (c.family == CipherFamily::des ? 56 : c.key_bytes * 8);
    } else {
        reader_.set_protection(std::move(protection));
        reader_.set_decompressor(comp_active_[1] ? crypto::make_zlib_compressor() : nullptr);
    }
}

void SshSession::start_delayed_compression() {
    for (int d = 0; d < 2; ++d) {
        if (comp_spec_[d] != nullptr && comp_spec_[d]->kind == CompressionKind::zlib_delayed &&
            !comp_active_[d]) {
            comp_active_[d] = true;
            if (d == 0) {
                writer_.set_compressor(crypto::make_zlib_compressor());
            } else {
                reader_.set_decompressor(crypto::make_zlib_compressor());
            }
        }
    }
}

void SshSession::on_newkeys(std::uint8_t, WireReader&, std::span<const std::uint8_t>) {
    if (kex_ != KexState::wait_newkeys) {
        fail(net::qnErrorSecurityContext, "NEWKEYS out of order");
        return;
    }
    install_keys(false);
    if (strict_kex_) {
        reader_.reset_sequence();
    }
    reader_.reset_bytes();
    method_.reset();
    ++kex_count_;
    set_state(KexState::idle);
    const bool first = !first_kex_done_;
    first_kex_done_ = true;
    ext_info_ok_ = first;
    set_state(TransportState::established);
    flush_held();
    if (first) {
        start_auth();
    }
}

}  // namespace quill::ssh
