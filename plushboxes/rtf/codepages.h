// Single-byte code pages for the \'hh escapes of rich text.
#pragma once

namespace quill::plushboxes::rtf {

inline constexpr int kDefaultCodePage = 1252;

bool IsKnownCodePage(int codePage);
// A byte of text in the given code page as a UTF-16 unit. Unknown pages
// (including the multi-byte East Asian ones) read as code page 1252.
char16_t DecodeByte(int codePage, unsigned char byte);
// The code page a font's \fcharset selects; charsets that name none keep
// the document's page.
int CodePageForCharset(int charset, int documentCodePage);

}  // namespace quill::plushboxes::rtf
