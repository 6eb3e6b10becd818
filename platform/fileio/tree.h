// A destination folder that files are written into without ever following a
// symbolic link below it: every folder is opened one component at a time
// with O_NOFOLLOW, files are created with O_EXCL and replaced by rename, so
// a link planted in the tree is never written through. Opened folders are
// kept, so a job that writes thousands of files opens each folder once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/fs/confined.h"

namespace quill::platform::fileio {

enum class NodeKind { Missing, File, Directory, Link, Other };

struct Node {
    NodeKind kind = NodeKind::Missing;
    std::int64_t mtime = 0;
};

class WriteTree final {
public:
    // Opens an existing folder (named by the caller, so links on the way to
    // it are the caller's choice). Returns an errno value.
    int open(const std::string& absolute_path);

    // Makes every missing folder of `rel` ("a/b"). A link or a file where a
    // folder should be gives ENOTDIR.
    int make_dirs(std::string_view rel);
    // What is at `rel` (the last component is not followed).
    int inspect(std::string_view rel, Node& out);
    // Creates a file that must not exist yet. Returns EEXIST if anything,
    // a link included, is there.
    int create(std::string_view rel, std::uint32_t mode, platform::fs::Fd& out);
    // Moves `from` over `to` (a file or link at `to` is replaced, never
    // followed). Both are in the same folder or not: any two paths below.
    int replace(std::string_view from, std::string_view to);
    int remove(std::string_view rel);

private:
    // The folder that holds `rel`, and the last component.
    int parent(std::string_view rel, bool create_missing, int& dirfd, std::string& leaf);
    int folder(const std::string& rel, bool create_missing, int& dirfd);
    void trim();

    platform::fs::Fd root_;
    std::map<std::string, platform::fs::Fd> folders_;
};

// Sets a file's times to `seconds` (since 1970, UTC) and its permission bits.
int finish_file(int fd, std::int64_t seconds, std::uint32_t mode);

}  // namespace quill::platform::fileio
