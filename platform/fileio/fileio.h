// Small descriptor operations of the archive engines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill::platform::fileio {

// Writes every byte, retrying short writes and EINTR. Returns an errno value.
int write_all(int fd, const void* data, std::size_t size);

struct PathInfo {
    bool directory = false;
    bool regular = false;  // a plain file (not a pipe, socket or device)
    std::uint64_t size = 0;
    std::int64_t mtime = 0;    // seconds since 1970, UTC
    std::uint32_t perms = 0;   // permission bits (0777)
    std::uint64_t device = 0;  // with `inode`, which file this is
    std::uint64_t inode = 0;
};

// What a path names, links followed, in one look-up (an archiver that walks
// thousands of files asks this once per file). Returns an errno value.
int path_info(const char* path, PathInfo& out);

}  // namespace quill::platform::fileio
