#include "ftpclient/mask.h"

#include <cstddef>

namespace quill::ftpclient {

bool mask_match(std::string_view mask, std::string_view name) {
    if (mask == "*.*" || mask == "*") {
        return true;
    }
    // Iterative matching with one backtrack point: linear in practice and
    // never recursive, whatever the mask.
    std::size_t m = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == '*') {
            star = m++;
            resume = n;
        } else if (star != std::string_view::npos) {
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') {
        ++m;
    }
    return m == mask.size();
}

}  // namespace quill::ftpclient
