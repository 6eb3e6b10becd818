#include "crypto/arcfour/arcfour.h"

#include <gtest/gtest.h>

#include "crypto/core/tests/vector_file.h"

namespace quill::crypto {
namespace {

// RFC 6229 keystream samples at offsets 0 to 4080. Each is checked from a
// fresh key with no discard (skipping to the offset), and, for offsets past
// 1536, with the transport's discard, which must land on the same bytes.
TEST(Arcfour, Rfc6229Keystream) {
    std::size_t ran = 0;
    std::size_t after_discard = 0;
    for (const char* bits : {"40", "56", "64", "80", "128", "192", "256"}) {
        CRYPTO_LOAD_PACKAGED(records, std::string("ciphers/ARC4/rfc-6229-") + bits + ".txt");
        for (const auto& r : records) {
            if (!r.has("OFFSET")) {
                continue;
            }
            const auto key = r.hex("KEY");
            const auto offset = static_cast<std::size_t>(r.number("OFFSET"));
            const auto want = r.hex("CIPHERTEXT");
            for (std::size_t discard : {std::size_t{0}, Arcfour::kSshDiscard}) {
                if (offset < discard) {
                    continue;
                }
                Arcfour rc4(key.size(), discard);
                ASSERT_TRUE(rc4.set_key(key));
                std::vector<std::uint8_t> skip(offset - discard);
                ASSERT_TRUE(rc4.encrypt(skip));
                auto data = r.hex("PLAINTEXT");
                ASSERT_TRUE(rc4.encrypt(data));
                EXPECT_EQ(test::to_hex(data), test::to_hex(want))
                    << bits << "-bit key, offset " << offset << ", discard " << discard;
                after_discard += discard != 0;
            }
            ++ran;
        }
    }
    EXPECT_GT(ran, 0u);
    EXPECT_GT(after_discard, 0u);
}

// The keystream must not depend on how the data is split across calls (the
// bulk loop works in 8-byte steps, the tail byte by byte).
TEST(Arcfour, SplitCallsGiveTheSameStream) {
    const std::vector<std::uint8_t> key(32, 0x5a);
    Arcfour whole(32);
    ASSERT_TRUE(whole.set_key(key));
    std::vector<std::uint8_t> one(1000, 0);
    ASSERT_TRUE(whole.encrypt(one));
    Arcfour pieces(32);
    ASSERT_TRUE(pieces.set_key(key));
    std::vector<std::uint8_t> many(1000, 0);
    std::size_t off = 0;
    for (std::size_t step = 1; off < many.size(); step = step % 17 + 2) {
        const std::size_t n = std::min(step, many.size() - off);
        ASSERT_TRUE(pieces.encrypt(std::span(many).subspan(off, n)));
        off += n;
    }
    EXPECT_EQ(one, many);
}

TEST(Arcfour, InterfaceLimits) {
    Arcfour rc4(16);
    EXPECT_EQ(rc4.block_size(), 1u);
    EXPECT_EQ(rc4.iv_length(), 0u);
    EXPECT_TRUE(rc4.set_iv({}));
    EXPECT_FALSE(rc4.set_iv(std::vector<std::uint8_t>(8)));
    std::vector<std::uint8_t> odd(13);
    EXPECT_FALSE(rc4.encrypt(odd)) << "no key yet";
    EXPECT_FALSE(rc4.set_key(std::vector<std::uint8_t>(32)));
    ASSERT_TRUE(rc4.set_key(std::vector<std::uint8_t>(16, 1)));
    EXPECT_TRUE(rc4.encrypt(odd)) << "a stream cipher takes any length";
    EXPECT_EQ(Arcfour(0).key_length(), 0u);
    EXPECT_EQ(Arcfour(257).key_length(), 0u);
}

}  // namespace
}  // namespace quill::crypto
