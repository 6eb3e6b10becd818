#include "platform/fileio/tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quill::platform::fileio {
namespace {

constexpr std::size_t kMaxOpenFolders = 256;

bool plain_component(std::string_view c) { return !c.empty() && c != "." && c != ".."; }

}  // namespace

int WriteTree::open(const std::string& absolute_path) {
    const int fd = ::open(absolute_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    root_ = platform::fs::Fd(fd);
    folders_.clear();
    return 0;
}

int WriteTree::folder(const std::string& rel, bool create_missing, int& dirfd) {
    if (rel.empty()) {
        dirfd = root_.get();
        return root_.valid() ? 0 : EBADF;
    }
    if (auto it = folders_.find(rel); it != folders_.end()) {
        dirfd = it->second.get();
        return 0;
    }
    const auto slash = rel.rfind('/');
    const std::string up = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (!plain_component(name)) {
        return EINVAL;
    }
    int upfd = -1;
    if (int e = folder(up, create_missing, upfd); e != 0) {
        return e;
    }
    int fd = ::openat(upfd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create_missing) {
        if (::mkdirat(upfd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            return errno;
        }
        fd = ::openat(upfd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        // O_NOFOLLOW with O_DIRECTORY: a link here reads as "not a folder".
        return errno == ELOOP ? ENOTDIR : errno;
    }
    dirfd = fd;
    folders_.emplace(rel, platform::fs::Fd(fd));
    return 0;
}

int WriteTree::parent(std::string_view rel, bool create_missing, int& dirfd, std::string& leaf) {
    const std::string s(rel);
    const auto slash = s.rfind('/');
    leaf = slash == std::string::npos ? s : s.substr(slash + 1);
    if (!plain_component(leaf)) {
        return EINVAL;
    }
    return folder(slash == std::string::npos ? std::string() : s.substr(0, slash), create_missing,
                  dirfd);
}

void WriteTree::trim() {
    // Only between operations: no folder descriptor is in use then.
    if (folders_.size() >= kMaxOpenFolders) {
        folders_.clear();
    }
}

int WriteTree::make_dirs(std::string_view rel) {
    trim();
    int fd = -1;
    return folder(std::string(rel), true, fd);
}

int WriteTree::inspect(std::string_view rel, Node& out) {
    out = {};
    trim();
    int dirfd = -1;
    std::string leaf;
    if (int e = parent(rel, false, dirfd, leaf); e != 0) {
        return e == ENOENT ? 0 : e;
    }
    struct stat st {};
    if (::fstatat(dirfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    out.mtime = st.st_mtime;
    out.kind = S_ISREG(st.st_mode)   ? NodeKind::File
               : S_ISDIR(st.st_mode) ? NodeKind::Directory
               : S_ISLNK(st.st_mode) ? NodeKind::Link
                                     : NodeKind::Other;
    return 0;
}

int WriteTree::create(std::string_view rel, std::uint32_t mode, platform::fs::Fd& out) {
    trim();
    int dirfd = -1;
    std::string leaf;
    if (int e = parent(rel, true, dirfd, leaf); e != 0) {
        return e;
    }
    const int fd = ::openat(dirfd, leaf.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(mode & 0777u));
    if (fd < 0) {
        return errno;
    }
    out = platform::fs::Fd(fd);
    return 0;
}

int WriteTree::replace(std::string_view from, std::string_view to) {
    trim();
    int a = -1;
    int b = -1;
    std::string la;
    std::string lb;
    if (int e = parent(from, false, a, la); e != 0) {
        return e;
    }
    if (int e = parent(to, false, b, lb); e != 0) {
        return e;
    }
    return ::renameat(a, la.c_str(), b, lb.c_str()) == 0 ? 0 : errno;
}

int WriteTree::remove(std::string_view rel) {
    trim();
    int dirfd = -1;
    std::string leaf;
    if (int e = parent(rel, false, dirfd, leaf); e != 0) {
        return e;
    }
    return ::unlinkat(dirfd, leaf.c_str(), 0) == 0 ? 0 : errno;
}

int finish_file(int fd, std::int64_t seconds, std::uint32_t mode) {
    int result = 0;
    if (::fchmod(fd, static_cast<mode_t>(mode & 0777u)) != 0) {
        result = errno;
    }
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                      {static_cast<time_t>(seconds), 0}};
    if (::futimens(fd, times) != 0 && result == 0) {
        result = errno;
    }
    return result;
}

}  // namespace quill::platform::fileio
