// Where the public-key code takes its random bytes from. The process pool
// (random_pool.h) is the one the product uses; tests pass their own.
#pragma once

#include <cstdint>
#include <span>

namespace quill::crypto {

class RandomSource {
  public:
    virtual ~RandomSource() = default;
    virtual void fill(std::span<std::uint8_t> out) = 0;

  protected:
    RandomSource() = default;
    RandomSource(const RandomSource&) = default;
    RandomSource& operator=(const RandomSource&) = default;
};

}  // namespace quill::crypto
