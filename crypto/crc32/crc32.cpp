#include "crypto/crc32/crc32.h"

#include <array>
#include <bit>
#include <cstring>

#include "crypto/crc32/crc32_clmul.h"

namespace quill::crypto {
namespace {

constexpr std::uint32_t kPoly = 0xEDB88320u;
constexpr int kSlices = 16;

// table[k][b]: the register after feeding byte b followed by k zero bytes,
// which lets sixteen input bytes be folded with sixteen independent lookups.
constexpr auto make_tables() {
    std::array<std::array<std::uint32_t, 256>, kSlices> t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t c = b;
        for (int i = 0; i < 8; ++i) {
            c = (c >> 1) ^ ((c & 1) ? kPoly : 0);
        }
        t[0][b] = c;
    }
    for (int k = 1; k < kSlices; ++k) {
        for (std::uint32_t b = 0; b < 256; ++b) {
            const std::uint32_t prev = t[k - 1][b];
            t[k][b] = (prev >> 8) ^ t[0][prev & 0xff];
        }
    }
    return t;
}

constexpr auto kTables = make_tables();

// Sixteen bytes folded into the register with sixteen independent lookups.
inline std::uint32_t step16(std::uint32_t c, const std::uint8_t* p) noexcept {
    const auto& t = kTables;
    std::uint32_t w0;
    std::uint32_t w1;
    std::uint32_t w2;
    std::uint32_t w3;
    std::memcpy(&w0, p, 4);
    std::memcpy(&w1, p + 4, 4);
    std::memcpy(&w2, p + 8, 4);
    std::memcpy(&w3, p + 12, 4);
    if constexpr (std::endian::native == std::endian::big) {
        w0 = __builtin_bswap32(w0);
        w1 = __builtin_bswap32(w1);
        w2 = __builtin_bswap32(w2);
        w3 = __builtin_bswap32(w3);
    }
    w0 ^= c;
    return t[15][w0 & 0xff] ^ t[14][(w0 >> 8) & 0xff] ^ t[13][(w0 >> 16) & 0xff] ^ t[12][w0 >> 24] ^
           t[11][w1 & 0xff] ^ t[10][(w1 >> 8) & 0xff] ^ t[9][(w1 >> 16) & 0xff] ^ t[8][w1 >> 24] ^
           t[7][w2 & 0xff] ^ t[6][(w2 >> 8) & 0xff] ^ t[5][(w2 >> 16) & 0xff] ^ t[4][w2 >> 24] ^
           t[3][w3 & 0xff] ^ t[2][(w3 >> 8) & 0xff] ^ t[1][(w3 >> 16) & 0xff] ^ t[0][w3 >> 24];
}

// Product of two polynomials modulo P in the reflected representation (bit
// 31 is x^0), in constant time.
constexpr std::uint32_t mul_mod_p(std::uint32_t a, std::uint32_t b) noexcept {
    std::uint32_t p = 0;
    for (int i = 0; i < 32; ++i) {
        p ^= b & (0u - ((a >> (31 - i)) & 1u));
        b = (b >> 1) ^ (kPoly & (0u - (b & 1u)));
    }
    return p;
}

// kXPow2[k] = x^(2^k) mod P.
constexpr auto make_xpow2() {
    std::array<std::uint32_t, 64> t{};
    t[0] = 1u << 30;  // x^1
    for (int k = 1; k < 64; ++k) {
        t[k] = mul_mod_p(t[k - 1], t[k - 1]);
    }
    return t;
}
constexpr auto kXPow2 = make_xpow2();

// The register after feeding n zero bytes: reg * x^(8n) mod P.
std::uint32_t shift_zeros(std::uint32_t reg, std::uint64_t n) noexcept {
    const std::uint64_t bits = n * 8;
    for (int k = 0; k < 64; ++k) {
        if ((bits >> k) & 1) {
            reg = mul_mod_p(reg, kXPow2[static_cast<std::size_t>(k)]);
        }
    }
    return reg;
}

// Long inputs run as three lanes over consecutive thirds, advanced together
// so their lookups overlap instead of waiting on one register, then joined:
// R(c, A || B) = R(c, A) * x^(8|B|) ^ R(0, B).
constexpr std::size_t kLaneMinBytes = 3 * 1024;

std::uint32_t register_portable(std::uint32_t c, const std::uint8_t* p, std::size_t n) noexcept {
    if (n >= kLaneMinBytes) {
        const std::size_t lane = (n / 3) & ~std::size_t{15};
        std::uint32_t c1 = 0;
        std::uint32_t c2 = 0;
        for (std::size_t off = 0; off < lane; off += 16) {
            c = step16(c, p + off);
            c1 = step16(c1, p + lane + off);
            c2 = step16(c2, p + 2 * lane + off);
        }
        c = shift_zeros(shift_zeros(c, lane) ^ c1, lane) ^ c2;
        p += 3 * lane;
        n -= 3 * lane;
    }
    for (; n >= 16; n -= 16, p += 16) {
        c = step16(c, p);
    }
    while (n-- != 0) {
        c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xff];
    }
    return c;
}

std::uint32_t register_any(std::uint32_t reg, std::span<const std::uint8_t> data,
                           CpuPath path) noexcept {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    if (path == CpuPath::best && crc32_accelerated() && n >= detail::kClmulMinBytes) {
        const std::size_t bulk = n & ~std::size_t{15};
        reg = detail::crc32_register_clmul(reg, p, bulk);
        p += bulk;
        n -= bulk;
    }
    return register_portable(reg, p, n);
}

}  // namespace

bool crc32_accelerated() noexcept {
    const auto& f = cpu_features();
    return f.pclmul && f.sse41;
}

std::uint32_t crc32_register(std::uint32_t reg, std::span<const std::uint8_t> data,
                             CpuPath path) noexcept {
    return register_any(reg, data, path);
}

std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc, CpuPath path) noexcept {
    return ~register_any(~crc, data, path);
}

}  // namespace quill::crypto
