// Has the server write an upload's data to its disk while the upload goes
// on. A flush (fsync@openssh.com) on the upload's own channel would stop
// the server's writes for as long as the disk takes; a second server
// process on a side channel, holding a handle of its own to the same file,
// flushes it while the first keeps writing. The upload's own flush at the
// end, after every write was confirmed, is still what makes it safe; it then
// finds little left to write.
//
// Nothing here ever waits: requests are queued on the side channel and
// replies taken when they are there. Any failure only ends the early
// flushes, never the upload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ftpclient/ssh/connection.h"
#include "ftpclient/sftp/sftp_wire.h"

namespace quill::sftp {

// The side channel starts once an upload has this much confirmed (smaller
// uploads never need it), and a flush goes out whenever the last one is
// answered and this much more is confirmed.
inline constexpr std::uint64_t kEarlyFlushStep = 32u * 1024 * 1024;
// Replies on the side channel are a few dozen bytes; a VERSION with many
// extensions a few hundred.
inline constexpr std::uint32_t kMaxSidePacket = 64 * 1024;

class EarlyFlush final {
  public:
    explicit EarlyFlush(ssh::ByteChannel& channel, std::uint64_t step = kEarlyFlushStep)
        : channel_(channel), step_(step) {}

    // An upload to `path` (already opened by the main channel) starts.
    void begin(const std::string& path);
    // The upload has `confirmed` bytes written on the server.
    void progress(std::uint64_t confirmed);
    // The upload is over (done or failed): the side handle is let go.
    void end();

    // Flushes the server answered with success, over the session.
    std::uint64_t flushes() const { return flushes_; }
    bool failed() const { return state_ == State::failed; }

  private:
    // The side channel's server: not yet asked, greeted, known to offer
    // the flush, or no use (no flush offered, a refusal, a broken reply).
    enum class State { fresh, greeting, ready, failed };
    enum class Purpose { open, flush, close };
    struct Pending {
        std::uint32_t id;
        Purpose purpose;
    };

    void set_state(State next) { state_ = next; }
    void give_up();
    void take_replies();
    void on_reply(std::span<const std::uint8_t> packet);
    void request_open();
    bool send(const ssh::Message& m);
    // Adds a fresh id to the request and remembers what it asks for.
    std::uint32_t request(Purpose purpose, ssh::Message& m);
    bool waiting_for(Purpose purpose) const;

    ssh::ByteChannel& channel_;
    std::uint64_t step_;
    State state_ = State::fresh;
    std::uint32_t next_id_ = 1;
    std::vector<Pending> pending_;
    Bytes in_;
    // The current upload.
    bool active_ = false;
    std::string path_;
    bool open_asked_ = false;
    std::optional<Bytes> handle_;
    std::uint64_t flushed_at_ = 0;
    std::uint64_t flushes_ = 0;
};

}  // namespace quill::sftp
