#include "crypto/zlib/decode_table.h"

#include <algorithm>
#include <array>

#include "crypto/zlib/tables.h"

namespace quill::crypto::zlib {
namespace {

std::uint32_t leaf(unsigned symbol, unsigned len, CodeUse use) {
    switch (use) {
        case CodeUse::CodeLengths:
            return make_entry(len, 0, kKindLiteral, symbol);
        case CodeUse::Dist:
            if (symbol >= kDistSymbols) {
                return make_entry(len, 0, kKindInvalid, 0);
            }
            return make_entry(len, kDistExtra[symbol], kKindLength, kDistBase[symbol]);
        case CodeUse::LitLen:
            if (symbol < 256) {
                return make_entry(len, 0, kKindLiteral, symbol);
            }
            if (symbol == kEndOfBlock) {
                return make_entry(len, 0, kKindEnd, 0);
            }
            if (symbol >= 286) {
                return make_entry(len, 0, kKindInvalid, 0);
            }
            return make_entry(len, kLengthExtra[symbol - 257], kKindLength,
                              kLengthBase[symbol - 257]);
    }
    return make_entry(len, 0, kKindInvalid, 0);
}

unsigned reverse_bits(unsigned code, unsigned len) {
    unsigned r = 0;
    for (unsigned i = 0; i < len; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

}  // namespace

bool build_decode_table(std::span<const std::uint8_t> lengths, CodeUse use, unsigned primary,
                        DecodeTable& table) {
    std::array<unsigned, kMaxCodeBits + 1> count{};
    unsigned max_len = 0;
    unsigned used = 0;
    for (auto l : lengths) {
        if (l > kMaxCodeBits) {
            return false;
        }
        if (l != 0) {
            ++count[l];
            ++used;
            max_len = std::max<unsigned>(max_len, l);
        }
    }
    // Kraft sum: over-subscribed codes are never valid; incomplete ones only
    // as a single code of one bit (a distance code with one distance, or a
    // block without matches), as decoders have always accepted.
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        left <<= 1;
        left -= static_cast<int>(count[len]);
        if (left < 0) {
            return false;
        }
    }
    if (left > 0 && !(used == 1 && max_len == 1) && used != 0) {
        return false;
    }
    if (used == 0 && use != CodeUse::Dist) {
        return false;
    }

    table.primary = primary;
    const unsigned psize = 1u << primary;
    table.entries.assign(psize, make_entry(1, 0, kKindInvalid, 0));

    std::array<unsigned, kMaxCodeBits + 2> next{};
    unsigned code = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    next[0] = 0;
    count[0] = 0;
    // Codes in canonical order: by length, then by symbol.
    struct Code {
        unsigned symbol;
        unsigned len;
        unsigned rev;
    };
    std::vector<Code> codes;
    codes.reserve(used);
    for (unsigned s = 0; s < lengths.size(); ++s) {
        const unsigned len = lengths[s];
        if (len != 0) {
            codes.push_back({s, len, reverse_bits(next[len]++, len)});
        }
    }
    // Short codes fill the primary table directly.
    for (const Code& c : codes) {
        if (c.len <= primary) {
            const std::uint32_t e = leaf(c.symbol, c.len, use);
            for (unsigned i = c.rev; i < psize; i += 1u << c.len) {
                table.entries[i] = e;
            }
        }
    }
    // Long codes: one subtable per primary prefix, as wide as its longest code.
    std::vector<unsigned> sub_bits(psize, 0);
    for (const Code& c : codes) {
        if (c.len > primary) {
            const unsigned prefix = c.rev & (psize - 1);
            sub_bits[prefix] = std::max(sub_bits[prefix], c.len - primary);
        }
    }
    for (unsigned prefix = 0; prefix < psize; ++prefix) {
        if (sub_bits[prefix] == 0) {
            continue;
        }
        const auto offset = static_cast<std::uint32_t>(table.entries.size());
        table.entries[prefix] = make_entry(primary, sub_bits[prefix], kKindLink, offset);
        table.entries.resize(offset + (1u << sub_bits[prefix]),
                             make_entry(primary + 1, 0, kKindInvalid, 0));
    }
    for (const Code& c : codes) {
        if (c.len > primary) {
            const unsigned prefix = c.rev & (psize - 1);
            const std::uint32_t link = table.entries[prefix];
            const unsigned sb = entry_extra(link);
            const unsigned base = entry_value(link);
            const std::uint32_t e = leaf(c.symbol, c.len, use);
            for (unsigned i = c.rev >> primary; i < (1u << sb); i += 1u << (c.len - primary)) {
                table.entries[base + i] = e;
            }
        }
    }
    return true;
}

}  // namespace quill::crypto::zlib
