#include "crypto/blowfish/blowfish.h"

#include <algorithm>

#include "crypto/blowfish/blowfish_pi.h"
#include "crypto/core/bytes.h"

namespace quill::crypto {

Blowfish::Blowfish(std::size_t key_bytes, CpuPath) : key_bytes_(key_bytes) {}

std::size_t Blowfish::key_length() const {
    return key_bytes_ >= kMinKey && key_bytes_ <= kMaxKey ? key_bytes_ : 0;
}

void Blowfish::wipe_schedule() {
    p_.clear();
    s_.clear();
}

inline std::uint32_t Blowfish::f(std::uint32_t x) const noexcept {
    const std::uint32_t* s = s_.data;
    return ((s[x >> 24] + s[256 + ((x >> 16) & 0xff)]) ^ s[512 + ((x >> 8) & 0xff)]) +
           s[768 + (x & 0xff)];
}

inline void Blowfish::encrypt_words(std::uint32_t& l, std::uint32_t& r) const noexcept {
    for (int i = 0; i < 16; i += 2) {
        l ^= p_[i];
        r ^= f(l);
        r ^= p_[i + 1];
        l ^= f(r);
    }
    l ^= p_[16];
    r ^= p_[17];
    std::swap(l, r);
}

void Blowfish::key_schedule(std::span<const std::uint8_t> key) {
    std::copy_n(detail::kBlowfishPi, 18, p_.data);
    std::copy_n(detail::kBlowfishPi + 18, 4 * 256, s_.data);
    // XOR the key, cycled, into the P-array, 32 bits at a time.
    std::size_t k = 0;
    for (int i = 0; i < 18; ++i) {
        std::uint32_t w = 0;
        for (int j = 0; j < 4; ++j) {
            w = (w << 8) | key[k];
            k = (k + 1) % key.size();
        }
        p_[i] ^= w;
    }
    // Replace P and then S with successive encryptions of the zero block.
    std::uint32_t l = 0;
    std::uint32_t r = 0;
    for (int i = 0; i < 18; i += 2) {
        encrypt_words(l, r);
        p_[i] = l;
        p_[i + 1] = r;
    }
    for (int i = 0; i < 4 * 256; i += 2) {
        encrypt_words(l, r);
        s_[i] = l;
        s_[i + 1] = r;
    }
}

void Blowfish::encrypt_blocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const {
    for (std::size_t off = 0; off < in.size(); off += 8) {
        std::uint32_t l = load_be32(in.data() + off);
        std::uint32_t r = load_be32(in.data() + off + 4);
        encrypt_words(l, r);
        store_be32(out.data() + off, l);
        store_be32(out.data() + off + 4, r);
    }
}

void Blowfish::decrypt_blocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const {
    for (std::size_t off = 0; off < in.size(); off += 8) {
        std::uint32_t l = load_be32(in.data() + off);
        std::uint32_t r = load_be32(in.data() + off + 4);
        for (int i = 17; i > 1; i -= 2) {
            l ^= p_[i];
            r ^= f(l);
            r ^= p_[i - 1];
            l ^= f(r);
        }
        l ^= p_[1];
        r ^= p_[0];
        store_be32(out.data() + off, r);
        store_be32(out.data() + off + 4, l);
    }
}

}  // namespace quill::crypto
