// Feeds arbitrary bytes to the Base64 decoder and to unspanning, and checks
// the laws that tie them to their inverses.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "common/encoding/encoding.h"

using quill::encoding::Bytes;
using quill::encoding::Encoding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Encoding enc;
    const quill::encoding::ByteView in(data, size);

    Bytes decoded;
    if (enc.DecodeB64(in, decoded).ok()) {
        if (decoded.size() > size / 4 * 3) {
            std::abort();
        }
        // Accepted text re-encodes to something that decodes the same.
        Bytes again, back;
        if (!enc.EncodeB64(decoded, again).ok() || !enc.DecodeB64(again, back).ok() ||
            back != decoded || again.size() != size) {
            std::abort();
        }
    }

    Bytes unspanned;
    if (!enc.Unspan(in, unspanned).ok() || unspanned.size() > size) {
        std::abort();
    }

    // Spanning at a line length taken from the input, then unspanning,
    // restores the input whenever it held no CR LF pair of its own.
    if (size > 0 && unspanned.size() == size) {
        Bytes spanned, restored;
        const auto line = static_cast<std::int32_t>(data[0] % 80) + 1;
        if (!enc.Span(line, in, spanned).ok() || !enc.Unspan(spanned, restored).ok()) {
            std::abort();
        }
        if (!std::equal(restored.begin(), restored.end(), data, data + size)) {
            std::abort();
        }
    }
    return 0;
}
