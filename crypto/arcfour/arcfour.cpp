#include "crypto/arcfour/arcfour.h"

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
    for (auto& b : data) {
        i = (i + 1) & 0xff;
        const std::uint32_t si = s[i];
        j = (j + si) & 0xff;
        const std::uint32_t sj = s[j];
        s[i] = sj;
        s[j] = si;
        b = static_cast<std::uint8_t>(b ^ s[(si + sj) & 0xff]);
    }
    i_ = static_cast<std::uint8_t>(i);
    j_ = static_cast<std::uint8_t>(j);
}

}  // namespace quill::crypto
