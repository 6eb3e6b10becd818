// Single-byte code pages for the \'hh escapes of rich text.
#pragma once

namespace quill::plushboxes::rtf {

inline constexpr int kDefaultCodePage = 1252;

bool IsKnownCodePage(int codePage);
// A byte of text in a single-byte code page as a UTF-16 unit. Unknown pages
// read as code page 1252.
char16_t DecodeByte(int codePage, unsigned char byte);
// The East Asian double-byte pages (932, 936, 949, 950).
bool IsDoubleByteCodePage(int codePage);
// Whether a byte starts a two-byte character in a double-byte page.
bool IsLeadByte(int codePage, unsigned char byte);
// The converter name for a double-byte page.
const char* DoubleByteConverterName(int codePage);

// The code page a font's \fcharset selects; charsets that name none keep
// the document's page.
int CodePageForCharset(int charset, int documentCodePage);

}  // namespace quill::plushboxes::rtf
