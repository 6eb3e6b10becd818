#include "crypto/arcfour/arcfour.h"

#include <bit>
#include <cstring>
#include <utility>

namespace quill::crypto {

Arcfour::Arcfour(std::size_t key_bytes, std::size_t discard)
    : key_bytes_(key_bytes), discard_(discard) {}

Arcfour::~Arcfour() {
    s_.clear();
    i_ = j_ = 0;
}

std::size_t Arcfour::key_length() const {
    return key_bytes_ >= 1 && key_bytes_ <= 256 ? key_bytes_ : 0;
}

bool Arcfour::key_schedule(std::span<const std::uint8_t> key) {
    if (key.empty()) {
        return false;
    }
    for (int n = 0; n < 256; ++n) {
        s_[n] = static_cast<std::uint32_t>(n);
    }
    std::uint8_t j = 0;
    for (int n = 0; n < 256; ++n) {
        j = static_cast<std::uint8_t>(j + s_[n] + key[n % key.size()]);
        std::swap(s_[n], s_[j]);
    }
    i_ = 0;
    j_ = 0;
    std::uint8_t sink[256];
    for (std::size_t left = discard_; left != 0;) {
        const std::size_t n = std::min(left, sizeof(sink));
        std::fill_n(sink, n, 0);
        do_encrypt(std::span<std::uint8_t>(sink, n));
        left -= n;
    }
    secure_wipe(sink, sizeof(sink));
    return true;
}

void Arcfour::do_encrypt(std::span<std::uint8_t> data) {
    std::uint32_t i = i_;
    std::uint32_t j = j_;
    std::uint32_t* s = s_.data;
    auto next = [&]() -> std::uint32_t {
        i = (i + 1) & 0xff;
        const std::uint32_t si = s[i];
        j = (j + si) & 0xff;
        const std::uint32_t sj = s[j];
        s[i] = sj;
        s[j] = si;
        return s[(si + sj) & 0xff];
    };
    std::uint8_t* p = data.data();
    std::size_t n = data.size();
    // Eight keystream bytes per store: byte stores into the data could alias
    // the state and would force the compiler to reload it after each one.
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t k = 0;
        for (int b = 0; b < 8; ++b) {
            k |= std::uint64_t{next()} << (8 * b);
        }
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::big) {
            k = __builtin_bswap64(k);
        }
        v ^= k;
        std::memcpy(p, &v, 8);
    }
    for (; n != 0; --n, ++p) {
        *p = static_cast<std::uint8_t>(*p ^ next());
    }
    i_ = static_cast<std::uint8_t>(i);
    j_ = static_cast<std::uint8_t>(j);
}

}  // namespace quill::crypto
