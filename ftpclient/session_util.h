// Small text and time helpers shared by the session's source files.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "netfoundation/errors.h"
#include "platform/event/event.h"

namespace quill::ftpclient::detail {

inline std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// CR, LF or NUL: bytes that would let an argument end a command line.
inline bool has_line_breakers(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

inline std::int64_t now_ms() {
    return platform::event::monotonic_ms();
}

inline int failed(net::ErrorCode code) {
    return net::fail(code);
}

inline void cut_to(std::string& s, std::size_t limit) {
    if (s.size() > limit) {
        s.resize(limit);
    }
}

}  // namespace quill::ftpclient::detail
