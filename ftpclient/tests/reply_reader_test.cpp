// The reply reader on wire bytes: codes, texts, multi-line rules, and the
// reply-to-error table.
#include "ftpclient/reply_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace quill::ftpclient {
namespace {

struct Case {
    const char* name;
    std::string wire;
    ReplyReader::Step end;
    int code;
    std::string text;
    std::size_t consumed;  // bytes read up to the reply's end (0: all)
};

void run(const Case& c) {
    ReplyReader r;
    r.reset();
    ReplyReader::Step step = ReplyReader::Step::More;
    std::size_t used = 0;
    for (char ch : c.wire) {
        ++used;
        step = r.push(static_cast<std::uint8_t>(ch));
        if (step != ReplyReader::Step::More)
            break;
    }
    EXPECT_EQ(step, c.end) << c.name;
    if (c.end == ReplyReader::Step::Done) {
        EXPECT_EQ(r.code(), c.code) << c.name;
        EXPECT_EQ(r.text(), c.text) << c.name;
        EXPECT_EQ(used, c.consumed == 0 ? c.wire.size() : c.consumed) << c.name;
    }
}

TEST(ReplyReader, Table) {
    const Case cases[] = {
        {"single line", "220 Service ready\r\n", ReplyReader::Step::Done, 220, "Service ready", 0},
        {"two-line greeting", "220-Welcome\r\n220 Ready\r\n", ReplyReader::Step::Done, 220,
         "Welcome\n Ready", 0},
        {"indented body lines", "230-Hello\r\n  line one\r\n   line two\r\n230 Done\r\n",
         ReplyReader::Step::Done, 230, "Hello\n line one\n line two\n Done", 0},
        {"continuation with other code is kept", "211-Features\r\n 211 not the end\r\n211 End\r\n",
         ReplyReader::Step::Done, 211, "Features\n 211 not the end\n End", 0},
        {"ddd- continuation headers dropped", "250-first\r\n250-second\r\n250 last\r\n",
         ReplyReader::Step::Done, 250, "first\n second\n last", 0},
        {"other code with space does not end", "230-a\r\n530 b\r\n230 c\r\n",
         ReplyReader::Step::Done, 230, "a\n530 b\n c", 0},
        {"digits then letters put back", "214-x\r\n12ab\r\n214 y\r\n", ReplyReader::Step::Done, 214,
         "x\n12ab\n y", 0},
        {"runs of white space collapse", "200   lots \t of   space  \r\n", ReplyReader::Step::Done,
         200, "lots of space", 0},
        {"bare LF line end", "200 ok\n", ReplyReader::Step::Done, 200, "ok", 0},
        {"code only", "200\r\n", ReplyReader::Step::Done, 200, "", 0},
        {"stops at the end of the reply", "150 go\r\n226 done\r\n", ReplyReader::Step::Done, 150,
         "go", 8},
        {"not three digits", "2x0 bad\r\n", ReplyReader::Step::Malformed, 0, "", 0},
        {"text first", "Hello\r\n", ReplyReader::Step::Malformed, 0, "", 0},
        {"unfinished multi-line needs more", "220-a\r\n220-b\r\n", ReplyReader::Step::More, 0, "",
         0},
    };
    for (const auto& c : cases)
        run(c);
}

TEST(ReplyReader, TextIsCappedWhileTheReplyIsReadToItsEnd) {
    ReplyReader r;
    std::string wire = "211-" + std::string(20000, 'x') + "\r\n211 end\r\n";
    ReplyReader::Step step = ReplyReader::Step::More;
    for (char ch : wire)
        step = r.push(static_cast<std::uint8_t>(ch));
    EXPECT_EQ(step, ReplyReader::Step::Done);
    EXPECT_EQ(r.text().size(), kReplyTextCapacity - 1);
}

TEST(ReplyReader, ErrorTable) {
    const std::pair<int, net::ErrorCode> cases[] = {
        {120, net::qnErrorServiceNotReady},
        {150, 0},
        {226, 0},
        {350, 0},
        {421, net::qnErrorServiceUnavailable},
        {425, net::qnErrorConnectionFailed},
        {426, net::qnErrorOperationCanceled},
        {451, net::qnErrorOperationCanceled},
        {500, net::qnErrorInvalidCommand},
        {502, net::qnErrorCommandNotImplemented},
        {504, net::qnErrorCommandNotImplemented},
        {522, net::qnErrorCachedTlsRequired},
        {530, net::qnErrorAuthenticationFailed},
        {550, net::qnErrorAccessDenied},
        {553, net::qnErrorInvalidFileName},
        {534, net::qnErrorInvalidServerResponse},
        {99, net::qnErrorInvalidServerResponse},
        {600, net::qnErrorInvalidServerResponse},
    };
    for (const auto& [code, err] : cases)
        EXPECT_EQ(reply_error(code), err) << code;
}

}  // namespace
}  // namespace quill::ftpclient
