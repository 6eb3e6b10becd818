// The EBCDIC translation of the representation type E: a fixed
// ASCII-to-EBCDIC table and its exact inverse. 0x17 ends a line.
#pragma once

#include <cstdint>

namespace quill::ftpclient {

inline constexpr std::uint8_t kEbcdicLineEnd = 0x17;

std::uint8_t ascii_to_ebcdic(std::uint8_t b);
std::uint8_t ebcdic_to_ascii(std::uint8_t b);

}  // namespace quill::ftpclient
