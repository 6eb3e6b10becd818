// ClientSession: one connection to one FTP server — its control and data
// connections, what it learned of the server, the last reply, the transfer
// and listing state — and the engine operations on it.
//
// Operations run on the owner thread and block it with readiness waits.
// Only cancel() may be called from another thread; the keep-alive thread
// takes the command lock, so it never runs between a command and its reply.
// Operations return what the engine publishes (a reply code, 0, 1 or -1) and
// leave failures in the calling thread's last error.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftpclient/constants.h"
#include "ftpclient/listing.h"
#include "ftpclient/reply_reader.h"
#include "ftpclient/secure_shell.h"
#include "netfoundation/address.h"
#include "netfoundation/events.h"
#include "netfoundation/handles.h"
#include "netfoundation/library.h"
#include "netfoundation/secure/channel.h"
#include "netfoundation/secure/credentials.h"
#include "netfoundation/secure/secret.h"
#include "netfoundation/socket.h"
#include "netfoundation/wait.h"

namespace quill::platform::localfile {
class File;
}

namespace quill::ftpclient {

class DownloadTarget;

// Transfer status record of the statistics operation.
struct TransferStatus {
    std::uint64_t file_size = 0;
    std::uint64_t bytes_copied = 0;
    std::uint32_t bytes_per_second = 0;
    std::uint32_t seconds_elapsed = 0;
    std::uint32_t seconds_remaining = 0;
    std::string local_name;
    std::string remote_name;
};

struct ConnectParams {
    std::string host;  // name, address text, or an address of the URL form
    int port = 0;      // 0: by rule
    std::string user;
    net::SecretString password;
    std::string account;
    int timeout_seconds = 20;
    std::uint32_t options = 0;
    net::SecurityOptions security;
    // Allows a passive reply to name another host than the control peer.
    bool allow_foreign_passive = false;
    // Secure-shell sessions: key file (and passphrase), known-hosts file
    // (empty: ~/.ssh/known_hosts) and whether unknown hosts are refused.
    std::string ssh_identity_file;
    net::SecretString ssh_identity_passphrase;
    std::string ssh_known_hosts_file;
    bool ssh_strict_host_key = false;
};

struct ProxyParams {
    std::int32_t type = ftpProxyTypeNone;
    std::string host;
    int port = 0;
    std::string user;
    net::SecretString password;
};

// What a background task copies from the session that starts it, so that
// its own connection reaches the same server, user and directory.
struct SessionSettings {
    ConnectParams connect;
    ProxyParams proxy;
    std::string directory;
    bool auto_type = true;
    int file_type = ftpFileTypeImage;
    std::size_t buffer_size = kDefaultBufferSize;
    std::int32_t priority = ftpPriorityNormal;
};

// How far a connect came; after a failed connect it names the step that
// failed, so a host can tell a refused login from an unreachable server.
enum class ConnectStep { None, Resolve, Connect, Secure, Greeting, Login, Done };
const char* connect_step_name(ConnectStep step);

// Engine events: (event bit, error code). Called on the owner thread.
using SessionEvents = std::function<void(std::uint32_t event, std::uint32_t error)>;

class ClientSession final : public net::RecordHeader,
                            public std::enable_shared_from_this<ClientSession> {
  public:
    ClientSession();
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // --- connection (session.cpp) ---
    // Connects (and logs in when a user is given). On failure the session is
    // left closed and the error is the last error.
    net::ErrorCode open(const ConnectParams& params);
    net::ErrorCode open_proxy(const ConnectParams& target, const ProxyParams& proxy);
    void close();
    int login(std::string_view user, const net::SecretString& password,
              std::optional<std::string_view> account);
    int user(std::string_view name);
    int pass(const net::SecretString& password);
    int account(std::optional<std::string_view> account);
    int reinitialise();
    // The only way an FTP command leaves the engine.
    int command(std::string_view word, std::string_view argument = {});
    int read_reply();
    int result_code();
    std::string result_text();
    // The last reply as it stands, without reading one that is pending (an
    // event handler's view).
    int last_reply_code() const { return last_code_; }
    const std::string& last_reply_text() const { return reply_text_; }
    int system(std::string* text = nullptr);
    std::int32_t system_type();
    std::uint32_t features();
    std::uint32_t set_features(std::uint32_t bits);
    int change_directory(std::string_view path);
    int current_directory(std::string& out);
    int set_encoding(std::int32_t encoding);
    int set_keep_alive(bool on);
    int channel_mode(int channel);
    int set_channel_mode(int channel, int mode);
    void set_timeout(int seconds);
    void cancel();
    int resynchronise();

    // --- data connections (data.cpp) ---
    int set_file_type(std::int32_t type);
    void set_passive(bool on) { passive_ = on; }
    bool passive() const { return passive_; }
    int set_active_ports(int low, int high);
    std::pair<int, int> active_ports() const { return {active_low_, active_high_}; }
    int set_buffer_size(std::size_t bytes);
    std::size_t buffer_size() const { return buffer_.size(); }
    int set_priority(std::int32_t priority);
    std::int32_t file_type_of(std::string_view name, bool examine_content) const;
    int open_data(DataMode mode, std::uint64_t offset);
    int open_file(std::string_view remote, DataMode mode, std::uint64_t offset);
    long read(void* buffer, std::size_t length);
    long write(const void* bytes, std::size_t length);
    int close_file();
    bool readable() const;
    bool writable() const;

    // --- whole-file transfers (transfer.cpp) ---
    int get_file(const std::string& local, std::string_view remote, std::uint32_t flags,
                 std::uint64_t offset);
    int put_file(const std::string& local, std::string_view remote, std::uint32_t flags,
                 std::uint64_t offset);
    int get_data(std::string_view remote, std::vector<std::uint8_t>& out, std::size_t limit = 0);
    int put_data(std::string_view remote, const void* bytes, std::size_t length);
    int get_multiple(const std::string& local_dir, std::string_view remote_dir,
                     std::string_view mask);
    int put_multiple(const std::string& local_dir, std::string_view remote_dir,
                     std::string_view mask);
    int verify_file(const std::string& local, std::string_view remote, std::uint32_t methods);
    int statistics(TransferStatus& out) const;

    // --- listings (directory.cpp) ---
    int set_directory_format(std::int32_t format);
    std::int32_t directory_format() const { return dir_format_; }
    int open_directory(std::string_view path);
    int open_listing(std::string_view path, std::uint32_t options);
    int read_line(bool& produced);
    int first_entry(DirectoryEntry& out);
    int next_entry(DirectoryEntry& out);
    int close_directory();
    std::optional<DirectoryEntry> parse_one(std::string_view line);
    long raw_listing(std::string_view path, std::uint32_t options, std::string& out,
                     std::size_t size);

    // --- remote file operations (remote_ops.cpp) ---
    int file_size(std::string_view remote, std::uint64_t& size);
    int file_time(std::string_view remote, net::CalendarTime& out, bool local);
    int set_file_time(const net::CalendarTime& date, std::string_view remote);
    int file_status(std::string_view remote, DirectoryEntry& out);
    int file_permissions(std::string_view remote, std::uint32_t& out);
    int set_file_permissions(std::string_view remote, std::uint32_t permissions);
    int delete_file(std::string_view remote);
    int rename_file(std::string_view from, std::string_view to);
    int make_directory(std::string_view path);
    int remove_directory(std::string_view path);

    // --- state ---
    void set_events(SessionEvents events) { events_ = std::move(events); }
    Status status() const { return status_.load(); }
    bool connected() const { return connected_; }
    bool logged_in() const { return logged_in_; }
    std::uint32_t session_options() const { return options.load(); }
    const std::string& host_name() const { return host_; }
    const std::string& last_command_line() const { return command_line_; }
    // Counts command lines sent, so an event handler can tell a new command
    // from a second reply (a transfer's final one) to the same command.
    std::uint64_t commands_sent() const { return commands_sent_; }
    ConnectStep connect_step() const { return connect_step_; }
    int current_type() const { return current_type_; }
    bool secure_command_channel() const { return secure_command_; }
    bool secure_data_channel() const { return secure_data_; }
    std::uint32_t certificate_status() const { return certificate_status_; }
    // What the command channel (or the secure shell) negotiated; an empty
    // record on clear sessions.
    net::ErrorCode security_info(net::SecurityInfo& out);
    // The local end of the control connection (or of the secure shell's).
    net::ErrorCode local_endpoint(net::Endpoint& out) const;
    // The data connection's descriptor, -1 without one (readiness watches).
    int data_descriptor() const;
    // The command channel's protocol ("TLSv1.3"), empty on clear sessions.
    std::string tls_version() const;
    bool data_session_resumed() const { return data_resumed_; }
    void set_allow_foreign_passive(bool on) { allow_foreign_passive_ = on; }
    // Owner thread: the connection settings a task session repeats.
    SessionSettings settings() const;
    // Called between the blocks of a transfer on the owner thread (a task
    // pauses there while it is suspended).
    void set_block_hook(std::function<void()> hook) { block_hook_ = std::move(hook); }

  private:
    // Keeps the last reply across a follow-up command (a type or directory
    // put back after a failure, the QUIT of a failed connect), so the reply
    // that explains the outcome stays what a host reads.
    class KeptReply final {
      public:
        explicit KeptReply(ClientSession& s) : s_(s), code_(s.last_code_), text_(s.reply_text_) {}
        ~KeptReply() {
            s_.last_code_ = code_;
            s_.reply_text_ = std::move(text_);
        }
        KeptReply(const KeptReply&) = delete;
        KeptReply& operator=(const KeptReply&) = delete;

      private:
        ClientSession& s_;
        int code_;
        std::string text_;
    };

    int status_of(std::string_view remote, DirectoryEntry& out, int hops);

    // secure_shell_ops.cpp: the operations routed to the secure shell.
    // Maps the subsystem's events of one transfer onto the session's
    // statistics and events; begin_event is raised at its begin (0: none).
    SecureShellEvent ssh_events(std::uint64_t already, std::uint32_t begin_event);
    // The FTP-style reply code and text for the last status.
    void ssh_reply();
    int ssh_done(net::ErrorCode e);
    int ssh_get_file(const std::string& local, std::string_view remote, std::uint32_t flags,
                     std::uint64_t offset);
    int ssh_put_file(const std::string& local, std::string_view remote, std::uint32_t flags,
                     std::uint64_t offset);
    int ssh_get_data(std::string_view remote, std::vector<std::uint8_t>& out, std::size_t limit);
    int ssh_put_data(std::string_view remote, const void* bytes, std::size_t length);
    int ssh_open_file(std::string_view remote, DataMode mode, std::uint64_t offset);
    long ssh_read(void* out, std::size_t length);
    long ssh_write(const void* bytes, std::size_t length);
    int ssh_close_file();
    DataMode ssh_stream_mode_ = DataMode::Read;
    friend class KeepAlive;

    // session.cpp
    net::ErrorCode connect_socket(const net::AddressRecord& address, int port);
    net::ErrorCode start_control_tls();
    net::ErrorCode auth_tls();
    net::ErrorCode proxy_steps();
    int send_line(std::string_view word, std::string_view argument);
    int read_reply_within(net::Timeout wait);
    net::ErrorCode control_write(const void* data, std::size_t length);
    // One byte of the control connection; 0 or the error.
    net::ErrorCode control_byte(std::uint8_t& out, net::Timeout timeout);
    int request_features();
    void protect_channels();
    void raise(std::uint32_t event, std::uint32_t error = 0);
    net::Timeout timeout() const { return net::Timeout::session(timeout_s_); }
    net::WaitOptions wait_options() const;
    void set_status(Status s);
    void set_connect_step(ConnectStep step);
    void reset_connection_state();
    void drain_control(std::int64_t per_read_ms);
    int keep_alive_noop();

    // data.cpp
    net::ErrorCode passive_connect();
    net::ErrorCode active_listen();
    net::ErrorCode accept_data();
    net::ErrorCode start_data_tls();
    int start_transfer(DataMode mode, std::string_view word, std::string_view argument,
                       std::uint64_t offset);
    net::ErrorCode fill();
    net::ErrorCode fill_into(std::uint8_t* target, std::size_t capacity, std::size_t* got);
    net::ErrorCode send_direct(const std::uint8_t* bytes, std::size_t length);
    net::ErrorCode flush();
    void close_data_socket();
    // Closes a transfer that was cancelled or given up (drain and NOOP);
    // only a cancel raises its event and error.
    int finish_after_cancel(bool canceled);
    // The operation that saw a cancel ends with it: the request is spent.
    void spend_cancel();
    // The step that just failed was stopped by a cancel. A step whose other
    // failures an operation passes over (a SIZE, a TYPE) has spent the
    // cancel, so the operation must end there instead of going on.
    static bool canceled_step();
    int close_stalled();
    bool apply_private_rule(net::AddressRecord& address) const;
    net::AddressRecord server_address() const;
    net::AddressRecord control_peer_address() const;

    // transfer.cpp
    void pace_and_report(std::int64_t& last_progress);
    int get_loop(DownloadTarget& file);
    int put_loop(platform::localfile::File& file);

    // directory.cpp
    int begin_listing(std::string_view word, std::string_view path, bool free_on_tls_failure);
    int ssh_failed(net::ErrorCode e);

    // --- fields ---
    mutable std::mutex command_mutex_;  // one command/reply cycle at a time
    std::atomic<Status> status_{Status::Unused};
    std::atomic<bool> reply_pending_{false};
    // Replies the server still owes: those whose wait a cancel ended, and
    // the one being read.
    std::atomic<int> replies_owed_{0};
    std::atomic<bool> busy_{false};
    std::atomic<bool> cancel_requested_{false};
    std::atomic<bool> data_open_{false};
    std::atomic<std::int64_t> last_command_ms_{0};
    std::atomic<bool> keep_alive_{false};
    net::CancelToken cancel_token_;
    SessionEvents events_;
    std::function<void()> block_hook_;
    // The running transfer is given up for a reason of its own: it closes
    // as a cancelled one does, without the cancel's event.
    bool abandon_data_ = false;

    net::Socket control_;
    net::Socket data_;
    std::unique_ptr<SecureShellSession> ssh_;
    std::vector<std::uint8_t> control_in_;
    std::size_t control_pos_ = 0;
    std::size_t control_end_ = 0;

    bool logged_in_ = false;
    bool connected_ = false;
    bool first_command_done_ = false;
    bool end_of_data_ = false;
    bool type_pending_ = false;
    bool pbsz_sent_ = false;

    net::AddressRecord address_;
    int port_ = 21;
    int timeout_s_ = 20;
    std::string host_;
    std::string user_;
    net::SecretString password_;
    std::string account_;
    bool has_account_ = false;
    std::string cwd_;
    std::int32_t system_type_ = ftpSystemUnknown;
    std::uint32_t features_ = kFeaturesDefault;
    bool features_requested_ = false;
    std::int32_t encoding_ = ftpEncodingANSI;
    bool allow_foreign_passive_ = false;
    // What a secure-shell connect used, so a task's own connect repeats it.
    std::string ssh_identity_file_;
    net::SecretString ssh_identity_passphrase_;
    std::string ssh_known_hosts_file_;
    bool ssh_strict_host_key_ = false;

    std::int32_t proxy_type_ = ftpProxyTypeNone;
    net::AddressRecord proxy_address_;
    int proxy_port_ = 0;
    std::string proxy_host_;
    std::string proxy_user_;
    net::SecretString proxy_password_;

    bool secure_command_ = false;
    bool secure_data_ = false;
    net::SecurityOptions security_;
    std::shared_ptr<net::TlsCredentials> credentials_;
    std::shared_ptr<net::TlsSessionCache> tls_sessions_;
    std::shared_ptr<net::TlsSessionCache> data_sessions_;
    std::unique_ptr<net::SecureChannel> control_tls_;
    std::unique_ptr<net::SecureChannel> data_tls_;
    std::uint32_t certificate_status_ = 0;
    bool data_resumed_ = false;

    ReplyReader reader_;
    int last_code_ = 0;
    std::string reply_text_;
    std::string command_line_;
    std::uint64_t commands_sent_ = 0;
    ConnectStep connect_step_ = ConnectStep::None;

    // transfer
    bool auto_type_ = true;
    int current_type_ = ftpFileTypeImage;
    int default_type_ = ftpFileTypeImage;
    bool passive_ = false;
    int active_low_ = kDefaultActiveLow;
    int active_high_ = kDefaultActiveHigh;
    DataMode data_mode_ = DataMode::Read;
    bool restart_ = false;
    std::uint64_t restart_offset_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::size_t buffer_count_ = 0;
    std::size_t buffer_pos_ = 0;
    std::uint64_t transfer_size_ = 0;
    std::uint64_t bytes_transferred_ = 0;
    std::int64_t start_ms_ = 0;
    std::int64_t end_ms_ = 0;
    std::string local_name_;
    std::string remote_name_;
    std::int32_t priority_ = ftpPriorityNormal;
    bool data_listening_ = false;
    bool data_stalled_ = false;  // the data connection timed out
    bool pending_cr_ = false;    // ASCII read: a CR waits for its LF
    bool last_was_cr_ =
        false;  // ASCII write: the last byte taken was CR  // active mode: data_ is the listener

    // listing
    std::int32_t dir_format_ = ftpDirectoryAuto;
    bool name_only_ = false;
    bool listing_open_ = false;
    std::string line_;
    bool overlong_ = false;
    int pending_type_ = ftpFileTypeImage;
    std::vector<DirectoryEntry> entries_;
    std::size_t cursor_ = 0;
};

// The client library: its handle table and lifetime.
net::Library& client_library();
net::HandleTable<ClientSession>& client_sessions();

// Connects a new session; returns its handle or -1 (last error set).
std::int32_t connect(const ConnectParams& params, SessionEvents events = {});
std::int32_t proxy_connect(const ConnectParams& target, const ProxyParams& proxy,
                           SessionEvents events = {});
// The session of a handle for its owner thread, or null (last error set).
std::shared_ptr<ClientSession> session(std::int32_t handle);
int disconnect(std::int32_t handle);
// Any thread: asks a running operation to end.
int cancel(std::int32_t handle);

}  // namespace quill::ftpclient
