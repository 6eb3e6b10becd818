// Small text helpers with the program's own rules for blanks and numbers.
#pragma once

#include <QString>
#include <optional>

namespace quill::quorndesk {

// Every occurrence of `search` in `text` replaced by `replacement`, scanning
// left to right; the scan resumes behind each inserted replacement, so the
// inserted text is never searched again. An empty `search` changes nothing.
QString Replace_Text(const QString& text, const QString& search, const QString& replacement);

// `text` without leading and trailing blanks (spaces only: tabs and other
// characters are data).
QString trim_blanks(const QString& text);

// The numeric value of the number at the start of `text` after leading
// blanks (optional sign, digits, optional fraction), or 0 when there is none:
// "12abc" gives 12, "abc" gives 0.
double leading_number(const QString& text);

// A whole number written alone (blanks around it allowed), or nullopt for
// anything else, including an empty text and numbers outside 64 bits.
std::optional<qint64> parse_whole_number(const QString& text);

// An empty text that the SQL drivers bind as '' rather than NULL (they treat
// a null QString as NULL).
QString non_null(const QString& text);

}  // namespace quill::quorndesk
