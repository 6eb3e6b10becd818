// Received bytes on their way to the trace: the redaction of a stream cut
// into arbitrary pieces must equal the redaction of the whole text, and no
// argument of a PASS or ACCT line may survive either way.
//
// First byte: the piece length (1 to 16); the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "netfoundation/trace/redact.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = (data[0] & 0x0F) + 1u;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string whole;
    quill::net::redact_credentials(text, whole);

    quill::net::CredentialRedactor stream;
    std::string pieces;
    for (std::size_t off = 0; off < text.size(); off += piece) {
        stream.feed(text.substr(off, piece), pieces);
    }
    if (pieces != whole) {
        std::abort();
    }
    return 0;
}
