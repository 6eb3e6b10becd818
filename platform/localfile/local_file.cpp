#include "platform/localfile/local_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quill::platform::localfile {

namespace {

// Large enough that a download of small blocks costs few system calls.
constexpr std::size_t kWriteBuffer = 256 * 1024;
// A download's receives end wherever the network left off (one loopback
// segment is a little under 64 KiB): anything this size or more is written
// as it comes.
constexpr std::size_t kDirectWrite = 16 * 1024;

int write_fd(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

}  // namespace

File::~File() {
    (void)close();
}

int File::open(const std::string& path, OpenMode mode, std::uint64_t offset, unsigned mode_bits) {
    if (fd_ >= 0) {
        return EBUSY;
    }
    int flags = O_CLOEXEC;
    switch (mode) {
        case OpenMode::Read:
            flags |= O_RDONLY;
            break;
        case OpenMode::CreateNew:
            flags |= O_WRONLY | O_CREAT | O_EXCL;
            break;
        case OpenMode::Truncate:
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case OpenMode::Append:
            flags |= O_WRONLY | O_CREAT | O_APPEND;
            break;
        case OpenMode::Update:
            flags |= O_WRONLY;
            break;
    }
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode_bits));
    if (fd < 0) {
        return errno;
    }
    if (mode == OpenMode::Read) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            const int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(fd);
            return e;
        }
    }
    if ((mode == OpenMode::Read || mode == OpenMode::Update) && offset != 0) {
        if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
            const int e = errno;
            ::close(fd);
            return e;
        }
    }
    if (mode == OpenMode::Update && ::ftruncate(fd, static_cast<off_t>(offset)) != 0) {
        // A device or pipe cannot be cut; anything else can.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) {
            const int e = errno;
            ::close(fd);
            return e;
        }
    }
    fd_ = fd;
    pending_.clear();
    return 0;
}

long File::read(void* buffer, std::size_t n, int& error) {
    error = 0;
    for (;;) {
        const ssize_t r = ::read(fd_, buffer, n);
        if (r >= 0) {
            return static_cast<long>(r);
        }
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

int File::flush() {
    if (pending_.empty()) {
        return 0;
    }
    const int e = write_fd(fd_, pending_.data(), pending_.size());
    pending_.clear();
    return e;
}

int File::write(const void* data, std::size_t n) {
    if (fd_ < 0) {
        return EBADF;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    if (n >= kDirectWrite) {
        // A block this large costs one system call anyway; copying it into
        // the buffer first would only add a pass over the bytes (and the
        // buffer's copies out are at no fixed distance from the pages they
        // go to, now and then at the one where the processor's copy
        // stalls). What is held goes first.
        if (const int e = flush(); e != 0) {
            return e;
        }
        return write_fd(fd_, p, n);
    }
    if (pending_.size() + n > kWriteBuffer) {
        if (const int e = flush(); e != 0) {
            return e;
        }
    }
    if (pending_.capacity() < kWriteBuffer) {
        pending_.reserve(kWriteBuffer);
    }
    pending_.insert(pending_.end(), p, p + n);
    return 0;
}

int File::close() {
    if (fd_ < 0) {
        return 0;
    }
    int e = flush();
    if (::close(fd_) != 0 && e == 0 && errno != EINTR) {
        e = errno;
    }
    fd_ = -1;
    return e;
}

int info(const std::string& path, Info& out) {
    out = Info{};
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    }
    out.exists = true;
    out.link = S_ISLNK(lst.st_mode);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A dangling link: it exists as a name, but names nothing.
        return out.link ? 0 : errno;
    }
    out.regular = S_ISREG(st.st_mode);
    out.directory = S_ISDIR(st.st_mode);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.mode = static_cast<unsigned>(st.st_mode) & 07777u;
    out.links = static_cast<std::uint64_t>(st.st_nlink);
    return 0;
}

int rename_path(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int remove_path(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int set_mode(const std::string& path, unsigned mode) {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode & 07777u)) == 0 ? 0 : errno;
}

int copy_into(const std::string& source, const std::string& target) {
    File in;
    if (const int e = in.open(source, OpenMode::Read); e != 0) {
        return e;
    }
    // Written over from the start and cut only at the end, so the target
    // keeps its old bytes if the copy fails midway through a short file.
    // Through a link that names nothing yet, the file it names is created.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    const auto block = std::make_unique<unsigned char[]>(kWriteBuffer);
    std::uint64_t total = 0;
    int e = 0;
    for (;;) {
        const long n = in.read(block.get(), kWriteBuffer, e);
        if (n <= 0) {
            break;
        }
        if ((e = write_fd(fd, block.get(), static_cast<std::size_t>(n))) != 0) {
            break;
        }
        total += static_cast<std::uint64_t>(n);
    }
    if (e == 0 && ::ftruncate(fd, static_cast<off_t>(total)) != 0) {
        e = errno;
    }
    if (::close(fd) != 0 && e == 0 && errno != EINTR) {
        e = errno;
    }
    return e;
}

int regular_files(const std::string& dir, std::vector<std::string>& names) {
    names.clear();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return errno;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(d);
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        Info i;
        if (info(dir + "/" + name, i) == 0 && i.regular) {
            names.push_back(name);
        }
    }
    const int e = errno;
    ::closedir(d);
    return e;
}

}  // namespace quill::platform::localfile
