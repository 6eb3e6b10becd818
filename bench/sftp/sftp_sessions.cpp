// SFTP sessions of the engine downloading at once, one thread each: opens
// N sessions, starts them together and reports what they moved in all.
//   sftp_sessions HOST PORT USER KEY_FILE KNOWN_HOSTS REMOTE N
// The data is counted and dropped, so the figure is the network's and the
// protocol's, not the disk's.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "ftpclient/sftp/sftp_session.h"

using namespace quill;

int main(int argc, char** argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: sftp_sessions HOST PORT USER KEY_FILE KNOWN_HOSTS REMOTE N\n");
        return 2;
    }
    ftpclient::SecureShellConnect req;
    req.host = argv[1];
    req.port = std::atoi(argv[2]);
    req.user = argv[3];
    req.identity_file = argv[4];
    req.known_hosts_file = argv[5];
    req.timeout_seconds = 30;
    const std::string remote = argv[6];
    const int n = std::atoi(argv[7]);
    if (n < 1) {
        return 2;
    }
    // One after another: they share the known-hosts file.
    std::vector<std::unique_ptr<ftpclient::SecureShellSession>> sessions(
        static_cast<std::size_t>(n));
    for (auto& s : sessions) {
        if (const net::ErrorCode e = sftp::open_session(req, s); e != 0) {
            std::fprintf(stderr, "connect: error %u\n", e);
            return 1;
        }
    }
    std::latch start(n + 1);
    std::atomic<std::uint64_t> moved{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (auto& s : sessions) {
        threads.emplace_back([&, session = s.get()] {
            std::uint64_t mine = 0;
            start.arrive_and_wait();
            const net::ErrorCode e = session->download(remote, 0,
                                                       [&](std::span<const std::uint8_t> block) {
                                                           mine += block.size();
                                                           return true;
                                                       },
                                                       {});
            if (e != 0) {
                std::fprintf(stderr, "download: error %u\n", e);
                failures.fetch_add(1);
            }
            moved.fetch_add(mine);
        });
    }
    const auto t0 = std::chrono::steady_clock::now();
    start.arrive_and_wait();
    for (std::thread& t : threads) {
        t.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("sessions=%d bytes=%llu seconds=%.3f\n", n,
                static_cast<unsigned long long>(moved.load()), seconds);
    return failures.load() == 0 ? 0 : 1;
}
