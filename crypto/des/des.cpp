#include "crypto/des/des.h"

#include "crypto/core/bytes.h"

namespace quill::crypto {
namespace {

// Tables in the standard's numbering: bit 1 is the most significant.
constexpr std::uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr std::uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr std::uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr std::uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit j (1-based, MSB first) of an n-bit result takes input bit
// table[j-1] of a w-bit input.
constexpr std::uint64_t permute(std::uint64_t in, const std::uint8_t* table, int n, int w) {
    std::uint64_t out = 0;
    for (int j = 0; j < n; ++j) {
        out = (out << 1) | ((in >> (w - table[j])) & 1);
    }
    return out;
}

// The S-boxes are evaluated without secret-indexed memory: for S-box i and
// output bit j, kTruth[i][j] holds that bit for all 64 inputs, so the bit for
// input x is (kTruth[i][j] >> x) & 1 (a register shift, whose timing does not
// depend on x). kPos[i][j] is where P sends that bit in the round output.
struct SboxBits {
    std::uint64_t truth[8][4];
    std::uint8_t pos[8][4];
};

constexpr SboxBits make_sbox_bits() {
    SboxBits b{};
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) {
            std::uint64_t t = 0;
            for (int x = 0; x < 64; ++x) {
                const int row = ((x >> 4) & 2) | (x & 1);
                const int col = (x >> 1) & 15;
                t |= static_cast<std::uint64_t>((kS[i][row * 16 + col] >> (3 - j)) & 1) << x;
            }
            b.truth[i][j] = t;
            // S output bit 4i+j+1 (1-based from the top) lands on P's output
            // bit k, i.e. bit 32-k counted from the bottom.
            for (int k = 1; k <= 32; ++k) {
                if (kP[k - 1] == 4 * i + j + 1) {
                    b.pos[i][j] = static_cast<std::uint8_t>(32 - k);
                }
            }
        }
    }
    return b;
}
constexpr SboxBits kSbox = make_sbox_bits();

template <int I>
inline std::uint32_t sbox(std::uint32_t x) noexcept {
    return static_cast<std::uint32_t>(((kSbox.truth[I][0] >> x) & 1) << kSbox.pos[I][0]) |
           static_cast<std::uint32_t>(((kSbox.truth[I][1] >> x) & 1) << kSbox.pos[I][1]) |
           static_cast<std::uint32_t>(((kSbox.truth[I][2] >> x) & 1) << kSbox.pos[I][2]) |
           static_cast<std::uint32_t>(((kSbox.truth[I][3] >> x) & 1) << kSbox.pos[I][3]);
}

constexpr auto make_fp() {
    std::array<std::uint8_t, 64> fp{};
    for (int j = 0; j < 64; ++j) {
        fp[kIp[j] - 1] = static_cast<std::uint8_t>(j + 1);
    }
    return fp;
}
constexpr auto kFp = make_fp();

// E(R) xor K, through S and P. The expansion's k-th 6-bit group is bits
// 4k .. 4k+5 of R (cyclically, 1-based), i.e. R rotated right by 27 - 4k.
// Each S-box fills its own four bits, so the parts combine with OR.
inline std::uint32_t feistel(std::uint32_t r, const std::uint8_t* k) noexcept {
    return sbox<0>((rotr32(r, 27) ^ k[0]) & 63) | sbox<1>((rotr32(r, 23) ^ k[1]) & 63) |
           sbox<2>((rotr32(r, 19) ^ k[2]) & 63) | sbox<3>((rotr32(r, 15) ^ k[3]) & 63) |
           sbox<4>((rotr32(r, 11) ^ k[4]) & 63) | sbox<5>((rotr32(r, 7) ^ k[5]) & 63) |
           sbox<6>((rotr32(r, 3) ^ k[6]) & 63) | sbox<7>((rotr32(r, 31) ^ k[7]) & 63);
}

// Sixteen rounds; leaves the halves swapped as the last round defines, so a
// following DES stage can take them directly (FP then IP cancel). The halves
// are copied into locals: the schedule is bytes, which may alias anything,
// and would otherwise force a reload of l and r after every round.
template <bool Decrypt>
inline void rounds(std::uint32_t& left, std::uint32_t& right,
                   const detail::DesSchedule& ks) noexcept {
    std::uint32_t l = left;
    std::uint32_t r = right;
    for (int i = 0; i < 16; i += 2) {
        const int k = Decrypt ? 15 - i : i;
        const int k2 = Decrypt ? k - 1 : k + 1;
        l ^= feistel(r, ks.data + 8 * k);
        r ^= feistel(l, ks.data + 8 * k2);
    }
    left = r;
    right = l;
}

inline void initial(const std::uint8_t* in, std::uint32_t& l, std::uint32_t& r) noexcept {
    const std::uint64_t v = permute(load_be64(in), kIp, 64, 64);
    l = static_cast<std::uint32_t>(v >> 32);
    r = static_cast<std::uint32_t>(v);
}

inline void final_perm(std::uint8_t* out, std::uint32_t l, std::uint32_t r) noexcept {
    store_be64(out, permute((std::uint64_t{l} << 32) | r, kFp.data(), 64, 64));
}

}  // namespace

void detail::des_key_schedule(const std::uint8_t* key8, DesSchedule& ks) noexcept {
    const std::uint64_t cd = permute(load_be64(key8), kPc1, 56, 64);
    std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & 0x0fffffff;
    std::uint32_t d = static_cast<std::uint32_t>(cd) & 0x0fffffff;
    for (int i = 0; i < 16; ++i) {
        for (int s = 0; s < kShifts[i]; ++s) {
            c = ((c << 1) | (c >> 27)) & 0x0fffffff;
            d = ((d << 1) | (d >> 27)) & 0x0fffffff;
        }
        const std::uint64_t k = permute((std::uint64_t{c} << 28) | d, kPc2, 48, 56);
        for (int j = 0; j < 8; ++j) {
            ks.data[8 * i + j] = static_cast<std::uint8_t>((k >> (42 - 6 * j)) & 63);
        }
    }
}

Des::Des(CpuPath) {}

void Des::key_schedule(std::span<const std::uint8_t> key) {
    detail::des_key_schedule(key.data(), ks_);
}

void Des::encrypt_blocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const {
    for (std::size_t off = 0; off < in.size(); off += 8) {
        std::uint32_t l;
        std::uint32_t r;
        initial(in.data() + off, l, r);
        rounds<false>(l, r, ks_);
        final_perm(out.data() + off, l, r);
    }
}

void Des::decrypt_blocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const {
    for (std::size_t off = 0; off < in.size(); off += 8) {
        std::uint32_t l;
        std::uint32_t r;
        initial(in.data() + off, l, r);
        rounds<true>(l, r, ks_);
        final_perm(out.data() + off, l, r);
    }
}

TripleDes::TripleDes(CpuPath) {}

void TripleDes::key_schedule(std::span<const std::uint8_t> key) {
    for (int i = 0; i < 3; ++i) {
        detail::des_key_schedule(key.data() + 8 * i, ks_[i]);
    }
}

void TripleDes::wipe_schedule() {
    for (auto& k : ks_) {
        k.clear();
    }
}

void TripleDes::encrypt_blocks(std::span<const std::uint8_t> in,
                               std::span<std::uint8_t> out) const {
    for (std::size_t off = 0; off < in.size(); off += 8) {
        std::uint32_t l;
        std::uint32_t r;
        initial(in.data() + off, l, r);
        rounds<false>(l, r, ks_[0]);
        rounds<true>(l, r, ks_[1]);
        rounds<false>(l, r, ks_[2]);
        final_perm(out.data() + off, l, r);
    }
}

void TripleDes::decrypt_blocks(std::span<const std::uint8_t> in,
                               std::span<std::uint8_t> out) const {
    for (std::size_t off = 0; off < in.size(); off += 8) {
        std::uint32_t l;
        std::uint32_t r;
        initial(in.data() + off, l, r);
        rounds<true>(l, r, ks_[2]);
        rounds<false>(l, r, ks_[1]);
        rounds<true>(l, r, ks_[0]);
        final_perm(out.data() + off, l, r);
    }
}

}  // namespace quill::crypto
