// Small descriptor operations of the archive engines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill::platform::fileio {

// Writes every byte, retrying short writes and EINTR. Returns an errno value.
int write_all(int fd, const void* data, std::size_t size);

}  // namespace quill::platform::fileio
