// Huffman code construction shared by the compressor: optimal code lengths
// under a length limit, and canonical codes from lengths.
#pragma once

#include <cstdint>
#include <span>

namespace quill::crypto::zlib {

// Fills `lengths` (same size as `freqs`) with optimal code lengths of at most
// `max_bits` bits. Symbols of frequency 0 get length 0. When only one symbol
// is used it gets length 1 (a decoder needs a complete-enough code).
void build_lengths(std::span<const std::uint32_t> freqs, unsigned max_bits,
                   std::span<std::uint8_t> lengths);

// Canonical codes from lengths, bit-reversed as deflate writes them (first
// bit lowest).
void build_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes);

}  // namespace quill::crypto::zlib
