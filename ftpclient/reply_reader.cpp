#include "ftpclient/reply_reader.h"

#include <array>
#include <utility>

namespace quill::ftpclient {

namespace {

bool is_digit(std::uint8_t b) {
    return b >= '0' && b <= '9';
}
bool is_blank(std::uint8_t b) {
    return b == ' ' || b == '\t' || b == '\f' || b == '\v';
}

constexpr std::array<std::pair<int, net::ErrorCode>, 19> kReplyErrors = {{
    {120, net::qnErrorServiceNotReady},
    {421, net::qnErrorServiceUnavailable},
    {425, net::qnErrorConnectionFailed},
    {426, net::qnErrorOperationCanceled},
    {450, net::qnErrorRemoteFileUnavailable},
    {451, net::qnErrorOperationCanceled},
    {452, net::qnErrorInsufficientStorage},
    {500, net::qnErrorInvalidCommand},
    {501, net::qnErrorInvalidCommandParameter},
    {502, net::qnErrorCommandNotImplemented},
    {503, net::qnErrorInvalidCommandSequence},
    {504, net::qnErrorCommandNotImplemented},
    {521, net::qnErrorInvalidSecurityLevel},
    {522, net::qnErrorCachedTlsRequired},
    {530, net::qnErrorAuthenticationFailed},
    {532, net::qnErrorAccountRequired},
    {550, net::qnErrorAccessDenied},
    {552, net::qnErrorStorageallocation},
    {553, net::qnErrorInvalidFileName},
}};

}  // namespace

net::ErrorCode reply_error(int code) {
    for (const auto& [reply, error] : kReplyErrors) {
        if (reply == code) {
            return error;
        }
    }
    return (code >= 100 && code <= 399) ? 0 : net::qnErrorInvalidServerResponse;
}

void ReplyReader::reset() {
    phase_ = Phase::Header;
    header_len_ = 0;
    code_ = 0;
    multi_ = false;
    ndigits_ = 0;
    text_.clear();
}

void ReplyReader::keep(char c) {
    if (text_.size() < kReplyTextCapacity - 1) {
        text_.push_back(c);
    }
}

void ReplyReader::keep_space() {
    // Leading white space and runs collapse; an LF counts as kept text, so a
    // continuation line's indent survives as one space.
    if (!text_.empty() && text_.back() != ' ') {
        keep(' ');
    }
}

void ReplyReader::finish() {
    while (!text_.empty() && (text_.back() == ' ' || text_.back() == '\n')) {
        text_.pop_back();
    }
}

ReplyReader::Step ReplyReader::push(std::uint8_t b) {
    switch (phase_) {
        case Phase::Header:
            if (header_len_ < 3) {
                if (!is_digit(b)) {
                    return Step::Malformed;
                }
                code_ = code_ * 10 + (b - '0');
                ++header_len_;
                return Step::More;
            }
            if (b == '\r') {
                return Step::More;
            }
            if (b == '\n') {
                finish();
                return Step::Done;
            }
            multi_ = b == '-';
            phase_ = Phase::Text;
            return Step::More;

        case Phase::LineStart:
            if (is_digit(b) && ndigits_ < 3) {
                digits_[ndigits_++] = static_cast<char>(b);
                return Step::More;
            }
            phase_ = Phase::Text;
            if (ndigits_ == 3 && (b == ' ' || b == '-')) {
                const int line_code =
                    (digits_[0] - '0') * 100 + (digits_[1] - '0') * 10 + (digits_[2] - '0');
                if (b == ' ' && line_code == code_) {
                    multi_ = false;  // the final line: read to its LF
                    keep_space();
                    ndigits_ = 0;
                    return Step::More;
                }
                if (b == '-' && line_code > 0) {
                    keep_space();
                    ndigits_ = 0;
                    return Step::More;
                }
            }
            for (int i = 0; i < ndigits_; ++i) {
                keep(digits_[i]);
            }
            ndigits_ = 0;
            [[fallthrough]];

        case Phase::Text:
            if (b == '\r') {
                return Step::More;
            }
            if (b == '\n') {
                if (!multi_) {
                    finish();
                    return Step::Done;
                }
                if (!text_.empty() && text_.back() != ' ') {
                    keep('\n');
                }
                phase_ = Phase::LineStart;
                return Step::More;
            }
            if (is_blank(b)) {
                keep_space();
            } else {
                keep(static_cast<char>(b));
            }
            return Step::More;
    }
    return Step::More;
}

}  // namespace quill::ftpclient
