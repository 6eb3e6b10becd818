#include "ftpclient/ssh/tests/fake_server.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "crypto/bignum/modexp.h"
#include "crypto/dh/dh.h"
#include "crypto/ec/ec.h"
#include "crypto/sha2/sha2.h"
#include "crypto/x25519/x25519.h"
#include "ftpclient/ssh/algorithms.h"
#include "ftpclient/ssh/kex.h"
#include "ftpclient/ssh/messages.h"
#include "ftpclient/ssh/parse.h"
#include "ftpclient/ssh/random.h"

namespace quill::ssh::testing {
namespace {

// The server's number for a second channel (the first is 7).
constexpr std::uint32_t kSecondChannel = 8;

struct TestKey {
    crypto::BigInt n;
    crypto::BigInt d;
};

const std::vector<TestKey>& test_keys() {
    static const std::vector<TestKey> keys = [] {
        std::vector<TestKey> out;
        std::ifstream in(std::string(std::getenv("SUITE_SOURCE_DIR") != nullptr
                                         ? std::getenv("SUITE_SOURCE_DIR")
                                         : ".") +
                         "/ftpclient/ssh/tests/data/fake_host_keys.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            std::istringstream s(line);
            std::string name, n, d;
            s >> name >> n >> d;
            out.push_back({*crypto::BigInt::from_hex(n), *crypto::BigInt::from_hex(d)});
        }
        return out;
    }();
    return keys;
}

}  // namespace

FakeServer::FakeServer(FakeServerOptions options) : o_(std::move(options)), writer_(session_random()) {
    out_.insert(out_.end(), o_.pre_banner.begin(), o_.pre_banner.end());
    out_.insert(out_.end(), o_.ident.begin(), o_.ident.end());
    out_.push_back('\r');
    out_.push_back('\n');
    if (o_.raw_length != 0) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out_.push_back(static_cast<std::uint8_t>(o_.raw_length >> shift));
        }
        out_.resize(out_.size() + 12, 0);
        return;
    }
    if (o_.send_ignore_before_kexinit) {
        Message m(msg::kIgnore);
        m.string(std::string_view("x"));
        send(m);
    }
    if (!o_.kexinit_after_ident) {
        send_kexinit();
    }
}

Bytes FakeServer::take_output() {
    Bytes b;
    b.swap(out_);
    return b;
}

void FakeServer::send(const Message& m) {
    const std::size_t start = out_.size();
    writer_.write(m.payload(), out_);
    if (encrypted_out_ && o_.corrupt_first_encrypted && !corrupted_) {
        corrupted_ = true;
        out_[start + 6] ^= 0x40;
    }
}

void FakeServer::send_kexinit() {
    Message m(msg::kKexinit);
    const std::uint8_t cookie[16] = {};
    m.raw(cookie);
    std::string kex = o_.kex;
    if (o_.strict) {
        kex += ",kex-strict-s-v00@openssh.com";
    }
    m.string(kex).string(std::string_view("rsa-sha2-256"));
    m.string(o_.cipher).string(o_.cipher).string(o_.mac).string(o_.mac);
    m.string(std::string_view("none")).string(std::string_view("none"));
    m.string(std::string_view()).string(std::string_view()).boolean(false).u32(0);
    our_kexinit_.assign(m.payload().begin(), m.payload().end());
    send(m);
}

void FakeServer::receive(std::span<const std::uint8_t> data) {
    if (!ident_done_) {
        in_ident_.insert(in_ident_.end(), data.begin(), data.end());
        const auto lf = std::find(in_ident_.begin(), in_ident_.end(), '\n');
        if (lf == in_ident_.end()) {
            return;
        }
        client_ident_.assign(in_ident_.begin(), lf);
        if (!client_ident_.empty() && client_ident_.back() == '\r') {
            client_ident_.pop_back();
        }
        ident_done_ = true;
        if (o_.kexinit_after_ident) {
            send_kexinit();
        }
        reader_.feed(std::span<const std::uint8_t>(&*(lf + 1), in_ident_.end() - lf - 1));
    } else {
        reader_.feed(data);
    }
    Bytes payload;
    while (reader_.next(payload) == ReadResult::packet) {
        on_packet(payload);
    }
}

Bytes test_rsa_blob(int key) {
    const TestKey& k = test_keys().at(static_cast<std::size_t>(key));
    Message m(0);
    m.string(std::string_view("ssh-rsa")).mpint(crypto::BigInt(65537)).mpint(k.n);
    return Bytes(m.payload().begin() + 1, m.payload().end());
}

Bytes test_rsa_sign(int key, std::span<const std::uint8_t> data) {
    const TestKey& k = test_keys().at(static_cast<std::size_t>(key));
    crypto::Sha256 sha;
    sha.update(data);
    const auto digest = sha.final();
    // EMSA-PKCS1-v1_5 with the SHA-256 DigestInfo (RFC 8017 section 9.2).
    static const std::uint8_t kPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                           0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                           0x01, 0x05, 0x00, 0x04, 0x20};
    const std::size_t len = k.n.bytes();
    Bytes em(len, 0xff);
    em[0] = 0;
    em[1] = 1;
    const std::size_t t = sizeof(kPrefix) + digest.size();
    em[len - t - 1] = 0;
    std::copy(std::begin(kPrefix), std::end(kPrefix), em.begin() + static_cast<long>(len - t));
    std::copy(digest.begin(), digest.end(), em.end() - static_cast<long>(digest.size()));
    const crypto::BigInt s = crypto::mod_exp(crypto::BigInt::from_bytes(em), k.d, k.n);
    Bytes sig(len);
    (void)s.to_bytes(sig);
    Message m(0);
    m.string(std::string_view("rsa-sha2-256")).string(sig);
    return Bytes(m.payload().begin() + 1, m.payload().end());
}

Bytes FakeServer::host_key_blob() const { return test_rsa_blob(o_.host_key); }

Bytes FakeServer::sign(std::span<const std::uint8_t> h) const {
    return test_rsa_sign(o_.host_key, h);
}

void FakeServer::send_newkeys() {
    send(Message(msg::kNewkeys));
    install(true);
    const std::string_view offer(reinterpret_cast<const char*>(their_kexinit_.data()),
                                 their_kexinit_.size());
    if (o_.ext_info && !ext_info_sent_ && offer.find("ext-info-c") != std::string_view::npos) {
        ext_info_sent_ = true;
        Message m(msg::kExtInfo);
        m.u32(1).string(std::string_view("server-sig-algs"));
        m.string(std::string_view("ssh-ed25519,rsa-sha2-256"));
        send(m);
    }
}

void FakeServer::on_userauth_request(std::span<const std::uint8_t> payload, WireReader& r) {
    std::string user, service, method;
    (void)read_text(r, user);
    (void)read_text(r, service);
    (void)read_text(r, method);
    auto failure = [&] {
        Message m(msg::kUserauthFailure);
        m.string(o_.auth_methods).boolean(false);
        send(m);
    };
    if (method == "password") {
        auth_requests_.push_back(method);
        bool change = false;
        std::string pw;
        (void)read_bool(r, change);
        (void)read_text(r, pw);
        passwords_.push_back(pw);
        if (pw == o_.password) {
            send(Message(msg::kUserauthSuccess));
            return;
        }
        failure();
        return;
    }
    if (method != "publickey") {
        auth_requests_.push_back(method);
        failure();
        return;
    }
    bool has_signature = false;
    std::string algorithm;
    std::span<const std::uint8_t> blob;
    (void)read_bool(r, has_signature);
    (void)read_text(r, algorithm);
    (void)read_string(r, blob);
    const std::size_t signed_part = payload.size() - r.remaining();
    auth_requests_.push_back("publickey " + algorithm + (has_signature ? " signed" : " query"));
    const bool listed = o_.auth_methods.find("publickey") != std::string::npos;
    const HostKeySpec* spec = find_host_key(algorithm);
    if (!listed || o_.refuse_keys || spec == nullptr) {
        failure();
        return;
    }
    if (!has_signature) {
        Message m(msg::kUserauthPkOk);
        m.string(algorithm).string(blob);
        send(m);
        return;
    }
    std::span<const std::uint8_t> signature;
    (void)read_string(r, signature);
    Bytes data;
    put_string(data, session_id_);
    data.insert(data.end(), payload.begin(), payload.begin() + static_cast<long>(signed_part));
    if (spec->verify(blob, signature, data) == HostKeyCheck::ok) {
        send(Message(msg::kUserauthSuccess));
        return;
    }
    failure();
}

void FakeServer::install(bool outgoing) {
    const CipherSpec& c = *find_cipher(o_.cipher);
    const MacSpec& mac = *find_mac(o_.mac);
    const HashKind hk = find_kex(o_.kex)->hash;
    auto derive = [&](char l, std::size_t n) {
        return derive_key(hk, k_, h_, l, session_id_, n, false);
    };
    std::unique_ptr<PacketProtection> p;
    if (c.aead) {
        p = c.make_aead(derive(outgoing ? 'D' : 'C', c.key_bytes),
                        derive(outgoing ? 'B' : 'A', c.iv_bytes));
    } else {
        auto cipher = c.make();
        (void)cipher->set_key(derive(outgoing ? 'D' : 'C', c.key_bytes));
        (void)cipher->set_iv(derive(outgoing ? 'B' : 'A', c.iv_bytes));
        auto m = mac.make(false);
        (void)m->set_key(derive(outgoing ? 'F' : 'E', mac.key_bytes));
        p = make_classic_protection(std::move(cipher), std::move(m), mac.encrypt_then_mac, c.cbc,
                                    mac.sequence_nonce);
    }
    if (outgoing) {
        writer_.set_protection(std::move(p));
        if (o_.strict) {
            writer_.reset_sequence();
        }
        encrypted_out_ = true;
    } else {
        reader_.set_protection(std::move(p));
        if (o_.strict) {
            reader_.reset_sequence();
        }
    }
}

void FakeServer::on_gex_request(WireReader& r) {
    for (int i = 0; i < 3; ++i) {
        std::uint32_t v = 0;
        (void)read_u32(r, v);
        put_u32(gex_request_, v);
    }
    crypto::DhGroup g{o_.gex_prime.value_or(crypto::dh_group14().p), crypto::BigInt(2)};
    gex_group_ = g;
    Message m(31);
    m.mpint(g.p).mpint(g.g);
    send(m);
}

void FakeServer::on_kexdh_init(WireReader& r) {
    crypto::BigInt e;
    (void)r.read_mpint(e);
    const crypto::DhGroup group = gex_group_.value_or(crypto::dh_group14());
    auto dh = crypto::DiffieHellman::create(group);
    crypto::BigInt f;
    (void)dh->generate(session_random(), 256, f);
    crypto::BigInt k;
    (void)dh->shared_secret(e, k);
    if (o_.weak_f) {
        f = crypto::BigInt(1);
    }
    const auto kenc = encode_shared_mpint(k);
    k_.assign(kenc.begin(), kenc.end());
    const Bytes blob = host_key_blob();
    Bytes hin;
    put_string(hin, as_bytes(client_ident_));
    put_string(hin, as_bytes(o_.ident));
    put_string(hin, their_kexinit_);
    put_string(hin, our_kexinit_);
    put_string(hin, blob);
    if (gex_group_) {
        hin.insert(hin.end(), gex_request_.begin(), gex_request_.end());
        crypto::append_mpint(hin, group.p);
        crypto::append_mpint(hin, group.g);
    }
    crypto::append_mpint(hin, e);
    crypto::append_mpint(hin, f);
    hin.insert(hin.end(), k_.begin(), k_.end());
    auto hash = make_hash(find_kex(o_.kex)->hash);
    hash->update(hin);
    h_ = hash->final();
    if (session_id_.empty()) {
        session_id_ = h_;
    }
    Message reply(gex_group_ ? 33 : 31);
    reply.string(blob).mpint(f).string(sign(h_));
    send(reply);
    send_newkeys();
}

void FakeServer::on_ecdh_init(WireReader& r) {
    std::span<const std::uint8_t> q_c;
    (void)read_string(r, q_c);
    Bytes q_s;
    crypto::SecureBuffer shared;
    if (o_.kex.starts_with("curve25519")) {
        std::array<std::uint8_t, 32> priv{};
        std::array<std::uint8_t, 32> pub{};
        crypto::x25519_generate(session_random(), priv, pub);
        shared.resize(32);
        if (q_c.size() == 32) {
            (void)crypto::x25519(std::span<std::uint8_t, 32>(shared), priv, q_c.first<32>());
        }
        q_s.assign(pub.begin(), pub.end());
        if (o_.bad_point) {
            q_s.assign(32, 0);  // the point of order 1: every product is zero
        }
    } else {
        const crypto::EcCurve curve = *crypto::ec_curve_from_name(o_.kex.substr(10));
        crypto::SecureBuffer d;
        (void)crypto::ec_generate_private(curve, session_random(), d);
        (void)crypto::ec_public_from_private(curve, d, q_s);
        (void)crypto::ecdh_shared(curve, d, q_c, shared);
        if (o_.bad_point) {
            q_s.back() ^= 1;  // y no longer on the curve
        }
    }
    const auto kenc = encode_shared_mpint(crypto::BigInt::from_bytes(shared));
    k_.assign(kenc.begin(), kenc.end());
    const Bytes blob = host_key_blob();
    Bytes hin;
    put_string(hin, as_bytes(client_ident_));
    put_string(hin, as_bytes(o_.ident));
    put_string(hin, their_kexinit_);
    put_string(hin, our_kexinit_);
    put_string(hin, blob);
    put_string(hin, q_c);
    put_string(hin, q_s);
    hin.insert(hin.end(), k_.begin(), k_.end());
    auto hash = make_hash(find_kex(o_.kex)->hash);
    hash->update(hin);
    h_ = hash->final();
    if (session_id_.empty()) {
        session_id_ = h_;
    }
    Message reply(31);
    reply.string(blob).string(q_s).string(sign(h_));
    send(reply);
    send_newkeys();
}

void FakeServer::on_packet(std::span<const std::uint8_t> payload) {
    const std::uint8_t type = payload[0];
    types_.push_back(type);
    payloads_.emplace_back(payload.begin(), payload.end());
    if (skip_next_) {
        skip_next_ = false;
        return;
    }
    WireReader r(payload.subspan(1));
    switch (type) {
        case msg::kKexinit: {
            their_kexinit_.assign(payload.begin(), payload.end());
            KexinitFields fields;
            if (parse_kexinit(payload, fields) && fields.first_kex_follows) {
                // A wrong guess of the client's is dropped (RFC 4253 section 7).
                const auto first = [](const std::vector<std::string>& l) {
                    return l.empty() ? std::string() : l.front();
                };
                const std::string ours = o_.kex.substr(0, o_.kex.find(','));
                skip_next_ = first(fields.lists[0]) != ours ||
                             first(fields.lists[1]) != "rsa-sha2-256";
            }
            if (!session_id_.empty()) {
                // The client re-keys: answer with a KEXINIT of our own.
                gex_group_.reset();
                gex_request_.clear();
                send_kexinit();
            }
            return;
        }
        case 34:
            on_gex_request(r);
            return;
        case 30:
            if (o_.kex.starts_with("diffie-hellman-group-exchange")) {
                // The request of old servers' time: only the wanted size.
                std::uint32_t n = 0;
                (void)read_u32(r, n);
                put_u32(gex_request_, n);
                crypto::DhGroup g{crypto::dh_group14().p, crypto::BigInt(2)};
                gex_group_ = g;
                Message m(31);
                m.mpint(g.p).mpint(g.g);
                send(m);
                return;
            }
            if (o_.kex.starts_with("curve25519") || o_.kex.starts_with("ecdh-")) {
                on_ecdh_init(r);
                return;
            }
            on_kexdh_init(r);
            return;
        case 32:
            on_kexdh_init(r);
            return;
        case msg::kNewkeys:
            install(false);
            return;
        case msg::kServiceRequest: {
            Message m(msg::kServiceAccept);
            m.string(std::string_view("ssh-userauth"));
            send(m);
            return;
        }
        case msg::kUserauthRequest:
            on_userauth_request(payload, r);
            return;
        case msg::kChannelOpen: {
            std::string kind;
            std::uint32_t sender = 0;
            (void)read_text(r, kind);
            (void)read_u32(r, sender);
            if (channels_opened_++ > 0) {
                if (o_.refuse_second_channel) {
                    Message m(msg::kChannelOpenFailure);
                    m.u32(sender).u32(1).string(std::string_view("no more")).string(
                        std::string_view(""));
                    send(m);
                    return;
                }
                second_.client_id = sender;
                second_.window_left = o_.second_window;
                Message m(msg::kChannelOpenConfirmation);
                m.u32(sender).u32(kSecondChannel).u32(o_.second_window).u32(o_.second_max_packet);
                send(m);
                return;
            }
            Message m(msg::kChannelOpenConfirmation);
            m.u32(sender).u32(7).u32(o_.window).u32(o_.max_packet);
            window_left_ = o_.window;
            send(m);
            return;
        }
        case msg::kChannelRequest: {
            std::uint32_t channel = 0;
            (void)read_u32(r, channel);
            if (channel == kSecondChannel) {
                Message m(o_.refuse_second_subsystem ? msg::kChannelFailure
                                                     : msg::kChannelSuccess);
                m.u32(second_.client_id);
                send(m);
                return;
            }
            Message m(msg::kChannelSuccess);
            m.u32(kMainChannelNumber);
            subsystem_started_ = true;
            send(m);
            for (const Bytes& p : o_.after_open) {
                Message extra(p[0]);
                extra.raw(std::span<const std::uint8_t>(p).subspan(1));
                send(extra);
            }
            return;
        }
        case msg::kChannelData: {
            std::uint32_t channel = 0;
            std::span<const std::uint8_t> data;
            (void)read_u32(r, channel);
            (void)read_string(r, data);
            if (channel == kSecondChannel) {
                Second& s = second_;
                if (data.size() > o_.second_max_packet || data.size() > s.window_left ||
                    s.closed) {
                    limits_broken_ = true;
                }
                s.window_left -=
                    std::min<std::uint32_t>(s.window_left, static_cast<std::uint32_t>(data.size()));
                s.data.insert(s.data.end(), data.begin(), data.end());
                if (o_.second_adjust > 0) {
                    Message adjust(msg::kChannelWindowAdjust);
                    adjust.u32(s.client_id).u32(o_.second_adjust);
                    s.window_left += o_.second_adjust;
                    send(adjust);
                }
                if (o_.echo) {
                    Message m(msg::kChannelData);
                    m.u32(s.client_id).string(data);
                    send(m);
                }
                return;
            }
            if (data.size() > o_.max_packet || data.size() > window_left_) {
                limits_broken_ = true;
            }
            window_left_ -=
                std::min<std::uint32_t>(window_left_, static_cast<std::uint32_t>(data.size()));
            channel_data_.insert(channel_data_.end(), data.begin(), data.end());
            if (o_.adjust > 0) {
                Message adjust(msg::kChannelWindowAdjust);
                adjust.u32(kMainChannelNumber).u32(o_.adjust);
                window_left_ += o_.adjust;
                send(adjust);
            }
            if (o_.echo) {
                Message m(msg::kChannelData);
                m.u32(kMainChannelNumber).string(data);
                send(m);
            }
            return;
        }
        case msg::kChannelClose: {
            std::uint32_t channel = 0;
            (void)read_u32(r, channel);
            if (channel == kSecondChannel && !second_.closed) {
                second_.closed = true;
                Message m(msg::kChannelClose);
                m.u32(second_.client_id);
                send(m);
            }
            return;
        }
        default:
            return;
    }
}

void run(SshSession& client, FakeServer& server) {
    for (int round = 0; round < 200; ++round) {
        const Bytes to_server = client.take_output();
        if (!to_server.empty()) {
            server.receive(to_server);
        }
        const Bytes to_client = server.take_output();
        if (!to_client.empty()) {
            client.receive(to_client);
        }
        if (client.closed()) {
            // What the client said last (a DISCONNECT) still reaches the server.
            server.receive(client.take_output());
            return;
        }
        if (to_server.empty() && to_client.empty()) {
            return;
        }
    }
}

}  // namespace quill::ssh::testing
