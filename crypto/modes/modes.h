// Modes of operation over any BlockCipher, as the transport uses them:
// CBC (IV chained across calls) and SDCTR (RFC 4344: the IV is a big-endian
// counter over the whole block, incremented after every block).
#pragma once

#include <memory>
#include <string>

#include "crypto/core/block_cipher.h"
#include "crypto/core/cipher.h"
#include "crypto/core/secure_buffer.h"

namespace quill::crypto {

class CbcMode final : public Cipher {
  public:
    explicit CbcMode(std::unique_ptr<BlockCipher> cipher);
    ~CbcMode() override = default;

    std::string_view name() const override { return name_; }
    std::size_t block_size() const override { return cipher_->block_size(); }
    std::size_t key_length() const override { return cipher_->key_length(); }
    std::size_t iv_length() const override { return cipher_->block_size(); }
    bool set_iv(std::span<const std::uint8_t> iv) override;
    const BlockCipher& cipher() const { return *cipher_; }

  private:
    bool key_schedule(std::span<const std::uint8_t> key) override;
    void do_encrypt(std::span<std::uint8_t> data) override;
    void do_decrypt(std::span<std::uint8_t> data) override;

    std::unique_ptr<BlockCipher> cipher_;
    std::string name_;
    SecureBuffer iv_;
};

class SdctrMode final : public Cipher {
  public:
    explicit SdctrMode(std::unique_ptr<BlockCipher> cipher);
    ~SdctrMode() override = default;

    std::string_view name() const override { return name_; }
    std::size_t block_size() const override { return cipher_->block_size(); }
    std::size_t key_length() const override { return cipher_->key_length(); }
    std::size_t iv_length() const override { return cipher_->block_size(); }
    bool set_iv(std::span<const std::uint8_t> iv) override;
    const BlockCipher& cipher() const { return *cipher_; }

  private:
    bool key_schedule(std::span<const std::uint8_t> key) override;
    void do_encrypt(std::span<std::uint8_t> data) override;
    void do_decrypt(std::span<std::uint8_t> data) override { do_encrypt(data); }

    std::unique_ptr<BlockCipher> cipher_;
    std::string name_;
    SecureBuffer counter_;
};

}  // namespace quill::crypto
