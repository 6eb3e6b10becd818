// Carry-less multiplication path, compiled for PCLMULQDQ via target
// attributes so the rest of the library keeps the baseline instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill::crypto::detail {

// Below this the table code is as fast and the folding set-up is not worth it.
inline constexpr std::size_t kClmulMinBytes = 64;

// Precondition: n >= kClmulMinBytes, n a multiple of 16, processor has
// PCLMULQDQ and SSE4.1.
std::uint32_t crc32_register_clmul(std::uint32_t reg, const std::uint8_t* p,
                                   std::size_t n) noexcept;

}  // namespace quill::crypto::detail
