// Base64 (RFC 4648 alphabet, "=" fill), line spanning and unspanning, and
// text to single-byte code-page conversion, shared by the desktop programs.
//
// Methods keep their published names and parameter names; each writes its
// output array only on success and returns a status instead of raising.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quill::encoding {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

enum class EncodingError {
    None = 0,
    InvalidCharacter,   // a byte outside the Base64 alphabet
    InvalidPadding,     // "=" where only data may stand, or data after the fill
    InvalidLength,      // Base64 text whose length is not a multiple of four
    InvalidLineLength,  // CharsPerLine of zero or below
    InvalidText,        // text that is not well-formed UTF-8
};

std::string_view encoding_error_text(EncodingError code);

struct EncodingStatus {
    EncodingError code = EncodingError::None;
    std::size_t position = 0;  // offset of the offending byte, where one exists

    bool ok() const { return code == EncodingError::None; }
};

// The fixed single-byte code page of Str2ByteArray: Windows-1252. Its five
// unassigned bytes map to the C1 controls of the same value, so every byte
// has a character and bytes -> text -> bytes is the identity.
char32_t codepage_to_unicode(std::uint8_t byte);
// The code-page byte of a character, or '?' for one the page lacks.
std::uint8_t unicode_to_codepage(char32_t ch);

class Encoding final {
  public:
    static constexpr std::uint8_t kFill = '=';
    static constexpr std::uint8_t kFillValue = 64;
    static constexpr std::uint8_t kNotInAlphabet = 255;

    // Class_Initialize: fills both tables.
    Encoding();

    // Base64 without line breaks. An empty input gives an empty output.
    EncodingStatus EncodeB64(ByteView FileIn, Bytes& OutArray) const;

    // The text (UTF-8) as code-page bytes, one per character; characters the
    // code page lacks become '?'.
    EncodingStatus Str2ByteArray(std::string_view StringIn, Bytes& ByteArray) const;

    // InArray with CR LF after every CharsPerLine bytes; a last, shorter run
    // gets no line break.
    EncodingStatus Span(std::int32_t CharsPerLine, ByteView InArray, Bytes& OutArray) const;

    // Strict Base64 decoding: only the alphabet, a length that is a multiple
    // of four, and "=" only as the fill at the very end.
    EncodingStatus DecodeB64(ByteView FileIn, Bytes& OutArray) const;

    // ArrayIn with every CR LF pair removed, scanning once from the left; a
    // lone CR or LF stays.
    EncodingStatus Unspan(ByteView ArrayIn, Bytes& ArrayOut) const;

  private:
    std::array<std::uint8_t, 64> encode_{};
    // One entry for every byte value, so no input can index past it.
    std::array<std::uint8_t, 256> decode_{};
};

}  // namespace quill::encoding
