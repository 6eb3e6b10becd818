// AES (FIPS 197) with 128, 192 and 256-bit keys. Implementations, all in
// time independent of key and data: the AES instructions; SSSE3 byte
// shuffles as in-register lookups (for x86-64 processors without those
// instructions), also in an AVX2 form; and portable code that computes the
// S-box arithmetically.
#pragma once

#include <cstdint>

#include "crypto/core/block_cipher.h"
#include "crypto/core/cpu.h"
#include "crypto/core/secure_buffer.h"

namespace quill::crypto {

namespace detail {
// Round keys of the vector-permute code in the forms it uses them.
inline constexpr std::size_t kVpermKeyBytes = 62 * 16;
}  // namespace detail

enum class AesImpl {
    instructions,         // AES-NI
    vector_permute,       // SSSE3 shuffles, no AES instructions needed
    vector_permute_avx2,  // the same on AVX2, two blocks per register
    portable,
};

// What CpuPath::best picks on this processor: the instructions, else the
// vector-permute code (its AVX2 form where it can run), else portable.
[[nodiscard]] AesImpl aes_best_impl() noexcept;
// Whether an implementation can run here (portable always can).
[[nodiscard]] bool aes_impl_available(AesImpl impl) noexcept;

class Aes final : public BlockCipher {
  public:
    static constexpr std::size_t kBlock = 16;

    // key_bytes is 16, 24 or 32; any other value makes an object whose
    // set_key always fails.
    explicit Aes(std::size_t key_bytes, CpuPath path = CpuPath::best);
    // A given implementation (tests and benchmarks); one this processor
    // lacks falls back to portable.
    Aes(std::size_t key_bytes, AesImpl impl);
    [[nodiscard]] AesImpl impl() const { return impl_; }
    ~Aes() override;

    std::string_view name() const override;
    std::size_t block_size() const override { return kBlock; }
    std::size_t key_length() const override { return rounds_ != 0 ? key_bytes_ : 0; }
    bool accelerated() const override { return impl_ != AesImpl::portable; }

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
    AesImpl impl_;
    // Round keys as bytes, round 0 first. dec_ holds the decryption keys of
    // the instructions (reversed, InvMixColumns applied); vperm_ those of
    // the vector-permute code.
    SecureArray<std::uint8_t, 15 * 16> enc_;
    SecureArray<std::uint8_t, 15 * 16> dec_;
    SecureArray<std::uint8_t, detail::kVpermKeyBytes> vperm_;
};

// True when CpuPath::best uses the AES instructions.
[[nodiscard]] bool aes_accelerated() noexcept;
// True when the processor has SSSE3 (the vector-permute code can run).
[[nodiscard]] bool aes_vperm_available() noexcept;
// True when it also has AVX2 (its two-blocks-per-register form can run).
[[nodiscard]] bool aes_vperm2_available() noexcept;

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

// Vector-permute path (aes_vperm.cpp); vk (kVpermKeyBytes) from
// aes_vperm_prepare_keys, used in both directions.
void aes_vperm_prepare_keys(const std::uint8_t* rk, int rounds, std::uint8_t* vk) noexcept;
void aes_vperm_encrypt(const std::uint8_t* vk, int rounds, const std::uint8_t* in,
                       std::uint8_t* out, std::size_t blocks) noexcept;
void aes_vperm_decrypt(const std::uint8_t* vk, int rounds, const std::uint8_t* in,
                       std::uint8_t* out, std::size_t blocks) noexcept;
void aes_vperm_cbc_encrypt(const std::uint8_t* vk, int rounds, std::uint8_t* iv,
                           std::uint8_t* data, std::size_t blocks) noexcept;
void aes_vperm_cbc_decrypt(const std::uint8_t* vk, int rounds, std::uint8_t* iv,
                           std::uint8_t* data, std::size_t blocks) noexcept;
void aes_vperm_ctr(const std::uint8_t* vk, int rounds, std::uint8_t* counter, std::uint8_t* data,
                   std::size_t blocks) noexcept;

// Its AVX2 form (aes_vperm_avx2.cpp), same keys; CBC encryption stays with
// the one above.
void aes_vperm2_encrypt(const std::uint8_t* vk, int rounds, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks) noexcept;
void aes_vperm2_decrypt(const std::uint8_t* vk, int rounds, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks) noexcept;
void aes_vperm2_cbc_decrypt(const std::uint8_t* vk, int rounds, std::uint8_t* iv,
                            std::uint8_t* data, std::size_t blocks) noexcept;
void aes_vperm2_ctr(const std::uint8_t* vk, int rounds, std::uint8_t* counter, std::uint8_t* data,
                    std::size_t blocks) noexcept;
}  // namespace detail

}  // namespace quill::crypto
