#include "crypto/core/mac.h"

#include "crypto/core/bytes.h"
#include "crypto/core/secure_buffer.h"

namespace quill::crypto {

bool Mac::set_key(std::span<const std::uint8_t> key) {
    keyed_ = key_schedule(key);
    return keyed_;
}

void Mac::update_be32(std::uint32_t v) {
    std::uint8_t b[4];
    store_be32(b, v);
    update(std::span<const std::uint8_t>(b, 4));
}

std::vector<std::uint8_t> Mac::final() {
    std::vector<std::uint8_t> out(output_length());
    final(std::span<std::uint8_t>(out));
    return out;
}

bool Mac::verify(std::span<const std::uint8_t> tag) {
    SecureBuffer mine(output_length());
    final(std::span<std::uint8_t>(mine));
    return ct_equal(mine, tag);
}

}  // namespace quill::crypto
