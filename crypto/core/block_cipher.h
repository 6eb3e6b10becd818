// A keyed permutation on fixed-size blocks (AES, DES, Blowfish). Modes of
// operation are built on top of it; fast paths may override the mode hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quill::crypto {

class BlockCipher {
  public:
    virtual ~BlockCipher() = default;
    BlockCipher(const BlockCipher&) = delete;
    BlockCipher& operator=(const BlockCipher&) = delete;

    [[nodiscard]] virtual std::string_view name() const = 0;
    [[nodiscard]] virtual std::size_t block_size() const = 0;
    // The one key length (bytes) this object accepts.
    [[nodiscard]] virtual std::size_t key_length() const = 0;
    // True when the fast (hardware) path was selected.
    [[nodiscard]] virtual bool accelerated() const { return false; }

    // Installs a key. Returns false (and leaves the object unkeyed) when the
    // length is not key_length().
    [[nodiscard]] bool set_key(std::span<const std::uint8_t> key);
    [[nodiscard]] bool has_key() const noexcept { return keyed_; }
    // Wipes the key schedule; the object must be keyed again before use.
    void clear();

    // ECB over whole blocks. Preconditions: keyed, in.size() == out.size(),
    // a multiple of block_size(); in and out may be the same buffer.
    virtual void encrypt_blocks(std::span<const std::uint8_t> in,
                                std::span<std::uint8_t> out) const = 0;
    virtual void decrypt_blocks(std::span<const std::uint8_t> in,
                                std::span<std::uint8_t> out) const = 0;

    // Mode hooks, in place over whole blocks, with iv/counter of block_size()
    // bytes updated to continue the chain. The generic forms go through
    // encrypt_blocks/decrypt_blocks; a fast path overrides them to keep
    // several blocks in flight.
    virtual void cbc_encrypt(std::span<std::uint8_t> iv, std::span<std::uint8_t> data) const;
    virtual void cbc_decrypt(std::span<std::uint8_t> iv, std::span<std::uint8_t> data) const;
    // Counter is big-endian over the whole block, incremented after each block.
    virtual void ctr_crypt(std::span<std::uint8_t> counter, std::span<std::uint8_t> data) const;

  protected:
    BlockCipher() = default;

  private:
    virtual void key_schedule(std::span<const std::uint8_t> key) = 0;
    virtual void wipe_schedule() = 0;

    bool keyed_ = false;
};

// Adds one to a big-endian counter of any length, wrapping at the top.
void increment_be(std::span<std::uint8_t> counter) noexcept;

}  // namespace quill::crypto
