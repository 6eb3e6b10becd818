#include "crypto/sha2/sha2.h"

namespace quill::crypto {
namespace {

// First 64 bits of the fractional parts of the cube roots of the first 80 primes.
constexpr std::uint64_t kK[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

}  // namespace

const std::uint64_t* detail::sha512_round_constants() noexcept { return kK; }

namespace {

inline std::uint64_t big_sigma0(std::uint64_t x) {
    return rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39);
}
inline std::uint64_t big_sigma1(std::uint64_t x) {
    return rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41);
}
inline std::uint64_t small_sigma0(std::uint64_t x) {
    return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7);
}
inline std::uint64_t small_sigma1(std::uint64_t x) {
    return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6);
}

// Keeps h + K + W as one early sum: otherwise the optimiser may re-associate
// the constant onto the end of the chain that waits for e.
inline void pin(std::uint64_t& v) noexcept {
#if defined(__GNUC__)
    __asm__("" : "+r"(v));
#else
    (void)v;
#endif
}

}  // namespace

void detail::sha512_compress_portable(Sha512Traits::State& s, const std::uint8_t* p,
                                      std::size_t n) noexcept {
    std::uint64_t w[16];
    for (; n != 0; --n, p += 128) {
        std::uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6],
                      h = s[7];
        // Rounds rename the eight variables; t is the round, x its schedule word.
#define QUILL_R(a, b, c, d, e, f, g, h, t, x)                                \
    {                                                                        \
        std::uint64_t hkw = h + kK[t] + (x);                                 \
        pin(hkw);                                                            \
        const std::uint64_t t1 = hkw + big_sigma1(e) + (g ^ (e & (f ^ g)));  \
        const std::uint64_t t2 = big_sigma0(a) + ((a & b) | (c & (a | b)));  \
        d += t1;                                                             \
        h = t1 + t2;                                                         \
    }
#define QUILL_R8(t, X)                               \
    QUILL_R(a, b, c, d, e, f, g, h, t, X(t))         \
    QUILL_R(h, a, b, c, d, e, f, g, t + 1, X(t + 1)) \
    QUILL_R(g, h, a, b, c, d, e, f, t + 2, X(t + 2)) \
    QUILL_R(f, g, h, a, b, c, d, e, t + 3, X(t + 3)) \
    QUILL_R(e, f, g, h, a, b, c, d, t + 4, X(t + 4)) \
    QUILL_R(d, e, f, g, h, a, b, c, t + 5, X(t + 5)) \
    QUILL_R(c, d, e, f, g, h, a, b, t + 6, X(t + 6)) \
    QUILL_R(b, c, d, e, f, g, h, a, t + 7, X(t + 7))
#define QUILL_LOAD(t) (w[t] = load_be64(p + 8 * (t)))
#define QUILL_W(t) \
    (w[(t)&15] +=  \
     small_sigma1(w[((t) + 14) & 15]) + w[((t) + 9) & 15] + small_sigma0(w[((t) + 1) & 15]))
        QUILL_R8(0, QUILL_LOAD)
        QUILL_R8(8, QUILL_LOAD)
        // Fully unrolled so every schedule index is a constant.
        QUILL_R8(16, QUILL_W)
        QUILL_R8(24, QUILL_W)
        QUILL_R8(32, QUILL_W)
        QUILL_R8(40, QUILL_W)
        QUILL_R8(48, QUILL_W)
        QUILL_R8(56, QUILL_W)
        QUILL_R8(64, QUILL_W)
        QUILL_R8(72, QUILL_W)
#undef QUILL_W
#undef QUILL_LOAD
#undef QUILL_R8
#undef QUILL_R
        s[0] += a;
        s[1] += b;
        s[2] += c;
        s[3] += d;
        s[4] += e;
        s[5] += f;
        s[6] += g;
        s[7] += h;
    }
    secure_wipe(w, sizeof(w));
}

void Sha512Traits::init(State& s) noexcept {
    s = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
         0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
}

void Sha512Traits::digest(const State& s, std::uint8_t* out) noexcept {
    for (int i = 0; i < 8; ++i) {
        store_be64(out + 8 * i, s[i]);
    }
}

void Sha384Traits::init(State& s) noexcept {
    s = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
         0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
}

void Sha384Traits::digest(const State& s, std::uint8_t* out) noexcept {
    for (int i = 0; i < 6; ++i) {
        store_be64(out + 8 * i, s[i]);
    }
}

#if defined(QUILL_SHA512_ASM)
// The AVX2 and BMI2 rounds, in sha512_avx2_x86_64.S.
extern "C" void quill_sha512_blocks_avx2(std::uint64_t* state, const std::uint8_t* p,
                                         std::size_t n) noexcept;
#endif

void detail::sha512_compress_avx2(Sha512Traits::State& s, const std::uint8_t* p,
                                  std::size_t n) noexcept {
#if defined(QUILL_SHA512_ASM)
    quill_sha512_blocks_avx2(s.data(), p, n);
#else
    // Never selected without the assembly (sha512_accelerated() is false).
    sha512_compress_portable(s, p, n);
#endif
}

bool sha512_accelerated() noexcept {
#if defined(QUILL_SHA512_ASM)
    const auto& f = cpu_features();
    return f.avx2 && f.bmi2;
#else
    return false;
#endif
}

namespace {
MdHash<Sha512Traits>::CompressFn sha512_pick(CpuPath path) {
    return path == CpuPath::best && sha512_accelerated() ? &detail::sha512_compress_avx2
                                                         : &detail::sha512_compress_portable;
}
}  // namespace

Sha512::Sha512(CpuPath path)
    : MdHash<Sha512Traits>(sha512_pick(path), path == CpuPath::best && sha512_accelerated()),
      path_(path) {}
Sha384::Sha384(CpuPath path)
    : MdHash<Sha384Traits>(sha512_pick(path), path == CpuPath::best && sha512_accelerated()),
      path_(path) {}

}  // namespace quill::crypto
