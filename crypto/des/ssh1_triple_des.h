// The SSH-1 form of triple DES: three whole CBC passes (encrypt with K1,
// decrypt with K2, encrypt with K3), each with its own chaining value, rather
// than CBC over the triple-DES block function ("inner" rather than "outer"
// CBC). Each pass starts from the same IV (all zeros in SSH-1).
#pragma once

#include "crypto/core/cipher.h"
#include "crypto/des/des.h"

namespace quill::crypto {

class Ssh1TripleDes final : public Cipher {
  public:
    Ssh1TripleDes();
    ~Ssh1TripleDes() override = default;

    std::string_view name() const override { return "3DES-SSH1"; }
    std::size_t block_size() const override { return 8; }
    std::size_t key_length() const override { return 24; }
    std::size_t iv_length() const override { return 8; }
    // Sets the starting chaining value of all three passes.
    bool set_iv(std::span<const std::uint8_t> iv) override;

  private:
    bool key_schedule(std::span<const std::uint8_t> key) override;
    void do_encrypt(std::span<std::uint8_t> data) override;
    void do_decrypt(std::span<std::uint8_t> data) override;

    Des des_[3];
    SecureArray<std::uint8_t, 8> iv_[3];
};

}  // namespace quill::crypto
