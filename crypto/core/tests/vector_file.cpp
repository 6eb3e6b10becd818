#include "crypto/core/tests/vector_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quill::crypto::test {
namespace {

std::string trim(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) {
        ++b;
    }
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
        --e;
    }
    return s.substr(b, e - b);
}

std::string upper(std::string s) {
    for (auto& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

}  // namespace

const std::string& VectorRecord::get(const std::string& key) const {
    auto it = fields.find(key);
    if (it == fields.end()) {
        throw std::runtime_error("record at line " + std::to_string(line) + " lacks " + key);
    }
    return it->second;
}

std::vector<std::uint8_t> VectorRecord::hex(const std::string& key) const {
    return from_hex(get(key));
}

long VectorRecord::number(const std::string& key) const {
    return std::stol(get(key));
}

std::optional<std::vector<VectorRecord>> read_vector_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::vector<VectorRecord> out;
    std::string section;
    VectorRecord cur;
    std::string line;
    int lineno = 0;
    auto flush = [&] {
        if (!cur.fields.empty()) {
            out.push_back(std::move(cur));
        }
        cur = VectorRecord{};
    };
    while (std::getline(in, line)) {
        ++lineno;
        const std::string t = trim(line);
        if (t.empty()) {
            flush();
            continue;
        }
        if (t[0] == '#') {
            continue;
        }
        if (t.front() == '[' && t.back() == ']') {
            flush();
            section = upper(t.substr(1, t.size() - 2));
            continue;
        }
        const auto eq = t.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        if (cur.fields.empty()) {
            cur.line = lineno;
            cur.section = section;
        }
        cur.fields[upper(trim(t.substr(0, eq)))] = trim(t.substr(eq + 1));
    }
    flush();
    return out;
}

std::vector<std::uint8_t> from_hex(const std::string& hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        throw std::runtime_error(std::string("bad hex digit ") + c);
    };
    std::string digits;
    for (char c : hex) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        }
    }
    if (digits.size() % 2 != 0) {
        throw std::runtime_error("odd hex length: " + hex);
    }
    std::vector<std::uint8_t> out(digits.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(nibble(digits[2 * i]) * 16 + nibble(digits[2 * i + 1]));
    }
    return out;
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

std::string packaged_vectors_dir() {
    return env_or_empty("CRYPTO_VECTORS_DIR");
}
std::string own_vectors_dir() {
    return env_or_empty("CRYPTO_OWN_VECTORS");
}

std::optional<std::vector<VectorRecord>> load_packaged(const std::string& relative) {
    const std::string dir = packaged_vectors_dir();
    if (dir.empty()) {
        return std::nullopt;
    }
    return read_vector_file(dir + "/" + relative);
}

std::optional<std::vector<VectorRecord>> load_own(const std::string& name) {
    return read_vector_file(own_vectors_dir() + "/" + name);
}

std::vector<CpuPath> paths_to_test(bool fast_path_available) {
    std::vector<CpuPath> paths{CpuPath::portable};
    if (fast_path_available) {
        paths.push_back(CpuPath::best);
    }
    return paths;
}

const char* path_name(CpuPath p) {
    return p == CpuPath::portable ? "portable" : "accelerated";
}

}  // namespace quill::crypto::test
