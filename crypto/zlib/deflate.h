// Deflate (RFC 1951) compression, raw or in the zlib stream format
// (RFC 1950). Streaming: input arrives in pieces, each call appends what it
// produced to the caller's buffer, and a sync flush ends the output of a
// call on a byte boundary so everything so far can be decompressed (what an
// SSH transport needs for each packet).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quill::crypto::zlib {

enum class Flush {
    None,    // keep data back to find better matches
    Sync,    // everything so far can be decoded; ends with an empty stored block
    Finish,  // last block, and the trailer of the zlib format
};

enum class Format { Raw, Zlib };

class Deflater final {
public:
    // Levels 0 (stored) to 9 (smallest); out-of-range levels act as 6.
    explicit Deflater(int level = 6, Format format = Format::Zlib);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses `input`, appending output to `out`. After Finish the
    // stream is complete and further calls append nothing.
    void compress(std::span<const std::uint8_t> input, Flush flush, std::vector<std::uint8_t>& out);

    // From now on data is sent as stored blocks only, so its compressed size
    // is predictable (an SSH transport pads secrets to a fixed length).
    // Returns how many bytes a later compressed string may grow by: the
    // caller shortens its padding by that much.
    std::size_t disable_compression();

    bool finished() const;
    // Back to a new stream at the same level and format.
    void reset();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// One-shot helpers.
std::vector<std::uint8_t> deflate_all(std::span<const std::uint8_t> input, int level = 6,
                                      Format format = Format::Zlib);

}  // namespace quill::crypto::zlib
