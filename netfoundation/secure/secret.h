// A text that holds a secret (a password, a key passphrase) and wipes its
// storage whenever it is replaced or destroyed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace quill::net {

// Overwrites memory in a way the optimiser may not drop.
void secure_wipe(void* data, std::size_t size);

class SecretString final {
  public:
    SecretString() = default;
    SecretString(std::string_view text) : text_(text) {}  // NOLINT: implicit by design
    SecretString(const char* text) : text_(text != nullptr ? text : "") {}  // NOLINT
    SecretString(const SecretString& other) : text_(other.text_) {}
    SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) { other.clear(); }
    SecretString& operator=(const SecretString& other) {
        if (this != &other) {
            clear();
            text_ = other.text_;
        }
        return *this;
    }
    SecretString& operator=(SecretString&& other) noexcept {
        if (this != &other) {
            clear();
            text_ = std::move(other.text_);
            other.clear();
        }
        return *this;
    }
    ~SecretString() { clear(); }

    void clear() {
        secure_wipe(text_.data(), text_.capacity());
        text_.clear();
    }
    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }
    const char* c_str() const { return text_.c_str(); }
    std::string_view view() const { return text_; }

  private:
    std::string text_;
};

}  // namespace quill::net
