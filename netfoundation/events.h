// Engine event bits of the client engine and the rule by which socket
// notifications that arrive during an event handler are held back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

}  // namespace quill::net
