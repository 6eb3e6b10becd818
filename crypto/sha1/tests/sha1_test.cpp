#include "crypto/sha1/sha1.h"

#include <openssl/evp.h>

#include "crypto/core/tests/hash_runner.h"

namespace quill::crypto {
namespace {

class Sha1Test : public ::testing::TestWithParam<CpuPath> {};

TEST_P(Sha1Test, NistMessages) {
    for (const char* file : {"hashes/SHA1/SHA1ShortMsg.rsp", "hashes/SHA1/SHA1LongMsg.rsp"}) {
        CRYPTO_LOAD_PACKAGED(records, file);
        Sha1 h(GetParam());
        EXPECT_EQ(h.accelerated(), GetParam() == CpuPath::best);
        test::run_hash_records(records, h);
    }
}

TEST_P(Sha1Test, NistMonteCarlo) {
    CRYPTO_LOAD_PACKAGED(records, "hashes/SHA1/SHA1Monte.rsp");
    Sha1 h(GetParam());
    test::run_hash_monte(records, h);
}

TEST_P(Sha1Test, MatchesOpenSsl) {
    Sha1 h(GetParam());
    test::run_hash_oracle(h, [](std::span<const std::uint8_t> m) {
        std::vector<std::uint8_t> out(20);
        unsigned n = 0;
        EVP_Digest(m.data(), m.size(), out.data(), &n, EVP_sha1(), nullptr);
        return out;
    });
}

// The bare compression function is what the random pool builds on; it must
// equal the first block's chaining value of the full hash.
TEST_P(Sha1Test, CompressionFunctionMatchesOneBlock) {
    std::vector<std::uint8_t> block(64);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    Sha1Traits::State a;
    Sha1Traits::init(a);
    sha1_compress(a, block, GetParam());
    Sha1Traits::State b;
    Sha1Traits::init(b);
    detail::sha1_compress_portable(b, block.data(), 1);
    EXPECT_EQ(a, b);
    EXPECT_NE(a[0], 0x67452301u);
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha1Test,
                         ::testing::ValuesIn(test::paths_to_test(sha1_accelerated())),
                         [](const auto& p) { return std::string(test::path_name(p.param)); });

}  // namespace
}  // namespace quill::crypto
