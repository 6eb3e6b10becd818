// Tables and key layout shared by the two widths of the vector-permute AES
// (aes_vperm.cpp explains the arithmetic). Everything here is computed at
// compile time from the field itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes/aes.h"

namespace quill::crypto::detail::vperm {


constexpr std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
    unsigned r = 0;
    unsigned x = a;
    for (unsigned y = b; y != 0; y >>= 1) {
        if ((y & 1) != 0) {
            r ^= x;
        }
        x <<= 1;
        if ((x & 0x100) != 0) {
            x ^= 0x11b;
        }
    }
    return static_cast<std::uint8_t>(r);
}

constexpr std::uint8_t gf_pow(std::uint8_t a, unsigned e) {
    std::uint8_t r = 1;
    for (; e != 0; e >>= 1) {
        if ((e & 1) != 0) {
            r = gf_mul(r, a);
        }
        a = gf_mul(a, a);
    }
    return r;
}

constexpr std::uint8_t gf_inv(std::uint8_t a) { return a == 0 ? 0 : gf_pow(a, 254); }

constexpr std::uint8_t rotl8(std::uint8_t b, int s) {
    return static_cast<std::uint8_t>((b << s) | (b >> (8 - s)));
}

// The linear part of the S-box's affine map, and its inverse.
constexpr std::uint8_t affine(std::uint8_t b) {
    return static_cast<std::uint8_t>(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4));
}
constexpr std::uint8_t inv_affine(std::uint8_t b) {
    return static_cast<std::uint8_t>(rotl8(b, 1) ^ rotl8(b, 3) ^ rotl8(b, 6));
}

struct Tables {
    // In-register tables, 16 entries each.
    std::uint8_t enc_in_lo[16], enc_in_hi[16];  // T: x -> k<<4 | i
    std::uint8_t dec_in_lo[16], dec_in_hi[16];  // L: x -> T(inv_affine(x))
    std::uint8_t inv[16];                       // nibble -> its inverse (0 -> infinity)
    std::uint8_t c_over[16];                    // nibble k -> c / k (0 -> infinity)
    // Output maps of io and jo. Middle rounds stay in the domain of the
    // next round's input: T(S) and T(2S) when encrypting; L(m * InvS) for
    // the InvMixColumns factors m = 14, 11, 13, 9 when decrypting. The last
    // rounds give plain bytes.
    std::uint8_t e_s1[16], e_s2[16], e_d1[16], e_d2[16];
    std::uint8_t d_m[4][2][16];
    std::uint8_t e_last1[16], e_last2[16], d_last1[16], d_last2[16];
    // Images of the single bits under T and L, for the key schedule.
    std::uint8_t t_bits[8], l_bits[8];
};

constexpr std::uint8_t kInfinity = 0x80;
constexpr std::uint8_t kInvMixFactors[4] = {14, 11, 13, 9};

constexpr Tables make_tables() {
    Tables t{};
    // The subfield GF(16): the 16 fixed points of x -> x^16.
    std::uint8_t sub[16]{};
    int n_sub = 0;
    for (int x = 0; x < 256; ++x) {
        if (gf_pow(static_cast<std::uint8_t>(x), 16) == x) {
            sub[n_sub++] = static_cast<std::uint8_t>(x);
        }
    }
    // A GF(2) basis of it names its elements by nibbles.
    std::uint8_t basis[4]{};
    int n_basis = 0;
    bool spanned[256]{};
    spanned[0] = true;
    for (int s = 0; s < 16 && n_basis < 4; ++s) {
        if (!spanned[sub[s]]) {
            basis[n_basis++] = sub[s];
            for (int v = 255; v >= 0; --v) {
                if (spanned[v]) {
                    spanned[v ^ sub[s]] = true;
                }
            }
        }
    }
    std::uint8_t elem[16]{};   // nibble -> subfield element
    std::uint8_t name[256]{};  // subfield element -> nibble
    for (int n = 0; n < 16; ++n) {
        std::uint8_t v = 0;
        for (int b = 0; b < 4; ++b) {
            if (((n >> b) & 1) != 0) {
                v ^= basis[b];
            }
        }
        elem[n] = v;
        name[v] = static_cast<std::uint8_t>(n);
    }
    // c: the first subfield element with t^2 + ct + c irreducible over it;
    // alpha: a root of that polynomial outside the subfield.
    std::uint8_t c = 0;
    for (int s = 1; s < 16 && c == 0; ++s) {
        bool root = false;
        for (int r = 0; r < 16; ++r) {
            const std::uint8_t x = sub[r];
            root = root || (gf_mul(x, x) ^ gf_mul(sub[s], x) ^ sub[s]) == 0;
        }
        if (!root) {
            c = sub[s];
        }
    }
    std::uint8_t alpha = 0;
    for (int x = 2; x < 256 && alpha == 0; ++x) {
        const auto a = static_cast<std::uint8_t>(x);
        if ((gf_mul(a, a) ^ gf_mul(c, a) ^ c) == 0) {
            alpha = a;
        }
    }
    // Coordinates of every byte: x = i*alpha + k.
    std::uint8_t coord[256]{};
    for (int i = 0; i < 16; ++i) {
        for (int k = 0; k < 16; ++k) {
            coord[gf_mul(elem[i], alpha) ^ elem[k]] = static_cast<std::uint8_t>(k << 4 | i);
        }
    }
    auto T = [&](std::uint8_t x) { return coord[x]; };
    auto L = [&](std::uint8_t x) { return coord[inv_affine(x)]; };
    for (int b = 0; b < 8; ++b) {
        t.t_bits[b] = T(static_cast<std::uint8_t>(1 << b));
        t.l_bits[b] = L(static_cast<std::uint8_t>(1 << b));
    }
    // x^-1 = mu1 / io + mu2 / jo.
    const std::uint8_t ic = gf_inv(c);
    const std::uint8_t mu1 =
        static_cast<std::uint8_t>(gf_mul(alpha, ic) ^ gf_mul(alpha, gf_mul(ic, ic)) ^ 1);
    const std::uint8_t mu2 = gf_mul(alpha, gf_mul(ic, ic));
    for (int n = 0; n < 16; ++n) {
        const auto nb = static_cast<std::uint8_t>(n);
        t.enc_in_lo[n] = T(nb);
        t.enc_in_hi[n] = T(static_cast<std::uint8_t>(n << 4));
        t.dec_in_lo[n] = L(nb);
        t.dec_in_hi[n] = L(static_cast<std::uint8_t>(n << 4));
        t.inv[n] = n == 0 ? kInfinity : name[gf_inv(elem[n])];
        t.c_over[n] = n == 0 ? kInfinity : name[gf_mul(c, gf_inv(elem[n]))];

        const std::uint8_t r = gf_inv(elem[n]);
        const std::uint8_t part1 = gf_mul(mu1, r);
        const std::uint8_t part2 = gf_mul(mu2, r);
        t.d_last1[n] = part1;
        t.d_last2[n] = part2;
        t.e_last1[n] = affine(part1);
        t.e_last2[n] = affine(part2);
        t.e_s1[n] = T(affine(part1));
        t.e_s2[n] = T(affine(part2));
        t.e_d1[n] = T(gf_mul(2, affine(part1)));
        t.e_d2[n] = T(gf_mul(2, affine(part2)));
        for (int m = 0; m < 4; ++m) {
            t.d_m[m][0][n] = L(gf_mul(kInvMixFactors[m], part1));
            t.d_m[m][1][n] = L(gf_mul(kInvMixFactors[m], part2));
        }
    }
    return t;
}

alignas(16) inline constexpr Tables kTables = make_tables();

// Layout of the prepared keys (kVpermKeyBytes).
constexpr std::size_t kEncKeys = 0;           // T(rk[0]), T(rk[r] ^ 63) for middle rounds
constexpr std::size_t kDecKeys = 15 * 16;     // L(InvMixColumns(rk[r]) ^ 63), L(rk[Nr] ^ 63)
constexpr std::size_t kEncLast = 30 * 16;     // rk[Nr] ^ 63
constexpr std::size_t kDecLast = 31 * 16;     // rk[0]
// The middle-round keys of kEncKeys and kDecKeys with their bytes moved to
// where the 128-bit code, which leaves (Inv)ShiftRows undone, keeps the
// state (FoldedRows below).
constexpr std::size_t kEncFolded = 32 * 16;
constexpr std::size_t kDecFolded = 47 * 16;
static_assert(kDecFolded + 15 * 16 == kVpermKeyBytes);

// A byte permutation of the state (byte 4*col + row of the result). With
// col_rotate = 0, (Inv)ShiftRows: column col + row, or col - row, of the
// same row; otherwise row row + col_rotate of the same column.
struct BytePerm {
    std::uint8_t at[16];
};
constexpr BytePerm byte_perm(bool decrypt_rows, int col_rotate) {
    BytePerm p{};
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            int from = 0;
            if (col_rotate == 0) {
                from = 4 * (decrypt_rows ? (col + 4 - row) % 4 : (col + row) % 4) + row;
            } else {
                from = 4 * col + (row + col_rotate) % 4;
            }
            p.at[4 * col + row] = static_cast<std::uint8_t>(from);
        }
    }
    return p;
}
alignas(16) inline constexpr BytePerm kShiftRows = byte_perm(false, 0);
alignas(16) inline constexpr BytePerm kInvShiftRows = byte_perm(true, 0);
alignas(16) inline constexpr BytePerm kRot8 = byte_perm(false, 1);
alignas(16) inline constexpr BytePerm kRot16 = byte_perm(false, 2);
alignas(16) inline constexpr BytePerm kRot24 = byte_perm(false, 3);

// first, then second.
constexpr BytePerm then(const BytePerm& first, const BytePerm& second) {
    BytePerm p{};
    for (int i = 0; i < 16; ++i) {
        p.at[i] = first.at[second.at[i]];
    }
    return p;
}
constexpr BytePerm inverse(const BytePerm& a) {
    BytePerm p{};
    for (int i = 0; i < 16; ++i) {
        p.at[a.at[i]] = static_cast<std::uint8_t>(i);
    }
    return p;
}

// The state with (Inv)ShiftRows left undone: after m rounds the true state
// is the one held moved by rows^m (done[m % 4]; rows^4 is the identity).
// A round then needs the rotation by one row as seen from the held
// positions, rot[m % 4] = done^-1 . rot8 . done, and the round key moved
// by back[m % 4] = done^-1; the last round applies done once.
struct FoldedRows {
    BytePerm done[4], back[4], rot[4];
};
constexpr FoldedRows folded_rows(const BytePerm& rows) {
    FoldedRows f{};
    BytePerm a = byte_perm(false, 4);  // the identity
    for (int m = 0; m < 4; ++m) {
        f.done[m] = a;
        f.back[m] = inverse(a);
        f.rot[m] = then(then(a, kRot8), f.back[m]);
        a = then(a, rows);
    }
    return f;
}
alignas(16) inline constexpr FoldedRows kEncRows = folded_rows(kShiftRows);
alignas(16) inline constexpr FoldedRows kDecRows = folded_rows(kInvShiftRows);
constexpr bool is_identity(const BytePerm& a) {
    for (int i = 0; i < 16; ++i) {
        if (a.at[i] != i) {
            return false;
        }
    }
    return true;
}
static_assert(is_identity(then(kEncRows.done[3], kShiftRows)));
static_assert(is_identity(then(kDecRows.done[3], kInvShiftRows)));

}  // namespace quill::crypto::detail::vperm
