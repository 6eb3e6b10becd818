#include "netfoundation/events.h"

#include "netfoundation/errors.h"

namespace quill::net {

bool EventRaiser::set_callback(std::uint32_t event, EventCallback callback, std::uintptr_t user) {
    const int slot = event_slot(event);
    if (slot < 0) {
        set_last_error(qnErrorInvalidParameter);
        return false;
    }
    slots_[static_cast<std::size_t>(slot)] = {callback, callback ? user : 0};
    return true;
}

bool EventRaiser::hold(std::uint32_t socket_bits) {
    if (!deferring_) {
        return false;
    }
    held_ |= socket_bits & 0xFFFFu;
    return true;
}

long EventRaiser::raise(std::int32_t handle, std::uint32_t event, std::uint32_t error,
                        const std::function<void(std::uint32_t)>& redeliver) {
    const int slot = event_slot(event);
    if (deferring_ || slot < 0 || (mask_ & event) == 0) {
        return 0;
    }
    deferring_ = true;
    in_event_ = true;
    if (error != 0) {
        set_last_error(error);
    }
    const Slot& s = slots_[static_cast<std::size_t>(slot)];
    if (s.callback != nullptr) {
        s.callback(handle, event, error, s.user);
    }
    long result = 0;
    if (target_) {
        result = target_(handle, event, error);
    }
    in_event_ = false;
    deferring_ = false;
    const std::uint32_t held = held_;
    held_ = 0;
    if (redeliver) {
        for (std::uint32_t bit : kDeferredDeliveryOrder) {
            if ((held & bit) != 0) {
                redeliver(bit);
            }
        }
    }
    return result;
}

}  // namespace quill::net
