#include "crypto/zlib/compressor.h"

#include "crypto/zlib/deflate.h"
#include "crypto/zlib/inflate.h"

namespace quill::crypto {
namespace {

class ZlibCompressor final : public Compressor {
public:
    std::string_view name() const override { return "zlib"; }

    void compress(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) override {
        deflater_.compress(payload, zlib::Flush::Sync, out);
    }

    bool decompress(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out,
                    std::size_t max_payload) override {
        if (failed_) {
            return false;
        }
        const std::size_t before = out.size();
        const std::uint64_t start = inflater_.total_out();
        const auto r = inflater_.decompress(data, out);
        // A packet's payload never ends the stream; each one is flushed.
        if (r != zlib::InflateResult::NeedInput || inflater_.total_out() - start > max_payload) {
            failed_ = true;
            out.resize(before);
            return false;
        }
        return true;
    }

    std::size_t disable_compression() override { return deflater_.disable_compression(); }

private:
    zlib::Deflater deflater_{6, zlib::Format::Zlib};
    zlib::Inflater inflater_{zlib::Format::Zlib};
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<Compressor> make_zlib_compressor() { return std::make_unique<ZlibCompressor>(); }

}  // namespace quill::crypto
