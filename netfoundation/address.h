// Network addresses as both engines store and pass them, with parsing,
// formatting and name resolution for IPv4 and IPv6.
//
// Functions that can fail return -1 (or false / an empty string where noted)
// and leave the reason in the calling thread's last error (errors.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill::net {

// Family numbers as callers of the controls see them.
inline constexpr std::int32_t kFamilyNone = 0;
inline constexpr std::int32_t kFamilyIPv4 = 2;
inline constexpr std::int32_t kFamilyIPv6 = 23;

// Longest host or address text accepted; longer input is refused, not cut.
inline constexpr std::size_t kMaxHostText = 255;
// Longest formatted address and local host name handed out.
inline constexpr std::size_t kMaxAddressText = 128;
// Most adapter addresses written by adapter_addresses.
inline constexpr std::size_t kMaxAdapterAddresses = 64;

// 20 bytes: family, then the address in network order (IPv4 uses the first 4).
struct AddressRecord {
    std::int32_t family = kFamilyNone;
    std::array<std::uint8_t, 16> bytes{};

    bool empty() const { return family == kFamilyNone; }
    friend bool operator==(const AddressRecord&, const AddressRecord&) = default;
};
static_assert(sizeof(AddressRecord) == 20);

// An address with a port, for connect, bind and the peer/local queries.
struct Endpoint {
    AddressRecord address;
    std::uint16_t port = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

AddressRecord ipv4_address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
// 127.0.0.1 or ::1.
AddressRecord loopback_address(std::int32_t family);
// 0.0.0.0 or ::.
AddressRecord any_address(std::int32_t family);

// Checks that a record can become a socket address: an empty record gives
// qnErrorInvalidAddress, any other family than 2 or 23 qnErrorProtocolFamily.
// Returns 0 when usable, else the code (also set as last error).
std::uint32_t check_address(const AddressRecord& address);

// Parses numeric address text. Leading white space is skipped; trailing
// space, tab, CR or LF end the text. family 0 tries IPv4, then IPv6; a given
// family tries only that one. IPv4 accepts one to four parts, each decimal or
// 0x-hexadecimal (a.b.c.d, a.b.c with 16-bit c, a.b with 24-bit b, or one
// 32-bit value). Returns the family, or -1 with qnErrorInvalidAddress
// (qnErrorInvalidHostAddress for empty text, qnErrorProtocolFamily for a
// family other than 0, 2 or 23).
int parse_address(std::string_view text, std::int32_t family, AddressRecord& out);

// Resolves a host name or numeric text. family_hint 0 tries IPv4 first and,
// when the name has no IPv4 address, IPv6. Returns the family, or -1 with
// qnErrorInvalidHostName (also for empty or oversized text). Blocks for as
// long as the system resolver takes; call it without holding any lock.
int resolve_host(std::int32_t family_hint, std::string_view text, AddressRecord& out);

// Numeric text: dotted IPv4, RFC 5952 IPv6. Empty with qnErrorInvalidAddress
// for an empty record, qnErrorProtocolAddress for any other family.
std::string format_address(const AddressRecord& address);

// Host name of an address. When no name is found the numeric text is
// returned and the last error is qnErrorInvalidHostName (11001).
std::string reverse_lookup(const AddressRecord& address);

// Fully qualified name of this host (at most kMaxAddressText characters):
// the system host name, completed with its domain when it has no dot and the
// resolver knows one. Empty with qnErrorUnknownLocalhost on failure.
std::string local_host_name();

// The first address this host's own name resolves to (IPv4 for family 0).
// -1 with qnErrorUnknownLocalhost when it has none.
int local_host_address(std::int32_t family, AddressRecord& out);

// Port number of a service: all digits give the number, anything else is
// looked up in the service database ("ftp" -> 21). Returns 1 to 65535, or -1
// with qnErrorInvalidServiceName (unknown) or qnErrorInvalidServicePort.
int service_port(std::string_view text);

// Service name of a port ("ftp" for 21). Empty with qnErrorInvalidServicePort
// for a port outside 1 to 65535, qnErrorInvalidServiceName when unknown.
std::string service_name(int port);

// True when this host can create IPv6 stream sockets; otherwise false with
// qnErrorProtocolNotSupported. Checked once and cached.
bool ipv6_available();

// The unicast addresses of the adapters that are up, in the system's order,
// skipping loopback and point-to-point (tunnel) interfaces. Writes at most
// kMaxAdapterAddresses records into out (when given) and returns the number
// of addresses found, or -1 with qnErrorInternalFailure.
int adapter_addresses(std::vector<AddressRecord>* out);

}  // namespace quill::net
