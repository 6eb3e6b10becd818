// Listing lines from a server: detection and every format's parser, plus
// the facts parser, on arbitrary bytes. The first byte picks the system type.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ftpclient/constants.h"
#include "ftpclient/listing.h"

using namespace quill::ftpclient;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static constexpr std::int32_t kSystems[] = {ftpSystemUnknown, ftpSystemUNIX, ftpSystemMSDOS,
                                                ftpSystemWINDOWS, ftpSystemVMS,  ftpSystemNETWARE,
                                                ftpSystemOther};
    ParseContext ctx;
    ctx.system_type = kSystems[data[0] % (sizeof kSystems / sizeof kSystems[0])];
    ctx.clock = {2024, 4};
    const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)detect_format(line, ctx.system_type);
    for (std::int32_t format : {1, 2, 3, 4, 5, 6, 7, 255}) {
        if (const auto e = parse_line(line, format, ctx)) {
            if (e->name.size() > kMaxEntryName || e->owner.size() > kMaxEntryOwner ||
                e->group.size() > kMaxEntryOwner) {
                __builtin_trap();
            }
        }
    }
    DirectoryEntry facts;
    (void)parse_facts(line, facts);
    (void)month_number(line);
    return 0;
}
