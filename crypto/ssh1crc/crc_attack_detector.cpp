#include "crypto/ssh1crc/crc_attack_detector.h"

#include <cstring>

#include "crypto/core/bytes.h"
#include "crypto/crc32/crc32.h"

namespace quill::crypto {
namespace {

constexpr std::uint16_t kEmpty = 0xffff;
constexpr std::size_t kMinTable = 4096;  // entries
// Up to this many blocks, pairwise comparison beats building the table.
constexpr std::size_t kPairwiseBlocks = 7;

// One step of the bare CRC register (initial value 0, no final inversion)
// over the 32-bit value state ^ input, as the packet CRC would see it.
std::uint32_t step(std::uint32_t state, std::uint32_t input) {
    std::uint8_t b[4];
    store_le32(b, state ^ input);
    return crc32_register(0, std::span<const std::uint8_t>(b, 4));
}

bool same_block(const std::uint8_t* a, const std::uint8_t* b) {
    return std::memcmp(a, b, CrcAttackDetector::kBlock) == 0;
}

// Would the copies of `block` cancel in the CRC? Walk the packet feeding a 1
// at each position holding the block and a 0 elsewhere (each block taking
// two steps); only a set of positions whose contributions cancel leaves 0.
bool copies_cancel(const std::uint8_t* block, std::span<const std::uint8_t> packet) {
    std::uint32_t crc = 0;
    for (std::size_t off = 0; off < packet.size(); off += CrcAttackDetector::kBlock) {
        crc = step(crc, same_block(block, packet.data() + off) ? 1 : 0);
        crc = step(crc, 0);
    }
    return crc == 0;
}

}  // namespace

CrcAttackDetector::Verdict CrcAttackDetector::check(std::span<const std::uint8_t> packet) {
    if (packet.size() % kBlock != 0 || packet.size() > kMaxBlocks * kBlock) {
        return Verdict::bad_length;
    }
    const std::size_t blocks = packet.size() / kBlock;
    const std::uint8_t* p = packet.data();

    if (blocks <= kPairwiseBlocks) {
        for (std::size_t i = 1; i < blocks; ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (same_block(p + i * kBlock, p + j * kBlock)) {
                    if (copies_cancel(p + i * kBlock, packet)) {
                        return Verdict::attack;
                    }
                    break;
                }
            }
        }
        return Verdict::ok;
    }

    // Open-addressed table, at least 1.5 entries per block, a power of two.
    std::size_t size = std::max(table_.size(), kMinTable);
    while (size < blocks + blocks / 2) {
        size <<= 2;
    }
    table_.assign(size, kEmpty);
    const std::size_t mask = size - 1;

    std::size_t repeats = 0;
    for (std::size_t j = 0; j < blocks; ++j) {
        const std::uint8_t* block = p + j * kBlock;
        std::size_t slot = load_be32(block) & mask;
        for (; table_[slot] != kEmpty; slot = (slot + 1) & mask) {
            if (same_block(block, p + std::size_t{table_[slot]} * kBlock)) {
                if (++repeats > kMaxIdentical) {
                    return Verdict::flood;
                }
                if (copies_cancel(block, packet)) {
                    return Verdict::attack;
                }
                break;
            }
        }
        table_[slot] = static_cast<std::uint16_t>(j);
    }
    return Verdict::ok;
}

}  // namespace quill::crypto
