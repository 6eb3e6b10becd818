#include "netfoundation/address.h"

#include <gtest/gtest.h>

#include <string>

#include "netfoundation/errors.h"

namespace quill::net {
namespace {

AddressRecord v6(std::initializer_list<int> bytes) {
    AddressRecord r;
    r.family = kFamilyIPv6;
    int i = 0;
    for (int b : bytes) {
        r.bytes[i++] = static_cast<std::uint8_t>(b);
    }
    return r;
}

TEST(ParseAddress, AcceptedForms) {
    struct Case {
        const char* text;
        std::int32_t family;
        AddressRecord expect;
    };
    const AddressRecord ten_0_0_1 = ipv4_address(10, 0, 0, 1);
    const AddressRecord ten_1_0_1 = ipv4_address(10, 1, 0, 1);
    const Case cases[] = {
        {"10.0.0.1", 0, ten_0_0_1},
        {"10.1", 0, ten_0_0_1},  // 8 + 24 bits
        {"0x0A.0x01.0.1", 0, ten_1_0_1},
        {"10.1.1", 0, ipv4_address(10, 1, 0, 1)},  // 8 + 8 + 16 bits
        {"167772161", 0, ten_0_0_1},               // one 32-bit value
        {"0xFFFFFFFF", 0, ipv4_address(255, 255, 255, 255)},
        {"010.0.0.1", 0, ten_0_0_1},  // leading zeros are decimal, not octal
        {"  \t10.0.0.1", 0, ten_0_0_1},
        {"10.0.0.1 \r\n", 0, ten_0_0_1},
        {"10.0.0.1", kFamilyIPv4, ten_0_0_1},
        {"::1", 0, loopback_address(kFamilyIPv6)},
        {"::1", kFamilyIPv6, loopback_address(kFamilyIPv6)},
        {"2001:db8::ff00:42:8329", 0,
         v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0x42, 0x83, 0x29})},
        {"::ffff:192.0.2.1", 0, v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1})},
    };
    for (const Case& c : cases) {
        AddressRecord out;
        EXPECT_EQ(parse_address(c.text, c.family, out), c.expect.family) << c.text;
        EXPECT_EQ(out, c.expect) << c.text;
    }
}

TEST(ParseAddress, RefusedForms) {
    struct Case {
        std::string text;
        std::int32_t family;
        ErrorCode error;
    };
    const Case cases[] = {
        {"", 0, qnErrorInvalidHostAddress},
        {"   ", 0, qnErrorInvalidHostAddress},
        {"10.0.0.1.5", 0, qnErrorInvalidAddress},  // five parts
        {"10.0.0.256", 0, qnErrorInvalidAddress},
        {"10.256.1", 0, qnErrorInvalidAddress},
        {"256.1", 0, qnErrorInvalidAddress},
        {"10.0x1000000", 0, qnErrorInvalidAddress},
        {"4294967296", 0, qnErrorInvalidAddress},
        {"99999999999999999999999", 0, qnErrorInvalidAddress},
        {"10..1", 0, qnErrorInvalidAddress},
        {"10.0.0.", 0, qnErrorInvalidAddress},
        {".10.0.0", 0, qnErrorInvalidAddress},
        {"0x", 0, qnErrorInvalidAddress},
        {"10.0.0.1x", 0, qnErrorInvalidAddress},
        {"10.0.0.1 x", 0, qnErrorInvalidAddress},
        {"-1", 0, qnErrorInvalidAddress},
        {std::string("10.0.0.1\0", 9), 0, qnErrorInvalidAddress},
        {"::1", kFamilyIPv4, qnErrorInvalidAddress},
        {"10.0.0.1", kFamilyIPv6, qnErrorInvalidAddress},
        {"1:2:3:4:5:6:7:8:9", 0, qnErrorInvalidAddress},
        {"fe80::1%eth0", 0, qnErrorInvalidAddress},
        {"[::1]", 0, qnErrorInvalidAddress},
        {"example.com", 0, qnErrorInvalidAddress},
        {std::string(300, '1'), 0, qnErrorInvalidAddress},
        {"10.0.0.1", 7, qnErrorProtocolFamily},
    };
    for (const Case& c : cases) {
        AddressRecord out = ipv4_address(1, 2, 3, 4);
        EXPECT_EQ(parse_address(c.text, c.family, out), -1) << c.text;
        EXPECT_EQ(last_error(), to_hresult(c.error)) << c.text;
        EXPECT_TRUE(out.empty()) << c.text;
    }
}

TEST(FormatAddress, NumericTexts) {
    EXPECT_EQ(format_address(ipv4_address(192, 0, 2, 33)), "192.0.2.33");
    EXPECT_EQ(format_address(loopback_address(kFamilyIPv6)), "::1");
    AddressRecord r;
    ASSERT_GT(parse_address("2001:0db8:0000:0000:0000:0000:0000:0001", 0, r), 0);
    EXPECT_EQ(format_address(r), "2001:db8::1");

    EXPECT_EQ(format_address(AddressRecord{}), "");
    EXPECT_EQ(last_error(), to_hresult(qnErrorInvalidAddress));
    AddressRecord odd;
    odd.family = 5;
    EXPECT_EQ(format_address(odd), "");
    EXPECT_EQ(last_error(), to_hresult(qnErrorProtocolAddress));
}

TEST(ResolveHost, NumericAndLocalNames) {
    AddressRecord r;
    EXPECT_EQ(resolve_host(0, "127.0.0.1", r), kFamilyIPv4);
    EXPECT_EQ(r, loopback_address(kFamilyIPv4));
    // No IPv4 form: the IPv6 attempt follows.
    EXPECT_EQ(resolve_host(0, "::1", r), kFamilyIPv6);
    EXPECT_EQ(r, loopback_address(kFamilyIPv6));
    EXPECT_EQ(resolve_host(kFamilyIPv4, "localhost", r), kFamilyIPv4);
    EXPECT_EQ(r.bytes[0], 127);
}

TEST(ResolveHost, BadNames) {
    // Refused before any lookup, so no name server is asked.
    const std::string cases[] = {"", "  ", std::string(kMaxHostText + 1, 'a'),
                                 std::string("local\0host", 10)};
    for (const std::string& text : cases) {
        AddressRecord r = ipv4_address(1, 2, 3, 4);
        EXPECT_EQ(resolve_host(0, text, r), -1) << text;
        EXPECT_EQ(last_error(), to_hresult(qnErrorInvalidHostName)) << text;
        EXPECT_TRUE(r.empty());
    }
    AddressRecord r;
    EXPECT_EQ(resolve_host(kFamilyIPv4, "::1", r), -1);
    EXPECT_EQ(resolve_host(9, "localhost", r), -1);
    EXPECT_EQ(last_error(), to_hresult(qnErrorProtocolFamily));
}

TEST(CheckAddress, EmptyAndForeignFamilies) {
    EXPECT_EQ(check_address(AddressRecord{}), qnErrorInvalidAddress);
    AddressRecord odd;
    odd.family = 17;
    EXPECT_EQ(check_address(odd), qnErrorProtocolFamily);
    EXPECT_EQ(check_address(loopback_address(kFamilyIPv6)), 0u);
}

TEST(ServicePort, DigitsNamesAndRange) {
    struct Case {
        const char* text;
        int port;
        ErrorCode error;
    };
    const Case cases[] = {
        {"21", 21, 0},
        {" 990 ", 990, 0},
        {"65535", 65535, 0},
        {"00021", 21, 0},
        {"0", -1, qnErrorInvalidServicePort},
        {"65536", -1, qnErrorInvalidServicePort},
        {"123456789012345678901234567890", -1, qnErrorInvalidServicePort},
        {"", -1, qnErrorInvalidServiceName},
        {"no-such-service-name", -1, qnErrorInvalidServiceName},
        {"-21", -1, qnErrorInvalidServiceName},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(service_port(c.text), c.port) << c.text;
        if (c.error != 0) {
            EXPECT_EQ(last_error(), to_hresult(c.error)) << c.text;
        }
    }
    EXPECT_EQ(service_name(0), "");
    EXPECT_EQ(last_error(), to_hresult(qnErrorInvalidServicePort));
    EXPECT_EQ(service_name(70000), "");
    EXPECT_EQ(last_error(), to_hresult(qnErrorInvalidServicePort));
}

TEST(ServicePort, ServiceDatabaseWhenPresent) {
    // Minimal containers ship without /etc/services; the lookup then reports
    // the name as unknown, which is also what this checks for.
    const int port = service_port("ftp");
    if (port < 0) {
        EXPECT_EQ(last_error(), to_hresult(qnErrorInvalidServiceName));
        GTEST_SKIP() << "no service database on this machine";
    }
    EXPECT_EQ(port, 21);
    EXPECT_EQ(service_name(21), "ftp");
}

TEST(LocalHost, NameAndAdapters) {
    const std::string name = local_host_name();
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), kMaxAddressText);

    std::vector<AddressRecord> list;
    const int count = adapter_addresses(&list);
    ASSERT_GE(count, 0);
    EXPECT_EQ(list.size(), std::min<std::size_t>(count, kMaxAdapterAddresses));
    EXPECT_EQ(adapter_addresses(nullptr), count);
    for (const AddressRecord& a : list) {
        EXPECT_TRUE(a.family == kFamilyIPv4 || a.family == kFamilyIPv6);
        EXPECT_NE(a, loopback_address(kFamilyIPv4));
        EXPECT_NE(a, loopback_address(kFamilyIPv6));
    }
}

TEST(ReverseLookup, NameOrNumericText) {
    const std::string name = reverse_lookup(loopback_address(kFamilyIPv4));
    ASSERT_FALSE(name.empty());
    if (last_error() != 0) {
        EXPECT_EQ(last_error(), to_hresult(qnErrorInvalidHostName));
        EXPECT_EQ(name, "127.0.0.1");
    }
    EXPECT_EQ(reverse_lookup(AddressRecord{}), "");
}

}  // namespace
}  // namespace quill::net
