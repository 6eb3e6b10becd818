#include "crypto/zlib/adler32.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quill::crypto::zlib {
namespace {

constexpr std::uint32_t kBase = 65521;
// Largest n for which 255n(n+1)/2 + (n+1)(kBase-1) stays below 2^32: the
// sums may be reduced only this often.
constexpr std::size_t kMaxRun = 5552;

std::uint32_t adler_portable(std::uint32_t adler, const std::uint8_t* p, std::size_t size) {
    std::uint32_t a = adler & 0xFFFF;
    std::uint32_t b = adler >> 16;
    while (size > 0) {
        std::size_t run = size < kMaxRun ? size : kMaxRun;
        size -= run;
        while (run >= 8) {
            a += p[0]; b += a;
            a += p[1]; b += a;
            a += p[2]; b += a;
            a += p[3]; b += a;
            a += p[4]; b += a;
            a += p[5]; b += a;
            a += p[6]; b += a;
            a += p[7]; b += a;
            p += 8;
            run -= 8;
        }
        while (run-- > 0) {
            a += *p++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return (b << 16) | a;
}

#if defined(__x86_64__)
// 32 bytes a step: the byte sum through SAD, the weighted sum (32 down to 1)
// through multiply-add, and b grows by 32 times the running a.
__attribute__((target("ssse3"))) std::uint32_t adler_ssse3(std::uint32_t adler,
                                                           const std::uint8_t* p,
                                                           std::size_t size) {
    std::uint32_t a = adler & 0xFFFF;
    std::uint32_t b = adler >> 16;
    const __m128i w_hi = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i w_lo = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    while (size >= 32) {
        // Blocks per reduction: 5552 / 32 rounded down keeps the sums exact.
        std::size_t blocks = size / 32;
        if (blocks > kMaxRun / 32) {
            blocks = kMaxRun / 32;
        }
        size -= blocks * 32;
        __m128i va = _mm_cvtsi32_si128(static_cast<int>(a));
        __m128i vb = _mm_cvtsi32_si128(static_cast<int>(b));
        __m128i vprev = zero;  // 32 * sum of a over the earlier blocks
        do {
            const __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            vprev = _mm_add_epi32(vprev, va);
            va = _mm_add_epi32(va, _mm_add_epi32(_mm_sad_epu8(d0, zero), _mm_sad_epu8(d1, zero)));
            const __m128i m0 = _mm_madd_epi16(_mm_maddubs_epi16(d0, w_hi), ones);
            const __m128i m1 = _mm_madd_epi16(_mm_maddubs_epi16(d1, w_lo), ones);
            vb = _mm_add_epi32(vb, _mm_add_epi32(m0, m1));
            p += 32;
        } while (--blocks > 0);
        vb = _mm_add_epi32(vb, _mm_slli_epi32(vprev, 5));
        // Horizontal sums of the four lanes.
        auto hsum = [](__m128i v) {
            v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
            v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
            return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
        };
        a = hsum(va) % kBase;
        b = hsum(vb) % kBase;
    }
    return adler_portable((b << 16) | a, p, size);
}
#endif

}  // namespace

std::uint32_t adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size,
                      CpuPath path) noexcept {
#if defined(__x86_64__)
    if (path == CpuPath::best && cpu_features().ssse3) {
        return adler_ssse3(adler, data, size);
    }
#endif
    return adler_portable(adler, data, size);
}

}  // namespace quill::crypto::zlib
