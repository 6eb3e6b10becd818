// File masks with "*" and "?"; "*.*" matches every name, as users of the
// masks expect from other platforms.
#pragma once

#include <string_view>

namespace quill::ftpclient {

bool mask_match(std::string_view mask, std::string_view name);

}  // namespace quill::ftpclient
