// The SFTP client over a plain pipe pair to OpenSSH's sftp-server run as a
// child: no network and no SSH, only the file transfer protocol, against a
// scratch folder. Skipped when the server is not installed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "ftpclient/sftp/early_flush.h"
#include "ftpclient/sftp/sftp_client.h"
#include "ftpclient/sftp/listing_filter.h"
#include "ftpclient/sftp/sftp_stream.h"

extern char** environ;

namespace quill::sftp {
namespace {

namespace fs = std::filesystem;

constexpr const char* kServer = "/usr/lib/openssh/sftp-server";

class ServerPipe final : public ssh::ByteChannel {
  public:
    ServerPipe() {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        char* argv[] = {const_cast<char*>(kServer), nullptr};
        if (posix_spawn(&pid_, kServer, &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        out_ = to_child[1];
        in_ = from_child[0];
    }
    ~ServerPipe() override {
        close(out_);
        close(in_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0; }

    net::ErrorCode write(std::span<const std::uint8_t> data) override {
        while (!data.empty()) {
            const ssize_t n = ::write(out_, data.data(), data.size());
            if (n <= 0) {
                return net::qnErrorConnectionClosed;
            }
            data = data.subspan(static_cast<std::size_t>(n));
        }
        return 0;
    }
    net::ErrorCode read(std::span<std::uint8_t> out, std::size_t& got, int timeout_ms) override {
        got = 0;
        pollfd p{in_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) {
            return net::qnErrorOperationTimeout;
        }
        const ssize_t n = ::read(in_, out.data(), out.size());
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
        return 0;
    }
    std::size_t readable() const override {
        int n = 0;
        return ioctl(in_, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    void send_eof() override {}

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
};

Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(gen());
    }
    return b;
}

Bytes slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void spill(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class SftpPipe : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kServer, X_OK) != 0) {
            GTEST_SKIP() << "no " << kServer;
        }
        dir_ = fs::temp_directory_path() / ("sftp-pipe-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_TRUE(pipe_.running());
        ASSERT_EQ(client_.init(), 0u);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }

    net::ErrorCode upload(const std::string& name, const Bytes& data) {
        std::size_t pos = 0;
        return client_.upload(
            at(name), open_flags::kWrite | open_flags::kCreate | open_flags::kTruncate, 0,
            [&](std::span<std::uint8_t> buf) {
                const std::size_t n = std::min(buf.size(), data.size() - pos);
                std::copy_n(data.begin() + static_cast<long>(pos), n, buf.begin());
                pos += n;
                return static_cast<long>(n);
            },
            {});
    }

    fs::path dir_;
    ServerPipe pipe_;
    SftpClient client_{pipe_, 10000};
};

TEST_F(SftpPipe, ExtensionsAndLimitsShapeTheRequests) {
    for (std::string_view name : {ext::kPosixRename, ext::kStatvfs, ext::kFsync, ext::kLimits,
                                  ext::kHardlink}) {
        EXPECT_TRUE(client_.has_extension(name)) << name;
    }
    // The server's limits allow more than the 32 KiB default.
    EXPECT_GT(client_.read_size(), kReadSize);
    EXPECT_GE(client_.read_window(), kReadWindow);
    EXPECT_GE(client_.write_size(), kWriteSize);
    EXPECT_LE(client_.read_size() + kPacketOverhead, kMaxPacket);
}

TEST_F(SftpPipe, TransfersBothWays) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{client_.read_size()},
                             std::size_t{5 * 1024 * 1024 + 321}}) {
        const Bytes data = random_bytes(size, static_cast<unsigned>(size));
        ASSERT_EQ(upload("f", data), 0u) << size;
        EXPECT_EQ(slurp(dir_ / "f"), data) << size;
        Bytes back;
        ASSERT_EQ(client_.download(at("f"), 0,
                                   [&](std::span<const std::uint8_t> d) {
                                       back.insert(back.end(), d.begin(), d.end());
                                       return true;
                                   },
                                   {}),
                  0u);
        EXPECT_EQ(back, data) << size;
    }
}

// A second sftp-server flushes the file through a handle of its own while
// the first writes it (the server takes a flush on a handle opened for
// reading).
TEST_F(SftpPipe, EarlyFlushesRunOnASecondServer) {
    ServerPipe side;
    ASSERT_TRUE(side.running());
    EarlyFlush flush(side, 256 * 1024);
    client_.set_early_flush(&flush);
    const Bytes data = random_bytes(12 * 1024 * 1024 + 5, 12);
    ASSERT_EQ(upload("big", data), 0u);
    EXPECT_EQ(slurp(dir_ / "big"), data);
    // The last answers are taken when the next upload starts.
    for (int i = 0; i < 50 && flush.flushes() == 0 && !flush.failed(); ++i) {
        usleep(20000);
        flush.begin(at("big"));
        flush.end();
    }
    EXPECT_GT(flush.flushes(), 0u);
    EXPECT_FALSE(flush.failed());
    client_.set_early_flush(nullptr);
}

TEST_F(SftpPipe, ReadAheadStreamsTheFileInOrder) {
    const Bytes data = random_bytes(3 * 1024 * 1024 + 7, 7);
    spill(dir_ / "s", data);
    for (std::uint64_t from : {std::uint64_t{0}, std::uint64_t{1000001}}) {
        Bytes handle;
        ASSERT_EQ(client_.open_file(at("s"), open_flags::kRead, handle), 0u);
        ReadAhead stream(client_, handle, from);
        Bytes got;
        Bytes block;
        do {
            ASSERT_EQ(stream.next(block), 0u);
            got.insert(got.end(), block.begin(), block.end());
        } while (!block.empty());
        EXPECT_TRUE(stream.done());
        EXPECT_EQ(stream.close(), 0u);
        EXPECT_EQ(got, Bytes(data.begin() + static_cast<long>(from), data.end()));
    }
}

TEST_F(SftpPipe, RenameReplacesAndLinksAndCopies) {
    spill(dir_ / "a", Bytes{'A'});
    spill(dir_ / "b", Bytes{'B'});
    ASSERT_EQ(client_.rename(at("a"), at("b")), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    EXPECT_EQ(slurp(dir_ / "b"), Bytes{'A'});
    ASSERT_EQ(client_.hardlink(at("b"), at("c")), 0u);
    EXPECT_EQ(fs::hard_link_count(dir_ / "b"), 2u);
    FileSystemInfo info;
    ASSERT_EQ(client_.statvfs(dir_.string(), info), 0u);
    EXPECT_GT(info.block_size, 0u);
    EXPECT_GT(info.max_name, 0u);
    // copy-data is newer than this server: refused without a request.
    if (!client_.has_extension(ext::kCopyData)) {
        EXPECT_EQ(client_.copy_file(at("b"), at("d")), net::qnErrorOperationNotSupported);
    } else {
        ASSERT_EQ(client_.copy_file(at("b"), at("d")), 0u);
        EXPECT_EQ(slurp(dir_ / "d"), Bytes{'A'});
    }
}

TEST_F(SftpPipe, AttributesAndFailuresMapped) {
    spill(dir_ / "p", Bytes(10));
    Attributes change;
    change.flags = Attributes::kPermissions;
    change.permissions = 0604;
    ASSERT_EQ(client_.set_attributes(at("p"), change), 0u);
    change.flags = Attributes::kTimes;
    change.atime = 1000;
    change.mtime = 1234567890;
    ASSERT_EQ(client_.set_attributes(at("p"), change), 0u);
    Attributes a;
    ASSERT_EQ(client_.stat(at("p"), a), 0u);
    EXPECT_EQ(a.permissions & 07777u, 0604u);
    EXPECT_EQ(a.mtime, 1234567890u);
    EXPECT_EQ(a.size, 10u);
    const struct {
        net::ErrorCode got;
        net::ErrorCode want;
    } cases[] = {
        {client_.remove(at("missing")), net::qnErrorFileNotFound},
        {client_.stat(at("missing"), a), net::qnErrorFileNotFound},
        {client_.remove_directory(at("p")), net::qnErrorFileNotFound},  // ENOTDIR
        {client_.make_directory(at("p")), net::qnErrorServerTransactionFailed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST_F(SftpPipe, ListingFilterKeepsMatchingNames) {
    for (const char* n : {"a.txt", "b.txt", "c.log"}) {
        spill(dir_ / n, Bytes{1});
    }
    std::vector<Entry> entries;
    ASSERT_EQ(client_.list(dir_.string(), entries), 0u);
    std::vector<std::string> kept;
    for (const Entry& e : entries) {
        if (wildcard_matches("*.txt", e.name).value_or(true)) {
            kept.push_back(e.name);
        }
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"a.txt", "b.txt"}));
}

// A listing told to stop between its READDIRs ends cancelled, closes its
// handle, and the next listing is whole.
TEST_F(SftpPipe, ListingStopsBetweenBatchesWhenTold) {
    // More names than the server sends in one batch.
    for (int i = 0; i < 250; ++i) {
        spill(dir_ / ("n" + std::to_string(i)), Bytes{1});
    }
    int asked = 0;
    std::vector<Entry> entries;
    EXPECT_EQ(client_.list(dir_.string(), entries, [&] { return ++asked < 2; }),
              net::qnErrorOperationCanceled);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(client_.last_status(), -1);
    ASSERT_EQ(client_.list(dir_.string(), entries), 0u);
    std::size_t files = 0;
    for (const Entry& e : entries) {
        files += e.name != "." && e.name != "..";
    }
    EXPECT_EQ(files, 250u);
}

}  // namespace
}  // namespace quill::sftp
