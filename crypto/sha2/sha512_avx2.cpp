// SHA-512 compression for processors with AVX2 and BMI2. The message
// schedule of two blocks is computed at once in 256-bit registers (each
// 128-bit half holds two consecutive words of one block), with the round
// constants already added, between the rounds of the pair before; the
// rounds run on the general registers, where BMI2's RORX rotates without a
// copy. A single remaining block has its schedule computed alone.
#include "crypto/sha2/sha2.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quill::crypto::detail {

#if defined(__x86_64__)

#define QUILL_SHA512_TARGET __attribute__((target("avx2,bmi2")))

namespace {

// One piece of a schedule: x holds words 2i, 2i+1 of block a (low half)
// and of block b (high half); wk the same with K[2i], K[2i+1] added, which k
// holds for both halves (filled once per call).
struct alignas(32) Slot {
    __m256i x;
    std::uint64_t wk[4];
    std::uint64_t k[4];
};
struct Schedule {
    Slot s[40];
};

QUILL_SHA512_TARGET inline __m256i rotr(__m256i x, int n) {
    return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}

QUILL_SHA512_TARGET inline __m256i small_sigma0(__m256i x) {
    // A rotation by whole bytes is one shuffle.
    const __m256i rot8 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1,
                                          2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    return _mm256_xor_si256(_mm256_xor_si256(rotr(x, 1), _mm256_shuffle_epi8(x, rot8)),
                            _mm256_srli_epi64(x, 7));
}

QUILL_SHA512_TARGET inline __m256i small_sigma1(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(rotr(x, 19), rotr(x, 61)), _mm256_srli_epi64(x, 6));
}

// The schedules of blocks a and b (b may be a again) are computed one piece
// at a time, so that the pieces run between the rounds of the blocks before
// (vector and general registers work in parallel): the first 8 pieces load
// words, the rest extend the schedule. Each piece addresses its slot and
// the ones before it from one pointer.
QUILL_SHA512_TARGET inline __attribute__((always_inline)) void load_piece(Slot* s,
                                                                         const std::uint8_t* a,
                                                                         const std::uint8_t* b) {
    const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                          7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m256i x = _mm256_shuffle_epi8(_mm256_setr_m128i(lo, hi), swap);
    s->x = x;
    _mm256_store_si256(reinterpret_cast<__m256i*>(s->wk),
                       _mm256_add_epi64(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(s->k))));
}

QUILL_SHA512_TARGET inline __attribute__((always_inline)) void extend_piece(Slot* s) {
    // Words 2i-15, 2i-14 and 2i-7, 2i-6 straddle two slots.
    const __m256i w15 = _mm256_alignr_epi8(s[-7].x, s[-8].x, 8);
    const __m256i w7 = _mm256_alignr_epi8(s[-3].x, s[-4].x, 8);
    const __m256i x = _mm256_add_epi64(_mm256_add_epi64(small_sigma1(s[-1].x), w7),
                                       _mm256_add_epi64(small_sigma0(w15), s[-8].x));
    s->x = x;
    _mm256_store_si256(reinterpret_cast<__m256i*>(s->wk),
                       _mm256_add_epi64(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(s->k))));
}

QUILL_SHA512_TARGET void fill(Schedule& out, const std::uint8_t* a, const std::uint8_t* b) {
    for (int i = 0; i < 8; ++i) {
        load_piece(&out.s[i], a + 16 * i, b + 16 * i);
    }
    for (int i = 8; i < 40; ++i) {
        extend_piece(&out.s[i]);
    }
}

QUILL_SHA512_TARGET inline std::uint64_t rotr64(std::uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}

// Keeps h + WK + Ch as one early sum: Sigma1(e), the slowest term, is
// added last.
inline void pin(std::uint64_t& v) noexcept { __asm__("" : "+r"(v)); }
// Keeps the slot pointer one register: otherwise the optimiser splits it
// into a base and an offset, and spills both.
inline void pin_ptr(Slot*& v) noexcept { __asm__("" : "+r"(v)); }

// The rounds of the block in lane `Lane` (0 or 2) of the schedule at cur.
// With Next != 0, the rounds of the first block of a pair also compute the
// whole schedule of the next pair, at cur + Next (one piece every two
// rounds, the first 8 loaded from a_in and b_in), so that one pointer
// addresses both; the second block's rounds run alone. The rounds run as a
// loop of eight with constant offsets, out of line: unrolled, or inlined
// twice into the caller, the code outgrows the processor's
// decoded-instruction cache and runs at the decoders' pace. They start on a
// 64-byte boundary so that where the linker puts them does not move the
// loops across fetch windows (worth some 4% between two placements).
template <int Lane, int Next>
__attribute__((noinline, aligned(64))) QUILL_SHA512_TARGET void rounds(
    Sha512Traits::State& st, Slot* cur, const std::uint8_t* a_in, const std::uint8_t* b_in) {
    std::uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6],
                  h = st[7];
    // Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and a ^ b is the next round's
    // b ^ c: x and y trade places every round.
    std::uint64_t x = b ^ c;
    std::uint64_t y = 0;
    // t: the round within the eight.
#define QUILL_R(a, b, c, d, e, f, g, h, t, bc, ab)                              \
    {                                                                           \
        const std::uint64_t hk = h + cur[(t) / 2].wk[Lane + (t) % 2];           \
        const std::uint64_t s1 = rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41); \
        std::uint64_t hkc = hk + (g ^ (e & (f ^ g)));                           \
        pin(hkc);                                                               \
        const std::uint64_t t1 = hkc + s1;                                      \
        const std::uint64_t s0 = rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39); \
        ab = a ^ b;                                                             \
        d += t1;                                                                \
        h = t1 + s0 + (b ^ (ab & bc));                                          \
    }
#define QUILL_R8(P0, P1, P2, P3)                 \
    QUILL_R(a, b, c, d, e, f, g, h, 0, x, y)     \
    QUILL_R(h, a, b, c, d, e, f, g, 1, y, x)     \
    P0;                                          \
    QUILL_R(g, h, a, b, c, d, e, f, 2, x, y)     \
    QUILL_R(f, g, h, a, b, c, d, e, 3, y, x)     \
    P1;                                          \
    QUILL_R(e, f, g, h, a, b, c, d, 4, x, y)     \
    QUILL_R(d, e, f, g, h, a, b, c, 5, y, x)     \
    P2;                                          \
    QUILL_R(c, d, e, f, g, h, a, b, 6, x, y)     \
    QUILL_R(b, c, d, e, f, g, h, a, 7, y, x)     \
    P3;                                          \
    cur += 4;                                    \
    pin_ptr(cur);
    if constexpr (Next != 0) {
#pragma GCC unroll 1
        for (int j = 0; j < 2; ++j, a_in += 64, b_in += 64) {
            QUILL_R8(load_piece(cur + Next, a_in, b_in),
                     load_piece(cur + Next + 1, a_in + 16, b_in + 16),
                     load_piece(cur + Next + 2, a_in + 32, b_in + 32),
                     load_piece(cur + Next + 3, a_in + 48, b_in + 48))
        }
#pragma GCC unroll 1
        for (int j = 2; j < 10; ++j) {
            QUILL_R8(extend_piece(cur + Next), extend_piece(cur + Next + 1),
                     extend_piece(cur + Next + 2), extend_piece(cur + Next + 3))
        }
    } else {
        // Sixteen rounds a turn: half the loop's own work, and still small
        // enough for the decoded-instruction cache (the schedule-computing
        // loops above are not, doubled).
#pragma GCC unroll 1
        for (int j = 0; j < 5; ++j) {
            QUILL_R8((void)0, (void)0, (void)0, (void)0)
            QUILL_R8((void)0, (void)0, (void)0, (void)0)
        }
    }
#undef QUILL_R8
#undef QUILL_R
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
    st[4] += e;
    st[5] += f;
    st[6] += g;
    st[7] += h;
}

}  // namespace

QUILL_SHA512_TARGET void sha512_compress_avx2(Sha512Traits::State& s, const std::uint8_t* p,
                                              std::size_t n) noexcept {
    Schedule sched[2];
    const std::uint64_t* k = sha512_round_constants();
    for (int which = 0; which < (n >= 4 ? 2 : 1); ++which) {
        for (int i = 0; i < 40; ++i) {
            const __m128i kk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 2 * i));
            _mm256_store_si256(reinterpret_cast<__m256i*>(sched[which].s[i].k),
                               _mm256_setr_m128i(kk, kk));
        }
    }
    Slot* const s0 = sched[0].s;
    Slot* const s1 = sched[1].s;
    bool in_first = true;
    if (n >= 2) {
        fill(sched[0], p, p + 128);
    }
    for (; n >= 2; n -= 2, p += 256) {
        Slot* cur = in_first ? s0 : s1;
        if (n < 4) {
            rounds<0, 0>(s, cur, p, p);
        } else if (in_first) {
            rounds<0, 40>(s, cur, p + 256, p + 384);
        } else {
            rounds<0, -40>(s, cur, p + 256, p + 384);
        }
        rounds<2, 0>(s, cur, p, p);
        in_first = !in_first;
    }
    if (n != 0) {
        fill(sched[0], p, p);
        rounds<0, 0>(s, s0, p, p);
    }
    secure_wipe(sched, sizeof(sched));
}

#else

// Never selected off x86-64 (sha512_accelerated() is false).
void sha512_compress_avx2(Sha512Traits::State& s, const std::uint8_t* p, std::size_t n) noexcept {
    sha512_compress_portable(s, p, n);
}

#endif

}  // namespace quill::crypto::detail
