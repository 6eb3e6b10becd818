// Blowfish (64-bit block, 32 to 448-bit keys). Its S-boxes are key-dependent
// tables indexed by data, which is inherent to the design.
#pragma once

#include <cstdint>

#include "crypto/core/block_cipher.h"
#include "crypto/core/cpu.h"
#include "crypto/core/secure_buffer.h"

namespace quill::crypto {

class Blowfish final : public BlockCipher {
  public:
    static constexpr std::size_t kMinKey = 4;
    static constexpr std::size_t kMaxKey = 56;

    // key_bytes within [kMinKey, kMaxKey]; otherwise set_key always fails.
    explicit Blowfish(std::size_t key_bytes, CpuPath path = CpuPath::best);
    ~Blowfish() override { wipe_schedule(); }

    std::string_view name() const override { return "Blowfish"; }
    std::size_t block_size() const override { return 8; }
    std::size_t key_length() const override;
    void encrypt_blocks(std::span<const std::uint8_t> in,
                        std::span<std::uint8_t> out) const override;
    void decrypt_blocks(std::span<const std::uint8_t> in,
                        std::span<std::uint8_t> out) const override;

  private:
    void key_schedule(std::span<const std::uint8_t> key) override;
    void wipe_schedule() override;
    void encrypt_words(std::uint32_t& l, std::uint32_t& r) const noexcept;
    std::uint32_t f(std::uint32_t x) const noexcept;

    std::size_t key_bytes_;
    SecureArray<std::uint32_t, 18> p_;
    SecureArray<std::uint32_t, 4 * 256> s_;
};

}  // namespace quill::crypto
