// Bounds-checked reading and writing of the SSH wire forms that carry numbers:
// uint32, length-prefixed strings, mpints (SSH-2) and the SSH-1 bit-counted
// multi-precision form. Every read checks the remaining length first and
// reports a PkError; a failed read leaves the output untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/bignum/bigint.h"
#include "crypto/bignum/pk_error.h"

namespace quill::crypto {

class WireReader final {
  public:
    explicit WireReader(std::span<const std::uint8_t> data) : data_(data) {}

    PkError read_u8(std::uint8_t& out);
    PkError read_u16(std::uint16_t& out);
    PkError read_u32(std::uint32_t& out);
    // A uint32 length and that many bytes; out views the reader's buffer.
    PkError read_string(std::span<const std::uint8_t>& out);
    // An SSH-2 mpint that must be non-negative, minimally encoded and at most
    // max_bytes long (sign byte included).
    PkError read_mpint(BigInt& out, std::size_t max_bytes = kMaxMpintBytes);
    // An SSH-1 number: a uint16 bit count, then ceil(bits / 8) bytes whose
    // value must not exceed that many bits.
    PkError read_mpint1(BigInt& out, std::size_t max_bits = kMaxPublicKeyBits);
    // A string that must equal `expected` (an algorithm name); wrong_type
    // when it is another one.
    PkError read_name(std::string_view expected);
    // Raw bytes of a known length.
    PkError read_bytes(std::size_t n, std::span<const std::uint8_t>& out);

    std::size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ == data_.size(); }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// True when the bytes spell exactly the text.
bool equals_text(std::span<const std::uint8_t> bytes, std::string_view text);

// The body of an SSH-2 mpint (no length prefix): minimal two's-complement
// big-endian, with a zero byte in front when the top bit would be set; zero
// is empty.
std::vector<std::uint8_t> mpint_body(const BigInt& value);
// Strict decoding of an mpint body, as read_mpint checks it.
PkError decode_mpint_body(std::span<const std::uint8_t> body, BigInt& out,
                          std::size_t max_bytes = kMaxMpintBytes);

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value);
void append_string(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
void append_string(std::vector<std::uint8_t>& out, std::string_view text);
// uint32 length followed by mpint_body(value).
void append_mpint(std::vector<std::uint8_t>& out, const BigInt& value);
// uint16 bit count followed by the minimal unsigned bytes.
void append_mpint1(std::vector<std::uint8_t>& out, const BigInt& value);

}  // namespace quill::crypto
