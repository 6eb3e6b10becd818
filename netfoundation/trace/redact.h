// Keeps credentials out of traces: the arguments of PASS and ACCT command
// lines are replaced before anything reaches the trace module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quill::net {

inline constexpr std::string_view kRedactedText = "****";

// Copies text into out with the argument of every line that starts (after
// blanks) with PASS or ACCT, in any case, replaced by kRedactedText. Returns
// whether anything was replaced.
bool redact_credentials(std::string_view text, std::string& out);

// The same rule over a stream that arrives in pieces (one socket's received
// bytes, one channel's decrypted data): a command line split anywhere across
// pieces, down to one byte per piece as a typing user sends it, is still
// recognised and its argument kept out.
class CredentialRedactor final {
  public:
    // Appends the redacted form of the next piece to out. Returns whether
    // anything of this piece was replaced or withheld.
    bool feed(std::string_view piece, std::string& out);
    // Forgets the line in progress (the stream ended).
    void reset();

    // For pieces that may not continue one another (several channels of a
    // thread, a descriptor number used again): the piece's first line is
    // read both as the continuation of the stream and as a new line, and
    // whichever reading withholds something wins.
    bool feed_piece(std::string_view piece, std::string& out);

  private:
    enum class State : unsigned char { LineStart, Command, Blanks, Secret, Plain };
    State state_ = State::LineStart;
    char head_[4] = {};
    std::size_t head_len_ = 0;
};

}  // namespace quill::net
