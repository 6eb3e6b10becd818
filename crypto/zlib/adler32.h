// Adler-32 (RFC 1950), the checksum of the zlib stream format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/core/cpu.h"

namespace quill::crypto::zlib {

// Continues `adler` (1 for a new stream) over `size` bytes.
std::uint32_t adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size,
                      CpuPath path = CpuPath::best) noexcept;

}  // namespace quill::crypto::zlib
