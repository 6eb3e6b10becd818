// The global lock of a library: guards its tables, and is never held across
// a network wait. Waits, lookups and synchronous sends started by a thread
// that holds one fail with qnErrorThreadDeadlock instead of blocking every
// other thread of the library behind the network.
#pragma once

#include <mutex>

namespace quill::net {

// Recursive, so table helpers can be called by code that already holds it.
class GlobalLock final {
  public:
    GlobalLock() = default;
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;

    void lock();
    bool try_lock();
    void unlock();

  private:
    std::recursive_mutex mutex_;
};

// True while the calling thread holds any library's global lock.
bool holding_global_lock();

}  // namespace quill::net
