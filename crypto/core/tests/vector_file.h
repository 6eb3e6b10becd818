// Reader for test vector files in the NIST response-file layout that the
// packaged collections and our own .vec files share:
//   # comment (our files name their source on such a line)
//   [SECTION]
//   KEY = value
//   (a blank line ends a record)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/core/cpu.h"

namespace quill::crypto::test {

struct VectorRecord {
    std::string section;  // last [..] header seen, without brackets, upper case
    int line = 0;         // first line of the record, for failure messages
    std::map<std::string, std::string> fields;  // keys upper case

    bool has(const std::string& key) const { return fields.count(key) != 0; }
    const std::string& get(const std::string& key) const;
    std::vector<std::uint8_t> hex(const std::string& key) const;
    long number(const std::string& key) const;
};

// Parses a file; nullopt when it cannot be opened.
std::optional<std::vector<VectorRecord>> read_vector_file(const std::string& path);

std::vector<std::uint8_t> from_hex(const std::string& hex);
std::string to_hex(const std::vector<std::uint8_t>& bytes);

// Folder of the packaged collection (CRYPTO_VECTORS_DIR) or empty.
std::string packaged_vectors_dir();
// Folder of this module's own .vec files (CRYPTO_OWN_VECTORS).
std::string own_vectors_dir();

// Loads path; on failure marks the test skipped (packaged) or failed (own).
// Use through the macros below so GTEST_SKIP returns from the test body.
std::optional<std::vector<VectorRecord>> load_packaged(const std::string& relative);
std::optional<std::vector<VectorRecord>> load_own(const std::string& name);

// The code paths a primitive should be tested on, portable first; the fast
// path only when the processor has the features (else it would just run the
// portable code again).
std::vector<CpuPath> paths_to_test(bool fast_path_available);
const char* path_name(CpuPath p);

}  // namespace quill::crypto::test

#define CRYPTO_LOAD_PACKAGED(var, relative)                          \
    auto var##_opt = ::quill::crypto::test::load_packaged(relative); \
    if (!var##_opt) {                                                \
        GTEST_SKIP() << "packaged vectors not found: " << (relative) \
                     << " (install python3-cryptography-vectors)";   \
    }                                                                \
    const auto& var = *var##_opt

#define CRYPTO_LOAD_OWN(var, name)                                          \
    auto var##_opt = ::quill::crypto::test::load_own(name);                 \
    ASSERT_TRUE(var##_opt.has_value()) << "missing vector file " << (name); \
    const auto& var = *var##_opt
