#include "crypto/modes/modes.h"

namespace quill::crypto {

CbcMode::CbcMode(std::unique_ptr<BlockCipher> cipher)
    : cipher_(std::move(cipher)),
      name_(std::string(cipher_->name()) + "-CBC"),
      iv_(cipher_->block_size(), 0) {}

bool CbcMode::set_iv(std::span<const std::uint8_t> iv) {
    if (iv.size() != iv_.size()) {
        return false;
    }
    std::copy(iv.begin(), iv.end(), iv_.begin());
    return true;
}

bool CbcMode::key_schedule(std::span<const std::uint8_t> key) {
    return cipher_->set_key(key);
}

void CbcMode::do_encrypt(std::span<std::uint8_t> data) {
    cipher_->cbc_encrypt(iv_, data);
}
void CbcMode::do_decrypt(std::span<std::uint8_t> data) {
    cipher_->cbc_decrypt(iv_, data);
}

SdctrMode::SdctrMode(std::unique_ptr<BlockCipher> cipher)
    : cipher_(std::move(cipher)),
      name_(std::string(cipher_->name()) + "-SDCTR"),
      counter_(cipher_->block_size(), 0) {}

bool SdctrMode::set_iv(std::span<const std::uint8_t> iv) {
    if (iv.size() != counter_.size()) {
        return false;
    }
    std::copy(iv.begin(), iv.end(), counter_.begin());
    return true;
}

bool SdctrMode::key_schedule(std::span<const std::uint8_t> key) {
    return cipher_->set_key(key);
}

void SdctrMode::do_encrypt(std::span<std::uint8_t> data) {
    cipher_->ctr_crypt(counter_, data);
}

}  // namespace quill::crypto
