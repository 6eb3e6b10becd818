// The secure channel: a TLS engine that does no I/O of its own.
//
// Ciphertext from the peer goes in through input_space()/commit_input() (or
// feed()); ciphertext for the peer comes out through output() and
// consume_output(). After every call the driver first sends whatever
// output() holds, then acts on the status: WantRead means the engine needs
// more ciphertext from the peer, WantWrite that its output must drain before
// it takes more plaintext. The FTP command and data channels, the server's
// sockets and the tests all drive this same engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "netfoundation/errors.h"
#include "netfoundation/secure/credentials.h"
#include "netfoundation/secure/security_types.h"

struct ssl_st;
struct ssl_session_st;

namespace quill::net {

// Largest ciphertext the engine keeps unsent before write() reports WantWrite.
inline constexpr std::size_t kTlsOutputHighWater = 256 * 1024;
// Plaintext handed to the provider per record batch.
inline constexpr std::size_t kTlsWriteChunk = 64 * 1024;
// The receive buffer a driver fills, as the platform provider sizes it.
inline constexpr std::size_t kTlsReceiveBuffer = 64 * 1024;
// A TLS record never carries more plaintext than this.
inline constexpr std::size_t kTlsMaxRecordPlaintext = 16384;

enum class TlsStatus {
    Ok,         // done; for read/write the byte count is in TlsResult::bytes
    WantRead,   // feed more ciphertext, then call again
    WantWrite,  // drain output(), then call again
    Closed,     // the peer closed (read) — see peer_closed_cleanly()
    Failed,     // see TlsResult::error; the channel is unusable
};

struct TlsResult {
    TlsStatus status = TlsStatus::Ok;
    std::size_t bytes = 0;
    ErrorCode error = 0;
};

// The TLS sessions a client learned on one command connection, offered again
// on each of its data connections. Servers such as vsftpd and proftpd refuse
// data connections that do not resume the control connection's session.
// Under TLS 1.3 the sessions are tickets that arrive after each handshake;
// the newest is kept. Each channel is offered a copy, because the provider
// marks a session it resumed with as spent, and the next data connection
// presents the same ticket again. Like the channels, it is used by the
// session's owner thread only.
class TlsSessionCache final {
  public:
    TlsSessionCache() = default;
    TlsSessionCache(const TlsSessionCache&) = delete;
    TlsSessionCache& operator=(const TlsSessionCache&) = delete;
    ~TlsSessionCache();

    bool empty() const { return session_ == nullptr; }
    void clear();

  private:
    friend class SecureChannel;
    friend struct ChannelAccess;
    // Takes ownership of session.
    void store(ssl_session_st* session, std::uint32_t status, long policy_error);
    // A copy of the newest session for a channel to offer (the caller frees
    // it; null when there is none), with the certificate status it was
    // validated with.
    ssl_session_st* offer(std::uint32_t& status, long& policy_error) const;

    ssl_session_st* session_ = nullptr;
    std::uint32_t status_ = 0;
    long policy_error_ = 0;
};

struct ClientChannelParams {
    std::string target_name;    // SNI and the name the certificate must match
    bool trusted_site = false;  // ftpOptionTrustedSite: proceed despite a bad certificate
    std::shared_ptr<TlsSessionCache> sessions;  // optional: learn and resume sessions
};

class SecureChannel final {
  public:
    // A client channel. Errors: qnErrorInvalidHostName (empty target),
    // qnErrorSecurityCredentials (server credentials given), qnErrorOutOfMemory.
    static ErrorCode client(std::shared_ptr<TlsCredentials> credentials,
                            const ClientChannelParams& params, std::unique_ptr<SecureChannel>& out);
    // A server channel over credentials made by TlsCredentials::server.
    static ErrorCode server(std::shared_ptr<TlsCredentials> credentials,
                            std::unique_ptr<SecureChannel>& out);

    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;
    ~SecureChannel();

    // --- ciphertext in ---
    // Room for at least min_bytes of received ciphertext; fill a prefix and
    // call commit_input with its length.
    std::span<std::uint8_t> input_space(std::size_t min_bytes = kTlsMaxRecordPlaintext + 512);
    void commit_input(std::size_t n);
    // Copies received ciphertext in.
    void feed(std::span<const std::uint8_t> bytes);
    // The transport reached end of stream: no more ciphertext will come.
    void input_ended();
    // Ciphertext received and not yet consumed by the provider.
    std::size_t buffered_input() const;
    // After the peer's close notification: the bytes that followed it on the
    // connection (with CCC the clear-text replies start right behind it).
    // The provider reads record by record, so nothing past it was taken.
    std::span<const std::uint8_t> unused_input() const;

    // --- ciphertext out ---
    std::span<const std::uint8_t> output() const;
    void consume_output(std::size_t n);
    bool has_output() const { return out_off_ < out_.size(); }

    // --- operations ---
    // Runs the handshake as far as the buffered input allows. Failure codes:
    // qnErrorSecurityCertificate (the server certificate did not validate and
    // the site is not trusted), qnErrorSecurityContext (anything else).
    TlsResult handshake();
    // Decrypts into out: Ok with bytes > 0, WantRead, Closed, or Failed with
    // qnErrorSecurityDecryption. Renegotiation and key updates asked for by the
    // peer are answered on the way (their messages land in output()).
    TlsResult read(std::span<std::uint8_t> out);
    // Encrypts as much of in as the output allowance takes: Ok when all was
    // taken, WantWrite (bytes = taken so far) when output must drain first,
    // WantRead when a renegotiation needs the peer, Failed with
    // qnErrorSecurityEncryption.
    TlsResult write(std::span<const std::uint8_t> in);
    // Queues the close notification. Ok once it is in output().
    TlsResult shutdown();
    // Starts a renegotiation (TLS 1.2) or a key update (TLS 1.3) on an
    // established channel; it completes during later reads.
    TlsResult renegotiate();

    // Ciphertext write() queues before it reports WantWrite; the default is
    // kTlsOutputHighWater. A bulk sender that drains the queue in one send
    // per fill makes fewer, larger sends with a higher mark.
    void set_output_high_water(std::size_t bytes) { output_high_water_ = bytes; }

    // --- state ---
    bool is_server() const { return server_; }
    bool established() const { return established_; }
    bool peer_closed() const { return peer_closed_; }
    // The peer sent its close notification (rather than just closing).
    bool peer_closed_cleanly() const { return peer_closed_clean_; }
    // The handshake resumed an earlier session (without a full handshake).
    bool resumed() const;
    // qnCertificate* for the peer's certificate (clients; servers report None).
    std::uint32_t certificate_status() const { return cert_status_; }
    // The provider's verification error behind the status (0 when valid).
    long policy_error() const { return policy_error_; }
    // "TLSv1.3" and so on, empty before the handshake.
    std::string protocol_version() const;
    // The provider's version number (TLS1_3_VERSION ...), 0 before the handshake.
    int protocol_version_number() const;
    std::string cipher_name() const;

    // Fills info (whose size field must be at least kSecurityInfoSize,
    // else qnErrorInvalidParameter). A channel without an established
    // handshake leaves the record empty. The texts stay valid until the next
    // call or the channel's end.
    ErrorCode security_info(SecurityInfo& info);

    ssl_st* native() const { return ssl_; }

  private:
    SecureChannel(std::shared_ptr<TlsCredentials> credentials, bool server);
    ErrorCode setup(const ClientChannelParams* params);
    TlsResult fail(ErrorCode code);
    void note_established();
    friend struct ChannelAccess;

    std::shared_ptr<TlsCredentials> credentials_;
    std::shared_ptr<TlsSessionCache> sessions_;
    ssl_st* ssl_ = nullptr;
    bool server_;
    bool trusted_site_ = false;
    bool established_ = false;
    bool failed_ = false;
    bool peer_closed_ = false;
    bool peer_closed_clean_ = false;
    bool input_ended_ = false;
    std::uint32_t cert_status_ = qnCertificateNone;
    long policy_error_ = 0;
    bool verify_failed_ = false;
    bool offered_session_ = false;  // a session was offered for resumption
    std::uint32_t offered_status_ = 0;
    std::vector<std::uint8_t> offered_ticket_;  // the ticket the offered session spends
    long offered_policy_error_ = 0;

    std::vector<std::uint8_t> in_;
    std::size_t in_off_ = 0;
    std::size_t in_end_ = 0;
    std::vector<std::uint8_t> out_;
    std::size_t out_off_ = 0;
    std::size_t output_high_water_ = kTlsOutputHighWater;

    std::string issuer_;
    std::string subject_;
};

// The certificate status for a provider verification error.
std::uint32_t certificate_status_for(long verify_error);

}  // namespace quill::net
