// Small descriptor operations that the archive engines need beside the
// confined directory layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill::platform::fileio {

// Writes every byte, retrying short writes and EINTR. Returns an errno value.
int write_all(int fd, const void* data, std::size_t size);
// Flushes a file's data to the disk. Returns an errno value.
int sync(int fd);
// Sets the permission bits (never set-id or sticky bits). Returns an errno value.
int set_permissions(int fd, std::uint32_t mode);

}  // namespace quill::platform::fileio
