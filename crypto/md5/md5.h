// MD5 (RFC 1321). Broken for collision resistance; here for HMAC-MD5 and
// file checksums only.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/core/md_hash.h"

namespace quill::crypto {

struct Md5Traits {
    using State = std::array<std::uint32_t, 4>;
    static constexpr std::size_t kBlock = 64;
    static constexpr std::size_t kOutput = 16;
    static constexpr std::size_t kLengthBytes = 8;
    static constexpr bool kBigEndian = false;
    static constexpr std::string_view kName = "MD5";
    static void init(State& s) noexcept;
    static void digest(const State& s, std::uint8_t* out) noexcept;
};

class Md5 final : public MdHash<Md5Traits> {
  public:
    // MD5 has no hardware path; the argument is accepted for uniformity.
    explicit Md5(CpuPath path = CpuPath::best);
    std::unique_ptr<HashFunction> new_object() const override { return std::make_unique<Md5>(); }
};

}  // namespace quill::crypto
