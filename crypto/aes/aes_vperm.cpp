// Constant-time AES for x86-64 processors without the AES instructions,
// built on the SSSE3 byte shuffle (PSHUFB) used as sixteen parallel lookups
// into 16-entry tables held in registers. No memory address depends on key
// or data.
//
// The S-box inverse is taken in GF(2^8) seen as GF(16)[t]/(t^2 + ct + c):
// a byte x is written as x = i*alpha + k with i, k in the subfield GF(16)
// and alpha a root of that polynomial. Its norm is Q = c*i^2 + c*i*k + k^2,
// and with j = i + k the two values
//     io = 1 / (1/i + c/k) + j      and      jo = 1 / (1/j + c/k) + i
// both equal Q / (a linear form in i, k), so 1/io and 1/jo are two linear
// forms divided by Q, and x^-1 = x^16 / Q is a linear function of them. Every
// step is a lookup of one nibble or an XOR. Division by zero is kept
// projective: "infinity" is a byte with its top bit set, which PSHUFB turns
// into 0 (= 1/infinity) and which survives XOR with a nibble.
//
// Between rounds the state stays in those coordinates (T when encrypting;
// L = T after the inverse affine map, with the S-box constant 0x63 added,
// when decrypting): the output tables of a middle round already give the
// coordinates of S and 2S (or of 14, 11, 13 and 9 times InvS), MixColumns
// is then only byte rotations and XORs, and the round keys are stored
// transformed the same way. Only the first and last rounds change domain.
// All tables are derived at compile time from the field itself
// (aes_vperm_tables.h); aes_vperm_avx2.cpp runs the same rounds on two
// blocks per register.
#include "crypto/aes/aes.h"

#include <array>
#include <cstring>

#include "crypto/aes/aes_vperm_tables.h"
#include "crypto/core/bytes.h"
#include "crypto/core/secure_buffer.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quill::crypto::detail {
namespace {

using namespace vperm;

// The S-box and its inverse, evaluated the way the vector code does it,
// checked at compile time over all 256 inputs.
constexpr std::uint8_t lookup(const std::uint8_t* table, std::uint8_t index) {
    return (index & 0x80) != 0 ? 0 : table[index & 15];
}
constexpr std::uint8_t core(std::uint8_t y, const std::uint8_t* out1, const std::uint8_t* out2) {
    const std::uint8_t i = y & 15;
    const std::uint8_t k = y >> 4;
    const std::uint8_t j = i ^ k;
    const std::uint8_t ak = lookup(kTables.c_over, k);
    const std::uint8_t io = lookup(kTables.inv, lookup(kTables.inv, i) ^ ak) ^ j;
    const std::uint8_t jo = lookup(kTables.inv, lookup(kTables.inv, j) ^ ak) ^ i;
    return lookup(out1, io) ^ lookup(out2, jo);
}
constexpr bool tables_give_the_sbox() {
    for (int x = 0; x < 256; ++x) {
        const auto b = static_cast<std::uint8_t>(x);
        const std::uint8_t y = kTables.enc_in_lo[x & 15] ^ kTables.enc_in_hi[x >> 4];
        if ((core(y, kTables.e_last1, kTables.e_last2) ^ 0x63) != (affine(gf_inv(b)) ^ 0x63)) {
            return false;
        }
        const std::uint8_t yd = kTables.dec_in_lo[x & 15] ^ kTables.dec_in_hi[x >> 4];
        if (core(yd, kTables.d_last1, kTables.d_last2) != gf_inv(inv_affine(b))) {
            return false;
        }
    }
    return true;
}
static_assert(tables_give_the_sbox());

// A byte through a GF(2)-linear map given by the images of its bits,
// without secret-indexed memory (key bytes go through it).
inline std::uint8_t linear(const std::uint8_t* bits, std::uint8_t x) noexcept {
    std::uint8_t r = 0;
    for (int b = 0; b < 8; ++b) {
        r ^= static_cast<std::uint8_t>(bits[b] & (0 - ((x >> b) & 1)));
    }
    return r;
}

inline std::uint8_t xtime_ct(std::uint8_t x) noexcept {
    return static_cast<std::uint8_t>((x << 1) ^ (0x1b & (0 - (x >> 7))));
}

inline std::uint8_t mul_ct(std::uint8_t x, std::uint8_t m) noexcept {
    std::uint8_t r = 0;
    for (int b = 0; b < 8; ++b) {
        if (((m >> b) & 1) != 0) {  // m is a public constant
            r ^= x;
        }
        x = xtime_ct(x);
    }
    return r;
}


}  // namespace

void aes_vperm_prepare_keys(const std::uint8_t* rk, int rounds, std::uint8_t* vk) noexcept {
    const auto n = static_cast<std::size_t>(rounds);
    for (std::size_t i = 0; i < 16; ++i) {
        vk[kEncKeys + i] = linear(kTables.t_bits, rk[i]);
        vk[kDecKeys + 16 * n + i] = linear(kTables.l_bits, rk[16 * n + i] ^ 0x63);
        vk[kEncLast + i] = rk[16 * n + i] ^ 0x63;
        vk[kDecLast + i] = rk[i];
    }
    for (std::size_t r = 1; r < n; ++r) {
        const std::uint8_t* k = rk + 16 * r;
        for (std::size_t col = 0; col < 4; ++col) {
            for (std::size_t row = 0; row < 4; ++row) {
                const std::size_t at = 4 * col + row;
                vk[kEncKeys + 16 * r + at] = linear(kTables.t_bits, k[at] ^ 0x63);
                std::uint8_t m = 0;
                for (std::size_t d = 0; d < 4; ++d) {
                    m ^= mul_ct(k[4 * col + (row + d) % 4], kInvMixFactors[d]);
                }
                vk[kDecKeys + 16 * r + at] = linear(kTables.l_bits, m ^ 0x63);
            }
        }
    }
    for (std::size_t r = 0; r <= n; ++r) {
        const std::uint8_t* enc_back = kEncRows.back[r % 4].at;
        const std::uint8_t* dec_back = kDecRows.back[(n - r) % 4].at;
        for (std::size_t i = 0; i < 16; ++i) {
            vk[kEncFolded + 16 * r + i] = vk[kEncKeys + 16 * r + enc_back[i]];
            vk[kDecFolded + 16 * r + i] = vk[kDecKeys + 16 * r + dec_back[i]];
        }
    }
}

#if defined(__x86_64__)

#define QUILL_VPERM_TARGET __attribute__((target("ssse3")))
#define QUILL_VPERM_INLINE QUILL_VPERM_TARGET inline __attribute__((always_inline))

namespace {

// Blocks in flight in the bulk loops: enough independent rounds to keep the
// shuffle units busy through each round's chain of lookups, few enough that
// every state stays in a register.
constexpr int kLanes = 4;

QUILL_VPERM_INLINE __m128i ld(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
QUILL_VPERM_INLINE void st(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// Tables are read from memory at each use: without a third operand, PSHUFB
// overwrites its table, so every lookup needs a fresh copy anyway, and a
// load makes it without holding sixteen tables in sixteen registers.
QUILL_VPERM_INLINE __m128i tab(const std::uint8_t* t) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
}
// A byte permutation the optimiser cannot see through: it would otherwise
// rewrite chains of rotations into PSHUFLW/PSHUFHW pairs, two shuffles where
// one would do, and the shuffle units are what this code waits for.
QUILL_VPERM_INLINE __m128i perm(const std::uint8_t* t) {
    __m128i v = tab(t);
    __asm__("" : "+x"(v));
    return v;
}
QUILL_VPERM_INLINE __m128i look(const std::uint8_t* table, __m128i index) {
    return _mm_shuffle_epi8(tab(table), index);
}
QUILL_VPERM_INLINE __m128i x(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }

// A vector of bytes into the coordinate domain (T or L).
QUILL_VPERM_INLINE __m128i to_domain(const std::uint8_t* lo, const std::uint8_t* hi, __m128i v) {
    const __m128i low4 = _mm_set1_epi8(0x0F);
    return x(look(lo, _mm_and_si128(v, low4)), look(hi, _mm_and_si128(_mm_srli_epi16(v, 4), low4)));
}

// (Inv)ShiftRows of a state in coordinates, then the two nibble vectors
// whose lookups through an output pair give the inverse.
struct Inverse {
    __m128i io, jo;
};
//
// The high nibbles come down by a shift, or with several blocks in flight by
// a multiplication by 2^12 keeping the high half: slower to finish, but off
// the units that do the shuffles, which then bound the speed.
template <bool Bulk>
QUILL_VPERM_INLINE Inverse invert(__m128i y) {
    const __m128i low4 = _mm_set1_epi8(0x0F);
    const __m128i i = _mm_and_si128(y, low4);
    const __m128i high = Bulk ? _mm_mulhi_epu16(y, _mm_set1_epi16(0x1000)) : _mm_srli_epi16(y, 4);
    const __m128i k = _mm_and_si128(high, low4);
    const __m128i j = x(i, k);
    const __m128i ak = look(kTables.c_over, k);
    const __m128i iak = x(look(kTables.inv, i), ak);
    const __m128i jak = x(look(kTables.inv, j), ak);
    return {x(look(kTables.inv, iak), j), x(look(kTables.inv, jak), i)};
}

QUILL_VPERM_INLINE __m128i output(const std::uint8_t* t1, const std::uint8_t* t2,
                                  const Inverse& v) {
    return x(look(t1, v.io), look(t2, v.jo));
}

// One middle encryption round: SubBytes, then MixColumns, with rot the
// rotation of each column by one row as seen from where the state is held
// (ShiftRows stays undone, see FoldedRows), as
//     2b + rot(2b + b + rot(b + rot(b)))
// (2b from its own output tables): one rotation table, three shuffles.
template <bool Bulk>
QUILL_VPERM_INLINE __m128i enc_round(__m128i y, __m128i rot, __m128i k) {
    const Inverse v = invert<Bulk>(y);
    const __m128i b = output(kTables.e_s1, kTables.e_s2, v);
    const __m128i b2 = output(kTables.e_d1, kTables.e_d2, v);
    const __m128i u = x(b, _mm_shuffle_epi8(b, rot));
    const __m128i w = x(x(_mm_shuffle_epi8(u, rot), b), b2);
    return x(x(_mm_shuffle_epi8(w, rot), b2), k);
}

// One middle decryption round of the equivalent inverse cipher:
// InvSubBytes (InvShiftRows left undone in the same way), then
// InvMixColumns as
//     14b + rot(11b + rot(13b + rot(9b)))
// with each multiple from its own output tables, and the transformed key.
template <bool Bulk>
QUILL_VPERM_INLINE __m128i dec_round(__m128i y, __m128i rot, __m128i k) {
    const Inverse v = invert<Bulk>(y);
    __m128i acc = output(kTables.d_m[3][0], kTables.d_m[3][1], v);
    acc = x(_mm_shuffle_epi8(acc, rot), output(kTables.d_m[2][0], kTables.d_m[2][1], v));
    acc = x(_mm_shuffle_epi8(acc, rot), output(kTables.d_m[1][0], kTables.d_m[1][1], v));
    acc = x(_mm_shuffle_epi8(acc, rot), output(kTables.d_m[0][0], kTables.d_m[0][1], v));
    return x(acc, k);
}

template <int N>
QUILL_VPERM_INLINE void encrypt_n(const std::uint8_t* vk, int rounds, __m128i* b) {
    __m128i k = ld(vk + kEncKeys);
    for (int n = 0; n < N; ++n) {
        b[n] = x(to_domain(kTables.enc_in_lo, kTables.enc_in_hi, b[n]), k);
    }
    for (int r = 1; r < rounds; ++r) {
        k = ld(vk + kEncFolded + 16 * static_cast<std::size_t>(r));
        const __m128i rot = perm(kEncRows.rot[r % 4].at);
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n) {
            b[n] = enc_round<(N > 1)>(b[n], rot, k);
        }
    }
    k = ld(vk + kEncLast);
    const __m128i rows = perm(kEncRows.done[rounds % 4].at);
    for (int n = 0; n < N; ++n) {
        const __m128i s = output(kTables.e_last1, kTables.e_last2, invert<(N > 1)>(b[n]));
        b[n] = x(_mm_shuffle_epi8(s, rows), k);
    }
}

template <int N>
QUILL_VPERM_INLINE void decrypt_n(const std::uint8_t* vk, int rounds, __m128i* b) {
    __m128i k = ld(vk + kDecKeys + 16 * static_cast<std::size_t>(rounds));
    for (int n = 0; n < N; ++n) {
        b[n] = x(to_domain(kTables.dec_in_lo, kTables.dec_in_hi, b[n]), k);
    }
    for (int r = rounds - 1; r >= 1; --r) {
        k = ld(vk + kDecFolded + 16 * static_cast<std::size_t>(r));
        const __m128i rot = perm(kDecRows.rot[(rounds - r) % 4].at);
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n) {
            b[n] = dec_round<(N > 1)>(b[n], rot, k);
        }
    }
    k = ld(vk + kDecLast);
    const __m128i rows = perm(kDecRows.done[rounds % 4].at);
    for (int n = 0; n < N; ++n) {
        const __m128i s = output(kTables.d_last1, kTables.d_last2, invert<(N > 1)>(b[n]));
        b[n] = x(_mm_shuffle_epi8(s, rows), k);
    }
}

// A counter block from the two big-endian halves, built in registers.
QUILL_VPERM_INLINE __m128i counter_block(std::uint64_t hi, std::uint64_t lo) {
    return _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(lo)),
                          static_cast<long long>(__builtin_bswap64(hi)));
}

}  // namespace

QUILL_VPERM_TARGET void aes_vperm_encrypt(const std::uint8_t* vk, int rounds,
                                          const std::uint8_t* in, std::uint8_t* out,
                                          std::size_t blocks) noexcept {
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
        __m128i b[kLanes];
        for (int n = 0; n < kLanes; ++n) {
            b[n] = ld(in + 16 * n);
        }
        encrypt_n<kLanes>(vk, rounds, b);
        for (int n = 0; n < kLanes; ++n) {
            st(out + 16 * n, b[n]);
        }
    }
    for (; blocks != 0; --blocks, in += 16, out += 16) {
        __m128i b = ld(in);
        encrypt_n<1>(vk, rounds, &b);
        st(out, b);
    }
}

QUILL_VPERM_TARGET void aes_vperm_decrypt(const std::uint8_t* vk, int rounds,
                                          const std::uint8_t* in, std::uint8_t* out,
                                          std::size_t blocks) noexcept {
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
        __m128i b[kLanes];
        for (int n = 0; n < kLanes; ++n) {
            b[n] = ld(in + 16 * n);
        }
        decrypt_n<kLanes>(vk, rounds, b);
        for (int n = 0; n < kLanes; ++n) {
            st(out + 16 * n, b[n]);
        }
    }
    for (; blocks != 0; --blocks, in += 16, out += 16) {
        __m128i b = ld(in);
        decrypt_n<1>(vk, rounds, &b);
        st(out, b);
    }
}

QUILL_VPERM_TARGET void aes_vperm_cbc_encrypt(const std::uint8_t* vk, int rounds,
                                              std::uint8_t* iv, std::uint8_t* data,
                                              std::size_t blocks) noexcept {
    __m128i chain = ld(iv);
    for (; blocks != 0; --blocks, data += 16) {
        chain = x(chain, ld(data));
        encrypt_n<1>(vk, rounds, &chain);
        st(data, chain);
    }
    st(iv, chain);
}

QUILL_VPERM_TARGET void aes_vperm_cbc_decrypt(const std::uint8_t* vk, int rounds,
                                              std::uint8_t* iv, std::uint8_t* data,
                                              std::size_t blocks) noexcept {
    __m128i chain = ld(iv);
    for (; blocks >= kLanes; blocks -= kLanes, data += 16 * kLanes) {
        __m128i b[kLanes];
        for (int n = 0; n < kLanes; ++n) {
            b[n] = ld(data + 16 * n);
        }
        decrypt_n<kLanes>(vk, rounds, b);
        // The ciphertext is read again rather than kept: the registers go
        // to the blocks in flight.
        const __m128i last = ld(data + 16 * (kLanes - 1));
        for (int n = kLanes - 1; n >= 1; --n) {
            st(data + 16 * n, x(b[n], ld(data + 16 * (n - 1))));
        }
        st(data, x(b[0], chain));
        chain = last;
    }
    for (; blocks != 0; --blocks, data += 16) {
        const __m128i ct = ld(data);
        __m128i b = ct;
        decrypt_n<1>(vk, rounds, &b);
        st(data, x(b, chain));
        chain = ct;
    }
    st(iv, chain);
}

QUILL_VPERM_TARGET void aes_vperm_ctr(const std::uint8_t* vk, int rounds, std::uint8_t* counter,
                                      std::uint8_t* data, std::size_t blocks) noexcept {
    std::uint64_t hi = load_be64(counter);
    std::uint64_t lo = load_be64(counter + 8);
    auto next_block = [&]() QUILL_VPERM_TARGET {
        const __m128i b = counter_block(hi, lo);
        ++lo;
        hi += lo == 0 ? 1 : 0;
        return b;
    };
    for (; blocks >= kLanes; blocks -= kLanes, data += 16 * kLanes) {
        __m128i b[kLanes];
        for (int n = 0; n < kLanes; ++n) {
            b[n] = next_block();
        }
        encrypt_n<kLanes>(vk, rounds, b);
        for (int n = 0; n < kLanes; ++n) {
            st(data + 16 * n, x(ld(data + 16 * n), b[n]));
        }
    }
    for (; blocks != 0; --blocks, data += 16) {
        __m128i b = next_block();
        encrypt_n<1>(vk, rounds, &b);
        st(data, x(ld(data), b));
    }
    store_be64(counter, hi);
    store_be64(counter + 8, lo);
}

#else

// Never selected off x86-64 (aes_vperm_available() is false); defined for
// linking.
void aes_vperm_encrypt(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*,
                       std::size_t) noexcept {}
void aes_vperm_decrypt(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*,
                       std::size_t) noexcept {}
void aes_vperm_cbc_encrypt(const std::uint8_t*, int, std::uint8_t*, std::uint8_t*,
                           std::size_t) noexcept {}
void aes_vperm_cbc_decrypt(const std::uint8_t*, int, std::uint8_t*, std::uint8_t*,
                           std::size_t) noexcept {}
void aes_vperm_ctr(const std::uint8_t*, int, std::uint8_t*, std::uint8_t*, std::size_t) noexcept {}

#endif

}  // namespace quill::crypto::detail
