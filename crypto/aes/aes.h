// AES (FIPS 197) with 128, 192 and 256-bit keys. The portable code computes
// the S-box arithmetically (no secret-indexed tables), so both paths run in
// time independent of key and data.
#pragma once

#include <cstdint>

#include "crypto/core/block_cipher.h"
#include "crypto/core/cpu.h"
#include "crypto/core/secure_buffer.h"

namespace quill::crypto {

class Aes final : public BlockCipher {
  public:
    static constexpr std::size_t kBlock = 16;

    // key_bytes is 16, 24 or 32; any other value makes an object whose
    // set_key always fails.
    explicit Aes(std::size_t key_bytes, CpuPath path = CpuPath::best);
    ~Aes() override;

    std::string_view name() const override;
    std::size_t block_size() const override { return kBlock; }
    std::size_t key_length() const override { return rounds_ != 0 ? key_bytes_ : 0; }
    bool accelerated() const override { return hw_; }

    void encrypt_blocks(std::span<const std::uint8_t> in,
                        std::span<std::uint8_t> out) const override;
    void decrypt_blocks(std::span<const std::uint8_t> in,
                        std::span<std::uint8_t> out) const override;
    void cbc_encrypt(std::span<std::uint8_t> iv, std::span<std::uint8_t> data) const override;
    void cbc_decrypt(std::span<std::uint8_t> iv, std::span<std::uint8_t> data) const override;
    void ctr_crypt(std::span<std::uint8_t> counter, std::span<std::uint8_t> data) const override;

  private:
    void key_schedule(std::span<const std::uint8_t> key) override;
    void wipe_schedule() override;

    std::size_t key_bytes_;
    int rounds_;  // 10, 12, 14; 0 for an invalid key size
    bool hw_;
    // Round keys as bytes, round 0 first. dec_ holds the decryption keys of
    // the hardware path (reversed, InvMixColumns applied).
    SecureArray<std::uint8_t, 15 * 16> enc_;
    SecureArray<std::uint8_t, 15 * 16> dec_;
};

// True when CpuPath::best uses the AES instructions.
[[nodiscard]] bool aes_accelerated() noexcept;

namespace detail {
void aes_expand_key(std::span<const std::uint8_t> key, int rounds,
                    std::uint8_t* round_keys) noexcept;
void aes_encrypt_portable(const std::uint8_t* rk, int rounds, const std::uint8_t* in,
                          std::uint8_t* out, std::size_t blocks) noexcept;
void aes_decrypt_portable(const std::uint8_t* rk, int rounds, const std::uint8_t* in,
                          std::uint8_t* out, std::size_t blocks) noexcept;

// Hardware path (aes_ni.cpp); rk/dk as in Aes.
void aes_ni_make_decrypt_keys(const std::uint8_t* rk, int rounds, std::uint8_t* dk) noexcept;
void aes_ni_encrypt(const std::uint8_t* rk, int rounds, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks) noexcept;
void aes_ni_decrypt(const std::uint8_t* dk, int rounds, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks) noexcept;
void aes_ni_cbc_encrypt(const std::uint8_t* rk, int rounds, std::uint8_t* iv, std::uint8_t* data,
                        std::size_t blocks) noexcept;
void aes_ni_cbc_decrypt(const std::uint8_t* dk, int rounds, std::uint8_t* iv, std::uint8_t* data,
                        std::size_t blocks) noexcept;
void aes_ni_ctr(const std::uint8_t* rk, int rounds, std::uint8_t* counter, std::uint8_t* data,
                std::size_t blocks) noexcept;
}  // namespace detail

}  // namespace quill::crypto
