#include "crypto/blowfish/blowfish.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <random>

#include "crypto/core/tests/cipher_runner.h"

namespace quill::crypto {
namespace {

using test::Mode;

// The packaged copy of the designer's reference vectors (ECB with 8-byte
// keys and the 1..24-byte key-schedule set, CBC with a 16-byte key).
TEST(Blowfish, ReferenceVectors) {
    {
        CRYPTO_LOAD_PACKAGED(records, "ciphers/Blowfish/bf-ecb.txt");
        EXPECT_GT(
            test::run_cipher_records(records, Mode::ecb,
                                     [](std::size_t n) { return std::make_unique<Blowfish>(n); }),
            0u);
    }
    CRYPTO_LOAD_PACKAGED(records, "ciphers/Blowfish/bf-cbc.txt");
    EXPECT_GT(test::run_cipher_records(records, Mode::cbc,
                                       [](std::size_t n) { return std::make_unique<Blowfish>(n); }),
              0u);
}

TEST(Blowfish, KeyLengthLimits) {
    EXPECT_EQ(Blowfish(3).key_length(), 0u);
    EXPECT_EQ(Blowfish(57).key_length(), 0u);
    Blowfish too_short(3);
    EXPECT_FALSE(too_short.set_key(std::vector<std::uint8_t>(3)));
    Blowfish longest(56);
    EXPECT_TRUE(longest.set_key(std::vector<std::uint8_t>(56, 7)));
}

// OpenSSL as the oracle for the transport's two variants: 128-bit CBC and
// 256-bit SDCTR (keystream = ECB over the counter sequence).
TEST(Blowfish, MatchesOpenSsl) {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    ASSERT_NE(legacy, nullptr) << "OpenSSL legacy provider (Blowfish) not available";
    std::mt19937 rng(5);
    auto bytes = [&](std::size_t n) {
        std::vector<std::uint8_t> v(n);
        for (auto& b : v) {
            b = static_cast<std::uint8_t>(rng());
        }
        return v;
    };
    auto openssl = [](const EVP_CIPHER* c, const std::vector<std::uint8_t>& key,
                      const std::vector<std::uint8_t>& iv, std::vector<std::uint8_t> data,
                      bool enc) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(ctx, c, nullptr, nullptr, nullptr, enc ? 1 : 0);
        EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
        EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                          enc ? 1 : 0);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int n = 0;
        EVP_CipherUpdate(ctx, data.data(), &n, data.data(), static_cast<int>(data.size()));
        EVP_CIPHER_CTX_free(ctx);
        return data;
    };
    for (int i = 0; i < 40; ++i) {
        const auto data = bytes(8 * (rng() % 60));
        const auto iv = bytes(8);
        const auto key16 = bytes(16);
        for (bool enc : {true, false}) {
            CbcMode m(std::make_unique<Blowfish>(16));
            ASSERT_TRUE(m.set_key(key16));
            ASSERT_TRUE(m.set_iv(iv));
            auto ours = data;
            ASSERT_TRUE(enc ? m.encrypt(ours) : m.decrypt(ours));
            EXPECT_EQ(ours, openssl(EVP_bf_cbc(), key16, iv, data, enc));
        }
        const auto key32 = bytes(32);
        std::vector<std::uint8_t> counters;
        auto c = iv;
        for (std::size_t b = 0; b < data.size(); b += 8) {
            counters.insert(counters.end(), c.begin(), c.end());
            increment_be(c);
        }
        const auto stream = openssl(EVP_bf_ecb(), key32, {}, counters, true);
        SdctrMode ctr(std::make_unique<Blowfish>(32));
        ASSERT_TRUE(ctr.set_key(key32));
        ASSERT_TRUE(ctr.set_iv(iv));
        auto ours = data;
        ASSERT_TRUE(ctr.encrypt(ours));
        for (std::size_t j = 0; j < ours.size(); ++j) {
            ours[j] ^= stream[j];
        }
        EXPECT_EQ(ours, data) << "sdctr";
    }
    OSSL_PROVIDER_unload(legacy);
}

}  // namespace
}  // namespace quill::crypto
