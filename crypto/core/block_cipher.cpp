#include "crypto/core/block_cipher.h"

#include <cstring>

#include "crypto/core/bytes.h"
#include "crypto/core/secure_buffer.h"

namespace quill::crypto {

bool BlockCipher::set_key(std::span<const std::uint8_t> key) {
    clear();
    if (key_length() == 0 || key.size() != key_length()) {
        return false;
    }
    key_schedule(key);
    keyed_ = true;
    return true;
}

void BlockCipher::clear() {
    wipe_schedule();
    keyed_ = false;
}

void increment_be(std::span<std::uint8_t> counter) noexcept {
    // Constant time: every byte is touched whatever the carry does.
    unsigned carry = 1;
    for (std::size_t i = counter.size(); i-- > 0;) {
        const unsigned v = counter[i] + carry;
        counter[i] = static_cast<std::uint8_t>(v);
        carry = v >> 8;
    }
}

namespace {
// Bytes processed per batch by the generic mode hooks: enough blocks to let
// a multi-block encrypt_blocks work, small enough to stay on the stack.
constexpr std::size_t kBatchBytes = 512;
}  // namespace

void BlockCipher::cbc_encrypt(std::span<std::uint8_t> iv, std::span<std::uint8_t> data) const {
    const std::size_t bs = block_size();
    for (std::size_t off = 0; off < data.size(); off += bs) {
        std::uint8_t* block = data.data() + off;
        xor_bytes(block, block, iv.data(), bs);
        encrypt_blocks({block, bs}, {block, bs});
        std::memcpy(iv.data(), block, bs);
    }
}

void BlockCipher::cbc_decrypt(std::span<std::uint8_t> iv, std::span<std::uint8_t> data) const {
    const std::size_t bs = block_size();
    SecureArray<std::uint8_t, kBatchBytes> plain;
    std::uint8_t next_iv[32];
    for (std::size_t off = 0; off < data.size(); off += kBatchBytes) {
        const std::size_t n = std::min(kBatchBytes, data.size() - off);
        std::uint8_t* chunk = data.data() + off;
        decrypt_blocks({chunk, n}, {plain.data, n});
        std::memcpy(next_iv, chunk + n - bs, bs);
        // Last block first: each block needs the ciphertext before it intact.
        for (std::size_t b = n - bs; b != 0; b -= bs) {
            xor_bytes(chunk + b, plain.data + b, chunk + b - bs, bs);
        }
        xor_bytes(chunk, plain.data, iv.data(), bs);
        std::memcpy(iv.data(), next_iv, bs);
    }
}

void BlockCipher::ctr_crypt(std::span<std::uint8_t> counter, std::span<std::uint8_t> data) const {
    const std::size_t bs = block_size();
    SecureArray<std::uint8_t, kBatchBytes> stream;
    for (std::size_t off = 0; off < data.size(); off += kBatchBytes) {
        const std::size_t n = std::min(kBatchBytes, data.size() - off);
        for (std::size_t b = 0; b < n; b += bs) {
            std::memcpy(stream.data + b, counter.data(), bs);
            increment_be(counter);
        }
        encrypt_blocks({stream.data, n}, {stream.data, n});
        xor_bytes(data.data() + off, data.data() + off, stream.data, n);
    }
}

}  // namespace quill::crypto
