// Code lengths come from package-merge, which gives the optimal prefix code
// under a length limit directly, so no after-the-fact repair of over-long
// codes is needed.
#include "crypto/zlib/huffman.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace quill::crypto::zlib {
namespace {

constexpr unsigned kMaxSymbols = 288;
constexpr unsigned kMaxBits = 15;

// A node of one package-merge level: a leaf (symbol index into the sorted
// list) or a package of two nodes of the level below.
struct Node {
    std::uint64_t weight;
    std::int16_t left;   // index in the level below, or -1 for a leaf
    std::int16_t right;
    std::int16_t leaf;   // sorted leaf index when a leaf
};

}  // namespace

void build_lengths(std::span<const std::uint32_t> freqs, unsigned max_bits,
                   std::span<std::uint8_t> lengths) {
    assert(freqs.size() <= kMaxSymbols && max_bits <= kMaxBits);
    std::fill(lengths.begin(), lengths.end(), 0);

    std::array<std::uint16_t, kMaxSymbols> order{};
    unsigned n = 0;
    for (unsigned s = 0; s < freqs.size(); ++s) {
        if (freqs[s] != 0) {
            order[n++] = static_cast<std::uint16_t>(s);
        }
    }
    if (n == 0) {
        return;
    }
    if (n == 1) {
        lengths[order[0]] = 1;
        return;
    }
    std::stable_sort(order.begin(), order.begin() + n,
                     [&](std::uint16_t a, std::uint16_t b) { return freqs[a] < freqs[b]; });

    // levels[l] holds the merged list of level l (leaves plus packages of
    // level l-1), sorted by weight. Level 0 is the leaves alone.
    static thread_local std::array<std::array<Node, 2 * kMaxSymbols>, kMaxBits> levels;
    std::array<unsigned, kMaxBits> sizes{};
    for (unsigned i = 0; i < n; ++i) {
        levels[0][i] = Node{freqs[order[i]], -1, -1, static_cast<std::int16_t>(i)};
    }
    sizes[0] = n;
    for (unsigned l = 1; l < max_bits; ++l) {
        const auto& below = levels[l - 1];
        auto& cur = levels[l];
        unsigned li = 0;                  // next leaf
        unsigned pi = 0;                  // next pair start in `below`
        unsigned out = 0;
        const unsigned pairs = sizes[l - 1] / 2;
        while (li < n || pi < pairs) {
            const bool take_leaf =
                pi >= pairs ||
                (li < n && freqs[order[li]] <= below[2 * pi].weight + below[2 * pi + 1].weight);
            if (take_leaf) {
                cur[out++] = Node{freqs[order[li]], -1, -1, static_cast<std::int16_t>(li)};
                ++li;
            } else {
                cur[out++] = Node{below[2 * pi].weight + below[2 * pi + 1].weight,
                                  static_cast<std::int16_t>(2 * pi),
                                  static_cast<std::int16_t>(2 * pi + 1), -1};
                ++pi;
            }
        }
        sizes[l] = out;
    }

    // The first 2n-2 nodes of the top level form the code; every time a leaf
    // appears inside them (directly or inside packages) its code grows by one.
    std::array<std::uint8_t, kMaxSymbols> depth{};
    std::array<unsigned, kMaxBits> take{};
    take[max_bits - 1] = 2 * n - 2;
    for (unsigned l = max_bits; l-- > 0;) {
        unsigned packages = 0;
        for (unsigned i = 0; i < take[l]; ++i) {
            const Node& node = levels[l][i];
            if (node.left < 0) {
                ++depth[static_cast<unsigned>(node.leaf)];
            } else {
                ++packages;
            }
        }
        if (l > 0) {
            take[l - 1] = 2 * packages;
        }
    }
    for (unsigned i = 0; i < n; ++i) {
        lengths[order[i]] = depth[i];
    }
}

void build_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    for (auto len : lengths) {
        ++count[len];
    }
    count[0] = 0;
    std::array<std::uint16_t, kMaxBits + 2> next{};
    std::uint32_t code = 0;
    for (unsigned bits = 1; bits <= kMaxBits; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = static_cast<std::uint16_t>(code);
    }
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const unsigned len = lengths[s];
        if (len == 0) {
            codes[s] = 0;
            continue;
        }
        std::uint32_t c = next[len]++;
        std::uint32_t r = 0;
        for (unsigned b = 0; b < len; ++b) {
            r = (r << 1) | (c & 1);
            c >>= 1;
        }
        codes[s] = static_cast<std::uint16_t>(r);
    }
}

}  // namespace quill::crypto::zlib
