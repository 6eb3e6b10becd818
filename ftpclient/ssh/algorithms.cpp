#include "ftpclient/ssh/algorithms.h"

#include <algorithm>

#include "crypto/aes/aes.h"
#include "crypto/arcfour/arcfour.h"
#include "crypto/des/des.h"
#include "crypto/hmac/hmac.h"
#include "crypto/modes/modes.h"
#include "crypto/sha1/sha1.h"
#include "crypto/sha2/sha2.h"
#include "crypto/umac/umac.h"
#include "ftpclient/ssh/hostkey.h"
#include "ftpclient/ssh/kex.h"

namespace quill::ssh {
namespace {

template <std::size_t KeyBytes>
std::unique_ptr<crypto::Cipher> aes_ctr() {
    return std::make_unique<crypto::SdctrMode>(std::make_unique<crypto::Aes>(KeyBytes));
}
template <std::size_t KeyBytes>
std::unique_ptr<crypto::Cipher> aes_cbc() {
    return std::make_unique<crypto::CbcMode>(std::make_unique<crypto::Aes>(KeyBytes));
}
std::unique_ptr<crypto::Cipher> tdes_ctr() {
    return std::make_unique<crypto::SdctrMode>(std::make_unique<crypto::TripleDes>());
}
std::unique_ptr<crypto::Cipher> tdes_cbc() {
    return std::make_unique<crypto::CbcMode>(std::make_unique<crypto::TripleDes>());
}
std::unique_ptr<crypto::Cipher> des_cbc() {
    return std::make_unique<crypto::CbcMode>(std::make_unique<crypto::Des>());
}
template <std::size_t KeyBytes>
std::unique_ptr<crypto::Cipher> arcfour() {
    return std::make_unique<crypto::Arcfour>(KeyBytes);
}

using F = CipherFamily;
// Each family in its own order; the offer takes families in settings order.
const CipherSpec kCiphers[] = {
    {"chacha20-poly1305@openssh.com", F::aead, 8, 64, 0, false, true, nullptr,
     make_chacha_poly_protection},
    {"aes256-gcm@openssh.com", F::aead, 16, 32, 12, false, true, nullptr, make_gcm_protection},
    {"aes128-gcm@openssh.com", F::aead, 16, 16, 12, false, true, nullptr, make_gcm_protection},
    {"aes256-ctr", F::aes, 16, 32, 16, false, false, aes_ctr<32>, nullptr},
    {"aes256-cbc", F::aes, 16, 32, 16, true, false, aes_cbc<32>, nullptr},
    {"rijndael-cbc@lysator.liu.se", F::aes, 16, 32, 16, true, false, aes_cbc<32>, nullptr},
    {"aes192-ctr", F::aes, 16, 24, 16, false, false, aes_ctr<24>, nullptr},
    {"aes192-cbc", F::aes, 16, 24, 16, true, false, aes_cbc<24>, nullptr},
    {"aes128-ctr", F::aes, 16, 16, 16, false, false, aes_ctr<16>, nullptr},
    {"aes128-cbc", F::aes, 16, 16, 16, true, false, aes_cbc<16>, nullptr},
    {"3des-ctr", F::triple_des, 8, 24, 8, false, false, tdes_ctr, nullptr},
    {"3des-cbc", F::triple_des, 8, 24, 8, true, false, tdes_cbc, nullptr},
    {"arcfour256", F::arcfour, 1, 32, 0, false, false, arcfour<32>, nullptr},
    {"arcfour128", F::arcfour, 1, 16, 0, false, false, arcfour<16>, nullptr},
    {"des-cbc", F::des, 8, 8, 8, true, false, des_cbc, nullptr},
    {"des-cbc@ssh.com", F::des, 8, 8, 8, true, false, des_cbc, nullptr},
};

std::unique_ptr<crypto::Mac> hmac_sha1(bool compat) {
    return crypto::make_hmac_sha1(compat ? crypto::HmacKey::compat16 : crypto::HmacKey::standard);
}
std::unique_ptr<crypto::Mac> hmac_sha1_96(bool compat) {
    return crypto::make_hmac_sha1_96(compat ? crypto::HmacKey::compat16
                                            : crypto::HmacKey::standard);
}
std::unique_ptr<crypto::Mac> hmac_md5(bool) { return crypto::make_hmac_md5(); }
std::unique_ptr<crypto::Mac> hmac_sha256(bool) { return crypto::make_hmac_sha256(); }
std::unique_ptr<crypto::Mac> hmac_sha512(bool) {
    return std::make_unique<crypto::Hmac>(std::make_unique<crypto::Sha512>());
}

std::unique_ptr<crypto::Mac> umac64(bool) { return crypto::make_umac64(); }
std::unique_ptr<crypto::Mac> umac128(bool) { return crypto::make_umac128(); }

const MacSpec kMacs[] = {
    {"umac-128-etm@openssh.com", 16, 16, true, true, umac128},
    {"hmac-sha2-256-etm@openssh.com", 32, 32, true, false, hmac_sha256},
    {"hmac-sha2-512-etm@openssh.com", 64, 64, true, false, hmac_sha512},
    {"umac-64-etm@openssh.com", 8, 16, true, true, umac64},
    {"hmac-sha1-etm@openssh.com", 20, 20, true, false, hmac_sha1},
    {"umac-128@openssh.com", 16, 16, false, true, umac128},
    {"umac-64@openssh.com", 8, 16, false, true, umac64},
    {"hmac-sha2-256", 32, 32, false, false, hmac_sha256},
    {"hmac-sha2-512", 64, 64, false, false, hmac_sha512},
    {"hmac-sha1", 20, 20, false, false, hmac_sha1},
    {"hmac-sha1-96", 12, 20, false, false, hmac_sha1_96},
    {"hmac-md5", 16, 16, false, false, hmac_md5},
};

const KexSpec kKex[] = {
    // The standard name first (servers list it first now), then the older one.
    {"sntrup761x25519-sha512", HashKind::sha512, make_hybrid_kex},
    {"sntrup761x25519-sha512@openssh.com", HashKind::sha512, make_hybrid_kex},
    {"curve25519-sha256", HashKind::sha256, make_ecdh_kex},
    {"curve25519-sha256@libssh.org", HashKind::sha256, make_ecdh_kex},
    {"ecdh-sha2-nistp256", HashKind::sha256, make_ecdh_kex},
    {"ecdh-sha2-nistp384", HashKind::sha384, make_ecdh_kex},
    {"ecdh-sha2-nistp521", HashKind::sha512, make_ecdh_kex},
    {"diffie-hellman-group16-sha512", HashKind::sha512, make_dh_kex},
    {"diffie-hellman-group18-sha512", HashKind::sha512, make_dh_kex},
    {"diffie-hellman-group-exchange-sha256", HashKind::sha256, make_gex_kex},
    {"diffie-hellman-group-exchange-sha1", HashKind::sha1, make_gex_kex},
    {"diffie-hellman-group14-sha256", HashKind::sha256, make_dh_kex},
    {"diffie-hellman-group14-sha1", HashKind::sha1, make_dh_kex},
    {"diffie-hellman-group1-sha1", HashKind::sha1, make_dh_kex},
};

const HostKeySpec kHostKeys[] = {
    {"ssh-ed25519", "ssh-ed25519", verify_ed25519},
    {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256", verify_ecdsa},
    {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384", verify_ecdsa},
    {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521", verify_ecdsa},
    {"rsa-sha2-512", "ssh-rsa", verify_rsa_sha512},
    {"rsa-sha2-256", "ssh-rsa", verify_rsa_sha256},
    {"ssh-rsa", "ssh-rsa", verify_rsa_sha1},
    {"ssh-dss", "ssh-dss", verify_dss},
};

const CompressionSpec kCompression[] = {
    {"none", CompressionKind::none},
    {"zlib@openssh.com", CompressionKind::zlib_delayed},
    {"zlib", CompressionKind::zlib},
};

template <typename T>
const T* find_in(std::span<const T> table, std::string_view name) {
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const T& e) { return e.name == name; });
    return it == table.end() ? nullptr : &*it;
}

}  // namespace

std::unique_ptr<crypto::HashFunction> make_hash(HashKind kind) {
    switch (kind) {
        case HashKind::sha1:
            return std::make_unique<crypto::Sha1>();
        case HashKind::sha256:
            return std::make_unique<crypto::Sha256>();
        case HashKind::sha384:
            return std::make_unique<crypto::Sha384>();
        case HashKind::sha512:
            return std::make_unique<crypto::Sha512>();
    }
    return nullptr;
}

std::size_t hash_bits(HashKind kind) {
    switch (kind) {
        case HashKind::sha1:
            return 160;
        case HashKind::sha256:
            return 256;
        case HashKind::sha384:
            return 384;
        case HashKind::sha512:
            return 512;
    }
    return 0;
}

std::span<const CipherSpec> cipher_table() { return kCiphers; }
std::span<const MacSpec> mac_table() { return kMacs; }
std::span<const KexSpec> kex_table() { return kKex; }
std::span<const HostKeySpec> host_key_table() { return kHostKeys; }
std::span<const CompressionSpec> compression_table() { return kCompression; }

const CipherSpec* find_cipher(std::string_view name) { return find_in(cipher_table(), name); }
const MacSpec* find_mac(std::string_view name) { return find_in(mac_table(), name); }
const KexSpec* find_kex(std::string_view name) { return find_in(kex_table(), name); }
const HostKeySpec* find_host_key(std::string_view name) {
    return find_in(host_key_table(), name);
}
const CompressionSpec* find_compression(std::string_view name) {
    return find_in(compression_table(), name);
}

}  // namespace quill::ssh
