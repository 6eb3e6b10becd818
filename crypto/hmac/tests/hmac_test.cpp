#include "crypto/hmac/hmac.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>

#include "crypto/core/tests/vector_file.h"
#include "crypto/md5/md5.h"
#include "crypto/sha1/sha1.h"
#include "crypto/sha2/sha2.h"

namespace quill::crypto {
namespace {

std::unique_ptr<HashFunction> make_hash(const std::string& name, CpuPath path) {
    if (name == "MD5") {
        return std::make_unique<Md5>();
    }
    if (name == "SHA-1") {
        return std::make_unique<Sha1>(path);
    }
    if (name == "SHA-256") {
        return std::make_unique<Sha256>(path);
    }
    if (name == "SHA-384") {
        return std::make_unique<Sha384>();
    }
    return std::make_unique<Sha512>();
}

// The one runner for HMAC files: Key/Msg/MD records; the MD length sets the
// truncation. Each record is run twice on one object to prove the state
// resets to the keyed start after final.
void run_hmac_records(const std::vector<test::VectorRecord>& records, const std::string& hash,
                      CpuPath path) {
    std::size_t ran = 0;
    for (const auto& r : records) {
        if (!r.has("KEY") || !r.has("MD")) {
            continue;
        }
        const std::string h = r.section.empty() ? hash : r.section;
        const auto want = r.hex("MD");
        Hmac mac(make_hash(h, path), want.size());
        ASSERT_TRUE(mac.set_key(r.hex("KEY")));
        const auto msg = r.hex("MSG");
        for (int round = 0; round < 2; ++round) {
            mac.update(msg);
            EXPECT_EQ(test::to_hex(mac.final()), test::to_hex(want)) << h << " line " << r.line;
        }
        mac.update(msg);
        EXPECT_TRUE(mac.verify(want));
        auto bad = want;
        bad.back() ^= 1;
        mac.update(msg);
        EXPECT_FALSE(mac.verify(bad)) << "a flipped bit must fail verification";
        ++ran;
    }
    EXPECT_GT(ran, 0u);
}

class HmacTest : public ::testing::TestWithParam<CpuPath> {};

TEST_P(HmacTest, RfcVectors) {
    const std::pair<const char*, const char*> files[] = {
        {"HMAC/rfc-2202-md5.txt", "MD5"},        {"HMAC/rfc-2202-sha1.txt", "SHA-1"},
        {"HMAC/rfc-4231-sha256.txt", "SHA-256"}, {"HMAC/rfc-4231-sha384.txt", "SHA-384"},
        {"HMAC/rfc-4231-sha512.txt", "SHA-512"},
    };
    for (const auto& [file, hash] : files) {
        CRYPTO_LOAD_PACKAGED(records, file);
        run_hmac_records(records, hash, GetParam());
    }
}

TEST_P(HmacTest, TruncatedVectors) {
    CRYPTO_LOAD_OWN(records, "hmac-truncated.vec");
    run_hmac_records(records, "", GetParam());
}

TEST_P(HmacTest, TransportVariants) {
    struct Case {
        std::unique_ptr<Mac> mac;
        std::size_t output, key;
    };
    Case cases[] = {
        {make_hmac_sha1(HmacKey::standard, GetParam()), 20, 20},
        {make_hmac_sha1_96(HmacKey::standard, GetParam()), 12, 20},
        {make_hmac_sha1(HmacKey::compat16, GetParam()), 20, 16},
        {make_hmac_sha1_96(HmacKey::compat16, GetParam()), 12, 16},
        {make_hmac_md5(), 16, 16},
        {make_hmac_sha256(GetParam()), 32, 32},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.mac->output_length(), c.output) << c.mac->name();
        EXPECT_EQ(c.mac->key_length(), c.key) << c.mac->name();
    }
}

// OpenSSL's HMAC as the oracle: random key lengths (including longer than a
// block), random message lengths, and the 16-byte key of the compatible
// SHA-1 variant.
TEST_P(HmacTest, MatchesOpenSsl) {
    std::mt19937 rng(3);
    auto bytes = [&](std::size_t n) {
        std::vector<std::uint8_t> v(n);
        for (auto& b : v) {
            b = static_cast<std::uint8_t>(rng());
        }
        return v;
    };
    struct Alg {
        const char* name;
        const EVP_MD* md;
    };
    const Alg algs[] = {{"SHA-1", EVP_sha1()},
                        {"SHA-256", EVP_sha256()},
                        {"MD5", EVP_md5()},
                        {"SHA-512", EVP_sha512()}};
    for (const auto& a : algs) {
        Hmac mac(make_hash(a.name, GetParam()));
        for (int i = 0; i < 100; ++i) {
            const auto key = bytes(i == 0 ? 16 : rng() % 200);
            const auto msg = bytes(rng() % 3000);
            std::vector<std::uint8_t> ref(EVP_MAX_MD_SIZE);
            unsigned n = 0;
            HMAC(a.md, key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), ref.data(),
                 &n);
            ref.resize(n);
            ASSERT_TRUE(mac.set_key(key));
            // Fed in two pieces: the result must not depend on the split.
            mac.update(std::span(msg).first(msg.size() / 2));
            mac.update(std::span(msg).subspan(msg.size() / 2));
            EXPECT_EQ(mac.final(), ref) << a.name << " key " << key.size() << " msg " << msg.size();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HmacTest,
                         ::testing::ValuesIn(test::paths_to_test(sha1_accelerated() ||
                                                                 sha256_accelerated())),
                         [](const auto& p) { return std::string(test::path_name(p.param)); });

}  // namespace
}  // namespace quill::crypto
