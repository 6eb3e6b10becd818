// The channel's receive window against a simulated server that sends
// whenever the window allows and readers of different speeds.
#include "ftpclient/ssh/receive_window.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quill::ssh {
namespace {

constexpr std::uint32_t kMiB = 1024 * 1024;

struct Outcome {
    std::uint32_t final_target = 0;
    std::uint64_t most_in_memory = 0;  // held plus what the server may still send
    std::uint64_t adjusts = 0;
    std::uint32_t smallest_adjust = 0xffffffffu;
    std::uint64_t moved = 0;
};

// The server sends `packet` bytes whenever the window has room; the reader
// takes up to `read_per_packet` of what it holds after each packet.
Outcome simulate(std::uint32_t initial, std::uint32_t max, std::uint64_t total,
                 std::uint32_t packet, std::uint32_t read_per_packet) {
    ReceiveWindow w(initial, max);
    Outcome o;
    std::uint64_t held = 0;
    std::uint64_t sent = 0;
    for (int guard = 0; guard < 10'000'000 && o.moved < total; ++guard) {
        const std::uint64_t n = std::min<std::uint64_t>({packet, total - sent, w.remaining()});
        if (n > 0) {
            EXPECT_TRUE(w.take(n));
            sent += n;
            held += n;
        }
        const std::uint64_t r = std::min<std::uint64_t>(held, read_per_packet);
        held -= r;
        o.moved += r;
        o.most_in_memory = std::max<std::uint64_t>(o.most_in_memory, held + w.remaining());
        if (const std::uint32_t add = w.offer(held); add > 0) {
            ++o.adjusts;
            o.smallest_adjust = std::min(o.smallest_adjust, add);
        }
        o.most_in_memory = std::max<std::uint64_t>(o.most_in_memory, held + w.remaining());
    }
    o.final_target = w.target();
    return o;
}

TEST(ReceiveWindow, GrowsOnlyWhileTheReaderKeepsUpAndStaysBounded) {
    struct Case {
        const char* what;
        std::uint64_t total;
        std::uint32_t read_per_packet;
        std::uint32_t final_target;
    };
    const Case cases[] = {
        {"bulk download, reader keeps up", 512ull * kMiB, 32768, 64 * kMiB},
        {"less than one window", 3 * kMiB, 32768, 4 * kMiB},
        {"two windows: one doubling", 10 * kMiB, 32768, 8 * kMiB},
        {"reader at half the arrival rate", 64ull * kMiB, 16384, 4 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = simulate(4 * kMiB, 64 * kMiB, c.total, 32768, c.read_per_packet);
        EXPECT_EQ(o.moved, c.total);
        EXPECT_EQ(o.final_target, c.final_target);
        // What waits in memory never exceeds the window it was offered.
        EXPECT_LE(o.most_in_memory, std::uint64_t{o.final_target});
        // Adjusts are large: one per eighth of the window at most often.
        if (o.adjusts > 0) {
            EXPECT_GE(o.smallest_adjust, 4 * kMiB / 8);
        }
        EXPECT_LE(o.adjusts, c.total / (4 * kMiB / 8) + 1);
    }
}

TEST(ReceiveWindow, RefusesDataBeyondTheOfferAndOffersNothingToAFullReader) {
    ReceiveWindow w(65536, 1 << 20);
    EXPECT_TRUE(w.take(65536));
    EXPECT_FALSE(w.take(1));
    // The reader still holds all of it: nothing more may come.
    EXPECT_EQ(w.offer(65536), 0u);
    // A small read is no reason for an adjust ...
    EXPECT_EQ(w.offer(65536 - 100), 0u);
    // ... an eighth of the window is.
    EXPECT_EQ(w.offer(65536 - 8192), 8192u);
    EXPECT_EQ(w.remaining(), 8192u);
    EXPECT_FALSE(w.take(8193));
    EXPECT_TRUE(w.take(8192));
}

}  // namespace
}  // namespace quill::ssh
