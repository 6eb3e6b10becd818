// Detector for the CRC-32 compensation attack on SSH-1 packets. SSH-1 protects
// integrity only with a CRC-32 of the plaintext; because the CRC is linear,
// an attacker who repeats ciphertext blocks at chosen positions can make the
// CRC differences cancel. Every such insertion needs a ciphertext block that
// occurs more than once, at positions whose CRC contributions sum to zero;
// the detector looks for exactly that in each encrypted packet before it is
// decrypted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quill::crypto {

class CrcAttackDetector {
  public:
    enum class Verdict {
        ok,          // no sign of an attack
        attack,      // a repeated block whose positions cancel in the CRC
        flood,       // more repeated blocks than any real packet has
        bad_length,  // not whole 8-byte blocks, or over the SSH-1 packet limit
    };

    static constexpr std::size_t kBlock = 8;
    static constexpr std::size_t kMaxBlocks = 32 * 1024;  // 256 KiB, the SSH-1 maximum
    // More repeats than this within one packet are rejected outright, so a
    // hostile peer cannot make each packet cost a quadratic number of checks.
    static constexpr std::size_t kMaxIdentical = 32;

    // Examines one encrypted packet (its whole ciphertext, a multiple of 8
    // bytes). The object keeps its lookup table between calls.
    [[nodiscard]] Verdict check(std::span<const std::uint8_t> packet);

  private:
    std::vector<std::uint16_t> table_;  // block indices by hash, kEmpty when free
};

}  // namespace quill::crypto
