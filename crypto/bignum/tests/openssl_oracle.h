// Conversions between our numbers and OpenSSL's, which the public-key tests
// use as the reference implementation. Tests only: the product never links
// libcrypto.
#pragma once

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/bignum/bigint.h"

namespace quill::crypto::test {

struct BnDeleter {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

struct BnCtxDeleter {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxDeleter>;

inline Bn to_bn(const BigInt& v) {
    std::vector<std::uint8_t> bytes = v.to_bytes();
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

inline BigInt from_bn(const BIGNUM* bn) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    return BigInt::from_bytes(bytes);
}

// A number of exactly `bits` bits (top bit set) from a seeded generator, so
// a failing case can be replayed.
inline BigInt random_bits(std::mt19937_64& rng, std::size_t bits) {
    if (bits == 0) {
        return BigInt();
    }
    std::vector<std::uint8_t> bytes((bits + 7) / 8);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    const unsigned extra = static_cast<unsigned>(bytes.size() * 8 - bits);
    bytes[0] &= static_cast<std::uint8_t>(0xFF >> extra);
    BigInt v = BigInt::from_bytes(bytes);
    v.set_bit(bits - 1);
    return v;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// A numeric parameter of an OpenSSL key ("n", "e", "p", "pub", ...); zero
// when the key has none.
inline BigInt pkey_param(EVP_PKEY* pkey, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) {
        return BigInt();
    }
    BigInt v = from_bn(bn);
    BN_clear_free(bn);
    return v;
}

// Base64 as in an OpenSSH public key line.
inline std::vector<std::uint8_t> base64_decode(const std::string& text) {
    std::vector<std::uint8_t> out(text.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    std::size_t len = n < 0 ? 0 : static_cast<std::size_t>(n);
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && len > 0; ++it) {
        --len;
    }
    out.resize(len);
    return out;
}

}  // namespace quill::crypto::test
