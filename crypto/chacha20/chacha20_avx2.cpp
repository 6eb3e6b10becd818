// Eight ChaCha20 blocks at a time: each 256-bit register holds one state
// word of eight consecutive blocks, so the rounds need no shuffles between
// lanes; a transpose at the end puts each block's words back in order.
#include "crypto/chacha20/chacha20.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quill::crypto::detail {

#if defined(__x86_64__)
namespace {

#define CHACHA_AVX2 __attribute__((target("avx2")))

// The 16- and 8-bit rotations are byte shuffles through masks that stay in
// registers. The shuffle is written as one instruction on purpose: left to
// itself the compiler turns some of the 16-bit ones into two half-lane
// word shuffles to spare a register, which cost more than the spill.
CHACHA_AVX2 inline __m256i rotate_bytes(__m256i v, __m256i mask) noexcept {
    __asm__("vpshufb %1, %0, %0" : "+x"(v) : "x"(mask));
    return v;
}
CHACHA_AVX2 inline __m256i rot16_mask() noexcept {
    return _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6,
                            7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
}
CHACHA_AVX2 inline __m256i rot8_mask() noexcept {
    return _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7,
                            4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
}
CHACHA_AVX2 inline __m256i rot12(__m256i v) noexcept {
    return _mm256_or_si256(_mm256_slli_epi32(v, 12), _mm256_srli_epi32(v, 20));
}
CHACHA_AVX2 inline __m256i rot7(__m256i v) noexcept {
    return _mm256_or_si256(_mm256_slli_epi32(v, 7), _mm256_srli_epi32(v, 25));
}

CHACHA_AVX2 inline void quarter(__m256i& a, __m256i& b, __m256i& c, __m256i& d) noexcept {
    a = _mm256_add_epi32(a, b);
    d = rotate_bytes(_mm256_xor_si256(d, a), rot16_mask());
    c = _mm256_add_epi32(c, d);
    b = rot12(_mm256_xor_si256(b, c));
    a = _mm256_add_epi32(a, b);
    d = rotate_bytes(_mm256_xor_si256(d, a), rot8_mask());
    c = _mm256_add_epi32(c, d);
    b = rot7(_mm256_xor_si256(b, c));
}

// Transposes the 8x8 matrix of 32-bit words held in v[0..7] (row i = word
// i of blocks 0..7) so that row j holds words 0..7 of block j.
CHACHA_AVX2 inline void transpose8(__m256i v[8]) noexcept {
    const __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(v[0], v[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(v[2], v[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(v[4], v[5]);
    const __m256i t5 = _mm256_unpackhi_epi32(v[4], v[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(v[6], v[7]);
    const __m256i t7 = _mm256_unpackhi_epi32(v[6], v[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
    const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    // u0 = words 0-3 of blocks 0 and 4 (words 4-7 come from u4), etc.
    v[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    v[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    v[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    v[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    v[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    v[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    v[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    v[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// 512 bytes of keystream XORed into in -> out; counter 64-bit in s[12..13].
CHACHA_AVX2 void eight_blocks(const std::uint32_t s[16], std::uint64_t counter,
                              const std::uint8_t* in, std::uint8_t* out) noexcept {
    __m256i init[16];
    for (int i = 0; i < 16; ++i) {
        init[i] = _mm256_set1_epi32(static_cast<int>(s[i]));
    }
    // Per-lane counters; the high word carries where the low one wraps.
    alignas(32) std::uint32_t lo[8];
    alignas(32) std::uint32_t hi[8];
    for (int j = 0; j < 8; ++j) {
        const std::uint64_t c = counter + static_cast<std::uint64_t>(j);
        lo[j] = static_cast<std::uint32_t>(c);
        hi[j] = static_cast<std::uint32_t>(c >> 32);
    }
    init[12] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo));
    init[13] = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));

    __m256i x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = init[i];
    }
    for (int r = 0; r < 10; ++r) {
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[1], x[5], x[9], x[13]);
        quarter(x[2], x[6], x[10], x[14]);
        quarter(x[3], x[7], x[11], x[15]);
        quarter(x[0], x[5], x[10], x[15]);
        quarter(x[1], x[6], x[11], x[12]);
        quarter(x[2], x[7], x[8], x[13]);
        quarter(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) {
        x[i] = _mm256_add_epi32(x[i], init[i]);
    }
    // Rows 0-7 give the first halves of the eight blocks, rows 8-15 the second.
    transpose8(x);
    transpose8(x + 8);
    for (int j = 0; j < 8; ++j) {
        const auto* src = reinterpret_cast<const __m256i*>(in + 64 * j);
        auto* dst = reinterpret_cast<__m256i*>(out + 64 * j);
        _mm256_storeu_si256(dst, _mm256_xor_si256(_mm256_loadu_si256(src), x[j]));
        _mm256_storeu_si256(dst + 1, _mm256_xor_si256(_mm256_loadu_si256(src + 1), x[8 + j]));
    }
}

}  // namespace

__attribute__((target("avx2"))) void chacha20_xor_avx2(const std::uint32_t state[16],
                                                       const std::uint8_t* in, std::uint8_t* out,
                                                       std::size_t n) noexcept {
    std::uint64_t counter = state[12] | (std::uint64_t{state[13]} << 32);
    while (n >= 512) {
        eight_blocks(state, counter, in, out);
        counter += 8;
        in += 512;
        out += 512;
        n -= 512;
    }
    if (n != 0) {
        std::uint32_t s[16];
        for (int i = 0; i < 16; ++i) {
            s[i] = state[i];
        }
        s[12] = static_cast<std::uint32_t>(counter);
        s[13] = static_cast<std::uint32_t>(counter >> 32);
        chacha20_xor_portable(s, in, out, n);
    }
}

#else

void chacha20_xor_avx2(const std::uint32_t state[16], const std::uint8_t* in, std::uint8_t* out,
                       std::size_t n) noexcept {
    chacha20_xor_portable(state, in, out, n);
}

#endif

}  // namespace quill::crypto::detail
