#include "crypto/aes/aes.h"

namespace quill::crypto {

bool aes_accelerated() noexcept {
    const auto& f = cpu_features();
    return f.aesni && f.sse41 && f.ssse3;
}

namespace {
int rounds_for(std::size_t key_bytes) {
    switch (key_bytes) {
        case 16:
            return 10;
        case 24:
            return 12;
        case 32:
            return 14;
        default:
            return 0;
    }
}
}  // namespace

Aes::Aes(std::size_t key_bytes, CpuPath path)
    : key_bytes_(key_bytes),
      rounds_(rounds_for(key_bytes)),
      hw_(path == CpuPath::best && aes_accelerated()) {}

Aes::~Aes() {
    wipe_schedule();
}

std::string_view Aes::name() const {
    switch (key_bytes_) {
        case 16:
            return "AES-128";
        case 24:
            return "AES-192";
        default:
            return "AES-256";
    }
}

void Aes::key_schedule(std::span<const std::uint8_t> key) {
    detail::aes_expand_key(key, rounds_, enc_.data);
    if (hw_) {
        detail::aes_ni_make_decrypt_keys(enc_.data, rounds_, dec_.data);
    }
}

void Aes::wipe_schedule() {
    enc_.clear();
    dec_.clear();
}

void Aes::encrypt_blocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const {
    if (hw_) {
        detail::aes_ni_encrypt(enc_.data, rounds_, in.data(), out.data(), in.size() / kBlock);
    } else {
        detail::aes_encrypt_portable(enc_.data, rounds_, in.data(), out.data(), in.size() / kBlock);
    }
}

void Aes::decrypt_blocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const {
    if (hw_) {
        detail::aes_ni_decrypt(dec_.data, rounds_, in.data(), out.data(), in.size() / kBlock);
    } else {
        detail::aes_decrypt_portable(enc_.data, rounds_, in.data(), out.data(), in.size() / kBlock);
    }
}

void Aes::cbc_encrypt(std::span<std::uint8_t> iv, std::span<std::uint8_t> data) const {
    if (hw_) {
        detail::aes_ni_cbc_encrypt(enc_.data, rounds_, iv.data(), data.data(),
                                   data.size() / kBlock);
    } else {
        BlockCipher::cbc_encrypt(iv, data);
    }
}

void Aes::cbc_decrypt(std::span<std::uint8_t> iv, std::span<std::uint8_t> data) const {
    if (hw_) {
        detail::aes_ni_cbc_decrypt(dec_.data, rounds_, iv.data(), data.data(),
                                   data.size() / kBlock);
    } else {
        BlockCipher::cbc_decrypt(iv, data);
    }
}

void Aes::ctr_crypt(std::span<std::uint8_t> counter, std::span<std::uint8_t> data) const {
    if (hw_) {
        detail::aes_ni_ctr(enc_.data, rounds_, counter.data(), data.data(), data.size() / kBlock);
    } else {
        BlockCipher::ctr_crypt(counter, data);
    }
}

}  // namespace quill::crypto
