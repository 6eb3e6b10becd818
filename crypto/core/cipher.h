// What a transport holds per direction: a keyed cipher working in place on
// whole blocks, carrying its chaining state (IV, counter, stream position)
// from one call to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quill::crypto {

class Cipher {
  public:
    virtual ~Cipher() = default;
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    [[nodiscard]] virtual std::string_view name() const = 0;
    // Unit that encrypt/decrypt lengths must be a multiple of (1 for streams).
    [[nodiscard]] virtual std::size_t block_size() const = 0;
    [[nodiscard]] virtual std::size_t key_length() const = 0;
    // Bytes set_iv expects; 0 when the cipher takes none.
    [[nodiscard]] virtual std::size_t iv_length() const = 0;

    // Installs a key of key_length() bytes; false on a wrong length.
    [[nodiscard]] bool set_key(std::span<const std::uint8_t> key);
    // Installs an IV/initial counter of iv_length() bytes; false on a wrong length.
    [[nodiscard]] virtual bool set_iv(std::span<const std::uint8_t> iv) = 0;

    // In place. False (data untouched) when no key is set or the length is
    // not a multiple of block_size().
    [[nodiscard]] bool encrypt(std::span<std::uint8_t> data);
    [[nodiscard]] bool decrypt(std::span<std::uint8_t> data);

  protected:
    Cipher() = default;

  private:
    virtual bool key_schedule(std::span<const std::uint8_t> key) = 0;
    virtual void do_encrypt(std::span<std::uint8_t> data) = 0;
    virtual void do_decrypt(std::span<std::uint8_t> data) = 0;

    bool keyed_ = false;
};

}  // namespace quill::crypto
