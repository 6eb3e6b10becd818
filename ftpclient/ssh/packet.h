// The SSH-2 binary packet protocol (RFC 4253 section 6): framing, padding,
// sequence numbers, MAC checks and compression, over whatever protection
// the last NEWKEYS installed. No I/O: bytes go in, payloads come out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/random/random_source.h"
#include "crypto/zlib/compressor.h"
#include "ftpclient/ssh/protection.h"
#include "ftpclient/ssh/wire.h"

namespace quill::ssh {

// Largest packet_length accepted; anything longer is taken as an attack on
// the length field.
inline constexpr std::uint32_t kMaxPacketLength = 35000;
// Largest payload a compressed packet may inflate to.
inline constexpr std::size_t kMaxInflatedPayload = 256 * 1024;
inline constexpr std::size_t kMinPadding = 4;

enum class ReadResult { need_more, packet, bad_length, bad_mac, bad_padding, bad_compression };

class PacketReader final {
  public:
    PacketReader();
    ~PacketReader();
    PacketReader(const PacketReader&) = delete;
    PacketReader& operator=(const PacketReader&) = delete;

    void feed(std::span<const std::uint8_t> data);
    // Room for at least n bytes straight from the socket, so they need not
    // be copied in; commit() then counts what was put there.
    std::span<std::uint8_t> space(std::size_t n);
    void commit(std::size_t n);
    // Extracts the next packet's payload. After any bad_* result the stream
    // cannot be trusted and the session must end.
    ReadResult next(Bytes& payload);
    // The same without a copy: the payload stays where it was decrypted and
    // is valid until the next call to any of these.
    ReadResult next(std::span<const std::uint8_t>& payload);

    void set_protection(std::unique_ptr<PacketProtection> p) { protection_ = std::move(p); }
    void set_decompressor(std::unique_ptr<crypto::Compressor> c) { inflater_ = std::move(c); }
    bool decompressing() const { return inflater_ != nullptr; }

    std::uint32_t sequence() const { return seq_; }
    void reset_sequence() { seq_ = 0; }
    std::uint64_t bytes() const { return bytes_; }
    void reset_bytes() { bytes_ = 0; }
    std::size_t buffered() const { return end_ - pos_; }

  private:
    std::unique_ptr<PacketProtection> protection_;
    std::unique_ptr<crypto::Compressor> inflater_;
    // Moves what is left to the front, or grows, until n bytes fit after it.
    void make_room(std::size_t n);
    void wipe_delivered();

    // Bytes [pos_, end_) wait to be read; the storage beyond end_ is only
    // room, never cleared again once allocated.
    Bytes buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    // The plaintext of the packet handed out last, wiped before the next.
    std::size_t delivered_at_ = 0;
    std::size_t delivered_size_ = 0;
    Bytes inflated_;
    bool have_length_ = false;
    std::uint32_t length_ = 0;
    std::uint32_t seq_ = 0;
    std::uint64_t bytes_ = 0;
};

class PacketWriter final {
  public:
    explicit PacketWriter(crypto::RandomSource& random);

    // Frames, protects and appends one packet to out.
    void write(std::span<const std::uint8_t> payload, Bytes& out);
    // The same for a payload given in pieces (a header and data taken
    // straight from a send queue): nothing is joined before it is framed.
    void write(std::span<const std::span<const std::uint8_t>> parts, Bytes& out);

    void set_protection(std::unique_ptr<PacketProtection> p) { protection_ = std::move(p); }
    void set_compressor(std::unique_ptr<crypto::Compressor> c) { deflater_ = std::move(c); }
    bool compressing() const { return deflater_ != nullptr; }
    // How much shorter a string must be to keep an exact packet length
    // (the compressor's overhead when it switches itself off).
    std::size_t disable_compression();
    // Bytes an uncompressed payload of this size takes on the wire.
    std::size_t wire_size(std::size_t payload_size) const;
    const PacketProtection& protection() const { return *protection_; }

    std::uint32_t sequence() const { return seq_; }
    void reset_sequence() { seq_ = 0; }
    std::uint64_t bytes() const { return bytes_; }
    void reset_bytes() { bytes_ = 0; }

  private:
    crypto::RandomSource& random_;
    std::unique_ptr<PacketProtection> protection_;
    std::unique_ptr<crypto::Compressor> deflater_;
    Bytes scratch_;
    std::uint32_t seq_ = 0;
    std::uint64_t bytes_ = 0;
};

}  // namespace quill::ssh
