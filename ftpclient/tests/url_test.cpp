// The address form of the client and the file masks.
#include "ftpclient/url.h"

#include <gtest/gtest.h>

#include "ftpclient/mask.h"

namespace quill::ftpclient {
namespace {

TEST(Url, Table) {
    struct Case {
        const char* text;
        net::ErrorCode error;
        UrlKind kind;
        const char* user;
        const char* password;
        const char* host;
        int port;
        int default_port;
        const char* dir;
        const char* file;
        bool ascii;
    };
    const Case cases[] = {
        {"ftp://example.org/pub/file.txt", 0, UrlKind::Plain, "", "", "example.org", 0, 21, "pub",
         "file.txt", false},
        {"  FTPS://u:p%40ss@host:2121/a/b/c;type=a", 0, UrlKind::Secure, "u", "p@ss", "host", 2121,
         990, "a/b", "c", true},
        {"ftpes://h/x;type=I", 0, UrlKind::Secure, "", "", "h", 0, 21, "", "x", false},
        {"sftp://me@[::1]:22/home/me/", 0, UrlKind::SecureShell, "me", "", "::1", 22, 22, "home/me",
         "", false},
        {"ftp://h/a/./b/../c/%66ile", 0, UrlKind::Plain, "", "", "h", 0, 21, "a/c", "file", false},
        {"ftp://h/../../etc/passwd", 0, UrlKind::Plain, "", "", "h", 0, 21, "etc", "passwd", false},
        {"ftp://h", 0, UrlKind::Plain, "", "", "h", 0, 21, "", "", false},
    };
    for (const auto& c : cases) {
        FtpUrl u;
        EXPECT_EQ(parse_url(c.text, u), c.error) << c.text;
        if (c.error != 0)
            continue;
        EXPECT_EQ(u.kind, c.kind) << c.text;
        EXPECT_EQ(u.user, c.user) << c.text;
        EXPECT_EQ(u.password.view(), c.password) << c.text;
        EXPECT_EQ(u.host, c.host) << c.text;
        EXPECT_EQ(u.port, c.port) << c.text;
        EXPECT_EQ(u.default_port, c.default_port) << c.text;
        EXPECT_EQ(u.directory, c.dir) << c.text;
        EXPECT_EQ(u.file, c.file) << c.text;
        EXPECT_EQ(u.ascii, c.ascii) << c.text;
    }
    const std::pair<const char*, net::ErrorCode> bad[] = {
        {"ftp://h:0/", net::qnErrorInvalidAddress},
        {"ftp://h:65536/", net::qnErrorInvalidAddress},
        {"ftp://h:12a/", net::qnErrorInvalidAddress},
        {"ftp://h/x;type=e", net::qnErrorInvalidAddress},
        {"ftp:///path", net::qnErrorInvalidAddress},
        {"ftp://h/bad%zzescape", net::qnErrorInvalidAddress},
        {"ftp://h/nul%00byte", net::qnErrorInvalidAddress},
        {"http://h/", net::qnErrorInvalidParameter},
        {"example.org", net::qnErrorInvalidParameter},
    };
    for (const auto& [text, error] : bad) {
        FtpUrl u;
        EXPECT_EQ(parse_url(text, u), error) << text;
    }
    EXPECT_TRUE(looks_like_url(" ftp://x"));
    EXPECT_FALSE(looks_like_url("ftp.example.org"));
}

TEST(Mask, Table) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"*.txt", "a.txt", true},    {"*.txt", "a.txt.gz", false}, {"a?c", "abc", true},
        {"a?c", "ac", false},        {"*.*", "README", true},      {"*", "", true},
        {"*a*b*", "xxaxxbxx", true}, {"*a*b", "xxaxxbxxc", false}, {"", "", true},
    };
    for (const auto& [mask, name, expected] : cases) {
        EXPECT_EQ(mask_match(mask, name), expected) << mask << " " << name;
    }
}

}  // namespace
}  // namespace quill::ftpclient
