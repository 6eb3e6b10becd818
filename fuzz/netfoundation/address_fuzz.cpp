// Address and port texts come from users, URLs and server replies (PASV/EPSV
// hosts): parsing must refuse bad text cleanly and round-trip good text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "netfoundation/address.h"
#include "netfoundation/errors.h"

using namespace quill::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the family hint; the rest is the text.
    static constexpr std::int32_t kFamilies[] = {kFamilyNone, kFamilyIPv4, kFamilyIPv6, 7};
    const std::int32_t family = kFamilies[data[0] % 4];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    AddressRecord record;
    const int got = parse_address(text, family, record);
    if (got < 0) {
        if (!record.empty() || last_error() == 0) {
            std::abort();  // a failure must leave an empty record and a reason
        }
    } else {
        if (got != record.family || (family != kFamilyNone && got != family)) {
            std::abort();
        }
        // What we print we must read back to the same address.
        const std::string shown = format_address(record);
        AddressRecord again;
        if (shown.empty() || shown.size() > kMaxAddressText ||
            parse_address(shown, record.family, again) != record.family || !(again == record)) {
            std::abort();
        }
    }

    const int port = service_port(text.substr(0, 16));
    if (port == 0 || port > 65535 || (port < 0 && last_error() == 0)) {
        std::abort();
    }
    return 0;
}
