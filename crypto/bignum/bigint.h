// Unsigned multi-precision integers.
//
// A BigInt is a non-negative integer of any size, held as normalised 64-bit
// limbs (no high zero limbs; zero has no limbs). Values are wiped from memory
// when they are destroyed, because private exponents and shared secrets are
// BigInts too. Arithmetic here runs in variable time; the constant-time
// exponentiation for secret exponents is in modexp.h.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/bignum/mpn.h"
#include "crypto/core/secure_buffer.h"

namespace quill::crypto {

class BigInt final {
  public:
    using Limb = mpn::Limb;

    BigInt() = default;
    explicit BigInt(std::uint64_t value);
    BigInt(const BigInt& other) = default;
    BigInt(BigInt&& other) noexcept;
    BigInt& operator=(const BigInt& other);
    BigInt& operator=(BigInt&& other) noexcept;
    ~BigInt() = default;

    // Unsigned big-endian bytes (leading zeros allowed, empty is zero).
    static BigInt from_bytes(std::span<const std::uint8_t> bytes);
    // Hexadecimal digits, case-insensitive, no prefix; empty is zero.
    // Returns nothing on any other character.
    static std::optional<BigInt> from_hex(std::string_view hex);
    // Little-endian limbs (high zero limbs allowed).
    static BigInt from_limbs(std::span<const Limb> limbs);

    // Minimal unsigned big-endian bytes; zero gives an empty vector.
    std::vector<std::uint8_t> to_bytes() const;
    // Writes the value right-aligned into out, zero-padded on the left.
    // Returns false (and leaves out zeroed) when it does not fit.
    bool to_bytes(std::span<std::uint8_t> out) const;
    // Lowercase hexadecimal without leading zeros; "0" for zero.
    std::string to_hex() const;

    std::size_t bits() const;
    std::size_t bytes() const { return (bits() + 7) / 8; }
    // Byte i counted from the least significant end; zero beyond the value.
    std::uint8_t byte(std::size_t i) const;
    bool bit(std::size_t i) const;
    void set_bit(std::size_t i);

    bool is_zero() const { return limbs_.empty(); }
    bool is_odd() const { return !limbs_.empty() && (limbs_[0] & 1) != 0; }
    bool is_one() const { return limbs_.size() == 1 && limbs_[0] == 1; }

    std::span<const Limb> limbs() const { return limbs_; }
    std::size_t limb_count() const { return limbs_.size(); }
    // Limb i, or zero beyond the value.
    Limb limb(std::size_t i) const { return i < limbs_.size() ? limbs_[i] : 0; }

    friend bool operator==(const BigInt& a, const BigInt& b) { return a.limbs_ == b.limbs_; }
    friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b);

    friend BigInt operator+(const BigInt& a, const BigInt& b);
    // Requires a >= b (the type has no negative values); otherwise aborts.
    friend BigInt operator-(const BigInt& a, const BigInt& b);
    friend BigInt operator*(const BigInt& a, const BigInt& b);
    // Both require a non-zero divisor; otherwise they abort.
    friend BigInt operator/(const BigInt& a, const BigInt& b);
    friend BigInt operator%(const BigInt& a, const BigInt& b);
    BigInt operator<<(std::size_t shift) const;
    BigInt operator>>(std::size_t shift) const;

    // a - b, or nothing when b > a.
    static std::optional<BigInt> checked_sub(const BigInt& a, const BigInt& b);
    // Quotient and remainder together; requires a non-zero divisor.
    static void divmod(const BigInt& a, const BigInt& b, BigInt* quotient, BigInt* remainder);

  private:
    void normalize();

    // The allocator wipes every block it frees, so growth and destruction
    // leave no copies of secret values behind.
    std::vector<Limb, SecureAllocator<Limb>> limbs_;
};

// (a * b) mod m, m non-zero.
BigInt mod_mul(const BigInt& a, const BigInt& b, const BigInt& m);
// a^-1 mod m, or nothing when gcd(a, m) != 1 or m < 2. Variable time: meant
// for public values (signature checks).
std::optional<BigInt> mod_inverse(const BigInt& a, const BigInt& m);

}  // namespace quill::crypto
