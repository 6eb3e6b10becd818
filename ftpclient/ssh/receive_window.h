// The receive side of a channel's flow control: how much the server may
// still send, and when to offer more as the reader takes data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill::ssh {

class ReceiveWindow final {
  public:
    ReceiveWindow(std::uint32_t initial, std::uint32_t max);

    // Data arrived: false when it goes beyond what was offered.
    bool take(std::size_t n);
    // The reader still holds `held` bytes it has not consumed. Returns the
    // bytes to offer in a WINDOW_ADJUST now (0: none yet).
    std::uint32_t offer(std::size_t held);

    // What the server may still send, as far as we know.
    std::uint32_t remaining() const { return remaining_; }
    // What the window is refilled to; grows while the reader keeps up.
    std::uint32_t target() const { return target_; }

  private:
    std::uint32_t remaining_;
    std::uint32_t target_;
    std::uint32_t max_;
    // Bytes received since the target last grew.
    std::uint64_t since_growth_ = 0;
};

}  // namespace quill::ssh
