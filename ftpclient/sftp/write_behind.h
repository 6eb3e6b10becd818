// Writes a download to its local file on a thread of its own, so that the
// disk and the network (decryption included) work at the same time instead
// of taking turns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/localfile/local_file.h"

namespace quill::sftp {

// What may wait for the disk: it bounds the memory, and a few hundred
// requests' worth keeps the writer busy through the network's bursts.
inline constexpr std::size_t kWriteBehindBytes = 8u * 1024 * 1024;

class WriteBehind final {
  public:
    explicit WriteBehind(platform::localfile::File& file, std::size_t limit = kWriteBehindBytes);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Queues a copy of `data`, waiting while `limit` bytes wait already.
    // false once a write has failed (nothing more is queued then).
    bool push(std::span<const std::uint8_t> data);
    // Writes everything queued; the first errno met (0: all of it written).
    // Later calls return the same.
    int finish();

  private:
    void run();
    void write_now(std::vector<std::uint8_t>& block);

    platform::localfile::File& file_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable wake_writer_;
    std::condition_variable wake_reader_;
    std::deque<std::vector<std::uint8_t>> queue_;
    std::vector<std::vector<std::uint8_t>> spare_;
    std::size_t queued_ = 0;
    bool closing_ = false;
    bool finished_ = false;
    int error_ = 0;
    std::thread thread_;
};

}  // namespace quill::sftp
