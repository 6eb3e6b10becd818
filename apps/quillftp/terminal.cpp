#include "apps/quillftp/terminal.h"

#include <fstream>

#include "platform/terminal/terminal.h"

namespace quill::quillftp {

namespace term = platform::terminal;

bool stderr_is_terminal() {
    return term::is_terminal(term::standard_error);
}

int terminal_columns() {
    return term::columns(term::standard_error);
}

std::optional<SecretText> read_password(const std::string& prompt) {
    auto text = term::read_line_without_echo(prompt);
    if (!text) {
        return std::nullopt;
    }
    return SecretText(*text);
}

std::optional<SecretText> first_line_of(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::string read;
    std::getline(in, read);
    if (!read.empty() && read.back() == '\r') {
        read.pop_back();
    }
    return SecretText(read);
}

}  // namespace quill::quillftp
