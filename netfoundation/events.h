// Engine event bits of the client engine and the rule by which socket
// notifications that arrive during an event handler are held back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace quill::net {

// One bit per event; the callback slot of an event is the position of its bit.
inline constexpr std::uint32_t EventConnect = 1;
inline constexpr std::uint32_t EventDisconnect = 2;
inline constexpr std::uint32_t EventAccept = 4;
inline constexpr std::uint32_t EventClose = 8;
inline constexpr std::uint32_t EventRead = 16;
inline constexpr std::uint32_t EventWrite = 32;
inline constexpr std::uint32_t EventTimeout = 64;
inline constexpr std::uint32_t EventCancel = 128;
inline constexpr std::uint32_t EventCommand = 256;
inline constexpr std::uint32_t EventProgress = 512;
inline constexpr std::uint32_t EventGetFile = 1024;
inline constexpr std::uint32_t EventPutFile = 2048;

inline constexpr std::size_t kEventSlotCount = 12;
inline constexpr std::uint32_t kEventMaskAll = (1u << kEventSlotCount) - 1;
// Event bits that concern the data socket.
inline constexpr std::uint32_t kDataEventMask = 0x3F;

// The slot of a single event bit, or -1 for zero, several bits or bits
// above slot 11.
constexpr int event_slot(std::uint32_t event) {
    if (event == 0 || (event & (event - 1)) != 0 || event > EventPutFile) {
        return -1;
    }
    int slot = 0;
    while ((event >>= 1) != 0) {
        ++slot;
    }
    return slot;
}

// Socket notification bits (read, write, connect, close...) held back while
// an event handler runs are delivered afterwards in this order.
inline constexpr std::array<std::uint32_t, 6> kDeferredDeliveryOrder = {8, 16, 32, 1, 2, 4};

// A per-record event callback: (handle, event bit, error code, user value).
using EventCallback = void (*)(std::int32_t handle, std::uint32_t event, std::uint32_t error,
                               std::uintptr_t user);

// Raises a record's events: mask test, callback slot, notification target,
// and the deferral of socket notifications while a handler runs. Used by the
// record's owner thread only.
class EventRaiser final {
  public:
    // Delivers an event to the host (normally a synchronous dispatcher send
    // to the control's thread) and returns the handler's result.
    using Target =
        std::function<long(std::int32_t handle, std::uint32_t event, std::uint32_t error)>;

    void set_mask(std::uint32_t mask) { mask_ = mask & kEventMaskAll; }
    std::uint32_t mask() const { return mask_; }
    // One event bit per slot; false with qnErrorInvalidParameter otherwise.
    // A null function clears the slot.
    bool set_callback(std::uint32_t event, EventCallback callback, std::uintptr_t user);
    void set_target(Target target) { target_ = std::move(target); }

    bool deferring() const { return deferring_; }
    bool in_event() const { return in_event_; }

    // A socket notification that arrives while an event handler runs is
    // held (true) and delivered after the handler returns.
    bool hold(std::uint32_t socket_bits);

    // Raises one event. Nothing happens (0) while deferring or when the bit
    // is not in the mask. A non-zero error becomes the last error. Afterwards
    // every held notification bit is handed to redeliver, one per call, in
    // kDeferredDeliveryOrder. Returns the target's result (0 without one).
    long raise(std::int32_t handle, std::uint32_t event, std::uint32_t error,
               const std::function<void(std::uint32_t socket_bit)>& redeliver = {});

  private:
    struct Slot {
        EventCallback callback = nullptr;
        std::uintptr_t user = 0;
    };
    std::array<Slot, kEventSlotCount> slots_{};
    Target target_;
    std::uint32_t mask_ = 0;
    std::uint32_t held_ = 0;
    bool deferring_ = false;
    bool in_event_ = false;
};

}  // namespace quill::net
