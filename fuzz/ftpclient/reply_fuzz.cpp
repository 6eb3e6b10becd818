// Control-connection bytes from a server through the reply reader: replies
// are read one after another until the input ends; texts stay bounded.
#include <cstddef>
#include <cstdint>

#include "ftpclient/reply_reader.h"

using namespace quill::ftpclient;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReplyReader reader;
    reader.reset();
    for (std::size_t i = 0; i < size; ++i) {
        const ReplyReader::Step step = reader.push(data[i]);
        if (step == ReplyReader::Step::More) {
            continue;
        }
        if (step == ReplyReader::Step::Done) {
            if (reader.text().size() >= kReplyTextCapacity || reader.code() < 0 ||
                reader.code() > 999) {
                __builtin_trap();
            }
            (void)reply_error(reader.code());
        }
        reader.reset();
    }
    return 0;
}
