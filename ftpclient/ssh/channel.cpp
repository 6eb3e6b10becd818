// The session channel (RFC 4254): open, start the subsystem, move data
// within the windows, answer the server's requests.
#include <algorithm>
#include <cstring>

#include "crypto/core/bytes.h"
#include "ftpclient/ssh/messages.h"
#include "ftpclient/ssh/session.h"

namespace quill::ssh {
namespace {

struct SignalCode {
    std::string_view name;
    int number;
};
constexpr SignalCode kSignals[] = {{"ABRT", 22}, {"SEGV", 11}, {"TERM", 15},
                                   {"FPE", 8},   {"ILL", 4},   {"INT", 2}};

struct OpenRefusal {
    std::string_view type;
    std::string_view text;
};
constexpr OpenRefusal kRefusals[] = {
    {"x11", "X11 forwarding is not enabled"},
    {"forwarded-tcpip", "Remote port is not recognised"},
    {"auth-agent@openssh.com", "Agent forwarding is not enabled"},
};
constexpr std::string_view kOtherRefusal = "Unsupported channel type requested";
constexpr std::uint32_t kOpenAdministrativelyProhibited = 1;
constexpr std::uint32_t kOpenConnectFailed = 2;

}  // namespace

void SshSession::open_channel() {
    Message m(msg::kChannelOpen);
    m.string(std::string_view("session")).u32(kMainChannelNumber).u32(channel_.window.remaining());
    m.u32(kMaxChannelPacket);
    set_state(AuthState::channel_open_sent);
    send(m);
}

void SshSession::on_global_request(std::uint8_t type, WireReader& r,
                                   std::span<const std::uint8_t>) {
    if (type != msg::kGlobalRequest) {
        return;
    }
    std::string name;
    bool want_reply = false;
    if (!read_text(r, name) || !read_bool(r, want_reply)) {
        fail(net::qnErrorInvalidPacketData, "malformed GLOBAL_REQUEST");
        return;
    }
    if (want_reply) {
        send(Message(msg::kRequestFailure));
    }
}

void SshSession::on_channel(std::uint8_t type, WireReader& r, std::span<const std::uint8_t>) {
    if (type == msg::kChannelOpen) {
        on_channel_open_request(r);
        return;
    }
    std::uint32_t recipient = 0;
    if (!read_u32(r, recipient)) {
        fail(net::qnErrorInvalidPacketData, "malformed channel message");
        return;
    }
    const bool side = recipient == kSideChannelNumber && side_state_ != SideState::idle;
    const Channel& c = side ? side_ : channel_;
    if ((recipient != kMainChannelNumber && !side) ||
        (!c.opened && type != msg::kChannelOpenConfirmation && type != msg::kChannelOpenFailure)) {
        char text[80];
        std::snprintf(text, sizeof(text), "Received channel request for invalid channel %u",
                      recipient);
        disconnect(msg::kReasonProtocolError, text);
        error_ = net::qnErrorInvalidServerResponse;
        error_text_ = text;
        return;
    }
    if (side) {
        on_side_channel(type, r);
        return;
    }
    switch (type) {
        case msg::kChannelOpenConfirmation: {
            if (auth_ != AuthState::channel_open_sent) {
                return;
            }
            if (!take_open_confirmation(channel_, r)) {
                return;
            }
            set_state(AuthState::subsystem_requested);
            request_subsystem(channel_);
            return;
        }
        case msg::kChannelOpenFailure:
            if (auth_ == AuthState::channel_open_sent) {
                fail(net::qnErrorServiceUnavailable, "the server refused the session channel");
            }
            return;
        case msg::kChannelWindowAdjust:
            take_window_adjust(channel_, r);
            return;
        case msg::kChannelData:
        case msg::kChannelExtendedData:
            on_channel_data(type, r);
            return;
        case msg::kChannelEof:
            channel_.eof_received = true;
            return;
        case msg::kChannelClose:
            channel_.close_received = true;
            send_close(channel_);
            // The last channel is gone: the session ends without DISCONNECT.
            ready_ = false;
            set_state(TransportState::closed);
            return;
        case msg::kChannelRequest:
            on_channel_request(r);
            return;
        case msg::kChannelSuccess:
            if (auth_ == AuthState::subsystem_requested || auth_ == AuthState::fallback_requested) {
                channel_opened();
            }
            return;
        case msg::kChannelFailure:
            if (auth_ == AuthState::subsystem_requested && !fallback_used_ &&
                !settings_.fallback_command.empty()) {
                fallback_used_ = true;
                Message m(msg::kChannelRequest);
                m.u32(channel_.remote_id).string(std::string_view("exec")).boolean(true);
                m.string(settings_.fallback_command);
                set_state(AuthState::fallback_requested);
                send(m);
            } else if (auth_ == AuthState::subsystem_requested ||
                       auth_ == AuthState::fallback_requested) {
                fail(net::qnErrorServiceUnavailable,
                     "the server refused the " + settings_.subsystem + " subsystem");
            }
            return;
        default:
            return;
    }
}

bool SshSession::take_open_confirmation(Channel& c, WireReader& r) {
    if (!read_u32(r, c.remote_id) || !read_u32(r, c.remote_window) ||
        !read_u32(r, c.remote_max_packet)) {
        fail(net::qnErrorInvalidPacketData, "malformed OPEN_CONFIRMATION");
        return false;
    }
    c.remote_max_packet = std::clamp<std::uint32_t>(c.remote_max_packet, 1, kMaxChannelPacket);
    c.opened = true;
    return true;
}

void SshSession::take_window_adjust(Channel& c, WireReader& r) {
    std::uint32_t add = 0;
    if (!read_u32(r, add)) {
        fail(net::qnErrorInvalidPacketData, "malformed WINDOW_ADJUST");
        return;
    }
    // A window beyond 2^32 - 1 is the peer's mistake; it stays at the top.
    const std::uint64_t w = std::uint64_t{c.remote_window} + add;
    c.remote_window = static_cast<std::uint32_t>(std::min<std::uint64_t>(w, 0xffffffffu));
}

void SshSession::request_subsystem(const Channel& c) {
    Message m(msg::kChannelRequest);
    m.u32(c.remote_id).string(std::string_view("subsystem")).boolean(true);
    m.string(settings_.subsystem);
    send(m);
}

void SshSession::send_close(Channel& c) {
    if (c.close_sent) {
        return;
    }
    c.close_sent = true;
    Message m(msg::kChannelClose);
    m.u32(c.remote_id);
    send(m);
}

void SshSession::channel_opened() {
    set_state(AuthState::open);
    ready_ = true;
    if (channel_.eof_pending) {
        send_eof();
    }
    pump_channel();
}

void SshSession::on_channel_open_request(WireReader& r) {
    std::string type;
    std::uint32_t sender = 0;
    if (!read_text(r, type) || !read_u32(r, sender)) {
        fail(net::qnErrorInvalidPacketData, "malformed CHANNEL_OPEN");
        return;
    }
    std::string_view text = kOtherRefusal;
    for (const OpenRefusal& refusal : kRefusals) {
        if (refusal.type == type) {
            text = refusal.text;
        }
    }
    (void)kOpenAdministrativelyProhibited;
    Message m(msg::kChannelOpenFailure);
    m.u32(sender).u32(kOpenConnectFailed).string(text).string(std::string_view("en"));
    send(m);
}

void SshSession::on_channel_request(WireReader& r) {
    std::string type;
    bool want_reply = false;
    if (!read_text(r, type) || !read_bool(r, want_reply)) {
        fail(net::qnErrorInvalidPacketData, "malformed CHANNEL_REQUEST");
        return;
    }
    bool handled = false;
    if (type == "exit-status") {
        std::uint32_t code = 0;
        if (read_u32(r, code)) {
            exit_status_ = static_cast<int>(code);
            handled = true;
        }
    } else if (type == "exit-signal") {
        // Two layouts exist: a signal name (RFC 4254) and an older signal
        // number. Whichever fills the packet exactly is the one sent.
        const std::size_t rest = r.remaining();
        WireReader named = r;
        std::string name;
        bool core = false;
        std::string message;
        std::string lang;
        const bool as_name = read_text(named, name) && read_bool(named, core) &&
                             read_text(named, message) && read_text(named, lang) &&
                             named.at_end();
        WireReader numbered = r;
        std::uint32_t number = 0;
        const bool as_number = rest >= 4 && read_u32(numbered, number) &&
                               read_bool(numbered, core) && read_text(numbered, message) &&
                               read_text(numbered, lang) && numbered.at_end();
        int code = 128;
        if (as_name && !as_number) {
            for (const SignalCode& s : kSignals) {
                if (s.name == name) {
                    code = 128 + s.number;
                }
            }
        } else if (as_number && !as_name) {
            code = 128 + static_cast<int>(std::min<std::uint32_t>(number, 127));
        }
        exit_status_ = code;
        handled = true;
    }
    if (want_reply) {
        Message m(handled ? msg::kChannelSuccess : msg::kChannelFailure);
        m.u32(channel_.remote_id);
        send(m);
    }
}

void SshSession::on_channel_data(std::uint8_t type, WireReader& r) {
    take_channel_data(channel_, type, r);
}

void SshSession::take_channel_data(Channel& c, std::uint8_t type, WireReader& r) {
    std::uint32_t code = 0;
    if (type == msg::kChannelExtendedData && !read_u32(r, code)) {
        fail(net::qnErrorInvalidPacketData, "malformed EXTENDED_DATA");
        return;
    }
    std::span<const std::uint8_t> data;
    if (!read_string(r, data)) {
        fail(net::qnErrorInvalidPacketData, "malformed CHANNEL_DATA");
        return;
    }
    if (!c.window.take(data.size())) {
        fail(net::qnErrorInvalidPacketData, "the server sent beyond the channel window");
        return;
    }
    if (type == msg::kChannelData) {
        if (c.in_pos > 0 && c.in_pos == c.in.size()) {
            c.in.clear();
            c.in_pos = 0;
        }
        c.in.insert(c.in.end(), data.begin(), data.end());
    }
    // Standard error output of the subsystem is not shown to anyone.
}

void SshSession::offer_window() {
    offer_window(channel_);
    offer_window(side_);
}

void SshSession::offer_window(Channel& c) {
    if (!c.opened || c.close_sent || c.close_received || closed()) {
        return;
    }
    const std::uint32_t add = c.window.offer(c.in.size() - c.in_pos);
    if (add == 0) {
        return;
    }
    Message m(msg::kChannelWindowAdjust);
    m.u32(c.remote_id).u32(add);
    send(m);
}

void SshSession::pump_channel() {
    if (auth_ == AuthState::open) {
        pump_channel(channel_);
    }
    if (side_state_ == SideState::open) {
        pump_channel(side_);
    }
}

void SshSession::pump_channel(Channel& c) {
    if (closed() || holding() || c.close_sent) {
        return;
    }
    while (c.out_size > 0 && c.remote_window > 0) {
        std::size_t n = std::min<std::size_t>({c.out_size, c.remote_window, c.remote_max_packet});
        // The data goes from the queued pieces into the packet directly; a
        // packet spans at most a few pieces, since a short piece is only
        // left behind by one too large to join it.
        std::uint8_t head[9];
        head[0] = msg::kChannelData;
        crypto::store_be32(head + 1, c.remote_id);
        std::span<const std::uint8_t> parts[5] = {head};
        std::size_t count = 1;
        std::size_t taken = 0;
        std::size_t pos = c.out_pos;
        for (auto it = c.out.begin(); taken < n && count < std::size(parts); ++it) {
            const std::size_t piece = std::min(it->size() - pos, n - taken);
            parts[count++] = std::span<const std::uint8_t>(*it).subspan(pos, piece);
            taken += piece;
            pos = 0;
        }
        n = taken;
        crypto::store_be32(head + 5, static_cast<std::uint32_t>(n));
        send_parts(std::span<const std::span<const std::uint8_t>>(parts, count));
        c.remote_window -= static_cast<std::uint32_t>(n);
        drop_sent(c, n);
    }
    if (&c == &channel_ && c.eof_pending && c.out_size == 0) {
        send_eof();
    }
}

void SshSession::drop_sent(Channel& c, std::size_t n) {
    c.out_size -= n;
    while (n > 0) {
        const std::size_t piece = std::min(c.out.front().size() - c.out_pos, n);
        c.out_pos += piece;
        n -= piece;
        if (c.out_pos == c.out.front().size()) {
            keep_spare(c, std::move(c.out.front()));
            c.out.pop_front();
            c.out_pos = 0;
        }
    }
}

void SshSession::keep_spare(Channel& c, Bytes&& piece) {
    // Enough for the frames an upload queues between two sends; more
    // would only hold memory.
    constexpr std::size_t kSpares = 8;
    if (c.spares.size() < kSpares) {
        c.spares.push_back(std::move(piece));
    } else if (c.spares.front().capacity() < piece.capacity()) {
        c.spares.front() = std::move(piece);
    }
}

Bytes SshSession::take_spare(Channel& c) {
    if (c.spares.empty()) {
        return Bytes();
    }
    Bytes piece = std::move(c.spares.back());
    c.spares.pop_back();
    return piece;
}

void SshSession::queue_channel_data(Channel& c, std::span<const std::uint8_t> data) {
    // Small requests share a piece; a large one gets its own.
    constexpr std::size_t kPiece = 256 * 1024;
    if (c.out.empty() || c.out.back().size() + data.size() > kPiece) {
        Bytes piece = take_spare(c);
        piece.clear();
        piece.reserve(std::max(kPiece, data.size()));
        c.out.push_back(std::move(piece));
    }
    c.out.back().insert(c.out.back().end(), data.begin(), data.end());
    c.out_size += data.size();
}

std::size_t SshSession::send_buffer(Bytes& data) {
    // Below a quarter of a piece, sharing a piece beats a piece of its own.
    constexpr std::size_t kOwnPiece = 64 * 1024;
    if (v1_ || data.size() < kOwnPiece) {
        return send_data(data);
    }
    Channel& c = channel_;
    c.out_size += data.size();
    c.out.push_back(std::move(data));
    data = take_spare(c);
    pump_channel();
    check_rekey();
    return pending_send();
}

std::size_t SshSession::send_data(std::span<const std::uint8_t> data) {
    if (v1_) {
        return v1_->send_data(data);
    }
    if (!data.empty()) {
        queue_channel_data(channel_, data);
    }
    pump_channel();
    check_rekey();
    return pending_send();
}

std::size_t SshSession::read_data(std::span<std::uint8_t> out) {
    if (v1_) {
        return v1_->read_data(out);
    }
    return read_channel(channel_, out);
}

std::size_t SshSession::read_channel(Channel& c, std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), c.in.size() - c.in_pos);
    if (n == 0) {
        return 0;  // an empty buffer may have no storage at all
    }
    std::memcpy(out.data(), c.in.data() + c.in_pos, n);
    consume_channel(c, n);
    return n;
}

void SshSession::consume_data(std::size_t n) {
    consume_channel(channel_, n);
}

void SshSession::consume_channel(Channel& c, std::size_t n) {
    c.in_pos += std::min(n, c.in.size() - c.in_pos);
    // What is left moves to the front only once it is the smaller part of
    // a large buffer, so the moves stay a fraction of what passes through.
    if (c.in_pos == c.in.size()) {
        c.in.clear();
        c.in_pos = 0;
    } else if (c.in_pos > (1u << 20) && c.in_pos * 2 > c.in.size()) {
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(c.in_pos));
        c.in_pos = 0;
    }
    offer_window(c);
}

void SshSession::send_eof() {
    if (v1_) {
        v1_->send_eof();
        return;
    }
    Channel& c = channel_;
    if (c.eof_sent || closed()) {
        return;
    }
    // EOF goes after everything queued before it.
    if (auth_ != AuthState::open || c.out_size > 0) {
        c.eof_pending = true;
        return;
    }
    c.eof_pending = false;
    c.eof_sent = true;
    Message m(msg::kChannelEof);
    m.u32(c.remote_id);
    send(m);
}

}  // namespace quill::ssh
