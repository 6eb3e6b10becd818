// The one runner for message-digest vector files (Len/Msg/MD records, as in
// the NIST SHA response files and the packaged RFC 1321 file).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "crypto/core/hash_function.h"
#include "crypto/core/tests/vector_file.h"

namespace quill::crypto::test {

inline void run_hash_records(const std::vector<VectorRecord>& records, HashFunction& h) {
    std::size_t ran = 0;
    for (const auto& r : records) {
        if (!r.has("MD") || !r.has("MSG")) {
            continue;
        }
        auto msg = r.hex("MSG");
        if (r.has("LEN")) {
            msg.resize(static_cast<std::size_t>(r.number("LEN")) / 8);  // "Len = 0" has Msg = 00
        }
        h.update(msg);
        EXPECT_EQ(to_hex(h.final()), to_hex(r.hex("MD"))) << h.name() << " line " << r.line;
        // The same message fed in uneven pieces must agree.
        std::size_t step = 1 + msg.size() / 7;
        for (std::size_t off = 0; off < msg.size(); off += step, step = step * 2 + 1) {
            h.update(std::span(msg).subspan(off, std::min(step, msg.size() - off)));
        }
        EXPECT_EQ(to_hex(h.final()), to_hex(r.hex("MD"))) << h.name() << " pieces, line " << r.line;
        ++ran;
    }
    EXPECT_GT(ran, 0u) << "no digest records";
}

// NIST Monte Carlo records: Seed, then COUNT/MD checkpoints, each the result
// of 1000 chained hashes of the previous three digests.
inline void run_hash_monte(const std::vector<VectorRecord>& records, HashFunction& h) {
    std::vector<std::uint8_t> seed;
    std::size_t ran = 0;
    for (const auto& r : records) {
        if (r.has("SEED")) {
            seed = r.hex("SEED");
            continue;
        }
        if (!r.has("MD") || seed.empty()) {
            continue;
        }
        std::vector<std::uint8_t> md[3] = {seed, seed, seed};
        for (int i = 3; i < 1003; ++i) {
            for (const auto& m : md) {
                h.update(m);
            }
            md[0] = std::move(md[1]);
            md[1] = std::move(md[2]);
            md[2] = h.final();
        }
        seed = md[2];
        EXPECT_EQ(to_hex(seed), to_hex(r.hex("MD"))) << h.name() << " monte line " << r.line;
        ++ran;
    }
    EXPECT_GT(ran, 0u) << "no monte records";
}

// Cross-check against an oracle over random lengths; also checks that
// copy_state forks a prefix correctly.
inline void run_hash_oracle(
    HashFunction& h,
    const std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)>& oracle) {
    std::mt19937 rng(99);
    std::vector<std::uint8_t> buf(20000);
    for (auto& b : buf) {
        b = static_cast<std::uint8_t>(rng());
    }
    for (int i = 0; i < 300; ++i) {
        const std::size_t len = i < 200 ? static_cast<std::size_t>(i) : rng() % buf.size();
        const std::span<const std::uint8_t> msg(buf.data(), len);
        const std::size_t cut = len / 3;
        h.update(msg.first(cut));
        auto fork = h.copy_state();
        fork->update(msg.subspan(cut));
        EXPECT_EQ(to_hex(fork->final()), to_hex(oracle(msg))) << h.name() << " len " << len;
        h.clear();
    }
}

}  // namespace quill::crypto::test
