// Data connections: representation type, passive and active set-up, TLS on
// the data channel, restart offsets, the streaming read and write with the
// representation conversions, and closing with the final reply.
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "ftpclient/ebcdic.h"
#include "ftpclient/filetypes.h"
#include "ftpclient/session.h"
#include "ftpclient/url.h"
#include "netfoundation/secure/socket_driver.h"
#include "netfoundation/trace_hooks.h"
#include "platform/event/event.h"
#include "platform/net/net.h"

namespace quill::ftpclient {

using namespace quill::net;

namespace {

// The foundation gives every socket 64 KiB buffers, which caps a data
// connection at a fraction of what loopback or a LAN carries. The size is
// set before connect or listen, so the window scale can use it.
void use_bulk_buffers(Socket& socket) {
    (void)platform::net::set_buffer_sizes(socket.descriptor(), kDataSocketBuffer);
}

std::int64_t now_ms() {
    return platform::event::monotonic_ms();
}

constexpr std::array<const char*, 4> kTransferCommands = {"RETR", "STOR", "APPE", "STOU"};

bool private_v4(const AddressRecord& a) {
    const auto& b = a.bytes;
    return b[0] == 10 || b[0] == 127 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) ||
           (b[0] == 192 && b[1] == 168);
}

bool private_v6(const AddressRecord& a) {
    const auto& b = a.bytes;
    bool zero = true;
    for (std::size_t i = 0; i < 15; ++i) {
        zero = zero && b[i] == 0;
    }
    return (zero && (b[15] == 0 || b[15] == 1)) || (b[0] == 0xFE && b[1] >= 0x80);
}

}  // namespace

// ---------------------------------------------------------------- settings

int ClientSession::set_file_type(std::int32_t type) {
    if (type < 0 || type > 3) {
        return fail(qnErrorInvalidParameter);
    }
    if (type == ftpFileTypeAuto) {
        auto_type_ = true;
        return 200;
    }
    auto_type_ = false;
    if (ssh_) {
        current_type_ = ftpFileTypeImage;
        return 200;
    }
    static constexpr std::array<const char*, 4> kLetters = {"", "A", "E", "I"};
    const int r = command("TYPE", kLetters[static_cast<std::size_t>(type)]);
    if (r >= 200 && r <= 299) {
        current_type_ = type;
    }
    return r;
}

int ClientSession::set_active_ports(int low, int high) {
    if (ssh_) {
        return fail(qnErrorOperationNotSupported);
    }
    const auto clamp = [](int v) { return v <= 1024 ? 1025 : std::min(v, 65535); };
    const int lo = low == -1 ? active_low_ : clamp(low);
    const int hi = high == -1 ? active_high_ : clamp(high);
    active_low_ = std::min(lo, hi);
    active_high_ = std::max(lo, hi);
    return 0;
}

int ClientSession::set_buffer_size(std::size_t bytes) {
    std::size_t size = bytes;
    if (size == 0) {
        size = kDefaultBufferSize;
        const std::size_t held = buffer_count_ - std::min(buffer_pos_, buffer_count_);
        while (size < held && size < kMaxBufferSize) {
            size += kDefaultBufferSize;
        }
    }
    size = std::clamp(size, kMinBufferSize, kMaxBufferSize);
    const std::size_t held = buffer_count_ - std::min(buffer_pos_, buffer_count_);
    if (size < held) {
        return fail(qnErrorInvalidParameter);
    }
    std::vector<std::uint8_t> fresh(size);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_pos_), held, fresh.begin());
    buffer_ = std::move(fresh);
    buffer_pos_ = 0;
    buffer_count_ = held;
    return static_cast<int>(size);
}

int ClientSession::set_priority(std::int32_t priority) {
    if (priority < 0 || priority > 4) {
        return fail(qnErrorInvalidParameter);
    }
    const int previous = std::exchange(priority_, priority);
    if (priority <= ftpPriorityLow && buffer_.size() > 4096) {
        (void)set_buffer_size(4096);
    } else if (priority >= ftpPriorityHigh && buffer_.size() < 16384) {
        (void)set_buffer_size(16384);
    }
    return previous;
}

std::int32_t ClientSession::file_type_of(std::string_view name, bool examine_content) const {
    return detect_file_type(name, examine_content, default_type_);
}

// ---------------------------------------------------------------- open

AddressRecord ClientSession::server_address() const {
    return proxy_type_ != ftpProxyTypeNone ? proxy_address_ : address_;
}

bool ClientSession::apply_private_rule(AddressRecord& address) const {
    const AddressRecord server = server_address();
    bool replace = false;
    if (address.family == kFamilyIPv4) {
        replace = private_v4(address);
    } else if (address.family == kFamilyIPv6) {
        replace = private_v6(address);
    }
    // A reply naming some other host than the one we talk to would make us
    // connect (and send file data) wherever the server says; only a caller
    // that asked for it gets that.
    if (!replace && !allow_foreign_passive_ && !(address == server)) {
        replace = true;
    }
    if (replace) {
        address = server;
    }
    return replace;
}

ErrorCode ClientSession::passive_connect() {
    const AddressRecord server = server_address();
    AddressRecord address;
    int port = 0;
    if (server.family == kFamilyIPv4) {
        const int r = command("PASV");
        if (r != 227) {
            return r < 0 ? static_cast<ErrorCode>(error_code(last_error()))
                         : qnErrorInvalidServerResponse;
        }
        std::string text = reply_text_;
        std::size_t start = text.find_first_of("([");
        if (start == std::string::npos) {
            start = text.find_first_of("0123456789");
            if (start == std::string::npos) {
                return qnErrorInvalidServerResponse;
            }
        } else {
            ++start;
        }
        text = text.substr(start);
        int commas = 0;
        std::size_t fourth = std::string::npos;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == ',') {
                if (++commas == 4) {
                    fourth = i;
                    break;
                }
                text[i] = '.';
            }
        }
        if (fourth == std::string::npos) {
            return qnErrorInvalidServerResponse;
        }
        const std::string host = text.substr(0, fourth);
        const std::string rest = text.substr(fourth + 1);
        unsigned hi = 0;
        unsigned lo = 0;
        std::size_t i = 0;
        bool any_hi = false;
        bool any_lo = false;
        for (; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])); ++i) {
            hi = std::min(hi * 10 + static_cast<unsigned>(rest[i] - '0'), 1000u);
            any_hi = true;
        }
        if (i >= rest.size() || rest[i] != ',') {
            return qnErrorInvalidServerResponse;
        }
        for (++i; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])); ++i) {
            lo = std::min(lo * 10 + static_cast<unsigned>(rest[i] - '0'), 1000u);
            any_lo = true;
        }
        if (!any_hi || !any_lo || hi > 255 || lo > 255) {
            return qnErrorInvalidServerResponse;
        }
        port = static_cast<int>(hi * 256 + lo);
        if (std::count(host.begin(), host.end(), '.') != 3 ||
            parse_address(host, kFamilyIPv4, address) != kFamilyIPv4) {
            return qnErrorInvalidServerResponse;
        }
        apply_private_rule(address);
    } else if (server.family == kFamilyIPv6) {
        const int r = command("EPSV", "2");
        if (r != 229) {
            if (r < 0 && canceled_step()) {
                return qnErrorOperationCanceled;
            }
            if (last_code_ == 500 || last_code_ == 501) {
                return qnErrorProtocolNotSupported;
            }
            return qnErrorInvalidServerResponse;
        }
        const std::size_t open = reply_text_.find('(');
        std::string inner = reply_text_.substr(open == std::string::npos ? 0 : open + 1);
        // (|2|addr|port|) or (|||port|)
        std::vector<std::string> fields;
        std::size_t p = inner.find('|');
        if (p == std::string::npos) {
            return qnErrorInvalidServerResponse;
        }
        while (p != std::string::npos) {
            const std::size_t q = inner.find('|', p + 1);
            if (q == std::string::npos)
                break;
            fields.push_back(inner.substr(p + 1, q - p - 1));
            p = q;
        }
        if (fields.size() < 3) {
            return qnErrorInvalidServerResponse;
        }
        if (!fields[0].empty() && fields[0] != "2") {
            return qnErrorProtocolFamily;
        }
        address = server;
        if (!fields[1].empty() && parse_address(fields[1], kFamilyIPv6, address) != kFamilyIPv6) {
            return qnErrorInvalidServerResponse;
        }
        for (char c : fields[2]) {
            if (c < '0' || c > '9' || port > 65535)
                return qnErrorInvalidServerResponse;
            port = port * 10 + (c - '0');
        }
        apply_private_rule(address);
    } else {
        return qnErrorProtocolFamily;
    }
    if ((options.load() & ftpOptionFirewall) != 0) {
        trace_format(kTraceInfo, "Ignoring passive IP address, using host address instead");
        address = server;
    }
    if (port <= 0 || port > 65535) {
        return qnErrorInvalidServicePort;
    }
    Endpoint peer;
    peer.address = address;
    peer.port = static_cast<std::uint16_t>(port);
    ErrorCode e = data_.open(address.family);
    if (e == 0) {
        use_bulk_buffers(data_);
        e = data_.connect(peer, timeout(), wait_options());
    }
    if (e != 0) {
        data_.close();
        return e;
    }
    data_listening_ = false;
    return 0;
}

ErrorCode ClientSession::active_listen() {
    Endpoint local;
    if (ErrorCode e = control_.local_endpoint(local); e != 0) {
        return e;
    }
    if (ErrorCode e = data_.open(local.address.family); e != 0) {
        return e;
    }
    use_bulk_buffers(data_);  // accepted connections inherit them
    Endpoint bind_at = local;
    bind_at.port = 0;
    ErrorCode bound = 1;
    if (active_low_ == kDefaultActiveLow && active_high_ == kDefaultActiveHigh) {
        bound = data_.bind(bind_at);
    } else {
        const int width = active_high_ - active_low_ + 1;
        int port = width >= 10 ? active_low_ + static_cast<int>(now_ms() % width) : active_low_;
        const int tries = std::min(width, kMaxActivePortTries);
        for (int i = 0; i < tries && bound != 0; ++i) {
            bind_at.port = static_cast<std::uint16_t>(port);
            bound = data_.bind(bind_at);
            port = port >= active_high_ ? active_low_ : port + 1;
        }
    }
    if (bound != 0) {
        data_.close();
        return bound;
    }
    if (ErrorCode e = data_.listen(0); e != 0) {
        data_.close();
        return e;
    }
    Endpoint listening;
    if (ErrorCode e = data_.local_endpoint(listening); e != 0) {
        data_.close();
        return e;
    }
    int r = -1;
    if (local.address.family == kFamilyIPv4) {
        std::string text = format_address(local.address);
        std::replace(text.begin(), text.end(), '.', ',');
        text +=
            "," + std::to_string(listening.port >> 8) + "," + std::to_string(listening.port & 0xFF);
        r = command("PORT", text);
    } else {
        r = command("EPRT", "|2|" + format_address(local.address) + "|" +
                                std::to_string(listening.port) + "|");
    }
    if (r != 200) {
        data_.close();
        return r < 0 ? static_cast<ErrorCode>(error_code(last_error()))
                     : qnErrorInvalidServerResponse;
    }
    data_listening_ = true;
    return 0;
}

ErrorCode ClientSession::accept_data() {
    if (!data_listening_) {
        return passive_ ? qnErrorConnectionPassive : qnErrorConnectionClosed;
    }
    Socket accepted;
    Endpoint peer;
    const ErrorCode e = data_.accept(accepted, &peer, timeout(), wait_options());
    data_.close();
    data_listening_ = false;
    if (e != 0) {
        return e;
    }
    // Only the server we talk to may deliver the data.
    if (!allow_foreign_passive_ && !(peer.address == control_peer_address())) {
        accepted.abort();
        return qnErrorConnectionRefused;
    }
    data_ = std::move(accepted);
    return 0;
}

AddressRecord ClientSession::control_peer_address() const {
    Endpoint peer;
    if (control_.peer_endpoint(peer) != 0) {
        return server_address();
    }
    return peer.address;
}

ErrorCode ClientSession::start_data_tls() {
    ClientChannelParams params;
    params.target_name = security_.targetName.empty() ? host_ : security_.targetName;
    params.trusted_site = (options.load() & ftpOptionTrustedSite) != 0;
    if (!data_sessions_) {
        data_sessions_ = std::make_shared<TlsSessionCache>();
    }
    // Servers that insist on reuse want each data connection to resume the
    // command channel's session. Under TLS 1.2 that is the one session of
    // the command channel, offered again and again; the data connections
    // learn into a cache of their own so that it stays what they offer.
    // Under TLS 1.3 the sessions are tickets, which arrive after each
    // handshake, on the command channel and on the data connections: all go
    // to the command channel's cache, and each data connection offers the
    // newest.
    const bool tickets = control_tls_ && control_tls_->protocol_version_number() == TLS1_3_VERSION;
    params.sessions = tickets ? tls_sessions_ : data_sessions_;
    ErrorCode e = SecureChannel::client(credentials_, params, data_tls_);
    if (e != 0) {
        return e;
    }
    if (!tickets) {
        if (SSL_SESSION* control =
                control_tls_ ? SSL_get1_session(control_tls_->native()) : nullptr) {
            SSL_set_session(data_tls_->native(), control);
            SSL_SESSION_free(control);
        }
    }
    e = tls_handshake(data_, *data_tls_, timeout(), wait_options());
    if (e != 0) {
        data_tls_.reset();
        return e;
    }
    data_resumed_ = data_tls_->resumed();
    return 0;
}

int ClientSession::open_data(DataMode mode, std::uint64_t offset) {
    if (ssh_) {
        return fail(qnErrorOperationNotSupported);
    }
    if (!logged_in_) {
        return fail(qnErrorAuthenticationRequired);
    }
    if (data_.is_open()) {
        return fail(qnErrorConnectionOpen);
    }
    if (static_cast<int>(mode) < 0 || static_cast<int>(mode) > 3) {
        return fail(qnErrorInvalidParameter);
    }
    if (credentials_) {
        protect_channels();
    }
    restart_ = offset != 0;
    restart_offset_ = offset;
    const ErrorCode e = passive_ ? passive_connect() : active_listen();
    if (e != 0) {
        data_.close();
        return fail(e);
    }
    if (restart_) {
        const int r = command("REST", std::to_string(offset));
        if (r != 350) {
            const bool canceled = r < 0 && canceled_step();
            close_data_socket();
            restart_ = false;
            restart_offset_ = 0;
            return fail(canceled ? qnErrorOperationCanceled : qnErrorOperationNotSupported);
        }
    }
    data_open_ = true;
    data_mode_ = mode;
    buffer_count_ = buffer_pos_ = 0;
    end_of_data_ = false;
    bytes_transferred_ = 0;
    start_ms_ = now_ms();
    end_ms_ = 0;
    return 0;
}

int ClientSession::open_file(std::string_view remote_in, DataMode mode, std::uint64_t offset) {
    std::string remote(remote_in);
    if (proxy_type_ == ftpProxyTypeNone && looks_like_url(remote)) {
        FtpUrl url;
        if (parse_url(remote, url) != 0) {
            return fail(qnErrorInvalidFileName);
        }
        const int port = url.port != 0 ? url.port : url.default_port;
        if (url.host == host_ && port == port_) {
            if (url.file.empty()) {
                return fail(qnErrorInvalidFileName);
            }
            remote = url.directory.empty() ? url.file : "/" + url.directory + "/" + url.file;
        }
    }
    if (ssh_) {
        return ssh_open_file(remote, mode, offset);
    }
    if (remote.empty()) {
        return fail(qnErrorInvalidFileName);
    }
    if (mode == DataMode::Append && offset != 0) {
        return fail(qnErrorOperationNotSupported);
    }
    if (data_.is_open()) {
        return fail(qnErrorConnectionOpen);
    }
    if (busy_) {
        return fail(qnErrorOperationInProgress);
    }
    bytes_transferred_ = 0;
    if (auto_type_) {
        const std::int32_t type =
            mode == DataMode::Read
                ? file_type_of(remote, false)
                : file_type_of(local_name_.empty() ? remote : local_name_, !local_name_.empty());
        if (type != current_type_) {
            static constexpr std::array<const char*, 4> kLetters = {"", "A", "E", "I"};
            const int t = command("TYPE", kLetters[static_cast<std::size_t>(type)]);
            if (t == 200) {
                current_type_ = type;
            } else if (t < 0 && canceled_step()) {
                return -1;
            }
        }
    }
    const Status previous = status();
    set_status(Status::OpenFile);
    const int r =
        start_transfer(mode, kTransferCommands[static_cast<std::size_t>(mode)], remote, offset);
    set_status(previous);
    return r;
}

int ClientSession::start_transfer(DataMode mode, std::string_view word, std::string_view argument,
                                  std::uint64_t offset) {
    if (open_data(mode, offset) < 0) {
        return -1;
    }
    const int r = command(word, argument);
    if (r != 125 && r != 150) {
        const ErrorCode e = r < 0 ? static_cast<ErrorCode>(error_code(last_error())) : 0;
        close_data_socket();
        if (e != 0) {
            return fail(e);
        }
        return r;
    }
    ErrorCode e = data_listening_ ? accept_data() : 0;
    if (e == 0 && credentials_ && secure_data_) {
        e = start_data_tls();
    }
    if (e == 0) {
        return r;
    }
    abandon_data_ = true;  // nothing more goes out on this connection
    close_data_socket();
    abandon_data_ = false;
    // The server still sends its verdict on the transfer.
    reply_pending_ = true;
    {
        PreserveLastError keep;
        (void)read_reply();
    }
    return fail(e);
}

// ---------------------------------------------------------------- streaming

ErrorCode ClientSession::fill() {
    return fill_into(nullptr, 0, nullptr);
}

// One receive into the session buffer, or (target given) straight into the
// caller's memory; `got` receives the count of a direct receive.
ErrorCode ClientSession::fill_into(std::uint8_t* target, std::size_t capacity, std::size_t* got) {
    if (cancel_requested_) {
        raise(EventCancel, qnErrorOperationCanceled);
        return qnErrorOperationCanceled;
    }
    if (data_mode_ != DataMode::Read)
        return qnErrorDataWriteOnly;
    if (!data_.is_open())
        return qnErrorConnectionClosed;
    if (end_of_data_)
        return qnErrorEndOfData;
    if (busy_)
        return qnErrorOperationInProgress;
    if (target == nullptr && buffer_pos_ < buffer_count_) {
        return 0;
    }
    std::uint8_t* into = target != nullptr ? target : buffer_.data();
    const std::size_t room = target != nullptr ? capacity : buffer_.size();
    const Status previous = status();
    set_status(Status::Read);
    busy_ = true;
    IoResult r;
    if (data_tls_) {
        r = tls_read(data_, *data_tls_, into, room, timeout(), wait_options());
    } else {
        // During a bulk transfer the data is nearly always there already:
        // asking first spares a poll per block, and the wait (with its
        // time-out and cancel) comes only when the socket is empty. A
        // cancel still ends the loop, through the flag checked above.
        r = data_.receive_now(into, room);
        if (r.error == qnErrorOperationWouldBlock) {
            r = data_.read(into, room, timeout(), wait_options());
        } else if (r.ok()) {
            set_last_error(0);
        }
    }
    busy_ = false;
    set_status(previous);
    if (r.error == qnErrorOperationTimeout) {
        data_stalled_ = true;
        raise(EventTimeout, r.error);
        return r.error;
    }
    if (r.error == qnErrorOperationCanceled || cancel_requested_) {
        raise(EventCancel, qnErrorOperationCanceled);
        return qnErrorOperationCanceled;
    }
    if (r.error != 0) {
        // A reset after the last byte is how some servers end; the final
        // reply decides whether the transfer was whole.
        end_of_data_ = true;
        return r.error == qnErrorConnectionReset ? qnErrorEndOfData : r.error;
    }
    if (r.bytes == 0) {
        end_of_data_ = true;
        return qnErrorEndOfData;
    }
    bytes_transferred_ += r.bytes;
    if (target != nullptr) {
        *got = r.bytes;
        return 0;
    }
    buffer_pos_ = 0;
    buffer_count_ = r.bytes;
    return 0;
}

long ClientSession::read(void* out, std::size_t length) {
    if (length == 0) {
        return fail(qnErrorInvalidParameter);
    }
    if (ssh_) {
        return ssh_read(out, length);
    }
    auto* dst = static_cast<std::uint8_t*>(out);
    std::size_t copied = 0;
    const bool text = current_type_ != ftpFileTypeImage;
    const auto put = [&](std::uint8_t b) {
        if (dst != nullptr) {
            dst[copied] = b;
        }
        ++copied;
    };
    while (copied < length) {
        if (!text && dst != nullptr && buffer_pos_ >= buffer_count_ && copied == 0 &&
            length >= buffer_.size()) {
            // A whole block is wanted and nothing is held: receive it in place.
            std::size_t got = 0;
            const ErrorCode e = fill_into(dst, length, &got);
            if (e == qnErrorEndOfData) {
                set_last_error(qnErrorEndOfData);
                return 0;
            }
            if (e != 0) {
                return fail(e);
            }
            set_last_error(0);
            return static_cast<long>(got);
        }
        if (buffer_pos_ >= buffer_count_) {
            const ErrorCode e = fill();
            if (e == qnErrorEndOfData) {
                if (pending_cr_) {
                    pending_cr_ = false;
                    put('\r');
                }
                if (copied == 0) {
                    set_last_error(qnErrorEndOfData);
                    return 0;
                }
                break;
            }
            if (e != 0) {
                if (copied > 0 && e != qnErrorOperationCanceled) {
                    break;
                }
                return fail(e);
            }
        }
        if (!text) {
            const std::size_t n = std::min(length - copied, buffer_count_ - buffer_pos_);
            if (dst != nullptr) {
                std::memcpy(dst + copied, buffer_.data() + buffer_pos_, n);
            }
            copied += n;
            buffer_pos_ += n;
            continue;
        }
        std::uint8_t b = buffer_[buffer_pos_];
        if (current_type_ == ftpFileTypeEbcdic) {
            if (b == kEbcdicLineEnd) {
                if (length - copied < 2) {
                    break;
                }
                put('\r');
                put('\n');
                ++buffer_pos_;
                break;
            }
            put(ebcdic_to_ascii(b));
            ++buffer_pos_;
            continue;
        }
        // ASCII: the network's CR LF becomes this platform's LF.
        if (pending_cr_) {
            pending_cr_ = false;
            if (b != '\n') {
                put('\r');
                continue;
            }
        } else if (b == '\r') {
            pending_cr_ = true;
            ++buffer_pos_;
            continue;
        }
        put(b);
        ++buffer_pos_;
        if (b == '\n') {
            break;
        }
    }
    set_last_error(0);
    return static_cast<long>(copied);
}

ErrorCode ClientSession::flush() {
    const Status previous = status();
    set_status(Status::Write);
    while (buffer_pos_ < buffer_count_) {
        IoResult r;
        const std::size_t n = buffer_count_ - buffer_pos_;
        if (data_tls_) {
            r = tls_write(data_, *data_tls_, buffer_.data() + buffer_pos_, n, timeout(),
                          wait_options());
        } else {
            r = data_.write(buffer_.data() + buffer_pos_, n, timeout(), wait_options());
        }
        buffer_pos_ += r.bytes;
        bytes_transferred_ += r.bytes;
        if (r.error != 0) {
            set_status(previous);
            if (r.error == qnErrorOperationTimeout) {
                data_stalled_ = true;
                raise(EventTimeout, r.error);
            } else if (r.error == qnErrorOperationCanceled) {
                raise(EventCancel, r.error);
            }
            return r.error;
        }
    }
    buffer_pos_ = buffer_count_ = 0;
    set_status(previous);
    return 0;
}

ErrorCode ClientSession::send_direct(const std::uint8_t* bytes, std::size_t length) {
    const Status previous = status();
    set_status(Status::Write);
    IoResult r;
    if (data_tls_) {
        r = tls_write(data_, *data_tls_, bytes, length, timeout(), wait_options());
    } else {
        r = data_.write(bytes, length, timeout(), wait_options());
    }
    bytes_transferred_ += r.bytes;
    set_status(previous);
    if (r.error == qnErrorOperationTimeout) {
        data_stalled_ = true;
        raise(EventTimeout, r.error);
    } else if (r.error == qnErrorOperationCanceled) {
        raise(EventCancel, r.error);
    }
    return r.error;
}

long ClientSession::write(const void* bytes, std::size_t length) {
    if (ssh_) {
        return ssh_write(bytes, length);
    }
    if (data_mode_ != DataMode::Write && data_mode_ != DataMode::Append &&
        data_mode_ != DataMode::Unique) {
        return fail(qnErrorDataReadOnly);
    }
    if (!data_.is_open())
        return fail(qnErrorConnectionClosed);
    if (busy_)
        return fail(qnErrorOperationInProgress);
    if (cancel_requested_) {
        raise(EventCancel, qnErrorOperationCanceled);
        return fail(qnErrorOperationCanceled);
    }
    const auto* src = static_cast<const std::uint8_t*>(bytes);
    std::size_t taken = 0;
    const bool ebcdic = current_type_ == ftpFileTypeEbcdic;
    const bool ascii = current_type_ == ftpFileTypeAscii;
    while (taken < length) {
        if (buffer_count_ + 1 >= buffer_.size()) {
            if (const ErrorCode e = flush(); e != 0) {
                return fail(e);
            }
        }
        if (ascii) {
            // This platform's LF goes out as the network's CR LF.
            const std::uint8_t b = src[taken++];
            if (b == '\n' && !last_was_cr_) {
                buffer_[buffer_count_++] = '\r';
            }
            buffer_[buffer_count_++] = b;
            last_was_cr_ = b == '\r';
            continue;
        }
        if (!ebcdic && buffer_count_ == 0 && length - taken >= buffer_.size()) {
            // Nothing held and a whole block to go: send it from the caller's memory.
            if (const ErrorCode e = send_direct(src + taken, length - taken); e != 0) {
                return fail(e);
            }
            taken = length;
            continue;
        }
        if (!ebcdic) {
            const std::size_t n = std::min(length - taken, buffer_.size() - buffer_count_);
            std::memcpy(buffer_.data() + buffer_count_, src + taken, n);
            buffer_count_ += n;
            taken += n;
            continue;
        }
        const std::uint8_t b = src[taken++];
        if (b == '\r') {
            continue;
        }
        buffer_[buffer_count_++] = b == '\n' ? kEbcdicLineEnd : ascii_to_ebcdic(b);
    }
    if (const ErrorCode e = flush(); e != 0) {
        return fail(e);
    }
    set_last_error(0);
    return static_cast<long>(taken);
}

// ---------------------------------------------------------------- close

void ClientSession::close_data_socket() {
    if (data_tls_ && data_.is_open() && !data_listening_ && !data_stalled_) {
        PreserveLastError keep;
        (void)tls_shutdown(data_, *data_tls_, Timeout::seconds(2));
        if (data_mode_ != DataMode::Read && !cancel_requested_ && !abandon_data_) {
            // Read what the server still sends (session tickets, its close
            // notification) before closing: unread input would make the
            // close a reset that can overtake the last bytes of an upload.
            // The tickets also keep the session cache fresh for the next
            // data connection.
            (void)data_.shutdown_send();
            std::array<std::uint8_t, 4096> scratch{};
            for (;;) {
                const IoResult r = tls_read(data_, *data_tls_, scratch.data(), scratch.size(),
                                            Timeout::seconds(5));
                if (!r.ok() || r.bytes == 0) {
                    break;
                }
            }
        }
    }
    data_tls_.reset();
    data_.close();
    data_listening_ = false;
    data_stalled_ = false;
    data_open_ = false;
    busy_ = false;
    end_of_data_ = false;
    restart_ = false;
    restart_offset_ = 0;
    buffer_pos_ = buffer_count_ = 0;
    pending_cr_ = false;
    last_was_cr_ = false;
}

int ClientSession::finish_after_cancel(bool canceled) {
    if (canceled) {
        spend_cancel();
    }
    {
        PreserveLastError keep;
        drain_control(1000);
        reply_pending_ = false;
        if (command("NOOP") < 0) {
            (void)resynchronise();
        }
    }
    if (!canceled) {
        return -1;  // the transfer's own failure stays the last error
    }
    raise(EventCancel, qnErrorOperationCanceled);
    return fail(qnErrorOperationCanceled);
}

// The data connection went silent for a whole time-out. The server is as
// likely stalled as the connection, so its verdict gets a short grace only:
// waiting a full time-out again would make one stall cost two or three.
// Without a verdict the control connection is out of step and is closed.
int ClientSession::close_stalled() {
    set_status(Status::CloseFile);
    close_data_socket();
    end_ms_ = now_ms();
    cancel_requested_ = false;
    cancel_token_.reset();
    reply_pending_ = true;
    if (read_reply_within(Timeout::milliseconds(kStallReplyGraceMs)) < 0 &&
        error_code(last_error()) == qnErrorOperationTimeout) {
        reply_pending_ = false;
        control_tls_.reset();
        control_.close();
        connected_ = logged_in_ = false;
    }
    set_status(Status::Idle);
    return fail(qnErrorOperationTimeout);
}

int ClientSession::close_file() {
    if (ssh_) {
        return ssh_close_file();
    }
    if (!data_.is_open()) {
        return fail(qnErrorConnectionClosed);
    }
    if (data_stalled_) {
        return close_stalled();
    }
    const bool canceled = cancel_requested_.load();
    const bool given_up = canceled || abandon_data_;
    abandon_data_ = false;
    if (!given_up && data_mode_ != DataMode::Read && buffer_pos_ < buffer_count_) {
        if (const ErrorCode e = flush(); e != 0) {
            close_data_socket();
            set_status(Status::Idle);
            reply_pending_ = true;
            PreserveLastError keep;
            (void)read_reply();
            return fail(e);
        }
    }
    set_status(Status::CloseFile);
    close_data_socket();
    end_ms_ = now_ms();
    if (given_up) {
        set_status(Status::Idle);
        return finish_after_cancel(canceled);
    }
    reply_pending_ = true;
    int r = read_reply();
    if (r < 0) {
        const ErrorCode e = static_cast<ErrorCode>(error_code(last_error()));
        if (e == qnErrorInvalidServerResponse && last_code_ == 0) {
            if (resynchronise() < 0) {
                set_status(Status::Idle);
                return fail(qnErrorServerResyncFailed);
            }
            set_status(Status::Idle);
            return fail(e);
        }
        set_status(Status::Idle);
        return fail(e == qnErrorConnectionClosed ? qnErrorCommandAborted : e);
    }
    set_status(Status::Idle);
    if (type_pending_) {
        type_pending_ = false;
        static constexpr std::array<const char*, 4> kLetters = {"", "A", "E", "I"};
        if (command("TYPE", kLetters[static_cast<std::size_t>(current_type_)]) != 200) {
            return fail(qnErrorInvalidServerResponse);
        }
    }
    set_last_error(0);
    return r;
}

bool ClientSession::readable() const {
    if (!data_.is_open())
        return false;
    if (buffer_pos_ < buffer_count_)
        return true;
    return data_.wait(kWaitRead, Timeout::milliseconds(0)) == WaitResult::Ready;
}

bool ClientSession::writable() const {
    return data_.is_open() && data_.wait(kWaitWrite, Timeout::milliseconds(0)) == WaitResult::Ready;
}

}  // namespace quill::ftpclient
