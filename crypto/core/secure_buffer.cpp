#include "crypto/core/secure_buffer.h"

#include <cstring>

namespace quill::crypto {

void secure_wipe(void* p, std::size_t n) noexcept {
    if (p == nullptr || n == 0) {
        return;
    }
    std::memset(p, 0, n);
    // The empty asm takes the pointer and claims to read memory, so the store
    // above is observable and cannot be removed as dead.
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

bool ct_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
    // Turn "any bit set" into 0/1 without a data-dependent branch.
    const std::uint32_t d = diff;
    return ((d - 1) >> 8) & 1;
}

}  // namespace quill::crypto
