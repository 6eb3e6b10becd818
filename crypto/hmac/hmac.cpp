#include "crypto/hmac/hmac.h"

#include <algorithm>

#include "crypto/core/secure_buffer.h"
#include "crypto/md5/md5.h"
#include "crypto/sha1/sha1.h"
#include "crypto/sha2/sha2.h"

namespace quill::crypto {

Hmac::Hmac(std::unique_ptr<HashFunction> hash, std::size_t output_length, std::size_t key_length)
    : inner_(std::move(hash)),
      inner_start_(inner_->new_object()),
      outer_(inner_->new_object()),
      outer_start_(inner_->new_object()),
      output_length_(output_length == 0 ? inner_->output_length()
                                        : std::min(output_length, inner_->output_length())),
      key_length_(key_length == 0 ? inner_->output_length() : key_length),
      name_("HMAC-" + std::string(inner_->name())) {
    if (output_length_ != inner_->output_length()) {
        name_ += "-" + std::to_string(output_length_ * 8);
    }
}

bool Hmac::key_schedule(std::span<const std::uint8_t> key) {
    const std::size_t block = inner_->block_length();
    SecureBuffer k(block, 0);
    if (key.size() > block) {
        inner_->clear();
        inner_->update(key);
        inner_->final(std::span<std::uint8_t>(k.data(), inner_->output_length()));
    } else {
        std::copy(key.begin(), key.end(), k.begin());
    }
    SecureBuffer pad(block);
    for (std::size_t i = 0; i < block; ++i) {
        pad[i] = static_cast<std::uint8_t>(k[i] ^ 0x36);
    }
    inner_start_->clear();
    inner_start_->update(pad);
    for (std::size_t i = 0; i < block; ++i) {
        pad[i] = static_cast<std::uint8_t>(k[i] ^ 0x5c);
    }
    outer_start_->clear();
    outer_start_->update(pad);
    inner_->assign_state(*inner_start_);
    return true;
}

void Hmac::update(std::span<const std::uint8_t> data) {
    inner_->update(data);
}

void Hmac::final(std::span<std::uint8_t> out) {
    SecureArray<std::uint8_t, 64> digest;  // largest supported digest: SHA-512
    const std::size_t n = inner_->output_length();
    inner_->final(std::span<std::uint8_t>(digest.data, n));
    outer_->assign_state(*outer_start_);
    outer_->update(std::span<const std::uint8_t>(digest.data, n));
    outer_->final(std::span<std::uint8_t>(digest.data, n));
    std::copy_n(digest.data, output_length_, out.begin());
    inner_->assign_state(*inner_start_);
}

std::unique_ptr<Mac> make_hmac_sha1(HmacKey key, CpuPath path) {
    return std::make_unique<Hmac>(std::make_unique<Sha1>(path), 0,
                                  key == HmacKey::compat16 ? 16 : 20);
}

std::unique_ptr<Mac> make_hmac_sha1_96(HmacKey key, CpuPath path) {
    return std::make_unique<Hmac>(std::make_unique<Sha1>(path), 12,
                                  key == HmacKey::compat16 ? 16 : 20);
}

std::unique_ptr<Mac> make_hmac_md5() {
    return std::make_unique<Hmac>(std::make_unique<Md5>());
}

std::unique_ptr<Mac> make_hmac_sha256(CpuPath path) {
    return std::make_unique<Hmac>(std::make_unique<Sha256>(path));
}

}  // namespace quill::crypto
