// CRC-32 of ISO 3309 / IEEE 802.3: reflected polynomial 0xEDB88320.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/core/cpu.h"

namespace quill::crypto {

// Running CRC with the usual all-ones pre- and post-conditioning, so that
// crc32(b, crc32(a)) == crc32(a || b) and crc32("123456789") == 0xCBF43926.
// Start a new checksum from 0.
[[nodiscard]] std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0,
                                  CpuPath path = CpuPath::best) noexcept;

// The bare shift register: no conditioning on entry or exit. For protocols
// that define their CRC with another initial value or no final inversion.
[[nodiscard]] std::uint32_t crc32_register(std::uint32_t reg, std::span<const std::uint8_t> data,
                                           CpuPath path = CpuPath::best) noexcept;

// True when CpuPath::best uses carry-less multiplication.
[[nodiscard]] bool crc32_accelerated() noexcept;

// Incremental form for streams (file checksums).
class Crc32 {
  public:
    explicit Crc32(CpuPath path = CpuPath::best) : path_(path) {}
    void update(std::span<const std::uint8_t> data) noexcept { crc_ = crc32(data, crc_, path_); }
    [[nodiscard]] std::uint32_t value() const noexcept { return crc_; }
    void reset() noexcept { crc_ = 0; }

  private:
    CpuPath path_;
    std::uint32_t crc_ = 0;
};

}  // namespace quill::crypto
