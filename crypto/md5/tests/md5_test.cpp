#include "crypto/md5/md5.h"

#include <openssl/evp.h>

#include "crypto/core/tests/hash_runner.h"

namespace quill::crypto {
namespace {

TEST(Md5, Rfc1321Vectors) {
    CRYPTO_LOAD_PACKAGED(records, "hashes/MD5/rfc-1321.txt");
    Md5 h;
    test::run_hash_records(records, h);
}

TEST(Md5, MatchesOpenSsl) {
    Md5 h;
    test::run_hash_oracle(h, [](std::span<const std::uint8_t> m) {
        std::vector<std::uint8_t> out(16);
        unsigned n = 0;
        EVP_Digest(m.data(), m.size(), out.data(), &n, EVP_md5(), nullptr);
        return out;
    });
}

}  // namespace
}  // namespace quill::crypto
