// A scripted SSH-2 server for fault injection: it runs in memory against an
// SshSession (no sockets) and can break the protocol in the ways real
// servers do not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/bignum/bigint.h"
#include "crypto/dh/dh.h"
#include "ftpclient/ssh/packet.h"
#include "ftpclient/ssh/session.h"

namespace quill::ssh::testing {

struct FakeServerOptions {
    std::string pre_banner;                      // lines sent before the identification
    std::string ident = "SSH-2.0-FakeSsh_1.0";
    bool strict = true;                          // offers strict key exchange
    std::string kex = "diffie-hellman-group14-sha256";
    std::string cipher = "aes128-ctr";
    std::string mac = "hmac-sha2-256";
    int host_key = 0;                            // which test key signs
    std::string auth_methods = "password";
    std::string password = "secret";
    std::optional<crypto::BigInt> gex_prime;     // group sent for group exchange
    bool send_ignore_before_kexinit = false;
    bool weak_f = false;                         // sends f = 1
    bool bad_point = false;                      // ECDH: a point of order 1 / off the curve
    bool corrupt_first_encrypted = false;        // flips a byte of the first encrypted packet
    std::uint32_t raw_length = 0;                // sends a packet header of this length first
    std::vector<Bytes> after_open;               // payloads sent once the subsystem runs
    std::uint32_t window = 1u << 20;             // channel window it offers
    std::uint32_t max_packet = 32768;            // largest channel data it takes
    std::uint32_t adjust = 0;                    // re-offered after each data packet
    bool echo = true;                            // sends channel data back
    // A second channel the client opens: refused, its subsystem refused,
    // or what it offers.
    bool refuse_second_channel = false;
    bool refuse_second_subsystem = false;
    std::uint32_t second_window = 1u << 20;
    std::uint32_t second_max_packet = 32768;
    std::uint32_t second_adjust = 0;
    bool kexinit_after_ident = false;            // KEXINIT only once the client's line is in
    bool ext_info = false;                       // EXT_INFO (server-sig-algs) behind NEWKEYS
    bool refuse_keys = false;                    // publickey listed but no key accepted
};

// The fake's RSA test keys, for a client key of a test: the public blob and
// an rsa-sha2-256 signature blob over data.
Bytes test_rsa_blob(int key);
Bytes test_rsa_sign(int key, std::span<const std::uint8_t> data);

class FakeServer {
  public:
    explicit FakeServer(FakeServerOptions options);
    void receive(std::span<const std::uint8_t> data);
    Bytes take_output();
    const std::vector<std::uint8_t>& received_types() const { return types_; }
    const std::vector<Bytes>& received() const { return payloads_; }
    const std::vector<std::string>& passwords_seen() const { return passwords_; }
    // Each USERAUTH_REQUEST: the method, and for publickey the algorithm
    // and "signed" or "query" ("publickey ssh-ed25519 signed").
    const std::vector<std::string>& auth_requests() const { return auth_requests_; }
    bool channel_open() const { return subsystem_started_; }
    // Channel data as it arrived, and whether any packet broke the window
    // or the packet limit.
    const Bytes& channel_data() const { return channel_data_; }
    bool limits_broken() const { return limits_broken_; }
    // The second channel's data as it arrived, and whether the client
    // closed it.
    const Bytes& second_channel_data() const { return second_.data; }
    bool second_closed() const { return second_.closed; }

  private:
    void on_packet(std::span<const std::uint8_t> payload);
    void send(const Message& m);
    void send_kexinit();
    void on_kexdh_init(WireReader& r);
    void on_ecdh_init(WireReader& r);
    void on_gex_request(WireReader& r);
    void install(bool outgoing);
    Bytes host_key_blob() const;
    Bytes sign(std::span<const std::uint8_t> h) const;
    void send_newkeys();
    void on_userauth_request(std::span<const std::uint8_t> payload, WireReader& r);

    FakeServerOptions o_;
    PacketReader reader_;
    PacketWriter writer_;
    Bytes out_;
    Bytes in_ident_;
    bool ident_done_ = false;
    bool encrypted_out_ = false;
    bool corrupted_ = false;
    bool ext_info_sent_ = false;
    bool skip_next_ = false;  // the client's guessed exchange packet was wrong
    std::string client_ident_;
    Bytes our_kexinit_, their_kexinit_;
    Bytes k_, h_, session_id_;
    std::optional<crypto::DhGroup> gex_group_;
    Bytes gex_request_;
    std::vector<std::uint8_t> types_;
    std::vector<Bytes> payloads_;
    std::vector<std::string> passwords_;
    std::vector<std::string> auth_requests_;
    bool subsystem_started_ = false;
    std::uint32_t window_left_ = 0;
    Bytes channel_data_;
    bool limits_broken_ = false;
    int channels_opened_ = 0;
    struct Second {
        std::uint32_t client_id = 0;
        std::uint32_t window_left = 0;
        Bytes data;
        bool closed = false;
    } second_;
};

// Moves bytes both ways until neither side has more to say.
void run(SshSession& client, FakeServer& server);

}  // namespace quill::ssh::testing
