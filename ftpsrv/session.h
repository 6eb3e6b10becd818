// One client session: reads command lines from its control connection,
// dispatches them through the command table and sends the replies. Runs on
// its own thread; everything here happens on that thread except the few
// members marked as safe from other threads. Internal to the engine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ftpsrv/channel.h"
#include "ftpsrv/commands.h"
#include "ftpsrv/lineproto.h"
#include "ftpsrv/listing.h"
#include "ftpsrv/pacer.h"
#include "ftpsrv/parser.h"
#include "ftpsrv/server_state.h"
#include "ftpsrv/site.h"
#include "ftpsrv/types.h"
#include "ftpsrv/vfs.h"
#include "platform/fs/confined.h"

namespace quill::ftpsrv {

// A copy of a session's fields for the host's queries.
struct SessionInfo {
    ClientId client_id = 0;
    std::string peer_address;
    int peer_port = 0;
    std::string host_name;
    std::string client_name;
    std::string user_name;
    std::string home_directory;
    std::string current_directory;
    std::uint32_t access_rights = 0;
    int idle_limit = 0;
    std::int64_t idle_seconds = 0;
    std::string command_line;
    std::string command_name;
    int last_reply_code = 0;
    bool logged_in = false;
    bool anonymous = false;
    std::uint32_t thread_id = 0;  // the session thread's number
    std::string local_path;       // of the current command's path argument
    std::uint64_t bytes = 0;      // moved by the current command's transfer
};

// What the host may learn of the transfer the current command makes.
struct TransferInfo {
    int direction = 0;  // 0 download, 1 upload, 2 append
    std::int64_t command_time_ms = 0;
    std::uint64_t bytes = 0;
    std::string file_path;
};

// The path argument of the current command and what it names.
struct Target {
    std::string local;
    std::string rel;
    const platform::fs::ConfinedDir* dir = nullptr;
    platform::fs::Status status;
    int stat_error = 0;
};

class Session final : public std::enable_shared_from_this<Session> {
  public:
    Session(ServerState& server, std::unique_ptr<Channel> channel, ClientId id);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The thread body: admission, greeting, the command loop, disconnection.
    void run();

    ClientId id() const { return id_; }
    const net::AddressRecord& peer() const { return peer_.address; }
    // The family of this connection: an IPv4 client of a listener on "::"
    // is served as IPv4 (PASV, PORT, EPRT 1), a real IPv6 one as IPv6.
    std::int32_t family() const { return local_.address.family; }

    // Safe from any thread: closes the control connection; the session's
    // thread then ends.
    void request_close();
    bool finished() const { return finished_.load(); }
    SessionInfo info() const;
    // Only while the current command is APPE, RETR, STOR or STOU (its events
    // included); safe from any thread, so a host can show progress.
    std::uint32_t transfer_info(TransferInfo& out) const;

    // Host operations, to be called from within this session's events.
    std::uint32_t host_send_reply(int code, std::string_view text);
    std::uint32_t host_login(std::uint32_t rights, std::string_view directory);
    std::uint32_t host_set_access(std::uint32_t rights);
    std::uint32_t host_set_idle_limit(int seconds);
    std::uint32_t host_set_file_path(std::string_view path);
    std::uint32_t host_password(std::string& out) const;
    std::uint32_t host_local_path(std::string_view virtual_path, std::string& out) const;
    std::uint32_t host_virtual_path(std::string_view local_path, std::string& out) const;
    // The last program run by SITE EXEC: its name, its output (control
    // characters other than BS, CR and LF replaced) and its exit code.
    std::uint32_t host_program_output(std::string& name, std::string& output,
                                      int& exit_code) const;

    // Dispatches one line as if it had been read (for tests and the host).
    void dispatch(std::string_view line);

  private:
    using HandlerFn = void (Session::*)(const CommandEntry&);
    friend struct HandlerTable;

    // The command loop.
    bool admit();
    void command_loop();
    void on_line(const LineReader::Line& line);
    void idle_tick();
    bool within_time_limits();
    void disconnect_cleanup();

    // Replies and events.
    bool reply(int code, std::string_view text = {});
    bool send_raw(std::string_view line);
    void raise(SessionEvent ev, std::uint32_t error = 0);
    void close_connection();
    void pause_ms(int ms);
    void bad_command_pause();
    std::int64_t now_ms() const;
    std::int64_t seconds_since(std::int64_t ms) const;

    // Paths.
    PathContext path_context() const;
    PathError resolve_argument(std::string& out);
    bool to_confined(const std::string& local, std::string& rel) const;
    const platform::fs::ConfinedDir& dir_for(const std::string& local) const;
    std::string virtual_of(const std::string& local) const;

    // Rights and login.
    std::uint32_t default_rights() const;
    std::uint32_t login(std::uint32_t rights, std::string_view directory);
    void reset_login_state();
    bool check_user_table(bool& found);
    bool check_local_account();
    bool need_right(std::uint32_t right, const CommandEntry& cmd);

    // Handlers (session_commands.cpp, file_commands.cpp, login.cpp).
    // Resolves the command's path and finds out what it names. On failure
    // the reply (fail_code, fail_text) has been sent.
    bool resolve_target(Target& t, int fail_code, std::string_view fail_text);
    bool resolve_regular_file(Target& t, const char* missing_text);
    // The current folder or one above it, the home, the root, and the users
    // and public folders: never removed.
    bool protected_dir(const std::string& local) const;
    // IDLE's answer: the limit when `digits` is null, else the new limit.
    void answer_idle(const std::string* digits);
    void secure_control_channel();
    void end_control_tls();
    void cmd_stat_path(const CommandEntry& cmd);
    void cmd_not_built(const CommandEntry& cmd);
    void cmd_abor(const CommandEntry& cmd);
    void cmd_eprt(const CommandEntry& cmd);
    void cmd_epsv(const CommandEntry& cmd);
    void cmd_list(const CommandEntry& cmd);
    void cmd_mlst(const CommandEntry& cmd);
    void cmd_pasv(const CommandEntry& cmd);
    void cmd_port(const CommandEntry& cmd);
    void cmd_rest(const CommandEntry& cmd);
    void cmd_retr(const CommandEntry& cmd);
    void cmd_stor(const CommandEntry& cmd);

    // Data connections and transfers (data_commands.cpp).
    void close_data();
    // Every change of the data connection or passive listener goes through
    // these, so that request_close from another thread can end them too.
    void set_data_channel(std::unique_ptr<Channel> ch);
    void set_passive(std::unique_ptr<Acceptor> acc);
    bool open_passive();
    bool prepare_data();
    bool accept_data();
    // Between commands: takes a passive data connection that has already
    // arrived, and answers its TLS handshake when the client has begun one.
    void pick_up_data_connection();
    // Takes on a connection to the passive port; false (and it is closed)
    // when it does not come from the client.
    bool adopt_data_channel(std::unique_ptr<Channel> ch);
    bool secure_data_channel();
    void end_transfer();
    // Drops a data set-up that a refused transfer leaves unused.
    void abandon_data_setup();
    bool send_file(const platform::fs::ConfinedDir& dir, const std::string& rel);
    // Sends a file from `start` out of views of the page cache; `supported`
    // is false when the file cannot be mapped and nothing was sent.
    bool send_mapped(const platform::fs::Fd& fd, std::uint64_t start, bool& supported);
    bool receive_file(const platform::fs::ConfinedDir& dir, const std::string& rel, bool append);
    bool collect(const std::string& local, bool self, bool for_control,
                 std::vector<platform::fs::DirEntry>& out);
    ListingClock listing_clock() const;
    std::string announced_address() const;
    void send_control_listing(int code, const std::string& first,
                              const std::vector<std::string>& lines, const std::string& last,
                              const std::string& recorded);
    void cmd_allo(const CommandEntry& cmd);
    void cmd_auth(const CommandEntry& cmd);
    void cmd_ccc(const CommandEntry& cmd);
    void cmd_cdup(const CommandEntry& cmd);
    void cmd_clnt(const CommandEntry& cmd);
    void cmd_csid(const CommandEntry& cmd);
    void cmd_cwd(const CommandEntry& cmd);
    void cmd_dele(const CommandEntry& cmd);
    void cmd_feat(const CommandEntry& cmd);
    void cmd_help(const CommandEntry& cmd);
    void cmd_host(const CommandEntry& cmd);
    void cmd_idle(const CommandEntry& cmd);
    void cmd_lang(const CommandEntry& cmd);
    void cmd_mdtm(const CommandEntry& cmd);
    void cmd_mfmt(const CommandEntry& cmd);
    void cmd_mkd(const CommandEntry& cmd);
    void cmd_mode(const CommandEntry& cmd);
    void cmd_noop(const CommandEntry& cmd);
    void cmd_opts(const CommandEntry& cmd);
    void cmd_pass(const CommandEntry& cmd);
    void cmd_pbsz(const CommandEntry& cmd);
    void cmd_pret(const CommandEntry& cmd);
    void cmd_prot(const CommandEntry& cmd);
    void cmd_pwd(const CommandEntry& cmd);
    void cmd_quit(const CommandEntry& cmd);
    void cmd_rein(const CommandEntry& cmd);
    void cmd_rmd(const CommandEntry& cmd);
    void cmd_rnfr(const CommandEntry& cmd);
    void cmd_rnto(const CommandEntry& cmd);
    void cmd_site(const CommandEntry& cmd);

    // SITE subcommands (site_commands.cpp).
    using SiteFn = void (Session::*)(const SiteCommandEntry&);
    friend struct SiteHandlerTable;
    bool need_site_right(const SiteCommandEntry& site);
    bool resolve_site_file(Target& t, const char* missing);
    void site_attrib(const SiteCommandEntry& site);
    void site_chgrp(const SiteCommandEntry& site);
    void site_chmod(const SiteCommandEntry& site);
    void site_dirstyle(const SiteCommandEntry& site);
    void site_exec(const SiteCommandEntry& site);
    void site_help(const SiteCommandEntry& site);
    void site_idle(const SiteCommandEntry& site);
    void site_mkdir(const SiteCommandEntry& site);
    void site_rmdir(const SiteCommandEntry& site);
    void site_utime(const SiteCommandEntry& site);
    // Runs a registered program; false when it could not be run to its end.
    bool run_program(const std::string& name, const std::vector<std::string>& args);

    // The access log entry of the command just processed.
    void write_log_entry(std::int64_t received_time);
    void cmd_size(const CommandEntry& cmd);
    void cmd_stat(const CommandEntry& cmd);
    void cmd_stru(const CommandEntry& cmd);
    void cmd_syst(const CommandEntry& cmd);
    void cmd_type(const CommandEntry& cmd);
    void cmd_user(const CommandEntry& cmd);
    void cmd_xcrc(const CommandEntry& cmd);

    void set_state(SequenceState s);
    std::string server_address_text() const;

    ServerState& server_;
    std::unique_ptr<Channel> channel_;
    const ClientId id_;
    net::Endpoint peer_;
    net::Endpoint local_;
    std::string peer_text_;

    std::atomic<std::uint32_t> thread_id_{0};
    std::atomic<bool> closing_{false};
    std::atomic<bool> finished_{false};
    bool admitted_ = false;
    mutable std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
    // Guards the fields the host may query from other threads.
    mutable std::mutex info_mutex_;
    // Guards channel_ against request_close() while the thread ends.
    std::mutex channel_mutex_;
    // Guards data_ and passive_ against request_close().
    std::mutex data_mutex_;

    LineReader reader_{kCommandLineLimits};
    CommandPacer pacer_;
    CommandLine line_;
    const CommandEntry* current_ = nullptr;
    // The SITE subcommand being run, whose path argument follows its own words.
    const SiteCommandEntry* site_ = nullptr;

    // Session fields.
    std::string host_name_;
    std::string client_name_;
    std::string user_name_;
    std::string password_;
    std::string home_;
    std::string current_dir_;
    std::string base_;
    platform::fs::ConfinedDir base_dir_;
    platform::fs::ConfinedDir host_dir_;  // "/" for host-set paths
    SequenceState state_ = SequenceState::Idle;
    std::string rename_from_;
    const platform::fs::ConfinedDir* rename_from_dir_ = nullptr;
    bool rename_from_is_dir_ = false;
    int login_limit_ = 0;
    int idle_limit_ = 0;
    int failed_logins_ = 0;
    int bad_commands_ = 0;
    int commands_since_connect_ = 0;
    int listing_style_ = 1;
    int transfer_type_ = kTypeImage;
    int language_ = kLocaleEnglishUs;
    bool anonymous_ = false;
    bool logged_in_ = false;
    bool utf8_ = false;
    std::atomic<bool> final_sent_{false};
    std::uint32_t rights_ = 0;
    std::uint32_t protection_ = 0;
    std::int64_t connect_ms_ = 0;
    std::atomic<std::int64_t> activity_ms_{0};
    std::int64_t connect_time_ = 0;  // seconds since 1970
    std::string file_path_;
    bool file_path_set_ = false;
    bool file_path_from_host_ = false;
    // Read by the host's transfer query while a transfer adds to it.
    std::atomic<std::uint64_t> bytes_transferred_{0};
    int transfer_direction_ = 0;
    std::int64_t command_time_ms_ = 0;
    std::uint64_t restart_offset_ = 0;
    int last_reply_code_ = 0;
    std::string last_reply_text_;
    std::unique_ptr<Acceptor> passive_;
    std::unique_ptr<Channel> data_;
    net::Endpoint active_;
    int last_passive_port_ = 0;
    bool ipv6_data_ = false;
    std::string program_name_;
    std::string program_output_;
    int program_exit_code_ = 0;
    SessionEvent pending_event_{};
    bool has_pending_event_ = false;
};

}  // namespace quill::ftpsrv
