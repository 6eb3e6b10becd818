#include "netfoundation/handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "netfoundation/errors.h"
#include "netfoundation/library.h"
#include "netfoundation/socket.h"

namespace quill::net {
namespace {

struct Session : RecordHeader {
    int value = 0;
    std::atomic<int>* destroyed = nullptr;
    ~Session() {
        if (destroyed) {
            ++*destroyed;
        }
    }
};

class HandleTableTest : public ::testing::Test {
  protected:
    GlobalLock lock;
    HandleTable<Session> table{lock, make_handle_base(0x12345)};

    // Runs fn on a fresh thread and waits for it.
    template <class F>
    static void on_other_thread(F fn) {
        std::thread t(fn);
        t.join();
    }
};

TEST(HandleBase, TickSelectsOneOf256Bases) {
    EXPECT_EQ(make_handle_base(0), 0x1000);
    EXPECT_EQ(make_handle_base(0xABCDEF), 0x10EF);
    EXPECT_EQ(make_handle_base(0xFF), 0x10FF);
}

TEST_F(HandleTableTest, OtherThreadIsRefusedUntilAttached) {
    const std::int32_t h = table.allocate(std::make_shared<Session>());
    ASSERT_EQ(h, table.base());
    table.lookup(h)->value = 7;

    std::int64_t previous = -1;
    ThreadId other = 0;
    on_other_thread([&] {
        other = current_thread_id();
        EXPECT_EQ(table.lookup(h), nullptr);
        EXPECT_EQ(last_error(), to_hresult(qnErrorNotHandleOwner));
        // Status queries may look without owning it.
        ASSERT_NE(table.lookup_unchecked(h), nullptr);
        EXPECT_EQ(table.lookup_unchecked(h)->value, 7);
        // A non-owner's free is ignored.
        EXPECT_FALSE(table.free(h));
        previous = table.attach(h);
        auto s = table.lookup(h);
        ASSERT_NE(s, nullptr);
        s->value = 8;
    });
    EXPECT_EQ(previous, current_thread_id());
    // Now the first thread is the stranger.
    EXPECT_EQ(table.lookup(h), nullptr);
    EXPECT_EQ(last_error(), to_hresult(qnErrorNotHandleOwner));
    EXPECT_EQ(table.lookup_unchecked(h)->value, 8);
    // Attaching back reports the thread that held it.
    EXPECT_EQ(table.attach(h, current_thread_id()), other);
    EXPECT_NE(table.lookup(h), nullptr);
}

TEST_F(HandleTableTest, FreeThreadedRecordSkipsTheOwnerCheck) {
    auto record = std::make_shared<Session>();
    record->options = kFreeThreadedOption;
    const std::int32_t h = table.allocate(record);
    on_other_thread([&] { EXPECT_NE(table.lookup(h), nullptr); });
}

TEST_F(HandleTableTest, InvalidHandles) {
    const std::int32_t h = table.allocate(std::make_shared<Session>());
    for (std::int32_t bad : {h - 1, -1, 0, h + 1, h + 255, h + 256, INT32_MAX}) {
        set_last_error(0);
        EXPECT_EQ(table.lookup(bad), nullptr) << bad;
        EXPECT_EQ(last_error(), to_hresult(qnErrorInvalidHandle)) << bad;
    }
    EXPECT_EQ(table.attach(h + 1), -1);
    EXPECT_TRUE(table.free(h));
    EXPECT_EQ(table.lookup(h), nullptr);
    EXPECT_EQ(last_error(), to_hresult(qnErrorInvalidHandle));
}

TEST_F(HandleTableTest, GrowsBy256AndKeepsEarlierHandles) {
    std::vector<std::int32_t> handles;
    for (int i = 0; i < 257; ++i) {
        auto s = std::make_shared<Session>();
        s->value = i;
        handles.push_back(table.allocate(s));
        EXPECT_EQ(table.capacity(), i < 256 ? 256u : 512u);
    }
    for (int i = 0; i < 257; ++i) {
        ASSERT_NE(table.lookup(handles[i]), nullptr);
        EXPECT_EQ(table.lookup(handles[i])->value, i);
    }
    // The first free slot is reused.
    EXPECT_TRUE(table.free(handles[3]));
    EXPECT_EQ(table.allocate(std::make_shared<Session>()), handles[3]);
}

TEST_F(HandleTableTest, FreeReleasesOutsideAndKeepsTheLastError) {
    std::atomic<int> destroyed{0};
    auto s = std::make_shared<Session>();
    s->destroyed = &destroyed;
    const std::int32_t h = table.allocate(std::move(s));
    // A borrower keeps the record alive past the free.
    auto borrowed = table.lookup_unchecked(h);
    set_last_error(qnErrorOperationTimeout);
    EXPECT_TRUE(table.free(h));
    EXPECT_EQ(last_error(), to_hresult(qnErrorOperationTimeout));
    EXPECT_EQ(destroyed, 0);
    borrowed.reset();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(HandleTableTest, EnumerateAndTakeAll) {
    const std::int32_t mine = table.allocate(std::make_shared<Session>());
    std::int32_t theirs = -1;
    on_other_thread([&] { theirs = table.allocate(std::make_shared<Session>()); });
    EXPECT_EQ(table.owned_by(), std::vector<std::int32_t>{mine});
    EXPECT_EQ(table.find_if([](const Session&) { return true; }, false), mine);
    auto all = table.take_all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]->handle, theirs);
    EXPECT_EQ(all[1]->owner.load(), current_thread_id());
    EXPECT_EQ(table.size(), 0u);
}

TEST(KeyedHandleTable, HandlesAreTheCallersKeys) {
    GlobalLock lock;
    HandleTable<Session> table(lock, HandleTable<Session>::Keyed{});
    EXPECT_EQ(table.allocate(std::make_shared<Session>(), 42), 42);
    EXPECT_EQ(table.allocate(std::make_shared<Session>(), 42), -1);
    EXPECT_EQ(table.allocate(std::make_shared<Session>(), -5), -1);
    EXPECT_NE(table.lookup(42), nullptr);
    EXPECT_EQ(table.lookup(43), nullptr);
    EXPECT_TRUE(table.free(42));
}

TEST(Library, InitialiseFillsTheVersionRecordAndCounts) {
    Library lib(kClientLibraryDescription);
    LibraryVersionInfo info{};
    info.size = kVersionInfoSize;
    set_last_error(qnErrorInvalidHandle);
    ASSERT_TRUE(lib.Initialise(&info));
    EXPECT_EQ(last_error(), 0u);
    EXPECT_EQ(info.major, 8u);
    EXPECT_EQ(info.minor, 0u);
    EXPECT_EQ(info.build, 8040u);
    EXPECT_EQ(info.reserved, 0u);
    EXPECT_NE(info.network, nullptr);
    EXPECT_STREQ(info.description, "Quillnet File Transfer Protocol Library");
    ASSERT_TRUE(lib.Initialise(nullptr));
    EXPECT_EQ(lib.networking_count(), 2);

    int steps = 0;
    lib.add_shutdown_step([&] { ++steps; });
    lib.Uninitialise();
    EXPECT_EQ(steps, 0);
    EXPECT_TRUE(lib.networking());
    lib.Uninitialise();
    EXPECT_EQ(steps, 1);
    EXPECT_FALSE(lib.networking());
    lib.Uninitialise();  // unmatched: ignored
    EXPECT_EQ(lib.networking_count(), 0);
}

TEST(Library, WrongRecordSizeLeavesNetworkingStopped) {
    Library lib(kSocketLibraryDescription);
    LibraryVersionInfo info{};
    info.size = 152;
    EXPECT_FALSE(lib.Initialise(&info));
    EXPECT_EQ(last_error(), to_hresult(qnErrorInvalidParameter));
    EXPECT_FALSE(lib.networking());
    EXPECT_FALSE(networking_started());
    // Without any started library, sockets cannot be made.
    Socket s;
    EXPECT_EQ(s.open(kFamilyIPv4), qnErrorNetworkNotInitialized);
    EXPECT_EQ(error_text(0u), "The networking subsystem has not been initialized");
}

}  // namespace
}  // namespace quill::net
