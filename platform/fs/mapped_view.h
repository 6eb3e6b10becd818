// A read-only view of part of an open file, for code that only reads the
// bytes once (an encrypted download): the page cache is read in place
// instead of being copied into a buffer first.
//
// Views of the same range of the same file (device and inode) that are open
// at the same time share one mapping: clients that download one file side by
// side pay for its page tables once instead of once each. The mapping goes
// when the last of its views closes.
//
// A page that another process cuts off (the file is truncated while the
// view is open) would raise SIGBUS on the next read. A guard installed on
// first use puts zeros in place of the missing pages and marks the mapping
// as cut, so every reader of it fails its transfer instead of the process
// dying; a SIGBUS anywhere else goes on to the handler that was there
// before. A cut mapping is never shared with views opened later.
// Only one view per thread can be open at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill::platform::fs {

class Fd;

class MappedView final {
  public:
    MappedView() = default;
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    ~MappedView();

    // Maps `length` bytes of the file from `offset` (any offset; the view
    // starts exactly there). Returns 0 or an errno value; EBUSY when this
    // thread already has a view open. A view that is open is closed first.
    int open(const Fd& fd, std::uint64_t offset, std::size_t length);
    void close();

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // A page of the view was gone when it was read (by this view or by
    // another one sharing its mapping): the bytes from it on read as zeros
    // and are not the file's.
    bool cut() const;

    struct Mapping;

  private:
    Mapping* mapping_ = nullptr;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quill::platform::fs
