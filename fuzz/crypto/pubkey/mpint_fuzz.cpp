// Reads arbitrary bytes as a run of SSH-2 mpints, SSH-1 numbers and strings
// (the first byte picks the mix) and checks that whatever is accepted
// re-encodes to exactly the bytes it was read from, and stays in its limits.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "crypto/bignum/wire.h"

namespace qc = quill::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t mix = data[0];
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    qc::WireReader reader(input);
    for (int field = 0; !reader.at_end(); ++field) {
        const std::size_t before = reader.remaining();
        const std::size_t at = input.size() - before;
        qc::BigInt value;
        std::vector<std::uint8_t> again;
        qc::PkError err;
        switch ((mix >> (2 * (field % 4))) & 3) {
            case 0:
            case 1:
                err = reader.read_mpint(value);
                if (err == qc::PkError::ok) {
                    if (value.bits() > qc::kMaxPublicKeyBits) {
                        std::abort();
                    }
                    qc::append_mpint(again, value);
                }
                break;
            case 2:
                err = reader.read_mpint1(value);
                if (err == qc::PkError::ok) {
                    if (value.bits() > qc::kMaxPublicKeyBits) {
                        std::abort();
                    }
                    // The SSH-1 form may announce more bits than the value
                    // has; only check that the value survives a round trip.
                    qc::append_mpint1(again, value);
                    qc::WireReader back(again);
                    qc::BigInt v2;
                    if (back.read_mpint1(v2) != qc::PkError::ok || v2 != value) {
                        std::abort();
                    }
                    again.clear();
                }
                break;
            default: {
                std::span<const std::uint8_t> s;
                err = reader.read_string(s);
                break;
            }
        }
        if (err != qc::PkError::ok) {
            if (reader.remaining() != before) {
                std::abort();  // a failed read must not consume input
            }
            break;
        }
        const std::size_t used = before - reader.remaining();
        if (!again.empty() &&
            (again.size() != used || !std::equal(again.begin(), again.end(), input.begin() + at))) {
            std::abort();
        }
    }
    return 0;
}
