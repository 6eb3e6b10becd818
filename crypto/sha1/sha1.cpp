#include "crypto/sha1/sha1.h"

namespace quill::crypto {
namespace {

// Sixteen-word rolling schedule: w[t & 15] holds W[t].
#define QUILL_SHA1_W(t) \
    (w[(t)&15] = rotl32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))

inline std::uint32_t ch(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return d ^ (b & (c ^ d));
}
inline std::uint32_t parity(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return b ^ c ^ d;
}
inline std::uint32_t maj(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (b & c) | (d & (b | c));
}

}  // namespace

namespace detail {

void sha1_compress_portable(Sha1Traits::State& s, const std::uint8_t* p,
                            std::size_t blocks) noexcept {
    std::uint32_t w[16];
    for (; blocks != 0; --blocks, p += 64) {
        std::uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
        // Each round renames the five variables instead of moving them.
#define QUILL_R(f, k, a, b, c, d, e, wt)         \
    e += rotl32(a, 5) + f(b, c, d) + (k) + (wt); \
    b = rotl32(b, 30);
#define QUILL_R5(f, k, t, wexpr)                  \
    QUILL_R(f, k, a, b, c, d, e, wexpr(t));       \
    QUILL_R(f, k, e, a, b, c, d, wexpr((t) + 1)); \
    QUILL_R(f, k, d, e, a, b, c, wexpr((t) + 2)); \
    QUILL_R(f, k, c, d, e, a, b, wexpr((t) + 3)); \
    QUILL_R(f, k, b, c, d, e, a, wexpr((t) + 4));
#define QUILL_LOAD(t) (w[t] = load_be32(p + 4 * (t)))
        QUILL_R5(ch, 0x5a827999, 0, QUILL_LOAD)
        QUILL_R5(ch, 0x5a827999, 5, QUILL_LOAD)
        QUILL_R5(ch, 0x5a827999, 10, QUILL_LOAD)
        QUILL_R(ch, 0x5a827999, a, b, c, d, e, QUILL_LOAD(15))
        QUILL_R(ch, 0x5a827999, e, a, b, c, d, QUILL_SHA1_W(16))
        QUILL_R(ch, 0x5a827999, d, e, a, b, c, QUILL_SHA1_W(17))
        QUILL_R(ch, 0x5a827999, c, d, e, a, b, QUILL_SHA1_W(18))
        QUILL_R(ch, 0x5a827999, b, c, d, e, a, QUILL_SHA1_W(19))
        QUILL_R5(parity, 0x6ed9eba1, 20, QUILL_SHA1_W)
        QUILL_R5(parity, 0x6ed9eba1, 25, QUILL_SHA1_W)
        QUILL_R5(parity, 0x6ed9eba1, 30, QUILL_SHA1_W)
        QUILL_R5(parity, 0x6ed9eba1, 35, QUILL_SHA1_W)
        QUILL_R5(maj, 0x8f1bbcdc, 40, QUILL_SHA1_W)
        QUILL_R5(maj, 0x8f1bbcdc, 45, QUILL_SHA1_W)
        QUILL_R5(maj, 0x8f1bbcdc, 50, QUILL_SHA1_W)
        QUILL_R5(maj, 0x8f1bbcdc, 55, QUILL_SHA1_W)
        QUILL_R5(parity, 0xca62c1d6, 60, QUILL_SHA1_W)
        QUILL_R5(parity, 0xca62c1d6, 65, QUILL_SHA1_W)
        QUILL_R5(parity, 0xca62c1d6, 70, QUILL_SHA1_W)
        QUILL_R5(parity, 0xca62c1d6, 75, QUILL_SHA1_W)
#undef QUILL_LOAD
#undef QUILL_R5
#undef QUILL_R
        s[0] += a;
        s[1] += b;
        s[2] += c;
        s[3] += d;
        s[4] += e;
    }
    secure_wipe(w, sizeof(w));
}

}  // namespace detail

#undef QUILL_SHA1_W

bool sha1_accelerated() noexcept {
    const auto& f = cpu_features();
    return f.sha && f.ssse3 && f.sse41;
}

namespace {
using Compress = void (*)(Sha1Traits::State&, const std::uint8_t*, std::size_t);
Compress pick(CpuPath path) {
    return path == CpuPath::best && sha1_accelerated() ? &detail::sha1_compress_shani
                                                       : &detail::sha1_compress_portable;
}
}  // namespace

void sha1_compress(Sha1Traits::State& state, std::span<const std::uint8_t> blocks,
                   CpuPath path) noexcept {
    pick(path)(state, blocks.data(), blocks.size() / 64);
}

void Sha1Traits::init(State& s) noexcept {
    s = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
}

void Sha1Traits::digest(const State& s, std::uint8_t* out) noexcept {
    for (int i = 0; i < 5; ++i) {
        store_be32(out + 4 * i, s[i]);
    }
}

Sha1::Sha1(CpuPath path)
    : MdHash<Sha1Traits>(pick(path), path == CpuPath::best && sha1_accelerated()), path_(path) {}

}  // namespace quill::crypto
