// The compressor keeps a 64 KiB window (two halves of 32 KiB that slide),
// finds matches through hash chains of 3-byte prefixes, and chooses matches
// greedily (levels 1-3) or lazily (levels 4-9), with the level table that
// the zlib format's reference settings made common. Blocks are closed every
// 16383 symbols and sent as stored, fixed or dynamic Huffman, whichever is
// smallest.
#include "crypto/zlib/deflate.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "crypto/zlib/adler32.h"
#include "crypto/zlib/huffman.h"
#include "crypto/zlib/tables.h"

namespace quill::crypto::zlib {
namespace {

constexpr unsigned kWindowMask = kWindowSize - 1;
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr unsigned kMaxDist = kWindowSize - kMinLookahead;
constexpr unsigned kTooFar = 4096;
constexpr unsigned kHashBits = 15;
constexpr unsigned kHashSize = 1u << kHashBits;
constexpr unsigned kSymbolBufferSize = 16384;
constexpr unsigned kMaxStored = 65535;
// Bytes past the window that matching may read (then clamps).
constexpr unsigned kWindowPad = kMaxMatch + 16;

struct LevelConfig {
    std::uint16_t good;   // reduce the chain search when a match this long exists
    std::uint16_t lazy;   // do not look for a better match beyond this length
    std::uint16_t nice;   // stop at a match this long
    std::uint16_t chain;  // longest chain walked
    bool lazy_matching;
};

constexpr std::array<LevelConfig, 10> kLevels = {{
    {0, 0, 0, 0, false},
    {4, 4, 8, 4, false},
    {4, 5, 16, 8, false},
    {4, 6, 32, 32, false},
    {4, 4, 16, 16, true},
    {8, 16, 32, 32, true},
    {8, 16, 128, 128, true},
    {8, 32, 128, 256, true},
    {32, 128, 258, 1024, true},
    {32, 258, 258, 4096, true},
}};

struct CodeTables {
    std::array<std::uint8_t, 256> length_code{};  // match length - 3 -> length symbol - 257
    std::array<std::uint8_t, 512> dist_code{};    // see dist_symbol()
    std::array<std::uint16_t, kLitLenSymbols> fixed_codes{};
    std::array<std::uint8_t, kLitLenSymbols> fixed_lengths{};
    std::array<std::uint16_t, kDistSymbols> fixed_dist_codes{};
    std::array<std::uint8_t, kDistSymbols> fixed_dist_lengths{};

    CodeTables() {
        for (unsigned code = 0; code < 29; ++code) {
            const unsigned span = 1u << kLengthExtra[code];
            for (unsigned k = 0; k < span; ++k) {
                const unsigned len = kLengthBase[code] + k - 3;
                if (len < 256) {
                    length_code[len] = static_cast<std::uint8_t>(code);
                }
            }
        }
        length_code[255] = 28;  // 258 has a code of its own
        for (unsigned code = 0; code < kDistSymbols; ++code) {
            const unsigned span = 1u << kDistExtra[code];
            for (unsigned k = 0; k < span; ++k) {
                const unsigned d = kDistBase[code] + k - 1;
                if (d < 256) {
                    dist_code[d] = static_cast<std::uint8_t>(code);
                } else {
                    dist_code[256 + (d >> 7)] = static_cast<std::uint8_t>(code);
                }
            }
        }
        fixed_lengths = fixed_litlen_lengths();
        build_codes(fixed_lengths, fixed_codes);
        fixed_dist_lengths.fill(5);
        build_codes(fixed_dist_lengths, fixed_dist_codes);
    }
};

const CodeTables& tables() {
    static const CodeTables t;
    return t;
}

inline unsigned dist_symbol(const CodeTables& t, unsigned dist_minus_1) {
    return dist_minus_1 < 256 ? t.dist_code[dist_minus_1] : t.dist_code[256 + (dist_minus_1 >> 7)];
}

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline unsigned hash3(const std::uint8_t* p) {
    return ((load32(p) & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - kHashBits);
}

// Appends bits to a byte vector, lowest bit first.
class BitWriter {
public:
    void attach(std::vector<std::uint8_t>* out) {
        out_ = out;
        pos_ = out->size();
    }
    // Makes room for `bytes` more output bytes (plus slack for word stores).
    void reserve(std::size_t bytes) {
        if (out_->size() < pos_ + bytes + 16) {
            out_->resize(std::max(out_->size() * 2, pos_ + bytes + 16));
        }
    }
    inline void put(std::uint64_t bits, unsigned count) {
        buf_ |= bits << used_;
        used_ += count;
        if (used_ >= 32) {
            std::uint8_t* p = out_->data() + pos_;
            const auto w = static_cast<std::uint32_t>(buf_);
            std::memcpy(p, &w, 4);
            pos_ += 4;
            buf_ >>= 32;
            used_ -= 32;
        }
    }
    void align() {
        while (used_ > 0) {
            (*out_)[pos_++] = static_cast<std::uint8_t>(buf_);
            buf_ >>= 8;
            used_ = used_ >= 8 ? used_ - 8 : 0;
        }
        buf_ = 0;
    }
    void bytes(const std::uint8_t* p, std::size_t n) {
        if (n == 0) {
            return;
        }
        std::memcpy(out_->data() + pos_, p, n);
        pos_ += n;
    }
    // Leaves whole bytes in the vector; partial bits stay for the next call.
    void detach() {
        out_->resize(pos_);
        out_ = nullptr;
    }
    unsigned pending_bits() const { return used_; }
    void reset() {
        buf_ = 0;
        used_ = 0;
    }

private:
    std::vector<std::uint8_t>* out_ = nullptr;
    std::size_t pos_ = 0;
    std::uint64_t buf_ = 0;
    unsigned used_ = 0;
};

}  // namespace

struct Deflater::State {
    int level;
    Format format;
    LevelConfig cfg;
    bool header_written = false;
    bool finished = false;
    bool stored_only = false;
    std::uint32_t adler = 1;

    std::vector<std::uint8_t> window;
    std::vector<std::uint16_t> head;
    std::vector<std::uint16_t> prev;
    unsigned strstart = 0;
    unsigned fill = 0;          // valid bytes in the window
    long block_start = 0;       // window position where the current block began
    unsigned match_length = kMinMatch - 1;
    unsigned match_start = 0;
    unsigned prev_length = kMinMatch - 1;
    unsigned prev_match = 0;
    bool match_available = false;
    unsigned insert_pending = 0;  // positions still to be hashed (fast levels)

    std::vector<std::uint8_t> sym_lc;
    std::vector<std::uint16_t> sym_dist;
    unsigned sym_count = 0;
    std::array<std::uint32_t, kLitLenSymbols> lit_freq{};
    std::array<std::uint32_t, kDistSymbols> dist_freq{};

    BitWriter bits;

    State(int lvl, Format fmt) : level(lvl), format(fmt), cfg(kLevels[static_cast<unsigned>(lvl)]) {
        window.assign(2 * kWindowSize + kWindowPad, 0);
        head.assign(kHashSize, 0);
        prev.assign(kWindowSize, 0);
        sym_lc.resize(kSymbolBufferSize);
        sym_dist.resize(kSymbolBufferSize);
    }

    unsigned lookahead() const { return fill - strstart; }

    void slide() {
        std::memmove(window.data(), window.data() + kWindowSize, kWindowSize);
        std::memset(window.data() + kWindowSize, 0, kWindowSize);
        strstart -= kWindowSize;
        fill -= kWindowSize;
        match_start = match_start >= kWindowSize ? match_start - kWindowSize : 0;
        block_start -= static_cast<long>(kWindowSize);
        for (auto& h : head) {
            h = h >= kWindowSize ? static_cast<std::uint16_t>(h - kWindowSize) : 0;
        }
        for (auto& p : prev) {
            p = p >= kWindowSize ? static_cast<std::uint16_t>(p - kWindowSize) : 0;
        }
    }

    // Moves input into the window; returns the bytes taken.
    std::size_t take_input(const std::uint8_t* data, std::size_t size) {
        if (strstart >= 2 * kWindowSize - kMinLookahead && fill >= 2 * kWindowSize - kMinLookahead) {
            slide();
        }
        const std::size_t room = 2 * kWindowSize - fill;
        const std::size_t n = std::min(room, size);
        std::memcpy(window.data() + fill, data, n);
        fill += static_cast<unsigned>(n);
        return n;
    }

    inline unsigned insert(unsigned pos) {
        const unsigned h = hash3(window.data() + pos);
        const unsigned old = head[h];
        prev[pos & kWindowMask] = static_cast<std::uint16_t>(old);
        head[h] = static_cast<std::uint16_t>(pos);
        return old;
    }

    unsigned longest_match(unsigned cur) {
        unsigned chain = cfg.chain;
        unsigned best = prev_length;
        const unsigned look = lookahead();
        unsigned nice = std::min<unsigned>(cfg.nice, look);
        if (prev_length >= cfg.good) {
            chain >>= 2;
        }
        const unsigned limit = strstart > kMaxDist ? strstart - kMaxDist : 0;
        const std::uint8_t* scan = window.data() + strstart;
        do {
            const std::uint8_t* m = window.data() + cur;
            if (m[best] != scan[best] || m[best - 1] != scan[best - 1] || m[0] != scan[0] ||
                m[1] != scan[1]) {
                continue;
            }
            unsigned len = 2;
            while (len < kMaxMatch) {
                const std::uint64_t x = load64(scan + len) ^ load64(m + len);
                if (x != 0) {
                    len += static_cast<unsigned>(__builtin_ctzll(x)) >> 3;
                    break;
                }
                len += 8;
            }
            len = std::min(len, kMaxMatch);
            if (len > best) {
                match_start = cur;
                best = len;
                if (len >= nice) {
                    break;
                }
            }
        } while ((cur = prev[cur & kWindowMask]) > limit && --chain != 0);
        return std::min(best, look);
    }

    inline bool record_literal(std::uint8_t c) {
        sym_lc[sym_count] = c;
        sym_dist[sym_count] = 0;
        ++sym_count;
        ++lit_freq[c];
        return sym_count == kSymbolBufferSize - 1;
    }

    inline bool record_match(unsigned dist, unsigned len) {
        const CodeTables& t = tables();
        sym_lc[sym_count] = static_cast<std::uint8_t>(len - kMinMatch);
        sym_dist[sym_count] = static_cast<std::uint16_t>(dist);
        ++sym_count;
        ++lit_freq[257 + t.length_code[len - kMinMatch]];
        ++dist_freq[dist_symbol(t, dist - 1)];
        return sym_count == kSymbolBufferSize - 1;
    }

    // Matches for as long as the window holds enough lookahead (or, when
    // flushing, to its end).
    void run(bool flushing) {
        if (cfg.lazy_matching) {
            run_lazy(flushing);
        } else {
            run_greedy(flushing);
        }
    }

    void run_greedy(bool flushing) {
        for (;;) {
            const unsigned look = lookahead();
            if (look < kMinLookahead && (!flushing || look == 0)) {
                return;
            }
            unsigned hash_head = 0;
            if (look >= kMinMatch) {
                hash_head = insert(strstart);
            }
            match_length = 0;
            if (hash_head != 0 && strstart - hash_head <= kMaxDist) {
                prev_length = kMinMatch - 1;
                match_length = longest_match(hash_head);
            }
            bool full;
            if (match_length >= kMinMatch) {
                full = record_match(strstart - match_start, match_length);
                const unsigned after = look - match_length;
                if (match_length <= cfg.lazy && after >= kMinMatch) {
                    for (unsigned k = 1; k < match_length; ++k) {
                        insert(strstart + k);
                    }
                }
                strstart += match_length;
            } else {
                full = record_literal(window[strstart]);
                ++strstart;
            }
            if (full) {
                flush_block(false);
            }
        }
    }

    void run_lazy(bool flushing) {
        for (;;) {
            const unsigned look = lookahead();
            if (look < kMinLookahead && (!flushing || look == 0)) {
                break;
            }
            unsigned hash_head = 0;
            if (look >= kMinMatch) {
                hash_head = insert(strstart);
            }
            prev_length = match_length;
            prev_match = match_start;
            match_length = kMinMatch - 1;
            if (hash_head != 0 && prev_length < cfg.lazy && strstart - hash_head <= kMaxDist) {
                match_length = longest_match(hash_head);
                if (match_length == kMinMatch && strstart - match_start > kTooFar) {
                    match_length = kMinMatch - 1;
                }
            }
            if (prev_length >= kMinMatch && match_length <= prev_length) {
                const unsigned max_insert = strstart + look - kMinMatch;
                const bool full = record_match(strstart - 1 - prev_match, prev_length);
                for (unsigned k = 1; k + 1 < prev_length; ++k) {
                    if (strstart + k <= max_insert) {
                        insert(strstart + k);
                    }
                }
                strstart += prev_length - 1;
                match_available = false;
                match_length = kMinMatch - 1;
                if (full) {
                    flush_block(false);
                }
            } else if (match_available) {
                if (record_literal(window[strstart - 1])) {
                    flush_block(false);
                }
                ++strstart;
            } else {
                match_available = true;
                ++strstart;
            }
        }
        if (flushing && match_available) {
            record_literal(window[strstart - 1]);
            match_available = false;
        }
    }

    // --- block output ---------------------------------------------------

    struct Tree {
        std::array<std::uint8_t, kLitLenSymbols> lit_len{};
        std::array<std::uint16_t, kLitLenSymbols> lit_code{};
        std::array<std::uint8_t, kDistSymbols> dist_len{};
        std::array<std::uint16_t, kDistSymbols> dist_code{};
    };

    // Run-length coded code lengths of the dynamic header.
    struct Header {
        unsigned hlit = 257;
        unsigned hdist = 1;
        unsigned hclen = 4;
        std::array<std::uint8_t, 19> bl_len{};
        std::array<std::uint16_t, 19> bl_code{};
        std::vector<std::uint8_t> ops;     // symbol 0-18
        std::vector<std::uint8_t> extras;  // repeat counts for 16/17/18
        std::uint64_t size_bits = 0;
    };

    static void rle(const std::uint8_t* lens, unsigned n, Header& h,
                    std::array<std::uint32_t, 19>& freq) {
        unsigned i = 0;
        while (i < n) {
            const std::uint8_t cur = lens[i];
            unsigned run = 1;
            while (i + run < n && lens[i + run] == cur) {
                ++run;
            }
            i += run;
            if (cur == 0) {
                while (run >= 11) {
                    const unsigned r = std::min(run, 138u);
                    h.ops.push_back(18);
                    h.extras.push_back(static_cast<std::uint8_t>(r - 11));
                    ++freq[18];
                    run -= r;
                }
                if (run >= 3) {
                    h.ops.push_back(17);
                    h.extras.push_back(static_cast<std::uint8_t>(run - 3));
                    ++freq[17];
                    run = 0;
                }
            } else {
                h.ops.push_back(cur);
                h.extras.push_back(0);
                ++freq[cur];
                --run;
                while (run >= 3) {
                    const unsigned r = std::min(run, 6u);
                    h.ops.push_back(16);
                    h.extras.push_back(static_cast<std::uint8_t>(r - 3));
                    ++freq[16];
                    run -= r;
                }
            }
            while (run-- > 0) {
                h.ops.push_back(cur);
                h.extras.push_back(0);
                ++freq[cur];
            }
        }
    }

    void build_tree(Tree& t, Header& h) {
        lit_freq[kEndOfBlock] = 1;
        // Each code needs two symbols so that every decoder accepts it.
        auto ensure_two = [](auto& freq, unsigned limit) {
            unsigned used = 0;
            for (unsigned s = 0; s < limit; ++s) {
                used += freq[s] != 0;
            }
            for (unsigned s = 0; used < 2 && s < limit; ++s) {
                if (freq[s] == 0) {
                    freq[s] = 1;
                    ++used;
                }
            }
        };
        std::array<std::uint32_t, kLitLenSymbols> lf = lit_freq;
        std::array<std::uint32_t, kDistSymbols> df = dist_freq;
        ensure_two(lf, 286);
        ensure_two(df, kDistSymbols);
        build_lengths(std::span<const std::uint32_t>(lf.data(), 286), kMaxCodeBits,
                      std::span<std::uint8_t>(t.lit_len.data(), 286));
        build_lengths(df, kMaxCodeBits, t.dist_len);
        build_codes(t.lit_len, t.lit_code);
        build_codes(t.dist_len, t.dist_code);

        h.hlit = 286;
        while (h.hlit > 257 && t.lit_len[h.hlit - 1] == 0) {
            --h.hlit;
        }
        h.hdist = kDistSymbols;
        while (h.hdist > 1 && t.dist_len[h.hdist - 1] == 0) {
            --h.hdist;
        }
        std::array<std::uint8_t, 286 + kDistSymbols> all{};
        std::copy_n(t.lit_len.begin(), h.hlit, all.begin());
        std::copy_n(t.dist_len.begin(), h.hdist, all.begin() + h.hlit);
        std::array<std::uint32_t, 19> blf{};
        h.ops.clear();
        h.extras.clear();
        rle(all.data(), h.hlit + h.hdist, h, blf);
        build_lengths(blf, kMaxCodeLengthBits, h.bl_len);
        build_codes(h.bl_len, h.bl_code);
        h.hclen = 19;
        while (h.hclen > 4 && h.bl_len[kCodeLengthOrder[h.hclen - 1]] == 0) {
            --h.hclen;
        }
        h.size_bits = 5 + 5 + 4 + 3ull * h.hclen;
        for (std::size_t k = 0; k < h.ops.size(); ++k) {
            const unsigned op = h.ops[k];
            h.size_bits += h.bl_len[op] + (op == 16 ? 2 : op == 17 ? 3 : op == 18 ? 7 : 0);
        }
    }

    std::uint64_t cost(const std::uint8_t* lit_len, const std::uint8_t* dist_len) const {
        std::uint64_t total = 0;
        for (unsigned s = 0; s < 286; ++s) {
            if (lit_freq[s] != 0) {
                total += static_cast<std::uint64_t>(lit_freq[s]) *
                        (lit_len[s] + (s > 256 ? kLengthExtra[s - 257] : 0));
            }
        }
        for (unsigned s = 0; s < kDistSymbols; ++s) {
            total += static_cast<std::uint64_t>(dist_freq[s]) * (dist_len[s] + kDistExtra[s]);
        }
        return total;
    }

    void write_symbols(const std::uint16_t* lcode, const std::uint8_t* llen,
                       const std::uint16_t* dcode, const std::uint8_t* dlen) {
        const CodeTables& t = tables();
        bits.reserve(static_cast<std::size_t>(sym_count) * 6 + 8);
        for (unsigned i = 0; i < sym_count; ++i) {
            const unsigned dist = sym_dist[i];
            const unsigned lc = sym_lc[i];
            if (dist == 0) {
                bits.put(lcode[lc], llen[lc]);
            } else {
                const unsigned code = t.length_code[lc];
                const unsigned sym = 257 + code;
                bits.put(lcode[sym] | (static_cast<std::uint64_t>(lc + 3 - kLengthBase[code])
                                       << llen[sym]),
                         llen[sym] + kLengthExtra[code]);
                const unsigned dsym = dist_symbol(t, dist - 1);
                bits.put(dcode[dsym] |
                             (static_cast<std::uint64_t>(dist - kDistBase[dsym]) << dlen[dsym]),
                         dlen[dsym] + kDistExtra[dsym]);
            }
        }
        bits.put(lcode[kEndOfBlock], llen[kEndOfBlock]);
    }

    void write_stored(const std::uint8_t* data, std::size_t len, bool last) {
        bits.reserve(len + 5 * (len / kMaxStored + 1) + 8);
        do {
            const std::size_t n = std::min<std::size_t>(len, kMaxStored);
            const bool final_piece = last && n == len;
            bits.put(final_piece ? 1 : 0, 3);
            bits.align();
            const std::uint8_t hdr[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                         static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
            bits.bytes(hdr, 4);
            bits.bytes(data, n);
            data += n;
            len -= n;
        } while (len > 0);
    }

    void flush_block(bool last) {
        const long stored_len = static_cast<long>(strstart) - block_start;
        const bool stored_possible =
            block_start >= 0 && stored_len >= 0 && stored_len <= static_cast<long>(kMaxStored);
        Tree tree;
        Header header;
        build_tree(tree, header);
        const CodeTables& t = tables();
        const std::uint64_t dyn_bits = cost(tree.lit_len.data(), tree.dist_len.data()) + header.size_bits;
        const std::uint64_t fixed_bits =
            cost(t.fixed_lengths.data(), t.fixed_dist_lengths.data());
        std::uint64_t opt_bytes = (dyn_bits + 3 + 7) >> 3;
        const std::uint64_t fixed_bytes = (fixed_bits + 3 + 7) >> 3;
        if (fixed_bytes <= opt_bytes) {
            opt_bytes = fixed_bytes;
        }
        bits.reserve(512);
        if (stored_possible && static_cast<std::uint64_t>(stored_len) + 4 <= opt_bytes) {
            write_stored(window.data() + block_start, static_cast<std::size_t>(stored_len), last);
        } else if (fixed_bytes == opt_bytes) {
            bits.put(last ? 3 : 2, 3);
            write_symbols(t.fixed_codes.data(), t.fixed_lengths.data(), t.fixed_dist_codes.data(),
                          t.fixed_dist_lengths.data());
        } else {
            bits.put(last ? 5 : 4, 3);
            bits.put(header.hlit - 257, 5);
            bits.put(header.hdist - 1, 5);
            bits.put(header.hclen - 4, 4);
            for (unsigned k = 0; k < header.hclen; ++k) {
                bits.put(header.bl_len[kCodeLengthOrder[k]], 3);
            }
            bits.reserve(header.ops.size() * 3 + 8);
            for (std::size_t k = 0; k < header.ops.size(); ++k) {
                const unsigned op = header.ops[k];
                bits.put(header.bl_code[op], header.bl_len[op]);
                if (op >= 16) {
                    bits.put(header.extras[k], op == 16 ? 2 : op == 17 ? 3 : 7);
                }
            }
            write_symbols(tree.lit_code.data(), tree.lit_len.data(), tree.dist_code.data(),
                          tree.dist_len.data());
        }
        sym_count = 0;
        lit_freq.fill(0);
        dist_freq.fill(0);
        block_start = strstart;
    }

    void write_header() {
        if (format == Format::Zlib) {
            // CMF: deflate with a 32 KiB window; FLG: level class, check bits.
            const unsigned cmf = 0x78;
            const unsigned lvl = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
            unsigned flg = lvl << 6;
            flg += 31 - ((cmf << 8) + flg) % 31;
            const std::uint8_t hdr[2] = {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
            bits.reserve(2);
            bits.bytes(hdr, 2);
        }
        header_written = true;
    }

    void write_trailer() {
        bits.reserve(16);
        bits.align();
        if (format == Format::Zlib) {
            const std::uint8_t t[4] = {static_cast<std::uint8_t>(adler >> 24),
                                       static_cast<std::uint8_t>(adler >> 16),
                                       static_cast<std::uint8_t>(adler >> 8),
                                       static_cast<std::uint8_t>(adler)};
            bits.reserve(4);
            bits.bytes(t, 4);
        }
    }

    // Stored-only mode (level 0, or compression disabled): input goes out as
    // stored blocks when flushed.
    std::vector<std::uint8_t> stored_pending;

    void compress_stored(std::span<const std::uint8_t> input, Flush flush) {
        stored_pending.insert(stored_pending.end(), input.begin(), input.end());
        if (flush == Flush::None) {
            while (stored_pending.size() >= kMaxStored) {
                write_stored(stored_pending.data(), kMaxStored, false);
                stored_pending.erase(stored_pending.begin(), stored_pending.begin() + kMaxStored);
            }
            return;
        }
        if (!stored_pending.empty() || flush == Flush::Finish) {
            write_stored(stored_pending.data(), stored_pending.size(), flush == Flush::Finish);
        }
        stored_pending.clear();
    }
};

Deflater::Deflater(int level, Format format)
    : s_(std::make_unique<State>(level < 0 || level > 9 ? 6 : level, format)) {
    s_->stored_only = s_->level == 0;
}

Deflater::~Deflater() = default;

bool Deflater::finished() const { return s_->finished; }

void Deflater::reset() {
    const int level = s_->level;
    const Format format = s_->format;
    s_ = std::make_unique<State>(level, format);
    s_->stored_only = level == 0;
}

void Deflater::compress(std::span<const std::uint8_t> input, Flush flush,
                        std::vector<std::uint8_t>& out) {
    State& s = *s_;
    if (s.finished) {
        return;
    }
    s.bits.attach(&out);
    if (!s.header_written) {
        s.write_header();
    }
    s.adler = adler32(s.adler, input.data(), input.size());

    if (s.stored_only) {
        if (s.level != 0 && (s.strstart < s.fill || s.sym_count > 0)) {
            // Compression was switched off with data still in the window.
            s.run(true);
            s.flush_block(false);
            s.strstart = s.fill;
        }
        s.compress_stored(input, flush);
    } else {
        const std::uint8_t* p = input.data();
        std::size_t left = input.size();
        while (left > 0) {
            const std::size_t n = s.take_input(p, left);
            p += n;
            left -= n;
            s.run(false);
        }
        if (flush != Flush::None) {
            s.run(true);
            if (s.sym_count > 0 || flush == Flush::Finish || s.block_start != static_cast<long>(s.strstart)) {
                s.flush_block(flush == Flush::Finish);
            }
        }
    }
    if (flush == Flush::Sync) {
        // An empty stored block ends the output on a byte boundary.
        s.bits.reserve(8);
        s.bits.put(0, 3);
        s.bits.align();
        const std::uint8_t marker[4] = {0, 0, 0xFF, 0xFF};
        s.bits.bytes(marker, 4);
    } else if (flush == Flush::Finish) {
        s.write_trailer();
        s.finished = true;
    }
    s.bits.detach();
}

std::size_t Deflater::disable_compression() {
    State& s = *s_;
    if (!s.stored_only) {
        s.stored_only = true;
    }
    // A string of n bytes then costs n plus a 5-byte stored block header and
    // the 5-byte empty block of the flush that ends the packet.
    return 10;
}

std::vector<std::uint8_t> deflate_all(std::span<const std::uint8_t> input, int level, Format format) {
    Deflater d(level, format);
    std::vector<std::uint8_t> out;
    out.reserve(input.size() / 2 + 64);
    d.compress(input, Flush::Finish, out);
    return out;
}

}  // namespace quill::crypto::zlib
