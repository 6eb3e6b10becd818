#include "netfoundation/trace/redact.h"

#include <cctype>

namespace quill::net {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

void CredentialRedactor::reset() {
    state_ = State::LineStart;
    head_len_ = 0;
}

bool CredentialRedactor::feed(std::string_view piece, std::string& out) {
    out.reserve(out.size() + piece.size());
    bool changed = false;
    for (char c : piece) {
        if (c == '\n') {
            out.push_back(c);
            reset();
            continue;
        }
        switch (state_) {
            case State::LineStart:
                if (is_blank(c)) {
                    out.push_back(c);
                    break;
                }
                state_ = State::Command;
                [[fallthrough]];
            case State::Command:
                if (head_len_ < sizeof head_) {
                    head_[head_len_++] =
                        static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    out.push_back(c);
                    if (head_len_ == sizeof head_) {
                        const std::string_view word(head_, sizeof head_);
                        if (word != "PASS" && word != "ACCT") {
                            state_ = State::Plain;
                        }
                    }
                    break;
                }
                // The word is PASS or ACCT; only a blank makes it the command.
                state_ = is_blank(c) ? State::Blanks : State::Plain;
                out.push_back(c);
                break;
            case State::Blanks:
                if (is_blank(c) || c == '\r') {
                    if (c == '\r') {
                        state_ = State::Plain;
                    }
                    out.push_back(c);
                    break;
                }
                out.append(kRedactedText);
                state_ = State::Secret;
                changed = true;
                break;
            case State::Secret:
                if (c == '\r') {
                    state_ = State::Plain;
                    out.push_back(c);
                } else {
                    changed = true;
                }
                break;
            case State::Plain:
                out.push_back(c);
                break;
        }
    }
    return changed;
}

bool CredentialRedactor::feed_piece(std::string_view piece, std::string& out) {
    const std::size_t newline = piece.find('\n');
    const std::size_t first = newline == std::string_view::npos ? piece.size() : newline + 1;
    CredentialRedactor continued = *this;
    CredentialRedactor fresh;
    std::string as_continued;
    std::string as_fresh;
    const bool continued_changed = continued.feed(piece.substr(0, first), as_continued);
    const bool fresh_changed = fresh.feed(piece.substr(0, first), as_fresh);
    bool changed = continued_changed;
    if (!continued_changed && fresh_changed) {
        out.append(as_fresh);
        *this = fresh;
        changed = true;
    } else {
        out.append(as_continued);
        *this = continued;
    }
    return feed(piece.substr(first), out) || changed;
}

bool redact_credentials(std::string_view text, std::string& out) {
    out.clear();
    CredentialRedactor redactor;
    return redactor.feed(text, out);
}

}  // namespace quill::net
