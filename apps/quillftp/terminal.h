// The few terminal facts the command-line host needs, on top of the
// platform's terminal module.
#pragma once

#include <optional>
#include <string>

namespace quill::quillftp {

// A password or passphrase on its way to the control: wiped when it goes.
class SecretText final {
  public:
    SecretText() = default;
    // Takes a copy of the text and wipes the original.
    explicit SecretText(std::string& text) : text_(text) { wipe(text); }
    SecretText(SecretText&& other) noexcept : text_(other.text_) { wipe(other.text_); }
    SecretText& operator=(SecretText&& other) noexcept {
        wipe(text_);
        text_ = other.text_;
        wipe(other.text_);
        return *this;
    }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipe(text_); }
    const std::string& text() const { return text_; }

    static void wipe(std::string& s) {
        volatile char* p = s.data();
        for (std::size_t i = 0; i < s.capacity(); ++i) {
            p[i] = 0;
        }
        s.clear();
    }

  private:
    std::string text_;
};

bool stderr_is_terminal();
int terminal_columns();
// Reads a line from the terminal with echo off; nullopt without a terminal.
std::optional<SecretText> read_password(const std::string& prompt);
// The first line of a file (a password file), without its line end.
std::optional<SecretText> first_line_of(const std::string& path);

}  // namespace quill::quillftp
