#include "ftpclient/keepalive.h"

#include <algorithm>
#include <chrono>

#include "ftpclient/constants.h"
#include "ftpclient/session.h"
#include "platform/event/event.h"

namespace quill::ftpclient {

KeepAlive& KeepAlive::instance() {
    static KeepAlive keep_alive;
    return keep_alive;
}

KeepAlive::~KeepAlive() {
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void KeepAlive::set_timing(std::int64_t tick_ms, std::int64_t idle_ms) {
    std::lock_guard guard(mutex_);
    tick_ms_ = tick_ms;
    idle_ms_ = idle_ms;
    wake_.notify_all();
}

net::ErrorCode KeepAlive::add(std::weak_ptr<ClientSession> session) {
    std::thread finished;
    {
        // A thread that ended itself (its last session went away during a
        // visit) is still to be joined before a new one starts.
        std::lock_guard guard(mutex_);
        if (stop_ && thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
            finished = std::move(thread_);
        }
    }
    if (finished.joinable()) {
        finished.join();
    }
    bool register_shutdown = false;
    {
        std::lock_guard guard(mutex_);
        if (tick_ms_ == 0) {
            tick_ms_ = kKeepAliveTickMs;
            idle_ms_ = kKeepAliveIdleMs;
        }
        sessions_.push_back(std::move(session));
        if (!thread_.joinable()) {
            stop_ = false;
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                sessions_.pop_back();
                return net::qnErrorThreadCreationFailed;
            }
        }
        register_shutdown = !shutdown_registered_;
        shutdown_registered_ = true;
    }
    if (register_shutdown) {
        client_library().add_shutdown_step([this] {
            {
                std::lock_guard guard(mutex_);
                shutdown_registered_ = false;
            }
            stop();
        });
    }
    return 0;
}

void KeepAlive::remove(const ClientSession* session) {
    bool last = false;
    {
        std::lock_guard guard(mutex_);
        const std::size_t before = sessions_.size();
        std::erase_if(sessions_, [session](const std::weak_ptr<ClientSession>& w) {
            const auto p = w.lock();
            return !p || p.get() == session;
        });
        last = before != 0 && sessions_.empty();
    }
    if (last) {
        stop();
    }
}

void KeepAlive::stop() {
    std::thread finished;
    {
        std::lock_guard guard(mutex_);
        stop_ = true;
        // The thread itself (a visit that removed the last session) only
        // leaves its loop; whoever starts the next one joins it.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
            finished = std::move(thread_);
        }
    }
    wake_.notify_all();
    if (finished.joinable()) {
        finished.join();
    }
}

bool KeepAlive::running() const {
    std::lock_guard guard(mutex_);
    return thread_.joinable() && !stop_;
}

std::size_t KeepAlive::count() const {
    std::lock_guard guard(mutex_);
    return sessions_.size();
}

void KeepAlive::run() {
    std::unique_lock guard(mutex_);
    while (!stop_) {
        wake_.wait_for(guard, std::chrono::milliseconds(tick_ms_));
        if (stop_) {
            break;
        }
        guard.unlock();
        visit();
        guard.lock();
    }
}

void KeepAlive::visit() {
    std::vector<std::shared_ptr<ClientSession>> due;
    std::int64_t idle_ms = 0;
    {
        std::lock_guard guard(mutex_);
        idle_ms = idle_ms_;
        for (const auto& w : sessions_) {
            if (auto s = w.lock()) {
                due.push_back(std::move(s));
            }
        }
    }
    const std::int64_t now = platform::event::monotonic_ms();
    for (const auto& s : due) {
        if ((s->options.load() & ftpOptionKeepAlive) == 0 || s->ssh_) {
            continue;
        }
        std::unique_lock lock(s->command_mutex_, std::try_to_lock);
        if (!lock.owns_lock() || !s->control_.is_open() || s->reply_pending_ || s->busy_ ||
            s->replies_owed_ > 0) {
            continue;
        }
        if (s->data_open_ && (s->options.load() & kOptionKeepAliveWithData) == 0) {
            continue;
        }
        if (now - s->last_command_ms_.load() < idle_ms) {
            continue;
        }
        if (s->keep_alive_noop() == 0) {
            s->options.fetch_and(~ftpOptionKeepAlive);
            s->keep_alive_ = false;
            lock.unlock();
            remove(s.get());
        }
    }
}

}  // namespace quill::ftpclient
