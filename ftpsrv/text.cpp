#include "ftpsrv/text.h"

#include <cstdio>
#include <vector>

#include "crypto/core/secure_buffer.h"

namespace quill::ftpsrv {

void wipe_string(std::string& s) {
    if (!s.empty()) {
        crypto::secure_wipe(s.data(), s.size());
    }
    s.clear();
}

std::string strf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap);
        out.assign(buf.data(), static_cast<std::size_t>(n));
    }
    va_end(ap);
    return out;
}

}  // namespace quill::ftpsrv
