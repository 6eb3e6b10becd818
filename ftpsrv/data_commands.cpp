// Data connections (PORT, EPRT, PASV, EPSV), transfers (RETR, STOR, STOU,
// APPE, REST, ABOR) and listings (LIST, NLST, MLSD, MLST, STAT with a path).
#include <cerrno>
#include <ctime>
#include <memory>
#include <new>

#include "ftpsrv/listing.h"
#include "ftpsrv/session.h"
#include "ftpsrv/text.h"
#include "netfoundation/errors.h"
#include "platform/fs/mapped_view.h"
#include "platform/random/os_random.h"

namespace quill::ftpsrv {

namespace {

using platform::fs::EntryKind;

// Waits for a client's data connection and for each block it sends.
constexpr int kDataTimeoutMs = 20000;
constexpr int kDataIdleTimeoutMs = 60000;
constexpr std::size_t kTransferBlock = 128 * 1024;
// Bytes of a file mapped at a time for an encrypted download: few enough
// map calls, and little address space per session. Windows start at
// multiples of their size, so that sessions sending the same file side by
// side open the same windows and share their mappings.
constexpr std::uint64_t kMapWindow = 16 << 20;
// Plaintext handed to the TLS layer per write: what a data channel queues
// as ciphertext before it sends, so a block costs one send.
constexpr std::size_t kMappedBlock = 1024 * 1024;
// Uploads are taken in large blocks: every receive call returns the window
// to the client, so fewer, larger calls mean fewer window updates and fewer
// file writes for the same bytes.
constexpr std::size_t kReceiveBlock = 1024 * 1024;
constexpr int kLowestDataPort = 1025;

// A block for file data that starts on a page. The kernel's copy runs about
// three times slower (0.5 s instead of 0.15 s per GiB, measured here) when
// the destination sits a few bytes past the source's place in its page, and
// a vector of a transfer block's size starts 16 bytes past a page start,
// just behind the page-aligned file data it is read from.
class AlignedBlock final {
  public:
    explicit AlignedBlock(std::size_t size)
        : data_(static_cast<std::uint8_t*>(::operator new(size, kAlign))), size_(size) {}
    std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

  private:
    static constexpr std::align_val_t kAlign{4096};
    struct Free {
        void operator()(std::uint8_t* p) const { ::operator delete(p, kAlign); }
    };
    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t size_;
};

const char* family_list(std::int32_t family) {
    return family == net::kFamilyIPv4 ? "1" : (family == net::kFamilyIPv6 ? "2" : "1,2");
}

// Splits "LIST -la dir" style options off: leading words that start with "-".
std::size_t first_non_option(const CommandLine& line) {
    std::size_t i = 1;
    while (i < line.words.size() && line.words[i].size() > 1 && line.words[i][0] == '-') {
        ++i;
    }
    return i;
}

}  // namespace

void Session::close_data() {
    std::lock_guard lock(data_mutex_);
    passive_.reset();
    data_.reset();
}

void Session::set_data_channel(std::unique_ptr<Channel> ch) {
    std::lock_guard lock(data_mutex_);
    data_ = std::move(ch);
}

void Session::set_passive(std::unique_ptr<Acceptor> acc) {
    std::lock_guard lock(data_mutex_);
    passive_ = std::move(acc);
}

void Session::cmd_port(const CommandEntry&) {
    if (family() == net::kFamilyIPv6) {
        reply(502, "PORT not supported for IPv6, use EPRT instead");
        return;
    }
    close_data();
    ipv6_data_ = false;
    set_state(SequenceState::Idle);
    int nums[6] = {0, 0, 0, 0, 0, 0};
    int count = 0;
    const std::string& p = line_.words[1];
    std::size_t i = 0;
    while (i < p.size()) {
        if (count >= 6 || p[i] < '0' || p[i] > '9') {
            reply(501);
            return;
        }
        int v = 0;
        std::size_t digits = 0;
        while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
            v = v * 10 + (p[i] - '0');
            if (++digits > 3 || v > 255) {
                reply(501);
                return;
            }
            ++i;
        }
        nums[count++] = v;
        if (i < p.size()) {
            if (p[i] != ',') {
                reply(501);
                return;
            }
            ++i;
        }
    }
    int port = nums[4] * 256 + nums[5];
    if (port < kLowestDataPort || port > 65535) {
        reply(502, strf("Invalid port number %d", port));
        return;
    }
    net::Endpoint ep;
    ep.address =
        net::ipv4_address(static_cast<std::uint8_t>(nums[0]), static_cast<std::uint8_t>(nums[1]),
                          static_cast<std::uint8_t>(nums[2]), static_cast<std::uint8_t>(nums[3]));
    ep.port = static_cast<std::uint16_t>(port);
    if (!server_.foreign_data_peers && !(ep.address == peer_.address)) {
        reply(504, "Data connections may only go to the client's own address");
        return;
    }
    active_ = ep;
    set_state(SequenceState::ActiveAddressSet);
    reply(200);
}

void Session::cmd_eprt(const CommandEntry&) {
    close_data();
    ipv6_data_ = false;
    set_state(SequenceState::Idle);
    std::string p = to_upper(clip(line_.words[1], 127));
    if (p.empty()) {
        reply(501);
        return;
    }
    char d = p[0];
    bool bad_delim = d < '!' || d > '~' || d == '.' || d == ':' || (d >= '0' && d <= '9') ||
                     (d >= 'A' && d <= 'F');
    if (bad_delim) {
        reply(501);
        return;
    }
    std::size_t a = p.find(d, 1);
    std::size_t b = a == std::string::npos ? a : p.find(d, a + 1);
    std::size_t c = b == std::string::npos ? b : p.find(d, b + 1);
    if (c == std::string::npos) {
        reply(501);
        return;
    }
    std::string proto = p.substr(1, a - 1);
    std::string addr = p.substr(a + 1, b - a - 1);
    std::string port_text = p.substr(b + 1, c - b - 1);
    int port = all_digits(port_text) && port_text.size() <= 5 ? std::stoi(port_text) : -1;
    if (port < kLowestDataPort || port > 65535) {
        reply(502, strf("Invalid port number %d", port < 0 ? 0 : port));
        return;
    }
    std::int32_t asked = proto == "1" ? net::kFamilyIPv4 : (proto == "2" ? net::kFamilyIPv6 : 0);
    if (asked != family()) {
        reply(522,
              strf("Network protocol not supported, use (%s)", family_list(family())));
        return;
    }
    net::Endpoint ep;
    if (net::parse_address(addr, asked, ep.address) < 0) {
        reply(501);
        return;
    }
    ep.port = static_cast<std::uint16_t>(port);
    if (!server_.foreign_data_peers && !(ep.address == peer_.address)) {
        reply(504, "Data connections may only go to the client's own address");
        return;
    }
    active_ = ep;
    ipv6_data_ = asked == net::kFamilyIPv6;
    set_state(SequenceState::ActiveAddressSet);
    reply(200);
}

bool Session::open_passive() {
    int lo = server_.min_port;
    int hi = server_.max_port;
    int span = hi - lo + 1;
    int port = 0;
    if (last_passive_port_ == 0) {
        // The first port comes from the system's random source, so that
        // data ports cannot be predicted from the connect time.
        std::uint8_t r[4] = {};
        std::uint32_t v = platform::random::fill_os_random(r)
                              ? (std::uint32_t(r[0]) | std::uint32_t(r[1]) << 8 |
                                 std::uint32_t(r[2]) << 16 | std::uint32_t(r[3]) << 24)
                              : platform::random::tick_count();
        port = lo + static_cast<int>(v % static_cast<std::uint32_t>(span));
    } else {
        port = last_passive_port_ >= hi ? lo : last_passive_port_ + 1;
    }
    std::string bind_to = net::format_address(local_.address);
    // One pass over the range, then give up.
    for (int tries = 0; tries < span; ++tries) {
        std::uint32_t err = 0;
        auto acc = open_acceptor(bind_to, port, 1, err);
        if (acc) {
            acc->use_bulk_buffers();
            set_passive(std::move(acc));
            last_passive_port_ = port;
            return true;
        }
        port = port >= hi ? lo : port + 1;
    }
    return false;
}

std::string Session::announced_address() const {
    if (server_.has(ftpServerExternal)) {
        net::AddressRecord external;
        {
            // The host may replace it while sessions run.
            std::lock_guard lock(server_.sessions_mutex);
            external = server_.external_address;
        }
        if (!external.empty()) {
            return net::format_address(external);
        }
    }
    return net::format_address(local_.address);
}

void Session::cmd_pasv(const CommandEntry&) {
    if (family() == net::kFamilyIPv6) {
        reply(502, "PASV not supported for IPv6, use EPSV instead");
        return;
    }
    close_data();
    ipv6_data_ = false;
    set_state(SequenceState::PassiveListening);
    if (!open_passive()) {
        set_state(SequenceState::Idle);
        reply(425, "Unable to build data connection");
        return;
    }
    std::string text = strf("%s,%d,%d", announced_address().c_str(), last_passive_port_ / 256,
                            last_passive_port_ % 256);
    for (auto& ch : text) {
        if (ch == '.') {
            ch = ',';
        }
    }
    reply(227, strf("Entering passive mode (%s)", text.c_str()));
}

void Session::cmd_epsv(const CommandEntry&) {
    close_data();
    std::int32_t want = family();
    if (line_.params() > 1) {
        reply(501);
        return;
    }
    if (line_.params() == 1) {
        const std::string& p = line_.words[1];
        if (iequals(p, "ALL")) {
            reply(200);
            return;
        }
        want = p == "1" ? net::kFamilyIPv4 : (p == "2" ? net::kFamilyIPv6 : 0);
    }
    if (want != family()) {
        reply(522,
              strf("Network protocol not supported, use (%s)", family_list(family())));
        return;
    }
    ipv6_data_ = want == net::kFamilyIPv6;
    set_state(SequenceState::PassiveListening);
    if (!open_passive()) {
        set_state(SequenceState::Idle);
        reply(425, "Unable to build data connection");
        return;
    }
    reply(229, strf("Entering extended passive mode (|||%d|)", last_passive_port_));
}

void Session::cmd_rest(const CommandEntry&) {
    const std::string& p = line_.words[1];
    if (!all_digits(p) || p.size() > 19) {
        reply(501);
        return;
    }
    restart_offset_ = std::stoull(p);
    reply(350, strf("Restarting at %llu", static_cast<unsigned long long>(restart_offset_)));
}

void Session::cmd_abor(const CommandEntry&) {
    set_state(SequenceState::Idle);
    close_data();
    reply(226, "Abort successful");
}

// Connects an active data connection now (state 3); a passive one is
// accepted when the transfer starts.
bool Session::prepare_data() {
    if (state_ == SequenceState::ActiveAddressSet && !data_) {
        std::uint32_t err = 0;
        set_data_channel(connect_channel(active_, kDataTimeoutMs, err));
        return data_ != nullptr;
    }
    return data_ != nullptr || passive_ != nullptr;
}

// Only the client itself may connect to its passive port; anyone else's
// connection is dropped and the port stays open for the client.
bool Session::adopt_data_channel(std::unique_ptr<Channel> ch) {
    if (!server_.foreign_data_peers && !(ch->peer_endpoint().address == peer_.address)) {
        return false;
    }
    set_data_channel(std::move(ch));
    set_passive(nullptr);
    return true;
}

// Runs the data connection's handshake when PROT P asks for one. A
// connection that was secured before the client switched to PROT C is
// refused rather than sending records it would store as the file.
bool Session::secure_data_channel() {
    bool ok = true;
    if ((protection_ & 2) == 0) {
        ok = !data_->tls_started();
    } else if (!data_->tls_active() &&
               data_->start_tls(server_.credentials, kDataTimeoutMs, true) != 0) {
        ok = false;
    } else if (server_.require_tls_reuse && !data_->tls_resumed()) {
        ok = false;
    }
    if (!ok) {
        set_data_channel(nullptr);
    }
    return ok;
}

bool Session::accept_data() {
    if (!data_ && passive_) {
        auto deadline = now_ms() + kDataTimeoutMs;
        while (!closing_ && !data_) {
            int left = static_cast<int>(deadline - now_ms());
            if (left <= 0) {
                return false;
            }
            std::unique_ptr<Channel> ch;
            if (passive_->accept(ch, left) != IoStatus::Ok) {
                return false;
            }
            adopt_data_channel(std::move(ch));
        }
    }
    if (!data_) {
        return false;
    }
    data_->use_bulk_buffers();
    return secure_data_channel();
}

// Clients that open the data connection and start its handshake at once,
// then send TYPE, SIZE and RETR, may wait for the handshake's answer before
// they look at the control replies again (curl does, and wakes only on its
// own timers, 0.2 to 1 s later). So a connection that has arrived is taken
// between commands, and a handshake the client has already begun is
// answered as far as it can be without waiting; the transfer completes it.
// A client that waits for the 150 reply before it starts the handshake has
// sent nothing yet and is served at the transfer, as before.
void Session::pick_up_data_connection() {
    if (!data_ && passive_) {
        std::unique_ptr<Channel> ch;
        if (passive_->accept(ch, 0) != IoStatus::Ok || !adopt_data_channel(std::move(ch))) {
            return;
        }
    }
    // The connection may have come before its first bytes: they are looked
    // for again at each command until the transfer.
    if (data_ && (protection_ & 2) != 0 && !data_->tls_started() && data_->input_waiting() &&
        data_->begin_tls(server_.credentials) != 0) {
        set_data_channel(nullptr);
    }
}

bool Session::send_file(const platform::fs::ConfinedDir& dir, const std::string& rel) {
    set_state(SequenceState::Sending);
    {
        std::lock_guard lock(info_mutex_);
        transfer_direction_ = 0;
    }
    bytes_transferred_ = 0;
    platform::fs::Fd fd;
    if (!accept_data() || dir.open_read(rel, fd) != 0) {
        return false;
    }
    // With locked files no other session reads or writes it meanwhile.
    if (server_.has(ftpServerLockFiles) && platform::fs::lock_exclusive(fd) != 0) {
        return false;
    }
    std::uint64_t start = 0;
    if (restart_offset_ > 0) {
        std::uint64_t size = 0;
        platform::fs::file_size(fd, size);
        start = restart_offset_ < size ? restart_offset_ : size;
        if (platform::fs::seek_to(fd, start) != 0) {
            return false;
        }
    }
    if (transfer_type_ == kTypeImage) {
        // The kernel moves the bytes when the channel allows it (no TLS).
        bool supported = false;
        std::uint64_t sent = 0;
        bool ok = data_->send_file(fd, start, sent, supported);
        bytes_transferred_ += sent;
        if (supported) {
            return ok;
        }
        ok = send_mapped(fd, start, supported);
        if (supported) {
            return ok;
        }
    }
    AlignedBlock buf(kTransferBlock);
    std::string converted;
    std::uint8_t last = 0;
    for (;;) {
        std::size_t got = 0;
        if (platform::fs::read_some(fd, buf.data(), buf.size(), got) != 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (transfer_type_ == kTypeAscii) {
            converted.clear();
            ascii_convert(buf.data(), got, converted, last);
            if (!data_->write(converted)) {
                return false;
            }
            bytes_transferred_ += converted.size();
        } else {
            if (!data_->write(buf.data(), got)) {
                return false;
            }
            bytes_transferred_ += got;
        }
    }
}

// Where the kernel cannot move the bytes itself (TLS), the channel encrypts
// them straight from the page cache: reading them into a buffer first
// costs about a third of such a transfer's CPU time.
bool Session::send_mapped(const platform::fs::Fd& fd, std::uint64_t start, bool& supported) {
    supported = true;
    std::uint64_t pos = start;
    for (;;) {
        // Asked again per window, so a file that grows while it is sent is
        // sent whole, as a reading loop would.
        std::uint64_t size = 0;
        if (platform::fs::file_size(fd, size) != 0) {
            return false;
        }
        if (pos >= size) {
            return true;
        }
        const std::uint64_t window = pos - pos % kMapWindow;
        std::size_t len = static_cast<std::size_t>(std::min(size - window, kMapWindow));
        platform::fs::MappedView view;
        if (view.open(fd, window, len) != 0) {
            // Not every file can be mapped; the reading loop goes on from here.
            supported = platform::fs::seek_to(fd, pos) != 0;
            return false;
        }
        for (std::size_t off = static_cast<std::size_t>(pos - window); off < len;
             off += kMappedBlock) {
            std::size_t n = std::min(kMappedBlock, len - off);
            bool ok = data_->write(view.data() + off, n);
            if (view.cut()) {
                // The file was cut short under us and zeros went out for the
                // lost bytes: the client must not take this for the file.
                data_->set_abortive_close();
                return false;
            }
            if (!ok) {
                return false;
            }
            bytes_transferred_ += n;
        }
        pos = window + len;
    }
}

bool Session::receive_file(const platform::fs::ConfinedDir& dir, const std::string& rel,
                           bool append) {
    set_state(SequenceState::Receiving);
    {
        std::lock_guard lock(info_mutex_);
        transfer_direction_ = append ? 2 : 1;
    }
    bytes_transferred_ = 0;
    if (!accept_data()) {
        return false;
    }
    platform::fs::Status st;
    if (dir.stat(rel, st) != 0) {
        return false;
    }
    if (st.kind == EntryKind::File && st.read_only) {
        return false;
    }
    platform::fs::Fd fd;
    if (dir.open_write(rel, false, fd) != 0) {
        return false;
    }
    if (server_.has(ftpServerLockFiles) && platform::fs::lock_exclusive(fd) != 0) {
        return false;
    }
    // Emptied only once the lock is held, so a locked reader never sees a
    // file cut under it.
    if (!append && restart_offset_ == 0 && platform::fs::truncate_at(fd, 0) != 0) {
        return false;
    }
    std::uint64_t end = 0;
    if (platform::fs::seek_end(fd, end) != 0) {
        return false;
    }
    if (!append && restart_offset_ > 0 && restart_offset_ < end) {
        if (platform::fs::truncate_at(fd, restart_offset_) != 0 ||
            platform::fs::seek_to(fd, restart_offset_) != 0) {
            return false;
        }
    }
    AlignedBlock buf(kReceiveBlock);
    std::string converted;
    std::uint8_t last = 0;
    // A protected channel hands over one record (16 KiB at most) per read;
    // what has already arrived is gathered so the file gets whole blocks.
    const bool gather = data_->tls_active();
    for (;;) {
        std::size_t got = 0;
        IoStatus s = data_->read(buf.data(), buf.size(), kDataIdleTimeoutMs, got);
        if (s == IoStatus::Closed) {
            return true;
        }
        if (s != IoStatus::Ok) {
            return false;
        }
        IoStatus more = IoStatus::Timeout;
        while (gather && got < buf.size()) {
            std::size_t n = 0;
            more = data_->read_now(buf.data() + got, buf.size() - got, n);
            if (more != IoStatus::Ok) {
                break;
            }
            got += n;
        }
        if (transfer_type_ == kTypeAscii) {
            converted.clear();
            ascii_convert(buf.data(), got, converted, last);
            if (platform::fs::write_all(fd, converted.data(), converted.size()) != 0) {
                return false;
            }
            bytes_transferred_ += converted.size();
        } else {
            if (platform::fs::write_all(fd, buf.data(), got) != 0) {
                return false;
            }
            bytes_transferred_ += got;
        }
        if (more == IoStatus::Closed) {
            return true;
        }
        if (more != IoStatus::Ok && more != IoStatus::Timeout) {
            return false;
        }
    }
}

void Session::abandon_data_setup() {
    // A transfer refused before it starts uses up the data address or the
    // passive socket set up for it: the client has given that connection
    // up, and a set-up left pending would refuse RNFR until the next
    // transfer.
    if (state_ == SequenceState::ActiveAddressSet || state_ == SequenceState::PassiveListening) {
        close_data();
        set_state(SequenceState::Idle);
    }
}

void Session::end_transfer() {
    close_data();
    set_state(SequenceState::Idle);
    restart_offset_ = 0;
    activity_ms_ = now_ms();
}

void Session::cmd_retr(const CommandEntry& cmd) {
    if (!need_right(ftpAccessRead, cmd)) {
        return;
    }
    Target t;
    if (!resolve_target(t, 553, {})) {
        abandon_data_setup();
        return;
    }
    if (t.stat_error != 0 && t.stat_error != ENOENT) {
        abandon_data_setup();
        reply(550, "Access denied");
        return;
    }
    if (t.status.kind == EntryKind::Missing) {
        abandon_data_setup();
        reply(550, "No such file or directory");
        return;
    }
    if (t.status.kind != EntryKind::File) {
        abandon_data_setup();
        reply(550, "Access denied");
        return;
    }
    if (!prepare_data()) {
        end_transfer();
        reply(425, "Unable to build data connection");
        return;
    }
    reply(150, strf("Opening data connection for %s", line_.words[1].c_str()));
    final_sent_ = false;
    bool ok = send_file(*t.dir, t.rel);
    end_transfer();
    if (!ok) {
        reply(425);
        return;
    }
    reply(226, "Transfer complete");
    pending_event_ = SessionEvent::SessionDownload;
    has_pending_event_ = true;
}

void Session::cmd_stor(const CommandEntry& cmd) {
    bool append = cmd.name == "APPE";
    bool unique = cmd.name == "STOU";
    if (!need_right(append ? ftpAccessAppend : ftpAccessWrite, cmd)) {
        return;
    }
    if (unique) {
        platform::fs::Status cur;
        std::string cur_rel;
        if (!to_confined(current_dir_, cur_rel) || base_dir_.stat(cur_rel, cur) != 0 ||
            cur.kind != EntryKind::Directory) {
            abandon_data_setup();
            reply(550, "Unable to create unique filename");
            return;
        }
        std::uint32_t n = platform::random::tick_count() | 0x10000000u;
        std::string name;
        for (int tries = 0; tries < 999; ++tries, ++n) {
            std::string candidate = strf("%08lx.dat", static_cast<unsigned long>(n));
            platform::fs::Status st;
            std::string rel = cur_rel.empty() ? candidate : cur_rel + "/" + candidate;
            if (base_dir_.stat(rel, st) == 0 && st.kind == EntryKind::Missing) {
                name = candidate;
                break;
            }
        }
        if (name.empty()) {
            abandon_data_setup();
            reply(550, "Unable to create unique filename");
            return;
        }
        std::lock_guard lock(info_mutex_);
        line_.words.resize(1);
        line_.words.push_back(name);
    } else if (line_.params() == 0) {
        reply(501);
        return;
    }
    Target t;
    if (!resolve_target(t, 553, {})) {
        abandon_data_setup();
        return;
    }
    if (t.stat_error != 0 || t.status.kind == EntryKind::Directory ||
        t.status.kind == EntryKind::Device || t.status.kind == EntryKind::Link) {
        abandon_data_setup();
        reply(550, "Access denied");
        return;
    }
    if (!prepare_data()) {
        end_transfer();
        reply(425, "Unable to build data connection");
        return;
    }
    reply(150, strf("Opening data connection for %s", line_.words[1].c_str()));
    final_sent_ = false;
    bool ok = receive_file(*t.dir, t.rel, append);
    end_transfer();
    if (!ok) {
        reply(425);
        return;
    }
    reply(226, "Transfer complete");
    pending_event_ = SessionEvent::SessionUpload;
    has_pending_event_ = true;
}

// Entries a listing shows for a local path: a directory's contents, or the
// entries matching the path's last component (wildcards allowed). With
// `self`, a directory stands for itself.
bool Session::collect(const std::string& local, bool self, bool for_control,
                      std::vector<platform::fs::DirEntry>& out) {
    out.clear();
    std::string rel;
    if (!to_confined(local, rel)) {
        return false;
    }
    const auto& dir = dir_for(local);
    bool hidden = server_.has(ftpServerHiddenFiles);
    platform::fs::Status st;
    if (dir.stat(rel, st) != 0) {
        return false;
    }
    auto leaf_of = [](const std::string& p) {
        auto s = p.rfind('/');
        return s == std::string::npos ? p : p.substr(s + 1);
    };
    if (st.kind == EntryKind::Directory && !self) {
        std::vector<platform::fs::DirEntry> all;
        if (dir.list(rel, all) != 0) {
            return false;
        }
        if (hidden) {
            platform::fs::DirEntry dot{".", st};
            out.push_back(dot);
            platform::fs::Status up;
            std::string parent =
                rel.find('/') == std::string::npos ? std::string() : rel.substr(0, rel.rfind('/'));
            if (!rel.empty() && dir.stat(parent, up) == 0) {
                out.push_back({"..", up});
            }
        }
        for (auto& e : all) {
            if (listed(e.name, e.status, hidden, for_control)) {
                out.push_back(std::move(e));
            }
        }
        sort_entries(out);
        return true;
    }
    if (st.kind != EntryKind::Missing) {
        std::string name = rel.empty() ? "/" : leaf_of(rel);
        // A folder's own entry is always shown; a file passes the filter.
        if ((self && st.kind == EntryKind::Directory) || listed(name, st, hidden, for_control)) {
            out.push_back({name, st});
        }
        return !out.empty();
    }
    // A pattern in the last component.
    std::string leaf = leaf_of(rel);
    if (leaf.find_first_of("*?[") == std::string::npos) {
        return false;
    }
    std::string parent =
        rel.size() > leaf.size() ? rel.substr(0, rel.size() - leaf.size() - 1) : "";
    std::vector<platform::fs::DirEntry> all;
    if (dir.list(parent, all) != 0) {
        return false;
    }
    for (auto& e : all) {
        if (platform::fs::name_matches(leaf, e.name) &&
            listed(e.name, e.status, hidden, for_control)) {
            out.push_back(std::move(e));
        }
    }
    sort_entries(out);
    return !out.empty();
}

ListingClock Session::listing_clock() const {
    ListingClock c;
    c.now = static_cast<std::int64_t>(std::time(nullptr));
    c.local_time = server_.has(ftpServerLocalTime);
    return c;
}

void Session::cmd_list(const CommandEntry& cmd) {
    if (!need_right(ftpAccessList, cmd)) {
        return;
    }
    int style = listing_style_;
    if (cmd.name == "NLST") {
        style = kStyleNames;
    } else if (cmd.name == "MLSD") {
        style = kStyleFacts + listing_style_;
    }
    // Options such as "-la" are not paths.
    std::size_t first = cmd.name == "MLSD" ? 1 : first_non_option(line_);
    if (first > 1) {
        std::lock_guard lock(info_mutex_);
        line_.words.erase(line_.words.begin() + 1, line_.words.begin() + static_cast<long>(first));
    }
    std::string local;
    if (resolve_argument(local) != PathError::None) {
        reply(553);
        return;
    }
    if (!prepare_data()) {
        end_transfer();
        reply(425, "Unable to build data connection");
        return;
    }
    reply(150, "Opening data connection for file list");
    final_sent_ = false;
    std::vector<platform::fs::DirEntry> entries;
    bool ok = accept_data() && collect(local, false, false, entries);
    if (ok) {
        set_state(SequenceState::Listing);
        ListingClock clock = listing_clock();
        std::string chunk;
        for (const auto& e : entries) {
            chunk += format_entry(e.name, e.status, style, clock);
            chunk += "\r\n";
            if (chunk.size() >= kTransferBlock) {
                ok = ok && data_->write(chunk);
                chunk.clear();
            }
        }
        ok = ok && (chunk.empty() || data_->write(chunk));
    }
    end_transfer();
    if (!ok) {
        reply(450, "No such file or directory");
        return;
    }
    reply(226, "Transfer complete");
}

// Sends a listing over the control connection framed by code lines, and
// records it as one final reply.
void Session::send_control_listing(int code, const std::string& first,
                                   const std::vector<std::string>& lines, const std::string& last,
                                   const std::string& recorded) {
    std::string out = strf("%d-%s\r\n", code, first.c_str());
    for (const auto& l : lines) {
        std::string clean;
        for (char c : l) {
            if (c >= ' ' && c <= '~') {
                clean += c;
            }
        }
        out += " " + clean + "\r\n";
    }
    out += strf("%d %s\r\n", code, last.c_str());
    send_raw(out);
    std::lock_guard lock(info_mutex_);
    final_sent_ = true;
    last_reply_code_ = code;
    last_reply_text_ = recorded;
}

void Session::cmd_mlst(const CommandEntry& cmd) {
    if (!need_right(ftpAccessList, cmd)) {
        return;
    }
    std::string local = current_dir_;
    if (line_.params() > 0 && resolve_argument(local) != PathError::None) {
        reply(553);
        return;
    }
    std::vector<platform::fs::DirEntry> entries;
    if (!collect(local, true, true, entries)) {
        reply(450, "No such file or directory");
        return;
    }
    std::vector<std::string> lines;
    ListingClock clock = listing_clock();
    for (const auto& e : entries) {
        std::string name = entries.size() == 1 && e.name != "/" ? virtual_of(local) : e.name;
        if (e.name == "/") {
            name = "/";
        }
        lines.push_back(format_entry(name, e.status, kStyleFacts + listing_style_, clock));
    }
    send_control_listing(250, strf("Start of list for %s", virtual_of(local).c_str()), lines,
                         "End of list",
                         strf("%s command successful", std::string(cmd.name).c_str()));
}

void Session::cmd_stat_path(const CommandEntry& cmd) {
    if (!need_right(ftpAccessList, cmd)) {
        return;
    }
    std::string local;
    if (resolve_argument(local) != PathError::None) {
        reply(553);
        return;
    }
    std::vector<platform::fs::DirEntry> entries;
    if (!collect(local, true, true, entries)) {
        reply(450, "No such file or directory");
        return;
    }
    std::vector<std::string> lines;
    ListingClock clock = listing_clock();
    for (const auto& e : entries) {
        lines.push_back(format_entry(e.name, e.status, listing_style_, clock));
    }
    std::string leaf = local.substr(local.rfind('/') + 1);
    send_control_listing(211, strf("Status of %s", leaf.c_str()), lines, "End of status",
                         strf("%s command successful", std::string(cmd.name).c_str()));
}

}  // namespace quill::ftpsrv
