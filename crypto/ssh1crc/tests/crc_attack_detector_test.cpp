#include "crypto/ssh1crc/crc_attack_detector.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <random>

namespace quill::crypto {
namespace {

using Verdict = CrcAttackDetector::Verdict;
constexpr std::size_t kB = CrcAttackDetector::kBlock;

// Independent model of the packet CRC, through zlib: the bare register
// R(0, x) equals ~crc32(0xffffffff, x) in zlib's conditioned form.
std::uint32_t reg_step(std::uint32_t state, std::uint32_t input) {
    const std::uint32_t v = state ^ input;
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 24)};
    return ~static_cast<std::uint32_t>(::crc32(0xffffffffu, b, 4));
}

// The register contribution of a repeated block standing at `pos` in a
// packet of `blocks` blocks (the walk is linear, so contributions add).
std::uint32_t contribution(std::size_t pos, std::size_t blocks) {
    std::uint32_t crc = 0;
    for (std::size_t k = 0; k < blocks; ++k) {
        crc = reg_step(crc, k == pos ? 1 : 0);
        crc = reg_step(crc, 0);
    }
    return crc;
}

// Gaussian elimination over GF(2): a non-empty subset of the candidate
// positions whose contributions XOR to zero (33 candidates always have one).
std::optional<std::vector<std::size_t>> cancelling_subset(const std::vector<std::size_t>& cand,
                                                          std::size_t blocks) {
    struct Row {
        std::uint32_t v;
        std::uint64_t used;  // which candidates were combined into v
    };
    std::vector<Row> basis;
    for (std::size_t i = 0; i < cand.size() && i < 64; ++i) {
        Row r{contribution(cand[i], blocks), std::uint64_t{1} << i};
        for (const auto& b : basis) {
            if ((r.v ^ b.v) < r.v) {  // b's leading bit is set in r
                r.v ^= b.v;
                r.used ^= b.used;
            }
        }
        if (r.v == 0) {
            std::vector<std::size_t> out;
            for (std::size_t k = 0; k < 64; ++k) {
                if ((r.used >> k) & 1) {
                    out.push_back(cand[k]);
                }
            }
            return out;
        }
        basis.push_back(r);
        std::sort(basis.begin(), basis.end(), [](const Row& a, const Row& b) { return a.v > b.v; });
    }
    return std::nullopt;
}

std::vector<std::uint8_t> random_packet(std::size_t blocks, std::mt19937& rng) {
    std::vector<std::uint8_t> p(blocks * kB);
    for (auto& b : p) {
        b = static_cast<std::uint8_t>(rng());
    }
    return p;
}

void put_block(std::vector<std::uint8_t>& p, std::size_t pos, const std::uint8_t* block) {
    std::memcpy(p.data() + pos * kB, block, kB);
}

TEST(CrcAttackDetector, CraftedCompensationPatternIsDetected) {
    std::mt19937 rng(2024);
    for (std::size_t blocks : {64u, 200u, 5000u}) {
        std::vector<std::size_t> cand;
        for (std::size_t k = 0; k < 40; ++k) {
            cand.push_back((k * 7 + 3) % blocks);
        }
        const auto subset = cancelling_subset(cand, blocks);
        ASSERT_TRUE(subset.has_value());
        ASSERT_GE(subset->size(), 2u);
        ASSERT_LE(subset->size(), CrcAttackDetector::kMaxIdentical);

        auto packet = random_packet(blocks, rng);
        const std::uint8_t inserted[kB] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4};
        for (auto pos : *subset) {
            put_block(packet, pos, inserted);
        }
        CrcAttackDetector detector;
        EXPECT_EQ(detector.check(packet), Verdict::attack) << blocks << " blocks";

        // The same copies one position off no longer cancel: not an attack.
        auto near_miss = random_packet(blocks, rng);
        for (auto pos : *subset) {
            put_block(near_miss, pos == subset->back() ? (pos + 1) % blocks : pos, inserted);
        }
        EXPECT_EQ(detector.check(near_miss), Verdict::ok) << blocks << " blocks, near miss";
    }
}

TEST(CrcAttackDetector, NormalTrafficPasses) {
    std::mt19937 rng(7);
    CrcAttackDetector detector;
    // Random ciphertext of many sizes, small (pairwise path) to the maximum
    // (the table grows), reusing one detector as a session would.
    for (std::size_t blocks : {0u, 1u, 2u, 7u, 8u, 100u, 4096u, 20000u, 32768u}) {
        EXPECT_EQ(detector.check(random_packet(blocks, rng)), Verdict::ok) << blocks;
    }
    // An accidental repeat (two equal blocks) is not an attack.
    for (std::size_t blocks : {5u, 300u}) {
        auto p = random_packet(blocks, rng);
        put_block(p, blocks - 1, p.data());
        EXPECT_EQ(detector.check(p), Verdict::ok) << blocks;
    }
}

TEST(CrcAttackDetector, FloodOfRepeatsAndBadLengths) {
    std::mt19937 rng(9);
    CrcAttackDetector detector;
    auto p = random_packet(400, rng);
    const std::uint8_t same[kB] = {9, 9, 9, 9, 9, 9, 9, 9};
    for (std::size_t k = 0; k < 60; ++k) {
        put_block(p, 5 + k * 6, same);
    }
    EXPECT_EQ(detector.check(p), Verdict::flood);

    EXPECT_EQ(detector.check(std::vector<std::uint8_t>(13)), Verdict::bad_length);
    EXPECT_EQ(detector.check(std::vector<std::uint8_t>((CrcAttackDetector::kMaxBlocks + 1) * kB)),
              Verdict::bad_length);
}

}  // namespace
}  // namespace quill::crypto
