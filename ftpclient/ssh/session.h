// One SSH-2 client connection as a no-I/O state machine: bytes from the
// server go in through receive(), bytes for the server come out of
// take_output(). Above the transport sit user authentication and one
// session channel that runs a subsystem; the channel calls at the end are
// what SFTP builds on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/core/secure_buffer.h"
#include "crypto/random/random_source.h"
#include "ftpclient/ssh/algorithms.h"
#include "ftpclient/ssh/kex.h"
#include "ftpclient/ssh/packet.h"
#include "ftpclient/ssh/receive_window.h"
#include "ftpclient/ssh/settings.h"
#include "ftpclient/ssh/ssh1_session.h"
#include "ftpclient/ssh/wire.h"
#include "netfoundation/errors.h"
#include "netfoundation/secure/security_types.h"

namespace quill::ssh {

// Decides whether a server's host key is the one expected for the host.
class HostKeyVerifier {
  public:
    virtual ~HostKeyVerifier() = default;
    // 0 to accept; qnErrorSecurityCertificate (with a text) to refuse.
    virtual net::ErrorCode check(std::string_view host, int port,
                                 std::span<const std::uint8_t> key_blob, std::string& text) = 0;
    // Key types already recorded for the host; offered first so that a
    // known key is the one the server shows.
    virtual std::vector<std::string> known_types(std::string_view, int) { return {}; }
    // An SSH-1 host key (bit count, exponent, modulus). `forced`: the caller
    // asked for SSH-1, rather than the server's banner choosing it.
    virtual net::ErrorCode check_ssh1(std::string_view, int, std::uint32_t, const crypto::BigInt&,
                                      const crypto::BigInt&, bool, std::string&) {
        return 0;
    }
};

enum class TransportState { identification, key_exchange, established, closed };
enum class KexState { idle, wait_kexinit, discard_guess, method, wait_newkeys };
enum class AuthState {
    idle,
    service_requested,
    none_sent,
    publickey_query_sent,
    publickey_signed_sent,
    password_sent,
    kbdint_requested,
    kbdint_answered,
    authenticated,
    channel_open_sent,
    subsystem_requested,
    fallback_requested,
    open,
    stopped,
};

// A second session channel beside the main one, running the same
// subsystem: for small requests that must not queue behind the main
// channel's data (a flush of a file while its upload goes on).
enum class SideState { idle, open_sent, subsystem_requested, open, refused, closed };

struct Negotiated {
    std::string kex, host_key, cipher_out, cipher_in, mac_out, mac_in, compression_out,
        compression_in;
};

// Initial receive window and the limit it may grow to (a 50 ms link at
// 10 Gbit/s needs about 60 MiB in flight).
inline constexpr std::uint32_t kInitialWindow = 4u * 1024 * 1024;
inline constexpr std::uint32_t kMaxWindow = 64u * 1024 * 1024;
inline constexpr std::uint32_t kMaxChannelPacket = 32768;
inline constexpr std::uint32_t kMainChannelNumber = 256;
inline constexpr std::uint32_t kSideChannelNumber = 257;
// The side channel carries a few small requests and replies at a time.
inline constexpr std::uint32_t kSideWindow = 64u * 1024;
// Identification lines longer than this are refused (RFC 4253 allows 255).
inline constexpr std::size_t kMaxIdentLine = 1024;
// Lines before the identification that we are willing to skip, in bytes.
inline constexpr std::size_t kMaxPreIdentBytes = 64 * 1024;

class SshSession final {
  public:
    SshSession(SshSettings settings, crypto::RandomSource& random,
               HostKeyVerifier* verifier = nullptr);
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // Sends our identification line and KEXINIT at once instead of after
    // the server's line: one round trip less. Only for SSH-2 (an SSH-1
    // line depends on the server's version); when the server then turns
    // out to speak SSH-1 only, the session fails with spoke_too_early().
    void speak_first();
    bool spoke_too_early() const { return spoke_too_early_; }

    // --- Byte pipe to the server ---------------------------------------
    void receive(std::span<const std::uint8_t> data);
    // Where the socket may put up to n bytes for the packet reader itself
    // (no copy); empty while the identification or SSH-1 is being read,
    // when receive() is the way in. received() then takes them.
    std::span<std::uint8_t> receive_space(std::size_t n);
    void received(std::size_t n);
    // The server closed the connection.
    void connection_closed(net::ErrorCode socket_error);
    bool has_output() const { return !output_.empty(); }
    Bytes take_output();
    // Appends the bytes for the server to `out`; an empty `out` trades
    // buffers instead, so a socket driver copies nothing.
    void take_output(Bytes& out);

    // --- State ---------------------------------------------------------
    bool closed() const { return transport_ == TransportState::closed; }
    // The subsystem (or fallback command) runs on the channel.
    bool ready() const { return v1_ ? v1_->ready() : ready_; }
    // 0 until chosen, then 1 or 2.
    int protocol_version() const {
        return v1_ ? 1 : (transport_ == TransportState::identification ? 0 : 2);
    }
    // The SSH-1 side, once the identification exchange chose it.
    const Ssh1Protocol* ssh1() const { return v1_.get(); }
    // Recorded failure (0 when none).
    net::ErrorCode error() const { return error_; }
    const std::string& error_text() const { return error_text_; }
    TransportState transport_state() const { return transport_; }
    KexState kex_state() const { return kex_; }
    AuthState auth_state() const { return auth_; }
    const Negotiated& negotiated() const { return negotiated_; }
    const std::string& server_version() const { return server_ident_; }
    bool strict_kex() const { return strict_kex_; }
    int kex_count() const { return kex_count_; }
    // "ssh-rsa 2048 aa:bb:..." of the accepted host key; empty before.
    const std::string& fingerprint() const { return fingerprint_; }
    bool large_transfers() const { return large_transfers_; }
    const std::vector<std::string>& server_sig_algs() const { return server_sig_algs_; }
    // The method that authenticated the session ("" before).
    const std::string& auth_method() const { return auth_method_; }
    // Fills a security summary record; false for a missing or short one.
    bool security_summary(net::SecurityInfo* info) const;

    // --- Transport requests --------------------------------------------
    void request_rekey();
    // Sends DISCONNECT and closes; the close counts as expected.
    void disconnect(std::uint32_t reason, std::string_view text);

    // --- The session channel ---------------------------------------------
    // Queues bytes for the channel; they go out as the server's window
    // allows. Returns the bytes still waiting (queued, not yet sent).
    std::size_t send_data(std::span<const std::uint8_t> data);
    // As send_data(), but a large buffer joins the queue as it is (no
    // copy) and `data` comes back holding a sent piece to fill again
    // (contents and size as they were left); a small one is copied.
    std::size_t send_buffer(Bytes& data);
    std::size_t pending_send() const { return v1_ ? v1_->pending_send() : channel_.out_size; }
    // Bytes received on the channel and not yet read.
    std::size_t available() const {
        return v1_ ? v1_->available() : channel_.in.size() - channel_.in_pos;
    }
    // Copies up to out.size() received bytes; re-offers window as they go.
    std::size_t read_data(std::span<std::uint8_t> out);
    // The same bytes where they wait (SSH-2), and dropping n of them.
    std::span<const std::uint8_t> received_data() const {
        return std::span<const std::uint8_t>(channel_.in).subspan(channel_.in_pos);
    }
    void consume_data(std::size_t n);
    void send_eof();
    bool eof_received() const { return v1_ ? v1_->finished() : channel_.eof_received; }
    bool channel_closed() const { return v1_ ? v1_->finished() : channel_.close_received; }
    // Exit status of the remote command: -1 until known.
    int exit_status() const { return v1_ ? v1_->exit_status() : exit_status_; }
    std::uint32_t local_window() const { return channel_.window.remaining(); }
    std::uint32_t window_target() const { return channel_.window.target(); }
    std::uint32_t remote_window() const { return channel_.remote_window; }

    // --- The side channel (side_channel.cpp) ------------------------------
    // Asked for once the main channel runs; a refusal is final.
    void open_side_channel();
    SideState side_state() const { return side_state_; }
    // Queues bytes for the side channel (sent once it runs, within its
    // window); returns the bytes still waiting.
    std::size_t side_send_data(std::span<const std::uint8_t> data);
    std::size_t side_available() const { return side_.in.size() - side_.in_pos; }
    std::size_t side_read_data(std::span<std::uint8_t> out);
    void close_side_channel();
    std::uint32_t side_remote_window() const { return side_.remote_window; }

  private:
    struct Channel {
        bool opened = false;
        std::uint32_t remote_id = 0;
        std::uint32_t remote_window = 0;
        std::uint32_t remote_max_packet = 0;
        ReceiveWindow window{kInitialWindow, kMaxWindow};
        bool eof_sent = false;
        bool eof_pending = false;
        bool eof_received = false;
        bool close_sent = false;
        bool close_received = false;
        // Bytes waiting for the server's window, in pieces as they were
        // queued (a piece is never moved once queued); `out_pos` of the
        // first piece is already sent.
        std::deque<Bytes> out;
        std::size_t out_pos = 0;
        std::size_t out_size = 0;
        // Sent pieces kept for reuse, largest storage first in line: an
        // upload hands over a frame and takes one back for each WRITE.
        std::vector<Bytes> spares;
        Bytes in;
        std::size_t in_pos = 0;
    };

    using Handler = void (SshSession::*)(std::uint8_t type, WireReader& r,
                                         std::span<const std::uint8_t> payload);
    enum class Route : std::uint8_t { unimplemented, transport, kex, auth, connection };
    struct DispatchEntry {
        Route route = Route::unimplemented;
        Handler handler = nullptr;
    };
    static const std::array<DispatchEntry, 256>& dispatch_table();

    // State changes: the only places the state variables are written.
    void set_state(TransportState next);
    void set_state(KexState next);
    void set_state(AuthState next);
    void set_state(SideState next);

    // session.cpp
    void fail(net::ErrorCode code, std::string text = {});
    void dispatch(std::span<const std::uint8_t> payload);
    // Handles every whole packet the reader holds.
    void read_packets();
    void send(const Message& m);
    // A packet whose payload comes in pieces (channel data).
    void send_parts(std::span<const std::span<const std::uint8_t>> parts);
    void send_secret(const Message& m);
    void flush_held();
    // User packets wait from our KEXINIT until our NEWKEYS is out.
    bool holding() const { return kex_ != KexState::idle && kex_ != KexState::wait_newkeys; }
    void check_rekey();
    void on_disconnect(std::uint8_t, WireReader&, std::span<const std::uint8_t>);
    void on_ignore(std::uint8_t, WireReader&, std::span<const std::uint8_t>);
    void on_ext_info(std::uint8_t, WireReader&, std::span<const std::uint8_t>);
    void read_ext_info(std::uint8_t, WireReader&, std::span<const std::uint8_t>);

    // ident.cpp
    void read_identification();
    void send_identification();
    enum class ProtocolChoice { ssh2, ssh1, silent };
    ProtocolChoice choose_protocol(std::string_view version);
    void start_ssh1(std::string_view server_version);
    void receive_ssh1(std::span<const std::uint8_t> data);

    // transport_kex.cpp
    // `with_guess`: our first method's opening message follows the KEXINIT.
    void send_kexinit(bool with_guess = false);
    bool prepare_guess(std::vector<Message>& out);
    void on_kexinit(std::uint8_t, WireReader&, std::span<const std::uint8_t>);
    void on_kex_method(std::uint8_t, WireReader&, std::span<const std::uint8_t>);
    void on_newkeys(std::uint8_t, WireReader&, std::span<const std::uint8_t>);
    bool negotiate(std::span<const std::uint8_t> payload, bool& guess_follows,
                   bool& our_guess_right);
    void method_result(KexStatus status);
    bool accept_host_key();
    void send_newkeys();
    void install_keys(bool outgoing);
    std::vector<std::string_view> offer_kex() const;
    std::vector<std::string_view> offer_host_keys() const;
    std::vector<std::string_view> offer_ciphers() const;
    std::vector<std::string_view> offer_macs() const;
    std::vector<std::string_view> offer_compression() const;
    void start_delayed_compression();

    // userauth.cpp
    void start_auth();
    void on_service_accept(std::uint8_t, WireReader&, std::span<const std::uint8_t>);
    void on_userauth(std::uint8_t, WireReader&, std::span<const std::uint8_t>);
    void on_userauth_failure(std::span<const std::uint8_t> body);
    void choose_method();
    void auth_fail(std::uint32_t reason, std::string_view text, net::ErrorCode code);
    void on_info_request(std::span<const std::uint8_t> body);
    void on_pk_ok(WireReader& r);
    bool first_request_waits() const;
    void send_first_request();
    bool offered(std::string_view method) const;
    bool try_next_key();
    bool send_signed(UserKey& key);
    void auth_succeeded();
    void send_auth_header(Message& m, std::string_view method) const;
    std::string signature_algorithm(const UserKey& key) const;

    // channel.cpp
    void open_channel();
    void on_channel(std::uint8_t, WireReader&, std::span<const std::uint8_t>);
    void on_global_request(std::uint8_t, WireReader&, std::span<const std::uint8_t>);
    void on_channel_open_request(WireReader& r);
    void on_channel_request(WireReader& r);
    void on_channel_data(std::uint8_t type, WireReader& r);
    void channel_opened();
    void pump_channel();
    void pump_channel(Channel& c);
    void queue_channel_data(Channel& c, std::span<const std::uint8_t> data);
    void drop_sent(Channel& c, std::size_t n);
    void keep_spare(Channel& c, Bytes&& piece);
    Bytes take_spare(Channel& c);
    void offer_window();
    void offer_window(Channel& c);
    std::size_t read_channel(Channel& c, std::span<std::uint8_t> out);
    void consume_channel(Channel& c, std::size_t n);
    void take_channel_data(Channel& c, std::uint8_t type, WireReader& r);
    bool take_open_confirmation(Channel& c, WireReader& r);
    void take_window_adjust(Channel& c, WireReader& r);
    void request_subsystem(const Channel& c);
    void send_close(Channel& c);

    // side_channel.cpp
    void on_side_channel(std::uint8_t type, WireReader& r);

    SshSettings settings_;
    crypto::RandomSource& random_;
    HostKeyVerifier* verifier_;

    TransportState transport_ = TransportState::identification;
    KexState kex_ = KexState::idle;
    AuthState auth_ = AuthState::idle;

    net::ErrorCode error_ = 0;
    std::string error_text_;
    Bytes output_;
    Bytes ident_buffer_;
    std::size_t pre_ident_bytes_ = 0;

    std::string client_ident_;
    std::string server_ident_;
    bool spoke_first_ = false;
    bool spoke_too_early_ = false;
    std::array<bool, kCompatFlagCount> compat_{};
    bool large_transfers_ = true;

    PacketReader reader_;
    PacketWriter writer_;
    std::deque<Bytes> held_;

    // Key exchange.
    Bytes our_kexinit_;
    Bytes their_kexinit_;
    std::unique_ptr<KeyExchange> method_;
    KexInput kex_input_;
    const KexSpec* kex_spec_ = nullptr;
    const KexSpec* guess_spec_ = nullptr;  // the method guessed, until the server's KEXINIT
    const HostKeySpec* host_key_spec_ = nullptr;
    const CipherSpec* cipher_spec_[2] = {nullptr, nullptr};  // out, in
    const MacSpec* mac_spec_[2] = {nullptr, nullptr};
    const CompressionSpec* comp_spec_[2] = {nullptr, nullptr};
    bool comp_active_[2] = {false, false};
    Negotiated negotiated_;
    Bytes session_id_;
    Bytes first_host_key_;
    bool strict_kex_ = false;
    bool first_kex_done_ = false;
    bool ext_info_ok_ = false;
    int kex_count_ = 0;
    std::string fingerprint_;
    std::string fingerprint_hex_;
    bool out_keyed_ = false;
    std::vector<std::string> server_sig_algs_;
    std::vector<std::string> known_types_;
    std::uint32_t cipher_family_out_ = 0;
    std::size_t cipher_bits_out_ = 0;

    // Authentication.
    bool kbdint_refused_ = false;
    int password_answers_ = 0;
    std::size_t key_index_ = 0;
    bool key_tried_ = false;
    std::vector<std::string> auth_methods_;
    bool methods_known_ = false;  // a USERAUTH_FAILURE listed them
    bool listed_publickey_ = false;
    bool listed_password_ = false;  // password or keyboard-interactive
    bool first_request_due_ = false;
    std::string auth_method_;

    // Connection.
    Channel channel_;
    Channel side_;
    SideState side_state_ = SideState::idle;
    bool ready_ = false;
    bool fallback_used_ = false;
    int exit_status_ = -1;

    std::unique_ptr<Ssh1Protocol> v1_;
};

}  // namespace quill::ssh
