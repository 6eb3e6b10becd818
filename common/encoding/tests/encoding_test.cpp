#include "common/encoding/encoding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace quill::encoding {
namespace {

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

std::string vector_path(const char* name) {
    const char* src = std::getenv("SUITE_SOURCE_DIR");
    return std::string(src ? src : ".") + "/common/encoding/tests/vectors/" + name;
}

// Reads "Name = value" blocks separated by blank lines; "#" starts a comment.
std::vector<std::map<std::string, std::string>> read_blocks(const char* name) {
    std::ifstream in(vector_path(name));
    EXPECT_TRUE(in) << vector_path(name);
    std::vector<std::map<std::string, std::string>> blocks(1);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') {
            continue;
        }
        if (line.empty()) {
            if (!blocks.back().empty()) {
                blocks.emplace_back();
            }
            continue;
        }
        const auto eq = line.find(" =");
        const std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 2);
        if (!value.empty() && value[0] == ' ') {
            value.erase(0, 1);
        }
        blocks.back()[key] = value;
    }
    if (blocks.back().empty()) {
        blocks.pop_back();
    }
    return blocks;
}

TEST(EncodingBase64, Rfc4648Vectors) {
    const Encoding enc;
    const auto cases = read_blocks("base64.vec");
    ASSERT_EQ(cases.size(), 7u);
    for (const auto& c : cases) {
        Bytes out{1, 2, 3};
        ASSERT_TRUE(enc.EncodeB64(bytes(c.at("Text")), out).ok());
        EXPECT_EQ(text(out), c.at("Base64")) << c.at("Text");
        out = {9};
        ASSERT_TRUE(enc.DecodeB64(bytes(c.at("Base64")), out).ok());
        EXPECT_EQ(text(out), c.at("Text"));
    }
}

TEST(EncodingBase64, EveryLengthAndByteRoundTrips) {
    const Encoding enc;
    std::mt19937 rng(7);
    for (std::size_t n = 0; n < 300; ++n) {
        Bytes in(n);
        for (auto& b : in) {
            b = static_cast<std::uint8_t>(rng());
        }
        Bytes b64, back;
        ASSERT_TRUE(enc.EncodeB64(in, b64).ok());
        EXPECT_EQ(b64.size(), (n + 2) / 3 * 4);
        ASSERT_TRUE(enc.DecodeB64(b64, back).ok()) << n;
        EXPECT_EQ(back, in);
    }
}

TEST(EncodingBase64, EveryByteOutsideTheAlphabetIsRejected) {
    const Encoding enc;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int b = 0; b < 256; ++b) {
        if (alphabet.find(char(b)) != std::string::npos || b == '=') {
            continue;
        }
        // The odd byte in each place of a group, including the bytes past
        // 233 that the old 234-entry table could not index.
        for (std::size_t pos = 0; pos < 4; ++pos) {
            Bytes in = bytes("QUJDQUJD");
            in[4 + pos] = static_cast<std::uint8_t>(b);
            Bytes out = bytes("kept");
            const auto s = enc.DecodeB64(in, out);
            EXPECT_EQ(s.code, EncodingError::InvalidCharacter) << b;
            EXPECT_EQ(s.position, 4 + pos);
            EXPECT_EQ(text(out), "kept");
        }
    }
}

TEST(EncodingBase64, FillAndLengthRules) {
    const Encoding enc;
    struct Case {
        const char* in;
        EncodingError code;
        std::size_t position;
        const char* out;
    };
    const Case cases[] = {
        {"QQ==", EncodingError::None, 0, "A"},
        {"QUI=", EncodingError::None, 0, "AB"},
        {"QUJD", EncodingError::None, 0, "ABC"},
        {"QR==", EncodingError::None, 0, "A"},  // unused low bits are ignored
        {"QQ==QUJD", EncodingError::InvalidPadding, 2, nullptr},
        {"QUI=QUJD", EncodingError::InvalidPadding, 3, nullptr},
        {"=QUJ", EncodingError::InvalidPadding, 0, nullptr},
        {"Q=UJ", EncodingError::InvalidPadding, 1, nullptr},
        {"QU=J", EncodingError::InvalidPadding, 2, nullptr},
        {"Q===", EncodingError::InvalidPadding, 1, nullptr},
        {"====", EncodingError::InvalidPadding, 0, nullptr},
        {"QUJDQ", EncodingError::InvalidLength, 4, nullptr},
        {"QUJ", EncodingError::InvalidLength, 0, nullptr},
        {"QUJD\r\n", EncodingError::InvalidLength, 4, nullptr},
        {"QU D", EncodingError::InvalidCharacter, 2, nullptr},
    };
    for (const auto& c : cases) {
        Bytes out;
        const auto s = enc.DecodeB64(bytes(c.in), out);
        EXPECT_EQ(s.code, c.code) << c.in;
        if (c.out != nullptr) {
            EXPECT_EQ(text(out), c.out) << c.in;
        } else {
            EXPECT_EQ(s.position, c.position) << c.in;
            EXPECT_FALSE(encoding_error_text(s.code).empty());
        }
    }
}

TEST(EncodingSpan, LineBreaksAfterEveryFullRun) {
    const Encoding enc;
    struct Case {
        std::size_t n;
        std::int32_t line;
        std::size_t out_size;
    };
    const Case cases[] = {
        {152, 76, 156}, {100, 76, 102}, {76, 76, 78}, {75, 76, 75},
        {0, 76, 0},     {5, 1, 15},     {10, 4, 14},
    };
    for (const auto& c : cases) {
        Bytes in(c.n);
        for (std::size_t i = 0; i < c.n; ++i) {
            in[i] = static_cast<std::uint8_t>('A' + i % 26);
        }
        Bytes out;
        ASSERT_TRUE(enc.Span(c.line, in, out).ok());
        ASSERT_EQ(out.size(), c.out_size) << c.n << "/" << c.line;
        // Data, then CR LF, in runs of the line length; no padding bytes.
        std::size_t src = 0;
        for (std::size_t o = 0; o < out.size();) {
            const std::size_t run = std::min<std::size_t>(c.line, c.n - src);
            for (std::size_t k = 0; k < run; ++k) {
                ASSERT_EQ(out[o++], in[src++]);
            }
            if (run == std::size_t(c.line)) {
                ASSERT_EQ(out[o++], 13);
                ASSERT_EQ(out[o++], 10);
            }
        }
        Bytes back;
        ASSERT_TRUE(enc.Unspan(out, back).ok());
        EXPECT_EQ(back, in);
    }
    Bytes out = bytes("kept");
    EXPECT_EQ(enc.Span(0, bytes("abc"), out).code, EncodingError::InvalidLineLength);
    EXPECT_EQ(enc.Span(-4, bytes("abc"), out).code, EncodingError::InvalidLineLength);
    EXPECT_EQ(text(out), "kept");
}

TEST(EncodingSpan, UnspanRemovesOnlyWholePairs) {
    const Encoding enc;
    const std::pair<const char*, const char*> cases[] = {
        {"ab\r\ncd", "abcd"},
        {"a\rb\nc", "a\rb\nc"},
        {"\r\r\n\n", "\r\n"},  // one pass: the pair left behind stays
        {"\n\r", "\n\r"},
        {"\r\n\r\n", ""},
        {"", ""},
    };
    for (const auto& [in, want] : cases) {
        Bytes out;
        ASSERT_TRUE(enc.Unspan(bytes(in), out).ok());
        EXPECT_EQ(text(out), want);
    }
    Bytes all(256);
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    Bytes out;
    ASSERT_TRUE(enc.Unspan(all, out).ok());
    EXPECT_EQ(out, all);  // no CR LF pair in it, and no byte is altered
}

TEST(EncodingCodePage, Windows1252Vectors) {
    std::ifstream in(vector_path("cp1252.vec"));
    ASSERT_TRUE(in);
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto byte = static_cast<std::uint8_t>(std::stoul(line.substr(0, 2), nullptr, 16));
        const auto cp = static_cast<char32_t>(std::stoul(line.substr(3), nullptr, 16));
        EXPECT_EQ(codepage_to_unicode(byte), cp) << line;
        EXPECT_EQ(unicode_to_codepage(cp), byte) << line;
        ++seen;
    }
    EXPECT_EQ(seen, 32);
    for (int b = 0; b < 256; ++b) {
        if (b < 0x80 || b >= 0xA0) {
            EXPECT_EQ(codepage_to_unicode(std::uint8_t(b)), char32_t(b));
        }
    }
}

TEST(EncodingCodePage, Str2ByteArray) {
    const Encoding enc;
    struct Case {
        const char* in;
        EncodingError code;
        const char* out;
    };
    const Case cases[] = {
        {"Store 42", EncodingError::None, "Store 42"},
        {"caf\xc3\xa9 \xe2\x82\xac"
         "5",
         EncodingError::None,
         "caf\xe9 \x80"
         "5"},
        {"\xe4\xb8\xad\xf0\x9f\x99\x82!", EncodingError::None,
         "?"
         "?!"},
        {"\xc2\x81", EncodingError::None, "\x81"},
        {"", EncodingError::None, ""},
    };
    for (const auto& c : cases) {
        Bytes out;
        ASSERT_EQ(enc.Str2ByteArray(c.in, out).code, c.code) << c.in;
        EXPECT_EQ(text(out), c.out);
    }
    const std::pair<const char*, std::size_t> bad[] = {
        {"ab\xc0\x80", 2},         // overlong NUL
        {"\xed\xa0\x80", 0},       // a surrogate
        {"abc\xe2\x82", 3},        // cut short
        {"\xff", 0},               // never a lead byte
        {"x\xf4\x90\x80\x80", 1},  // past U+10FFFF
    };
    for (const auto& [in, pos] : bad) {
        Bytes out = bytes("kept");
        const auto s = enc.Str2ByteArray(in, out);
        EXPECT_EQ(s.code, EncodingError::InvalidText);
        EXPECT_EQ(s.position, pos) << in;
        EXPECT_EQ(text(out), "kept");
    }
}

}  // namespace
}  // namespace quill::encoding
