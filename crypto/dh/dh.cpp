#include "crypto/dh/dh.h"

#include <vector>

#include "crypto/core/secure_buffer.h"

namespace quill::crypto {

namespace {

// RFC 2409 section 6.2: 2^1024 - 2^960 - 1 + 2^64 * { [2^894 pi] + 129093 }.
constexpr const char* kOakley2 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381"
    "FFFFFFFFFFFFFFFF";

// RFC 3526 section 3: 2^2048 - 2^1984 - 1 + 2^64 * { [2^1918 pi] + 124476 }.
constexpr const char* kModp14 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3D"
    "C2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D"
    "670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9"
    "DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF";

DhGroup make_group(const char* hex) {
    return DhGroup{*BigInt::from_hex(hex), BigInt(2)};
}

// A number of `bits` random bits (possibly fewer significant ones).
BigInt random_below_bits(RandomSource& random, std::size_t bits) {
    SecureBuffer bytes((bits + 7) / 8);
    random.fill(bytes);
    const unsigned extra = static_cast<unsigned>(bytes.size() * 8 - bits);
    if (!bytes.empty()) {
        bytes[0] &= static_cast<std::uint8_t>(0xFF >> extra);
    }
    return BigInt::from_bytes(bytes);
}

}  // namespace

const DhGroup& dh_group1() {
    static const DhGroup group = make_group(kOakley2);
    return group;
}

const DhGroup& dh_group14() {
    static const DhGroup group = make_group(kModp14);
    return group;
}

DiffieHellman::DiffieHellman(DhGroup group, MontgomeryModulus mont)
    : group_(std::move(group)), mont_(std::move(mont)) {
    q_ = (group_.p - BigInt(1)) >> 1;
}

std::optional<DiffieHellman> DiffieHellman::create(const DhGroup& group) {
    // Below 7 there is no private exponent with 1 < x < (p - 1) / 2.
    if (group.p < BigInt(7) || group.p.bits() > kMaxDhPrimeBits) {
        return std::nullopt;
    }
    auto mont = MontgomeryModulus::create(group.p);
    if (!mont) {
        return std::nullopt;
    }
    if (group.g <= BigInt(1) || group.g >= group.p - BigInt(1)) {
        return std::nullopt;
    }
    return DiffieHellman(group, std::move(*mont));
}

bool DiffieHellman::in_public_range(const BigInt& v) const {
    return v > BigInt(1) && v < group_.p - BigInt(1);
}

PkError DiffieHellman::generate(RandomSource& random, std::size_t n, BigInt& e) {
    has_private_ = false;
    for (int draw = 0; draw < kMaxDhDraws; ++draw) {
        BigInt x;
        // "At least n bits" would loop for ever when q has exactly n bits,
        // because 2^n + anything is then above q: ask for strictly more.
        if (q_.bits() > n) {
            x = random_below_bits(random, n);
            x.set_bit(n);
        } else {
            x = random_below_bits(random, q_.bits());
        }
        if (x <= BigInt(1) || x >= q_) {
            continue;
        }
        BigInt value = mont_.pow_secret(group_.g, x);
        if (!in_public_range(value)) {
            continue;
        }
        x_ = std::move(x);
        e_ = std::move(value);
        has_private_ = true;
        e = e_;
        return PkError::ok;
    }
    return PkError::bad_parameters;
}

PkError DiffieHellman::set_private_for_test(const BigInt& x) {
    if (x.is_zero() || x >= group_.p) {
        return PkError::bad_parameters;
    }
    x_ = x;
    e_ = mont_.pow_secret(group_.g, x_);
    has_private_ = true;
    return PkError::ok;
}

PkError DiffieHellman::shared_secret(const BigInt& f, BigInt& out) const {
    if (!has_private_) {
        return PkError::bad_parameters;
    }
    if (!in_public_range(f)) {
        return PkError::bad_key;
    }
    out = mont_.pow_secret(f, x_);
    return PkError::ok;
}

}  // namespace quill::crypto
