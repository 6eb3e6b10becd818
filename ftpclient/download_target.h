// Where a download's bytes go while they arrive, and how they reach the
// target at the end. A download never writes over its target until it is
// complete: the bytes go to a hidden file beside it (removed on failure) or,
// when the caller keeps partial data, to NAME.part, which a later download
// continues. A completed download keeps the target's mode; a target that is
// a symbolic link or has other hard links is written in place, so the link
// and the other names see the new content.
#pragma once

#include <cstdint>
#include <string>

#include "netfoundation/errors.h"
#include "platform/localfile/local_file.h"

namespace quill::ftpclient {

// The name partial data is kept under, beside the target.
std::string partial_name(const std::string& target);

class DownloadTarget final {
  public:
    struct Request {
        std::string target;
        bool append = false;
        bool keep_partial = false;
        std::uint64_t offset = 0;  // continue at this byte
    };

    // Errors: qnErrorFileNotFound (nothing to continue), qnErrorAccessDenied,
    // qnErrorFileNotCreated. Nothing is made or changed on the disk
    // before the first write (a device or pipe is opened at once).
    net::ErrorCode open(const Request& request);
    // qnErrorFileWriteFailed when the bytes could not be written; the first
    // one can also fail as open() would have.
    net::ErrorCode write(const void* data, std::size_t n);
    // Lands completed data on the target; after a failure keeps the partial
    // data (keep_partial) or removes it. Errors: qnErrorFileWriteFailed,
    // qnErrorFileNotCreated.
    net::ErrorCode finish(bool completed);
    // The file being written.
    const std::string& path() const { return path_; }

  private:
    enum class Kind { InPlace, Temporary, Partial };
    net::ErrorCode install();
    // Makes the file open() left for the first write (once).
    net::ErrorCode create();

    Kind kind_ = Kind::InPlace;
    std::string target_;
    std::string path_;
    bool fresh_ = false;  // created by this download
    bool deferred_ = false;  // not made yet: waits for the first write
    platform::localfile::OpenMode deferred_mode_ = platform::localfile::OpenMode::Truncate;
    std::uint64_t offset_ = 0;
    unsigned create_mode_ = 0666u;
    net::ErrorCode create_error_ = 0;
    std::uint64_t written_ = 0;
    platform::localfile::File file_;
};

}  // namespace quill::ftpclient
