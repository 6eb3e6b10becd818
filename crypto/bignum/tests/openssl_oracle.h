// Conversions between our numbers and OpenSSL's, which the public-key tests
// use as the reference implementation. Tests only: the product never links
// libcrypto.
#pragma once

#include <openssl/bn.h>
#include <openssl/err.h>

#include <cstdint>
#include <memory>
#include <random>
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

}  // namespace quill::crypto::test
