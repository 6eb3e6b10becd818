// The in-memory form of one settings file and its text form. Pure code: no
// file access, so the parser can be tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::platform::ini {

struct Entry {
    // A comment or blank line is kept verbatim in `text` so that a hand-made
    // note survives the store's own rewrites.
    bool is_comment = false;
    std::string text;
    std::string key;
    std::string value;
};

struct Section {
    std::string name;
    bool has_header = true;  // false only for the lines before the first header
    std::vector<Entry> entries;
};

struct ParseError {
    std::size_t line = 0;  // 1-based
    std::string reason;
};

class Document final {
  public:
    // The first entry named `key` in the first section named `section`.
    const Entry* find(std::string_view section, std::string_view key) const;
    void set(std::string_view section, std::string_view key, std::string_view value);
    // Removes every entry named `key` in every section named `section`; a
    // section left with nothing but blank lines goes too. Returns whether
    // anything was removed.
    bool remove(std::string_view section, std::string_view key);
    // Keys and values in file order; a key repeated later is skipped.
    std::vector<std::pair<std::string, std::string>> list(std::string_view section) const;

    std::vector<Section> sections;
};

std::optional<ParseError> parse(std::string_view text, Document& out);
std::string serialise(const Document& doc);

enum class Field { Section, Key, Value };

// Escapes what a line of that field cannot carry: backslash, control bytes,
// spaces at either end, "=" and a leading comment or header mark in keys, "]"
// in section names. Bytes 0x80 and above pass unchanged.
std::string escape(std::string_view raw, Field field);
// The inverse. A backslash that starts no known escape stays as it is, so a
// hand-written "C:\Temp" reads back as typed.
std::string unescape(std::string_view text);

// ASCII case-insensitive equality, the store's rule for sections and keys.
bool same_name(std::string_view a, std::string_view b);

}  // namespace quill::platform::ini
