// The protocol core against the scripted fake server: the normal path and
// the faults a server (or an attacker on the path) can inject.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "crypto/dh/dh.h"
#include "crypto/ed25519/ed25519.h"
#include "ftpclient/ssh/connect_settings.h"
#include "ftpclient/ssh/known_hosts.h"
#include "ftpclient/ssh/parse.h"
#include "ftpclient/ssh/random.h"
#include "ftpclient/ssh/session.h"
#include "ftpclient/ssh/tests/fake_server.h"

namespace quill::ssh {
namespace {

using testing::FakeServer;
using testing::FakeServerOptions;

SshSettings client_settings() {
    SshSettings s;
    s.host = "fake.example";
    s.user = "me";
    s.password = "secret";
    return s;
}

struct FaultCase {
    const char* name;
    std::function<void(FakeServerOptions&)> server;
    std::function<void(SshSettings&)> client;
    net::ErrorCode expected;  // 0: the channel must come up
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, EndsAsExpected) {
    const FaultCase& c = GetParam();
    ASSERT_TRUE(random_ready());
    FakeServerOptions so;
    if (c.server) {
        c.server(so);
    }
    SshSettings cs = client_settings();
    if (c.client) {
        c.client(cs);
    }
    FakeServer server(so);
    SshSession client(cs, session_random());
    testing::run(client, server);
    if (c.expected == 0) {
        EXPECT_TRUE(client.ready()) << client.error() << " " << client.error_text();
        EXPECT_EQ(client.error(), 0u);
    } else {
        EXPECT_FALSE(client.ready());
        EXPECT_EQ(client.error(), c.expected) << client.error_text();
    }
}

const FaultCase kFaults[] = {
    {"plain", nullptr, nullptr, 0},
    {"banner_lines_before_identification",
     [](FakeServerOptions& o) { o.pre_banner = "Welcome to the server\r\nAuthorised use only\r\n"; },
     nullptr, 0},
    {"version_1_99_gets_ssh2", [](FakeServerOptions& o) { o.ident = "SSH-1.99-Old_2.0"; },
     nullptr, 0},
    {"ssh1_server_refused_when_ssh2_is_required",
     [](FakeServerOptions& o) { o.ident = "SSH-1.5-Ancient"; },
     [](SshSettings& s) { s.protocol_preference = 3; }, net::qnErrorProtocolNotSupported},
    {"ssh2_only_against_1_99_still_works",
     [](FakeServerOptions& o) { o.ident = "SSH-1.99-Old_2.0"; },
     [](SshSettings& s) { s.protocol_preference = 3; }, 0},
    {"ssh1_forced_against_ssh2", nullptr, [](SshSettings& s) { s.protocol_preference = 0; },
     net::qnErrorProtocolNotSupported},
    {"packet_length_35001", [](FakeServerOptions& o) { o.raw_length = 35001; }, nullptr,
     net::qnErrorInvalidPacketData},
    {"packet_length_top_bit", [](FakeServerOptions& o) { o.raw_length = 0x80000010u; }, nullptr,
     net::qnErrorInvalidPacketData},
    {"bad_mac_ends_the_session", [](FakeServerOptions& o) { o.corrupt_first_encrypted = true; },
     nullptr, net::qnErrorInvalidPacketData},
    {"bad_mac_under_etm",
     [](FakeServerOptions& o) {
         o.corrupt_first_encrypted = true;
         o.mac = "hmac-sha2-256-etm@openssh.com";
     },
     nullptr, net::qnErrorInvalidPacketData},
    {"stray_message_under_strict_kex",
     [](FakeServerOptions& o) { o.send_ignore_before_kexinit = true; }, nullptr,
     net::qnErrorSecurityContext},
    {"stray_message_without_strict_kex",
     [](FakeServerOptions& o) {
         o.send_ignore_before_kexinit = true;
         o.strict = false;
     },
     nullptr, 0},
    {"group_exchange_2048", [](FakeServerOptions& o) { o.kex = "diffie-hellman-group-exchange-sha256"; },
     nullptr, 0},
    {"group_exchange_prime_of_1024_bits",
     [](FakeServerOptions& o) {
         o.kex = "diffie-hellman-group-exchange-sha256";
         o.gex_prime = crypto::dh_group1().p;
     },
     nullptr, net::qnErrorSecurityContext},
    {"server_value_f_of_1", [](FakeServerOptions& o) { o.weak_f = true; }, nullptr,
     net::qnErrorSecurityContext},
    {"curve25519", [](FakeServerOptions& o) { o.kex = "curve25519-sha256"; }, nullptr, 0},
    {"curve25519_zero_secret",
     [](FakeServerOptions& o) {
         o.kex = "curve25519-sha256";
         o.bad_point = true;
     },
     nullptr, net::qnErrorSecurityContext},
    {"nistp256", [](FakeServerOptions& o) { o.kex = "ecdh-sha2-nistp256"; }, nullptr, 0},
    {"nistp256_point_off_the_curve",
     [](FakeServerOptions& o) {
         o.kex = "ecdh-sha2-nistp256";
         o.bad_point = true;
     },
     nullptr, net::qnErrorSecurityContext},
    {"chacha20_poly1305", [](FakeServerOptions& o) { o.cipher = "chacha20-poly1305@openssh.com"; },
     nullptr, 0},
    {"bad_tag_under_chacha20_poly1305",
     [](FakeServerOptions& o) {
         o.cipher = "chacha20-poly1305@openssh.com";
         o.corrupt_first_encrypted = true;
     },
     nullptr, net::qnErrorInvalidPacketData},
    {"bad_tag_under_aes_gcm",
     [](FakeServerOptions& o) {
         o.cipher = "aes256-gcm@openssh.com";
         o.corrupt_first_encrypted = true;
     },
     nullptr, net::qnErrorInvalidPacketData},
    {"no_cipher_in_common", [](FakeServerOptions& o) { o.cipher = "blowfish-cbc"; }, nullptr,
     net::qnErrorSecurityContext},
    {"host_key_below_the_floor", [](FakeServerOptions& o) { o.host_key = 2; }, nullptr,
     net::qnErrorSecurityCertificate},
    {"wrong_password", [](FakeServerOptions& o) { o.password = "other"; }, nullptr,
     net::qnErrorAuthenticationFailed},
    {"only_unknown_methods", [](FakeServerOptions& o) { o.auth_methods = "hostbased"; },
     [](SshSettings& s) { s.password = "nope"; }, net::qnErrorInvalidAuthenticationType},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// What the client answers to requests a server may make of it.
struct ServerRequestCase {
    const char* name;
    Bytes payload;
    std::uint8_t reply_type;  // 0: no reply expected
    std::string reply_text;   // found in the reply, when given
    int exit_status;
};

Bytes payload_of(Message m) { return Bytes(m.payload().begin(), m.payload().end()); }

Bytes open_request(std::string_view type) {
    Message m(90);
    m.string(type).u32(5).u32(65536).u32(32768);
    return payload_of(std::move(m));
}

Bytes signal_request(bool by_name) {
    Message m(98);
    m.u32(kMainChannelNumber).string(std::string_view("exit-signal")).boolean(true);
    if (by_name) {
        m.string(std::string_view("TERM"));
    } else {
        m.u32(9);
    }
    m.boolean(false).string(std::string_view("")).string(std::string_view(""));
    return payload_of(std::move(m));
}

Bytes channel_request(std::uint32_t channel, std::string_view type, std::uint32_t value) {
    Message m(98);
    m.u32(channel).string(type).boolean(true).u32(value);
    return payload_of(std::move(m));
}

TEST(FakeServerSession, AnswersServerRequests) {
    ASSERT_TRUE(random_ready());
    Message global(80);
    global.string(std::string_view("tcpip-forward")).boolean(true);
    const std::vector<ServerRequestCase> cases = {
        {"x11", open_request("x11"), 92, "X11 forwarding is not enabled", -1},
        {"forwarded", open_request("forwarded-tcpip"), 92, "Remote port is not recognised", -1},
        {"agent", open_request("auth-agent@openssh.com"), 92, "Agent forwarding is not enabled",
         -1},
        {"other", open_request("session"), 92, "Unsupported channel type requested", -1},
        {"signal_by_name", signal_request(true), 99, "", 143},
        {"signal_by_number", signal_request(false), 99, "", 137},
        {"exit_status", channel_request(kMainChannelNumber, "exit-status", 3), 99, "", 3},
        {"unknown_request", channel_request(kMainChannelNumber, "keepalive@openssh.com", 0), 100,
         "", -1},
        {"global_request", payload_of(std::move(global)), 82, "", -1},
        {"unknown_message", Bytes{200, 1, 2, 3}, 3, "", -1},
        {"unknown_channel", channel_request(999, "exit-status", 0), 1,
         "Received channel request for invalid channel 999", -1},
    };
    for (const ServerRequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServerOptions so;
        so.after_open = {c.payload};
        FakeServer server(so);
        SshSession client(client_settings(), session_random());
        testing::run(client, server);
        EXPECT_EQ(client.exit_status(), c.exit_status);
        const Bytes& last = server.received().back();
        EXPECT_EQ(last[0], c.reply_type);
        if (!c.reply_text.empty()) {
            const std::string text(last.begin(), last.end());
            EXPECT_NE(text.find(c.reply_text), std::string::npos) << text;
        }
        if (c.reply_type == 92) {
            EXPECT_EQ(last[4], 5);   // the server's channel number
            EXPECT_EQ(last[8], 2);   // reason: connect failed
        }
    }
}

TEST(FakeServerSession, CbcWritesStartWithAnEmptyIgnore) {
    ASSERT_TRUE(random_ready());
    for (const char* cipher : {"aes128-cbc", "aes128-ctr"}) {
        SCOPED_TRACE(cipher);
        FakeServerOptions so;
        so.cipher = cipher;
        FakeServer server(so);
        SshSession client(client_settings(), session_random());
        testing::run(client, server);
        ASSERT_TRUE(client.ready());
        const auto& got = server.received();
        const auto newkeys = std::find_if(got.begin(), got.end(),
                                          [](const Bytes& p) { return p[0] == 21; });
        ASSERT_NE(newkeys, got.end());
        int ignores = 0;
        int empty_before_each = 0;
        int others = 0;
        for (auto it = newkeys + 1; it != got.end(); ++it) {
            if ((*it)[0] == 2) {
                ++ignores;
                continue;
            }
            ++others;
            const Bytes& prev = *(it - 1);
            if (prev[0] == 2 && prev.size() == 5) {
                ++empty_before_each;
            }
        }
        if (std::string_view(cipher).ends_with("cbc")) {
            // Packets that join a write already under way need none.
            EXPECT_GT(empty_before_each, 0);
            EXPECT_LE(empty_before_each, others);
        } else {
            EXPECT_EQ(empty_before_each, 0);
            EXPECT_EQ(ignores, 1);  // only the noise beside the password
        }
    }
}

TEST(FakeServerSession, OldServersGetTheOldGroupRequest) {
    ASSERT_TRUE(random_ready());
    FakeServerOptions so;
    so.kex = "diffie-hellman-group-exchange-sha1";
    so.ident = "SSH-2.0-OpenSSH_2.3.0p1";
    so.strict = false;
    FakeServer server(so);
    SshSession client(client_settings(), session_random());
    testing::run(client, server);
    EXPECT_TRUE(client.ready()) << client.error_text();
    const auto& types = server.received_types();
    EXPECT_NE(std::find(types.begin(), types.end(), 30), types.end());
    EXPECT_EQ(std::find(types.begin(), types.end(), 34), types.end());
}

// The client's offer as the server sees it in the first KEXINIT.
KexinitFields client_offer(const SshSettings& settings) {
    FakeServer server(FakeServerOptions{});
    SshSession client(settings, session_random());
    testing::run(client, server);
    KexinitFields fields;
    EXPECT_TRUE(parse_kexinit(server.received().at(0), fields));
    return fields;
}

TEST(FakeServerSession, OfferOrder) {
    ASSERT_TRUE(random_ready());
    const KexinitFields normal = client_offer(client_settings());
    const auto& kex = normal.lists[0];
    EXPECT_EQ(kex.front(), "sntrup761x25519-sha512");
    // group1 is the last real method; the two pseudo-names follow it.
    ASSERT_GE(kex.size(), 3u);
    EXPECT_EQ(kex[kex.size() - 3], "diffie-hellman-group1-sha1");
    EXPECT_EQ(kex[kex.size() - 2], "ext-info-c");
    EXPECT_EQ(kex.back(), "kex-strict-c-v00@openssh.com");
    EXPECT_EQ(normal.lists[2].front(), "chacha20-poly1305@openssh.com");
    EXPECT_EQ(normal.lists[6].front(), "none");

    // The retry without AES (after a corrupted packet) keeps the AEAD
    // stream cipher ahead of triple DES and Arcfour.
    ftpclient::SecureShellConnect req;
    req.host = "fake.example";
    SshSettings retry;
    ASSERT_EQ(settings_for_connect(req, true, retry), 0u);
    const auto ciphers = client_offer(retry).lists[2];
    const std::vector<std::string> expected = {"chacha20-poly1305@openssh.com", "3des-ctr",
                                               "3des-cbc", "arcfour256", "arcfour128"};
    EXPECT_EQ(ciphers, expected);
}

TEST(FakeServerSession, SecuritySummary) {
    ASSERT_TRUE(random_ready());
    FakeServer server(FakeServerOptions{});
    SshSession client(client_settings(), session_random());
    net::SecurityInfo before;
    ASSERT_TRUE(client.security_summary(&before));
    EXPECT_EQ(before.protocol, net::qnProtocolUnknown);
    testing::run(client, server);
    net::SecurityInfo info;
    ASSERT_TRUE(client.security_summary(&info));
    EXPECT_EQ(info.protocol, net::qnProtocolSSH2);
    EXPECT_EQ(info.cipher, net::qnCipherAES);
    EXPECT_EQ(info.cipherStrength, 128u);
    EXPECT_EQ(info.hash, net::qnHashSHA);
    EXPECT_EQ(std::string(info.fingerprint).size(), 47u);
    net::SecurityInfo small;
    small.size = 10;
    EXPECT_FALSE(client.security_summary(&small));
    EXPECT_FALSE(client.security_summary(nullptr));
}

// A user key of the tests: Ed25519 from a fixed seed, or the fake's second
// RSA key. `unasked`: signs without a passphrase or an agent's say.
class TestUserKey final : public UserKey {
  public:
    TestUserKey(bool rsa, bool unasked) : rsa_(rsa), unasked_(unasked), ed_(seed()) {}
    std::string key_type() const override { return rsa_ ? "ssh-rsa" : "ssh-ed25519"; }
    Bytes public_blob() const override {
        if (rsa_) {
            return testing::test_rsa_blob(1);
        }
        Bytes b;
        put_string(b, as_bytes("ssh-ed25519"));
        put_string(b, ed_.public_key());
        return b;
    }
    bool sign(std::span<const std::uint8_t> data, std::string_view algorithm,
              Bytes& signature) override {
        if (rsa_) {
            if (algorithm != "rsa-sha2-256") {
                return false;
            }
            signature = testing::test_rsa_sign(1, data);
            return true;
        }
        signature.clear();
        put_string(signature, as_bytes("ssh-ed25519"));
        put_string(signature, ed_.sign(data));
        return true;
    }
    bool signs_unasked() override { return unasked_; }

  private:
    static std::array<std::uint8_t, 32> seed() {
        std::array<std::uint8_t, 32> s{};
        for (std::size_t i = 0; i < s.size(); ++i) {
            s[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        return s;
    }
    bool rsa_;
    bool unasked_;
    crypto::Ed25519PrivateKey ed_;
};

// The message types the client sent in each flight until its channel was
// up: everything in one flight went out before the server's next reply,
// so the number of flights is the number of round trips of the connect.
std::vector<std::vector<std::uint8_t>> flights(SshSession& client, FakeServer& server) {
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < 20 && !client.ready() && !client.closed(); ++i) {
        const std::size_t before = server.received_types().size();
        server.receive(client.take_output());
        const auto& types = server.received_types();
        out.emplace_back(types.begin() + static_cast<long>(before), types.end());
        client.receive(server.take_output());
    }
    return out;
}

struct FlightCase {
    const char* name;
    bool speak_first;
    int key;  // 0 none, 1 Ed25519 file, 2 Ed25519 in an agent, 3 RSA file
    const char* password;
    std::function<void(FakeServerOptions&)> server;
    std::vector<std::vector<std::uint8_t>> flights;
    std::vector<std::string> auth_requests;
    std::function<void(SshSettings&)> client = nullptr;
};

class ConnectFlightTest : public ::testing::TestWithParam<FlightCase> {};

// 20 KEXINIT, 30 KEXDH_INIT, 21 NEWKEYS, 5 SERVICE_REQUEST, 2 IGNORE (the
// noise around a password), 50 USERAUTH_REQUEST, 90 CHANNEL_OPEN, 98
// CHANNEL_REQUEST.
TEST_P(ConnectFlightTest, SendsWhatItCanBeforeEachReply) {
    const FlightCase& c = GetParam();
    ASSERT_TRUE(random_ready());
    FakeServerOptions so;
    so.kexinit_after_ident = true;  // as OpenSSH's sshd
    so.auth_methods = "publickey,password";
    if (c.server) {
        c.server(so);
    }
    SshSettings cs = client_settings();
    cs.password = c.password;
    if (c.key != 0) {
        cs.keys.push_back(std::make_shared<TestUserKey>(c.key == 3, c.key != 2));
    }
    if (c.client) {
        c.client(cs);
    }
    FakeServer server(so);
    SshSession client(cs, session_random());
    if (c.speak_first) {
        client.speak_first();
    }
    EXPECT_EQ(flights(client, server), c.flights);
    EXPECT_TRUE(client.ready()) << client.error_text();
    EXPECT_EQ(server.auth_requests(), c.auth_requests);
}

// Speaking first, the client guesses its first key exchange method: the
// fake prefers another one (group14) and drops the guess, so a second
// KEXDH_INIT follows its KEXINIT, unless the guess is right.
const FlightCase kFlights[] = {
    {"waiting_for_the_server_line", false, 0, "secret", nullptr,
     {{}, {20}, {30}, {21, 5, 2, 50}, {90}, {98}}, {"password"}},
    {"speaking_first", true, 0, "secret", nullptr,
     {{20, 30}, {30}, {21, 5, 2, 50}, {90}, {98}}, {"password"}},
    {"speaking_first_with_the_right_guess", true, 0, "secret",
     [](FakeServerOptions& o) { o.kex = "curve25519-sha256"; },
     {{20, 30}, {21, 5, 2, 50}, {90}, {98}}, {"password"},
     [](SshSettings& s) {
         s.only_kex = "curve25519-sha256";
         s.only_host_key = "rsa-sha2-256";
     }},
    {"key_signed_in_the_first_request", true, 1, "", nullptr,
     {{20, 30}, {30}, {21, 5, 50}, {90}, {98}}, {"publickey ssh-ed25519 signed"}},
    {"agent_key_asked_about_first", true, 2, "", nullptr,
     {{20, 30}, {30}, {21, 5, 50}, {50}, {90}, {98}},
     {"publickey ssh-ed25519 query", "publickey ssh-ed25519 signed"}},
    {"rsa_key_signs_by_the_ext_info_behind_newkeys", true, 3, "",
     [](FakeServerOptions& o) { o.ext_info = true; },
     {{20, 30}, {30}, {21, 5, 50}, {90}, {98}}, {"publickey rsa-sha2-256 signed"}},
    {"refused_key_then_the_listed_password", true, 1, "secret",
     [](FakeServerOptions& o) { o.refuse_keys = true; },
     {{20, 30}, {30}, {21, 5, 50}, {2, 50}, {90}, {98}},
     {"publickey ssh-ed25519 signed", "password"}},
    {"nothing_to_offer_asks_with_none", true, 0, "",
     [](FakeServerOptions& o) { o.password = ""; },
     {{20, 30}, {30}, {21, 5, 50}, {2, 50}, {90}, {98}}, {"none", "password"}},
};

INSTANTIATE_TEST_SUITE_P(Connect, ConnectFlightTest, ::testing::ValuesIn(kFlights),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FakeServerSession, SpeakingFirstToAnSsh1ServerAsksForASecondConnection) {
    ASSERT_TRUE(random_ready());
    for (const int preference : {0, 1, 2, 3}) {
        SshSettings cs = client_settings();
        cs.protocol_preference = preference;
        SshSession client(cs, session_random());
        client.speak_first();
        const Bytes out = client.take_output();
        if (preference < 2) {
            // SSH-1 may win: our line has to match the server's version.
            EXPECT_TRUE(out.empty()) << preference;
            continue;
        }
        const std::string_view line = "SSH-2.0-Quillnet_8.0\r\n";
        ASSERT_GT(out.size(), line.size() + 6);
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(out.data()), line.size()), line);
        EXPECT_EQ(out[line.size() + 5], 20) << "KEXINIT follows the line";
        client.receive(as_bytes("SSH-1.5-Ancient\r\n"));
        EXPECT_TRUE(client.closed());
        EXPECT_EQ(client.error(), net::qnErrorProtocolNotSupported);
        // SSH-2 preferred: a new connection that waits may still reach it.
        EXPECT_EQ(client.spoke_too_early(), preference == 2);
    }
}

TEST(FakeServerSession, WrongPasswordIsSentOnceAndPaddedWithNoise) {
    ASSERT_TRUE(random_ready());
    FakeServerOptions so;
    so.password = "other";
    FakeServer server(so);
    SshSession client(client_settings(), session_random());
    testing::run(client, server);
    EXPECT_EQ(server.passwords_seen().size(), 1u);
    // Noise precedes the password packet, so its length does not show.
    const auto& types = server.received_types();
    const auto pw = std::find(types.begin(), types.end(), 50 /* request */);
    ASSERT_NE(pw, types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), 2 /* ignore */), types.end());
}

TEST(FakeServerSession, ChannelCarriesDataBothWays) {
    ASSERT_TRUE(random_ready());
    FakeServer server(FakeServerOptions{});
    SshSession client(client_settings(), session_random());
    testing::run(client, server);
    ASSERT_TRUE(client.ready());
    Bytes data(100000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7);
    }
    client.send_data(data);
    testing::run(client, server);
    Bytes back(data.size());
    std::size_t got = 0;
    while (got < back.size()) {
        const std::size_t n = client.read_data(std::span<std::uint8_t>(back).subspan(got));
        if (n == 0) {
            testing::run(client, server);
            if (client.available() == 0) {
                break;
            }
        }
        got += n;
    }
    EXPECT_EQ(got, data.size());
    EXPECT_EQ(back, data);
}

// The side channel runs beside the main one within its own window and
// packet limit; a refusal of it, or of its subsystem, ends only the side
// channel.
TEST(FakeServerSession, SideChannelBesideTheMainOne) {
    ASSERT_TRUE(random_ready());
    struct Case {
        const char* name;
        bool refuse_open;
        bool refuse_subsystem;
        SideState end;
    };
    const Case cases[] = {
        {"runs", false, false, SideState::open},
        {"open refused", true, false, SideState::refused},
        {"subsystem refused", false, true, SideState::closed},
    };
    auto pattern = [](std::size_t n, unsigned salt) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) {
            b[i] = static_cast<std::uint8_t>(i * salt + (i >> 8));
        }
        return b;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServerOptions so;
        so.refuse_second_channel = c.refuse_open;
        so.refuse_second_subsystem = c.refuse_subsystem;
        so.second_window = 3000;
        so.second_max_packet = 1000;
        so.second_adjust = 700;
        FakeServer server(so);
        SshSession client(client_settings(), session_random());
        testing::run(client, server);
        ASSERT_TRUE(client.ready());
        client.open_side_channel();
        const Bytes side = pattern(10000, 7);
        const Bytes main = pattern(5000, 11);
        client.side_send_data(side);
        client.send_data(main);
        Bytes side_back;
        Bytes main_back;
        for (int round = 0; round < 100; ++round) {
            testing::run(client, server);
            Bytes got(client.side_available());
            client.side_read_data(got);
            side_back.insert(side_back.end(), got.begin(), got.end());
            got.assign(client.available(), 0);
            client.read_data(got);
            main_back.insert(main_back.end(), got.begin(), got.end());
            if (got.empty() && client.side_available() == 0 && client.pending_send() == 0 &&
                (c.end != SideState::open || side_back.size() == side.size())) {
                break;
            }
        }
        EXPECT_EQ(client.side_state(), c.end);
        EXPECT_EQ(side_back, c.end == SideState::open ? side : Bytes());
        EXPECT_EQ(server.second_channel_data(), c.end == SideState::open ? side : Bytes());
        EXPECT_FALSE(server.limits_broken());
        EXPECT_EQ(server.second_closed(), c.refuse_subsystem);
        EXPECT_EQ(main_back, main);
        EXPECT_EQ(server.channel_data(), main);
        EXPECT_EQ(client.error(), 0u);
        EXPECT_FALSE(client.closed());
        if (c.end == SideState::open) {
            client.close_side_channel();
            testing::run(client, server);
            EXPECT_TRUE(server.second_closed());
            EXPECT_EQ(client.side_state(), SideState::closed);
            // Closed is final: nothing more goes out on it.
            EXPECT_EQ(client.side_send_data(side), 0u);
            client.open_side_channel();
            EXPECT_EQ(client.side_state(), SideState::closed);
        }
    }
}

// Pushes data through the echoing channel and checks it all comes back.
void echo(SshSession& client, FakeServer& server, std::size_t total) {
    Bytes chunk(8192);
    std::size_t sent = 0;
    std::size_t back = 0;
    std::uint8_t next_in = 0;
    std::uint8_t next_out = 0;
    while (back < total && !client.closed()) {
        if (sent < total) {
            for (auto& b : chunk) {
                b = next_out++;
            }
            client.send_data(chunk);
            sent += chunk.size();
        }
        testing::run(client, server);
        Bytes got(client.available());
        client.read_data(got);
        for (const std::uint8_t b : got) {
            ASSERT_EQ(b, next_in++);
        }
        back += got.size();
        if (sent >= total && got.empty()) {
            break;
        }
    }
    EXPECT_EQ(back, total);
}

TEST(FakeServerSession, ReKeysByDataVolumeUnlessTheServerCannot) {
    ASSERT_TRUE(random_ready());
    struct Case {
        const char* ident;
        int min_kex;
        int max_kex;
    };
    const Case cases[] = {
        {"SSH-2.0-FakeSsh_1.0", 3, 100},
        {"SSH-2.0-WeOnlyDo-2.1", 1, 1},  // no client re-keying for these
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ident);
        FakeServerOptions so;
        so.ident = c.ident;
        FakeServer server(so);
        SshSettings cs = client_settings();
        cs.rekey_limit = 100000;
        SshSession client(cs, session_random());
        testing::run(client, server);
        ASSERT_TRUE(client.ready());
        echo(client, server, 50 * 8192);
        EXPECT_GE(client.kex_count(), c.min_kex);
        EXPECT_LE(client.kex_count(), c.max_kex);
        EXPECT_EQ(client.error(), 0u);
    }
}

// Queued data leaves in the order it was queued, across the pieces of the
// send queue, in packets no larger than the server takes and never beyond
// the window it opened, however the writes and the openings fall.
TEST(FakeServerSession, QueuedDataKeepsOrderWithinTheWindow) {
    ASSERT_TRUE(random_ready());
    struct Case {
        const char* name;
        std::vector<std::size_t> writes;
        std::uint32_t window;
        std::uint32_t max_packet;
        std::uint32_t adjust;
    };
    const std::vector<std::size_t> small(300, 1000);
    const Case cases[] = {
        {"small writes share a piece", small, 5000, 4096, 3333},
        {"writes larger than a piece", {10, 300000, 10, 70000, 1}, 65536, 32768, 40000},
        {"short pieces between large ones",
         {200000, 100, 262144, 5, 262140, 7},
         1u << 20,
         32768,
         32768},
        {"a window smaller than a packet", {50000}, 1000, 32768, 1000},
        {"WRITE frames one after another", std::vector<std::size_t>(20, 261150), 1u << 20, 32768,
         32768},
    };
    // Copied, or handed over as buffers (as an upload hands over its
    // frames) with the storage that comes back filled for the next write
    // while earlier ones may still wait, the data moves one way or the other.
    for (const bool handed : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (handed ? ", handed over" : ", copied"));
        FakeServerOptions so;
        so.window = c.window;
        so.max_packet = c.max_packet;
        so.adjust = c.adjust;
        so.echo = false;
        FakeServer server(so);
        SshSession client(client_settings(), session_random());
        testing::run(client, server);
        ASSERT_TRUE(client.ready());
        Bytes expected;
        Bytes w;
        std::size_t count = 0;
        for (const std::size_t n : c.writes) {
            w.resize(n);
            for (std::uint8_t& b : w) {
                b = static_cast<std::uint8_t>(expected.size() * 13 + (expected.size() >> 9));
                expected.push_back(b);
            }
            if (handed) {
                client.send_buffer(w);
                // Now and then the server takes what it can, so sent
                // pieces come back while others still wait.
                if (++count % 4 == 0) {
                    testing::run(client, server);
                }
            } else {
                client.send_data(w);
            }
        }
        testing::run(client, server);
        EXPECT_EQ(client.pending_send(), 0u);
        EXPECT_FALSE(server.limits_broken());
        EXPECT_TRUE(server.channel_data() == expected);
    }
}

TEST(FakeServerSession, ChangedHostKeyFailsAndLeavesTheFileAlone) {
    ASSERT_TRUE(random_ready());
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ssh-kh-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "known_hosts").string();
    auto connect = [&](int key, HostKeyPolicy policy) {
        FakeServerOptions so;
        so.host_key = key;
        FakeServer server(so);
        KnownHostsFile verifier(path, policy);
        SshSession client(client_settings(), session_random(), &verifier);
        testing::run(client, server);
        return std::make_pair(client.error(), client.error_text());
    };
    EXPECT_EQ(connect(0, HostKeyPolicy::strict).first, net::qnErrorSecurityCertificate);
    EXPECT_EQ(connect(0, HostKeyPolicy::accept_new).first, 0u);
    std::ifstream in(path);
    const std::string recorded((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(recorded.starts_with("fake.example ssh-rsa ")) << recorded;
    EXPECT_EQ(connect(0, HostKeyPolicy::strict).first, 0u);
    const auto changed = connect(1, HostKeyPolicy::accept_new);
    EXPECT_EQ(changed.first, net::qnErrorSecurityCertificate);
    EXPECT_NE(changed.second.find("changed"), std::string::npos);
    std::ifstream again(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), recorded);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quill::ssh
