// The line-based command/reply layer of FTP, shared by both ends of a
// control connection: a reader that cuts a byte stream into command lines,
// the reply formatter with its multi-line rules, and a parser that reads
// replies back (what a client, or a test acting as one, needs).
//
// Nothing here does I/O; callers feed bytes in and write the results out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill::ftpsrv {

// Longest command line kept, and the longest accepted as a command.
inline constexpr std::size_t kLineBufferSize = 1024;
inline constexpr std::size_t kMaxCommandLine = 1022;
// Longest reply text remembered as the last reply.
inline constexpr std::size_t kMaxReplyText = 2047;

// Cuts a byte stream into lines. Carriage returns and NUL bytes are dropped,
// a line feed ends a line, and at most kLineBufferSize - 1 characters of a
// line are kept; `length` counts every character the line had.
class LineReader final {
  public:
    struct Line {
        std::string text;
        std::size_t length = 0;
        bool too_long() const { return length > kMaxCommandLine; }
    };

    void feed(const std::uint8_t* data, std::size_t size);
    // Takes the next complete line, if one has arrived.
    bool next(Line& out);
    // Drops everything buffered (a partial line included).
    void discard();
    bool has_partial() const { return !current_.text.empty() || current_.length != 0; }
    // Bytes buffered that are not yet a complete line.
    std::size_t pending() const { return current_.length; }

  private:
    std::vector<Line> ready_;
    std::size_t taken_ = 0;
    Line current_;
};

// Formats a reply for the wire: the text is cut into lines at LF, CRLF and
// lone CR; only characters from space to "~" are kept; a one-line reply is
// "ddd text", a longer one "ddd-first", "    middle" lines and "ddd last".
std::string format_reply(int code, std::string_view text);

// Removes leading and trailing spaces, control characters and DEL.
std::string_view trim_reply_text(std::string_view text);

// Reads replies back from a byte stream (RFC 959 multi-line rules: a reply
// ends at a line that starts with the same code followed by a space).
class ReplyParser final {
  public:
    struct Reply {
        int code = 0;
        std::vector<std::string> lines;  // as received, without CRLF
        std::string last() const { return lines.empty() ? std::string() : lines.back(); }
        // The text of the final line after the code and separator.
        std::string text() const;
    };

    void feed(const std::uint8_t* data, std::size_t size);
    void feed(std::string_view s) {
        feed(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    }
    // Takes the next complete reply; false while incomplete. A malformed
    // first line (no three-digit code) yields a reply with code -1.
    bool next(Reply& out);

  private:
    std::string buffer_;
    std::vector<std::string> lines_;
};

}  // namespace quill::ftpsrv
