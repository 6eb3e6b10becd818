// Handle tables: records addressed by integer handles, owned by the thread
// that created them.
//
// A record is used without the lock by its owner only; other threads get
// qnErrorNotHandleOwner unless the record is attached to them or carries the
// free-threaded option. Lookups hand out shared ownership, so a record that
// another thread borrowed through an unchecked lookup stays valid until that
// thread lets go, even if the owner frees the handle meanwhile.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "netfoundation/errors.h"
#include "netfoundation/global_lock.h"
#include "netfoundation/thread.h"

namespace quill::net {

// Disables the owner check for one record. Not part of any public constant set.
inline constexpr std::uint32_t kFreeThreadedOption = 0x80000;
// The table grows by this many slots when full.
inline constexpr std::size_t kHandleTableGrowth = 256;

// The first fields of every record kind.
struct RecordHeader {
    std::int32_t handle = -1;
    std::int32_t slot = -1;
    std::atomic<ThreadId> owner{0};
    std::atomic<std::uint32_t> options{0};

    bool free_threaded() const {
        return (options.load(std::memory_order_acquire) & kFreeThreadedOption) != 0;
    }
};

// The client library's handle base: (tick AND 0xFF) OR 0x1000.
std::int32_t make_handle_base(std::uint64_t tick);

template <class Record>
class HandleTable final {
    static_assert(std::is_base_of_v<RecordHeader, Record>);

  public:
    using Pointer = std::shared_ptr<Record>;
    struct Keyed {};

    // Slot handles: handle = base + slot.
    HandleTable(GlobalLock& lock, std::int32_t base) : lock_(lock), base_(base), keyed_(false) {}
    // Keyed handles: the caller supplies each handle (a socket descriptor)
    // and lookups search the table.
    HandleTable(GlobalLock& lock, Keyed) : lock_(lock), base_(0), keyed_(true) {}

    // Stores a new record owned by the calling thread; returns its handle,
    // or -1 with qnErrorOutOfMemory. In a keyed table `handle` is the key
    // (-1 with qnErrorInvalidHandle when negative or already present).
    std::int32_t allocate(Pointer record, std::int32_t handle = -1) {
        if (!record) {
            return fail(qnErrorOutOfMemory);
        }
        std::lock_guard guard(lock_);
        if (keyed_ && (handle < 0 || index_of(handle) >= 0)) {
            return fail(qnErrorInvalidHandle);
        }
        auto it = std::find(slots_.begin(), slots_.end(), nullptr);
        std::size_t slot = static_cast<std::size_t>(it - slots_.begin());
        if (it == slots_.end()) {
            if (!keyed_ &&
                slots_.size() + kHandleTableGrowth > static_cast<std::size_t>(INT32_MAX - base_)) {
                return fail(qnErrorNoHandles);
            }
            try {
                slots_.resize(slots_.size() + kHandleTableGrowth);
            } catch (const std::bad_alloc&) {
                return fail(qnErrorOutOfMemory);
            }
        }
        record->slot = static_cast<std::int32_t>(slot);
        record->handle = keyed_ ? handle : base_ + static_cast<std::int32_t>(slot);
        record->owner.store(current_thread_id(), std::memory_order_release);
        slots_[slot] = std::move(record);
        return slots_[slot]->handle;
    }

    // The record when the calling thread may use it; otherwise null with
    // qnErrorInvalidHandle or qnErrorNotHandleOwner.
    Pointer lookup(std::int32_t handle) const { return find(handle, true); }

    // The record without the owner test, for status, cancel and statistics.
    Pointer lookup_unchecked(std::int32_t handle) const { return find(handle, false); }

    // Gives the record a new owner (0: the calling thread). Returns the
    // previous owner, or -1 with qnErrorInvalidHandle.
    std::int64_t attach(std::int32_t handle, ThreadId new_owner = 0) {
        std::lock_guard guard(lock_);
        const std::ptrdiff_t i = index_of(handle);
        if (i < 0) {
            return fail(qnErrorInvalidHandle);
        }
        const ThreadId owner = new_owner == 0 ? current_thread_id() : new_owner;
        return slots_[static_cast<std::size_t>(i)]->owner.exchange(owner);
    }

    // Removes the record when the caller owns it (or it is free-threaded)
    // and returns it, so its resources are released outside the lock when
    // the caller drops it. A non-owner's free is ignored (null). The last
    // error is left as it was.
    Pointer remove(std::int32_t handle) {
        std::lock_guard guard(lock_);
        const std::ptrdiff_t i = index_of(handle);
        if (i < 0) {
            return nullptr;
        }
        auto& slot = slots_[static_cast<std::size_t>(i)];
        if (!may_use(*slot)) {
            return nullptr;
        }
        return std::exchange(slot, nullptr);
    }

    // remove() and release at once; true when the record was freed.
    bool free(std::int32_t handle) {
        PreserveLastError keep;
        Pointer record = remove(handle);
        const bool freed = record != nullptr;
        record.reset();
        return freed;
    }

    // The handle of the first record that satisfies pred (checked against
    // the owner when `checked`), or -1. pred runs under the lock: keep it short.
    template <class Pred>
    std::int32_t find_if(Pred pred, bool checked = true) const {
        std::lock_guard guard(lock_);
        for (const auto& slot : slots_) {
            if (slot && (!checked || may_use(*slot)) && pred(static_cast<const Record&>(*slot))) {
                return slot->handle;
            }
        }
        return -1;
    }

    // Handles of the records owned by a thread (0: the calling thread).
    std::vector<std::int32_t> owned_by(ThreadId owner = 0) const {
        const ThreadId who = owner == 0 ? current_thread_id() : owner;
        std::vector<std::int32_t> out;
        std::lock_guard guard(lock_);
        for (const auto& slot : slots_) {
            if (slot && slot->owner.load(std::memory_order_acquire) == who) {
                out.push_back(slot->handle);
            }
        }
        return out;
    }

    // Empties the table, handing every record (owned by the calling thread
    // from now on) to the caller; used by the last Uninitialise.
    std::vector<Pointer> take_all() {
        std::vector<Pointer> out;
        std::lock_guard guard(lock_);
        for (auto& slot : slots_) {
            if (slot) {
                slot->owner.store(current_thread_id(), std::memory_order_release);
                out.push_back(std::move(slot));
            }
        }
        slots_.clear();
        slots_.shrink_to_fit();
        return out;
    }

    std::size_t capacity() const {
        std::lock_guard guard(lock_);
        return slots_.size();
    }
    std::size_t size() const {
        std::lock_guard guard(lock_);
        return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(),
                                                      [](const auto& p) { return p != nullptr; }));
    }
    std::int32_t base() const { return base_; }

  private:
    static bool may_use(const RecordHeader& r) {
        return r.owner.load(std::memory_order_acquire) == current_thread_id() || r.free_threaded();
    }

    // Caller holds the lock.
    std::ptrdiff_t index_of(std::int32_t handle) const {
        if (keyed_) {
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                if (slots_[i] && slots_[i]->handle == handle) {
                    return static_cast<std::ptrdiff_t>(i);
                }
            }
            return -1;
        }
        if (handle < base_) {
            return -1;
        }
        const auto i = static_cast<std::size_t>(handle - base_);
        return (i < slots_.size() && slots_[i]) ? static_cast<std::ptrdiff_t>(i) : -1;
    }

    Pointer find(std::int32_t handle, bool checked) const {
        std::lock_guard guard(lock_);
        const std::ptrdiff_t i = index_of(handle);
        if (i < 0) {
            set_last_error(qnErrorInvalidHandle);
            return nullptr;
        }
        const Pointer& record = slots_[static_cast<std::size_t>(i)];
        if (checked && !may_use(*record)) {
            set_last_error(qnErrorNotHandleOwner);
            return nullptr;
        }
        return record;
    }

    GlobalLock& lock_;
    const std::int32_t base_;
    const bool keyed_;
    std::vector<Pointer> slots_;
};

}  // namespace quill::net
