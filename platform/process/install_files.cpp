#include "platform/process/install_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quill::platform::process {
namespace {

class Fd final {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

int copy_file_synced(const std::string& from, const std::string& to, unsigned mode) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        return errno;
    }
    // A leftover from an interrupted run may have other owners or rights:
    // start from a fresh file.
    if (::unlink(to.c_str()) != 0 && errno != ENOENT) {
        return errno;
    }
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) {
        return errno;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int err = errno;
            ::unlink(to.c_str());
            return err;
        }
        if (n == 0) {
            break;
        }
        if (const int err = write_all(out.get(), buf, static_cast<std::size_t>(n)); err != 0) {
            ::unlink(to.c_str());
            return err;
        }
    }
    int err = 0;
    if (::fchmod(out.get(), mode & 07777) != 0 || ::fsync(out.get()) != 0) {
        err = errno;
    }
    if (const int close_err = out.close(); err == 0) {
        err = close_err;
    }
    if (err != 0) {
        ::unlink(to.c_str());
    }
    return err;
}

int sync_folder(const std::string& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return errno;
    }
    return ::fsync(fd.get()) == 0 ? 0 : errno;
}

int file_mode(const std::string& path, unsigned& mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return errno;
    }
    if (!S_ISREG(st.st_mode)) {
        return EISDIR;
    }
    mode = st.st_mode & 07777;
    return 0;
}

int check_trusted(const std::string& path, bool folder, Trust& out) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return errno;
    }
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        out = Trust::WrongKind;
    } else if (st.st_uid != ::getuid() && st.st_uid != 0) {
        out = Trust::ForeignOwner;
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        out = Trust::OthersCanWrite;
    } else {
        out = Trust::Trusted;
    }
    return 0;
}

}  // namespace quill::platform::process
