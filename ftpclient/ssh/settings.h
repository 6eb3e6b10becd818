// What a caller chooses for one SSH connection.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ftpclient/ssh/algorithms.h"
#include "ftpclient/ssh/wire.h"
#include "netfoundation/secure/secret.h"

namespace quill::ssh {

enum class KexFamily : int { marker = 0, group1 = 1, group14 = 2, group_exchange = 3 };

enum class CompatSetting : int { force_on = 0, force_off = 1, automatic = 2 };

// The nine server quirks, in the order they are evaluated.
enum class CompatFlag : int {
    ignore_v1 = 0,
    plain_password_v1,
    no_rsa_auth_v1,
    hmac_key,
    key_derivation,
    rsa_sig_padding,
    sig_session_id,
    no_rekey,
    old_gex_request,
};
inline constexpr std::size_t kCompatFlagCount = 9;

enum class HostKeyPolicy { accept_new, strict };

// A private key the user authenticates with (a key file or an agent's key).
class UserKey {
  public:
    virtual ~UserKey() = default;
    // Key type of the public blob ("ssh-ed25519", "ssh-rsa", ...).
    virtual std::string key_type() const = 0;
    virtual Bytes public_blob() const = 0;
    // Signs data with the named signature algorithm ("rsa-sha2-256" for an
    // RSA key, else the key type) into an SSH signature blob.
    virtual bool sign(std::span<const std::uint8_t> data, std::string_view algorithm,
                      Bytes& signature) = 0;
    // True when sign() needs nobody (no passphrase, no agent that may ask
    // its user): such a key is offered with its signature at once instead
    // of asking the server first whether it would take it.
    virtual bool signs_unasked() { return false; }
};

inline constexpr std::string_view kFallbackCommand =
    "test -x /usr/lib/sftp-server && exec /usr/lib/sftp-server\n"
    "test -x /usr/local/lib/sftp-server && exec /usr/local/lib/sftp-server\n"
    "exec sftp-server";

struct SshSettings {
    std::string host;
    int port = 22;
    int timeout_seconds = 60;
    bool keepalive = false;
    // 0 SSH-1 only, 1 SSH-1 preferred, 2 SSH-2 preferred, 3 SSH-2 only.
    int protocol_preference = 2;
    std::array<KexFamily, 4> kex_list{KexFamily::group_exchange, KexFamily::group14,
                                      KexFamily::group1, KexFamily::marker};
    std::array<CipherFamily, 6> cipher_list{CipherFamily::aes,     CipherFamily::triple_des,
                                            CipherFamily::arcfour, CipherFamily::des,
                                            CipherFamily::marker,  CipherFamily::marker};
    bool allow_single_des = false;
    bool compression = false;
    std::uint64_t rekey_limit = 1ull << 30;
    std::array<CompatSetting, kCompatFlagCount> compat{
        CompatSetting::automatic, CompatSetting::automatic, CompatSetting::automatic,
        CompatSetting::force_off, CompatSetting::automatic, CompatSetting::automatic,
        CompatSetting::automatic, CompatSetting::automatic, CompatSetting::automatic};
    // Offers the current algorithms ahead of the legacy set; tests switch
    // it off to reach a server through one legacy algorithm.
    bool current_algorithms = true;
    // Tests narrow the offer to one name per category; empty keeps all.
    std::string only_kex, only_host_key, only_cipher, only_mac, only_compression;

    std::string user;
    net::SecretString password;
    bool try_keyboard_interactive = true;
    std::vector<std::shared_ptr<UserKey>> keys;

    std::string subsystem = "sftp";
    std::string fallback_command{kFallbackCommand};

    std::string known_hosts_file;  // empty: no known_hosts check
    HostKeyPolicy host_key_policy = HostKeyPolicy::accept_new;
};

// "1G", "512 k", "1048576": a byte count with an optional K, M or G suffix
// (powers of 1024). Nothing for anything else.
std::optional<std::uint64_t> parse_data_limit(std::string_view text);

// Wildcard match with '*', '?' and '[...]' sets and ranges.
bool wildcard_match(std::string_view pattern, std::string_view text);

// The compatibility flags that apply to a server's software version.
std::array<bool, kCompatFlagCount> compat_flags(
    std::string_view software_version,
    const std::array<CompatSetting, kCompatFlagCount>& settings);

}  // namespace quill::ssh
