#include "netfoundation/dispatcher.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "netfoundation/errors.h"
#include "netfoundation/global_lock.h"

namespace quill::net {

// A sender waits on its call's own state, never on the dispatcher, so a
// dispatcher closed and destroyed meanwhile leaves nothing dangling.
struct Dispatcher::Call {
    std::function<void()> fn;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;  // ran, or will never run
    bool ran = false;

    void finish(bool did_run) {
        {
            std::lock_guard guard(mutex);
            ran = did_run;
            finished = true;
        }
        done.notify_all();
    }
    bool is_finished() {
        std::lock_guard guard(mutex);
        return finished;
    }
};

Dispatcher::Dispatcher() : owner_(current_thread_id()) {}

Dispatcher::~Dispatcher() {
    close();
}

bool Dispatcher::enqueue(const std::shared_ptr<Call>& call) {
    {
        std::lock_guard guard(mutex_);
        if (closed_) {
            set_last_error(qnErrorOperationCanceled);
            return false;
        }
        queue_.push_back(call);
        // Signalled under the lock: once enqueue returns, the sender no
        // longer touches the dispatcher.
        wake_.signal();
    }
    return true;
}

bool Dispatcher::post(std::function<void()> call) {
    auto item = std::make_shared<Call>();
    item->fn = std::move(call);
    return enqueue(item);
}

bool Dispatcher::send(std::function<void()> call) {
    auto item = std::make_shared<Call>();
    item->fn = std::move(call);
    const bool owner = on_owner_thread();
    if (!owner && holding_global_lock()) {
        // The owner may need the same lock to run the call.
        set_last_error(qnErrorThreadDeadlock);
        return false;
    }
    if (!enqueue(item)) {
        return false;
    }
    if (owner) {
        // Runs everything queued before it, then the call itself.
        while (!item->is_finished() && run_pending() != 0) {
        }
    }
    std::unique_lock guard(item->mutex);
    item->done.wait(guard, [&] { return item->finished; });
    if (!item->ran) {
        set_last_error(qnErrorOperationCanceled);
    }
    return item->ran;
}

std::shared_ptr<Dispatcher::Call> Dispatcher::next() {
    std::lock_guard guard(mutex_);
    if (queue_.empty()) {
        return nullptr;
    }
    auto item = std::move(queue_.front());
    queue_.pop_front();
    return item;
}

std::size_t Dispatcher::run_pending() {
    if (!on_owner_thread()) {
        return 0;
    }
    // Clear first: a call queued from here on signals again.
    wake_.clear();
    std::size_t count = 0;
    while (auto item = next()) {
        // Completion is signalled even if the call throws, so no sender is
        // left waiting; the exception still reaches the owner's host.
        struct Finish {
            Call& c;
            ~Finish() { c.finish(true); }
        } finish{*item};
        ++count;
        if (item->fn) {
            item->fn();
        }
    }
    return count;
}

bool Dispatcher::pump(Timeout timeout) {
    if (!on_owner_thread()) {
        return !closed();
    }
    run_pending();
    if (closed()) {
        return false;
    }
    platform::event::PollItem item{descriptor(), platform::event::kPollIn, 0};
    int error = 0;
    if (platform::event::poll_items(&item, 1, timeout.ms(), &error) > 0) {
        run_pending();
    }
    return !closed();
}

void Dispatcher::close() {
    std::deque<std::shared_ptr<Call>> dropped;
    {
        std::lock_guard guard(mutex_);
        closed_ = true;
        dropped.swap(queue_);
        // An owner pumping without a time-out learns of the close only
        // through its descriptor.
        wake_.signal();
    }
    for (auto& item : dropped) {
        item->finish(false);
    }
    // The dropped calls are destroyed here, outside the lock: their captures
    // may own objects whose destructors call back into the dispatcher.
}

bool Dispatcher::closed() const {
    std::lock_guard guard(mutex_);
    return closed_;
}

}  // namespace quill::net
