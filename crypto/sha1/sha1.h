// SHA-1 (FIPS 180-1).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "crypto/core/md_hash.h"

namespace quill::crypto {

struct Sha1Traits {
    using State = std::array<std::uint32_t, 5>;
    static constexpr std::size_t kBlock = 64;
    static constexpr std::size_t kOutput = 20;
    static constexpr std::size_t kLengthBytes = 8;
    static constexpr bool kBigEndian = true;
    static constexpr std::string_view kName = "SHA-1";
    static void init(State& s) noexcept;
    static void digest(const State& s, std::uint8_t* out) noexcept;
};

class Sha1 final : public MdHash<Sha1Traits> {
  public:
    explicit Sha1(CpuPath path = CpuPath::best);
    std::unique_ptr<HashFunction> new_object() const override {
        return std::make_unique<Sha1>(path_);
    }

  private:
    CpuPath path_;
};

// The bare compression function over whole 64-byte blocks, for designs that
// use it directly (random pool stirring). The state is five host-order words.
void sha1_compress(Sha1Traits::State& state, std::span<const std::uint8_t> blocks,
                   CpuPath path = CpuPath::best) noexcept;

// True when CpuPath::best uses the SHA instruction set extensions.
[[nodiscard]] bool sha1_accelerated() noexcept;

namespace detail {
void sha1_compress_portable(Sha1Traits::State& s, const std::uint8_t* p,
                            std::size_t blocks) noexcept;
void sha1_compress_shani(Sha1Traits::State& s, const std::uint8_t* p, std::size_t blocks) noexcept;
}  // namespace detail

}  // namespace quill::crypto
