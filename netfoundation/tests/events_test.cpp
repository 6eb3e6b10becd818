#include "netfoundation/events.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "netfoundation/dispatcher.h"
#include "netfoundation/errors.h"

namespace quill::net {
namespace {

TEST(EventBits, SlotIsTheBitPosition) {
    EXPECT_EQ(event_slot(EventConnect), 0);
    EXPECT_EQ(event_slot(EventRead), 4);
    EXPECT_EQ(event_slot(EventPutFile), 11);
    EXPECT_EQ(event_slot(0), -1);
    EXPECT_EQ(event_slot(EventRead | EventWrite), -1);
    EXPECT_EQ(event_slot(4096), -1);
}

struct Log {
    std::vector<std::string> lines;
};

void record_callback(std::int32_t handle, std::uint32_t event, std::uint32_t error,
                     std::uintptr_t user) {
    reinterpret_cast<Log*>(user)->lines.push_back(
        "cb " + std::to_string(handle) + " " + std::to_string(event) + " " + std::to_string(error));
}

TEST(EventRaiser, MaskCallbackThenTarget) {
    Log log;
    EventRaiser events;
    events.set_mask(EventProgress | EventRead);
    ASSERT_TRUE(events.set_callback(EventProgress, record_callback,
                                    reinterpret_cast<std::uintptr_t>(&log)));
    EXPECT_FALSE(events.set_callback(EventRead | EventWrite, record_callback, 0));
    events.set_target([&](std::int32_t h, std::uint32_t e, std::uint32_t err) {
        log.lines.push_back("target " + std::to_string(h) + " " + std::to_string(e) + " " +
                            std::to_string(err));
        return 7L;
    });
    // Not in the mask: neither called back nor sent.
    EXPECT_EQ(events.raise(0x1001, EventConnect, 0), 0);
    EXPECT_TRUE(log.lines.empty());

    set_last_error(0);
    EXPECT_EQ(events.raise(0x1001, EventProgress, qnErrorOperationTimeout), 7);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"cb 4097 512 10060", "target 4097 512 10060"}));
    EXPECT_EQ(last_error(), to_hresult(qnErrorOperationTimeout));
    EXPECT_FALSE(events.in_event());
}

TEST(EventRaiser, NotificationsDuringAHandlerAreDeliveredAfterIt) {
    EventRaiser events;
    events.set_mask(kEventMaskAll);
    std::vector<std::uint32_t> delivered;
    long nested = -1;
    events.set_target([&](std::int32_t, std::uint32_t, std::uint32_t) {
        EXPECT_TRUE(events.in_event());
        // Socket events arriving now are held, in any order...
        EXPECT_TRUE(events.hold(0x4 | 0x20));
        EXPECT_TRUE(events.hold(0x8 | 0x1));
        // ...and a nested raise does nothing.
        nested = events.raise(1, EventRead, 0);
        delivered.push_back(0);  // marks the end of the handler
        return 1L;
    });
    EXPECT_FALSE(events.hold(0x1));  // not deferring outside a handler
    EXPECT_EQ(
        events.raise(1, EventCommand, 0, [&](std::uint32_t bit) { delivered.push_back(bit); }), 1);
    EXPECT_EQ(nested, 0);
    // Handler first, then one delivery per bit in the fixed order.
    EXPECT_EQ(delivered, (std::vector<std::uint32_t>{0, 8, 32, 1, 4}));
    // The held word was cleared.
    delivered.clear();
    events.set_target(nullptr);
    events.raise(1, EventCommand, 0, [&](std::uint32_t bit) { delivered.push_back(bit); });
    EXPECT_TRUE(delivered.empty());
}

// A session thread raises its events on the control's thread and waits for
// the host's handler, as the server control does for every client event.
TEST(EventRaiser, RaisedOnTheControlThreadThroughADispatcher) {
    Dispatcher control;
    const ThreadId control_thread = current_thread_id();
    ThreadId handled_on = 0;
    bool worker_done = false;
    std::thread session([&] {
        EventRaiser events;
        events.set_mask(EventCommand);
        events.set_target([&](std::int32_t, std::uint32_t, std::uint32_t) {
            long result = 0;
            control.send([&] {
                handled_on = current_thread_id();
                result = 226;
            });
            return result;
        });
        EXPECT_EQ(events.raise(5, EventCommand, 0), 226);
        control.post([&] { worker_done = true; });
    });
    while (!worker_done && control.pump(Timeout::seconds(10))) {
    }
    session.join();
    EXPECT_EQ(handled_on, control_thread);
}

}  // namespace
}  // namespace quill::net
