#include "crypto/core/cipher.h"

namespace quill::crypto {

bool Cipher::set_key(std::span<const std::uint8_t> key) {
    keyed_ = key.size() == key_length() && key_schedule(key);
    return keyed_;
}

bool Cipher::encrypt(std::span<std::uint8_t> data) {
    if (!keyed_ || data.size() % block_size() != 0) {
        return false;
    }
    do_encrypt(data);
    return true;
}

bool Cipher::decrypt(std::span<std::uint8_t> data) {
    if (!keyed_ || data.size() % block_size() != 0) {
        return false;
    }
    do_decrypt(data);
    return true;
}

}  // namespace quill::crypto
