// Shared set-up of the socket-level tests: a started library and loopback
// listeners on free ports.
#pragma once

#include <gtest/gtest.h>

#include "netfoundation/library.h"
#include "netfoundation/socket.h"

namespace quill::net::testing {

class NetworkTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(library_.Initialise()); }
    void TearDown() override { library_.Uninitialise(); }

    // A listener on the loopback address of the family, on a free port.
    static Endpoint listen_on_loopback(Socket& listener, std::int32_t family, int backlog = 8) {
        Endpoint local{loopback_address(family), 0};
        EXPECT_EQ(listener.open(family), 0u);
        EXPECT_EQ(listener.bind(local), 0u);
        EXPECT_EQ(listener.listen(backlog), 0u);
        EXPECT_EQ(listener.local_endpoint(local), 0u);
        return local;
    }

    static constexpr Timeout kGenerous = Timeout::seconds(10);

  private:
    Library library_{"test library"};
};

}  // namespace quill::net::testing
