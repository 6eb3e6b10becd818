// Pieces of the SSH layer that need no server: packet framing over every
// cipher and MAC, compatibility patterns, limits and known_hosts lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "ftpclient/ssh/algorithms.h"
#include "ftpclient/ssh/connect_settings.h"
#include "ftpclient/ssh/known_hosts.h"
#include "ftpclient/ssh/packet.h"
#include "ftpclient/ssh/random.h"
#include "ftpclient/ssh/settings.h"

namespace quill::ssh {
namespace {

std::unique_ptr<PacketProtection> keyed(const CipherSpec& c, const MacSpec* m) {
    crypto::SecureBuffer key(c.key_bytes, 0x11);
    crypto::SecureBuffer iv(c.iv_bytes, 0x22);
    if (c.aead) {
        return c.make_aead(key, iv);
    }
    auto cipher = c.make();
    EXPECT_TRUE(cipher->set_key(key));
    if (c.iv_bytes > 0) {
        EXPECT_TRUE(cipher->set_iv(iv));
    }
    std::unique_ptr<crypto::Mac> mac;
    if (m != nullptr) {
        mac = m->make(false);
        crypto::SecureBuffer mk(m->key_bytes, 0x33);
        EXPECT_TRUE(mac->set_key(mk));
    }
    return make_classic_protection(std::move(cipher), std::move(mac),
                                   m != nullptr && m->encrypt_then_mac, c.cbc,
                                   m != nullptr && m->sequence_nonce);
}

// Every cipher with every MAC: payloads of many sizes survive the trip, and
// a flipped bit anywhere in a packet is caught.
TEST(PacketFraming, EveryCipherAndMacRoundTripsAndCatchesCorruption) {
    ASSERT_TRUE(random_ready());
    for (const CipherSpec& c : cipher_table()) {
        // AEAD ciphers take no MAC: one pass with none.
        std::vector<const MacSpec*> macs;
        if (c.aead) {
            macs.push_back(nullptr);
        } else {
            for (const MacSpec& m : mac_table()) {
                macs.push_back(&m);
            }
        }
        for (const MacSpec* mp : macs) {
            SCOPED_TRACE(std::string(c.name) + " + " + (mp ? std::string(mp->name) : "AEAD"));
            PacketWriter w(session_random());
            PacketReader r;
            w.set_protection(keyed(c, mp));
            r.set_protection(keyed(c, mp));
            Bytes wire;
            std::vector<Bytes> sent;
            for (std::size_t size : {1u, 2u, 15u, 16u, 17u, 100u, 255u, 1000u, 32768u}) {
                Bytes p(size, static_cast<std::uint8_t>(size));
                p[0] = 94;
                w.write(p, wire);
                sent.push_back(p);
                // The same payload handed over in pieces (one may be empty).
                for (std::size_t i = 1; i < p.size(); ++i) {
                    p[i] = static_cast<std::uint8_t>(i);
                }
                const std::span<const std::uint8_t> all(p);
                const std::span<const std::uint8_t> parts[] = {
                    all.first(size / 3), all.subspan(size / 3, size / 2 - size / 3),
                    all.subspan(size / 2)};
                w.write(parts, wire);
                sent.push_back(p);
            }
            // Fed in uneven pieces, as a socket delivers them.
            for (std::size_t i = 0; i < wire.size(); i += 777) {
                r.feed(std::span<const std::uint8_t>(wire).subspan(i, std::min<std::size_t>(777, wire.size() - i)));
            }
            Bytes got;
            for (const Bytes& p : sent) {
                ASSERT_EQ(r.next(got), ReadResult::packet);
                EXPECT_EQ(got, p);
            }
            EXPECT_EQ(r.next(got), ReadResult::need_more);

            PacketWriter w2(session_random());
            PacketReader r2;
            w2.set_protection(keyed(c, mp));
            r2.set_protection(keyed(c, mp));
            Bytes one;
            Bytes payload(40, 7);
            w2.write(payload, one);
            one[one.size() / 2] ^= 1;
            r2.feed(one);
            const ReadResult res = r2.next(got);
            EXPECT_TRUE(res == ReadResult::bad_mac || res == ReadResult::bad_length ||
                        res == ReadResult::bad_padding)
                << static_cast<int>(res);
        }
    }
}

// Packets read as the pieces arrive, half of the pieces written into the
// reader's own room as a socket does: what is left of a packet moves to
// the front or the room grows underneath it, and every payload seen in
// place is whole before the next piece comes.
TEST(PacketFraming, PacketsReadAsTheyArriveInTheReadersRoom) {
    ASSERT_TRUE(random_ready());
    for (const CipherSpec& c : cipher_table()) {
        const MacSpec* mp = c.aead ? nullptr : &mac_table().front();
        SCOPED_TRACE(c.name);
        PacketWriter w(session_random());
        PacketReader r;
        w.set_protection(keyed(c, mp));
        r.set_protection(keyed(c, mp));
        Bytes wire;
        std::vector<Bytes> sent;
        for (std::size_t i = 0; i < 16; ++i) {
            Bytes p((i * 7919) % 32768 + 1, static_cast<std::uint8_t>(i));
            p[0] = 94;
            w.write(p, wire);
            sent.push_back(std::move(p));
        }
        const std::size_t pieces[] = {1, 777, 70000, 5, 33000, 150000};
        std::size_t at = 0;
        std::size_t seen = 0;
        for (std::size_t k = 0; at < wire.size(); ++k) {
            const std::size_t n = std::min(pieces[k % std::size(pieces)], wire.size() - at);
            const std::span<const std::uint8_t> piece(wire.data() + at, n);
            if (k % 2 == 0) {
                r.feed(piece);
            } else {
                const std::span<std::uint8_t> room = r.space(n);
                ASSERT_EQ(room.size(), n);
                std::copy(piece.begin(), piece.end(), room.begin());
                r.commit(n);
            }
            at += n;
            std::span<const std::uint8_t> got;
            while (r.next(got) == ReadResult::packet) {
                ASSERT_LT(seen, sent.size());
                EXPECT_TRUE(std::equal(got.begin(), got.end(), sent[seen].begin(), sent[seen].end()))
                    << "packet " << seen;
                ++seen;
            }
        }
        EXPECT_EQ(seen, sent.size());
        EXPECT_EQ(r.buffered(), 0u);
    }
}

TEST(PacketFraming, LengthLimits) {
    struct Case {
        std::uint32_t length;
        ReadResult expected;
    };
    const Case cases[] = {
        {35001, ReadResult::bad_length},     // above the limit
        {34996, ReadResult::need_more},      // within it, aligned
        {35000, ReadResult::bad_length},     // within it but not a multiple of the block
        {4, ReadResult::bad_length},         // no room for padding and type
        {0x80000008u, ReadResult::bad_length},
    };
    for (const Case& c : cases) {
        PacketReader r;
        Bytes head = {static_cast<std::uint8_t>(c.length >> 24),
                      static_cast<std::uint8_t>(c.length >> 16),
                      static_cast<std::uint8_t>(c.length >> 8), static_cast<std::uint8_t>(c.length),
                      4, 0, 0, 0};
        r.feed(head);
        Bytes got;
        EXPECT_EQ(r.next(got), c.expected) << c.length;
    }
}

TEST(PacketFraming, CompressedPacketsRoundTrip) {
    ASSERT_TRUE(random_ready());
    PacketWriter w(session_random());
    PacketReader r;
    w.set_compressor(crypto::make_zlib_compressor());
    r.set_decompressor(crypto::make_zlib_compressor());
    Bytes wire;
    Bytes big(20000, 'a');
    big[0] = 94;
    w.write(big, wire);
    const std::span<const std::uint8_t> parts[] = {std::span<const std::uint8_t>(big).first(9),
                                                   std::span<const std::uint8_t>(big).subspan(9)};
    w.write(parts, wire);
    EXPECT_LT(wire.size(), big.size());
    r.feed(wire);
    Bytes got;
    ASSERT_EQ(r.next(got), ReadResult::packet);
    EXPECT_EQ(got, big);
    ASSERT_EQ(r.next(got), ReadResult::packet);
    EXPECT_EQ(got, big);
}

TEST(Compat, FlagsFromSoftwareVersions) {
    struct Case {
        const char* version;
        std::vector<CompatFlag> set;
    };
    const Case cases[] = {
        {"OpenSSH_9.2p1 Debian-2", {}},
        {"OpenSSH_2.2.0p1", {CompatFlag::sig_session_id, CompatFlag::no_rekey,
                             CompatFlag::old_gex_request}},
        {"OpenSSH_2.3.0p1", {CompatFlag::no_rekey, CompatFlag::old_gex_request}},
        {"OpenSSH_2.5.2p2", {CompatFlag::rsa_sig_padding, CompatFlag::no_rekey,
                             CompatFlag::old_gex_request}},
        {"OpenSSH_3.1p1", {CompatFlag::rsa_sig_padding}},
        {"2.0.10 F-Secure", {CompatFlag::key_derivation}},
        {"2.0.10 VShell", {}},
        {"Cisco-1.25", {CompatFlag::ignore_v1, CompatFlag::plain_password_v1,
                        CompatFlag::no_rsa_auth_v1}},
        {"WeOnlyDo-2.1", {CompatFlag::no_rekey}},
        {"Sun_SSH_1.0.1", {CompatFlag::no_rekey}},
    };
    const SshSettings defaults;
    for (const Case& c : cases) {
        const auto flags = compat_flags(c.version, defaults.compat);
        for (std::size_t i = 0; i < kCompatFlagCount; ++i) {
            const bool want = std::find(c.set.begin(), c.set.end(), static_cast<CompatFlag>(i)) !=
                              c.set.end();
            EXPECT_EQ(flags[i], want) << c.version << " flag " << i;
        }
    }
    // hmac_key is off by default whatever the version; forcing wins.
    auto forced = defaults.compat;
    forced[static_cast<std::size_t>(CompatFlag::hmac_key)] = CompatSetting::force_on;
    forced[static_cast<std::size_t>(CompatFlag::no_rekey)] = CompatSetting::force_off;
    const auto f = compat_flags("WeOnlyDo-2.1", forced);
    EXPECT_TRUE(f[static_cast<std::size_t>(CompatFlag::hmac_key)]);
    EXPECT_FALSE(f[static_cast<std::size_t>(CompatFlag::no_rekey)]);
}

TEST(Settings, DataLimits) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"1G", 1073741824ull}, {"1g", 1073741824ull}, {"512 k", 524288ull},
        {"3M", 3145728ull},    {"1048576", 1048576ull}, {"", std::nullopt},
        {"G", std::nullopt},   {"1T", std::nullopt},    {"1GB", std::nullopt},
        {"99999999999999999999", std::nullopt},        {"17179869184G", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_data_limit(c.text), c.value) << c.text;
    }
}

TEST(KnownHosts, LinesAndPatterns) {
    // Hashed lines made by ssh-keygen -H for "example.com" and "[example.com]:2222".
    const std::string key =
        "AAAAC3NzaC1lZDI1NTE5AAAAIHk5t6cckoHLaqYZyEM6NQQStuhHKwSRzVRksqihOHaB";
    const std::string other =
        "AAAAC3NzaC1lZDI1NTE5AAAAIHk5t6cckoHLaqYZyEM6NQQStuhHKwSRzVRksqihOHaC";
    const std::string hashed =
        "|1|zfuPT/CL1y/LWpcOm8P+J/YsuAA=|X5AwZFiGeiKy0+4lWYuCdNvKfHA= ssh-ed25519 " + key + "\n" +
        "|1|0KnMQJOqT1zRZ2bxN2SVWAUcpJk=|/qh9BXd+DllkWT5oXFEk5TvMBqk= ssh-ed25519 " + key + "\n";
    Bytes blob;
    Bytes other_blob;
    {
        // Decode through a line the parser itself reads.
        const std::string line = "x ssh-ed25519 " + key;
        ASSERT_EQ(find_known_host(line, "x", 22, {}).result, KnownHostResult::changed);
    }
    struct Case {
        std::string file;
        std::string host;
        int port;
        bool same_key;
        KnownHostResult expected;
    };
    const std::vector<Case> cases = {
        {hashed, "example.com", 22, true, KnownHostResult::known},
        {hashed, "example.com", 2222, true, KnownHostResult::known},
        {hashed, "example.com", 2223, true, KnownHostResult::unknown},
        {hashed, "example.org", 22, true, KnownHostResult::unknown},
        {hashed, "example.com", 22, false, KnownHostResult::changed},
        {"*.example.com,!bad.example.com ssh-ed25519 " + key, "a.example.com", 22, true,
         KnownHostResult::known},
        {"*.example.com,!bad.example.com ssh-ed25519 " + key, "bad.example.com", 22, true,
         KnownHostResult::unknown},
        {"[h]:2022 ssh-ed25519 " + key, "h", 2022, true, KnownHostResult::known},
        {"@revoked * ssh-ed25519 " + key + "\nh ssh-ed25519 " + key, "h", 22, true,
         KnownHostResult::revoked},
        {"@cert-authority * ssh-ed25519 " + other, "h", 22, true, KnownHostResult::unknown},
        {"# comment\n\nh ssh-ed25519 " + key, "h", 22, true, KnownHostResult::known},
    };
    // The blob of `key`: the line writer and the reader must agree.
    const std::string probe_line = known_host_line("p", 22, {});
    (void)probe_line;
    for (const Case& c : cases) {
        std::string text = c.file;
        // Build the blob from the base64 text the same way a server would send it.
        static const std::string kB64 =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        auto decode = [](const std::string& s) {
            Bytes out;
            unsigned buf = 0;
            int bits = 0;
            for (char ch : s) {
                const auto pos = kB64.find(ch);
                if (pos == std::string::npos) {
                    break;
                }
                buf = (buf << 6) | static_cast<unsigned>(pos);
                bits += 6;
                if (bits >= 8) {
                    bits -= 8;
                    out.push_back(static_cast<std::uint8_t>(buf >> bits));
                }
            }
            return out;
        };
        const Bytes b = decode(c.same_key ? key : other);
        EXPECT_EQ(find_known_host(text, c.host, c.port, b).result, c.expected)
            << c.host << ":" << c.port << "\n" << text;
    }
    (void)blob;
    (void)other_blob;
}

TEST(KnownHosts, RecordedLineIsFoundAgain) {
    const Bytes blob = {0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a', 1, 2, 3};
    for (int port : {22, 2222}) {
        const std::string line = known_host_line("host.example", port, blob);
        EXPECT_EQ(find_known_host(line, "host.example", port, blob).result,
                  KnownHostResult::known)
            << line;
        EXPECT_EQ(known_host_key_types(line, "host.example", port),
                  std::vector<std::string>{"ssh-rsa"});
    }
}

TEST(ConnectSettings, FromTheEngineRequest) {
    struct Case {
        std::uint32_t protocol;
        std::uint32_t options;
        net::ErrorCode error;
        int preference;
    };
    const Case cases[] = {
        {0, 0, 0, 2},  {8, 0, 0, 2},   {48, 0, 0, 2}, {16, 0, 0, 0},
        {32, 0, 0, 3}, {4, 0, net::qnErrorInvalidProtocol, 0},
    };
    for (const Case& c : cases) {
        net::SecurityOptions sec;
        sec.protocol = c.protocol;
        ftpclient::SecureShellConnect req;
        req.host = "h";
        req.security = &sec;
        SshSettings s;
        EXPECT_EQ(settings_for_connect(req, false, s), c.error) << c.protocol;
        if (c.error == 0) {
            EXPECT_EQ(s.protocol_preference, c.preference) << c.protocol;
        }
    }
    ftpclient::SecureShellConnect req;
    req.host = "h";
    req.options = kOptionKeepAlive | kOptionNoRekey | kOptionCompatHmac;
    SshSettings s;
    ASSERT_EQ(settings_for_connect(req, true, s), 0u);
    EXPECT_TRUE(s.keepalive);
    EXPECT_EQ(s.compat[static_cast<std::size_t>(CompatFlag::no_rekey)], CompatSetting::force_on);
    EXPECT_EQ(s.compat[static_cast<std::size_t>(CompatFlag::hmac_key)], CompatSetting::force_on);
    EXPECT_EQ(s.cipher_list[0], CipherFamily::triple_des);
    req.host.clear();
    EXPECT_EQ(settings_for_connect(req, false, s), net::qnErrorInvalidHostName);
}

}  // namespace
}  // namespace quill::ssh
