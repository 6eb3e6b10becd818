#include "crypto/des/ssh1_triple_des.h"

#include <algorithm>

namespace quill::crypto {

Ssh1TripleDes::Ssh1TripleDes() = default;

bool Ssh1TripleDes::set_iv(std::span<const std::uint8_t> iv) {
    if (iv.size() != 8) {
        return false;
    }
    for (auto& v : iv_) {
        std::copy(iv.begin(), iv.end(), v.begin());
    }
    return true;
}

bool Ssh1TripleDes::key_schedule(std::span<const std::uint8_t> key) {
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        ok = des_[i].set_key(key.subspan(8 * static_cast<std::size_t>(i), 8)) && ok;
    }
    return ok;
}

void Ssh1TripleDes::do_encrypt(std::span<std::uint8_t> data) {
    des_[0].cbc_encrypt(std::span(iv_[0].data), data);
    des_[1].cbc_decrypt(std::span(iv_[1].data), data);
    des_[2].cbc_encrypt(std::span(iv_[2].data), data);
}

void Ssh1TripleDes::do_decrypt(std::span<std::uint8_t> data) {
    des_[2].cbc_decrypt(std::span(iv_[2].data), data);
    des_[1].cbc_encrypt(std::span(iv_[1].data), data);
    des_[0].cbc_decrypt(std::span(iv_[0].data), data);
}

}  // namespace quill::crypto
