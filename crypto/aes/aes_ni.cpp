// AES-NI path: eight blocks in flight wherever the mode allows it, so the
// multi-cycle latency of each round instruction is hidden.
#include "crypto/aes/aes.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

#define QUILL_AESNI_TARGET __attribute__((target("aes,sse4.1,ssse3")))

namespace quill::crypto::detail {
namespace {

constexpr int kLanes = 8;

QUILL_AESNI_TARGET inline __m128i ld(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
QUILL_AESNI_TARGET inline void st(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

struct Keys {
    __m128i k[15];
};

QUILL_AESNI_TARGET inline void load_keys(Keys& keys, const std::uint8_t* rk, int rounds) {
    for (int i = 0; i <= rounds; ++i) {
        keys.k[i] = ld(rk + 16 * i);
    }
}

QUILL_AESNI_TARGET inline __m128i enc1(const Keys& keys, int rounds, __m128i b) {
    b = _mm_xor_si128(b, keys.k[0]);
    for (int r = 1; r < rounds; ++r) {
        b = _mm_aesenc_si128(b, keys.k[r]);
    }
    return _mm_aesenclast_si128(b, keys.k[rounds]);
}

QUILL_AESNI_TARGET inline __m128i dec1(const Keys& keys, int rounds, __m128i b) {
    b = _mm_xor_si128(b, keys.k[0]);
    for (int r = 1; r < rounds; ++r) {
        b = _mm_aesdec_si128(b, keys.k[r]);
    }
    return _mm_aesdeclast_si128(b, keys.k[rounds]);
}

QUILL_AESNI_TARGET inline void enc8(const Keys& keys, int rounds, __m128i* b) {
    for (int i = 0; i < kLanes; ++i) {
        b[i] = _mm_xor_si128(b[i], keys.k[0]);
    }
    for (int r = 1; r < rounds; ++r) {
        const __m128i k = keys.k[r];
        for (int i = 0; i < kLanes; ++i) {
            b[i] = _mm_aesenc_si128(b[i], k);
        }
    }
    for (int i = 0; i < kLanes; ++i) {
        b[i] = _mm_aesenclast_si128(b[i], keys.k[rounds]);
    }
}

QUILL_AESNI_TARGET inline void dec8(const Keys& keys, int rounds, __m128i* b) {
    for (int i = 0; i < kLanes; ++i) {
        b[i] = _mm_xor_si128(b[i], keys.k[0]);
    }
    for (int r = 1; r < rounds; ++r) {
        const __m128i k = keys.k[r];
        for (int i = 0; i < kLanes; ++i) {
            b[i] = _mm_aesdec_si128(b[i], k);
        }
    }
    for (int i = 0; i < kLanes; ++i) {
        b[i] = _mm_aesdeclast_si128(b[i], keys.k[rounds]);
    }
}

// Adds one to a counter held as a little-endian 128-bit number.
QUILL_AESNI_TARGET inline __m128i next(__m128i c) {
    const __m128i sum = _mm_add_epi64(c, _mm_set_epi64x(0, 1));
    // Carry into the high half when the low half wrapped to zero.
    const __m128i wrapped = _mm_cmpeq_epi64(sum, _mm_setzero_si128());
    return _mm_sub_epi64(sum, _mm_slli_si128(_mm_and_si128(wrapped, _mm_set_epi64x(0, -1)), 8));
}

QUILL_AESNI_TARGET inline void wipe_keys(Keys& keys) {
    secure_wipe(&keys, sizeof(keys));
}

}  // namespace

QUILL_AESNI_TARGET void aes_ni_make_decrypt_keys(const std::uint8_t* rk, int rounds,
                                                 std::uint8_t* dk) noexcept {
    st(dk, ld(rk + 16 * rounds));
    for (int i = 1; i < rounds; ++i) {
        st(dk + 16 * i, _mm_aesimc_si128(ld(rk + 16 * (rounds - i))));
    }
    st(dk + 16 * rounds, ld(rk));
}

QUILL_AESNI_TARGET void aes_ni_encrypt(const std::uint8_t* rk, int rounds, const std::uint8_t* in,
                                       std::uint8_t* out, std::size_t blocks) noexcept {
    Keys keys;
    load_keys(keys, rk, rounds);
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
        __m128i b[kLanes];
        for (int i = 0; i < kLanes; ++i) {
            b[i] = ld(in + 16 * i);
        }
        enc8(keys, rounds, b);
        for (int i = 0; i < kLanes; ++i) {
            st(out + 16 * i, b[i]);
        }
    }
    for (; blocks != 0; --blocks, in += 16, out += 16) {
        st(out, enc1(keys, rounds, ld(in)));
    }
    wipe_keys(keys);
}

QUILL_AESNI_TARGET void aes_ni_decrypt(const std::uint8_t* dk, int rounds, const std::uint8_t* in,
                                       std::uint8_t* out, std::size_t blocks) noexcept {
    Keys keys;
    load_keys(keys, dk, rounds);
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
        __m128i b[kLanes];
        for (int i = 0; i < kLanes; ++i) {
            b[i] = ld(in + 16 * i);
        }
        dec8(keys, rounds, b);
        for (int i = 0; i < kLanes; ++i) {
            st(out + 16 * i, b[i]);
        }
    }
    for (; blocks != 0; --blocks, in += 16, out += 16) {
        st(out, dec1(keys, rounds, ld(in)));
    }
    wipe_keys(keys);
}

QUILL_AESNI_TARGET void aes_ni_cbc_encrypt(const std::uint8_t* rk, int rounds, std::uint8_t* iv,
                                           std::uint8_t* data, std::size_t blocks) noexcept {
    Keys keys;
    load_keys(keys, rk, rounds);
    __m128i chain = ld(iv);
    for (; blocks != 0; --blocks, data += 16) {
        chain = enc1(keys, rounds, _mm_xor_si128(ld(data), chain));
        st(data, chain);
    }
    st(iv, chain);
    wipe_keys(keys);
}

QUILL_AESNI_TARGET void aes_ni_cbc_decrypt(const std::uint8_t* dk, int rounds, std::uint8_t* iv,
                                           std::uint8_t* data, std::size_t blocks) noexcept {
    Keys keys;
    load_keys(keys, dk, rounds);
    __m128i chain = ld(iv);
    for (; blocks >= kLanes; blocks -= kLanes, data += 16 * kLanes) {
        __m128i c[kLanes];
        __m128i b[kLanes];
        for (int i = 0; i < kLanes; ++i) {
            b[i] = c[i] = ld(data + 16 * i);
        }
        dec8(keys, rounds, b);
        st(data, _mm_xor_si128(b[0], chain));
        for (int i = 1; i < kLanes; ++i) {
            st(data + 16 * i, _mm_xor_si128(b[i], c[i - 1]));
        }
        chain = c[kLanes - 1];
    }
    for (; blocks != 0; --blocks, data += 16) {
        const __m128i c = ld(data);
        st(data, _mm_xor_si128(dec1(keys, rounds, c), chain));
        chain = c;
    }
    st(iv, chain);
    wipe_keys(keys);
}

QUILL_AESNI_TARGET void aes_ni_ctr(const std::uint8_t* rk, int rounds, std::uint8_t* counter,
                                   std::uint8_t* data, std::size_t blocks) noexcept {
    Keys keys;
    load_keys(keys, rk, rounds);
    // The counter is kept as a little-endian 128-bit number in (lo, hi)
    // lanes; a byte reversal turns it into the big-endian block.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i ctr = _mm_shuffle_epi8(ld(counter), reverse);
    for (; blocks >= kLanes; blocks -= kLanes, data += 16 * kLanes) {
        __m128i b[kLanes];
        const std::uint64_t lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(ctr));
        if (lo <= ~std::uint64_t{0} - kLanes) {
            // Common case: no carry out of the low half within this batch.
            for (int i = 0; i < kLanes; ++i) {
                b[i] = _mm_shuffle_epi8(_mm_add_epi64(ctr, _mm_set_epi64x(0, i)), reverse);
            }
            ctr = _mm_add_epi64(ctr, _mm_set_epi64x(0, kLanes));
        } else {
            for (int i = 0; i < kLanes; ++i) {
                b[i] = _mm_shuffle_epi8(ctr, reverse);
                ctr = next(ctr);
            }
        }
        enc8(keys, rounds, b);
        for (int i = 0; i < kLanes; ++i) {
            st(data + 16 * i, _mm_xor_si128(ld(data + 16 * i), b[i]));
        }
    }
    for (; blocks != 0; --blocks, data += 16) {
        const __m128i k = enc1(keys, rounds, _mm_shuffle_epi8(ctr, reverse));
        st(data, _mm_xor_si128(ld(data), k));
        ctr = next(ctr);
    }
    st(counter, _mm_shuffle_epi8(ctr, reverse));
    wipe_keys(keys);
}

}  // namespace quill::crypto::detail

#else

namespace quill::crypto::detail {
// Never selected off x86 (aes_accelerated() is false); defined for linking.
void aes_ni_make_decrypt_keys(const std::uint8_t*, int, std::uint8_t*) noexcept {}
void aes_ni_encrypt(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*,
                    std::size_t) noexcept {}
void aes_ni_decrypt(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*,
                    std::size_t) noexcept {}
void aes_ni_cbc_encrypt(const std::uint8_t*, int, std::uint8_t*, std::uint8_t*,
                        std::size_t) noexcept {}
void aes_ni_cbc_decrypt(const std::uint8_t*, int, std::uint8_t*, std::uint8_t*,
                        std::size_t) noexcept {}
void aes_ni_ctr(const std::uint8_t*, int, std::uint8_t*, std::uint8_t*, std::size_t) noexcept {}
}  // namespace quill::crypto::detail

#endif
