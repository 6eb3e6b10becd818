#include "crypto/core/hash_function.h"

#include "crypto/core/bytes.h"

namespace quill::crypto {

void HashFunction::update(std::string_view text) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void HashFunction::update_be32(std::uint32_t v) {
    std::uint8_t b[4];
    store_be32(b, v);
    update(std::span<const std::uint8_t>(b, 4));
}

std::vector<std::uint8_t> HashFunction::final() {
    std::vector<std::uint8_t> out(output_length());
    final(std::span<std::uint8_t>(out));
    return out;
}

std::unique_ptr<HashFunction> HashFunction::copy_state() const {
    auto copy = new_object();
    copy->assign_state(*this);
    return copy;
}

}  // namespace quill::crypto
