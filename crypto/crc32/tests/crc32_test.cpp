#include "crypto/crc32/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "crypto/core/tests/vector_file.h"

namespace quill::crypto {
namespace {

using test::path_name;
using test::paths_to_test;

class Crc32Test : public ::testing::TestWithParam<CpuPath> {};

TEST_P(Crc32Test, Vectors) {
    CRYPTO_LOAD_OWN(records, "crc32.vec");
    ASSERT_FALSE(records.empty());
    for (const auto& r : records) {
        const auto msg = r.hex("MSG");
        const auto want = static_cast<std::uint32_t>(std::stoul(r.get("CRC"), nullptr, 16));
        EXPECT_EQ(crc32(msg, 0, GetParam()), want) << "line " << r.line;
    }
}

// zlib as the oracle over lengths around every folding boundary, odd
// alignments and chained calls (which carry the running value through the
// conditioning).
TEST_P(Crc32Test, MatchesZlibOnRandomInput) {
    std::mt19937 rng(1234);
    std::vector<std::uint8_t> buf(70000);
    for (auto& b : buf) {
        b = static_cast<std::uint8_t>(rng());
    }
    auto check = [&](std::size_t off, std::size_t len) {
        const std::span<const std::uint8_t> part(buf.data() + off, len);
        const auto ref =
            static_cast<std::uint32_t>(::crc32(0, buf.data() + off, static_cast<uInt>(len)));
        EXPECT_EQ(crc32(part, 0, GetParam()), ref) << "off " << off << " len " << len;
    };
    for (std::size_t len = 0; len <= 300; ++len) {
        check(len % 13, len);
    }
    for (int i = 0; i < 200; ++i) {
        check(rng() % 64, rng() % 65000);
    }
    // Chained: split a buffer at random points.
    for (int i = 0; i < 50; ++i) {
        const std::size_t len = rng() % 20000;
        const std::size_t cut = len == 0 ? 0 : rng() % len;
        const std::uint32_t first = crc32({buf.data(), cut}, 0, GetParam());
        const std::uint32_t both = crc32({buf.data() + cut, len - cut}, first, GetParam());
        EXPECT_EQ(both, static_cast<std::uint32_t>(::crc32(0, buf.data(), static_cast<uInt>(len))));
    }
}

TEST_P(Crc32Test, RegisterFormIsUnconditioned) {
    std::vector<std::uint8_t> data(1000, 0x5a);
    // All-ones in and out turns the register form into the checksum.
    EXPECT_EQ(~crc32_register(0xffffffffu, data, GetParam()), crc32(data, 0, GetParam()));
    // A zero register stays zero over zero bytes: no hidden conditioning.
    std::vector<std::uint8_t> zeros(777, 0);
    EXPECT_EQ(crc32_register(0, zeros, GetParam()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, Crc32Test, ::testing::ValuesIn(paths_to_test(crc32_accelerated())),
                         [](const auto& p) { return std::string(path_name(p.param)); });

}  // namespace
}  // namespace quill::crypto
