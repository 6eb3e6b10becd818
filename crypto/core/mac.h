// A message authentication code: keyed once, then any number of messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quill::crypto {

class Mac {
  public:
    virtual ~Mac() = default;
    Mac(const Mac&) = delete;
    Mac& operator=(const Mac&) = delete;

    [[nodiscard]] virtual std::string_view name() const = 0;
    [[nodiscard]] virtual std::size_t output_length() const = 0;
    // The key length a protocol should derive for this MAC.
    [[nodiscard]] virtual std::size_t key_length() const = 0;

    // Installs a key; false when this MAC cannot take a key of that length.
    [[nodiscard]] bool set_key(std::span<const std::uint8_t> key);
    [[nodiscard]] bool has_key() const noexcept { return keyed_; }

    virtual void update(std::span<const std::uint8_t> data) = 0;
    // Appends a 32-bit big-endian value (packet sequence numbers).
    void update_be32(std::uint32_t v);
    // Writes output_length() bytes and readies the MAC for the next message
    // under the same key. Precondition: keyed.
    virtual void final(std::span<std::uint8_t> out) = 0;
    [[nodiscard]] std::vector<std::uint8_t> final();
    // Finishes the message and compares with tag in constant time.
    [[nodiscard]] bool verify(std::span<const std::uint8_t> tag);

  protected:
    Mac() = default;

  private:
    virtual bool key_schedule(std::span<const std::uint8_t> key) = 0;

    bool keyed_ = false;
};

}  // namespace quill::crypto
