// Readiness waits with time-outs, cancellation and dispatcher pumping.
//
// Every network wait of both engines is one of these. A wait can watch a
// CancelToken (so another thread can end it) and, on a dispatcher's owner
// thread, the dispatcher: calls posted or sent to it run while the thread
// waits, which keeps a host responsive and lets synchronous senders finish.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/event/event.h"

namespace quill::net {

class Dispatcher;

// Default time-out of both engines when a session gives none.
inline constexpr int kDefaultTimeoutSeconds = 20;

// How long one wait may last. Negative values mean no limit.
class Timeout final {
  public:
    static constexpr Timeout seconds(std::int64_t s) { return Timeout(s < 0 ? -1 : s * 1000); }
    static constexpr Timeout milliseconds(std::int64_t ms) { return Timeout(ms < 0 ? -1 : ms); }
    static constexpr Timeout infinite() { return Timeout(-1); }
    // A session's time-out in seconds: 0 means the default of 20 seconds,
    // a negative value no limit.
    static constexpr Timeout session(std::int64_t s) {
        return s == 0 ? seconds(kDefaultTimeoutSeconds) : seconds(s);
    }

    constexpr bool is_infinite() const { return ms_ < 0; }
    constexpr std::int64_t ms() const { return ms_; }

  private:
    explicit constexpr Timeout(std::int64_t ms) : ms_(ms) {}
    std::int64_t ms_;
};

// Ends waits from any thread. Once canceled it stays canceled until reset.
class CancelToken final {
  public:
    CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void cancel();
    void reset();
    bool canceled() const { return canceled_.load(std::memory_order_acquire); }
    // Readable while canceled; for hosts that watch it in their own loop.
    int descriptor() const { return event_.descriptor(); }

  private:
    std::atomic<bool> canceled_{false};
    platform::event::EventFd event_;
};

struct WaitOptions {
    const CancelToken* cancel = nullptr;
    // Only honoured on the dispatcher's owner thread.
    Dispatcher* dispatcher = nullptr;
};

enum class WaitResult { Ready, TimedOut, Canceled, Failed };

// What to wait for, and what was seen.
inline constexpr unsigned kWaitRead = 1;
inline constexpr unsigned kWaitWrite = 2;
inline constexpr unsigned kWaitError = 4;   // output only: error condition on the descriptor
inline constexpr unsigned kWaitHangup = 8;  // output only: peer hung up

// Waits until the descriptor is ready for `what`. TimedOut sets
// qnErrorOperationTimeout, Canceled qnErrorOperationCanceled, Failed the
// socket error; a thread holding a library's global lock gets Failed with
// qnErrorThreadDeadlock at once. `seen` (optional) receives the ready bits.
WaitResult wait_descriptor(int descriptor, unsigned what, Timeout timeout,
                           const WaitOptions& options = {}, unsigned* seen = nullptr);

// Waits for nothing but the options: runs dispatcher calls until the time-out
// passes (Ready) or the token is canceled (Canceled).
WaitResult wait_idle(Timeout timeout, const WaitOptions& options);

}  // namespace quill::net
