// Endian loads and stores used by the primitives. Kept in one place so the
// primitives never do ad-hoc byte shuffling at call sites.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quill::crypto {

// One unaligned word access plus a byte swap when needed; the compilers turn
// this into a single load (and bswap), which byte-by-byte assembly does not
// always get.
template <typename T>
inline T load_native(const std::uint8_t* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
template <typename T>
inline void store_native(std::uint8_t* p, T v) noexcept {
    std::memcpy(p, &v, sizeof(v));
}
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

inline std::uint32_t load_be32(const std::uint8_t* p) noexcept {
    const auto v = load_native<std::uint32_t>(p);
    return kLittleEndian ? __builtin_bswap32(v) : v;
}
inline std::uint32_t load_le32(const std::uint8_t* p) noexcept {
    const auto v = load_native<std::uint32_t>(p);
    return kLittleEndian ? v : __builtin_bswap32(v);
}
inline std::uint64_t load_be64(const std::uint8_t* p) noexcept {
    const auto v = load_native<std::uint64_t>(p);
    return kLittleEndian ? __builtin_bswap64(v) : v;
}
inline std::uint64_t load_le64(const std::uint8_t* p) noexcept {
    const auto v = load_native<std::uint64_t>(p);
    return kLittleEndian ? v : __builtin_bswap64(v);
}
inline void store_be32(std::uint8_t* p, std::uint32_t v) noexcept {
    store_native(p, kLittleEndian ? __builtin_bswap32(v) : v);
}
inline void store_le32(std::uint8_t* p, std::uint32_t v) noexcept {
    store_native(p, kLittleEndian ? v : __builtin_bswap32(v));
}
inline void store_be64(std::uint8_t* p, std::uint64_t v) noexcept {
    store_native(p, kLittleEndian ? __builtin_bswap64(v) : v);
}
inline void store_le64(std::uint8_t* p, std::uint64_t v) noexcept {
    store_native(p, kLittleEndian ? v : __builtin_bswap64(v));
}

inline std::uint32_t rotl32(std::uint32_t x, int n) noexcept {
    return (x << n) | (x >> ((32 - n) & 31));
}
inline std::uint32_t rotr32(std::uint32_t x, int n) noexcept {
    return (x >> n) | (x << ((32 - n) & 31));
}
inline std::uint64_t rotr64(std::uint64_t x, int n) noexcept {
    return (x >> n) | (x << ((64 - n) & 63));
}

// XOR of n bytes: out = a ^ b. Word-at-a-time through memcpy so it is safe
// for any alignment; out may alias a or b.
inline void xor_bytes(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b,
                      std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(out + i, &x, 8);
    }
    for (; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
}

}  // namespace quill::crypto
