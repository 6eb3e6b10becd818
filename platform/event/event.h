// Wake-up descriptors and readiness polling over the system's poll(2).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill::platform::event {

// A counter descriptor that is readable while signalled; signal() may be
// called from any thread.
class EventFd final {
  public:
    EventFd();
    ~EventFd();
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;

    // false when the system refused the descriptor (out of descriptors); the
    // object then works as a never-signalled event.
    bool valid() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    void signal();
    // Clears the signal.
    void clear();

  private:
    int fd_ = -1;
};

inline constexpr unsigned kPollIn = 1;
inline constexpr unsigned kPollOut = 2;
inline constexpr unsigned kPollError = 4;
inline constexpr unsigned kPollHangup = 8;
inline constexpr unsigned kPollInvalid = 16;

struct PollItem {
    int fd;            // negative entries are ignored
    unsigned events;   // kPollIn / kPollOut
    unsigned revents;  // filled in
};

// Waits until an item is ready or timeout_ms passes (negative: no limit).
// Returns the number of ready items, 0 on time-out or interruption by a
// signal (the caller re-checks its deadline), or -1 with *error set to the
// system error number.
int poll_items(PollItem* items, std::size_t count, std::int64_t timeout_ms, int* error);

// Milliseconds of a clock that never jumps.
std::int64_t monotonic_ms();

}  // namespace quill::platform::event
