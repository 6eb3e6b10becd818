// Arcfour (RC4) as the transport uses it: after keying, the first
// kSshDiscard bytes of keystream are thrown away (RFC 4345), because the
// early keystream is biased. The permutation is indexed by secret state,
// which is inherent to the design.
#pragma once

#include <cstdint>

#include "crypto/core/cipher.h"
#include "crypto/core/secure_buffer.h"

namespace quill::crypto {

class Arcfour final : public Cipher {
  public:
    static constexpr std::size_t kSshDiscard = 1536;

    // key_bytes between 1 and 256 (the transport uses 16 and 32); discard is
    // how many keystream bytes are skipped after each set_key.
    explicit Arcfour(std::size_t key_bytes, std::size_t discard = kSshDiscard);
    ~Arcfour() override;

    std::string_view name() const override { return "Arcfour"; }
    std::size_t block_size() const override { return 1; }
    std::size_t key_length() const override;
    std::size_t iv_length() const override { return 0; }
    // Arcfour takes no IV: only an empty one is accepted.
    bool set_iv(std::span<const std::uint8_t> iv) override { return iv.empty(); }

  private:
    bool key_schedule(std::span<const std::uint8_t> key) override;
    void do_encrypt(std::span<std::uint8_t> data) override;
    void do_decrypt(std::span<std::uint8_t> data) override { do_encrypt(data); }

    std::size_t key_bytes_;
    std::size_t discard_;
    // Words rather than bytes: byte-wide read-modify-write of the state
    // costs partial-register stalls on common processors.
    SecureArray<std::uint32_t, 256> s_;
    std::uint8_t i_ = 0;
    std::uint8_t j_ = 0;
};

}  // namespace quill::crypto
