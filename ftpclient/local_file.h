// Local files of the transfers, on the standard library only: open for
// reading, create, append or open at an offset, and the temporary file a
// download writes before it replaces its target.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "netfoundation/errors.h"

namespace quill::ftpclient {

class LocalFile final {
  public:
    enum class Mode { Read, Create, Overwrite, Append, AtOffset };

    LocalFile() = default;
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    // Errors: qnErrorFileNotFound, qnErrorAccessDenied, qnErrorFileNotCreated.
    net::ErrorCode open(const std::string& path, Mode mode, std::uint64_t offset = 0);
    // Reads up to n bytes; 0 at the end; -1 on a read failure.
    long read(void* buffer, std::size_t n);
    bool write(const void* data, std::size_t n);
    // Flushes and closes; false when buffered data could not be written.
    bool close();
    bool is_open() const { return file_ != nullptr; }

  private:
    std::FILE* file_ = nullptr;
};

// The size of a regular file, or -1 (qnErrorFileNotFound / qnErrorAccessDenied).
std::int64_t local_file_size(const std::string& path);
bool is_local_directory(const std::string& path);
// True when path names something that exists and is not a regular file
// (a device such as /dev/null, a pipe).
bool is_special_file(const std::string& path);
// A name beside path that does not exist yet.
std::string temporary_name_beside(const std::string& path);
// Replaces target with source; false on failure.
bool replace_file(const std::string& source, const std::string& target);
void remove_file(const std::string& path);

}  // namespace quill::ftpclient
