// The client's reply reader: turns the bytes of the control connection into
// a reply code and a reply text, byte by byte, without doing any I/O.
//
// Text rules: the header (three digits and a separator) is not copied; CR is
// dropped; runs of white space become one space and leading white space is
// dropped; a line end keeps an LF unless the text already ends in a space.
// Continuation lines of a multi-line reply lose their "ddd-" header (the "-"
// reads as a space); a line "ddd " with the reply's own code ends the reply;
// any other line is kept whole. The text holds at most
// kReplyTextCapacity - 1 characters, further characters are dropped.
#pragma once

#include <cstdint>
#include <string>

#include "ftpclient/constants.h"
#include "netfoundation/errors.h"

namespace quill::ftpclient {

class ReplyReader final {
  public:
    enum class Step { More, Done, Malformed };

    void reset();
    Step push(std::uint8_t byte);

    int code() const { return code_; }
    const std::string& text() const { return text_; }
    bool multi_line() const { return multi_; }

  private:
    enum class Phase { Header, Text, LineStart };
    void keep(char c);
    void keep_space();
    void finish();

    Phase phase_ = Phase::Header;
    int header_len_ = 0;
    int code_ = 0;
    bool multi_ = false;
    char digits_[3] = {};
    int ndigits_ = 0;
    std::string text_;
};

// The engine error for a reply code: the reply-error table, 0 for codes 100
// to 399 that are not in it, qnErrorInvalidServerResponse for the rest.
net::ErrorCode reply_error(int code);

}  // namespace quill::ftpclient
