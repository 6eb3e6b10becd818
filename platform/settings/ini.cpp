#include "platform/settings/ini.h"

#include <algorithm>

namespace quill::platform::ini {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (is_blank(s.front()) || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void append_hex(std::string& out, unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

Section* find_section(std::vector<Section>& sections, std::string_view name) {
    for (auto& s : sections) {
        if (s.has_header && same_name(s.name, name)) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string escape(std::string_view raw, Field field) {
    std::string out;
    out.reserve(raw.size() + 8);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        const bool at_edge = i == 0 || i + 1 == raw.size();
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t' && !at_edge) {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || (at_edge && is_blank(char(c)))) {
            append_hex(out, c);
        } else if (field == Field::Key &&
                   (c == '=' || (i == 0 && (c == ';' || c == '#' || c == '[')))) {
            append_hex(out, c);
        } else if (field == Field::Section && c == ']') {
            append_hex(out, c);
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char n = text[i + 1];
        switch (n) {
            case '\\':
                out += '\\';
                ++i;
                continue;
            case 'n':
                out += '\n';
                ++i;
                continue;
            case 'r':
                out += '\r';
                ++i;
                continue;
            case 't':
                out += '\t';
                ++i;
                continue;
            case 'x':
                if (i + 3 < text.size() && hex_value(text[i + 2]) >= 0 &&
                    hex_value(text[i + 3]) >= 0) {
                    out += char(hex_value(text[i + 2]) * 16 + hex_value(text[i + 3]));
                    i += 3;
                    continue;
                }
                break;
            default:
                break;
        }
        out += c;
    }
    return out;
}

std::optional<ParseError> parse(std::string_view text, Document& out) {
    out.sections.clear();
    out.sections.push_back(Section{{}, false, {}});
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    std::size_t line_no = 0;
    while (!text.empty()) {
        ++line_no;
        const auto eol = text.find('\n');
        const std::string_view raw = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);

        if (raw.find('\0') != std::string_view::npos) {
            return ParseError{line_no, "a NUL byte in the text"};
        }
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            std::string_view kept = raw;
            if (!kept.empty() && kept.back() == '\r') {
                kept.remove_suffix(1);
            }
            out.sections.back().entries.push_back(Entry{true, std::string(kept), {}, {}});
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3) {
                return ParseError{line_no, "a section header without a name or closing ]"};
            }
            out.sections.push_back(
                Section{unescape(trim(line.substr(1, line.size() - 2))), true, {}});
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            return ParseError{line_no,
                              "a line that is neither key=value, a [section] nor a comment"};
        }
        if (!out.sections.back().has_header) {
            return ParseError{line_no, "a key before the first [section]"};
        }
        const std::string_view key = trim(line.substr(0, eq));
        if (key.empty()) {
            return ParseError{line_no, "a value without a key"};
        }
        out.sections.back().entries.push_back(
            Entry{false, {}, unescape(key), unescape(trim(line.substr(eq + 1)))});
    }
    return std::nullopt;
}

std::string serialise(const Document& doc) {
    std::string out;
    for (const auto& s : doc.sections) {
        if (s.has_header) {
            out += '[';
            out += escape(s.name, Field::Section);
            out += "]\n";
        }
        for (const auto& e : s.entries) {
            if (e.is_comment) {
                out += e.text;
            } else {
                out += escape(e.key, Field::Key);
                out += '=';
                out += escape(e.value, Field::Value);
            }
            out += '\n';
        }
    }
    return out;
}

const Entry* Document::find(std::string_view section, std::string_view key) const {
    for (const auto& s : sections) {
        if (!s.has_header || !same_name(s.name, section)) {
            continue;
        }
        for (const auto& e : s.entries) {
            if (!e.is_comment && same_name(e.key, key)) {
                return &e;
            }
        }
    }
    return nullptr;
}

void Document::set(std::string_view section, std::string_view key, std::string_view value) {
    for (auto& s : sections) {
        if (!s.has_header || !same_name(s.name, section)) {
            continue;
        }
        for (auto& e : s.entries) {
            if (!e.is_comment && same_name(e.key, key)) {
                e.value = std::string(value);
                return;
            }
        }
    }
    Section* target = find_section(sections, section);
    if (target == nullptr) {
        sections.push_back(Section{std::string(section), true, {}});
        target = &sections.back();
    }
    // A new key goes after the section's last key, before any trailing blank
    // lines or comments that separate it from the next section.
    auto pos = target->entries.end();
    while (pos != target->entries.begin() && std::prev(pos)->is_comment) {
        --pos;
    }
    target->entries.insert(pos, Entry{false, {}, std::string(key), std::string(value)});
}

bool Document::remove(std::string_view section, std::string_view key) {
    bool removed = false;
    for (auto& s : sections) {
        if (!s.has_header || !same_name(s.name, section)) {
            continue;
        }
        const auto before = s.entries.size();
        std::erase_if(s.entries,
                      [&](const Entry& e) { return !e.is_comment && same_name(e.key, key); });
        removed = removed || s.entries.size() != before;
    }
    if (removed) {
        std::erase_if(sections, [&](const Section& s) {
            // A section goes once nothing is left in it but blank lines; a
            // hand-written note keeps it.
            return s.has_header && same_name(s.name, section) &&
                   std::all_of(s.entries.begin(), s.entries.end(),
                               [](const Entry& e) { return e.is_comment && trim(e.text).empty(); });
        });
    }
    return removed;
}

std::vector<std::pair<std::string, std::string>> Document::list(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : sections) {
        if (!s.has_header || !same_name(s.name, section)) {
            continue;
        }
        for (const auto& e : s.entries) {
            if (e.is_comment) {
                continue;
            }
            const bool seen = std::any_of(out.begin(), out.end(),
                                          [&](const auto& p) { return same_name(p.first, e.key); });
            if (!seen) {
                out.emplace_back(e.key, e.value);
            }
        }
    }
    return out;
}

}  // namespace quill::platform::ini
