#include "ftpsrv/session.h"

#include <array>
#include <chrono>
#include <ctime>

#include "ftpsrv/server.h"
#include "ftpsrv/text.h"
#include "netfoundation/errors.h"
#include "netfoundation/thread.h"

namespace quill::ftpsrv {

namespace {

thread_local ClientId t_current_client = 0;

constexpr std::size_t kReadChunk = 4096;
constexpr int kTlsHandshakeTimeoutMs = 20000;

}  // namespace

ClientId current_client() {
    return t_current_client;
}

const char* sequence_state_name(SequenceState s) {
    switch (s) {
        case SequenceState::Idle:
            return "idle";
        case SequenceState::UserGiven:
            return "user given";
        case SequenceState::CheckingPassword:
            return "checking password";
        case SequenceState::ActiveAddressSet:
            return "active address set";
        case SequenceState::PassiveListening:
            return "passive listening";
        case SequenceState::Listing:
            return "listing";
        case SequenceState::Receiving:
            return "receiving";
        case SequenceState::Sending:
            return "sending";
        case SequenceState::RenamePending:
            return "rename pending";
    }
    return "?";
}

// Maps each handler id to its member function; built once.
struct HandlerTable {
    std::array<Session::HandlerFn, static_cast<std::size_t>(Handler::Count)> fns{};

    HandlerTable() {
        auto set = [this](Handler h, Session::HandlerFn f) {
            fns[static_cast<std::size_t>(h)] = f;
        };
        for (auto& f : fns) {
            f = &Session::cmd_not_built;
        }
        set(Handler::Allo, &Session::cmd_allo);
        set(Handler::Stor, &Session::cmd_stor);
        set(Handler::Retr, &Session::cmd_retr);
        set(Handler::Rest, &Session::cmd_rest);
        set(Handler::Port, &Session::cmd_port);
        set(Handler::Pasv, &Session::cmd_pasv);
        set(Handler::Mlst, &Session::cmd_mlst);
        set(Handler::List, &Session::cmd_list);
        set(Handler::Epsv, &Session::cmd_epsv);
        set(Handler::Eprt, &Session::cmd_eprt);
        set(Handler::Abor, &Session::cmd_abor);
        set(Handler::Auth, &Session::cmd_auth);
        set(Handler::Ccc, &Session::cmd_ccc);
        set(Handler::Cdup, &Session::cmd_cdup);
        set(Handler::Clnt, &Session::cmd_clnt);
        set(Handler::Csid, &Session::cmd_csid);
        set(Handler::Cwd, &Session::cmd_cwd);
        set(Handler::Dele, &Session::cmd_dele);
        set(Handler::Feat, &Session::cmd_feat);
        set(Handler::Help, &Session::cmd_help);
        set(Handler::Host, &Session::cmd_host);
        set(Handler::Idle, &Session::cmd_idle);
        set(Handler::Lang, &Session::cmd_lang);
        set(Handler::Mdtm, &Session::cmd_mdtm);
        set(Handler::Mfmt, &Session::cmd_mfmt);
        set(Handler::Mkd, &Session::cmd_mkd);
        set(Handler::Mode, &Session::cmd_mode);
        set(Handler::Noop, &Session::cmd_noop);
        set(Handler::Opts, &Session::cmd_opts);
        set(Handler::Pass, &Session::cmd_pass);
        set(Handler::Pbsz, &Session::cmd_pbsz);
        set(Handler::Pret, &Session::cmd_pret);
        set(Handler::Prot, &Session::cmd_prot);
        set(Handler::Pwd, &Session::cmd_pwd);
        set(Handler::Quit, &Session::cmd_quit);
        set(Handler::Rein, &Session::cmd_rein);
        set(Handler::Rmd, &Session::cmd_rmd);
        set(Handler::Rnfr, &Session::cmd_rnfr);
        set(Handler::Rnto, &Session::cmd_rnto);
        set(Handler::Site, &Session::cmd_site);
        set(Handler::Size, &Session::cmd_size);
        set(Handler::Stat, &Session::cmd_stat);
        set(Handler::Stru, &Session::cmd_stru);
        set(Handler::Syst, &Session::cmd_syst);
        set(Handler::Type, &Session::cmd_type);
        set(Handler::User, &Session::cmd_user);
        set(Handler::Xcrc, &Session::cmd_xcrc);
    }

    Session::HandlerFn operator[](Handler h) const { return fns[static_cast<std::size_t>(h)]; }
};

namespace {
const HandlerTable& handlers() {
    static const HandlerTable table;
    return table;
}
}  // namespace

Session::Session(ServerState& server, std::unique_ptr<Channel> channel, ClientId id)
    : server_(server),
      channel_(std::move(channel)),
      id_(id),
      pacer_(server.timing.command_pause_ms, kCommandBurst, now_ms()) {
    peer_ = channel_->peer_endpoint();
    local_ = channel_->local_endpoint();
    peer_text_ = net::format_address(peer_.address);
    host_name_ = server_.server_name;
    connect_ms_ = now_ms();
    activity_ms_ = connect_ms_;
    connect_time_ = static_cast<std::int64_t>(std::time(nullptr));
    login_limit_ = server_.auth_time;
    idle_limit_ = server_.idle_time;
    listing_style_ = server_.has(ftpServerUnixMode) ? 2 : 1;
    rights_ = server_.has(ftpServerRestricted) ? kRightsRestricted : kRightsOrdinary;
    protection_ = server_.has(ftpServerImplicitSSL) ? 3 : 0;
}

Session::~Session() {
    wipe_string(password_);
}

std::int64_t Session::now_ms() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t Session::seconds_since(std::int64_t ms) const {
    return (now_ms() - ms) / server_.timing.unit_ms;
}

void Session::request_close() {
    closing_ = true;
    {
        std::lock_guard lock(channel_mutex_);
        if (channel_) {
            channel_->shutdown();
        }
    }
    {
        // A transfer in progress ends too, or stopping would wait for a
        // client that sends nothing more.
        std::lock_guard lock(data_mutex_);
        if (data_) {
            data_->shutdown();
        }
        if (passive_) {
            passive_->shutdown();
        }
    }
    std::lock_guard lock(wait_mutex_);
    wait_cv_.notify_all();
}

void Session::close_connection() {
    request_close();
}

void Session::pause_ms(int ms) {
    if (ms <= 0) {
        return;
    }
    std::unique_lock lock(wait_mutex_);
    wait_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return closing_.load(); });
}

void Session::bad_command_pause() {
    if (bad_commands_ >= kBadCommandsBeforeDelay) {
        pause_ms(server_.timing.bad_command_delay_ms);
    }
    ++bad_commands_;
}

void Session::set_state(SequenceState s) {
    state_ = s;
}

void Session::raise(SessionEvent ev, std::uint32_t error) {
    if (server_.host != nullptr) {
        server_.host->on_session_event(*server_.owner, id_, ev, error);
    }
}

bool Session::send_raw(std::string_view line) {
    if (closing_ || !channel_) {
        return false;
    }
    return channel_->write(line);
}

bool Session::reply(int code, std::string_view text) {
    return host_send_reply(code, text) == 0;
}

std::uint32_t Session::host_send_reply(int code, std::string_view text) {
    if (code < 100 || code > 999) {
        return net::qnErrorInvalidResultCode;
    }
    if (final_sent_) {
        return net::qnErrorCommandSequence;
    }
    std::string chosen;
    if (!text.empty()) {
        chosen = std::string(text);
    } else if (code == 200 && !line_.empty()) {
        chosen = strf("%s command okay", line_.name().c_str());
    } else if (auto d = default_reply_text(code); !d.empty()) {
        chosen = std::string(d);
    } else {
        chosen = strf("Undefined result code %d", code);
    }
    std::string_view trimmed = trim_reply_text(chosen);
    {
        std::lock_guard lock(info_mutex_);
        if (code >= 200) {
            final_sent_ = true;
        }
        last_reply_code_ = code;
        last_reply_text_ = std::string(clip(trimmed, kMaxReplyText));
    }
    send_raw(format_reply(code, trimmed));
    return 0;
}

std::string Session::server_address_text() const {
    if (server_.has(ftpServerExternal) && !server_.server_address.empty()) {
        return net::format_address(server_.server_address);
    }
    return net::format_address(local_.address);
}

bool Session::admit() {
    // Counting under the registry lock: this session is already in it.
    std::string refusal;
    if (!server_.accepting) {
        refusal = "Service unavailable, please try again later";
    } else {
        std::lock_guard lock(server_.sessions_mutex);
        int max = server_.max_clients;
        int per = server_.max_per_address;
        int total = 0;
        int same = 0;
        for (const auto& [cid, s] : server_.sessions) {
            if (s->finished()) {
                continue;
            }
            ++total;
            if (s->peer() == peer_.address) {
                ++same;
            }
        }
        if (max > 0 && total > max) {
            refusal = "Maximum number of connections exceeded";
        } else if (per > 0 && same > per) {
            refusal = "Maximum number of concurrent connections exceeded";
        }
    }
    if (!refusal.empty()) {
        send_raw(strf("%d %s\r\n", 421, refusal.c_str()));
        return false;
    }
    return true;
}

void Session::run() {
    t_current_client = id_;
    thread_id_ = net::current_thread_id();
    if (server_.has(ftpServerImplicitSSL)) {
        std::uint32_t e = channel_->start_tls(server_.credentials, kTlsHandshakeTimeoutMs);
        if (e != 0) {
            if (server_.host != nullptr) {
                server_.host->on_session_event(*server_.owner, 0, SessionEvent::SessionConnect, e);
            }
            std::lock_guard lock(channel_mutex_);
            channel_.reset();
            t_current_client = 0;
            finished_ = true;
            return;
        }
    }
    if (admit()) {
        admitted_ = true;
        raise(SessionEvent::SessionConnect);
        if (!final_sent_) {
            reply(220, strf("%s %s [%s]", server_.server_name.c_str(), server_.identity.c_str(),
                            server_address_text().c_str()));
        }
        final_sent_ = false;
        command_loop();
        disconnect_cleanup();
    }
    {
        // Closing here, not when the listener reaps the thread, so that the
        // client sees the end at once.
        std::lock_guard lock(channel_mutex_);
        channel_.reset();
    }
    t_current_client = 0;
    finished_ = true;
}

void Session::command_loop() {
    std::array<std::uint8_t, kReadChunk> buf{};
    const int tick_ms = server_.timing.tick_seconds * server_.timing.unit_ms;
    std::int64_t last_report = now_ms();
    while (!closing_) {
        int wait = static_cast<int>(last_report + tick_ms - now_ms());
        if (wait < 0) {
            wait = 0;
        }
        std::size_t got = 0;
        IoStatus st = channel_->read(buf.data(), buf.size(), wait, got);
        if (closing_) {
            break;
        }
        if (st == IoStatus::Timeout) {
            idle_tick();
            last_report = now_ms();
            continue;
        }
        last_report = now_ms();
        if (st != IoStatus::Ok) {
            raise(SessionEvent::SessionCommand, st == IoStatus::Closed
                                                    ? net::qnErrorConnectionClosed
                                                    : net::qnErrorConnectionReset);
            break;
        }
        // Every read event counts, a partial line included: a client that
        // keeps sending bytes without a line feed never lets a tick come.
        if (!within_time_limits()) {
            break;
        }
        reader_.feed(buf.data(), got);
        LineReader::Line line;
        while (!closing_ && reader_.next(line)) {
            on_line(line);
        }
    }
}

void Session::on_line(const LineReader::Line& line) {
    if (too_long(line)) {
        send_raw("501 Command line too long\r\n");
        return;
    }
    auto started = now_ms();
    const std::int64_t received = static_cast<std::int64_t>(std::time(nullptr));
    pick_up_data_connection();
    dispatch(line.text);
    {
        std::lock_guard lock(info_mutex_);
        command_time_ms_ = now_ms() - started;
    }
    write_log_entry(received);
    if (!line_.empty()) {
        raise(SessionEvent::SessionResult);
    }
    if (has_pending_event_) {
        SessionEvent ev = pending_event_;
        has_pending_event_ = false;
        raise(ev);
    }
    // The password has done its work once PASS was answered.
    if (!line_.empty() && line_.name() == "PASS") {
        for (auto& w : line_.words) {
            wipe_string(w);
        }
    }
}

void Session::idle_tick() {
    within_time_limits();
}

// A running transfer holds this thread, so it is never checked here and
// never timed out; its end counts as activity. A data set-up that is still
// waiting (PORT, EPRT, PASV or EPSV without a transfer) does not spare the
// session: otherwise a client could hold a thread and a listening port for
// ever with one PASV.
bool Session::within_time_limits() {
    if (!logged_in_) {
        if (seconds_since(connect_ms_) < login_limit_) {
            return true;
        }
        reader_.discard();
        final_sent_ = false;
        reply(421, strf("Login timeout (%d seconds), closing control connection", login_limit_));
        close_connection();
        return false;
    }
    if (seconds_since(activity_ms_) < idle_limit_) {
        return true;
    }
    raise(SessionEvent::SessionTimeout);
    if (seconds_since(activity_ms_) < idle_limit_) {
        return true;
    }
    reader_.discard();
    final_sent_ = false;
    reply(421, strf("Idle timeout (%d seconds), closing control connection", idle_limit_));
    close_connection();
    return false;
}

void Session::disconnect_cleanup() {
    raise(SessionEvent::SessionDisconnect);
    if (logged_in_) {
        --server_.logged_in;
        if (anonymous_) {
            --server_.guests;
        }
    }
    std::lock_guard lock(info_mutex_);
    logged_in_ = false;
    wipe_string(password_);
}

void Session::dispatch(std::string_view text) {
    {
        std::lock_guard lock(info_mutex_);
        final_sent_ = false;
        line_ = CommandLine{};
        current_ = nullptr;
        site_ = nullptr;
        file_path_.clear();
        file_path_set_ = false;
        file_path_from_host_ = false;
        bytes_transferred_ = 0;
        line_ = split_command_line(text);
    }
    if (line_.too_many_words) {
        reply(501);
        return;
    }
    if (line_.empty()) {
        bad_command_pause();
        reply(500);
        return;
    }
    activity_ms_ = now_ms();
    ++commands_since_connect_;
    pause_ms(pacer_.take(now_ms()));
    current_ = find_command(line_.name());

    raise(SessionEvent::SessionCommand);
    if (final_sent_ || closing_) {
        return;
    }
    if (server_.has(ftpServerRestricted) && !logged_in_ &&
        commands_since_connect_ > kRestrictedCommandLimit) {
        reply(421, "Too many unauthenticated commands");
        close_connection();
        return;
    }
    const CommandEntry* cmd = current_;
    if (cmd == nullptr) {
        bad_command_pause();
        reply(500, strf("%s command not recognized", std::string(clip(line_.name(), 31)).c_str()));
        return;
    }
    if (cmd->handler == Handler::None) {
        bad_command_pause();
        reply(502, strf("%s command not implemented", std::string(cmd->name).c_str()));
        return;
    }
    if (!cmd->any_parameters() && line_.params() != static_cast<std::size_t>(cmd->parameters)) {
        reply(501);
        return;
    }
    if ((cmd->flags & kCmdBeforeLogin) == 0 && !logged_in_) {
        reply(530);
        return;
    }
    bad_commands_ = 0;
    (this->*handlers()[cmd->handler])(*cmd);
}

SessionInfo Session::info() const {
    std::lock_guard lock(info_mutex_);
    SessionInfo i;
    i.client_id = id_;
    i.peer_address = peer_text_;
    i.peer_port = peer_.port;
    i.host_name = host_name_;
    i.client_name = client_name_;
    i.user_name = user_name_;
    i.home_directory = home_;
    i.current_directory = current_dir_;
    i.access_rights = rights_;
    i.idle_limit = idle_limit_;
    i.idle_seconds = seconds_since(activity_ms_);
    if (!line_.empty()) {
        // A password never leaves the session through a query.
        i.command_line = line_.name() == "PASS" ? std::string("PASS") : line_.join(0);
        i.command_name = std::string(clip(line_.name(), 31));
    }
    i.last_reply_code = final_sent_ ? last_reply_code_ : 0;
    i.logged_in = logged_in_;
    i.anonymous = anonymous_;
    i.thread_id = thread_id_;
    if (file_path_set_) {
        i.local_path = file_path_;
    }
    i.bytes = bytes_transferred_;
    return i;
}

std::uint32_t Session::transfer_info(TransferInfo& out) const {
    std::lock_guard lock(info_mutex_);
    static constexpr std::string_view kTransfers[] = {"APPE", "RETR", "STOR", "STOU"};
    bool transfer = false;
    for (auto name : kTransfers) {
        transfer = transfer || (!line_.empty() && line_.name() == name);
    }
    if (!transfer) {
        return net::qnErrorInvalidCommand;
    }
    out.direction = transfer_direction_;
    out.command_time_ms = command_time_ms_;
    out.bytes = bytes_transferred_.load();
    out.file_path = file_path_;
    return 0;
}

// ---- paths ----

PathContext Session::path_context() const {
    PathContext c;
    c.root = server_.root;
    c.base = base_;
    c.home = home_;
    c.current = current_dir_;
    c.restricted = (rights_ & ftpAccessRestricted) != 0;
    return c;
}

PathError Session::resolve_argument(std::string& out) {
    if (!logged_in_) {
        return PathError::AuthenticationRequired;
    }
    const bool site_path = site_ != nullptr && site_->has_path();
    if (current_ == nullptr || (!current_->has_path() && !site_path)) {
        return PathError::InvalidCommand;
    }
    if (line_.params() == 0) {
        if ((current_->flags & kCmdListing) != 0) {
            out = current_dir_;
            return PathError::None;
        }
        return PathError::InvalidCommand;
    }
    if (file_path_set_) {
        out = file_path_;
        return PathError::None;
    }
    // A SITE subcommand's own words come before its path.
    std::size_t first =
        site_path ? static_cast<std::size_t>(current_->parameters + site_->parameters)
        : current_->parameters == 0 ? 1
                                    : static_cast<std::size_t>(current_->parameters);
    if (first > line_.params()) {
        return PathError::InvalidParameter;
    }
    std::string text = line_.join(first);
    std::string resolved;
    PathError e = resolve_client_path(path_context(), text, resolved);
    if (e != PathError::None) {
        return e;
    }
    {
        // The host's queries read it from other threads.
        std::lock_guard lock(info_mutex_);
        file_path_ = resolved;
        file_path_set_ = true;
    }
    out = resolved;
    return PathError::None;
}

bool Session::to_confined(const std::string& local, std::string& rel) const {
    if (file_path_from_host_ && local == file_path_) {
        rel = local.size() > 1 ? local.substr(1) : std::string();
        return true;
    }
    auto r = relative_below(base_, local);
    if (!r) {
        return false;
    }
    rel = *r;
    return true;
}

const platform::fs::ConfinedDir& Session::dir_for(const std::string& local) const {
    if (file_path_from_host_ && local == file_path_) {
        return host_dir_;
    }
    return base_dir_;
}

std::string Session::virtual_of(const std::string& local) const {
    auto v = virtual_path_of(base_, local);
    return v ? *v : std::string("/");
}

std::uint32_t Session::host_set_file_path(std::string_view path) {
    if (current_ == nullptr || !current_->has_path() ||
        (line_.params() == 0 && (current_->flags & kCmdListing) == 0)) {
        return net::qnErrorInvalidCommand;
    }
    while (!path.empty() && (path.front() == ' ' || path.front() == '\t')) {
        path.remove_prefix(1);
    }
    if (path.empty()) {
        std::lock_guard lock(info_mutex_);
        file_path_.clear();
        file_path_set_ = false;
        file_path_from_host_ = false;
        return 0;
    }
    if (has_forbidden_controls(path)) {
        return net::qnErrorInvalidFileName;
    }
    std::optional<std::string> joined;
    bool absolute = path.front() == '/' || path.front() == '\\';
    if (absolute) {
        joined = join_path({}, path);
    } else {
        joined = join_path(current_dir_, path);
    }
    if (!joined) {
        return net::qnErrorInvalidFileName;
    }
    if (!host_dir_.valid()) {
        platform::fs::ConfinedDir::open("/", host_dir_);
    }
    std::lock_guard lock(info_mutex_);
    file_path_ = *joined;
    file_path_set_ = true;
    file_path_from_host_ = true;
    return 0;
}

std::uint32_t Session::host_local_path(std::string_view virtual_path, std::string& out) const {
    PathContext ctx;
    {
        std::lock_guard lock(info_mutex_);
        if (!logged_in_) {
            return net::qnErrorAuthenticationRequired;
        }
        ctx = path_context();
    }
    if (has_forbidden_controls(virtual_path)) {
        return net::qnErrorInvalidFileName;
    }
    return resolve_host_virtual(ctx, virtual_path, out) == PathError::None
               ? 0
               : net::qnErrorInvalidFileName;
}

std::uint32_t Session::host_virtual_path(std::string_view local_path, std::string& out) const {
    std::string base;
    {
        std::lock_guard lock(info_mutex_);
        base = base_;
    }
    if (base.empty()) {
        return net::qnErrorAuthenticationRequired;
    }
    auto v = virtual_path_of(base, local_path);
    if (!v) {
        return net::qnErrorInvalidFileName;
    }
    out = *v;
    return 0;
}

std::uint32_t Session::host_set_idle_limit(int seconds) {
    if (seconds < kMinIdleTime) {
        seconds = kMinIdleTime;
    }
    if (seconds > kMaxIdleTime) {
        seconds = kMaxIdleTime;
    }
    std::lock_guard lock(info_mutex_);
    idle_limit_ = seconds;
    return 0;
}

std::uint32_t Session::host_password(std::string& out) const {
    if (state_ != SequenceState::CheckingPassword) {
        return net::qnErrorInvalidClientState;
    }
    out = password_;
    return 0;
}

void Session::secure_control_channel() {
    reply(234, "Encryption enabled");
    protection_ |= 1;
    // Anything the client sent behind AUTH arrived in clear text and must
    // not be taken as if it had come through the encrypted channel.
    reader_.discard();
    if (channel_->start_tls(server_.credentials, kTlsHandshakeTimeoutMs) != 0) {
        close_connection();
    }
}

void Session::end_control_tls() {
    std::string leftover;
    channel_->end_tls(kTlsHandshakeTimeoutMs, leftover);
    protection_ &= ~1u;
    if (!leftover.empty()) {
        reader_.feed(reinterpret_cast<const std::uint8_t*>(leftover.data()), leftover.size());
    }
}

bool Session::need_right(std::uint32_t right, const CommandEntry& cmd) {
    if ((rights_ & right) != 0) {
        return true;
    }
    reply(502, strf("%s command not allowed", std::string(cmd.name).c_str()));
    return false;
}

void Session::cmd_not_built(const CommandEntry& cmd) {
    reply(502, strf("%s command not implemented", std::string(cmd.name).c_str()));
}

}  // namespace quill::ftpsrv
