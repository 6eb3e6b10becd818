// The address form scheme://[user[:password]@]host[:port][/path][;type=a|i]
// of the client, with the schemes "ftp", "ftps", "ftpes" and "sftp".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "netfoundation/errors.h"
#include "netfoundation/secure/secret.h"

namespace quill::ftpclient {

enum class UrlKind { Plain, Secure, SecureShell };

struct FtpUrl {
    std::string scheme;  // lower case
    UrlKind kind = UrlKind::Plain;
    bool explicit_tls = false;  // "ftpes"
    std::string user;
    net::SecretString password;
    bool has_user = false;
    std::string host;
    int port = 0;  // as written, 0 when absent
    int default_port = 21;
    std::string directory;  // decoded and folded, without the leading "/"
    std::string file;       // the part after the last "/"
    bool ascii = false;     // ";type=a"
};

// True when text (after leading spaces) starts with a known scheme and ":".
bool looks_like_url(std::string_view text);

// Parses an address; qnErrorInvalidAddress (a bad port, type letter or
// escape, an empty host) or qnErrorInvalidParameter (not an address).
net::ErrorCode parse_url(std::string_view text, FtpUrl& out);

// Decodes %XX escapes; false on a broken escape or an escaped NUL.
bool percent_decode(std::string_view in, std::string& out);

}  // namespace quill::ftpclient
