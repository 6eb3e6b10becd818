#include "netfoundation/address.h"

#include <cstdio>
#include <cstring>

#include "netfoundation/errors.h"
#include "netfoundation/global_lock.h"
#include "netfoundation/trace_hooks.h"
#include "platform/net/net.h"

namespace quill::net {
namespace {

namespace pn = platform::net;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view skip_leading_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

// The text up to the first blank; the rest must be blanks only. Returns
// false for embedded NULs or other trailing characters.
bool numeric_token(std::string_view text, std::string_view* token) {
    std::size_t end = 0;
    while (end < text.size() && !is_blank(text[end])) {
        if (text[end] == '\0') {
            return false;
        }
        ++end;
    }
    for (std::size_t i = end; i < text.size(); ++i) {
        if (!is_blank(text[i])) {
            return false;
        }
    }
    *token = text.substr(0, end);
    return true;
}

// The classic IPv4 forms: a, a.b, a.b.c, a.b.c.d with decimal or 0x parts.
bool parse_ipv4(std::string_view text, std::uint8_t out[4]) {
    std::uint64_t parts[4] = {};
    std::size_t count = 0;
    std::size_t i = 0;
    while (true) {
        if (count == 4 || i >= text.size()) {
            return false;
        }
        std::uint64_t value = 0;
        std::size_t digits = 0;
        if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            i += 2;
            for (; i < text.size(); ++i, ++digits) {
                const char c = text[i];
                int d;
                if (c >= '0' && c <= '9') {
                    d = c - '0';
                } else if (c >= 'a' && c <= 'f') {
                    d = c - 'a' + 10;
                } else if (c >= 'A' && c <= 'F') {
                    d = c - 'A' + 10;
                } else {
                    break;
                }
                value = value * 16 + static_cast<std::uint64_t>(d);
                if (value > 0xFFFFFFFFu) {
                    return false;
                }
            }
        } else {
            for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
                value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
                if (value > 0xFFFFFFFFu) {
                    return false;
                }
            }
        }
        if (digits == 0) {
            return false;
        }
        parts[count++] = value;
        if (i == text.size()) {
            break;
        }
        if (text[i] != '.') {
            return false;
        }
        ++i;
    }
    std::uint64_t address = 0;
    switch (count) {
        case 1:
            address = parts[0];
            break;
        case 2:
            if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) {
                return false;
            }
            address = (parts[0] << 24) | parts[1];
            break;
        case 3:
            if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) {
                return false;
            }
            address = (parts[0] << 24) | (parts[1] << 16) | parts[2];
            break;
        default:
            for (std::size_t k = 0; k < 4; ++k) {
                if (parts[k] > 0xFF) {
                    return false;
                }
            }
            address = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
            break;
    }
    out[0] = static_cast<std::uint8_t>(address >> 24);
    out[1] = static_cast<std::uint8_t>(address >> 16);
    out[2] = static_cast<std::uint8_t>(address >> 8);
    out[3] = static_cast<std::uint8_t>(address);
    return true;
}

bool parse_ipv6_text(std::string_view text, std::uint8_t out[16]) {
    // Longest IPv6 text with an embedded IPv4 part is 45 characters.
    char buffer[64];
    if (text.empty() || text.size() >= sizeof buffer) {
        return false;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return pn::parse_ipv6(buffer, out);
}

AddressRecord from_endpoint(const pn::Endpoint& e) {
    AddressRecord r;
    r.family = e.family;
    r.bytes = e.address;
    return r;
}

pn::Endpoint to_endpoint(const AddressRecord& a) {
    pn::Endpoint e;
    e.family = a.family;
    e.address = a.bytes;
    return e;
}

bool known_family(std::int32_t family) {
    return family == kFamilyNone || family == kFamilyIPv4 || family == kFamilyIPv6;
}

}  // namespace

AddressRecord ipv4_address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    AddressRecord r;
    r.family = kFamilyIPv4;
    r.bytes[0] = a;
    r.bytes[1] = b;
    r.bytes[2] = c;
    r.bytes[3] = d;
    return r;
}

AddressRecord loopback_address(std::int32_t family) {
    if (family == kFamilyIPv6) {
        AddressRecord r;
        r.family = kFamilyIPv6;
        r.bytes[15] = 1;
        return r;
    }
    return ipv4_address(127, 0, 0, 1);
}

AddressRecord any_address(std::int32_t family) {
    AddressRecord r;
    r.family = family == kFamilyIPv6 ? kFamilyIPv6 : kFamilyIPv4;
    return r;
}

std::uint32_t check_address(const AddressRecord& address) {
    if (address.family == kFamilyNone) {
        set_last_error(qnErrorInvalidAddress);
        return qnErrorInvalidAddress;
    }
    if (address.family != kFamilyIPv4 && address.family != kFamilyIPv6) {
        set_last_error(qnErrorProtocolFamily);
        return qnErrorProtocolFamily;
    }
    return 0;
}

int parse_address(std::string_view text, std::int32_t family, AddressRecord& out) {
    out = AddressRecord{};
    if (!known_family(family)) {
        return fail(qnErrorProtocolFamily);
    }
    text = skip_leading_blanks(text);
    if (text.empty()) {
        return fail(qnErrorInvalidHostAddress);
    }
    std::string_view token;
    if (text.size() > kMaxHostText || !numeric_token(text, &token) || token.empty()) {
        return fail(qnErrorInvalidAddress);
    }
    AddressRecord r;
    if ((family == kFamilyNone || family == kFamilyIPv4) && parse_ipv4(token, r.bytes.data())) {
        r.family = kFamilyIPv4;
    } else if ((family == kFamilyNone || family == kFamilyIPv6) &&
               parse_ipv6_text(token, r.bytes.data())) {
        r.family = kFamilyIPv6;
    } else {
        return fail(qnErrorInvalidAddress);
    }
    out = r;
    return r.family;
}

int resolve_host(std::int32_t family_hint, std::string_view text, AddressRecord& out) {
    out = AddressRecord{};
    if (!known_family(family_hint)) {
        return fail(qnErrorProtocolFamily);
    }
    text = skip_leading_blanks(text);
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > kMaxHostText || text.find('\0') != std::string_view::npos) {
        return fail(qnErrorInvalidHostName);
    }
    // Numeric text is ours to parse, so the accepted forms do not depend on
    // the system resolver.
    AddressRecord numeric;
    if (parse_address(text, family_hint, numeric) > 0) {
        out = numeric;
        set_last_error(0);
        return numeric.family;
    }
    if (holding_global_lock()) {
        // A name lookup can take as long as the name servers do.
        return fail(qnErrorThreadDeadlock);
    }
    const std::string host(text);
    std::vector<pn::Endpoint> found;
    auto lookup = [&](int family) {
        const int rc = pn::resolve(host.c_str(), family, &found);
        if (trace_sink() != nullptr) {
            trace_socket_call({SocketCall::GetAddrInfo, rc == 0 ? 0 : -1,
                               static_cast<std::uint32_t>(rc), -1, family, 0, host.data(),
                               host.size()});
        }
        return rc;
    };
    int rc;
    if (family_hint != kFamilyNone) {
        rc = lookup(family_hint);
    } else {
        rc = lookup(kFamilyIPv4);
        // A name without an IPv4 address may still have an IPv6 one.
        if (rc == qnErrorHostNameNotFound || rc == qnErrorInvalidHostName ||
            rc == qnErrorHostNameNotResolved) {
            rc = lookup(kFamilyIPv6);
        }
    }
    if (rc != 0 || found.empty()) {
        return fail(qnErrorInvalidHostName);
    }
    const AddressRecord first = from_endpoint(found.front());
    if (family_hint != kFamilyNone && first.family != family_hint) {
        return fail(qnErrorInvalidAddress);
    }
    out = first;
    set_last_error(0);
    return first.family;
}

std::string format_address(const AddressRecord& address) {
    if (address.family != kFamilyNone && address.family != kFamilyIPv4 &&
        address.family != kFamilyIPv6) {
        // Text is had for the two address families only.
        set_last_error(qnErrorProtocolAddress);
        return {};
    }
    if (check_address(address) != 0) {
        return {};
    }
    if (address.family == kFamilyIPv4) {
        char text[16];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", address.bytes[0], address.bytes[1],
                      address.bytes[2], address.bytes[3]);
        return text;
    }
    std::string text;
    if (!pn::format_numeric(address.family, address.bytes.data(), &text)) {
        set_last_error(qnErrorProtocolAddress);
        return {};
    }
    return text;
}

std::string reverse_lookup(const AddressRecord& address) {
    if (check_address(address) != 0) {
        return {};
    }
    std::string name;
    const int rc = pn::name_of(to_endpoint(address), &name);
    if (trace_sink() != nullptr) {
        trace_socket_call({SocketCall::GetNameInfo, rc == 0 ? 0 : -1,
                           static_cast<std::uint32_t>(rc), -1, address.family, 0, nullptr, 0});
    }
    if (rc != 0 || name.empty()) {
        std::string numeric = format_address(address);
        set_last_error(qnErrorInvalidHostName);
        return numeric;
    }
    set_last_error(0);
    return name;
}

std::string local_host_name() {
    std::string name;
    const int rc = pn::host_name(&name);
    if (trace_sink() != nullptr) {
        trace_socket_call({SocketCall::GetHostName, rc == 0 ? 0 : -1,
                           static_cast<std::uint32_t>(rc), -1, 0, 0, nullptr, 0});
    }
    if (rc != 0 || name.empty()) {
        set_last_error(qnErrorUnknownLocalhost);
        return {};
    }
    if (name.find('.') == std::string::npos) {
        // The resolver's canonical name carries the domain when one is set.
        std::string canonical;
        if (pn::canonical_name(name.c_str(), &canonical) == 0 &&
            canonical.find('.') != std::string::npos &&
            canonical.compare(0, name.size() + 1, name + ".") == 0) {
            name = canonical;
        }
    }
    if (name.size() > kMaxAddressText) {
        name.resize(kMaxAddressText);
    }
    set_last_error(0);
    return name;
}

int local_host_address(std::int32_t family, AddressRecord& out) {
    out = AddressRecord{};
    const std::string name = local_host_name();
    if (name.empty()) {
        return -1;
    }
    AddressRecord found;
    if (resolve_host(family == kFamilyNone ? kFamilyIPv4 : family, name, found) < 0) {
        return fail(qnErrorUnknownLocalhost);
    }
    out = found;
    return found.family;
}

int service_port(std::string_view text) {
    text = skip_leading_blanks(text);
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return fail(qnErrorInvalidServiceName);
    }
    bool digits = true;
    for (char c : text) {
        digits = digits && c >= '0' && c <= '9';
    }
    if (digits) {
        // Long digit strings are out of range however they continue.
        if (text.size() > 5) {
            return fail(qnErrorInvalidServicePort);
        }
        int port = 0;
        for (char c : text) {
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) {
            return fail(qnErrorInvalidServicePort);
        }
        return port;
    }
    if (text.size() > 64 || text.find('\0') != std::string_view::npos) {
        return fail(qnErrorInvalidServiceName);
    }
    int port = 0;
    if (pn::service_port_by_name(std::string(text).c_str(), &port) != 0) {
        return fail(qnErrorInvalidServiceName);
    }
    if (port < 1 || port > 65535) {
        return fail(qnErrorInvalidServicePort);
    }
    return port;
}

std::string service_name(int port) {
    if (port < 1 || port > 65535) {
        set_last_error(qnErrorInvalidServicePort);
        return {};
    }
    std::string name;
    if (pn::service_name_by_port(port, &name) != 0 || name.empty()) {
        set_last_error(qnErrorInvalidServiceName);
        return {};
    }
    return name;
}

bool ipv6_available() {
    static const bool available = pn::ipv6_supported();
    if (!available) {
        set_last_error(qnErrorProtocolNotSupported);
    }
    return available;
}

int adapter_addresses(std::vector<AddressRecord>* out) {
    if (out != nullptr) {
        out->clear();
    }
    std::vector<pn::InterfaceAddress> list;
    if (pn::interface_addresses(&list) != 0) {
        return fail(qnErrorInternalFailure);
    }
    int count = 0;
    for (const auto& entry : list) {
        if (!entry.up || !entry.running || entry.loopback || entry.point_to_point) {
            continue;
        }
        ++count;
        if (out != nullptr && out->size() < kMaxAdapterAddresses) {
            out->push_back(from_endpoint(entry.address));
        }
    }
    return count;
}

}  // namespace quill::net
