#include "crypto/sha2/sha2.h"

namespace quill::crypto {
namespace detail {

// First 32 bits of the fractional parts of the cube roots of the first 64 primes.
const std::uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {
inline std::uint32_t big_sigma0(std::uint32_t x) {
    return rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22);
}
inline std::uint32_t big_sigma1(std::uint32_t x) {
    return rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25);
}
inline std::uint32_t small_sigma0(std::uint32_t x) {
    return rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3);
}
inline std::uint32_t small_sigma1(std::uint32_t x) {
    return rotr32(x, 17) ^ rotr32(x, 19) ^ (x >> 10);
}
}  // namespace

void sha256_compress_portable(Sha256Traits::State& s, const std::uint8_t* p,
                              std::size_t n) noexcept {
    std::uint32_t w[16];
    for (; n != 0; --n, p += 64) {
        std::uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6],
                      h = s[7];
        // Rounds rename the eight variables; t is the round, x its schedule word.
#define QUILL_R(a, b, c, d, e, f, g, h, t, x)                                                 \
    {                                                                                         \
        const std::uint32_t t1 = h + big_sigma1(e) + (g ^ (e & (f ^ g))) + kSha256K[t] + (x); \
        const std::uint32_t t2 = big_sigma0(a) + ((a & b) | (c & (a | b)));                   \
        d += t1;                                                                              \
        h = t1 + t2;                                                                          \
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
#define QUILL_LOAD(t) (w[t] = load_be32(p + 4 * (t)))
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

}  // namespace detail

bool sha256_accelerated() noexcept {
    const auto& f = cpu_features();
    return f.sha && f.ssse3 && f.sse41;
}

void Sha256Traits::init(State& s) noexcept {
    s = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
}

void Sha256Traits::digest(const State& s, std::uint8_t* out) noexcept {
    for (int i = 0; i < 8; ++i) {
        store_be32(out + 4 * i, s[i]);
    }
}

Sha256::Sha256(CpuPath path)
    : MdHash<Sha256Traits>(path == CpuPath::best && sha256_accelerated()
                               ? &detail::sha256_compress_shani
                               : &detail::sha256_compress_portable,
                           path == CpuPath::best && sha256_accelerated()),
      path_(path) {}

}  // namespace quill::crypto
