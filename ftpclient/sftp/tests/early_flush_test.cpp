// The early flush against a scripted side server: what it asks for as an
// upload goes on, and that every kind of trouble on the side only ends the
// early flushes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/core/bytes.h"
#include "ftpclient/sftp/early_flush.h"

namespace quill::sftp {
namespace {

constexpr std::uint64_t kStep = 1000;

struct SideScript {
    bool offers_fsync = true;
    bool open_refused = false;
    bool fsync_refused = false;
    bool oversized_version = false;
    bool writes_fail = false;
    bool hold_replies = false;  // replies wait for release()
};

// The far end of a side channel: answers at once (or when released) and
// records the request types it saw.
class SideServer final : public ssh::ByteChannel {
  public:
    explicit SideServer(SideScript s) : s_(s) {}

    net::ErrorCode write(std::span<const std::uint8_t> data) override {
        if (s_.writes_fail) {
            return net::qnErrorConnectionClosed;
        }
        in_.insert(in_.end(), data.begin(), data.end());
        while (in_.size() >= 4) {
            const std::uint32_t n = crypto::load_be32(in_.data());
            if (in_.size() < 4 + std::size_t{n}) {
                break;
            }
            const Bytes packet(in_.begin() + 4, in_.begin() + 4 + n);
            in_.erase(in_.begin(), in_.begin() + 4 + n);
            answer(packet);
        }
        return 0;
    }
    net::ErrorCode read(std::span<std::uint8_t> out, std::size_t& got, int) override {
        got = std::min(out.size(), out_.size());
        std::copy_n(out_.begin(), got, out.begin());
        out_.erase(out_.begin(), out_.begin() + static_cast<long>(got));
        return 0;
    }
    std::size_t readable() const override { return out_.size(); }
    void send_eof() override { eof_ = true; }

    void release() {
        out_.insert(out_.end(), held_.begin(), held_.end());
        held_.clear();
    }
    const std::vector<std::uint8_t>& seen() const { return seen_; }
    bool eof() const { return eof_; }

  private:
    void reply(const ssh::Message& m) {
        Bytes p;
        ssh::put_string(p, m.payload());
        Bytes& to = s_.hold_replies ? held_ : out_;
        to.insert(to.end(), p.begin(), p.end());
    }
    void status(std::uint32_t id, std::uint32_t code) {
        ssh::Message m(fxp::kStatus);
        m.u32(id).u32(code).string(std::string_view("")).string(std::string_view(""));
        reply(m);
    }
    void answer(const Bytes& p) {
        seen_.push_back(p[0]);
        ssh::WireReader r(std::span<const std::uint8_t>(p).subspan(1));
        std::uint32_t id = 0;
        (void)ssh::read_u32(r, id);
        switch (p[0]) {
            case fxp::kInit: {
                if (s_.oversized_version) {
                    const std::uint8_t head[] = {0x00, 0x10, 0x00, 0x00};
                    out_.insert(out_.end(), std::begin(head), std::end(head));
                    return;
                }
                ssh::Message m(fxp::kVersion);
                m.u32(3);
                m.string(ext::kPosixRename).string(std::string_view("1"));
                if (s_.offers_fsync) {
                    m.string(ext::kFsync).string(std::string_view("1"));
                }
                reply(m);
                return;
            }
            case fxp::kOpen: {
                if (s_.open_refused) {
                    status(id, status::kPermissionDenied);
                    return;
                }
                ssh::Message m(fxp::kHandle);
                m.u32(id).string(std::string_view("side-handle"));
                reply(m);
                return;
            }
            case fxp::kExtended:
                status(id, s_.fsync_refused ? status::kFailure : status::kOk);
                return;
            default:
                status(id, status::kOk);
                return;
        }
    }

    SideScript s_;
    Bytes in_;
    Bytes out_;
    Bytes held_;
    std::vector<std::uint8_t> seen_;
    bool eof_ = false;
};

// One upload's confirmed counts, in order.
void upload(EarlyFlush& flush, std::initializer_list<std::uint64_t> confirmed) {
    flush.begin("/up/file");
    for (const std::uint64_t c : confirmed) {
        flush.progress(c);
    }
    flush.end();
}

struct Case {
    const char* name;
    SideScript script;
    std::vector<std::uint8_t> seen;
    std::uint64_t flushes;
    bool failed;
};

TEST(EarlyFlush, AsksTheSideServerAsTheUploadGoesOn) {
    using namespace fxp;
    const Case cases[] = {
        // Greeting at the first step, the handle, then a flush per step
        // once the one before was answered; the handle let go at the end.
        {"flushes", {}, {kInit, kOpen, kExtended, kExtended, kClose}, 2, false},
        {"no fsync offered", {.offers_fsync = false}, {kInit}, 0, true},
        {"open refused", {.open_refused = true}, {kInit, kOpen}, 0, false},
        // One refusal ends the flushes: no more asked, nothing to close.
        {"fsync refused", {.fsync_refused = true}, {kInit, kOpen, kExtended}, 0, true},
        {"oversized reply", {.oversized_version = true}, {kInit}, 0, true},
        {"side channel gone", {.writes_fail = true}, {}, 0, true},
    };
    for (const Case& c : cases) {
        SideServer side(c.script);
        EarlyFlush flush(side, kStep);
        upload(flush, {10, kStep, kStep + 10, kStep + 20, 2 * kStep + 20, 3 * kStep, 3 * kStep});
        EXPECT_EQ(side.seen(), c.seen) << c.name;
        EXPECT_EQ(flush.flushes(), c.flushes) << c.name;
        EXPECT_EQ(flush.failed(), c.failed) << c.name;
        // Giving up closes the side channel; the main one is not touched.
        EXPECT_EQ(side.eof(), c.failed) << c.name;
        // A later upload asks nothing of a side server that is no use.
        const std::size_t before = side.seen().size();
        upload(flush, {5 * kStep, 6 * kStep});
        if (c.failed) {
            EXPECT_EQ(side.seen().size(), before) << c.name;
        }
    }
}

TEST(EarlyFlush, SmallUploadsNeverOpenTheSideChannel) {
    SideServer side({});
    EarlyFlush flush(side, kStep);
    upload(flush, {100, 500, kStep - 1});
    EXPECT_TRUE(side.seen().empty());
}

TEST(EarlyFlush, LateHandleIsClosedAndTheNextUploadOpensItsOwn) {
    SideServer side({.hold_replies = true});
    EarlyFlush flush(side, kStep);
    flush.begin("/up/a");
    flush.progress(kStep);  // INIT
    side.release();
    flush.progress(kStep);  // VERSION taken, OPEN sent; its HANDLE held
    flush.end();
    side.release();
    flush.begin("/up/b");  // the late handle is taken and closed
    flush.progress(kStep);  // OPEN for b
    side.release();
    flush.progress(kStep);  // b's handle: a flush
    flush.end();
    using namespace fxp;
    const std::vector<std::uint8_t> expected = {kInit, kOpen, kClose, kOpen, kExtended, kClose};
    EXPECT_EQ(side.seen(), expected);
    EXPECT_FALSE(flush.failed());
}

}  // namespace
}  // namespace quill::sftp
