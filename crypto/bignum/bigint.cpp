#include "crypto/bignum/bigint.h"

#include <algorithm>
#include <cstdlib>

namespace quill::crypto {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Misuse of the unsigned type (negative result, division by zero) is a
// programming error, not bad input: stop rather than return a wrong number.
[[noreturn]] void contract_violation() {
    std::abort();
}

}  // namespace

BigInt::BigInt(std::uint64_t value) {
    if (value != 0) {
        limbs_.push_back(value);
    }
}

BigInt::BigInt(BigInt&& other) noexcept : limbs_(std::move(other.limbs_)) {
    other.limbs_.clear();
}

BigInt& BigInt::operator=(const BigInt& other) {
    if (this != &other) {
        limbs_.clear();
        limbs_ = other.limbs_;
    }
    return *this;
}

BigInt& BigInt::operator=(BigInt&& other) noexcept {
    if (this != &other) {
        limbs_ = std::move(other.limbs_);
        other.limbs_.clear();
    }
    return *this;
}

void BigInt::normalize() {
    limbs_.resize(mpn::normalized_size(limbs_.data(), limbs_.size()));
}

BigInt BigInt::from_bytes(std::span<const std::uint8_t> bytes) {
    BigInt r;
    r.limbs_.assign((bytes.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t pos = bytes.size() - 1 - i;  // i-th byte from the low end
        r.limbs_[i / 8] |= static_cast<Limb>(bytes[pos]) << (8 * (i % 8));
    }
    r.normalize();
    return r;
}

std::optional<BigInt> BigInt::from_hex(std::string_view hex) {
    BigInt r;
    r.limbs_.assign((hex.size() + 15) / 16, 0);
    for (std::size_t i = 0; i < hex.size(); ++i) {
        const int v = hex_value(hex[hex.size() - 1 - i]);
        if (v < 0) {
            return std::nullopt;
        }
        r.limbs_[i / 16] |= static_cast<Limb>(v) << (4 * (i % 16));
    }
    r.normalize();
    return r;
}

BigInt BigInt::from_limbs(std::span<const Limb> limbs) {
    BigInt r;
    r.limbs_.assign(limbs.begin(), limbs.end());
    r.normalize();
    return r;
}

std::vector<std::uint8_t> BigInt::to_bytes() const {
    std::vector<std::uint8_t> out(bytes());
    to_bytes(out);
    return out;
}

bool BigInt::to_bytes(std::span<std::uint8_t> out) const {
    std::fill(out.begin(), out.end(), 0);
    if (bytes() > out.size()) {
        return false;
    }
    for (std::size_t i = 0; i < bytes(); ++i) {
        out[out.size() - 1 - i] = byte(i);
    }
    return true;
}

std::string BigInt::to_hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (is_zero()) {
        return "0";
    }
    std::string out;
    const std::size_t digits = (bits() + 3) / 4;
    out.reserve(digits);
    for (std::size_t i = digits; i-- > 0;) {
        out.push_back(kDigits[(limbs_[i / 16] >> (4 * (i % 16))) & 0xF]);
    }
    return out;
}

std::size_t BigInt::bits() const {
    if (limbs_.empty()) {
        return 0;
    }
    return limbs_.size() * mpn::kLimbBits -
           static_cast<std::size_t>(__builtin_clzll(limbs_.back()));
}

std::uint8_t BigInt::byte(std::size_t i) const {
    return static_cast<std::uint8_t>(limb(i / 8) >> (8 * (i % 8)));
}

bool BigInt::bit(std::size_t i) const {
    return ((limb(i / mpn::kLimbBits) >> (i % mpn::kLimbBits)) & 1) != 0;
}

void BigInt::set_bit(std::size_t i) {
    const std::size_t word = i / mpn::kLimbBits;
    if (word >= limbs_.size()) {
        limbs_.resize(word + 1, 0);
    }
    limbs_[word] |= static_cast<Limb>(1) << (i % mpn::kLimbBits);
}

std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) {
    if (a.limbs_.size() != b.limbs_.size()) {
        return a.limbs_.size() <=> b.limbs_.size();
    }
    const int c = mpn::cmp_n(a.limbs_.data(), b.limbs_.data(), a.limbs_.size());
    return c <=> 0;
}

BigInt operator+(const BigInt& a, const BigInt& b) {
    const BigInt& big = a.limbs_.size() >= b.limbs_.size() ? a : b;
    const BigInt& small = a.limbs_.size() >= b.limbs_.size() ? b : a;
    BigInt r;
    r.limbs_.resize(big.limbs_.size() + 1);
    const std::size_t n = small.limbs_.size();
    const std::size_t rest = big.limbs_.size() - n;
    mpn::Limb carry = mpn::add_n(r.limbs_.data(), big.limbs_.data(), small.limbs_.data(), n);
    carry = mpn::add_1(r.limbs_.data() + n, big.limbs_.data() + n, rest, carry);
    r.limbs_[big.limbs_.size()] = carry;
    r.normalize();
    return r;
}

std::optional<BigInt> BigInt::checked_sub(const BigInt& a, const BigInt& b) {
    if (a < b) {
        return std::nullopt;
    }
    BigInt r;
    r.limbs_.resize(a.limbs_.size());
    const std::size_t n = b.limbs_.size();
    mpn::Limb borrow = mpn::sub_n(r.limbs_.data(), a.limbs_.data(), b.limbs_.data(), n);
    mpn::sub_1(r.limbs_.data() + n, a.limbs_.data() + n, a.limbs_.size() - n, borrow);
    r.normalize();
    return r;
}

BigInt operator-(const BigInt& a, const BigInt& b) {
    auto r = BigInt::checked_sub(a, b);
    if (!r) {
        contract_violation();
    }
    return std::move(*r);
}

BigInt operator*(const BigInt& a, const BigInt& b) {
    if (a.is_zero() || b.is_zero()) {
        return BigInt();
    }
    BigInt r;
    r.limbs_.resize(a.limbs_.size() + b.limbs_.size());
    if (&a == &b) {
        mpn::sqr(r.limbs_.data(), a.limbs_.data(), a.limbs_.size());
    } else {
        mpn::mul(r.limbs_.data(), a.limbs_.data(), a.limbs_.size(), b.limbs_.data(),
                 b.limbs_.size());
    }
    r.normalize();
    return r;
}

void BigInt::divmod(const BigInt& a, const BigInt& b, BigInt* quotient, BigInt* remainder) {
    if (b.is_zero()) {
        contract_violation();
    }
    if (a < b) {
        if (remainder != nullptr) {
            *remainder = a;
        }
        if (quotient != nullptr) {
            *quotient = BigInt();
        }
        return;
    }
    const std::size_t an = a.limbs_.size();
    const std::size_t dn = b.limbs_.size();
    BigInt q;
    BigInt r;
    q.limbs_.resize(an - dn + 1);
    r.limbs_.resize(dn);
    std::vector<Limb> scratch(an + 1 + dn);
    mpn::divrem(q.limbs_.data(), r.limbs_.data(), a.limbs_.data(), an, b.limbs_.data(), dn,
                scratch.data());
    mpn::wipe(scratch.data(), scratch.size());
    q.normalize();
    r.normalize();
    if (quotient != nullptr) {
        *quotient = std::move(q);
    }
    if (remainder != nullptr) {
        *remainder = std::move(r);
    }
}

BigInt operator/(const BigInt& a, const BigInt& b) {
    BigInt q;
    BigInt::divmod(a, b, &q, nullptr);
    return q;
}

BigInt operator%(const BigInt& a, const BigInt& b) {
    BigInt r;
    BigInt::divmod(a, b, nullptr, &r);
    return r;
}

BigInt BigInt::operator<<(std::size_t shift) const {
    if (is_zero()) {
        return BigInt();
    }
    const std::size_t words = shift / mpn::kLimbBits;
    const unsigned s = static_cast<unsigned>(shift % mpn::kLimbBits);
    BigInt r;
    r.limbs_.assign(limbs_.size() + words + 1, 0);
    if (s == 0) {
        std::copy(limbs_.begin(), limbs_.end(), r.limbs_.begin() + static_cast<long>(words));
    } else {
        r.limbs_[limbs_.size() + words] =
            mpn::lshift(r.limbs_.data() + words, limbs_.data(), limbs_.size(), s);
    }
    r.normalize();
    return r;
}

BigInt BigInt::operator>>(std::size_t shift) const {
    const std::size_t words = shift / mpn::kLimbBits;
    if (words >= limbs_.size()) {
        return BigInt();
    }
    const unsigned s = static_cast<unsigned>(shift % mpn::kLimbBits);
    BigInt r;
    r.limbs_.assign(limbs_.begin() + static_cast<long>(words), limbs_.end());
    if (s != 0) {
        mpn::rshift(r.limbs_.data(), r.limbs_.data(), r.limbs_.size(), s);
    }
    r.normalize();
    return r;
}

BigInt mod_mul(const BigInt& a, const BigInt& b, const BigInt& m) {
    return (a * b) % m;
}

std::optional<BigInt> mod_inverse(const BigInt& a, const BigInt& m) {
    if (m < BigInt(2)) {
        return std::nullopt;
    }
    // Extended Euclid, with the Bezout coefficient kept reduced mod m so that
    // it never goes negative: t1 - q * t2 becomes t1 + (m - (q * t2 mod m)).
    BigInt r0 = m;
    BigInt r1 = a % m;
    BigInt t0;
    BigInt t1(1);
    while (!r1.is_zero()) {
        BigInt q;
        BigInt rem;
        BigInt::divmod(r0, r1, &q, &rem);
        r0 = std::move(r1);
        r1 = std::move(rem);
        BigInt qt = (q * t1) % m;
        BigInt next = (t0 + (m - qt)) % m;
        t0 = std::move(t1);
        t1 = std::move(next);
    }
    if (!r0.is_one()) {
        return std::nullopt;
    }
    return t0;
}

}  // namespace quill::crypto
