// A message digest: update any number of times, then final.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quill::crypto {

class HashFunction {
  public:
    virtual ~HashFunction() = default;
    HashFunction(const HashFunction&) = delete;
    HashFunction& operator=(const HashFunction&) = delete;

    [[nodiscard]] virtual std::string_view name() const = 0;
    [[nodiscard]] virtual std::size_t output_length() const = 0;
    // Compression block size; HMAC pads keys to it.
    [[nodiscard]] virtual std::size_t block_length() const = 0;
    [[nodiscard]] virtual bool accelerated() const { return false; }

    virtual void update(std::span<const std::uint8_t> data) = 0;
    void update(std::string_view text);
    // Appends a 32-bit big-endian value (sequence numbers, lengths).
    void update_be32(std::uint32_t v);

    // Writes output_length() bytes (out must hold them) and starts a new message.
    virtual void final(std::span<std::uint8_t> out) = 0;
    [[nodiscard]] std::vector<std::uint8_t> final();
    // Back to the empty message; any buffered data is wiped.
    virtual void clear() = 0;

    // A fresh object of the same algorithm and code path.
    [[nodiscard]] virtual std::unique_ptr<HashFunction> new_object() const = 0;
    // A fresh object carrying this one's state (hash of a common prefix).
    [[nodiscard]] std::unique_ptr<HashFunction> copy_state() const;
    // Overwrites this state with other's; other must be the same algorithm
    // (same name()). Returns false otherwise.
    virtual bool assign_state(const HashFunction& other) = 0;

  protected:
    HashFunction() = default;
};

}  // namespace quill::crypto
