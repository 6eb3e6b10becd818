// Decoding tables for canonical Huffman codes: one lookup of the next
// `primary` bits gives either the symbol or a link to a second-level table
// for the longer codes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quill::crypto::zlib {

// Entry layout: bits 0-7 code length (or, for a link, the primary bits),
// bits 8-11 extra bits of a length or distance, bits 12-15 kind, bits 16-31
// the value (literal byte, base length, base distance, or subtable offset).
enum EntryKind : std::uint32_t {
    kKindLiteral = 0,
    kKindLength = 1,
    kKindEnd = 2,
    kKindLink = 3,
    kKindInvalid = 4,
};

inline constexpr std::uint32_t entry_length(std::uint32_t e) { return e & 0xFF; }
inline constexpr std::uint32_t entry_extra(std::uint32_t e) { return (e >> 8) & 0xF; }
inline constexpr std::uint32_t entry_kind(std::uint32_t e) { return (e >> 12) & 0xF; }
inline constexpr std::uint32_t entry_value(std::uint32_t e) { return e >> 16; }
// For links: the subtable's index bits are kept in the extra field.
inline constexpr std::uint32_t make_entry(std::uint32_t len, std::uint32_t extra,
                                          std::uint32_t kind, std::uint32_t value) {
    return len | (extra << 8) | (kind << 12) | (value << 16);
}

enum class CodeUse { LitLen, Dist, CodeLengths };

struct DecodeTable {
    unsigned primary = 0;
    std::vector<std::uint32_t> entries;
};

// Builds the table for `lengths`. false when the lengths do not form a
// usable prefix code (over-subscribed, or incomplete where the format does
// not allow it).
bool build_decode_table(std::span<const std::uint8_t> lengths, CodeUse use, unsigned primary,
                        DecodeTable& table);

}  // namespace quill::crypto::zlib
