// Automatic representation types: the process-wide extension list of
// AddFileType, the built-in list of text extensions, and the content test.
#pragma once

#include <cstdint>
#include <string_view>

namespace quill::ftpclient {

// 1 on success; 0 with qnErrorInvalidFileType or qnErrorInvalidParameter.
int add_file_type(std::string_view extension, std::int32_t type);

// The type for a name: the lists first, then (when asked) the first 4096
// bytes of the local file: only 7-13, 27 and 32-126 mean text (1), else 3.
// default_type when nothing decides.
std::int32_t detect_file_type(std::string_view name, bool examine_content,
                              std::int32_t default_type);

}  // namespace quill::ftpclient
