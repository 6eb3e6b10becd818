// The one runner for block-cipher vector files in the NIST layout:
// [ENCRYPT]/[DECRYPT] sections, KEY (or KEY1..KEY3, or KEYs for a single DES
// key used three times), IV, PLAINTEXT, CIPHERTEXT. Each record runs through
// the BlockCipher hooks and, for CBC/CTR, through the Cipher mode object in
// two calls, so chaining across calls is exercised too.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "crypto/core/block_cipher.h"
#include "crypto/core/tests/vector_file.h"
#include "crypto/modes/modes.h"

namespace quill::crypto::test {

enum class Mode { ecb, cbc, ctr };

// Makes a cipher for a key of the given length (variable-key ciphers use it).
using CipherFactory = std::function<std::unique_ptr<BlockCipher>(std::size_t key_bytes)>;

inline std::vector<std::uint8_t> record_key(const VectorRecord& r) {
    if (r.has("KEY")) {
        return r.hex("KEY");
    }
    if (r.has("KEYS")) {  // one DES key used as all three
        auto k = r.hex("KEYS");
        std::vector<std::uint8_t> out;
        for (int i = 0; i < 3; ++i) {
            out.insert(out.end(), k.begin(), k.end());
        }
        return out;
    }
    auto out = r.hex("KEY1");
    for (const char* name : {"KEY2", "KEY3"}) {
        auto k = r.hex(name);
        out.insert(out.end(), k.begin(), k.end());
    }
    return out;
}

// key_filter lets a caller adapt the file's key (e.g. take the first 8 bytes
// of a triple key for single DES); returning empty skips the record.
inline std::size_t run_cipher_records(
    const std::vector<VectorRecord>& records, Mode mode, const CipherFactory& make,
    const std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)>& key_filter = {}) {
    std::size_t ran = 0;
    for (const auto& r : records) {
        if (!r.has("PLAINTEXT") || !r.has("CIPHERTEXT")) {
            continue;
        }
        auto key = record_key(r);
        if (key_filter) {
            key = key_filter(std::move(key));
            if (key.empty()) {
                continue;
            }
        }
        const bool decrypt = r.section == "DECRYPT";
        const auto pt = r.hex("PLAINTEXT");
        const auto ct = r.hex("CIPHERTEXT");
        const auto& from = decrypt ? ct : pt;
        const auto& want = decrypt ? pt : ct;
        auto cipher = make(key.size());
        const std::size_t bs = cipher->block_size();
        if (!cipher->set_key(key)) {
            ADD_FAILURE() << "key rejected, line " << r.line;
            continue;
        }
        // CTR vectors may end in a partial block: pad, then compare the prefix.
        std::vector<std::uint8_t> buf = from;
        buf.resize((buf.size() + bs - 1) / bs * bs, 0);
        const std::string where = std::string(cipher->name()) + " line " + std::to_string(r.line);

        std::vector<std::uint8_t> out = buf;
        std::vector<std::uint8_t> iv =
            mode == Mode::ecb ? std::vector<std::uint8_t>() : r.hex("IV");
        switch (mode) {
            case Mode::ecb:
                if (decrypt) {
                    cipher->decrypt_blocks(buf, out);
                } else {
                    cipher->encrypt_blocks(buf, out);
                }
                break;
            case Mode::cbc:
                if (decrypt) {
                    cipher->cbc_decrypt(iv, out);
                } else {
                    cipher->cbc_encrypt(iv, out);
                }
                break;
            case Mode::ctr:
                cipher->ctr_crypt(iv, out);
                break;
        }
        out.resize(want.size());
        EXPECT_EQ(to_hex(out), to_hex(want)) << where;

        if (mode != Mode::ecb) {
            std::unique_ptr<Cipher> m;
            if (mode == Mode::cbc) {
                m = std::make_unique<CbcMode>(make(key.size()));
            } else {
                m = std::make_unique<SdctrMode>(make(key.size()));
            }
            if (!m->set_key(key) || !m->set_iv(r.hex("IV"))) {
                ADD_FAILURE() << "mode object refused key or IV, " << where;
                continue;
            }
            std::vector<std::uint8_t> inplace = buf;
            const std::size_t first = (inplace.size() / bs / 2) * bs;
            std::span<std::uint8_t> all(inplace);
            const bool ok = decrypt
                                ? m->decrypt(all.first(first)) && m->decrypt(all.subspan(first))
                                : m->encrypt(all.first(first)) && m->encrypt(all.subspan(first));
            EXPECT_TRUE(ok) << where;
            inplace.resize(want.size());
            EXPECT_EQ(to_hex(inplace), to_hex(want)) << where << " (mode object, two calls)";
        }
        ++ran;
    }
    return ran;
}

}  // namespace quill::crypto::test
