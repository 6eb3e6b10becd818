// The side channel: a second session channel running the main channel's
// subsystem, for a few small requests beside the main channel's data. It
// never ends the session: a refusal or a close only ends the side channel.
#include <algorithm>

#include "ftpclient/ssh/messages.h"
#include "ftpclient/ssh/session.h"

namespace quill::ssh {

void SshSession::open_side_channel() {
    if (side_state_ != SideState::idle) {
        return;
    }
    // SSH-1 has one channel; a session that lost its main channel, or
    // that started a command in place of the subsystem, has none to copy.
    if (v1_ || auth_ != AuthState::open || fallback_used_ || closed()) {
        set_state(SideState::refused);
        return;
    }
    side_.window = ReceiveWindow(kSideWindow, kSideWindow);
    Message m(msg::kChannelOpen);
    m.string(std::string_view("session")).u32(kSideChannelNumber).u32(kSideWindow);
    m.u32(kMaxChannelPacket);
    set_state(SideState::open_sent);
    send(m);
}

std::size_t SshSession::side_send_data(std::span<const std::uint8_t> data) {
    if (side_state_ == SideState::refused || side_state_ == SideState::closed || closed()) {
        return 0;
    }
    if (!data.empty()) {
        queue_channel_data(side_, data);
    }
    pump_channel();
    return side_.out_size;
}

std::size_t SshSession::side_read_data(std::span<std::uint8_t> out) {
    return read_channel(side_, out);
}

void SshSession::close_side_channel() {
    if (side_.opened && !closed()) {
        send_close(side_);
    }
    // Once closed it stays closed: its number may still be in the server's
    // hands until the server's CLOSE comes.
    if (side_state_ != SideState::refused) {
        set_state(SideState::closed);
    }
}

void SshSession::on_side_channel(std::uint8_t type, WireReader& r) {
    Channel& c = side_;
    switch (type) {
        case msg::kChannelOpenConfirmation: {
            if (c.opened) {
                return;
            }
            if (!take_open_confirmation(c, r)) {
                return;
            }
            if (side_state_ != SideState::open_sent) {
                // Given up on while its open was on the way.
                close_side_channel();
                return;
            }
            set_state(SideState::subsystem_requested);
            request_subsystem(c);
            return;
        }
        case msg::kChannelOpenFailure:
            if (side_state_ == SideState::open_sent) {
                set_state(SideState::refused);
            }
            return;
        case msg::kChannelWindowAdjust:
            take_window_adjust(c, r);
            return;
        case msg::kChannelData:
        case msg::kChannelExtendedData:
            take_channel_data(c, type, r);
            return;
        case msg::kChannelEof:
            c.eof_received = true;
            return;
        case msg::kChannelClose:
            c.close_received = true;
            send_close(c);
            set_state(SideState::closed);
            return;
        case msg::kChannelRequest: {
            // Nothing the server says about the side channel (its exit
            // status) matters to anyone; a question gets a refusal.
            std::string name;
            bool want_reply = false;
            if (!read_text(r, name) || !read_bool(r, want_reply)) {
                fail(net::qnErrorInvalidPacketData, "malformed CHANNEL_REQUEST");
                return;
            }
            if (want_reply && !c.close_sent) {
                Message m(msg::kChannelFailure);
                m.u32(c.remote_id);
                send(m);
            }
            return;
        }
        case msg::kChannelSuccess:
            if (side_state_ == SideState::subsystem_requested) {
                set_state(SideState::open);
                pump_channel();
            }
            return;
        case msg::kChannelFailure:
            if (side_state_ == SideState::subsystem_requested) {
                close_side_channel();
            }
            return;
        default:
            return;
    }
}

}  // namespace quill::ssh
