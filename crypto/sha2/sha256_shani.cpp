#include "crypto/sha2/sha2.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <utility>

#define QUILL_SHANI_TARGET __attribute__((target("sha,ssse3,sse4.1")))

namespace quill::crypto::detail {
namespace {

struct Sha256Lanes {
    __m128i abef;
    __m128i cdgh;
    __m128i m[4];  // schedule words of groups i..i+3 in rotating slots
};

// Four rounds; also finishes the schedule for group I+1 and starts it for I+3.
template <int I>
QUILL_SHANI_TARGET inline void group(Sha256Lanes& s) {
    const __m128i mi = s.m[I % 4];
    __m128i t =
        _mm_add_epi32(mi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * I)));
    s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, t);
    if constexpr (I >= 3 && I <= 14) {
        __m128i& next = s.m[(I + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(mi, s.m[(I + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, mi);
    }
    t = _mm_shuffle_epi32(t, 0x0e);
    s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, t);
    if constexpr (I >= 1 && I <= 12) {
        s.m[(I + 3) % 4] = _mm_sha256msg1_epu32(s.m[(I + 3) % 4], mi);
    }
}

template <int... I>
QUILL_SHANI_TARGET inline void groups(Sha256Lanes& s, std::integer_sequence<int, I...>) {
    (group<I>(s), ...);
}

}  // namespace

QUILL_SHANI_TARGET void sha256_compress_shani(Sha256Traits::State& st, const std::uint8_t* p,
                                              std::size_t n) noexcept {
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The instructions keep the state as (A,B,E,F) and (C,D,G,H).
    __m128i tmp =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(st.data())), 0xb1);
    __m128i s1 =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(st.data() + 4)), 0x1b);
    __m128i abef = _mm_alignr_epi8(tmp, s1, 8);
    __m128i cdgh = _mm_blend_epi16(s1, tmp, 0xf0);
    for (; n != 0; --n, p += 64) {
        Sha256Lanes s{abef, cdgh, {}};
        for (int i = 0; i < 4; ++i) {
            s.m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)),
                                      swap);
        }
        groups(s, std::make_integer_sequence<int, 16>{});
        abef = _mm_add_epi32(abef, s.abef);
        cdgh = _mm_add_epi32(cdgh, s.cdgh);
    }
    tmp = _mm_shuffle_epi32(abef, 0x1b);
    cdgh = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st.data()), _mm_blend_epi16(tmp, cdgh, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st.data() + 4), _mm_alignr_epi8(cdgh, tmp, 8));
}

}  // namespace quill::crypto::detail

#else

namespace quill::crypto::detail {
void sha256_compress_shani(Sha256Traits::State& s, const std::uint8_t* p, std::size_t n) noexcept {
    sha256_compress_portable(s, p, n);
}
}  // namespace quill::crypto::detail

#endif
