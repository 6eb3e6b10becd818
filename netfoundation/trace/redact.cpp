#include "netfoundation/trace/redact.h"

#include <cctype>

namespace quill::net {

namespace {

bool is_secret_command(std::string_view line) {
    if (line.size() < 4) {
        return false;
    }
    std::string cmd;
    for (std::size_t i = 0; i < 4; ++i) {
        cmd.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(line[i]))));
    }
    if (cmd != "PASS" && cmd != "ACCT") {
        return false;
    }
    return line.size() == 4 || line[4] == ' ' || line[4] == '\t' || line[4] == '\r';
}

}  // namespace

bool redact_credentials(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    bool changed = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(pos, stop - pos);
        std::size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) {
            ++lead;
        }
        std::string_view rest = line.substr(lead);
        if (is_secret_command(rest)) {
            std::size_t arg = lead + 4;
            while (arg < line.size() && (line[arg] == ' ' || line[arg] == '\t')) {
                ++arg;
            }
            std::size_t arg_end = arg;
            while (arg_end < line.size() && line[arg_end] != '\r' && line[arg_end] != '\n') {
                ++arg_end;
            }
            out.append(line.substr(0, arg));
            if (arg_end > arg) {
                out.append(kRedactedText);
                changed = true;
            }
            out.append(line.substr(arg_end));
        } else {
            out.append(line);
        }
        pos = stop;
    }
    return changed;
}

}  // namespace quill::net
