// Splits a command line into words: separators are characters below "!",
// double quotes and apostrophes quote (and stay in the word), the command
// name is upper-cased.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quill::ftpsrv {

inline constexpr std::size_t kMaxWords = 256;

struct CommandLine {
    std::vector<std::string> words;  // words[0] is the command name
    bool too_many_words = false;

    bool empty() const { return words.empty(); }
    std::size_t params() const { return words.empty() ? 0 : words.size() - 1; }
    const std::string& name() const { return words.front(); }
    // Words from `first` on, joined by single spaces.
    std::string join(std::size_t first) const;
};

CommandLine split_command_line(std::string_view line);

// Whether a line carries characters that a file name may never contain
// (NUL, CR or LF would cut or split a name downstream).
bool has_forbidden_controls(std::string_view s);

}  // namespace quill::ftpsrv
