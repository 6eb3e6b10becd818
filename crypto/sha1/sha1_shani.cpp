#include "crypto/sha1/sha1.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <utility>

#define QUILL_SHANI_TARGET __attribute__((target("sha,ssse3,sse4.1")))

namespace quill::crypto::detail {
namespace {

struct Sha1Lanes {
    __m128i abcd;
    __m128i prev;  // abcd before the last four-round group: source of the next E
    __m128i m[4];  // message words of groups i..i+3, in rotating slots
};

// One group of four rounds. Besides consuming m[I % 4], it advances the
// schedule for groups I+1 (finish), I+2 (xor) and I+3 (start).
template <int I>
QUILL_SHANI_TARGET inline void group(Sha1Lanes& s) {
    const __m128i mi = s.m[I % 4];
    const __m128i e = _mm_sha1nexte_epu32(s.prev, mi);
    s.prev = s.abcd;
    s.abcd = _mm_sha1rnds4_epu32(s.abcd, e, I / 5);
    if constexpr (I >= 3 && I <= 18) {
        s.m[(I + 1) % 4] = _mm_sha1msg2_epu32(s.m[(I + 1) % 4], mi);
    }
    if constexpr (I >= 2 && I <= 17) {
        s.m[(I + 2) % 4] = _mm_xor_si128(s.m[(I + 2) % 4], mi);
    }
    if constexpr (I >= 1 && I <= 16) {
        s.m[(I + 3) % 4] = _mm_sha1msg1_epu32(s.m[(I + 3) % 4], mi);
    }
}

template <int... I>
QUILL_SHANI_TARGET inline void groups(Sha1Lanes& s, std::integer_sequence<int, I...>) {
    (group<I + 1>(s), ...);
}

}  // namespace

QUILL_SHANI_TARGET void sha1_compress_shani(Sha1Traits::State& st, const std::uint8_t* p,
                                            std::size_t blocks) noexcept {
    const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(st.data())), 0x1b);
    __m128i e0 = _mm_set_epi32(static_cast<int>(st[4]), 0, 0, 0);
    for (; blocks != 0; --blocks, p += 64) {
        Sha1Lanes s;
        for (int i = 0; i < 4; ++i) {
            s.m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)),
                                      swap);
        }
        const __m128i abcd_save = abcd;
        const __m128i e_save = e0;
        // Group 0 takes E from the chaining value directly.
        s.prev = abcd;
        s.abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, s.m[0]), 0);
        groups(s, std::make_integer_sequence<int, 19>{});
        e0 = _mm_sha1nexte_epu32(s.prev, e_save);
        abcd = _mm_add_epi32(s.abcd, abcd_save);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st.data()), _mm_shuffle_epi32(abcd, 0x1b));
    st[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace quill::crypto::detail

#else

namespace quill::crypto::detail {
void sha1_compress_shani(Sha1Traits::State& s, const std::uint8_t* p, std::size_t blocks) noexcept {
    sha1_compress_portable(s, p, blocks);
}
}  // namespace quill::crypto::detail

#endif
