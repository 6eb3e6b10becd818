#include "platform/fileio/fileio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quill::platform::fileio {

int write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int path_info(const char* path, PathInfo& out) {
    struct stat st {};
    if (::stat(path, &st) != 0) {
        return errno;
    }
    out.directory = S_ISDIR(st.st_mode);
    out.regular = S_ISREG(st.st_mode);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.mtime = st.st_mtime;
    out.perms = static_cast<std::uint32_t>(st.st_mode) & 0777u;
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    return 0;
}

}  // namespace quill::platform::fileio
