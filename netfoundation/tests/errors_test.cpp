#include "netfoundation/errors.h"

#include <gtest/gtest.h>

namespace quill::net {
namespace {

TEST(Errors, HresultForm) {
    EXPECT_EQ(to_hresult(10001), 0x80042711u);
    EXPECT_EQ(to_hresult(12402), 0x80043072u);
    EXPECT_EQ(set_last_error(10060), 0x8004274Cu);
    EXPECT_EQ(last_error(), 0x8004274Cu);
    EXPECT_EQ(error_text(0x80042711u), "Handle not owned by the current thread");
}

}  // namespace
}  // namespace quill::net
