// The inside of FtpClient: the property store, the engine session, the
// task bridge and the error reporting shared by the member files.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ftpclient/control/ftp_client.h"
#include "ftpclient/session.h"
#include "netfoundation/dispatcher.h"
#include "netfoundation/errors.h"
#include "netfoundation/secure/secret.h"

namespace quill {

inline constexpr const char* kClientControlVersion = "8.0.8040.2496";
inline constexpr std::int32_t kClientErrorInvalidArgument = 5;
inline constexpr std::int32_t kClientErrorOutOfMemory = 7;
inline constexpr std::int32_t kDefaultTaskAbortMs = 5000;
inline constexpr std::int32_t kResetTaskWaitMs = 10000;
inline constexpr std::int32_t kTaskEndWaitMs = 1000;

struct ClientProperties {
    bool enabled = true;
    std::string account;
    std::int32_t active_low = 1025;
    std::int32_t active_high = 4999;
    bool auto_resolve = false;
    bool blocking = true;
    std::int32_t buffer_size = 4096;
    std::string certificate_name;
    net::SecretString certificate_password;
    std::string certificate_store;
    std::string certificate_user;
    std::int32_t channel_mode[2] = {0, 0};
    bool compression = false;
    std::int32_t directory_format = 0;
    std::int32_t encoding = ftpEncodingANSI;
    std::int32_t features = 0;
    bool features_set = false;
    std::string file_mask;
    std::int32_t file_type = ftpFileTypeAuto;
    std::string host_address;
    std::string host_name;
    bool keep_alive = false;
    bool localize = false;
    std::int32_t options = ftpOptionDefault;
    bool parse_list = true;
    bool passive = true;
    net::SecretString password;
    std::int32_t priority = ftpPriorityDefault;
    std::string private_key;
    std::string proxy_host;
    net::SecretString proxy_password;
    std::int32_t proxy_port = 0;
    std::int32_t proxy_type = 0;
    std::string proxy_user;
    std::string remote_file;
    std::string remote_path;
    std::int32_t remote_port = 0;
    bool secure = false;
    std::int32_t secure_protocol = 0;
    bool throw_error = false;
    std::int32_t timeout = 20;
    std::int32_t time_zone = 0;
    bool trace = false;
    std::string trace_file;
    std::int32_t trace_flags = 0;
    std::string user_name;
    // Extension members.
    net::SecretString private_key_password;
    std::string known_hosts_file;
    std::int32_t host_key_policy = ftpHostKeyAcceptNew;
    std::string trusted_ca_file;
    std::string trusted_ca_path;
    bool keep_partial = false;
};

// A session event as it stood when the engine raised it: held back while
// the host froze events, it still tells the reply and the counts of then.
// An event the control raises itself carries its call instead.
struct HeldEvent {
    std::uint32_t event = 0;
    std::uint32_t error = 0;
    int reply_code = 0;
    std::string reply_text;
    ftpclient::TransferStatus status;
    std::function<void(FtpClientEvents&)> call;
};

// What ends an operation that ran in the background (non-blocking mode)
// when it succeeds; a failure ends with OnError.
enum class Completion { Reply, Connect, LastFile, Read };

// An operation on the session: 0 or the error it failed with. Runs on the
// host's thread in blocking mode, on the control's worker otherwise.
using SessionWork = std::function<std::uint32_t(ftpclient::ClientSession&)>;
// Back on the host's thread: what the control keeps of the outcome.
using WorkFinish = std::function<void(bool ok)>;

// What task workers post to the control's thread; alive while the control is.
struct TaskBridge {
    FtpClient::Impl* impl = nullptr;
    std::shared_ptr<net::Dispatcher> dispatcher;
    std::atomic<bool> frozen{false};
};

struct FtpClient::Impl {
    explicit Impl(FtpClientEvents* handler);
    ~Impl();

    // Owner thread.
    std::int32_t fail(std::uint32_t code, std::int32_t* error_out);
    std::int32_t succeed(std::int32_t* error_out);
    // A method's engine result: < 0 fails with the last error.
    std::int32_t result(long rc, std::int32_t* error_out);
    std::uint32_t ensure_initialised();
    void apply_trace();
    // The connected session, or null (and the error the method reports).
    ftpclient::ClientSession* live(std::uint32_t& error);
    bool connected() const { return handle >= 0 && session != nullptr; }
    // Connected and not lent to a background operation: the session's own
    // values can be read.
    bool idle_session() const { return connected() && !busy; }
    void on_engine_event(std::uint32_t event, std::uint32_t error);
    HeldEvent snapshot(std::uint32_t event, std::uint32_t error) const;
    void raise_engine_event(const HeldEvent& e);
    void raise_error(std::uint32_t code);
    void on_task_event(std::uint32_t id, int what, std::uint32_t error, std::int32_t elapsed,
                       std::int32_t percent);
    void forget_task(std::uint32_t id);
    // Runs work on the session as the mode asks: in the call (blocking) or
    // on the worker, returning at once; finish runs on this thread after it.
    std::int32_t run(std::int32_t* error_out, Completion done, SessionWork work,
                     WorkFinish finish = {});
    void start_background(Completion done, SessionWork work, WorkFinish finish);
    void complete_background(std::uint64_t generation, std::uint32_t error,
                             std::optional<HeldEvent> reply, const WorkFinish& finish,
                             Completion done);
    // Cancels a background operation and waits for its worker.
    void stop_background();
    // Any thread: queues an event for the host's thread (after the reply the
    // worker holds back, so replies keep their place).
    void emit(HeldEvent e);
    // Host's thread: raises now, or holds while the host froze events.
    void deliver(const HeldEvent& e);
    void record_error(std::uint32_t code);
    bool on_worker() const;
    // OnRead / OnWrite once the open data stream can be read / written.
    void arm_notification(bool write);
    void disarm_notification();
    void stop_tasks(std::int32_t wait_ms);
    void close_session();
    std::uint32_t apply_url(const std::string& text);
    std::string build_url() const;
    void reset_properties();

    FtpClientEvents* handler = nullptr;
    std::shared_ptr<net::Dispatcher> dispatcher;
    std::shared_ptr<TaskBridge> bridge;
    ClientProperties props;
    std::int32_t handle = -1;
    std::shared_ptr<ftpclient::ClientSession> session;
    bool initialised = false;
    bool tracing = false;  // this control started a trace
    bool user_mode = true;
    std::int32_t last_error = 0;  // HRESULT form
    bool listing_open = false;
    bool first_read_pending = false;
    std::string remembered_path;  // the directory of a connect address
    std::vector<std::uint32_t> tasks;
    std::uint32_t last_task = 0;
    bool frozen = false;
    std::deque<HeldEvent> held;
    net::SecurityInfo security{};
    std::string security_issuer, security_subject, security_fingerprint;
    std::int32_t connect_step = ftpConnectStepNone;
    // The dialogue's last facts, kept when the session closes (a refused
    // login still tells its reply).
    int kept_reply_code = 0;
    std::string kept_reply_text;
    std::string kept_command;
    std::uint64_t kept_commands = 0;

    // Non-blocking mode delivers every event, the socket ones included.
    std::atomic<bool> all_events{false};
    // Non-blocking mode: the one operation running off the host's thread.
    bool busy = false;
    std::uint64_t generation = 0;  // stale completions are dropped
    std::thread worker;
    std::atomic<std::thread::id> worker_id{};
    std::optional<HeldEvent> worker_reply;  // worker only: the last reply, not yet sent
    // The readiness watch behind OnRead / OnWrite.
    std::thread watcher;
    std::shared_ptr<std::atomic<bool>> watch_stop;
    std::uint64_t notify_generation = 0;
    // What the host was last told, for the values read while an operation
    // runs in the background.
    int delivered_reply_code = 0;
    std::string delivered_reply_text;
    ftpclient::TransferStatus delivered_status;
};

std::shared_ptr<net::Dispatcher> client_thread_dispatcher();

// The error an engine call that returned a failure left (never 0).
inline std::uint32_t engine_failure() {
    const std::uint32_t e = net::error_code(net::last_error());
    return e != 0 ? e : net::qnErrorInternalFailure;
}

inline std::int32_t client_error_number(std::uint32_t code) {
    return static_cast<std::int32_t>(code & 0xFFFF);
}

// Percentage of a transfer: capped at 100; with no size, 100 until bytes flow.
std::int32_t progress_percent(std::uint64_t copied, std::uint64_t size);
std::string format_date(const net::CalendarTime& t);
bool parse_date(const std::string& text, net::CalendarTime& out);

}  // namespace quill
