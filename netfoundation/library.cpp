#include "netfoundation/library.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "netfoundation/errors.h"
#include "netfoundation/handles.h"
#include "netfoundation/thread.h"
#include "platform/net/net.h"

namespace quill::net {
namespace {

std::atomic<ThreadId> g_next_thread_id{1};
std::atomic<int> g_networking{0};

constexpr NetworkInfo kNetworkInfo = {0x0202, 0x0202, "POSIX sockets", "Running"};

void copy_text(char* out, std::size_t size, const std::string& text) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

thread_local int t_global_locks_held = 0;

}  // namespace

void GlobalLock::lock() {
    mutex_.lock();
    ++t_global_locks_held;
}

bool GlobalLock::try_lock() {
    if (!mutex_.try_lock()) {
        return false;
    }
    ++t_global_locks_held;
    return true;
}

void GlobalLock::unlock() {
    --t_global_locks_held;
    mutex_.unlock();
}

bool holding_global_lock() {
    return t_global_locks_held > 0;
}

ThreadId current_thread_id() {
    thread_local const ThreadId id = g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
    return id;
}

std::int32_t make_handle_base(std::uint64_t tick) {
    return static_cast<std::int32_t>((tick & 0xFFu) | 0x1000u);
}

bool networking_started() {
    return g_networking.load(std::memory_order_acquire) > 0;
}

Library::Library(std::string description) : description_(std::move(description)) {}

Library::~Library() = default;

bool Library::Initialise(LibraryVersionInfo* info) {
    std::unique_lock guard(lock_);
    if (info != nullptr) {
        if (info->size != kVersionInfoSize) {
            guard.unlock();
            set_last_error(qnErrorInvalidParameter);
            return false;
        }
        info->major = kLibraryMajorVersion;
        info->minor = kLibraryMinorVersion;
        info->build = kLibraryBuild;
        info->reserved = 0;
        info->network = nullptr;
        copy_text(info->description, sizeof info->description, description_);
    }
    // The POSIX socket interface needs no start-up of its own; what remains
    // is making a vanished peer an error instead of a fatal signal.
    platform::net::ignore_broken_pipe_signal();
    ++count_;
    g_networking.fetch_add(1, std::memory_order_acq_rel);
    if (info != nullptr) {
        info->network = &kNetworkInfo;
    }
    guard.unlock();
    set_last_error(0);
    return true;
}

void Library::Uninitialise() {
    std::vector<std::function<void()>> steps;
    {
        std::lock_guard guard(lock_);
        if (count_ == 0) {
            return;
        }
        if (--count_ == 0) {
            steps.swap(shutdown_steps_);
        }
        g_networking.fetch_sub(1, std::memory_order_acq_rel);
    }
    // Shutdown steps free records and stop threads; they take the lock
    // themselves where they touch tables.
    PreserveLastError keep;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        (*it)();
    }
}

bool Library::networking() const {
    std::lock_guard guard(lock_);
    return count_ > 0;
}

int Library::networking_count() const {
    std::lock_guard guard(lock_);
    return count_;
}

void Library::add_shutdown_step(std::function<void()> step) {
    std::lock_guard guard(lock_);
    shutdown_steps_.push_back(std::move(step));
}

}  // namespace quill::net
