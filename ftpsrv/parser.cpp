#include "ftpsrv/parser.h"

#include "ftpsrv/lineproto.h"
#include "ftpsrv/text.h"

namespace quill::ftpsrv {

std::string CommandLine::join(std::size_t first) const {
    std::string out;
    for (std::size_t i = first; i < words.size(); ++i) {
        if (i > first) {
            out += ' ';
        }
        out += words[i];
    }
    return out;
}

CommandLine split_command_line(std::string_view line) {
    CommandLine out;
    if (line.size() > kLineBufferSize) {
        line = line.substr(0, kLineBufferSize);
    }
    std::string cur;
    bool in_word = false;
    char quote = 0;
    for (char ch : line) {
        auto u = static_cast<unsigned char>(ch);
        bool sep = u < '!';
        if (sep && quote == 0) {
            if (in_word) {
                out.words.push_back(std::move(cur));
                cur.clear();
                in_word = false;
            }
            continue;
        }
        if (!in_word) {
            if (out.words.size() >= kMaxWords) {
                out.too_many_words = true;
                out.words.clear();
                return out;
            }
            in_word = true;
        }
        if (sep) {
            cur.push_back(' ');
            continue;
        }
        if (ch == '"' || ch == '\'') {
            quote = (quote == ch) ? 0 : ch;
        }
        cur.push_back(ch);
    }
    if (in_word && !cur.empty()) {
        out.words.push_back(std::move(cur));
    }
    if (!out.words.empty()) {
        out.words[0] = to_upper(out.words[0]);
    }
    return out;
}

bool has_forbidden_controls(std::string_view s) {
    for (char c : s) {
        if (c == '\0' || c == '\r' || c == '\n') {
            return true;
        }
    }
    return false;
}

}  // namespace quill::ftpsrv
