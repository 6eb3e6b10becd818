#include "apps/quillftp/terminal.h"

#include "platform/terminal/terminal.h"

namespace quill::quillftp {

namespace term = platform::terminal;

bool stderr_is_terminal() {
    return term::is_terminal(term::standard_error);
}

int terminal_columns() {
    return term::columns(term::standard_error);
}

std::optional<net::SecretString> read_password(const std::string& prompt) {
    auto text = term::read_line_without_echo(prompt);
    if (!text) {
        return std::nullopt;
    }
    net::SecretString out{std::string_view(*text)};
    net::secure_wipe(text->data(), text->size());
    return out;
}

}  // namespace quill::quillftp
