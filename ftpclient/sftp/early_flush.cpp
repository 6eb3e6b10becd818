#include "ftpclient/sftp/early_flush.h"

#include <algorithm>

#include "crypto/core/bytes.h"

namespace quill::sftp {

void EarlyFlush::begin(const std::string& path) {
    take_replies();
    active_ = state_ != State::failed;
    path_ = path;
    open_asked_ = false;
    handle_.reset();
    flushed_at_ = 0;
}

void EarlyFlush::progress(std::uint64_t confirmed) {
    if (!active_) {
        return;
    }
    take_replies();
    if (!active_ || confirmed < step_) {
        return;
    }
    if (state_ == State::fresh) {
        ssh::Message m(fxp::kInit);
        m.u32(3);
        if (send(m)) {
            set_state(State::greeting);
        }
        return;
    }
    if (state_ != State::ready) {
        return;
    }
    if (!open_asked_) {
        request_open();
        return;
    }
    if (handle_ && !waiting_for(Purpose::flush) && confirmed >= flushed_at_ + step_) {
        ssh::Message m(fxp::kExtended);
        (void)request(Purpose::flush, m);
        m.string(ext::kFsync).string(*handle_);
        if (send(m)) {
            flushed_at_ = confirmed;
        }
    }
}

void EarlyFlush::end() {
    take_replies();
    if (handle_) {
        ssh::Message m(fxp::kClose);
        (void)request(Purpose::close, m);
        m.string(*handle_);
        (void)send(m);
        handle_.reset();
    }
    active_ = false;
}

void EarlyFlush::give_up() {
    set_state(State::failed);
    active_ = false;
    handle_.reset();
    pending_.clear();
    in_.clear();
    // Whatever the side server still does or says is of no use now.
    channel_.send_eof();
}

void EarlyFlush::request_open() {
    open_asked_ = true;
    ssh::Message m(fxp::kOpen);
    (void)request(Purpose::open, m);
    m.string(path_).u32(open_flags::kRead);
    write_attributes(m, Attributes{});
    (void)send(m);
}

std::uint32_t EarlyFlush::request(Purpose purpose, ssh::Message& m) {
    const std::uint32_t id = next_id_++;
    m.u32(id);
    pending_.push_back(Pending{id, purpose});
    return id;
}

bool EarlyFlush::waiting_for(Purpose purpose) const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const Pending& p) { return p.purpose == purpose; });
}

bool EarlyFlush::send(const ssh::Message& m) {
    if (state_ == State::failed) {
        return false;
    }
    Bytes packet;
    ssh::put_string(packet, m.payload());
    if (channel_.write(packet) != 0) {
        give_up();
        return false;
    }
    return true;
}

void EarlyFlush::take_replies() {
    if (state_ == State::fresh || state_ == State::failed) {
        return;
    }
    while (channel_.readable() > 0) {
        const std::size_t have = in_.size();
        in_.resize(have + channel_.readable());
        std::size_t got = 0;
        if (channel_.read(std::span<std::uint8_t>(in_).subspan(have), got, 0) != 0) {
            give_up();
            return;
        }
        in_.resize(have + got);
    }
    std::size_t pos = 0;
    while (in_.size() - pos >= 4 && state_ != State::failed) {
        const std::uint32_t n = crypto::load_be32(in_.data() + pos);
        if (n == 0 || n > kMaxSidePacket) {
            give_up();
            return;
        }
        if (in_.size() - pos - 4 < n) {
            break;
        }
        on_reply(std::span<const std::uint8_t>(in_).subspan(pos + 4, n));
        pos += 4 + std::size_t{n};
    }
    if (state_ != State::failed) {
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(pos));
    }
}

void EarlyFlush::on_reply(std::span<const std::uint8_t> packet) {
    Reply reply;
    if (!parse_reply(packet, reply)) {
        give_up();
        return;
    }
    if (state_ == State::greeting) {
        std::uint32_t version = 0;
        Extensions extensions;
        if (reply.type != fxp::kVersion || !parse_version(reply.body, version, extensions) ||
            std::none_of(extensions.begin(), extensions.end(),
                         [](const auto& e) { return e.first == ext::kFsync; })) {
            give_up();
            return;
        }
        set_state(State::ready);
        if (active_ && !open_asked_) {
            request_open();
        }
        return;
    }
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [&](const Pending& p) { return p.id == reply.id; });
    if (reply.type == fxp::kVersion || it == pending_.end()) {
        give_up();
        return;
    }
    const Purpose purpose = it->purpose;
    pending_.erase(it);
    std::uint32_t code = status::kOk;
    std::string message;
    if (reply.type == fxp::kStatus && !parse_status(reply.body, code, message)) {
        give_up();
        return;
    }
    switch (purpose) {
        case Purpose::open: {
            if (reply.type == fxp::kStatus) {
                return;  // no early flushes for this upload
            }
            ssh::WireReader r(reply.body);
            std::span<const std::uint8_t> h;
            if (reply.type != fxp::kHandle || !ssh::read_string(r, h) || h.empty() ||
                h.size() > 256) {
                give_up();
                return;
            }
            if (active_) {
                handle_.emplace(h.begin(), h.end());
                return;
            }
            // The upload ended while the handle was on its way.
            ssh::Message m(fxp::kClose);
            (void)request(Purpose::close, m);
            m.string(h);
            (void)send(m);
            return;
        }
        case Purpose::flush:
            if (reply.type != fxp::kStatus || code != status::kOk) {
                // A server that refuses it once refuses it every time.
                give_up();
                return;
            }
            ++flushes_;
            return;
        case Purpose::close:
            return;
    }
}

}  // namespace quill::sftp
