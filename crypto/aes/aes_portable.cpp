// Constant-time AES without lookup tables. The whole 16-byte state is one
// value of two 64-bit lanes (a compiler vector type, so each operation works
// on all sixteen bytes at once); bytes are updated with SWAR arithmetic.
// The S-box is inversion in GF(2^8), computed as x^254, then the affine map.
#include <cstring>

#include "crypto/aes/aes.h"
#include "crypto/core/bytes.h"

namespace quill::crypto::detail {
namespace {

using W = std::uint64_t __attribute__((vector_size(16)));
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// Spreads the low bit of every byte to the whole byte.
inline W byte_mask(W lowbits) noexcept {
    return (lowbits << 8) - lowbits;
}
// Per-byte multiplication by x.
inline W xtime(W a) noexcept {
    return ((a & 0x7f7f7f7f7f7f7f7fULL) << 1) ^ (byte_mask((a >> 7) & kOnes) & (kOnes * 0x1b));
}
inline W splat(std::uint64_t v) noexcept {
    return W{v, v};
}
// Per-byte product in GF(2^8).
inline W gmul(W a, W b) noexcept {
    W r = splat(0);
    for (int i = 0; i < 8; ++i) {
        r ^= a & byte_mask((b >> i) & kOnes);
        a = xtime(a);
    }
    return r;
}
// Per-byte square: squaring is linear over GF(2), so it is the sum of the
// squares of the set bits, x^(2i) mod the AES polynomial.
inline W gsquare(W a) noexcept {
    constexpr std::uint8_t kSq[8] = {0x01, 0x04, 0x10, 0x40, 0x1b, 0x6c, 0xab, 0x9a};
    W r = splat(0);
    for (int i = 0; i < 8; ++i) {
        r ^= byte_mask((a >> i) & kOnes) & (kOnes * kSq[i]);
    }
    return r;
}
inline W ginverse(W x) noexcept {
    const W x2 = gsquare(x);
    const W x3 = gmul(x2, x);
    const W x12 = gsquare(gsquare(x3));
    const W x15 = gmul(x12, x3);
    const W x240 = gsquare(gsquare(gsquare(gsquare(x15))));
    return gmul(gmul(x240, x12), x2);  // x^254 = x^-1 (and 0 -> 0)
}
// Per-byte left rotation by n bits.
inline W rotl8(W a, int n) noexcept {
    const std::uint64_t hi = kOnes * ((0xffu << n) & 0xffu);
    return ((a << n) & hi) | ((a >> (8 - n)) & ~hi);
}
inline W sub_bytes(W x) noexcept {
    const W b = ginverse(x);
    return b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ (kOnes * 0x63);
}
inline W inv_sub_bytes(W x) noexcept {
    const W b = rotl8(x, 1) ^ rotl8(x, 3) ^ rotl8(x, 6) ^ (kOnes * 0x05);
    return ginverse(b);
}
// Rotate each 32-bit column by 8*n bits towards row 0 (byte r+n to row r).
inline W col_rot(W a, int n) noexcept {
    const int s = 8 * n;
    const std::uint64_t low32 = (std::uint64_t{1} << (32 - s)) - 1;
    const std::uint64_t from_above = low32 | (low32 << 32);  // bits filled by the right shift
    return ((a >> s) & from_above) | ((a << (32 - s)) & ~from_above);
}
inline W mix_columns(W a) noexcept {
    const W b = xtime(a);
    return b ^ col_rot(a ^ b, 1) ^ col_rot(a, 2) ^ col_rot(a, 3);
}
inline W inv_mix_columns(W a) noexcept {
    const W t = xtime(xtime(a ^ col_rot(a, 2)));
    return mix_columns(a ^ t);
}

// Lane 0 holds bytes 0-7 (columns 0, 1), lane 1 bytes 8-15, little-endian.
using State = W;

inline State load(const std::uint8_t* p) noexcept {
    return W{load_le64(p), load_le64(p + 8)};
}
inline void store(std::uint8_t* p, const State& s) noexcept {
    store_le64(p, s[0]);
    store_le64(p + 8, s[1]);
}
inline void add_key(State& s, const std::uint8_t* k) noexcept {
    s ^= load(k);
}

// Byte i of the state is row i % 4 of column i / 4. Row r moves left by r
// columns (ShiftRows) or right by r (InvShiftRows).
inline State permute(const State& s, bool inverse) noexcept {
    std::uint8_t in[16];
    std::uint8_t out[16];
    store(in, s);
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            const int src = inverse ? (c + 4 - r) % 4 : (c + r) % 4;
            out[4 * c + r] = in[4 * src + r];
        }
    }
    return load(out);
}

// The key schedule substitutes single words.
inline std::uint32_t sub_word(std::uint32_t w) noexcept {
    return static_cast<std::uint32_t>(sub_bytes(W{w, 0})[0]);
}

}  // namespace

void aes_expand_key(std::span<const std::uint8_t> key, int rounds, std::uint8_t* rk) noexcept {
    const int nk = static_cast<int>(key.size() / 4);
    const int total = 4 * (rounds + 1);
    std::memcpy(rk, key.data(), key.size());
    std::uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        std::uint32_t t = load_le32(rk + 4 * (i - 1));
        if (i % nk == 0 || (nk > 6 && i % nk == 4)) {
            if (i % nk == 0) {
                t = rotr32(t, 8);  // RotWord: byte 1 to byte 0
            }
            t = sub_word(t);
            if (i % nk == 0) {
                t ^= rcon;
                rcon = static_cast<std::uint8_t>((rcon << 1) ^ ((rcon >> 7) * 0x1b));
            }
        }
        store_le32(rk + 4 * i, t ^ load_le32(rk + 4 * (i - nk)));
    }
}

void aes_encrypt_portable(const std::uint8_t* rk, int rounds, const std::uint8_t* in,
                          std::uint8_t* out, std::size_t blocks) noexcept {
    for (; blocks != 0; --blocks, in += 16, out += 16) {
        State s = load(in);
        add_key(s, rk);
        for (int r = 1; r <= rounds; ++r) {
            s = sub_bytes(s);
            s = permute(s, false);
            if (r != rounds) {
                s = mix_columns(s);
            }
            add_key(s, rk + 16 * r);
        }
        store(out, s);
    }
}

void aes_decrypt_portable(const std::uint8_t* rk, int rounds, const std::uint8_t* in,
                          std::uint8_t* out, std::size_t blocks) noexcept {
    for (; blocks != 0; --blocks, in += 16, out += 16) {
        State s = load(in);
        add_key(s, rk + 16 * rounds);
        for (int r = rounds - 1; r >= 0; --r) {
            s = permute(s, true);
            s = inv_sub_bytes(s);
            add_key(s, rk + 16 * r);
            if (r != 0) {
                s = inv_mix_columns(s);
            }
        }
        store(out, s);
    }
}

}  // namespace quill::crypto::detail
