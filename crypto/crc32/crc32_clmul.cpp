#include "crypto/crc32/crc32_clmul.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace quill::crypto::detail {
namespace {

// Folding constants for the reflected polynomial, as powers of x modulo P
// (bit-reflected, shifted left by one), from the carry-less multiplication
// CRC method: fold by 4x128 bits, fold by 128 bits, 64-bit and 32-bit
// reductions, and the Barrett constants mu and P itself.
constexpr long long kK1 = 0x154442bd4;  // x^(4*128+32) mod P
constexpr long long kK2 = 0x1c6e41596;  // x^(4*128-32) mod P
constexpr long long kK3 = 0x1751997d0;  // x^(128+32) mod P
constexpr long long kK4 = 0x0ccaa009e;  // x^(128-32) mod P
constexpr long long kK5 = 0x163cd6124;  // x^64 mod P
constexpr long long kMu = 0x1f7011641;  // floor(x^64 / P)
constexpr long long kP = 0x1db710641;   // P

#define QUILL_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

QUILL_CLMUL_TARGET inline __m128i fold(__m128i acc, __m128i next, __m128i k) {
    const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

QUILL_CLMUL_TARGET inline __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

QUILL_CLMUL_TARGET std::uint32_t crc32_register_clmul(std::uint32_t reg, const std::uint8_t* p,
                                                      std::size_t n) noexcept {
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1;
    __m128i x2;
    __m128i x3;
    __m128i k;
    if (n >= 64) {
        x1 = load(p + 16);
        x2 = load(p + 32);
        x3 = load(p + 48);
        p += 64;
        n -= 64;
        k = _mm_set_epi64x(kK2, kK1);
        while (n >= 64) {
            x0 = fold(x0, load(p), k);
            x1 = fold(x1, load(p + 16), k);
            x2 = fold(x2, load(p + 32), k);
            x3 = fold(x3, load(p + 48), k);
            p += 64;
            n -= 64;
        }
        k = _mm_set_epi64x(kK4, kK3);
        x0 = fold(x0, x1, k);
        x0 = fold(x0, x2, k);
        x0 = fold(x0, x3, k);
    } else {
        p += 16;
        n -= 16;
        k = _mm_set_epi64x(kK4, kK3);
    }
    while (n >= 16) {
        x0 = fold(x0, load(p), k);
        p += 16;
        n -= 16;
    }

    // 128 -> 64 bits (appending 32 zero bits), then 64 -> 32 by Barrett.
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i t = _mm_clmulepi64_si128(x0, k, 0x10);  // x0.low * K4
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), t);
    t = _mm_srli_si128(x0, 4);
    x0 = _mm_and_si128(x0, mask32);
    x0 = _mm_clmulepi64_si128(x0, _mm_set_epi64x(0, kK5), 0x00);
    x0 = _mm_xor_si128(x0, t);

    const __m128i mu_p = _mm_set_epi64x(kMu, kP);
    t = x0;
    x0 = _mm_and_si128(x0, mask32);
    x0 = _mm_clmulepi64_si128(x0, mu_p, 0x10);
    x0 = _mm_and_si128(x0, mask32);
    x0 = _mm_clmulepi64_si128(x0, mu_p, 0x00);
    x0 = _mm_xor_si128(x0, t);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x0, 1));
}

}  // namespace quill::crypto::detail

#else

namespace quill::crypto::detail {
std::uint32_t crc32_register_clmul(std::uint32_t reg, const std::uint8_t*, std::size_t) noexcept {
    return reg;  // never selected: crc32_accelerated() is false off x86
}
}  // namespace quill::crypto::detail

#endif
