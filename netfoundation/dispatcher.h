// A call queue owned by one thread, the way both controls raise their events
// on the thread that created them.
//
// Any thread may post a call (fire and forget) or send one (the sender waits
// until the owner has run it). The owner runs pending calls when its host
// pumps (run_pending, pump) and while it waits inside library calls that are
// given this dispatcher in their WaitOptions. descriptor() is readable while
// calls are pending, so any event loop can watch it and call run_pending.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "netfoundation/thread.h"
#include "netfoundation/wait.h"
#include "platform/event/event.h"

namespace quill::net {

class Dispatcher final {
  public:
    // The constructing thread becomes the owner.
    Dispatcher();
    // Closes the dispatcher (see close) and drops calls not yet run.
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Queues a call for the owner. false with qnErrorOperationCanceled once
    // closed.
    bool post(std::function<void()> call);

    // Runs the call on the owner thread and returns after it ran. On the
    // owner itself it runs at once, after the calls queued before it. Returns
    // false with qnErrorOperationCanceled if the dispatcher was closed before
    // the call could run (the call then never runs), or with
    // qnErrorThreadDeadlock when a thread other than the owner sends while it
    // holds a library's global lock.
    bool send(std::function<void()> call);

    // Owner only: runs every pending call in arrival order, including calls
    // queued meanwhile. Returns the number run (0 on another thread).
    std::size_t run_pending();

    // Owner only: waits up to the time-out for calls and runs them. false
    // when the dispatcher is closed (the host's cue to stop pumping).
    bool pump(Timeout timeout);

    // Refuses further calls and releases every sender that still waits (its
    // send returns false). Any thread may close; closing twice is harmless.
    void close();
    bool closed() const;

    int descriptor() const { return wake_.descriptor(); }
    ThreadId owner() const { return owner_; }
    bool on_owner_thread() const { return current_thread_id() == owner_; }

  private:
    struct Call;
    std::shared_ptr<Call> next();
    bool enqueue(const std::shared_ptr<Call>& call);

    const ThreadId owner_;
    platform::event::EventFd wake_;
    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<Call>> queue_;
    bool closed_ = false;
};

}  // namespace quill::net
