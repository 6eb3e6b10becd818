#include <gtest/gtest.h>

#include <array>

#include "crypto/core/block_cipher.h"
#include "crypto/core/secure_buffer.h"

namespace quill::crypto {
namespace {

TEST(CryptoCore, CtEqualComparesContentAndLength) {
    const std::array<std::uint8_t, 4> a{1, 2, 3, 4};
    const std::array<std::uint8_t, 4> b{1, 2, 3, 5};
    const std::array<std::uint8_t, 3> c{1, 2, 3};
    EXPECT_TRUE(ct_equal(a, a));
    EXPECT_FALSE(ct_equal(a, b));
    EXPECT_FALSE(ct_equal(a, c));
    EXPECT_TRUE(ct_equal(std::span<const std::uint8_t>(), std::span<const std::uint8_t>()));
}

TEST(CryptoCore, IncrementCarriesAcrossEveryByteAndWraps) {
    struct Case {
        std::array<std::uint8_t, 4> in, out;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 1}},
        {{0, 0, 0, 0xff}, {0, 0, 1, 0}},
        {{0, 0xff, 0xff, 0xff}, {1, 0, 0, 0}},
        {{0xff, 0xff, 0xff, 0xff}, {0, 0, 0, 0}},
    };
    for (auto c : cases) {
        increment_be(c.in);
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(CryptoCore, SecureBufferBehavesAsAVector) {
    SecureBuffer b(3, 7);
    b.resize(1000, 9);  // reallocation goes through the wiping allocator
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(b[999], 9);
    SecureArray<std::uint32_t, 4> a;
    a[2] = 42;
    a.clear();
    EXPECT_EQ(a[2], 0u);
}

}  // namespace
}  // namespace quill::crypto
