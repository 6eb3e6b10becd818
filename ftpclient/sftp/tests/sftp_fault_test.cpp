// The SFTP client against a scripted in-memory server, for the faults a real
// server does not produce on demand.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>

#include "ftpclient/sftp/sftp_client.h"

namespace quill::sftp {
namespace {

struct Faults {
    std::uint32_t* largest_read = nullptr;        // records the largest READ length
    std::uint64_t short_reads_from = UINT64_MAX;  // READs at or past it get half
    int fail_write = -1;                          // this WRITE (0-based) fails
    bool oversized_reply = false;
    bool wrong_id = false;
    int close_after_reads = -1;                   // the connection ends after N READs
    int fail_read = -1;                           // this READ (0-based) gets a failure STATUS
    bool swap_pairs = false;                      // DATA replies come in swapped pairs
};

// A byte pipe whose far end is a small SFTP server over one in-memory file.
class ScriptedServer final : public ssh::ByteChannel {
  public:
    ScriptedServer(Bytes file, Faults faults) : file_(std::move(file)), f_(faults) {}

    net::ErrorCode write(std::span<const std::uint8_t> data) override {
        in_.insert(in_.end(), data.begin(), data.end());
        while (in_.size() >= 4) {
            const std::uint32_t n = (std::uint32_t{in_[0]} << 24) | (std::uint32_t{in_[1]} << 16) |
                                    (std::uint32_t{in_[2]} << 8) | in_[3];
            if (in_.size() < 4 + n) {
                break;
            }
            const Bytes packet(in_.begin() + 4, in_.begin() + 4 + n);
            in_.erase(in_.begin(), in_.begin() + 4 + n);
            handle(packet);
        }
        return 0;
    }
    net::ErrorCode read(std::span<std::uint8_t> out, std::size_t& got, int) override {
        if (out_.empty()) {
            flush_held();  // a reply is held back only while others can overtake it
        }
        got = std::min(out.size(), out_.size());
        std::copy(out_.begin(), out_.begin() + static_cast<long>(got), out.begin());
        out_.erase(out_.begin(), out_.begin() + static_cast<long>(got));
        if (got == 0 && !closed_) {
            ++starved_;
            return net::qnErrorOperationTimeout;  // nothing will come: never wait
        }
        return 0;
    }
    // Reads the client made with nothing on the way: a wait for a reply
    // that can never come (a real server's client would sit out its time-out).
    int starved() const { return starved_; }
    std::size_t readable() const override { return out_.size(); }
    void send_eof() override {}

    const Bytes& file() const { return file_; }

  private:
    void reply(ssh::Message m) {
        if (closed_) {
            return;
        }
        Bytes p;
        ssh::put_string(p, m.payload());
        out_.insert(out_.end(), p.begin(), p.end());
    }
    void status(std::uint32_t id, std::uint32_t code) {
        ssh::Message m(fxp::kStatus);
        m.u32(id).u32(code).string(std::string_view("")).string(std::string_view(""));
        reply(std::move(m));
    }
    void handle(const Bytes& p) {
        ssh::WireReader r(std::span<const std::uint8_t>(p).subspan(1));
        std::uint32_t id = 0;
        (void)ssh::read_u32(r, id);
        const std::uint32_t answer_id = f_.wrong_id ? id + 1000 : id;
        switch (p[0]) {
            case fxp::kOpen: {
                if (f_.oversized_reply) {
                    const std::uint8_t head[] = {0x00, 0x09, 0x27, 0xc0};  // 600000
                    out_.insert(out_.end(), std::begin(head), std::end(head));
                    return;
                }
                ssh::Message m(fxp::kHandle);
                m.u32(answer_id).string(std::string_view("h"));
                reply(std::move(m));
                return;
            }
            case fxp::kRead: {
                std::span<const std::uint8_t> h;
                (void)ssh::read_string(r, h);
                std::uint32_t hi = 0, lo = 0, len = 0;
                (void)ssh::read_u32(r, hi);
                (void)ssh::read_u32(r, lo);
                (void)ssh::read_u32(r, len);
                if (f_.largest_read != nullptr) {
                    *f_.largest_read = std::max(*f_.largest_read, len);
                }
                const int this_read = reads_++;
                if (this_read == f_.close_after_reads) {
                    closed_ = true;
                    return;
                }
                if (this_read == f_.fail_read) {
                    status(answer_id, status::kFailure);
                    return;
                }
                const std::uint64_t at = (std::uint64_t{hi} << 32) | lo;
                if (at >= file_.size()) {
                    flush_held();
                    status(answer_id, status::kEof);
                    return;
                }
                std::size_t n = std::min<std::uint64_t>(len, file_.size() - at);
                if (at >= f_.short_reads_from) {
                    n = std::max<std::size_t>(n / 2, 1);
                }
                ssh::Message m(fxp::kData);
                m.u32(answer_id).string(
                    std::span<const std::uint8_t>(file_).subspan(static_cast<std::size_t>(at), n));
                if (f_.swap_pairs && !held_) {
                    held_ = std::move(m);
                    return;
                }
                reply(std::move(m));
                flush_held();
                return;
            }
            case fxp::kWrite: {
                std::span<const std::uint8_t> h;
                std::span<const std::uint8_t> data;
                std::uint32_t hi = 0, lo = 0;
                (void)ssh::read_string(r, h);
                (void)ssh::read_u32(r, hi);
                (void)ssh::read_u32(r, lo);
                (void)ssh::read_string(r, data);
                if (writes_++ == f_.fail_write) {
                    status(answer_id, status::kFailure);
                    return;
                }
                const std::uint64_t at = (std::uint64_t{hi} << 32) | lo;
                if (file_.size() < at + data.size()) {
                    file_.resize(at + data.size());
                }
                std::copy(data.begin(), data.end(), file_.begin() + static_cast<long>(at));
                status(answer_id, status::kOk);
                return;
            }
            default:
                flush_held();
                status(answer_id, status::kOk);
                return;
        }
    }
    void flush_held() {
        if (held_) {
            reply(std::move(*held_));
            held_.reset();
        }
    }

    Bytes file_;
    Faults f_;
    Bytes in_;
    std::deque<std::uint8_t> out_;
    int reads_ = 0;
    int writes_ = 0;
    bool closed_ = false;
    int starved_ = 0;
    std::optional<ssh::Message> held_;
};

Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>((i * 131) >> 3);
    }
    return b;
}

struct DownloadCase {
    const char* name;
    Faults faults;
    net::ErrorCode expected;
};

TEST(SftpFaults, Downloads) {
    const Bytes file = pattern(300000);
    const DownloadCase cases[] = {
        {"plain", {}, 0},
        {"short_reads_are_completed", {.short_reads_from = 70000}, 0},
        {"oversized_reply", {.oversized_reply = true}, net::qnErrorInvalidPacketSize},
        {"unknown_reply_id", {.wrong_id = true}, net::qnErrorInvalidPacketId},
        {"server_closes_mid_transfer", {.close_after_reads = 5}, net::qnErrorConnectionClosed},
        {"replies_out_of_order", {.swap_pairs = true}, 0},
        {"short_reads_out_of_order", {.short_reads_from = 70000, .swap_pairs = true}, 0},
        {"failure_mid_transfer", {.fail_read = 3}, net::qnErrorServerTransactionFailed},
    };
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(file, c.faults);
        SftpClient client(server, 1000);
        Bytes got;
        const net::ErrorCode e = client.download(
            "/f", 0,
            [&](std::span<const std::uint8_t> d) {
                got.insert(got.end(), d.begin(), d.end());
                return true;
            },
            nullptr);
        EXPECT_EQ(e, c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(got, file);
        } else {
            EXPECT_LT(got.size(), file.size());
        }
        if (!c.faults.wrong_id && c.faults.close_after_reads < 0 && !c.faults.oversized_reply) {
            // Every reply was taken, the failed one included: none is waited for.
            EXPECT_EQ(server.starved(), 0);
        }
    }
}

TEST(SftpFaults, SmallTransfersAskFor8KiB) {
    const Bytes file = pattern(100000);
    for (const bool small : {false, true}) {
        std::uint32_t largest = 0;
        ScriptedServer server(file, {.largest_read = &largest});
        SftpClient client(server, 1000);
        if (small) {
            client.use_small_transfers();
        }
        Bytes got;
        ASSERT_EQ(client.download("/f", 0,
                                  [&](std::span<const std::uint8_t> d) {
                                      got.insert(got.end(), d.begin(), d.end());
                                      return true;
                                  },
                                  nullptr),
                  0u);
        EXPECT_EQ(got, file);
        EXPECT_EQ(largest, small ? 8192u : kReadSize);
    }
}

TEST(SftpFaults, UploadSucceedsOnlyWhenEveryWriteIsConfirmed) {
    const Bytes data = pattern(200000);
    for (const int fail : {-1, 0, 3}) {
        SCOPED_TRACE(fail);
        ScriptedServer server({}, {.fail_write = fail});
        SftpClient client(server, 1000);
        std::size_t pos = 0;
        const net::ErrorCode e = client.upload(
            "/f", open_flags::kWrite | open_flags::kCreate, 0,
            [&](std::span<std::uint8_t> buf) {
                const std::size_t n = std::min(buf.size(), data.size() - pos);
                std::copy(data.begin() + static_cast<long>(pos),
                          data.begin() + static_cast<long>(pos + n), buf.begin());
                pos += n;
                return static_cast<long>(n);
            },
            nullptr);
        if (fail < 0) {
            EXPECT_EQ(e, 0u);
            EXPECT_EQ(server.file(), data);
        } else {
            EXPECT_EQ(e, net::qnErrorServerTransactionFailed);
            EXPECT_EQ(client.last_status(), 4);
        }
    }
}

}  // namespace
}  // namespace quill::sftp
