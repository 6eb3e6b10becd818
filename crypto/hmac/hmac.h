// HMAC (RFC 2104) over any HashFunction, with optional truncation of the
// output (the -96 variants) and a nominal key length for protocols that
// derive keys of a fixed size.
#pragma once

#include <memory>
#include <string>

#include "crypto/core/cpu.h"
#include "crypto/core/hash_function.h"
#include "crypto/core/mac.h"

namespace quill::crypto {

class Hmac final : public Mac {
  public:
    // output_length 0 means the full digest (larger values are clamped to
    // it); key_length 0 means the digest length, as RFC 2104 recommends.
    explicit Hmac(std::unique_ptr<HashFunction> hash, std::size_t output_length = 0,
                  std::size_t key_length = 0);
    ~Hmac() override = default;

    std::string_view name() const override { return name_; }
    std::size_t output_length() const override { return output_length_; }
    std::size_t key_length() const override { return key_length_; }

    void update(std::span<const std::uint8_t> data) override;
    void final(std::span<std::uint8_t> out) override;
    using Mac::final;

  private:
    // Any key length is accepted (long keys are hashed first, RFC 2104 s.3).
    bool key_schedule(std::span<const std::uint8_t> key) override;

    // inner_/outer_ do the work; the *_start_ copies hold the state right
    // after the padded key, so each message starts with a state copy
    // instead of two extra compressions.
    std::unique_ptr<HashFunction> inner_;
    std::unique_ptr<HashFunction> inner_start_;
    std::unique_ptr<HashFunction> outer_;
    std::unique_ptr<HashFunction> outer_start_;
    std::size_t output_length_;
    std::size_t key_length_;
    std::string name_;
};

// Which key the SHA-1 MACs take: the standard 20 bytes, or the first 16 bytes
// of derived key material for peers with the old key-length fault.
enum class HmacKey { standard, compat16 };

std::unique_ptr<Mac> make_hmac_sha1(HmacKey key = HmacKey::standard, CpuPath path = CpuPath::best);
std::unique_ptr<Mac> make_hmac_sha1_96(HmacKey key = HmacKey::standard,
                                       CpuPath path = CpuPath::best);
std::unique_ptr<Mac> make_hmac_md5();
std::unique_ptr<Mac> make_hmac_sha256(CpuPath path = CpuPath::best);

}  // namespace quill::crypto
