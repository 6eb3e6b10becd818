#include "ftpclient/ssh/packet.h"

#include <algorithm>
#include <cstring>

#include "crypto/core/bytes.h"
#include "ftpclient/ssh/messages.h"

namespace quill::ssh {

PacketReader::PacketReader() : protection_(make_clear_protection()) {}

PacketReader::~PacketReader() {
    wipe_delivered();
}

void PacketReader::wipe_delivered() {
    if (delivered_size_ != 0) {
        crypto::secure_wipe(buffer_.data() + delivered_at_, delivered_size_);
        delivered_size_ = 0;
    }
}

void PacketReader::make_room(std::size_t n) {
    wipe_delivered();
    if (pos_ == end_) {
        pos_ = 0;
        end_ = 0;
    }
    if (buffer_.size() - end_ >= n) {
        return;
    }
    // What is left is at most a packet's worth: moving it is cheaper than
    // letting the buffer grow without end.
    if (pos_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (buffer_.size() - end_ < n) {
        buffer_.resize(std::max(end_ + n, buffer_.size() * 2));
    }
}

void PacketReader::feed(std::span<const std::uint8_t> data) {
    make_room(data.size());
    if (!data.empty()) {
        std::memcpy(buffer_.data() + end_, data.data(), data.size());
    }
    end_ += data.size();
}

std::span<std::uint8_t> PacketReader::space(std::size_t n) {
    make_room(n);
    return std::span<std::uint8_t>(buffer_.data() + end_, n);
}

void PacketReader::commit(std::size_t n) {
    end_ += std::min(n, buffer_.size() - end_);
}

ReadResult PacketReader::next(Bytes& payload) {
    std::span<const std::uint8_t> view;
    const ReadResult r = next(view);
    if (r == ReadResult::packet) {
        payload.assign(view.begin(), view.end());
    }
    return r;
}

ReadResult PacketReader::next(std::span<const std::uint8_t>& payload) {
    wipe_delivered();
    PacketProtection& p = *protection_;
    std::uint8_t* base = buffer_.data() + pos_;
    const std::size_t avail = end_ - pos_;
    if (!have_length_) {
        if (avail < p.head_length()) {
            return ReadResult::need_more;
        }
        length_ = p.open_length(seq_, std::span<std::uint8_t>(base, p.head_length()));
        const std::size_t unit = p.block_size();
        const std::size_t aligned = p.length_excluded() ? length_ : std::size_t{length_} + 4;
        if ((length_ & 0x80000000u) != 0 || length_ > kMaxPacketLength ||
            length_ < kMinPadding + 2 || aligned % unit != 0 ||
            std::size_t{length_} + 4 < p.head_length()) {
            return ReadResult::bad_length;
        }
        have_length_ = true;
    }
    const std::size_t total = std::size_t{4} + length_ + p.tag_length();
    if (avail < total) {
        return ReadResult::need_more;
    }
    std::span<std::uint8_t> packet(base, std::size_t{4} + length_);
    std::span<const std::uint8_t> tag(base + 4 + length_, p.tag_length());
    if (!p.open(seq_, packet, tag)) {
        return ReadResult::bad_mac;
    }
    const std::uint8_t padding = packet[4];
    if (padding < kMinPadding || std::size_t{padding} + 2 > length_) {
        return ReadResult::bad_padding;
    }
    const std::span<const std::uint8_t> body = packet.subspan(5, length_ - padding - 1);
    have_length_ = false;
    // Channel data goes on from here as it is, through buffers that are
    // not wiped: wiping this copy of it would keep nothing secret and
    // cost a pass over every byte downloaded. The rest is wiped.
    const bool channel_data = !inflater_ && !body.empty() && body[0] == msg::kChannelData;
    delivered_at_ = pos_;
    delivered_size_ = channel_data ? 0 : packet.size();
    pos_ += total;
    ++seq_;
    bytes_ += std::size_t{length_} + 4;
    if (inflater_) {
        crypto::secure_wipe(inflated_.data(), inflated_.size());
        inflated_.clear();
        if (!inflater_->decompress(body, inflated_, kMaxInflatedPayload) || inflated_.empty()) {
            return ReadResult::bad_compression;
        }
        payload = inflated_;
    } else {
        payload = body;
    }
    return ReadResult::packet;
}

PacketWriter::PacketWriter(crypto::RandomSource& random)
    : random_(random), protection_(make_clear_protection()) {}

std::size_t PacketWriter::disable_compression() {
    return deflater_ ? deflater_->disable_compression() : 0;
}

std::size_t PacketWriter::wire_size(std::size_t payload_size) const {
    const PacketProtection& p = *protection_;
    const std::size_t unit = p.block_size();
    const std::size_t covered = (p.length_excluded() ? 1 : 5) + payload_size;
    std::size_t padding = unit - covered % unit;
    if (padding < kMinPadding) {
        padding += unit;
    }
    return 4 + 1 + payload_size + padding + p.tag_length();
}

void PacketWriter::write(std::span<const std::uint8_t> payload, Bytes& out) {
    const std::span<const std::uint8_t> whole[] = {payload};
    write(whole, out);
}

void PacketWriter::write(std::span<const std::span<const std::uint8_t>> parts, Bytes& out) {
    std::span<const std::span<const std::uint8_t>> body_parts = parts;
    std::span<const std::uint8_t> deflated;
    if (deflater_) {
        // The compressor takes one payload; joining the pieces costs
        // little next to compressing them.
        Bytes joined;
        for (const auto& part : parts) {
            joined.insert(joined.end(), part.begin(), part.end());
        }
        scratch_.clear();
        deflater_->compress(joined, scratch_);
        crypto::secure_wipe(joined.data(), joined.size());
        deflated = scratch_;
        body_parts = std::span<const std::span<const std::uint8_t>>(&deflated, 1);
    }
    std::size_t body_size = 0;
    for (const auto& part : body_parts) {
        body_size += part.size();
    }
    PacketProtection& p = *protection_;
    const std::size_t unit = p.block_size();
    const std::size_t covered = (p.length_excluded() ? 1 : 5) + body_size;
    std::size_t padding = unit - covered % unit;
    if (padding < kMinPadding) {
        padding += unit;
    }
    const std::size_t length = 1 + body_size + padding;
    const std::size_t start = out.size();
    // Appended piece by piece rather than resized and overwritten: a
    // resize would first clear every byte of the body.
    const std::size_t need = start + 4 + length + p.tag_length();
    if (out.capacity() < need) {
        out.reserve(std::max(need, out.capacity() * 2));
    }
    std::uint8_t head[5];
    crypto::store_be32(head, static_cast<std::uint32_t>(length));
    head[4] = static_cast<std::uint8_t>(padding);
    out.insert(out.end(), head, head + 5);
    for (const auto& part : body_parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    out.resize(need);
    std::uint8_t* pkt = out.data() + start;
    random_.fill(std::span<std::uint8_t>(pkt + 5 + body_size, padding));
    p.seal(seq_, std::span<std::uint8_t>(pkt, 4 + length),
           std::span<std::uint8_t>(pkt + 4 + length, p.tag_length()));
    ++seq_;
    bytes_ += 4 + length;
    if (deflater_) {
        crypto::secure_wipe(scratch_.data(), scratch_.size());
    }
}

}  // namespace quill::ssh
