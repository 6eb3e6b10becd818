// Random sources for tests: a scripted one that hands out given bytes first,
// and a seeded one for reproducible random cases.
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <span>
#include <vector>

#include "crypto/random/random_source.h"

namespace quill::crypto::test {

// Hands out the queued bytes, then `fill_byte` for ever.
class ScriptedRandom final : public RandomSource {
  public:
    explicit ScriptedRandom(std::vector<std::uint8_t> script = {}, std::uint8_t fill_byte = 0)
        : script_(script.begin(), script.end()), fill_(fill_byte) {}
    void fill(std::span<std::uint8_t> out) override {
        for (auto& b : out) {
            if (script_.empty()) {
                b = fill_;
            } else {
                b = script_.front();
                script_.pop_front();
            }
        }
        handed_out_ += out.size();
    }
    std::size_t handed_out() const { return handed_out_; }

  private:
    std::deque<std::uint8_t> script_;
    std::uint8_t fill_;
    std::size_t handed_out_ = 0;
};

class SeededRandom final : public RandomSource {
  public:
    explicit SeededRandom(std::uint64_t seed) : rng_(seed) {}
    void fill(std::span<std::uint8_t> out) override {
        for (auto& b : out) {
            b = static_cast<std::uint8_t>(rng_());
        }
    }

  private:
    std::mt19937_64 rng_;
};

}  // namespace quill::crypto::test
