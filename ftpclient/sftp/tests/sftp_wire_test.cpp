// SFTP reply parsing and the status table.
#include <gtest/gtest.h>

#include "ftpclient/sftp/listing_filter.h"
#include "ftpclient/sftp/sftp_client.h"
#include "ftpclient/sftp/sftp_wire.h"

namespace quill::sftp {
namespace {

Bytes body_of(ssh::Message m) { return Bytes(m.payload().begin() + 1, m.payload().end()); }

TEST(SftpWire, AttributesByFlags) {
    struct Case {
        std::uint32_t flags;
        std::size_t bytes;  // encoded length
    };
    const Case cases[] = {{0, 4}, {Attributes::kSize, 12}, {Attributes::kUidGid, 12},
                          {Attributes::kPermissions, 8}, {Attributes::kTimes, 12},
                          {Attributes::kSize | Attributes::kUidGid | Attributes::kPermissions |
                               Attributes::kTimes,
                           32}};
    for (const Case& c : cases) {
        Attributes a;
        a.flags = c.flags;
        a.size = 0x123456789ull;
        a.uid = 1000;
        a.gid = 100;
        a.permissions = 040755;
        a.atime = 1;
        a.mtime = 2;
        ssh::Message m(0);
        write_attributes(m, a);
        const Bytes b = body_of(std::move(m));
        EXPECT_EQ(b.size(), c.bytes) << c.flags;
        ssh::WireReader r(b);
        Attributes back;
        ASSERT_TRUE(read_attributes(r, back));
        EXPECT_TRUE(r.at_end());
        EXPECT_EQ(back.flags, c.flags);
        if ((c.flags & Attributes::kSize) != 0) {
            EXPECT_EQ(back.size, a.size);
        }
        if ((c.flags & Attributes::kPermissions) != 0) {
            EXPECT_TRUE(back.is_directory());
        }
    }
}

TEST(SftpWire, ExtendedPairsAreSkippedAndTruncationRefused) {
    ssh::Message m(0);
    m.u32(Attributes::kExtended | Attributes::kPermissions).u32(0100644).u32(2);
    m.string(std::string_view("a@b")).string(std::string_view("x"));
    m.string(std::string_view("c@d")).string(std::string_view(""));
    const Bytes b = body_of(std::move(m));
    ssh::WireReader r(b);
    Attributes a;
    ASSERT_TRUE(read_attributes(r, a));
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(a.permissions, 0100644u);
    EXPECT_FALSE(a.is_directory());
    for (std::size_t cut = 0; cut < b.size(); ++cut) {
        ssh::WireReader short_r(std::span<const std::uint8_t>(b).first(cut));
        Attributes x;
        EXPECT_FALSE(read_attributes(short_r, x)) << cut;
    }
}

TEST(SftpWire, RepliesAndNames) {
    ssh::Message status(fxp::kStatus);
    status.u32(300).u32(status::kNoSuchFile).string(std::string_view("No such file"));
    Reply r;
    ASSERT_TRUE(parse_reply(status.payload(), r));
    EXPECT_EQ(r.type, fxp::kStatus);
    EXPECT_EQ(r.id, 300u);
    std::uint32_t code = 0;
    std::string text;
    ASSERT_TRUE(parse_status(r.body, code, text));
    EXPECT_EQ(code, status::kNoSuchFile);
    EXPECT_EQ(text, "No such file");

    ssh::Message names(fxp::kName);
    names.u32(301).u32(2);
    names.string(std::string_view("a")).string(std::string_view("-rw a")).u32(0);
    names.string(std::string_view("b")).string(std::string_view("drwx b"));
    names.u32(Attributes::kPermissions).u32(040700);
    ASSERT_TRUE(parse_reply(names.payload(), r));
    std::vector<Entry> entries;
    ASSERT_TRUE(parse_names(r.body, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "b");
    EXPECT_TRUE(entries[1].attrs.is_directory());

    // A count larger than the packet could hold is refused before reading.
    ssh::Message lying(fxp::kName);
    lying.u32(302).u32(1000000);
    ASSERT_TRUE(parse_reply(lying.payload(), r));
    EXPECT_FALSE(parse_names(r.body, entries));
}

TEST(SftpWire, StatusTable) {
    const std::pair<std::uint32_t, net::ErrorCode> cases[] = {
        {0, 0},
        {1, net::qnErrorEndOfFile},
        {2, net::qnErrorFileNotFound},
        {3, net::qnErrorAccessDenied},
        {4, net::qnErrorServerTransactionFailed},
        {5, net::qnErrorInvalidServerResponse},
        {6, net::qnErrorNotConnected},
        {7, net::qnErrorConnectionAborted},
        {8, net::qnErrorOperationNotSupported},
        {9, net::qnErrorUnexpectedServerResponse},
    };
    for (const auto& [code, error] : cases) {
        EXPECT_EQ(error_for_status(code), error) << code;
    }
}

TEST(SftpReadWindow, GrowsWithTheRoundTripWithinItsBounds) {
    constexpr std::size_t kMiB = 1024 * 1024;
    constexpr std::uint32_t kLarge = 261120;  // what sftp-server's limits allow
    struct Case {
        const char* what;
        std::size_t base;
        std::uint32_t read_size;
        std::int64_t round_trip_ms;
        std::size_t expected;
    };
    const Case cases[] = {
        {"loopback: under a millisecond", 8 * kMiB, kLarge, 0, 8 * kMiB},
        {"clock stepped back", 8 * kMiB, kLarge, -5, 8 * kMiB},
        {"a LAN's few milliseconds stay at the base", 8 * kMiB, kLarge, 3, 8 * kMiB},
        {"50 ms", 8 * kMiB, kLarge, 50, 50 * 320 * 1024},
        {"a satellite's 600 ms: 128 requests", 8 * kMiB, kLarge, 600, 128 * std::size_t{kLarge}},
        {"the ceiling for requests above 256 KiB", 8 * kMiB, 1u << 20, 600, 32 * kMiB},
        {"32 KiB reads: no more than 128 of them", kReadWindow, kReadSize, 50,
         128 * std::size_t{kReadSize}},
        {"a base above the ceiling is kept", 40 * kMiB, kLarge, 50, 40 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_window_for(c.base, c.read_size, c.round_trip_ms), c.expected);
    }
}

// A WRITE framed in place is byte for byte the request built field by
// field, for any handle, offset and data length up to the frame's room,
// and a frame reused for a shorter write carries nothing of the longer one.
TEST(SftpWire, WriteFramedInPlace) {
    struct Case {
        std::size_t handle;
        std::uint32_t id;
        std::uint64_t offset;
        std::size_t length;
    };
    const Case cases[] = {
        {1, 256, 0, 1},
        {4, 257, 0xffffffffull + 3, 1000},
        {16, 0xfffffffeu, 1ull << 40, 1000},  // the whole room
        {4, 300, 7, 10},                      // shorter than the last one
        {256, 301, 123456789, 999},
    };
    const std::size_t room = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes handle(c.handle, static_cast<std::uint8_t>(0xa0 + c.handle));
        WriteFrame frame(handle, room);
        ASSERT_EQ(frame.data().size(), room);
        for (std::size_t i = 0; i < room; ++i) {
            frame.data()[i] = static_cast<std::uint8_t>(i * 31 + c.length);
        }
        // A longer write first, so the frame is reused.
        (void)frame.seal(c.id - 1, 0, room);
        const std::span<const std::uint8_t> got = frame.seal(c.id, c.offset, c.length);
        ssh::Message m(fxp::kWrite);
        m.u32(c.id).string(handle).u64(c.offset).string(frame.data().first(c.length));
        Bytes expected;
        ssh::put_string(expected, m.payload());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin(), expected.end()));
    }
}

TEST(SftpListing, Wildcards) {
    struct Case {
        const char* pattern;
        const char* name;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {"*.txt", "a.txt", true},     {"*.txt", "a.txt.gz", false}, {"*.TXT", "a.txt", false},
        {"a?c", "abc", true},         {"a?c", "ac", false},         {"[a-c]x", "bx", true},
        {"[^a-c]x", "bx", false},     {"[^a-c]x", "dx", true},      {R"(\*)", "*", true},
        {R"(\*)", "a", false},          {"[abc", "a", std::nullopt},  {R"(a\)", "a", std::nullopt},
        {"*", "", true},              {"**a", "ba", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcard_matches(c.pattern, c.name), c.expected) << c.pattern << " " << c.name;
    }
    EXPECT_TRUE(has_wildcards("/data/*.txt"));
    EXPECT_FALSE(has_wildcards(R"(/data/a\*b)"));
    EXPECT_EQ(unescape(R"(a\*b)"), "a*b");
}

TEST(SftpListing, ManyStarsMatchInLinearTime) {
    // A search that tries every split for every star takes exponential time
    // here and never ends within the test's limit.
    std::string pattern;
    for (int i = 0; i < 40; ++i) {
        pattern += "*a";
    }
    const std::string many_a(200, 'a');
    EXPECT_EQ(wildcard_matches(pattern + "*b", many_a), false);
    EXPECT_EQ(wildcard_matches(pattern + "*b", many_a + "b"), true);
    EXPECT_EQ(wildcard_matches(pattern, many_a), true);
    EXPECT_EQ(wildcard_matches(pattern, std::string(39, 'a')), false);
}

TEST(SftpListing, InternalLine) {
    Entry e;
    e.name = "report 1.txt";
    e.attrs.flags = Attributes::kSize | Attributes::kUidGid | Attributes::kPermissions |
                    Attributes::kTimes;
    e.attrs.size = 4096;
    e.attrs.uid = 1000;
    e.attrs.gid = 100;
    e.attrs.permissions = 0100644;
    e.attrs.mtime = 951782400 + 3723;  // 2000-02-29 01:02:03 UTC
    EXPECT_EQ(internal_line(e), "33188 1 1000 100 4096 02-29-2000 01:02:03 report 1.txt");
}

}  // namespace
}  // namespace quill::sftp
