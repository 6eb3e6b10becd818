#include "netfoundation/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net_fixture.h"
#include "netfoundation/errors.h"

namespace quill::net {
namespace {

TEST(Dispatcher, PostedCallsRunInOrderOnTheOwner) {
    Dispatcher d;
    std::vector<int> order;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            d.post([&order, i] { order.push_back(i); });
        }
        // Another thread cannot run the queue.
        EXPECT_EQ(d.run_pending(), 0u);
    });
    poster.join();
    // The descriptor is readable while calls wait.
    platform::event::PollItem item{d.descriptor(), platform::event::kPollIn, 0};
    int error = 0;
    EXPECT_EQ(platform::event::poll_items(&item, 1, 0, &error), 1);
    EXPECT_EQ(d.run_pending(), 100u);
    EXPECT_EQ(platform::event::poll_items(&item, 1, 0, &error), 0);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(Dispatcher, SynchronousSendsFromFiftyThreads) {
    constexpr int kThreads = 50;
    constexpr int kPerThread = 40;
    Dispatcher d;
    // Only the owner touches these, so no lock is needed: that is the point.
    std::vector<int> last(kThreads, -1);
    int total = 0;
    bool in_order = true;
    std::atomic<int> finished{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                int seen_by_sender = -1;
                const bool ok = d.send([&, t, i] {
                    in_order = in_order && last[t] == i - 1;
                    last[t] = i;
                    ++total;
                    seen_by_sender = i;
                });
                // send returns only after the call ran on the owner.
                EXPECT_TRUE(ok);
                EXPECT_EQ(seen_by_sender, i);
            }
            ++finished;
            d.post([] {});  // wakes the owner to see the count
        });
    }
    while (finished < kThreads) {
        d.pump(Timeout::milliseconds(1000));
    }
    for (auto& s : senders) {
        s.join();
    }
    EXPECT_TRUE(in_order);
    EXPECT_EQ(total, kThreads * kPerThread);
}

TEST(Dispatcher, SendOnTheOwnerRunsEarlierPostsFirst) {
    Dispatcher d;
    std::vector<int> order;
    d.post([&] { order.push_back(1); });
    d.post([&] { order.push_back(2); });
    EXPECT_TRUE(d.send([&] { order.push_back(3); }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // Re-entrant: a call may send to its own dispatcher.
    d.post([&] { d.send([&] { order.push_back(4); }); });
    d.run_pending();
    EXPECT_EQ(order.back(), 4);
}

TEST(Dispatcher, CloseReleasesWaitingSenders) {
    Dispatcher d;
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::thread sender([&] {
        result = d.send([&] { ran = true; }) ? 1 : 0;
        EXPECT_EQ(last_error(), to_hresult(qnErrorOperationCanceled));
    });
    // Wait until the call is queued, then close instead of running it.
    platform::event::PollItem item{d.descriptor(), platform::event::kPollIn, 0};
    int error = 0;
    ASSERT_EQ(platform::event::poll_items(&item, 1, 10000, &error), 1);
    d.close();
    sender.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(d.post([] {}));
    EXPECT_FALSE(d.pump(Timeout::milliseconds(0)));
}

TEST(Dispatcher, CloseFromAnotherThreadEndsAPumpWithoutTimeout) {
    Dispatcher d;
    std::thread closer([&] {
        // Once this ran, the owner is pumping; the close lands in its next wait.
        EXPECT_TRUE(d.send([] {}));
        d.close();
    });
    int rounds = 0;
    while (d.pump(Timeout::infinite())) {
        ++rounds;
    }
    closer.join();
    EXPECT_TRUE(d.closed());
    EXPECT_LE(rounds, 2);
}

class DispatcherDuringWaits : public testing::NetworkTest {};

// The owner blocked in a socket read still serves senders, so an event raised
// from a worker thread cannot deadlock against a waiting host thread.
TEST_F(DispatcherDuringWaits, OwnerRunsCallsWhileItWaitsOnASocket) {
    Socket listener;
    const Endpoint where = listen_on_loopback(listener, kFamilyIPv4);
    Socket client;
    ASSERT_EQ(connect_to(client, where, kGenerous), 0u);
    Socket server;
    ASSERT_EQ(listener.accept(server, nullptr, kGenerous), 0u);

    Dispatcher d;
    int handled = 0;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(d.send([&] { ++handled; }));
        }
        // Only after its events were handled does the worker answer.
        EXPECT_TRUE(server.write("ok", 2, kGenerous).ok());
    });
    WaitOptions options;
    options.dispatcher = &d;
    char buffer[4];
    const IoResult r = client.read(buffer, sizeof buffer, kGenerous, options);
    worker.join();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.bytes, 2u);
    EXPECT_EQ(handled, 5);
}

TEST(Dispatcher, IdleWaitPumpsUntilCanceled) {
    Dispatcher d;
    CancelToken cancel;
    std::thread other([&] { d.send([&] { cancel.cancel(); }); });
    WaitOptions options;
    options.cancel = &cancel;
    options.dispatcher = &d;
    EXPECT_EQ(wait_idle(Timeout::infinite(), options), WaitResult::Canceled);
    other.join();
}

}  // namespace
}  // namespace quill::net
