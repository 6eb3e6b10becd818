#include "crypto/sha2/sha2.h"

#include <openssl/evp.h>

#include "crypto/core/tests/hash_runner.h"

namespace quill::crypto {
namespace {

auto openssl_oracle(const EVP_MD* md) {
    return [md](std::span<const std::uint8_t> m) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(EVP_MD_get_size(md)));
        unsigned n = 0;
        EVP_Digest(m.data(), m.size(), out.data(), &n, md, nullptr);
        return out;
    };
}

class Sha256Test : public ::testing::TestWithParam<CpuPath> {};

TEST_P(Sha256Test, NistMessages) {
    for (const char* file : {"hashes/SHA2/SHA256ShortMsg.rsp", "hashes/SHA2/SHA256LongMsg.rsp"}) {
        CRYPTO_LOAD_PACKAGED(records, file);
        Sha256 h(GetParam());
        EXPECT_EQ(h.accelerated(), GetParam() == CpuPath::best);
        test::run_hash_records(records, h);
    }
}

TEST_P(Sha256Test, NistMonteCarlo) {
    CRYPTO_LOAD_PACKAGED(records, "hashes/SHA2/SHA256Monte.rsp");
    Sha256 h(GetParam());
    test::run_hash_monte(records, h);
}

TEST_P(Sha256Test, MatchesOpenSsl) {
    Sha256 h(GetParam());
    test::run_hash_oracle(h, openssl_oracle(EVP_sha256()));
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha256Test,
                         ::testing::ValuesIn(test::paths_to_test(sha256_accelerated())),
                         [](const auto& p) { return std::string(test::path_name(p.param)); });

// SHA-384 and SHA-512 share one compression function on each path.
class Sha512Family : public ::testing::TestWithParam<CpuPath> {};

TEST_P(Sha512Family, NistVectorsAndOracle) {
    struct Case {
        const char* prefix;
        std::unique_ptr<HashFunction> hash;
        const EVP_MD* md;
    };
    Case cases[] = {{"SHA512", std::make_unique<Sha512>(GetParam()), EVP_sha512()},
                    {"SHA384", std::make_unique<Sha384>(GetParam()), EVP_sha384()}};
    for (auto& c : cases) {
        EXPECT_EQ(c.hash->accelerated(), GetParam() == CpuPath::best);
    }
    for (auto& c : cases) {
        for (const char* kind : {"ShortMsg", "LongMsg"}) {
            const std::string file = std::string("hashes/SHA2/") + c.prefix + kind + ".rsp";
            CRYPTO_LOAD_PACKAGED(records, file);
            test::run_hash_records(records, *c.hash);
        }
        CRYPTO_LOAD_PACKAGED(monte, std::string("hashes/SHA2/") + c.prefix + "Monte.rsp");
        test::run_hash_monte(monte, *c.hash);
        test::run_hash_oracle(*c.hash, openssl_oracle(c.md));
    }
}

// The accelerated compression takes blocks in pairs, computing the next
// pair's schedule during the rounds of the pair before, with a lone block or
// a last pair done apart: every count of blocks handed over at once (from an
// odd address) must agree with the portable path.
TEST(Sha512Blocks, EveryCountInOneCallMatchesPortable) {
    if (!sha512_accelerated()) {
        GTEST_SKIP() << "no accelerated path on this processor";
    }
    std::vector<std::uint8_t> buf(1 + 128 * 13);
    for (std::size_t i = 0; i < buf.size(); ++i) {
        buf[i] = static_cast<std::uint8_t>(i * 131 + (i >> 7));
    }
    for (std::size_t blocks = 1; blocks <= 13; ++blocks) {
        const std::span<const std::uint8_t> msg(buf.data() + 1, 128 * blocks);
        Sha512 fast(CpuPath::best);
        Sha512 slow(CpuPath::portable);
        fast.update(msg);
        slow.update(msg);
        EXPECT_EQ(test::to_hex(fast.final()), test::to_hex(slow.final())) << blocks << " blocks";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha512Family,
                         ::testing::ValuesIn(test::paths_to_test(sha512_accelerated())),
                         [](const auto& p) { return std::string(test::path_name(p.param)); });

}  // namespace
}  // namespace quill::crypto
