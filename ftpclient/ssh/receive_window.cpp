#include "ftpclient/ssh/receive_window.h"

#include <algorithm>

namespace quill::ssh {
namespace {

// Adjusts go out once this share of the target can be re-offered: small
// enough that the server never waits for one behind a half-empty window,
// large enough that they stay a trickle next to the data.
constexpr std::uint32_t kOfferShare = 8;
// The reader counts as keeping up while it holds less than this share.
constexpr std::uint32_t kKeptUpShare = 8;

}  // namespace

ReceiveWindow::ReceiveWindow(std::uint32_t initial, std::uint32_t max)
    : remaining_(initial), target_(initial), max_(std::max(initial, max)) {}

bool ReceiveWindow::take(std::size_t n) {
    if (n > remaining_) {
        return false;
    }
    remaining_ -= static_cast<std::uint32_t>(n);
    since_growth_ += n;
    return true;
}

std::uint32_t ReceiveWindow::offer(std::size_t held) {
    // A whole window crossed while the reader kept up: on a long link the
    // window, not the reader, sets the pace, so it doubles, once per
    // window's worth, like a congestion window in slow start. A reader that
    // falls behind starts the count again, and held plus remaining never
    // exceeds the target, which bounds what waits in memory.
    if (held >= target_ / kKeptUpShare) {
        since_growth_ = 0;
    } else if (since_growth_ >= target_ && target_ < max_) {
        target_ =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{target_} * 2, max_));
        since_growth_ = 0;
    }
    if (held >= target_) {
        return 0;
    }
    const auto wanted = static_cast<std::uint32_t>(target_ - held);
    if (wanted <= remaining_ || wanted - remaining_ < target_ / kOfferShare) {
        return 0;
    }
    const std::uint32_t add = wanted - remaining_;
    remaining_ = wanted;
    return add;
}

}  // namespace quill::ssh
