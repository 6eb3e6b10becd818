#include "common/encoding/encoding.h"

namespace quill::encoding {
namespace {

// Windows-1252 0x80..0x9F; zero marks the five unassigned bytes.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;

// Decodes one UTF-8 sequence at `pos`; returns false on a malformed one.
bool next_utf8(std::string_view s, std::size_t& pos, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        out = b0;
        ++pos;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (s.size() - pos < len) {
        return false;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            return false;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return false;
    }
    out = cp;
    pos += len;
    return true;
}

}  // namespace

std::string_view encoding_error_text(EncodingError code) {
    switch (code) {
        case EncodingError::None:
            return "no error";
        case EncodingError::InvalidCharacter:
            return "a byte outside the Base64 alphabet";
        case EncodingError::InvalidPadding:
            return "misplaced Base64 fill character \"=\"";
        case EncodingError::InvalidLength:
            return "Base64 text length is not a multiple of four";
        case EncodingError::InvalidLineLength:
            return "the line length must be at least 1";
        case EncodingError::InvalidText:
            return "the text is not valid UTF-8";
    }
    return "unknown encoding error";
}

char32_t codepage_to_unicode(std::uint8_t byte) {
    if (byte >= 0x80 && byte < 0xA0 && kHighControls[byte - 0x80] != 0) {
        return kHighControls[byte - 0x80];
    }
    return byte;
}

std::uint8_t unicode_to_codepage(char32_t ch) {
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
        return static_cast<std::uint8_t>(ch);
    }
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        const char32_t mapped = kHighControls[i] != 0 ? kHighControls[i] : char32_t(0x80 + i);
        if (mapped == ch) {
            return static_cast<std::uint8_t>(0x80 + i);
        }
    }
    return '?';
}

Encoding::Encoding() {
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    decode_.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        encode_[i] = static_cast<std::uint8_t>(alphabet[i]);
        decode_[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    decode_[kFill] = kFillValue;
}

EncodingStatus Encoding::EncodeB64(ByteView FileIn, Bytes& OutArray) const {
    const std::size_t n = FileIn.size();
    const std::size_t r = n % 3;
    Bytes out((n + 2) / 3 * 4);
    std::size_t o = 0;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned b0 = FileIn[i], b1 = FileIn[i + 1], b2 = FileIn[i + 2];
        out[o++] = encode_[b0 >> 2];
        out[o++] = encode_[((b0 << 4) & 63) | (b1 >> 4)];
        out[o++] = encode_[((b1 << 2) & 63) | (b2 >> 6)];
        out[o++] = encode_[b2 & 63];
    }
    if (r == 1) {
        const unsigned b0 = FileIn[i];
        out[o++] = encode_[b0 >> 2];
        out[o++] = encode_[(b0 << 4) & 63];
        out[o++] = kFill;
        out[o++] = kFill;
    } else if (r == 2) {
        const unsigned b0 = FileIn[i], b1 = FileIn[i + 1];
        out[o++] = encode_[b0 >> 2];
        out[o++] = encode_[((b0 << 4) & 63) | (b1 >> 4)];
        out[o++] = encode_[(b1 << 2) & 63];
        out[o++] = kFill;
    }
    OutArray = std::move(out);
    return {};
}

EncodingStatus Encoding::Str2ByteArray(std::string_view StringIn, Bytes& ByteArray) const {
    Bytes out;
    out.reserve(StringIn.size());
    std::size_t pos = 0;
    while (pos < StringIn.size()) {
        const std::size_t start = pos;
        char32_t ch = 0;
        if (!next_utf8(StringIn, pos, ch)) {
            return {EncodingError::InvalidText, start};
        }
        out.push_back(unicode_to_codepage(ch));
    }
    ByteArray = std::move(out);
    return {};
}

EncodingStatus Encoding::Span(std::int32_t CharsPerLine, ByteView InArray, Bytes& OutArray) const {
    if (CharsPerLine <= 0) {
        return {EncodingError::InvalidLineLength, 0};
    }
    const auto line = static_cast<std::size_t>(CharsPerLine);
    const std::size_t breaks = InArray.size() / line;
    Bytes out;
    out.reserve(InArray.size() + 2 * breaks);
    for (std::size_t i = 0; i < InArray.size(); i += line) {
        const std::size_t run = std::min(line, InArray.size() - i);
        out.insert(out.end(), InArray.begin() + static_cast<std::ptrdiff_t>(i),
                   InArray.begin() + static_cast<std::ptrdiff_t>(i + run));
        if (run == line) {
            out.push_back(kCr);
            out.push_back(kLf);
        }
    }
    OutArray = std::move(out);
    return {};
}

EncodingStatus Encoding::DecodeB64(ByteView FileIn, Bytes& OutArray) const {
    const std::size_t n = FileIn.size();
    if (n % 4 != 0) {
        return {EncodingError::InvalidLength, n - n % 4};
    }
    Bytes out;
    out.reserve(n / 4 * 3);
    for (std::size_t g = 0; g < n; g += 4) {
        std::uint8_t q[4];
        for (std::size_t k = 0; k < 4; ++k) {
            q[k] = decode_[FileIn[g + k]];
            if (q[k] == kNotInAlphabet) {
                return {EncodingError::InvalidCharacter, g + k};
            }
        }
        const bool last = g + 4 == n;
        // The fill may only end the text: "xx==" or "xxx=".
        if (q[0] == kFillValue || q[1] == kFillValue) {
            return {EncodingError::InvalidPadding, g + (q[0] == kFillValue ? 0 : 1)};
        }
        if (q[2] == kFillValue && q[3] != kFillValue) {
            return {EncodingError::InvalidPadding, g + 2};
        }
        if ((q[2] == kFillValue || q[3] == kFillValue) && !last) {
            return {EncodingError::InvalidPadding, g + (q[2] == kFillValue ? 2 : 3)};
        }
        out.push_back(static_cast<std::uint8_t>((q[0] << 2) | ((q[1] >> 4) & 3)));
        if (q[2] == kFillValue) {
            break;
        }
        out.push_back(static_cast<std::uint8_t>(((q[1] & 15) << 4) | ((q[2] >> 2) & 15)));
        if (q[3] == kFillValue) {
            break;
        }
        out.push_back(static_cast<std::uint8_t>(((q[2] << 6) & 255) | q[3]));
    }
    OutArray = std::move(out);
    return {};
}

EncodingStatus Encoding::Unspan(ByteView ArrayIn, Bytes& ArrayOut) const {
    // Bytes -> code-page text -> bytes is the identity for this code page, so
    // the pair removal can work on the bytes directly.
    Bytes out;
    out.reserve(ArrayIn.size());
    for (std::size_t i = 0; i < ArrayIn.size(); ++i) {
        if (ArrayIn[i] == kCr && i + 1 < ArrayIn.size() && ArrayIn[i + 1] == kLf) {
            ++i;
            continue;
        }
        out.push_back(ArrayIn[i]);
    }
    ArrayOut = std::move(out);
    return {};
}

}  // namespace quill::encoding
